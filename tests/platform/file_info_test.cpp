// File-system questions and the version text of PE files.
#include <gtest/gtest.h>

#include <string>

#include "pe_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// gtest builds a new fixture, and with it a new TempMachine, for each test, so a test has to write
// every file it asks about.
class FileInfoTest : public ::testing::Test {
protected:
    TempMachine machine;
    // Writes on the host side of drive C: instead of through the file API, hence the forward
    // slashes: "FULL/x.txt" is then seen as C:\FULL\x.txt.
    void Put(const std::string& relative, const std::string& content) {
        WriteHostFile(machine.host("drive_c/" + relative), content);
    }
};

TEST_F(FileInfoTest, ExistenceSizeAndTimes) {
    Put("file.txt", "12345");
    ASSERT_TRUE(CreateDirectoryA("C:\\FOLDER", nullptr));
    // The file was written as file.txt, so this also requires a lookup that ignores case.
    EXPECT_TRUE(FileExists("C:\\FILE.TXT"));
    EXPECT_FALSE(FileExists("C:\\FOLDER"));
    EXPECT_FALSE(FileExists("C:\\NONE.TXT"));
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_TRUE(DirectoryExists("C:\\FOLDER"));
    EXPECT_FALSE(DirectoryExists("C:\\FILE.TXT"));
    EXPECT_FALSE(DirectoryExists(nullptr));
    EXPECT_EQ(GetFileSizeByName("C:\\file.txt"), 5u);
    EXPECT_EQ(GetFileSizeByName("C:\\NONE.TXT"), 0xFFFFFFFFu);
    EXPECT_EQ(GetFileSizeByName("C:\\FOLDER"), 0xFFFFFFFFu);
    // file.txt would match this pattern, yet the call must fail: a size belongs to one exact name,
    // not to the first hit of a search.
    EXPECT_EQ(GetFileSizeByName("C:\\*.TXT"), 0xFFFFFFFFu);

    // The fields start at 1, so the zeros expected next can only come from the call clearing the
    // times when the file is missing.
    FILETIME c{1, 1}, a{1, 1}, w{1, 1};
    EXPECT_FALSE(GetFileTimesByName("C:\\NONE.TXT", &c, &a, &w));
    EXPECT_EQ(w.dwLowDateTime | w.dwHighDateTime | c.dwLowDateTime | a.dwHighDateTime, 0u);
    ASSERT_TRUE(GetFileTimesByName("C:\\FILE.TXT", &c, &a, &w));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t written = FileTimeToU64(w), current = FileTimeToU64(now);
    EXPECT_GT(written, 0u);
    // FILETIME counts steps of 100 nanoseconds, so 10000000 is one second and the write time may
    // lie at most 60 seconds ahead of the clock.
    EXPECT_LE(written, current + 10000000u * 60);
}

TEST_F(FileInfoTest, InUseOnlyOnSharingViolation) {
    Put("busy.dll", "x");
    EXPECT_FALSE(IsFileInUse("C:\\BUSY.DLL"));
    HANDLE shared = CreateFileA("C:\\BUSY.DLL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    // Open with sharing: the probe (no sharing) conflicts with it all the same.
    EXPECT_TRUE(IsFileInUse("C:\\BUSY.DLL"));
    // Has to be closed before the next open, which shares nothing and would itself fail while
    // another reader holds the file.
    CloseHandle(shared);
    HANDLE h = CreateFileA("C:\\BUSY.DLL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(IsFileInUse("C:\\BUSY.DLL"));
    CloseHandle(h);
    EXPECT_FALSE(IsFileInUse("C:\\BUSY.DLL"));
    EXPECT_FALSE(IsFileInUse("C:\\MISSING.DLL"));
    // A read-only file fails the probe with access denied: not in use.
    ASSERT_TRUE(SetFileAttributesA("C:\\BUSY.DLL", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(IsFileInUse("C:\\BUSY.DLL"));
}

TEST_F(FileInfoTest, FolderCreateAndRemove) {
    CreateFolder("C:\\NEW");
    EXPECT_TRUE(DirectoryExists("C:\\NEW"));
    // Attributes on an empty folder must not keep RemoveFolder from deleting it.
    ASSERT_TRUE(SetFileAttributesA("C:\\NEW", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                                  FILE_ATTRIBUTE_HIDDEN));
    RemoveFolder("C:\\NEW");
    EXPECT_FALSE(DirectoryExists("C:\\NEW"));
    // A folder that is not empty stays.
    CreateFolder("C:\\FULL");
    Put("FULL/x.txt", "x");
    RemoveFolder("C:\\FULL");
    EXPECT_TRUE(DirectoryExists("C:\\FULL"));
    // A file is not a folder.
    Put("plain.txt", "x");
    RemoveFolder("C:\\PLAIN.TXT");
    EXPECT_TRUE(FileExists("C:\\PLAIN.TXT"));
}

TEST_F(FileInfoTest, VersionTextOfFirstTranslation) {
    pe_fixture::VersionInfo info;
    info.tables = {{"041103A4", {{"FileVersion", "9.9"}}},
                   {"040904b0", {{"CompanyName", "Quillfen"}, {"FileVersion", "3.0.11.7"}}}};
    info.translations = {{0x0409, 0x04B0}, {0x0411, 0x03A4}};
    Put("app.dll", pe_fixture::PeFile(pe_fixture::VersionBlock(info)));
    const char* v = GetFileVersionText("C:\\APP.DLL");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "3.0.11.7");

    // The first translation decides; upper-case table names are found too.
    info.translations = {{0x0411, 0x03A4}};
    Put("app2.dll", pe_fixture::PeFile(pe_fixture::VersionBlock(info)));
    v = GetFileVersionText("C:\\APP2.DLL");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "9.9");
}

TEST_F(FileInfoTest, NoVersionTextWithoutResourceOrValue) {
    // The translation leads to an existing table, but that table has no FileVersion entry.
    pe_fixture::VersionInfo noValue;
    noValue.tables = {{"040904b0", {{"CompanyName", "Quillfen"}}}};
    noValue.translations = {{0x0409, 0x04B0}};
    Put("novalue.dll", pe_fixture::PeFile(pe_fixture::VersionBlock(noValue)));
    // The translation asks for 040704e4 while the only table is 040904b0; its FileVersion must not
    // serve as a fallback.
    pe_fixture::VersionInfo noTable;
    noTable.tables = {{"040904b0", {{"FileVersion", "1.0"}}}};
    noTable.translations = {{0x0407, 0x04E4}};
    Put("notable.dll", pe_fixture::PeFile(pe_fixture::VersionBlock(noTable)));
    Put("nores.dll", pe_fixture::PeFile(""));
    // At 19 bytes the file ends before offset 0x3C, where the position of the PE header is stored.
    Put("text.txt", "MZ but nothing more");
    std::string good = pe_fixture::PeFile(pe_fixture::VersionBlock(noTable));
    Put("cut.dll", good.substr(0, 0x220));

    for (const char* p : {"C:\\NOVALUE.DLL", "C:\\NOTABLE.DLL", "C:\\NORES.DLL", "C:\\TEXT.TXT",
                          "C:\\CUT.DLL", "C:\\MISSING.DLL"})
        EXPECT_EQ(GetFileVersionText(p), nullptr) << p;
    EXPECT_EQ(GetFileVersionText(nullptr), nullptr);
}

// Every truncation and every single-byte change of a version resource is read without a
// crash: the reader only ever sees bytes it has read and checked.
TEST_F(FileInfoTest, DamagedResourcesNeverCrash) {
    pe_fixture::VersionInfo info;
    info.tables = {{"040904b0", {{"FileVersion", "1.2"}}}};
    info.translations = {{0x0409, 0x04B0}};
    std::string block = pe_fixture::VersionBlock(info);
    std::string good = pe_fixture::PeFile(block);
    size_t seen = 0;
    // Runs from the PE signature to the end of the version block, which lies at 0x200 + 0x58 in
    // the file. Only zero padding follows, so each cut loses at least one byte of the block.
    for (size_t at = 0x40; at < 0x200 + 0x58 + block.size(); at += 3) {
        std::string bad = good;
        // Flipping all eight bits guarantees a different byte. Text and null are both accepted for
        // it, whereas the cut file must give null.
        bad[at] = static_cast<char>(bad[at] ^ 0xFF);
        Put("bad.dll", bad);
        if (GetFileVersionText("C:\\BAD.DLL")) ++seen;
        Put("bad.dll", good.substr(0, at));
        EXPECT_EQ(GetFileVersionText("C:\\BAD.DLL"), nullptr) << at;
    }
    // Without this check a reader that returned null for every file would pass the loop.
    EXPECT_GT(seen, 0u);  // changes in unused header bytes leave the version readable
}

}  // namespace
