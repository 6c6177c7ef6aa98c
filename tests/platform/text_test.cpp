// Heap and text helpers: wildcard match, version comparison, character search,
// line-break expansion.
#include <gtest/gtest.h>
#include <cstdint>
#include <vector>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define SWTEST_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWTEST_LEAK_CHECKER 1
#endif
#endif
#ifdef SWTEST_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#ifdef SWTEST_LEAK_CHECKER
constexpr uintptr_t HiddenMask = 0x5A5A5A5A5A5A5A5Aull;

// A block whose only trace is a pointer the leak checker cannot recognise.
[[gnu::noinline]] uintptr_t HiddenBlock() {
    return reinterpret_cast<uintptr_t>(HeapAllocZero(200)) ^ HiddenMask;
}

// Overwrites the stack below the caller, where copies of the pointer may be left.
[[gnu::noinline]] void ClearStack() {
    volatile char area[4096];
    for (char& c : const_cast<char(&)[4096]>(area)) c = 0;
}
#endif

// In a build with the leak checker, a private-heap block that nothing reaches any more is
// reported: the heap keeps no list of its blocks there.
TEST(Heap, TheLeakCheckerSeesBlocksNothingReaches) {
#ifndef SWTEST_LEAK_CHECKER
    GTEST_SKIP() << "a build without the leak checker";
#else
    const uintptr_t hidden = HiddenBlock();
    ClearStack();
    EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
    HeapFreeBlock(reinterpret_cast<void*>(hidden ^ HiddenMask));
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(Heap, BlocksAreZeroFilledAndTextsCopied) {
    auto* block = static_cast<unsigned char*>(HeapAllocZero(4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    HeapFreeBlock(block);
    HeapFreeBlock(nullptr);

    const char text[] = "C:\\PROGRAM FILES";
    char* copy = DuplicateText(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    HeapFreeBlock(copy);
    EXPECT_EQ(DuplicateText(nullptr), nullptr);
}

// Blocks freed in any order leave the others intact and aligned as the host allocator
// aligns; an impossible size fails instead of wrapping around.
TEST(Heap, BlocksFreedInAnyOrderLeaveTheRestIntact) {
    std::vector<char*> blocks;
    for (int i = 0; i < 6; ++i) {
        char* b = static_cast<char*>(HeapAllocBlock(static_cast<size_t>(i) * 40 + 1));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        std::memset(b, 'a' + i, static_cast<size_t>(i) * 40 + 1);
        blocks.push_back(b);
    }
    for (int i : {2, 0, 5}) HeapFreeBlock(blocks[static_cast<size_t>(i)]);
    for (int i : {1, 3, 4}) {
        const char* b = blocks[static_cast<size_t>(i)];
        for (int k = 0; k < i * 40 + 1; ++k) ASSERT_EQ(b[k], 'a' + i) << i << " " << k;
        HeapFreeBlock(blocks[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(HeapAllocZero(SIZE_MAX - 4), nullptr);
    EXPECT_EQ(HeapAllocBlock(SIZE_MAX), nullptr);
}

// Small and large blocks taken and given back in a random order never overlap, keep
// their alignment, and a zero-filled block is zero even where a freed block of the same
// size was written before.
TEST(Heap, ChurnOfSmallAndLargeBlocksKeepsEveryBlockIntact) {
    struct Live {
        unsigned char* block;
        size_t size;
        unsigned char fill;
    };
    std::vector<Live> live;
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    };
    auto check = [](const Live& l) {
        for (size_t k = 0; k < l.size; ++k) ASSERT_EQ(l.block[k], l.fill) << l.size << " " << k;
    };
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || next() % 3 != 0) {
            // Sizes around the class steps and the small-block limit, and large ones.
            static const size_t sizes[] = {0, 1, 15, 16, 17, 48, 200, 255, 256, 257, 600, 5000};
            const size_t size = sizes[next() % (sizeof sizes / sizeof sizes[0])];
            const bool zero = next() % 2 == 0;
            auto* b = static_cast<unsigned char*>(zero ? HeapAllocZero(size) : HeapAllocBlock(size));
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
            if (zero) {
                for (size_t k = 0; k < size; ++k) ASSERT_EQ(b[k], 0) << size << " " << k;
            }
            const auto fill = static_cast<unsigned char>(1 + next() % 255);
            std::memset(b, fill, size);
            live.push_back({b, size, fill});
        } else {
            const size_t i = next() % live.size();
            check(live[i]);
            HeapFreeBlock(live[i].block);
            live[i] = live.back();
            live.pop_back();
        }
    }
    for (const Live& l : live) {
        check(l);
        HeapFreeBlock(l.block);
    }
}

struct WildcardCase {
    const char* pattern;
    const char* text;
    bool match;
};

TEST(WildcardMatch, Table) {
    const WildcardCase cases[] = {
        {"*.DLL", "A.DLL", true},
        {"*.DLL", "A.DLL.BAK", false},
        {"?", "", false},
        {"?", "x", true},
        {"??", "x", false},
        {"a*", "A", false},
        {"a*", "a", true},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"*b", "abcb", true},
        {"*X?", "aXbXc", true},
        {"Notepad*", "Notepad - Untitled", true},
        {"*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    EXPECT_FALSE(WildcardMatch(nullptr, "a"));
    EXPECT_FALSE(WildcardMatch("a", nullptr));
}

struct VersionCase {
    const char* a;
    const char* b;
    int result;
};

TEST(CompareVersions, Table) {
    const VersionCase cases[] = {
        {"3.0.11", "3.0.9", VersionNewer},
        {"3.0.9", "3.0.11", VersionOlder},
        {"1.10", "1.9", VersionNewer},
        {"1.0", "1.0.1", VersionOlder},
        {"2.0a", "2.0", VersionNewer},
        {"1.2.3", "1.2.3", VersionSame},
        {"01.002", "1.2", VersionSame},
        {"", "", VersionSame},
        {"", "1", VersionOlder},
        {"99999999999999999999", "99999999999999999998", VersionNewer},
        {"4294967297", "1", VersionNewer},  // would wrap to 1 in 32 bits
        {"1.0\x80", "1.0", VersionOlder},   // bytes compare as signed values
        {"1.0b", "1.0a", VersionNewer},
        {nullptr, nullptr, VersionSame},
        {nullptr, "1.0", VersionNewer},
        {"1.0", nullptr, VersionOlder},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareVersions(c.a, c.b), c.result)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
}

struct MatchCase {
    const char* a;
    const char* reference;
    int code;
    bool match;
};

TEST(MatchVersion, Table) {
    const MatchCase cases[] = {
        {"2.0", "1.0", VersionNewer, true},  {"1.0", "1.0", VersionNewer, true},
        {"0.9", "1.0", VersionNewer, false}, {"1.0", "1.0", VersionSame, true},
        {"1.1", "1.0", VersionSame, false},  {"0.9", "1.0", VersionOlder, true},
        {"1.0", "1.0", VersionOlder, true},  {"1.1", "1.0", VersionOlder, false},
        {"0.1", "9.0", 0, true},             {"0.1", "9.0", 0x99, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchVersion(c.a, c.reference, c.code), c.match)
            << c.a << " " << c.reference << " " << c.code;
}

TEST(FindChar, SingleByteTexts) {
    const char text[] = "C:\\A\\B.TXT";
    EXPECT_EQ(FindChar(text, '\\'), text + 2);
    EXPECT_EQ(FindLastChar(text, '\\'), text + 4);
    EXPECT_EQ(FindChar(text, '#'), nullptr);
    EXPECT_EQ(FindLastChar(text, '#'), nullptr);
    EXPECT_EQ(FindChar(nullptr, 'a'), nullptr);
    EXPECT_EQ(FindLastChar(nullptr, 'a'), nullptr);
}

// Code page 932: 0x83 0x5C is one character whose trail byte is the backslash's code.
TEST(FindChar, TrailBytesNeverMatchOnDoubleByteMachine) {
    testing_support::TempMachine machine({"--codepage", "932"});
    const char text[] = "\x83\x5C" "A\\\x83\x5C";
    EXPECT_EQ(FindChar(text, '\\'), text + 3);
    EXPECT_EQ(FindLastChar(text, '\\'), text + 3);
    EXPECT_EQ(FindChar(text, 0x83), text);
    EXPECT_EQ(FindLastChar(text, 0x83), text + 4);
    // '?' takes the whole double-byte character.
    EXPECT_TRUE(WildcardMatch("?A", "\x83\x5C" "A"));
    EXPECT_FALSE(WildcardMatch("??A", "\x83\x5C" "A"));
    EXPECT_TRUE(WildcardMatch("*\\", "\x83\x5C" "A\\"));
    EXPECT_FALSE(WildcardMatch("*\\", "A\x83\x5C"));
    // Equal lead bytes: the trail bytes decide.
    EXPECT_EQ(CompareVersions("1.\x83\x41", "1.\x83\x40"), VersionNewer);
}

TEST(ExpandLineBreaks, PutsCrBeforeEveryLf) {
    EXPECT_STREQ(ExpandLineBreaks("a\nb\n\nc"), "a\r\nb\r\n\r\nc");
    EXPECT_STREQ(ExpandLineBreaks("no breaks"), "no breaks");
    EXPECT_STREQ(ExpandLineBreaks(""), "");
    EXPECT_EQ(ExpandLineBreaks(nullptr), nullptr);
}

// The form with the caller's buffer cuts at a character boundary, never inside a CR LF
// or a double-byte character, and gives the length.
TEST(ExpandLineBreaks, IntoABufferCutsWholeCharacters) {
    char out[8];
    EXPECT_EQ(ExpandLineBreaksInto("a\nb", out, 8), 4u);
    EXPECT_STREQ(out, "a\r\nb");
    EXPECT_EQ(ExpandLineBreaksInto("a\nb", out, 4), 3u);
    EXPECT_STREQ(out, "a\r\n");
    EXPECT_EQ(ExpandLineBreaksInto("a\nb", out, 3), 1u);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(ExpandLineBreaksInto("abc", out, 1), 0u);
    EXPECT_STREQ(out, "");
    testing_support::TempMachine machine({"--codepage", "932"});
    EXPECT_EQ(ExpandLineBreaksInto("\x83\x5C\x83\x5C", out, 4), 2u);
    EXPECT_STREQ(out, "\x83\x5C");
}

TEST(ExpandLineBreaks, LongTextIsCutInsideTheBuffer) {
    std::string text(3000, '\n');
    const char* r = ExpandLineBreaks(text.c_str());
    size_t n = std::strlen(r);
    EXPECT_LT(n, ExpandLineBreaksCapacity);
    EXPECT_EQ(n % 2, 0u);  // never half of a CR LF
    EXPECT_EQ(std::string(r, 4), "\r\n\r\n");
}

}  // namespace

TEST(ShortenDisplayPath, LongPathsLoseTheirMiddleFolders) {
    struct Case {
        const char* path;
        const char* shown;
    } cases[] = {
        {"C:\\Program Files\\Tools\\Version 3\\Binaries\\x86\\utilities\\convert.exe",
         "C:\\Program Files\\Tools\\Version 3\\Binaries\\...\\convert.exe"},
        {"C:\\Program Files\\Tools\\convert.exe", "C:\\Program Files\\Tools\\convert.exe"},  // short enough
        // The first 45 characters reach the last backslash: nothing to leave out.
        {"C:\\Program Files\\Tools\\Version 3\\Binaries\\a\\convert-with-a-long-name.exe",
         "C:\\Program Files\\Tools\\Version 3\\Binaries\\a\\convert-with-a-long-name.exe"},
        // No backslash among the first 45 characters, or none at all.
        {"C:Program-Files-Tools-Version-3-Binaries-x86-utilities\\convert.exe",
         "C:Program-Files-Tools-Version-3-Binaries-x86-utilities\\convert.exe"},
        {"a-name-without-any-folder-that-is-longer-than-fifty-five-characters.txt",
         "a-name-without-any-folder-that-is-longer-than-fifty-five-characters.txt"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[260];
        ShortenDisplayPath(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.path;
    }
    char small[12];
    ShortenDisplayPath(cases[0].path, small, sizeof small);
    EXPECT_STREQ(small, "C:\\Program ");
}

// On a double-byte machine a character counts once, and its trail byte is no backslash.
TEST(ShortenDisplayPath, DoubleByteCharactersCountOnce) {
    testing_support::TempMachine machine({"--codepage", "932"});
    // 20 double-byte characters "表" (95 5C) in a folder name, then more folders.
    std::string kanji;
    for (int i = 0; i < 20; ++i) kanji += "\x95\x5C";
    std::string path = "C:\\" + kanji + "\\Tools\\Version 3\\Binaries\\x86\\util\\convert.exe";
    char out[260];
    ShortenDisplayPath(path.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "C:\\" + kanji + "\\Tools\\Version 3\\...\\convert.exe");
}
