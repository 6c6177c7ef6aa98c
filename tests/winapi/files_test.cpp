// Files and folders: CreateFile dispositions and access, data and pointer calls,
// attributes and times, deletion, moves (delay-until-reboot included), copies, folders
// and FindFirstFile patterns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::HostFileExists;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Drives the Windows-style file calls against a temporary machine and checks each outcome from two
// sides: the call's result with its last error, and the host file beneath the drive folder. Every
// fixture test starts with C:\Work holding old.txt, eleven bytes long; Open and Find shorten the
// calls, and c() gives the host path to compare with. The last error is read straight after the
// call it belongs to, because a later call may replace it. The pattern matcher is tested without a
// machine, by a table and by random comparison with a brute-force reference, and the fault test
// drives failures through an environment variable.
class FilesTest : public ::testing::Test {
protected:
    // The current directory outlives a single test, and the Folders test moves it to C:\Work\A, so
    // each test begins by setting it back. The machine member is already constructed when this
    // runs, which is why c() can be used here.
    void SetUp() override {
        SetCurrentDirectoryA("C:\\");
        mkdir(c("Work").c_str(), 0755);
        WriteHostFile(c("Work/old.txt"), "old content");
    }
    // Maps a path relative to C: to its host path: "Work/old.txt" becomes
    // host("drive_c/Work/old.txt"). The spelling counts on the host side, which lets the tests
    // tell target.txt from TARGET.TXT although the Windows calls treat them as one file.
    std::string c(const std::string& rel) const { return machine.host("drive_c/" + rel); }
    // The test framework builds a new fixture object for each test, so files, attributes and
    // registry values made by one test are not seen by the next.
    TempMachine machine;
};

// The flags argument carries both FILE_FLAG_ and FILE_ATTRIBUTE_ bits, as in CreateFileA. Failure
// is INVALID_HANDLE_VALUE, not null, and the caller closes the handle.
HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

// Collects the names in the order the search returns them, so comparisons against its result also
// check the order. A search that can't start gives an empty list, and the error then comes from
// FindFirstFileA; otherwise it is the error that ended the listing.
std::vector<std::string> Find(const char* pattern, DWORD* error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    do names.push_back(d.cFileName);
    while (FindNextFileA(h, &d));
    // Taken before FindClose, which could overwrite it. After a complete listing this is
    // ERROR_NO_MORE_FILES.
    if (error) *error = GetLastError();
    FindClose(h);
    return names;
}

TEST_F(FilesTest, Dispositions) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool ok;
        // Checked on success too: CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed and
        // still report ERROR_ALREADY_EXISTS.
        DWORD error;            // last error after the call
        const char* content;    // content of the file afterwards (null: absent)
    } cases[] = {
        {CREATE_NEW, false, true, 0, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old content"},
        {CREATE_ALWAYS, false, true, 0, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, 0, "old content"},
        {OPEN_ALWAYS, false, true, 0, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old content"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, 0, ""},
    };
    for (const Case& k : cases) {
        // Removes what the previous case left, so that each row starts from exactly the state its
        // exists flag names. The result is ignored because the file may be absent.
        unlink(c("Work/f.txt").c_str());
        if (k.exists) WriteHostFile(c("Work/f.txt"), "old content");
        // A marker no row expects. A row with error 0 passes only if the successful open itself
        // cleared the last error, not if it left the old value alone.
        SetLastError(12345);
        HANDLE h = Open("C:\\Work\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, k.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, k.ok) << k.disposition << " " << k.exists;
        EXPECT_EQ(GetLastError(), k.error) << k.disposition << " " << k.exists;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (k.content) EXPECT_EQ(ReadHostFile(c("Work/f.txt")), k.content) << k.disposition;
        else EXPECT_FALSE(HostFileExists(c("Work/f.txt")));
    }
    // A missing parent folder is a path error even for a disposition that would create the file.
    // The second call passes 0, which lies below CREATE_NEW (1) and is no disposition at all.
    EXPECT_EQ(Open("C:\\Nowhere\\f.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open("C:\\Work\\f.txt", GENERIC_WRITE, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FilesTest, FoldersAndReadOnlyFiles) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder can't be opened. CREATE_NEW on the same name
    // reports that it exists instead, so the check for an existing name wins over the one for a
    // folder.
    EXPECT_EQ(Open("C:\\Work", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open("C:\\Work", GENERIC_READ, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    HANDLE dir = Open("C:\\Work", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(dir, INVALID_HANDLE_VALUE);
    char b;
    DWORD n;
    // The flag yields a handle to the folder, but not one with data to read: the failure is an
    // invalid function, not missing access.
    EXPECT_FALSE(ReadFile(dir, &b, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(dir);

    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\old.txt", FILE_ATTRIBUTE_READONLY));
    // Write access to a read-only file is refused whichever way it is asked for, including the two
    // dispositions that would empty it.
    for (DWORD d : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(Open("C:\\Work\\old.txt", GENERIC_WRITE, 0, d), INVALID_HANDLE_VALUE) << d;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // Asks for read access alone, which a read-only file allows, as the plain open below shows.
    // The delete-on-close flag is what gets refused, and at the open, since by the close it would
    // be too late to report.
    EXPECT_EQ(Open("C:\\Work\\old.txt", GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE h = Open("C:\\Work\\old.txt", GENERIC_READ, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Shows that the refused CREATE_ALWAYS and TRUNCATE_EXISTING calls failed before they
    // truncated anything.
    EXPECT_EQ(ReadHostFile(c("Work/old.txt")), "old content");

    // Hidden and system files are overwritten only by a create that keeps those bits.
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\old.txt", FILE_ATTRIBUTE_HIDDEN));
    // Setting HIDDEN above replaced the read-only bit, so this refusal comes from the hidden bit
    // alone.
    EXPECT_EQ(Open("C:\\Work\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    h = Open("C:\\Work\\old.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The create adds the archive bit to the attributes it was given.
    EXPECT_EQ(GetFileAttributesA("C:\\Work\\old.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(FilesTest, ReadWriteAndPointer) {
    HANDLE h = Open("C:\\Work\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // The write left the pointer at 10. From offset 2, three bytes read are "234" and the pointer
    // is then 5; two back from the end is 10 - 2 = 8, which leaves "89".
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "234");
    EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 8u);
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "89");
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    // 10 - 20 would be -10. The move is refused as a whole, so the pointer query that follows
    // still finds 10.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);  // not moved

    LONG high = 1;  // 4 GiB + 5
    // The distance is high * 2^32 + low, here 4294967296 + 5. The return value holds the low half
    // only, and a valid low half can equal INVALID_SET_FILE_POINTER, so the last error must be
    // cleared for callers to tell success from failure.
    EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(high, 1);
    // Zeroed so that the next call moves by nothing; the 1 found afterwards was written back by
    // the call. The pointer is now far beyond the ten bytes of data.
    high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 5u);
    EXPECT_EQ(high, 1);

    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    // Cuts the file at the pointer, so ten bytes become the four bytes "0123". sizeHigh starts at
    // 7 to prove that GetFileSize stores the high half even when it is zero.
    ASSERT_TRUE(SetEndOfFile(h));
    DWORD sizeHigh = 7;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 4u);
    EXPECT_EQ(sizeHigh, 0u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
    CloseHandle(h);
    EXPECT_EQ(ReadHostFile(c("Work/data.bin")), "0123");

    h = Open("C:\\Work\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    // Append access without general write access sends the data to the end of the file whatever
    // the pointer says. The pointer is set to 0 first on purpose: if it were honoured the result
    // would be "4523", not "012345".
    h = Open("C:\\Work\\data.bin", FILE_APPEND_DATA, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    EXPECT_TRUE(WriteFile(h, "45", 2, &n, nullptr));
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
    EXPECT_EQ(ReadHostFile(c("Work/data.bin")), "012345");
    // Closing a handle twice must fail as an invalid handle, not succeed quietly.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FilesTest, AttributesRoundTrip) {
    struct Case {
        // The bits passed in, the bits read back, and the owner's write permission expected on the
        // host, which is absent exactly when the read-only bit is set.
        DWORD set;
        DWORD get;
        mode_t writeBit;
    } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL, S_IWUSR},
        {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY, 0},
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, S_IWUSR},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0},
        {FILE_ATTRIBUTE_TEMPORARY, FILE_ATTRIBUTE_TEMPORARY, S_IWUSR},
        {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE, S_IWUSR},  // no type change
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL, S_IWUSR},
    };
    // The rows share one file and run in order, so each also proves that the bits of the row
    // before are replaced, not merged. The final NORMAL row repeats the first to show that a file
    // which was read-only becomes writable again.
    for (const Case& k : cases) {
        ASSERT_TRUE(SetFileAttributesA("c:\\work\\OLD.TXT", k.set)) << k.set;
        EXPECT_EQ(GetFileAttributesA("C:\\Work\\old.txt"), k.get) << k.set;
        struct stat st;
        ASSERT_EQ(stat(c("Work/old.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IWUSR, k.writeBit) << k.set;
    }
    // The stored form of the bits.
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\old.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // The attribute value carries no terminator of its own. The buffer is zeroed and one byte is
    // held back from getxattr, so the text ends properly for the comparison.
    char text[16] = {};
    ASSERT_GT(getxattr(c("Work/old.txt").c_str(), "user.DOSATTRIB", text, sizeof text - 1), 0);
    // Hidden (0x2) with archive (0x20) is 0x22, stored as hexadecimal text.
    EXPECT_STREQ(text, "0x22");

    EXPECT_EQ(GetFileAttributesA("C:\\Work"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(SetFileAttributesA("C:\\Work", FILE_ATTRIBUTE_HIDDEN));
    // The directory bit comes from what the item is, so it stays although the call did not pass
    // it.
    EXPECT_EQ(GetFileAttributesA("C:\\Work"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesA("C:\\"), FILE_ATTRIBUTE_DIRECTORY);
    // A missing last component is a file error; a missing folder on the way to it is a path error.
    EXPECT_EQ(GetFileAttributesA("C:\\Work\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA("C:\\None\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Attributes given at creation, archive added.
    HANDLE h = Open("C:\\Work\\ro.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    EXPECT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));  // the creating handle still writes
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesA("C:\\Work\\ro.txt"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(ReadHostFile(c("Work/ro.txt")), "abc");
}

TEST_F(FilesTest, FileTimes) {
    // The fields are year, month, day of week, day, hour, minute, second and milliseconds: two
    // seconds before the end of 1999. The weekday is left at 0 because the conversion ignores it.
    SYSTEMTIME st = {1999, 12, 0, 31, 23, 59, 58, 0};
    FILETIME when;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &when));
    HANDLE h = Open("C:\\Work\\old.txt", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A FILETIME counts units of 100 nanoseconds, so 10000000 make a second and this is one hour
    // earlier. Two different values would reveal creation and write times that were swapped.
    FILETIME created = U64ToFileTime(FileTimeToU64(when) - 10000000ull * 3600);
    // The null in the middle leaves the last access time as it is.
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, &when));
    FILETIME c1, a1, w1;
    ASSERT_TRUE(GetFileTime(h, &c1, &a1, &w1));
    CloseHandle(h);
    EXPECT_EQ(FileTimeToU64(w1), FileTimeToU64(when));
    EXPECT_EQ(FileTimeToU64(c1), FileTimeToU64(created));
    struct stat hs;
    ASSERT_EQ(stat(c("Work/old.txt").c_str(), &hs), 0);
    // The write time is the host file's own modification time, so host programs see it too.
    EXPECT_EQ(FileTimeToU64(TimespecToFileTime(hs.st_mtim.tv_sec, hs.st_mtim.tv_nsec)), FileTimeToU64(when));

    WIN32_FIND_DATAA d;
    HANDLE f = FindFirstFileA("C:\\Work\\old.txt", &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    FindClose(f);
    // A directory search must report the same times as the open handle did, and the creation time
    // must still be there after that handle has closed.
    EXPECT_EQ(FileTimeToU64(d.ftLastWriteTime), FileTimeToU64(when));
    EXPECT_EQ(FileTimeToU64(d.ftCreationTime), FileTimeToU64(created));
    EXPECT_EQ(d.nFileSizeLow, 11u);

    h = Open("C:\\Work\\old.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &when));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST_F(FilesTest, DeleteFiles) {
    // Another letter case finds the file, and the second delete shows that it is really gone.
    EXPECT_TRUE(DeleteFileA("C:\\WORK\\OLD.TXT"));
    EXPECT_FALSE(HostFileExists(c("Work/old.txt")));
    EXPECT_FALSE(DeleteFileA("C:\\Work\\old.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\None\\old.txt"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\Work"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    WriteHostFile(c("Work/ro.txt"), "x");
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(DeleteFileA("C:\\Work\\ro.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(HostFileExists(c("Work/ro.txt")));

    // Delete-on-close: the file goes with the last close of its handle.
    WriteHostFile(c("Work/module.dll"), "x");
    // Access 0 is enough for a handle that deletes the file when closed. The file must stay while
    // the handle is open, so the image can still be mapped from it, and must be gone once both
    // handles are closed.
    HANDLE h = Open("C:\\Work\\module.dll", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                    FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE image = MapImageFile("C:\\Work\\module.dll");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(HostFileExists(c("Work/module.dll")));
    CloseHandle(image);
    CloseHandle(h);
    EXPECT_FALSE(HostFileExists(c("Work/module.dll")));
}

TEST_F(FilesTest, MovesAndRenames) {
    WriteHostFile(c("Work/target.txt"), "target");
    // TARGET.TXT names the existing target.txt, since lookup ignores case. Without the replace
    // flag that is a conflict, even though the host has no file with this exact spelling.
    EXPECT_FALSE(MoveFileExA("C:\\Work\\old.txt", "C:\\Work\\TARGET.TXT", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExA("C:\\Work\\old.txt", "C:\\Work\\TARGET.TXT", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadHostFile(c("Work/TARGET.TXT")), "old content");
    EXPECT_FALSE(HostFileExists(c("Work/target.txt")));  // one spelling: the given one
    EXPECT_FALSE(HostFileExists(c("Work/old.txt")));

    // Only the letter case changes.
    ASSERT_TRUE(MoveFileA("C:\\Work\\target.txt", "C:\\Work\\Target.txt"));
    EXPECT_TRUE(HostFileExists(c("Work/Target.txt")));
    EXPECT_FALSE(HostFileExists(c("Work/TARGET.TXT")));

    EXPECT_FALSE(MoveFileA("C:\\Work\\none", "C:\\Work\\x"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(MoveFileA("C:\\Work\\Target.txt", "C:\\None\\x"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Folders move with their content, never into themselves, never onto a folder.
    mkdir(c("Work/Folder").c_str(), 0755);
    WriteHostFile(c("Work/Folder/in.txt"), "in");
    ASSERT_TRUE(MoveFileA("C:\\Work\\Folder", "C:\\Moved"));
    EXPECT_EQ(ReadHostFile(c("Moved/in.txt")), "in");
    // A folder moved below itself would be cut off from the tree. Only the failure is checked
    // here, not which error it gives.
    EXPECT_FALSE(MoveFileA("C:\\Moved", "C:\\Moved\\Inner"));
    mkdir(c("Other").c_str(), 0755);
    EXPECT_FALSE(MoveFileExA("C:\\Moved", "C:\\Other", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // Another drive: only with copying allowed, and never for folders.
    mkdir(machine.host("drive_d").c_str(), 0755);
    // A drive is a link in dosdevices. The relative target is read from that folder, so it leads
    // to drive_d beside drive_c.
    ASSERT_EQ(symlink("../drive_d", machine.host("dosdevices/d:").c_str()), 0);
    EXPECT_FALSE(MoveFileExA("C:\\Work\\Target.txt", "D:\\t.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_FALSE(MoveFileA("C:\\Moved", "D:\\Moved"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    // With copying allowed the move becomes a copy followed by removal of the source, and the next
    // two checks look at both halves.
    ASSERT_TRUE(MoveFileExA("C:\\Work\\Target.txt", "D:\\t.txt", MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(ReadHostFile(machine.host("drive_d/t.txt")), "old content");
    EXPECT_FALSE(HostFileExists(c("Work/Target.txt")));
}

TEST_F(FilesTest, DelayUntilRebootIsRecordedAsNtDoes) {
    const char* key = "System\\CurrentControlSet\\Control\\Session Manager";
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // Starts from an empty list so that the final comparison covers these four calls alone. The
    // result is ignored because the value may not exist.
    RegDeleteValueA(k, "PendingFileRenameOperations");
    // The source was never created: a delayed move is recorded without looking for its file.
    ASSERT_TRUE(MoveFileExA("C:\\Work\\new.tmp", "C:\\Work\\App.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\Work\\a.tmp", "c:\\work\\b.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("C:\\Work\\old.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("\\\\srv\\share\\x", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    const char expected[] =
        "\\??\\C:\\Work\\new.tmp\0\\??\\C:\\Work\\App.dll\0"
        "\\??\\C:\\Work\\a.tmp\0!\\??\\c:\\work\\b.dll\0"
        "\\??\\C:\\Work\\old.dll\0\0"
        "\\??\\UNC\\srv\\share\\x\0\0";  // the closing empty string is the literal's NUL
    DWORD type = 0, size = 0;
    // The first query passes no buffer and gets the size only; the second fills a string of that
    // length.
    ASSERT_EQ(RegQueryValueExA(k, "PendingFileRenameOperations", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::string data(size, '\0');
    ASSERT_EQ(RegQueryValueExA(k, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                               &size),
              ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Compared by length, since the data holds NULs throughout. sizeof counts the literal's
    // closing NUL, which stands for the end of the list.
    EXPECT_EQ(data, std::string(expected, sizeof expected));
    // Nothing moved yet.
    EXPECT_TRUE(HostFileExists(c("Work/old.txt")));
}

TEST(FilesTest9x, MoveFileExIsNotThereOnWindows98) {
    // This machine needs its own options, so the test builds it instead of using the fixture. It
    // also needs another suite name, as one suite can't mix TEST with TEST_F.
    TempMachine machine({"--os", "win98"});
    WriteHostFile(machine.host("drive_c/a.txt"), "a");
    EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // Fails with no flags as well, so it is the call that is absent and not just the delayed move.
    // MoveFileA then does the same rename.
    EXPECT_FALSE(MoveFileExA("C:\\a.txt", "C:\\b.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    EXPECT_TRUE(MoveFileA("C:\\a.txt", "C:\\b.txt"));
    EXPECT_TRUE(HostFileExists(machine.host("drive_c/b.txt")));
}

TEST_F(FilesTest, Copies) {
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\old.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    // The first entry is the access time, the second the modification time: the start of 2000 in
    // UTC plus half a second. The fraction shows that the copy keeps more than whole seconds.
    struct timespec times[2] = {{1000000000, 0}, {946684800, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, c("Work/old.txt").c_str(), times, 0), 0);
    ASSERT_TRUE(CopyFileA("C:\\Work\\old.txt", "C:\\Work\\copy.txt", TRUE));
    EXPECT_EQ(ReadHostFile(c("Work/copy.txt")), "old content");
    // The attributes are taken over exactly; no archive bit is added as it is for a newly created
    // file.
    EXPECT_EQ(GetFileAttributesA("C:\\Work\\copy.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    struct stat st;
    ASSERT_EQ(stat(c("Work/copy.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);

    // TRUE means fail if the target exists, and that is reported before its read-only state. With
    // FALSE the copy may overwrite, and then the read-only bit is what stops it.
    EXPECT_FALSE(CopyFileA("C:\\Work\\old.txt", "C:\\Work\\copy.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(CopyFileA("C:\\Work\\old.txt", "C:\\Work\\copy.txt", FALSE));  // read-only target
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\copy.txt", FILE_ATTRIBUTE_NORMAL));
    // Longer than the source, so bytes left over from the old target would show up if the copy did
    // not shorten it.
    WriteHostFile(c("Work/copy.txt"), "something else, longer");
    EXPECT_TRUE(CopyFileA("C:\\Work\\old.txt", "C:\\Work\\copy.txt", FALSE));
    EXPECT_EQ(ReadHostFile(c("Work/copy.txt")), "old content");
    EXPECT_FALSE(CopyFileA("C:\\Work\\none.txt", "C:\\Work\\x.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFileA("C:\\Work", "C:\\Work2", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Both names mean the same file. Opening the target for overwriting would empty the source
    // before it was read, so the content is checked as well as the failure.
    EXPECT_FALSE(CopyFileA("C:\\Work\\old.txt", "C:\\Work\\OLD.TXT", FALSE));  // onto itself
    EXPECT_EQ(ReadHostFile(c("Work/old.txt")), "old content");
}

TEST_F(FilesTest, Folders) {
    EXPECT_TRUE(CreateDirectoryA("C:\\Work\\A", nullptr));
    // Names are compared without regard to case, and a file blocks a new folder of its name just
    // as a folder does. Missing parents are not created.
    EXPECT_FALSE(CreateDirectoryA("C:\\work\\a", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\Work\\old.txt", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\Work\\B\\C", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\Work", ERROR_DIR_NOT_EMPTY},   {"C:\\Work\\none", ERROR_FILE_NOT_FOUND},
        {"C:\\None\\x", ERROR_PATH_NOT_FOUND}, {"C:\\Work\\old.txt", ERROR_DIRECTORY},
        {"C:\\", ERROR_ACCESS_DENIED},
    };
    // Work still holds old.txt and A, so removing it is refused; none of these rows changes
    // anything on the drive.
    for (const Case& k : cases) {
        EXPECT_FALSE(RemoveDirectoryA(k.path)) << k.path;
        EXPECT_EQ(GetLastError(), k.error) << k.path;
    }
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\A", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\Work\\A"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
    struct stat st;
    ASSERT_EQ(stat(c("Work/A").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);  // a marker only: files can still be made in it
    HANDLE h = CreateFileA("C:\\Work\\A\\in.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_TRUE(DeleteFileA("C:\\Work\\A\\in.txt"));
    // A was emptied just before, so the read-only marker is the sole reason for this refusal.
    EXPECT_FALSE(RemoveDirectoryA("C:\\Work\\A"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetFileAttributesA("C:\\Work\\A", FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work\\A"));
    EXPECT_FALSE(RemoveDirectoryA("C:\\Work\\A"));  // the current directory is in use
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Leaving the folder releases it; without this step the removal below would fail with the same
    // sharing violation.
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\WORK\\a"));
    EXPECT_FALSE(HostFileExists(c("Work/A")));
    EXPECT_TRUE(HostFileExists(c("")));
}

TEST(FilePatterns, MatchTable) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "abc", true},           {"*", ".", true},            {"*.*", "abc", true},
        {"*.*", "a.b.c", true},       {"*.txt", "A.TXT", true},    {"*.txt", "a.txt.bak", false},
        {"*.txt", "a.b.txt", true},   {"*.txt", "atxt", false},    {"*.", "abc", true},
        {"*.", "abc.d", false},       {"a?c", "abc", true},        {"a?c", "ac", false},
        {"ab?", "ab", true},          {"ab??", "ab", true},        {"a?.txt", "a.txt", true},
        {"a?.txt", "ab.txt", true},   {"a?.txt", "abc.txt", false}, {"?", "ab", false},
        {"abc.", "abc", true},        {"abc.*", "abc", true},      {"abc.*", "abc.def", true},
        {"*a*", "banana", true},      {"*z*", "banana", false},    {"s*.dll", "SW00AB12.DLL", true},
        {"readme", "README", true},   {"readme", "readme.txt", false}, {"*.t?t", "x.tt", false},
        {"*.t?t", "x.tst", true},     {"*.t?t", "x.ts", false},
    };
    for (const Case& k : cases) EXPECT_EQ(MatchFilePattern(k.pattern, k.name), k.match) << k.pattern << " " << k.name;
    // Many stars against a long name that almost matches: answered at once.
    std::string stars = "Z:\\??????" + std::string(18, '*') + "P";
    EXPECT_FALSE(MatchFilePattern(stars.c_str() + 3, std::string(40, 'a').c_str()));
    EXPECT_TRUE(MatchFilePattern((std::string(9, '*') + "b").c_str(), (std::string(30, 'a') + "b").c_str()));
    EXPECT_FALSE(MatchFilePattern((std::string(9, '*') + "b").c_str(), std::string(30, 'a').c_str()));
}

// The directory query's rules written the plain way (trying every split at each star):
// the oracle the matcher must agree with on every small pattern and name.
bool ReferenceMatch(const std::string& p, size_t pi, const std::string& n, size_t ni, size_t lastDot) {
    // pi and ni are the positions reached in pattern and name. A used-up pattern matches only a
    // used-up name.
    if (pi == p.size()) return ni == n.size();
    char c = p[pi];
    char after = pi + 1 < p.size() ? p[pi + 1] : 0;
    if (c == '*') {
        // A star directly before a dot may run no further than the name's last dot, or to the end
        // if it has none. With "*." against "abc.d" the limit is 3: the dot matches there but "d"
        // remains, and going further is barred, so the answer is no.
        size_t limit = after == '.' ? (lastDot == std::string::npos ? n.size() : lastDot) : n.size();
        for (size_t k = ni; k <= n.size(); ++k) {
            // The empty split, k equal to ni, is tried even when ni already lies beyond the last
            // dot.
            if (k > limit && k != ni) return false;
            if (ReferenceMatch(p, pi + 1, n, k, lastDot)) return true;
        }
        return false;
    }
    // Takes one character, but nothing at a dot or at the end of the name.
    if (c == '?') return ReferenceMatch(p, pi + 1, n, ni < n.size() && n[ni] != '.' ? ni + 1 : ni, lastDot);
    if (c == '.' && (after == '?' || after == '*' || after == 0)) {
        // A dot followed by a wildcard or by the pattern's end may match nothing once the name is
        // used up: "abc.*" accepts "abc". Before the end of the name it still needs a real dot.
        if (ni == n.size()) return ReferenceMatch(p, pi + 1, n, ni, lastDot);
        return n[ni] == '.' && ReferenceMatch(p, pi + 1, n, ni + 1, lastDot);
    }
    // The casts keep toupper within its valid range for characters whose char value is negative.
    return ni < n.size() && toupper(static_cast<unsigned char>(n[ni])) == toupper(static_cast<unsigned char>(c)) &&
           ReferenceMatch(p, pi + 1, n, ni + 1, lastDot);
}

TEST(FilePatterns, SameAnswersAsTryingEverySplit) {
    const char alphabet[] = "ab.*?";
    // A fixed seed and plain unsigned arithmetic give the same patterns and names on each run, so
    // a mismatch can be repeated.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    int checked = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, name;
        // Patterns have one to six characters from all five letters of the alphabet; names have
        // none to six from its first three, so they hold no wildcards. So small an alphabet makes
        // matches and near misses frequent.
        for (unsigned i = 0, len = next() % 6 + 1; i < len; ++i) pattern += alphabet[next() % 5];
        for (unsigned i = 0, len = next() % 7; i < len; ++i) name += alphabet[next() % 3];
        // Empty names are skipped, and "*.*" has its own rows in the table above.
        if (name.empty() || pattern == "*.*") continue;
        size_t lastDot = name.rfind('.');
        EXPECT_EQ(MatchFilePattern(pattern.c_str(), name.c_str()), ReferenceMatch(pattern, 0, name, 0, lastDot))
            << pattern << " " << name;
        ++checked;
    }
    // Guards against a loop that skips nearly everything and so passes without testing. About one
    // name in seven is empty, which leaves some 17000 of the 20000 rounds.
    EXPECT_GT(checked, 10000);
}

TEST_F(FilesTest, FindFirstFileListings) {
    // Each file contains its own name, so its expected size is the length of that name.
    for (const char* n : {"b.txt", "A.TXT", "c.dat", "noext", "Long File Name.text"}) WriteHostFile(c("Work/") + n, n);
    // The listings below are exact, so the fixture's file must go first.
    unlink(c("Work/old.txt").c_str());
    mkdir(c("Work/Sub").c_str(), 0755);
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
        DWORD error;
    } cases[] = {
        {"C:\\Work\\*", {".", "..", "A.TXT", "b.txt", "c.dat", "Long File Name.text", "noext", "Sub"}, ERROR_NO_MORE_FILES},
        {"C:\\Work\\*.txt", {"A.TXT", "b.txt"}, ERROR_NO_MORE_FILES},
        {"C:\\Work\\*.", {".", "..", "noext", "Sub"}, ERROR_NO_MORE_FILES},
        {"C:\\Work\\*.tex", {"Long File Name.text"}, ERROR_NO_MORE_FILES},  // by its short name LONGFI~1.TEX
        {"C:\\Work\\LONGFI~1.TEX", {"Long File Name.text"}, ERROR_NO_MORE_FILES},
        {"c:\\work\\B.TXT", {"b.txt"}, ERROR_NO_MORE_FILES},
        {"C:\\Work\\*.zip", {}, ERROR_FILE_NOT_FOUND},
        {"C:\\Work\\none", {}, ERROR_FILE_NOT_FOUND},
        {"C:\\None\\*", {}, ERROR_PATH_NOT_FOUND},
        {"C:\\Work\\b.txt\\*", {}, ERROR_PATH_NOT_FOUND},
        {"C:\\Work\\", {}, ERROR_FILE_NOT_FOUND},
    };
    // The error tells an exhausted listing from one that never began: no match is a file error,
    // while a missing folder, or a file used as one, is a path error. Names come back in their
    // stored spelling, so B.TXT yields b.txt.
    for (const Case& k : cases) {
        DWORD error = 0;
        EXPECT_EQ(Find(k.pattern, &error), k.names) << k.pattern;
        EXPECT_EQ(error, k.error) << k.pattern;
    }
    // No "." or ".." at a drive root.
    std::vector<std::string> root = Find("C:\\*");
    EXPECT_EQ(std::count(root.begin(), root.end(), "."), 0);
    EXPECT_EQ(std::count(root.begin(), root.end(), "WINDOWS"), 1);

    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA("C:\\Work\\Long*", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(d.cAlternateFileName, "LONGFI~1.TEX");
    // A file without stored attributes has the archive bit, as every new file has.
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(d.nFileSizeLow, strlen("Long File Name.text"));
    // The search has one match, so the next step ends it; the handle still has to be closed.
    EXPECT_FALSE(FindNextFileA(h, &d));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    h = FindFirstFileA("C:\\Work\\b.txt", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(d.cAlternateFileName, "");  // an 8.3 name has no second name
    FindClose(h);
    h = FindFirstFileA("C:\\Work\\Sub", &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(d.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
}

// SETWRIGHT_FAULT fails exactly the n-th operation of its class, with the error asked
// for (or the class's default), and leaves the other calls alone.
TEST(FilesFaults, NthOperationOfAClassFails) {
    TempMachine m;
    struct Case {
        const char* setting;
        DWORD error;  // of the one failing call
        int failing;  // which of the five calls fails (1-based)
    } cases[] = {
        {"file-write:3", ERROR_DISK_FULL, 3},
        {"file-write:1:29", ERROR_WRITE_FAULT, 1},
        {"file-delete:9", 0, 0},  // another class: no write fails
    };
    for (const auto& c : cases) {
        // The variable is set before the reload so that the reload picks it up. The count must
        // start afresh there, as the second case expects its very first write to fail.
        setenv("SETWRIGHT_FAULT", c.setting, 1);
        ReloadFaultInjection();
        HANDLE h = CreateFileA("C:\\fault.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.setting;
        // Stays 0 if no write fails, which is what the last case expects together with error 0.
        // The check inside the loop catches a fault that strikes twice.
        int failedAt = 0;
        DWORD failedWith = 0;
        for (int i = 1; i <= 5; ++i) {
            DWORD written = 0;
            if (!WriteFile(h, "abcd", 4, &written, nullptr)) {
                EXPECT_EQ(failedAt, 0) << c.setting << ": a second call failed";
                failedAt = i;
                failedWith = GetLastError();
                EXPECT_EQ(written, 0u);
            }
        }
        CloseHandle(h);
        EXPECT_EQ(failedAt, c.failing) << c.setting;
        EXPECT_EQ(failedWith, c.error) << c.setting;
        // Each write adds four bytes. One failure leaves 4 * 4 = 16 and none leaves 5 * 4 = 20, so
        // the failed call wrote nothing and the later ones carried on.
        EXPECT_EQ(ReadHostFile(m.host("drive_c/fault.bin")).size(), c.failing ? 16u : 20u) << c.setting;
    }
    setenv("SETWRIGHT_FAULT", "dir-create:2", 1);
    ReloadFaultInjection();
    EXPECT_TRUE(CreateDirectoryA("C:\\one", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\two", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(HostFileExists(m.host("drive_c/two")));
    EXPECT_TRUE(CreateDirectoryA("C:\\three", nullptr));
    // The environment belongs to the whole process. Clearing it and reloading keeps the fault out
    // of the tests that run afterwards.
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
}

}  // namespace
