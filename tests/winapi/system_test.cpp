// Version, code page texts, locale, computer name and environment of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::TempMachine;

namespace {

// Every row runs on its own machine, and the calls answer for the machine alive at that moment.
// For 95 and 98 the high word of the build number repeats the version: 0x040A07CE holds 4 and 10,
// then 0x07CE, which is 1998. The NT rows hold the plain build number.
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
        // The caller states the structure size before the call; GetVersionExA refuses a size it
        // does not know.
        v.dwOSVersionInfoSize = sizeof v;
        ASSERT_TRUE(GetVersionExA(&v)) << c.os;
        EXPECT_EQ(v.dwMajorVersion, c.major) << c.os;
        EXPECT_EQ(v.dwMinorVersion, c.minor) << c.os;
        EXPECT_EQ(v.dwPlatformId, c.platform) << c.os;
        EXPECT_EQ(v.dwBuildNumber, c.build) << c.os;
        char dir[MAX_PATH];
        ASSERT_GT(GetSystemDirectoryA(dir, MAX_PATH), 0u);
        // Only the NT family has a SYSTEM32 folder; 95 and 98 use SYSTEM.
        EXPECT_STREQ(dir, c.platform == VER_PLATFORM_WIN32_NT ? "C:\\WINDOWS\\SYSTEM32" : "C:\\WINDOWS\\SYSTEM");
    }
    // Four bytes cover just the size field itself, so the call has to fail rather than fill in
    // fields the caller did not declare.
    OSVERSIONINFOA tooSmall{};
    tooSmall.dwOSVersionInfoSize = 4;
    EXPECT_FALSE(GetVersionExA(&tooSmall));
}

TEST(SystemText, WesternCodePageFoldsAccentedLetters) {
    TempMachine m;
    EXPECT_EQ(GetACP(), 1252u);
    // The pairs are not one fixed distance apart: E9 becomes C9 (0x20 less), but FF becomes 9F and
    // 9A becomes 8A. Folding therefore needs the code page's own table, not arithmetic on the
    // byte.
    EXPECT_EQ(FoldCase("caf\xe9 \xff\x9a"), "CAF\xc9 \x9f\x8a");
    EXPECT_TRUE(EqualNoCase("Program Files", "PROGRAM files"));
    EXPECT_FALSE(EqualNoCase("abc", "abd"));
    EXPECT_FALSE(IsDBCSLeadByte(0x83));
    EXPECT_EQ(lstrcmpiA("apple", "BANANA"), -1);
    EXPECT_EQ(lstrcmpiA("Same", "sAME"), 0);
    EXPECT_EQ(AnsiToUtf8("caf\xe9"), "caf\xc3\xa9");
    EXPECT_EQ(Utf8ToAnsi("caf\xc3\xa9"), "caf\xe9");
    // Starts as true so that the false below can only come from the call. A character the code
    // page lacks becomes "?" and clears the flag.
    bool lossless = true;
    EXPECT_EQ(Utf8ToAnsi("\xe6\x97\xa5", &lossless), "?");  // a kanji has no place in 1252
    EXPECT_FALSE(lossless);
}

TEST(SystemText, JapaneseCodePageKeepsDoubleByteCharacters) {
    TempMachine m({"--codepage", "932", "--locale", "japanese"});
    EXPECT_EQ(GetACP(), 932u);
    // 0x83 0x61 is katakana "a": its trail byte 'a' must not be upper-cased.
    EXPECT_EQ(FoldCase("x\x83\x61y"), "X\x83\x61Y");
    // The same byte is no lead byte under 1252, so the answer must follow the machine's code page.
    EXPECT_TRUE(IsDBCSLeadByte(0x83));
    EXPECT_TRUE(IsDBCSLeadByte(0xE0));
    EXPECT_FALSE(IsDBCSLeadByte(0xA0));  // half-width katakana are single bytes
    // The bytes are 83 61 5C 62: one double-byte character, a backslash and "b". Stepping forward
    // from the start must skip two bytes, and stepping back from "b" must land on the backslash at
    // index 2.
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
    // "English" needs 8 bytes with its NUL, so a buffer of 3 makes the call return 0 instead of a
    // shortened text.
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, lang, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    // `size` goes in as the buffer size with room for the NUL and comes back as the length without
    // it: 9 for SETWRIGHT.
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
    // Both calls address one variable because names ignore case; the second value replaces the
    // first.
    ASSERT_TRUE(SetEnvironmentVariableA("MyVar", "one"));
    ASSERT_TRUE(SetEnvironmentVariableA("MYVAR", "two"));
    // On success the result is the length without the NUL, 3 for "two". When the buffer is too
    // small it is the size needed with the NUL, 4, so callers must compare the result with their
    // buffer size.
    EXPECT_EQ(GetEnvironmentVariableA("myvar", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(GetEnvironmentVariableA("MYVAR", buf, 2), 4u);  // too small: the size needed
    // Unknown names and a lone percent sign stay as written. The result has 3 + 1 + 8 + 1 + 1 = 14
    // characters, and the returned count includes the NUL, so `n` is 15.
    DWORD n = ExpandEnvironmentStringsA("%MyVar%\\%nosuch%\\%", buf, sizeof buf);
    EXPECT_STREQ(buf, "two\\%nosuch%\\%");
    EXPECT_EQ(n, std::strlen(buf) + 1);
    // A null value removes the variable; afterwards the length 0 comes with
    // ERROR_ENVVAR_NOT_FOUND.
    ASSERT_TRUE(SetEnvironmentVariableA("myvar", nullptr));
    EXPECT_EQ(GetEnvironmentVariableA("MYVAR", buf, sizeof buf), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

// The environment as Windows builds it: TEMP and TMP default to C:\WINDOWS\TEMP (also in
// prefixes that have no settings); NT takes the system's, then the user's variables from
// the registry (REG_EXPAND_SZ expanded), 95 and 98 the SET lines of C:\AUTOEXEC.BAT; host
// variables come over unless they hold host paths, TEMP and TMP when they hold Windows ones.
TEST(SystemEnvironment, BuiltFromTheMachineAsWindowsBuildsIt) {
    const char* const SystemKey = "System\\CurrentControlSet\\Control\\Session Manager\\Environment";
    // Writes one registry text, counting its NUL in the size as registry strings do. The ASSERT
    // macros return from the lambda only, so a failure here is recorded but does not stop the test
    // body.
    auto set = [](HKEY root, const char* path, const char* name, DWORD type, const char* value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value),
                                 static_cast<DWORD>(std::strlen(value) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    struct Case {
        const char* what;
        const char* os;
        // Runs once the case's machine exists and before the environment is rebuilt, so what it
        // writes is what ResetEnvironment reads.
        std::function<void(const TempMachine&)> settings;
        const char* hostTemp;  // TEMP of the host environment, or null
        std::vector<std::pair<const char*, const char*>> expected;  // null: no such variable
    };
    // In the NT row the user's TEMP refers to %Tools%, which only the system part defines, so the
    // system's variables must be in place before the user's are expanded: the result is
    // C:\Tools\Mine. TMP has no user value and keeps the system's. A REG_SZ value is not expanded,
    // and a user value for windir does not replace the machine's.
    const Case cases[] = {
        {"an NT machine without settings", "nt5", [](const TempMachine&) {}, nullptr,
         {{"TEMP", "C:\\WINDOWS\\TEMP"}, {"TMP", "C:\\WINDOWS\\TEMP"}}},
        {"a 95 machine without AUTOEXEC.BAT", "win95", [](const TempMachine&) {}, nullptr,
         {{"TEMP", "C:\\WINDOWS\\TEMP"}, {"TMP", "C:\\WINDOWS\\TEMP"}}},
        {"NT: the user's variables over the system's", "nt4",
         [&](const TempMachine&) {
             set(HKEY_LOCAL_MACHINE, SystemKey, "TEMP", REG_EXPAND_SZ, "%SystemRoot%\\SysTemp");
             set(HKEY_LOCAL_MACHINE, SystemKey, "TMP", REG_EXPAND_SZ, "%SystemRoot%\\SysTemp");
             set(HKEY_LOCAL_MACHINE, SystemKey, "Tools", REG_SZ, "C:\\Tools");
             set(HKEY_CURRENT_USER, "Environment", "TEMP", REG_EXPAND_SZ, "%Tools%\\Mine");
             set(HKEY_CURRENT_USER, "Environment", "Literal", REG_SZ, "%Tools%");
             set(HKEY_CURRENT_USER, "Environment", "windir", REG_SZ, "D:\\ELSEWHERE");
         },
         nullptr,
         {{"TEMP", "C:\\Tools\\Mine"}, {"TMP", "C:\\WINDOWS\\SysTemp"}, {"Tools", "C:\\Tools"},
          {"Literal", "%Tools%"}, {"windir", "C:\\WINDOWS"}}},
        {"98: the SET lines of AUTOEXEC.BAT", "win98",
         [](const TempMachine& m) {
             // SET is recognised in any case and after leading blanks, and %temp% sees the value
             // set one line earlier, giving C:\TEMP95\B. An empty value removes GONE. REM lines
             // and "SETX=NO" set nothing, the PATH line leaves PATH unchanged, and the last line
             // counts without a line end.
             testing_support::WriteHostFile(m.host("drive_c/AUTOEXEC.BAT"),
                                            "@ECHO OFF\r\n  set TEMP=C:\\TEMP95\r\nSET TMP=%temp%\\B\r\n"
                                            "PATH C:\\DOS\r\nREM SET NOT=THIS\r\nSET GONE=x\r\nSET GONE=\r\n"
                                            "SETX=NO\r\nSet Blaster=A220 I5");
         },
         nullptr,
         {{"TEMP", "C:\\TEMP95"}, {"TMP", "C:\\TEMP95\\B"}, {"Blaster", "A220 I5"}, {"GONE", nullptr},
          {"NOT", nullptr}, {"SETX", nullptr}, {"PATH", "C:\\WINDOWS\\SYSTEM;C:\\WINDOWS"}}},
        {"a host TEMP that is a Windows path", "nt5",
         [&](const TempMachine&) { set(HKEY_CURRENT_USER, "Environment", "TEMP", REG_SZ, "C:\\Registry"); },
         "D:\\HostTemp", {{"TEMP", "D:\\HostTemp"}, {"TMP", "C:\\WINDOWS\\TEMP"}}},
        {"a host TEMP that is a host path", "nt5",
         [&](const TempMachine&) { set(HKEY_CURRENT_USER, "Environment", "TEMP", REG_SZ, "C:\\Registry"); },
         "/var/tmp", {{"TEMP", "C:\\Registry"}}},
    };
    const char* const saved = std::getenv("TEMP");
    // Copied because a later setenv may invalidate the text getenv returned. From here on `saved`
    // only tells whether TEMP existed.
    const std::string savedTemp = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempMachine m({"--os", c.os});
        c.settings(m);
        if (c.hostTemp) setenv("TEMP", c.hostTemp, 1);
        setenv("SW_PLAIN_SETTING", "kept", 1);
        // The environment is rebuilt only after the registry, AUTOEXEC.BAT and host variables are
        // all in place; changes made later would not be seen by the checks below.
        ResetEnvironment();
        char buf[512];
        for (const auto& [name, value] : c.expected) {
            SCOPED_TRACE(name);
            DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
            if (!value) {
                EXPECT_EQ(n, 0u);
                continue;
            }
            ASSERT_GT(n, 0u);
            EXPECT_STREQ(buf, value);
        }
        ASSERT_GT(GetEnvironmentVariableA("SW_PLAIN_SETTING", buf, sizeof buf), 0u);
        EXPECT_STREQ(buf, "kept");
        // TEMP goes back to its earlier state, absent or set, before the next case, and the second
        // reset drops what this case built.
        if (saved) setenv("TEMP", savedTemp.c_str(), 1);
        else unsetenv("TEMP");
        unsetenv("SW_PLAIN_SETTING");
        ResetEnvironment();
    }
}

// The package tools take texts of bytes 1 to 0x7F as they are, without converting them:
// they are the same characters in UTF-8 and in both code pages.
TEST(SystemCodePage, AsciiIsTheSameInUtf8AndBothCodePages) {
    // Starts at 1, leaving out NUL, and ends at 0x7F: 127 bytes.
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    for (UINT cp : {1252u, 932u}) {
        SCOPED_TRACE(cp);
        // Starts as false, and is cleared again for the way back, so that true must have been
        // written by the call.
        bool lossless = false;
        EXPECT_EQ(ConvertCodePage(ascii, cp, 65001, &lossless), ascii);
        EXPECT_TRUE(lossless);
        lossless = false;
        EXPECT_EQ(ConvertCodePage(ascii, 65001, cp, &lossless), ascii);
        EXPECT_TRUE(lossless);
    }
}

TEST(SystemTime, FileTimeConversions) {
    // The Unix epoch as a FILETIME: 11644473600 seconds after the start of 1601, in units of 100
    // ns, gives 116444736000000000.
    FILETIME ft = TimespecToFileTime(0, 0);
    EXPECT_EQ(FileTimeToU64(ft), 116444736000000000ull);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 1970);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 1);
    // The third field is the day of the week, before the day of the month: this is Tuesday, 29
    // February 2000, a leap day in a century year.
    SYSTEMTIME y2k{2000, 2, 2, 29, 13, 14, 15, 678};
    FILETIME back;
    ASSERT_TRUE(SystemTimeToFileTime(&y2k, &back));
    ASSERT_TRUE(FileTimeToSystemTime(&back, &st));
    EXPECT_EQ(st.wDay, 29);
    // SystemTimeToFileTime ignores the weekday it is given, so this 2 is worked out from the date
    // on the way back.
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(st.wMilliseconds, 678);
    int64_t s, ns;
    FileTimeToTimespec(back, &s, &ns);
    EXPECT_EQ(ns, 678000000);
    // One unit less is 100 ns earlier, the smallest difference CompareFileTime can see.
    FILETIME earlier = U64ToFileTime(FileTimeToU64(back) - 1);
    EXPECT_EQ(CompareFileTime(&earlier, &back), -1);
}

}  // namespace

TEST(MultiByteToWideChar, TextsOfTheMachineCodePage) {
    testing_support::TempMachine machine({"--codepage", "932"});
    // "表" (95 5C) and "A": two UTF-16 units and, with -1, the NUL.
    const char text[] = "\x95\x5C" "A";
    // Filled with ones so that the zero found in wide[2] must have been written by the call.
    WCHAR wide[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // An output size of 0 only measures: one unit for the kanji, one for "A" and one for the NUL.
    // An explicit length, as in the call with 2, counts input bytes and adds no NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 3);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 3);
    EXPECT_EQ(wide[0], u'\u8868');
    EXPECT_EQ(wide[1], u'A');
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 2, wide, 8), 1);  // without the NUL
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 2), 0);  // does not fit
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
