// Version, code page texts, locale, computer name and environment of the machine.
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::TempMachine;

namespace {

TEST(SystemVersion, EachOsAnswersItsVersion) {
    struct Case {
        const char* os;
        DWORD major, minor, platform, build;
    } cases[] = {
        {"win95", 4, 0, VER_PLATFORM_WIN32_WINDOWS, 0x040003B6},
        {"win98", 4, 10, VER_PLATFORM_WIN32_WINDOWS, 0x040A07CE},
        {"nt4", 4, 0, VER_PLATFORM_WIN32_NT, 1381},
        {"nt5", 5, 0, VER_PLATFORM_WIN32_NT, 2195},
    };
    for (const auto& c : cases) {
        TempMachine m({"--os", c.os});
        OSVERSIONINFOA v;
        std::memset(&v, 0, sizeof v);
        v.dwOSVersionInfoSize = sizeof v;
        ASSERT_TRUE(GetVersionExA(&v)) << c.os;
        EXPECT_EQ(v.dwMajorVersion, c.major) << c.os;
        EXPECT_EQ(v.dwMinorVersion, c.minor) << c.os;
        EXPECT_EQ(v.dwPlatformId, c.platform) << c.os;
        EXPECT_EQ(v.dwBuildNumber, c.build) << c.os;
        char dir[MAX_PATH];
        ASSERT_GT(GetSystemDirectoryA(dir, MAX_PATH), 0u);
        EXPECT_STREQ(dir, c.platform == VER_PLATFORM_WIN32_NT ? "C:\\WINDOWS\\SYSTEM32" : "C:\\WINDOWS\\SYSTEM");
    }
    OSVERSIONINFOA tooSmall{};
    tooSmall.dwOSVersionInfoSize = 4;
    EXPECT_FALSE(GetVersionExA(&tooSmall));
}

TEST(SystemText, WesternCodePageFoldsAccentedLetters) {
    TempMachine m;
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(FoldCase("caf\xe9 \xff\x9a"), "CAF\xc9 \x9f\x8a");
    EXPECT_TRUE(EqualNoCase("Program Files", "PROGRAM files"));
    EXPECT_FALSE(EqualNoCase("abc", "abd"));
    EXPECT_FALSE(IsDBCSLeadByte(0x83));
    EXPECT_EQ(lstrcmpiA("apple", "BANANA"), -1);
    EXPECT_EQ(lstrcmpiA("Same", "sAME"), 0);
    EXPECT_EQ(AnsiToUtf8("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(Utf8ToAnsi("caf\xc3\xa9"), "caf\xe9");
    bool lossless = true;
    EXPECT_EQ(Utf8ToAnsi("\xe6\x97\xa5", &lossless), "?");  // a kanji has no place in 1252
    EXPECT_FALSE(lossless);
}

TEST(SystemText, JapaneseCodePageKeepsDoubleByteCharacters) {
    TempMachine m({"--codepage", "932", "--locale", "japanese"});
    EXPECT_EQ(GetACP(), 932u);
    // 0x83 0x61 is katakana "a": its trail byte 'a' must not be upper-cased.
    EXPECT_EQ(FoldCase("x\x83\x61y"), "X\x83\x61Y");
    EXPECT_TRUE(IsDBCSLeadByte(0x83));
    EXPECT_TRUE(IsDBCSLeadByte(0xE0));
    EXPECT_FALSE(IsDBCSLeadByte(0xA0));  // half-width katakana are single bytes
    const char text[] = "\x83\x61\\b";
    EXPECT_EQ(CharNextA(text), text + 2);
    EXPECT_EQ(CharPrevA(text, text + 3), text + 2);
    EXPECT_EQ(AnsiToUtf8("\x93\xfa"), "\xe6\x97\xa5");  // "day" kanji
    char lang[64];
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, lang, sizeof lang), 0);
    EXPECT_STREQ(lang, "Japanese");
}

TEST(SystemLocale, EnglishMachine) {
    TempMachine m;
    char lang[64];
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, lang, sizeof lang), 0);
    EXPECT_STREQ(lang, "English");
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, lang, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    ASSERT_TRUE(GetComputerNameA(name, &size));
    EXPECT_STREQ(name, "SETWRIGHT");
    EXPECT_EQ(size, 9u);
}

TEST(SystemEnvironment, NamesWithoutCaseAndWindowsValues) {
    TempMachine m;
    char buf[512];
    ASSERT_GT(GetEnvironmentVariableA("WINDIR", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    ASSERT_GT(GetEnvironmentVariableA("temp", buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\TEMP");
    // Host paths do not leak into the Windows environment.
    EXPECT_EQ(GetEnvironmentVariableA("HOME", buf, sizeof buf), 0u);
    ASSERT_TRUE(SetEnvironmentVariableA("MyVar", "one"));
    ASSERT_TRUE(SetEnvironmentVariableA("MYVAR", "two"));
    EXPECT_EQ(GetEnvironmentVariableA("myvar", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(GetEnvironmentVariableA("MYVAR", buf, 2), 4u);  // too small: the size needed
    DWORD n = ExpandEnvironmentStringsA("%MyVar%\\%nosuch%\\%", buf, sizeof buf);
    EXPECT_STREQ(buf, "two\\%nosuch%\\%");
    EXPECT_EQ(n, std::strlen(buf) + 1);
    ASSERT_TRUE(SetEnvironmentVariableA("myvar", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("MYVAR", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(SystemTime, FileTimeConversions) {
    FILETIME ft = TimespecToFileTime(0, 0);
    EXPECT_EQ(FileTimeToU64(ft), 116444736000000000ull);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    SYSTEMTIME y2k{2000, 2, 2, 29, 13, 14, 15, 678};
    FILETIME back;
    ASSERT_TRUE(SystemTimeToFileTime(&y2k, &back));
    ASSERT_TRUE(FileTimeToSystemTime(&back, &st));
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(st.wMilliseconds, 678);
    int64_t s, ns;
    FileTimeToTimespec(back, &s, &ns);
    EXPECT_EQ(ns, 678000000);
    FILETIME earlier = U64ToFileTime(FileTimeToU64(back) - 1);
    EXPECT_EQ(CompareFileTime(&earlier, &back), -1);
}

}  // namespace

TEST(MultiByteToWideChar, TextsOfTheMachineCodePage) {
    testing_support::TempMachine machine({"--codepage", "932"});
    // "表" (95 5C) and "A": two UTF-16 units and, with -1, the NUL.
    const char text[] = "\x95\x5C" "A";
    WCHAR wide[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 3);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 3);
    EXPECT_EQ(wide[0], u'\u8868');
    EXPECT_EQ(wide[1], u'A');
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 2, wide, 8), 1);  // without the NUL
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 2), 0);  // does not fit
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
