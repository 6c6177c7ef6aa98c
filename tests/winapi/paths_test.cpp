// Windows paths over the host: lookup without case, normalisation that never leaves a
// drive, symbolic links, read-only drives, current directories, shares, short names and
// the path and drive queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/paths_internal.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::HostFileExists;
using testing_support::TempFolder;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Gives the host path on success and "error N" with the last error on failure, so one string
// comparison covers both outcomes. With requireParent left true, a missing folder before the last
// name is an error; false lets such a path through.
std::string Resolve(const std::string& path, bool requireParent = true) {
    ResolvedPath r;
    if (!ResolveWindowsPath(path.c_str(), &r, requireParent)) return "error " + std::to_string(GetLastError());
    return r.host;
}

// A result of 0 is the failure value of GetFullPathNameA and becomes "error N". A null file part
// pointer is passed because only the whole path matters here.
std::string Full(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    if (n == 0) return "error " + std::to_string(GetLastError());
    return buf;
}

// GetShortPathNameA returns the length without the NUL when the path fits and the size it needs
// when it does not. A result of sizeof buf or more therefore means buf holds no usable path, and
// it counts as a failure just as 0 does.
std::string ShortPath(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetShortPathNameA(path.c_str(), buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return "error " + std::to_string(GetLastError());
    return buf;
}

std::string LongPath(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetLongPathNameA(path.c_str(), buf, sizeof buf);
    if (n == 0 || n >= sizeof buf) return "error " + std::to_string(GetLastError());
    return buf;
}

// Creates the key if needed and stores one value. The size is in bytes and must count the
// terminating NUL of a string, so "Z" is passed with 2 and "SYSTEM" with 7. A failing ASSERT
// leaves only this helper, and the calling test goes on.
void SetRegistryValue(HKEY root, const std::string& key, const std::string& name, DWORD type, const void* data,
                      DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetCurrentDirectoryA("C:\\");
        mkdir(machine.host("drive_c/Data").c_str(), 0755);
        mkdir(machine.host("drive_c/Data/Sub Folder").c_str(), 0755);
        WriteHostFile(machine.host("drive_c/Data/Sub Folder/ReadMe.txt"), "x");
    }
    // googletest builds a new fixture object for each test, so each one starts with a machine of
    // its own and the folders made by SetUp.
    TempMachine machine;
    // Host path of a name on C:. It takes forward slashes and the exact spelling on disk, since
    // the host side is compared byte for byte.
    std::string c(const std::string& rel) const { return machine.host("drive_c/" + rel); }
};

TEST_F(PathsTest, ComponentsMatchWithoutCase) {
    // The last spelling passes through a folder x that SetUp never makes. It must still resolve,
    // because "x\.." cancels out in the text before the disk is consulted.
    const char* spellings[] = {"C:\\Data\\Sub Folder\\ReadMe.txt", "c:\\DATA\\sub folder\\README.TXT",
                               "C:/data/SUB FOLDER/readme.Txt", "C:\\Data\\.\\x\\..\\Sub Folder\\ReadMe.txt"};
    for (const char* s : spellings) {
        ResolvedPath r;
        ASSERT_TRUE(ResolveWindowsPath(s, &r)) << s;
        EXPECT_EQ(r.host, c("Data/Sub Folder/ReadMe.txt")) << s;
        // The Windows form comes back in the spelling on disk, whatever case or slashes the caller
        // used.
        EXPECT_EQ(r.windows, "C:\\Data\\Sub Folder\\ReadMe.txt") << s;
        EXPECT_TRUE(r.exists);
        EXPECT_EQ(r.drive, 'C');
        EXPECT_FALSE(r.readOnly);
    }
}

TEST_F(PathsTest, MissingPartsAndDrives) {
    ResolvedPath r;
    // A missing last name is no failure: the call succeeds with exists false, which is what a
    // caller about to create the file needs. The new name keeps the spelling it was given.
    ASSERT_TRUE(ResolveWindowsPath("C:\\Data\\New.txt", &r));
    EXPECT_FALSE(r.exists);
    EXPECT_TRUE(r.parentExists);
    EXPECT_EQ(r.host, c("Data/New.txt"));
    // Error 3 is ERROR_PATH_NOT_FOUND. Here the folder is missing, not just the last name, and the
    // default requireParent turns that into a failure.
    EXPECT_EQ(Resolve("C:\\Nowhere\\New.txt"), "error 3");
    EXPECT_EQ(Resolve("C:\\Data\\Sub Folder\\ReadMe.txt\\x"), "error 3");  // a file is no folder
    // Without a required parent the parts that do not exist are appended as written.
    EXPECT_EQ(Resolve("C:\\Nowhere\\New.txt", false), c("Nowhere/New.txt"));
    EXPECT_EQ(Resolve("Q:\\x"), "error 3");
    // Error 123 is ERROR_INVALID_NAME: a forbidden character is reported as such and not as a
    // missing path.
    EXPECT_EQ(Resolve("C:\\a<b"), "error 123");
    EXPECT_EQ(Resolve(""), "error 3");
    // Error 206 is ERROR_FILENAME_EXCED_RANGE. A name of 300 characters is told apart from one
    // that is merely absent.
    EXPECT_EQ(Resolve("C:\\" + std::string(300, 'a')), "error 206");
}

TEST_F(PathsTest, DotDotNeverLeavesTheDrive) {
    struct Case {
        const char* path;
        const char* windows;
    } cases[] = {
        {"C:\\..\\..\\etc\\passwd", "C:\\etc\\passwd"},
        {"C:\\Data\\..\\..\\..\\WINDOWS", "C:\\WINDOWS"},
        {"\\\\?\\C:\\..\\etc", "C:\\etc"},
        {"\\??\\C:\\Data\\..\\..\\x", "C:\\x"},
        {"C:..\\..\\..", "C:\\"},
    };
    for (const Case& k : cases) {
        ResolvedPath r;
        // requireParent is false because folders such as C:\etc need not exist on the drive; only
        // the normalised form is under test.
        ASSERT_TRUE(ResolveWindowsPath(k.path, &r, false)) << k.path;
        EXPECT_EQ(r.windows, k.windows) << k.path;
        // Comparing the first hostRoot.size() characters with hostRoot checks that the host path
        // begins with the root of its drive.
        EXPECT_EQ(r.host.compare(0, r.hostRoot.size(), r.hostRoot), 0) << r.host;
        EXPECT_NE(r.host, "/etc/passwd");
    }
}

TEST_F(PathsTest, SymlinksLeavingTheDriveAreRefused) {
    ASSERT_EQ(symlink("/", c("Data/out").c_str()), 0);
    // A relative link target counts from the folder holding the link. From drive_c/Data the three
    // steps lead to drive_c, then to the prefix, then to the folder above the prefix, which is
    // outside the drive.
    ASSERT_EQ(symlink("../../..", c("Data/up").c_str()), 0);
    // From drive_c/Data this leads to drive_c/WINDOWS, so it stays inside the drive and must keep
    // working.
    ASSERT_EQ(symlink("../WINDOWS", c("Data/win").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent-folder/x", c("Data/dangling").c_str()), 0);
    EXPECT_EQ(Resolve("C:\\Data\\out\\etc\\passwd"), "error 5");
    EXPECT_EQ(Resolve("C:\\Data\\up"), "error 5");
    // The target does not exist, yet the answer is access denied (5) and not "missing". Where the
    // link points decides, not whether something is there.
    EXPECT_EQ(Resolve("C:\\Data\\dangling"), "error 5");
    // Creation has to be refused as well as lookup; a followed link would put the new file in the
    // host's own /tmp.
    EXPECT_EQ(CreateFileA("C:\\Data\\out\\tmp\\x", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A link that stays inside the drive is followed.
    EXPECT_EQ(GetFileAttributesA("C:\\Data\\win\\TEMP"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(PathsTest, ReadOnlyDriveRefusesWrites) {
    // This folder lies outside drive_c, so HostToWindowsPath names it through Z:, the drive that
    // stands for the host's root.
    TempFolder host;
    WriteHostFile(host.path() + "/old.txt", "old");
    std::string z = HostToWindowsPath(host.path());
    ASSERT_EQ(z.substr(0, 3), "Z:\\");
    ResolvedPath r;
    // Resolving succeeds on a read-only drive and only sets the flag. The refusals come from the
    // calls that would change something.
    ASSERT_TRUE(ResolveWindowsPath((z + "\\old.txt").c_str(), &r));
    EXPECT_TRUE(r.readOnly);
    EXPECT_EQ(CreateFileA((z + "\\new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The error code alone would not show that the file was never made, so the host folder is
    // checked too.
    EXPECT_FALSE(HostFileExists(host.path() + "/new.txt"));
    EXPECT_FALSE(DeleteFileA((z + "\\old.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CreateDirectoryA((z + "\\dir").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetFileAttributesA((z + "\\old.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Reading works.
    HANDLE h = CreateFileA((z + "\\OLD.TXT").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Checked last, so that it covers the refused delete and attribute change as well as the open
    // for reading.
    EXPECT_TRUE(HostFileExists(host.path() + "/old.txt"));
}

TEST_F(PathsTest, WritableDriveSetting) {
    TempFolder host;
    std::string z = HostToWindowsPath(host.path());
    // The machine's registry cannot open the host: a package could write it.
    SetRegistryValue(HKEY_LOCAL_MACHINE, kMachineSettingsKey, "WritableDrives", REG_SZ, "Z", 2);
    // Rereads the settings so that the value just stored is taken into account; the refusal below
    // then does not come from settings loaded earlier.
    ReloadMachineConfig();
    EXPECT_FALSE(CreateDirectoryA((z + "\\made").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(HostFileExists(host.path() + "/made"));
    // The host user's setting in the prefix does.
    std::string error;
    // The drive letter is accepted in either case: 'z' here and 'Z' below name the same drive. The
    // change holds from the next call, with no reload in between.
    ASSERT_TRUE(SetDriveWritable('z', true, &error)) << error;
    EXPECT_TRUE(CreateDirectoryA((z + "\\made").c_str(), nullptr));
    EXPECT_TRUE(HostFileExists(host.path() + "/made"));
    ASSERT_TRUE(SetDriveWritable('Z', false, &error)) << error;
    // Taking the permission back also works at once, although the same drive was written to a
    // moment before.
    EXPECT_FALSE(CreateDirectoryA((z + "\\again").c_str(), nullptr));
}

TEST_F(PathsTest, OneSpellingPerFolder) {
    HANDLE h = CreateFileA("C:\\DATA\\SUB FOLDER\\readme.TXT", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS succeeds on an existing file and reports that through the last error.
    // ERROR_ALREADY_EXISTS thus shows that the other spelling reached ReadMe.txt. It is read
    // before CloseHandle, which could change the last error.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    ASSERT_TRUE(CreateDirectoryA("C:\\Data\\New Dir", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\DATA\\NEW DIR", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    WIN32_FIND_DATAA d;
    HANDLE f = FindFirstFileA("C:\\Data\\Sub Folder\\*", &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do names.push_back(d.cFileName);
    while (FindNextFileA(f, &d));
    FindClose(f);
    // A second file "readme.TXT" would appear here if the open above had created one. The name
    // also keeps its first spelling after being overwritten in another.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "ReadMe.txt"}));
}

TEST_F(PathsTest, FullPathNames) {
    // Given in lower case on purpose: the results below contain "Data\Sub Folder", so the
    // directory is remembered in its spelling on disk.
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\data\\sub folder"));
    // The conversion works on text, so C:\a and the others need not exist. D: has no remembered
    // directory, and "D:x.txt" falls back to its root. Trailing dots and spaces go from each part,
    // so "b.. " becomes "b" and "c." becomes "c", while a final backslash stays. For a share, ".."
    // stops at \\Server\Share. Error 161 is ERROR_BAD_PATHNAME, for a server without a share.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"x.txt", "C:\\Data\\Sub Folder\\x.txt"},
        {"..\\x.txt", "C:\\Data\\x.txt"},
        {"\\x.txt", "C:\\x.txt"},
        {"C:x.txt", "C:\\Data\\Sub Folder\\x.txt"},
        {"D:x.txt", "D:\\x.txt"},
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:\\a\\b.. \\c.", "C:\\a\\b\\c"},
        {"C:/a/b/", "C:\\a\\b\\"},
        {"C:\\..\\..", "C:\\"},
        {"\\\\Server\\Share\\a\\..\\..\\b", "\\\\Server\\Share\\b"},
        {"\\\\?\\C:\\x", "C:\\x"},
        {"\\??\\UNC\\srv\\sh\\x", "\\\\srv\\sh\\x"},
        {"\\\\server", "error 161"},
        {"C:\\a|b", "error 123"},
    };
    for (const Case& k : cases) EXPECT_EQ(Full(k.in), k.out) << k.in;

    char buf[MAX_PATH];
    LPSTR file = nullptr;
    DWORD n = GetFullPathNameA("C:\\Data\\file.dat", sizeof buf, buf, &file);
    EXPECT_EQ(n, strlen("C:\\Data\\file.dat"));
    // The file part points into buf, at the text after the last backslash.
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file, "file.dat");
    GetFullPathNameA("C:\\Data\\", sizeof buf, buf, &file);
    // A path ending in a backslash has no file part, so the pointer must be reset to null and not
    // keep its value from the call before.
    EXPECT_EQ(file, nullptr);
    // With a buffer of 5 the result is the size needed including the NUL, 16 + 1 = 17. A
    // successful call returns 16 for the same path, without the NUL.
    EXPECT_EQ(GetFullPathNameA("C:\\Data\\file.dat", 5, buf, nullptr), strlen("C:\\Data\\file.dat") + 1);
}

TEST_F(PathsTest, CurrentDirectories) {
    char buf[MAX_PATH];
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\DATA"));
    ASSERT_GT(GetCurrentDirectoryA(sizeof buf, buf), 0u);
    EXPECT_STREQ(buf, "C:\\Data");  // named as on disk
    EXPECT_EQ(Resolve("Sub Folder\\readme.txt"), c("Data/Sub Folder/ReadMe.txt"));
    // "C:\Data" has 7 characters and 3 bytes are too few, so the call asks for 8.
    EXPECT_EQ(GetCurrentDirectoryA(3, buf), strlen("C:\\Data") + 1);

    // Another drive keeps C:'s directory for "C:x".
    ASSERT_EQ(symlink("../drive_d", machine.host("dosdevices/d:").c_str()), 0);
    // The link in dosdevices is made first and dangles until this folder exists.
    // SetCurrentDirectoryA needs both.
    mkdir(machine.host("drive_d").c_str(), 0755);
    ASSERT_TRUE(SetCurrentDirectoryA("D:\\"));
    EXPECT_EQ(Full("x"), "D:\\x");
    // Each drive remembers its own directory: "x" now follows D:, while "C:x" still lands in
    // C:\Data.
    EXPECT_EQ(Full("C:x"), "C:\\Data\\x");

    EXPECT_FALSE(SetCurrentDirectoryA("C:\\Nowhere"));
    // A missing folder gives error 2 here, where ResolveWindowsPath gives 3 for a missing parent.
    // An existing file and an unknown drive have their own codes below.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\Data\\Sub Folder\\ReadMe.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(SetCurrentDirectoryA("Q:\\"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
    // The three failed calls must have left the current directory as it was.
    GetCurrentDirectoryA(sizeof buf, buf);
    EXPECT_STREQ(buf, "D:\\");
}

TEST_F(PathsTest, NetworkShares) {
    // A folder under unc is a server, and a folder inside it is a share. Both names match without
    // case and come back as spelled on disk.
    mkdir(machine.host("unc/FileServer").c_str(), 0755);
    mkdir(machine.host("unc/FileServer/Public").c_str(), 0755);
    WriteHostFile(machine.host("unc/FileServer/Public/a.txt"), "a");
    ResolvedPath r;
    ASSERT_TRUE(ResolveWindowsPath("\\\\fileserver\\PUBLIC\\A.TXT", &r));
    EXPECT_EQ(r.host, machine.host("unc/FileServer/Public/a.txt"));
    EXPECT_EQ(r.windows, "\\\\FileServer\\Public\\a.txt");
    // A share has no drive letter, which is shown as 0.
    EXPECT_EQ(r.drive, 0);
    EXPECT_TRUE(r.exists);
    // Both ".." steps stop at the share, so the path cannot reach another share or server.
    EXPECT_EQ(Resolve("\\\\fileserver\\public\\..\\..\\x", false), machine.host("unc/FileServer/Public/x"));
    // Error 53 (ERROR_BAD_NETPATH) means an unknown server, and 67 (ERROR_BAD_NET_NAME) an unknown
    // share on a known one.
    EXPECT_EQ(Resolve("\\\\Nobody\\Public\\a.txt"), "error 53");
    EXPECT_EQ(Resolve("\\\\FileServer\\Private\\a.txt"), "error 67");

    // This computer's own share leads to its local folder.
    const char share[] = "Remark=\0Path=C:\\Data\0";
    // REG_MULTI_SZ ends with an empty string. The literal writes one NUL after each entry, and the
    // compiler's own NUL at the end, counted by sizeof, closes the list.
    SetRegistryValue(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\LanmanServer\\Shares", "DataShare",
                     REG_MULTI_SZ, share, sizeof share);
    char computer[64];
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    // No folder under unc is made for this computer. Its name is recognised and the share's Path
    // entry leads to C:\Data.
    EXPECT_EQ(Resolve(std::string("\\\\") + computer + "\\datashare\\sub folder\\readme.txt"),
              c("Data/Sub Folder/ReadMe.txt"));
}

TEST_F(PathsTest, DriveTypes) {
    mkdir(machine.host("unc/srv").c_str(), 0755);
    mkdir(machine.host("unc/srv/apps").c_str(), 0755);
    // The link makes N: a drive, and the Network\N key below records it as a network connection;
    // N: is expected to be remote with both in place.
    ASSERT_EQ(symlink("../unc/srv/apps", machine.host("dosdevices/n:").c_str()), 0);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Network\\N", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    // Only a root has a type. "c:" counts as one even without a backslash, but C:\WINDOWS does
    // not, although the folder exists. A share that does not exist also gives DRIVE_NO_ROOT_DIR.
    struct Case {
        const char* root;
        UINT type;
    } cases[] = {{"C:\\", DRIVE_FIXED},   {"c:", DRIVE_FIXED},          {"Z:\\", DRIVE_FIXED},
                 {"N:\\", DRIVE_REMOTE},  {"Q:\\", DRIVE_NO_ROOT_DIR},   {"C:\\WINDOWS", DRIVE_NO_ROOT_DIR},
                 {"\\\\srv\\apps\\", DRIVE_REMOTE}, {"\\\\srv\\none\\", DRIVE_NO_ROOT_DIR}};
    for (const Case& k2 : cases) EXPECT_EQ(GetDriveTypeA(k2.root), k2.type) << k2.root;
    DWORD drives = GetLogicalDrives();
    // Bit 0 stands for A:, so C:, N: and Z: are bits 2, 13 and 25.
    EXPECT_EQ(drives, (1u << 2) | (1u << 13) | (1u << 25));
    char buf[64];
    DWORD n = GetLogicalDriveStringsA(sizeof buf, buf);
    // Three roots of 3 characters, each with its NUL, make 12; the extra NUL that ends the list is
    // not counted. The explicit length is needed because the expected text contains NULs.
    EXPECT_EQ(std::string(buf, n), std::string("C:\\\0N:\\\0Z:\\\0", 12));
}

TEST_F(PathsTest, DiskFreeSpace) {
    DWORD spc = 0, bps = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(bps, 512u);
    // 8 sectors of 512 bytes make the default cluster of 4096 bytes.
    EXPECT_EQ(spc, 8u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeClusters, total);

    std::string key = std::string(kMachineSettingsKey) + "\\Drives\\C";
    // This is 655460 bytes, or 10 clusters of 65536 with 100 bytes left over. The remainder must
    // be dropped, not rounded up.
    DWORD freeBytes = 10 * 4096 * 16 + 100, cluster = 65536;
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "FreeBytes", REG_DWORD, &freeBytes, 4);
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "ClusterSize", REG_DWORD, &cluster, 4);
    // No ReloadMachineConfig is called, so these per-drive settings have to take effect on the
    // next query.
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(spc * bps, 65536u);
    EXPECT_EQ(freeClusters, 10u);
    uint64_t huge = 1ull << 50;  // a free space no cluster count of 32 bits can hold
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "FreeBytes", 11 /* REG_QWORD */, &huge, 8);
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &total));
    // 2^50 bytes in clusters of 2^16 give 2^34 clusters, more than a DWORD holds. The count must
    // stop at the maximum, because cutting off the high bits would leave 0 and look like a full
    // disk.
    EXPECT_EQ(freeClusters, 0xFFFFFFFFu);

    EXPECT_FALSE(GetDiskFreeSpaceA("Q:\\", &spc, &bps, &freeClusters, &total));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
}

TEST_F(PathsTest, VolumeInformation) {
    char name[32], fs[16];
    // serial and again start with different values, so the comparison below cannot pass if neither
    // call writes its result.
    DWORD serial = 0, maxLength = 0, flags = 0, again = 1;
    ASSERT_TRUE(GetVolumeInformationA("C:\\", name, sizeof name, &serial, &maxLength, &flags, fs, sizeof fs));
    EXPECT_STREQ(fs, "NTFS");
    EXPECT_EQ(maxLength, 255u);
    // Callers may pass null for the parts they do not want.
    ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, &again, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(again, serial);  // stable
    std::string key = std::string(kMachineSettingsKey) + "\\Drives\\C";
    DWORD fixed = 0x1234ABCD;
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "Serial", REG_DWORD, &fixed, 4);
    SetRegistryValue(HKEY_LOCAL_MACHINE, key, "VolumeName", REG_SZ, "SYSTEM", 7);
    ASSERT_TRUE(GetVolumeInformationA("C:\\", name, sizeof name, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, 0x1234ABCDu);
    EXPECT_STREQ(name, "SYSTEM");
    EXPECT_FALSE(GetVolumeInformationA("Q:\\", name, sizeof name, &serial, nullptr, nullptr, nullptr, 0));
    // An unknown drive gives ERROR_PATH_NOT_FOUND here, while GetDiskFreeSpaceA reports
    // ERROR_INVALID_DRIVE for the same root.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(PathsTest, SystemFolders) {
    char buf[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), strlen("C:\\WINDOWS"));
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    GetSystemDirectoryA(buf, sizeof buf);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM32");
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), strlen("C:\\WINDOWS\\TEMP\\"));
    EXPECT_STREQ(buf, "C:\\WINDOWS\\TEMP\\");
    // Four bytes are too few for the 10 characters, so the result is the size needed with the NUL,
    // 11. The call above returned 10.
    EXPECT_EQ(GetWindowsDirectoryA(buf, 4), strlen("C:\\WINDOWS") + 1);
    // TMP replaces the default temp folder. The result ends in one backslash, as callers append a
    // file name directly.
    ASSERT_TRUE(SetEnvironmentVariableA("TMP", "C:\\Data\\"));
    GetTempPathA(sizeof buf, buf);
    EXPECT_STREQ(buf, "C:\\Data\\");
    // A null value removes the variable, so the changed temp folder does not outlast this test.
    SetEnvironmentVariableA("TMP", nullptr);
}

TEST(PathsTest9x, SystemFolderOfWindows98) {
    // The system is chosen when the machine is built, so this test makes its own and does not use
    // the fixture. googletest does not allow TEST and TEST_F under one suite name, hence the
    // separate name.
    TempMachine machine({"--os", "win98"});
    char buf[MAX_PATH];
    GetSystemDirectoryA(buf, sizeof buf);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM");
    EXPECT_EQ(GetFileAttributesA(buf), FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(PathsTest, TempFileNames) {
    char a[MAX_PATH], b[MAX_PATH];
    // Number 0 asks for an unused name and creates the file, so the second call has to find
    // another one. The folder may be given with or without its final backslash.
    UINT ua = GetTempFileNameA("C:\\Data", "swtmp", 0, a);
    UINT ub = GetTempFileNameA("C:\\Data\\", "swtmp", 0, b);
    ASSERT_NE(ua, 0u);
    ASSERT_NE(ub, 0u);
    EXPECT_STRNE(a, b);
    // Only the first three characters of "swtmp" are used. The 11 characters compared are
    // "C:\Data\" (8) plus "swt" (3); what follows is the number, which varies.
    EXPECT_EQ(std::string(a).substr(0, 11), "C:\\Data\\swt");
    EXPECT_NE(GetFileAttributesA(a), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(b), INVALID_FILE_ATTRIBUTES);
    // A number other than 0 is used as given, written in hexadecimal, and returned.
    EXPECT_EQ(GetTempFileNameA("C:\\Data", "ab", 0x1F2E, a), 0x1F2Eu);
    EXPECT_STREQ(a, "C:\\Data\\ab1F2E.TMP");
    EXPECT_EQ(GetFileAttributesA(a), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
    EXPECT_EQ(GetTempFileNameA("C:\\Nowhere", "ab", 0, a), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(PathsTest, HostAndWindowsFormsRoundTrip) {
    EXPECT_EQ(HostToWindowsPath(c("Data/Sub Folder/ReadMe.txt")), "C:\\Data\\Sub Folder\\ReadMe.txt");
    // The last name need not exist; it is carried over as spelled.
    EXPECT_EQ(HostToWindowsPath(c("Data/not yet")), "C:\\Data\\not yet");
    EXPECT_EQ(HostToWindowsPath(machine.prefix() + "/drive_c"), "C:\\");
    EXPECT_EQ(HostToWindowsPath("/usr/bin"), "Z:\\usr\\bin");
    EXPECT_EQ(WindowsToHostPath("c:\\data\\sub folder\\readme.txt"), c("Data/Sub Folder/ReadMe.txt"));
    EXPECT_EQ(WindowsToHostPath("Z:\\usr\\bin"), "/usr/bin");
    EXPECT_EQ(WindowsToHostPath("Q:\\x"), "");
}

// ---------------------------------------------------------------- short names

TEST(ShortNames, FormOfShortNames) {
    TempMachine machine;
    mkdir(machine.host("drive_c/Names").c_str(), 0755);
    // A name that is not 8.3 is put in upper case, loses spaces and extra dots, and gets "_" for
    // characters such as + , and =. Six characters are kept before ~1, and three from after the
    // last dot. "My Long Document.html" gives MYLONG and HTM. "archive.tar.gz" gives ARCHIV and
    // GZ. ".profile" has no extension, since its only dot leads the name.
    struct Case {
        const char* name;
        const char* shortName;
    } cases[] = {
        {"readme.txt", "readme.txt"},           // already 8.3: kept as it is
        {"NOTES.TXT", "NOTES.TXT"},
        {"Program Files", "PROGRA~1"},
        {"My Long Document.html", "MYLONG~1.HTM"},
        {"a+b,c=d.txt", "A_B_C_~1.TXT"},
        {".profile", "PROFIL~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"two.dots.x", "TWODOT~1.X"},
        {"name with space.t", "NAMEWI~1.T"},
    };
    for (const Case& k : cases) {
        std::string dir = "C:\\Names\\" + std::string(k.name);
        // No two long names here share their first six characters after conversion, so each gets
        // number 1.
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << k.name;
        EXPECT_EQ(ShortPath(dir), "C:\\Names\\" + std::string(k.shortName)) << k.name;
    }
}

TEST(ShortNames, NumberedStableAndFoundByShortName) {
    TempMachine machine;
    std::vector<std::string> longNames = {"Report for January.doc", "Report for February.doc",
                                          "Report for March.doc"};
    // The content of each file is its own long name, which later proves that a short name opened
    // the right file.
    for (const auto& n : longNames) testing_support::WriteHostFile(machine.host("drive_c/" + n), n);

    // A second process asks first: it assigns and stores the names.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child inherits the same machine, so the two processes can agree on numbers only through
    // what is stored outside their memory.
    pid_t pid = fork();
    if (pid == 0) {
        std::string out;
        for (const auto& n : longNames) out += ShortPath("C:\\" + n) + "\n";
        ssize_t w = write(fds[1], out.data(), out.size());
        // _exit skips destructors and exit handlers, so the child neither tears down objects it
        // shares with the parent nor runs on into the rest of the test.
        _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    // The parent must close its copy of the write end. Otherwise read would never report the end
    // of the data, and the loop below would hang after the child has gone.
    close(fds[1]);
    std::string childSaw;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) childSaw.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string mine;
    std::vector<std::string> shorts;
    for (const auto& ln : longNames) {
        shorts.push_back(ShortPath("C:\\" + ln));
        mine += shorts.back() + "\n";
    }
    // Both processes must see the same number for the same file, not just the same set of numbers.
    EXPECT_EQ(mine, childSaw);
    std::vector<std::string> sorted = shorts;
    std::sort(sorted.begin(), sorted.end());
    // Sorted, because what matters is that 1 to 3 are each given once, not which report has which.
    EXPECT_EQ(sorted, (std::vector<std::string>{"C:\\REPORT~1.DOC", "C:\\REPORT~2.DOC", "C:\\REPORT~3.DOC"}));
    for (size_t i = 0; i < longNames.size(); ++i) {
        EXPECT_EQ(ShortPath("C:\\" + longNames[i]), shorts[i]);  // same again
        EXPECT_EQ(LongPath(shorts[i]), "C:\\" + longNames[i]);
        std::string lower = shorts[i];
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(LongPath(lower), "c:\\" + longNames[i]);  // the root stays as written
        // Opening by the short name must reach the file itself, so the query results are not
        // enough here.
        HANDLE h = CreateFileA(shorts[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << shorts[i];
        char data[64] = {};
        DWORD got = 0;
        ReadFile(h, data, sizeof data, &got, nullptr);
        CloseHandle(h);
        EXPECT_EQ(std::string(data, got), longNames[i]);
    }
    // A new name does not disturb those given out.
    testing_support::WriteHostFile(machine.host("drive_c/Report for April.doc"), "x");
    // 1 to 3 are taken, so the newcomer gets 4, and the loop after it checks that the older names
    // kept theirs.
    EXPECT_EQ(ShortPath("C:\\Report for April.doc"), "C:\\REPORT~4.DOC");
    for (size_t i = 0; i < longNames.size(); ++i) EXPECT_EQ(ShortPath("C:\\" + longNames[i]), shorts[i]);
}

TEST(ShortNames, WholePathsAndMoves) {
    TempMachine machine;
    // CreateDirectoryA makes one level only, so this relies on a new machine already having
    // C:\Program Files.
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\My Application", nullptr));
    HANDLE h = CreateFileA("C:\\Program Files\\My Application\\Settings File.ini", GENERIC_WRITE, 0, nullptr,
                           CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // Each part of the path is shortened by itself, within the folder that holds it.
    EXPECT_EQ(ShortPath("C:\\Program Files\\My Application\\Settings File.ini"), "C:\\PROGRA~1\\MYAPPL~1\\SETTIN~1.INI");
    EXPECT_EQ(LongPath("C:\\progra~1\\myappl~1\\settin~1.ini"), "C:\\Program Files\\My Application\\Settings File.ini");
    EXPECT_EQ(ShortPath("C:\\Program Files\\none.txt"), "error 2");
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Program Files"));
    EXPECT_EQ(ShortPath("My Application"), "MYAPPL~1");  // a relative path stays relative

    // A move carries the short name; in a folder where it is taken, another is given.
    ASSERT_TRUE(CreateDirectoryA("C:\\Other", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Other\\Settings Folder", nullptr));
    // "SETTIN~1" and "SETTIN~1.INI" are different names, so this folder does not push the file
    // moved in below to number 2.
    EXPECT_EQ(ShortPath("C:\\Other\\Settings Folder"), "C:\\Other\\SETTIN~1");
    // The source is given by its short name and the target by its long one; the move has to work
    // out the long name behind the first.
    ASSERT_TRUE(MoveFileA("C:\\PROGRA~1\\MYAPPL~1\\SETTIN~1.INI", "C:\\Other\\Settings File.ini"));
    EXPECT_EQ(ShortPath("C:\\Other\\Settings File.ini"), "C:\\Other\\SETTIN~1.INI");
    ASSERT_TRUE(CreateDirectoryA("C:\\Third", nullptr));
    // A folder with an .ini name is enough to occupy SETTIN~1.INI, as files and folders share one
    // set of names.
    ASSERT_TRUE(CreateDirectoryA("C:\\Third\\Settings Data.ini", nullptr));
    EXPECT_EQ(ShortPath("C:\\Third\\Settings Data.ini"), "C:\\Third\\SETTIN~1.INI");
    ASSERT_TRUE(MoveFileA("C:\\Other\\Settings File.ini", "C:\\Third\\Settings File.ini"));
    // The moved file arrives with SETTIN~1.INI, finds it taken and gets number 2. The entry that
    // was there first keeps its name, as the next check shows.
    EXPECT_EQ(ShortPath("C:\\Third\\Settings File.ini"), "C:\\Third\\SETTIN~2.INI");
    EXPECT_EQ(ShortPath("C:\\Third\\Settings Data.ini"), "C:\\Third\\SETTIN~1.INI");
}

}  // namespace

// The folder index answers without reading the folder again, and still sees what other
// programs change: names made, removed or renamed on the host are found (or gone) at the
// next call.
TEST_F(PathsTest, TheNameIndexSeesChangesMadeBehindItsBack) {
    // Returns 0 on success and the last error otherwise. CREATE_NEW fails if the name exists, so
    // the helper also tests whether a name is known in any spelling. The cast gives both returns
    // the type DWORD, which a lambda with a deduced type requires.
    auto make = [](const char* path) {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        CloseHandle(h);
        return static_cast<DWORD>(0);
    };
    ASSERT_EQ(make("C:\\Data\\first.txt"), 0u);
    // Looks into the folder before the host changes it, so that the checks below would meet an
    // outdated index if changes went unnoticed.
    EXPECT_NE(GetFileAttributesA("C:\\DATA\\FIRST.TXT"), INVALID_FILE_ATTRIBUTES);
    WriteHostFile(c("Data/Made On The Host.TXT"), "x");
    EXPECT_NE(GetFileAttributesA("c:\\data\\made on the host.txt"), INVALID_FILE_ATTRIBUTES);
    // Had the host's file been missed, CREATE_NEW would succeed and leave two files whose names
    // differ only in case.
    EXPECT_EQ(make("C:\\Data\\MADE ON THE HOST.txt"), static_cast<DWORD>(ERROR_FILE_EXISTS));
    ASSERT_EQ(rename(c("Data/first.txt").c_str(), c("Data/Renamed.txt").c_str()), 0);
    // A rename on the host has two effects to notice: the old name must be gone, and the new one
    // must be found.
    EXPECT_EQ(GetFileAttributesA("C:\\Data\\FIRST.TXT"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("C:\\Data\\renamed.TXT"), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(unlink(c("Data/Renamed.txt").c_str()), 0);
    EXPECT_EQ(make("C:\\Data\\RENAMED.TXT"), 0u);
    // The file on disk has the new spelling, so nothing of the removed "Renamed.txt" was reused.
    EXPECT_TRUE(HostFileExists(c("Data/RENAMED.TXT")));
    // The layer's own changes keep the index right without a new read.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(make(("C:\\Data\\n" + std::to_string(i) + ".dat").c_str()), 0u);
    // The second pass asks for the same 50 names in upper case, and each must be found to exist.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(make(("C:\\Data\\N" + std::to_string(i) + ".DAT").c_str()),
                                           static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_TRUE(MoveFileA("C:\\Data\\n0.dat", "C:\\Data\\moved.dat"));
    // The move must have released the old name, or this creation would fail with
    // ERROR_FILE_EXISTS.
    EXPECT_EQ(make("C:\\Data\\N0.DAT"), 0u);
    EXPECT_TRUE(DeleteFileA("C:\\Data\\MOVED.DAT"));
    EXPECT_EQ(GetFileAttributesA("C:\\Data\\moved.dat"), INVALID_FILE_ATTRIBUTES);
}

// A name whose last character has 0x5C ('\') as its second byte (code page 932) does not
// end in a separator.
TEST(Paths932, TrailBytesAreNoSeparators) {
    TempMachine machine({"--codepage", "932", "--locale", "japanese"});
    const std::string so = "\x83\x5C";  // katakana "so"
    char buf[MAX_PATH];
    LPSTR filePart = nullptr;
    std::string path = "C:\\WORK\\" + so;
    ASSERT_EQ(GetFullPathNameA(path.c_str(), sizeof buf, buf, &filePart), path.size());
    EXPECT_EQ(std::string(buf), path);
    // A scan for backslashes byte by byte would take the last byte, 0x5C, for a separator and
    // report no file part.
    ASSERT_NE(filePart, nullptr);
    EXPECT_EQ(std::string(filePart), so);
    ASSERT_TRUE(CreateDirectoryA("C:\\WORK", nullptr));
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr));
    UINT n = GetTempFileNameA(path.c_str(), "sw", 7, buf);
    EXPECT_EQ(n, 7u);
    // The folder ends in the byte 0x5C but not in a separator, so one must still be added before
    // "sw7.TMP". A test of the last byte alone would leave it out and join the two names.
    EXPECT_EQ(std::string(buf), path + "\\sw7.TMP");
}

// The quick answer for an existing path and the full resolution agree on every form:
// spelled as on disk or not (first time and again), two spellings of one name, links,
// trailing dots, devices, missing names, a lower-case drive letter.
TEST_F(PathsTest, QuickQueriesAnswerAsTheFullResolution) {
    // Two folders that differ only in case need a host file system that tells case apart. Windows
    // calls could not create this state, but the host can.
    mkdir(c("Data/Dup").c_str(), 0755);
    mkdir(c("Data/DUP").c_str(), 0755);
    WriteHostFile(c("Data/Dup/in.txt"), "a");
    WriteHostFile(c("Data/DUP/in.txt"), "b");
    ASSERT_EQ(symlink("Dup", c("Data/link").c_str()), 0);
    const char* paths[] = {
        "C:\\Data\\Dup\\in.txt", "C:\\Data\\DUP\\in.txt", "C:\\Data\\dup\\IN.TXT", "C:\\DATA\\DUP\\IN.TXT",
        "c:\\data\\dup\\in.txt", "C:\\Data\\link\\in.txt", "C:\\Data\\link", "C:\\Data\\Dup.\\in.txt",
        "C:\\Data\\Dup\\in.txt.", "C:\\Data\\missing.txt", "C:\\Data\\NUL", "C:\\Data\\..\\Data\\Dup\\in.txt",
        "C:/Data/Dup/in.txt", "C:\\Data\\Dup\\", "C:\\Data",
    };
    // The second round repeats the same questions once the first has been answered, so a
    // remembered answer must match a fresh one.
    for (int round = 0; round < 2; ++round) {
        for (const char* p : paths) {
            ResolvedPath quick;
            bool quickOk = ResolveWindowsPath(p, &quick, true);
            pathint::Location loc;
            bool fullOk = pathint::Resolve(p, &loc, pathint::kRequireParent);
            // For a device such as C:\Data\NUL the full resolution succeeds and names the device,
            // while ResolveWindowsPath has no host path to give and fails. Success is therefore
            // expected only for paths that are no device.
            ASSERT_EQ(quickOk, fullOk && loc.parsed.device == pathint::Device::None) << p;
            if (!quickOk) continue;
            bool exists = loc.exists;
            // Without kFollowLast the location describes the link itself, but the quick answer's
            // exists flag is about what the link leads to. The target is resolved separately for
            // that flag only; windows and host are still compared with the link's own.
            if (loc.isLink) {
                pathint::Location target;
                ASSERT_TRUE(pathint::Resolve(p, &target, pathint::kRequireParent | pathint::kFollowLast)) << p;
                exists = target.exists;
            }
            EXPECT_EQ(quick.windows, loc.windows) << p;
            EXPECT_EQ(quick.host, loc.host()) << p;
            EXPECT_EQ(quick.exists, exists) << p;
        }
    }
    // The exact spelling wins; another spelling finds the first in byte order.
    EXPECT_EQ(Resolve("C:\\Data\\Dup\\in.txt"), c("Data/Dup/in.txt"));
    // "dup" matches neither folder exactly. In byte order 'U' (0x55) comes before 'u' (0x75), so
    // DUP is chosen over Dup.
    EXPECT_EQ(Resolve("C:\\Data\\dup\\in.txt"), c("Data/DUP/in.txt"));
}
