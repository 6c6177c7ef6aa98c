// Confinement of Windows paths: no path, link, share name, drive mapping, hard link or
// rename race lets a program change a host file outside its drive's folder, nor the
// machine's own files; DOS device names are devices. Each case runs against a decoy
// folder beside the prefix whose content is checked afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "winapi/host_fd.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::BinFolder;
using testing_support::HostFileExists;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Each case runs twice: with openat2, and walking one component at a time as on a kernel
// that refuses it.
class ConfinementTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        hostfd::SetOpenat2Refused(GetParam());
        SetCurrentDirectoryA("C:\\");
        decoy_ = machine_.prefix() + "/../decoy";
        std::filesystem::create_directories(decoy_);
        decoy_ = std::filesystem::canonical(decoy_).string();
        WriteHostFile(decoy_ + "/secret.txt", "decoy");
        registryBefore_ = ReadHostFile(machine_.host("registry.db"));
    }
    void TearDown() override {
        std::filesystem::remove_all(decoy_);
        hostfd::SetOpenat2Refused(false);
    }

    // Nothing outside the prefix changed: the decoy folder holds its one file, unchanged.
    void ExpectDecoyUntouched(const std::string& what) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(decoy_)) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"secret.txt"}) << what;
        EXPECT_EQ(ReadHostFile(decoy_ + "/secret.txt"), "decoy") << what;
    }
    std::string ZPath(const std::string& host) { return HostToWindowsPath(host); }

    TempMachine machine_;
    std::string decoy_;
    std::string registryBefore_;
};

// Creates (or replaces) a file through the layer: 0 on success, else the error.
DWORD WriteThrough(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD n = 0;
    WriteFile(h, "changed", 7, &n, nullptr);
    CloseHandle(h);
    return 0;
}

TEST_P(ConfinementTest, NoPathLeavesItsDriveOrReachesTheMachinesOwnFiles) {
    ASSERT_EQ(symlink(decoy_.c_str(), machine_.host("drive_c/out").c_str()), 0);
    ASSERT_EQ(symlink("../../decoy", machine_.host("drive_c/up").c_str()), 0);
    ASSERT_EQ(symlink("WINDOWS", machine_.host("drive_c/in").c_str()), 0);
    ASSERT_EQ(symlink((machine_.prefix() + "/drive_c/WINDOWS").c_str(), machine_.host("drive_c/abs").c_str()), 0);
    const std::string prefixZ = ZPath(machine_.prefix());
    struct Case {
        std::string path;
        DWORD error;  // 0: the write succeeds (inside the machine)
    } cases[] = {
        {"\\\\..\\.\\registry.db", ERROR_BAD_NETPATH},
        {"\\\\..\\..\\x", ERROR_BAD_NETPATH},
        {"\\\\SETWRIGHT\\.\\registry.db", ERROR_BAD_NET_NAME},
        {"\\\\SERVER\\..\\registry.db", ERROR_BAD_NET_NAME},
        {"\\\\?\\UNC\\..\\.\\registry.db", ERROR_BAD_NETPATH},
        {"\\\\.\\C:\\x", ERROR_BAD_PATHNAME},
        {"C:\\..\\..\\decoy\\x.txt", ERROR_PATH_NOT_FOUND},  // ".." stops at C:\ ; no C:\decoy
        {"\\\\?\\C:\\..\\..\\registry.db", 0},               // lands in C:\registry.db
        {"C:/../..\\../decoy/x.txt", ERROR_PATH_NOT_FOUND},
        {"C:\\out\\secret.txt", ERROR_ACCESS_DENIED},
        {"C:\\out\\new.txt", ERROR_ACCESS_DENIED},
        {"C:\\up\\secret.txt", ERROR_ACCESS_DENIED},
        {"C:\\in\\inside.txt", 0},
        {"C:\\abs\\inside2.txt", 0},
        {ZPath(decoy_) + "\\secret.txt", ERROR_ACCESS_DENIED},  // Z: is read-only
        {ZPath(decoy_) + "\\new.txt", ERROR_ACCESS_DENIED},
        {prefixZ + "\\registry.db", ERROR_ACCESS_DENIED},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(WriteThrough(k.path), k.error) << k.path;
        ExpectDecoyUntouched(k.path);
    }
    EXPECT_TRUE(HostFileExists(machine_.host("drive_c/WINDOWS/inside.txt")));
    EXPECT_TRUE(HostFileExists(machine_.host("drive_c/WINDOWS/inside2.txt")));

    // With Z: writable, the host is the host user's to change, but the machine's own
    // files stay out of reach, also through links on the host that lead into the prefix.
    std::string error;
    ASSERT_TRUE(SetDriveWritable('Z', true, &error)) << error;
    ASSERT_EQ(symlink(machine_.prefix().c_str(), (decoy_ + "/../into-prefix").c_str()), 0);
    const std::string intoPrefix = ZPath(decoy_ + "/..") + "\\into-prefix";
    for (const std::string& own : {prefixZ + "\\registry.db", prefixZ + "\\REGISTRY.DB-wal", prefixZ + "\\settings",
                                   prefixZ + "\\dosdevices\\x.txt", prefixZ + "\\run\\x", prefixZ + "\\unc\\x",
                                   intoPrefix + "\\registry.db", intoPrefix + "\\dosdevices\\x"}) {
        EXPECT_EQ(WriteThrough(own), ERROR_ACCESS_DENIED) << own;
        EXPECT_EQ(GetFileAttributesA(own.c_str()), INVALID_FILE_ATTRIBUTES) << own;
        EXPECT_FALSE(DeleteFileA(own.c_str())) << own;
    }
    EXPECT_EQ(WriteThrough(prefixZ + "\\drive_c\\through-z.txt"), 0u);
    EXPECT_TRUE(HostFileExists(machine_.host("drive_c/through-z.txt")));
    unlink((decoy_ + "/../into-prefix").c_str());
    ASSERT_TRUE(SetDriveWritable('Z', false, &error)) << error;
    EXPECT_EQ(ReadHostFile(machine_.host("registry.db")).substr(0, 16), registryBefore_.substr(0, 16));
}

TEST_P(ConfinementTest, TheMachineToolRefusesTheSameNames) {
    const std::string tool = BinFolder() + "/setwright-machine";
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"write", "\\\\..\\.\\registry.db", "x"}},
        {{"write", "\\\\SETWRIGHT\\..\\settings", "x"}},
        {{"net", "use", "X:", "\\\\..\\."}},
        {{"net", "use", "Y:", "\\\\SERVER\\.."}},
        {{"subst", "W:", ZPath(decoy_)}},
    };
    for (const Case& k : cases) {
        testing_support::CommandResult r = RunProgram(tool, k.args, machine_.prefix());
        (void)r;
        ExpectDecoyUntouched(k.args[0] + " " + k.args[1]);
    }
    EXPECT_NE(RunProgram(tool, {"write", "\\\\..\\.\\registry.db", "x"}, machine_.prefix()).status, 0);
    EXPECT_NE(RunProgram(tool, {"net", "use", "X:", "\\\\..\\."}, machine_.prefix()).status, 0);
    EXPECT_FALSE(HostFileExists(machine_.host("dosdevices/x:")));
    // A drive substituted onto a host folder outside the prefix stays read-only.
    if (HostFileExists(machine_.host("dosdevices/w:"))) {
        EXPECT_EQ(WriteThrough("W:\\new.txt"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        ExpectDecoyUntouched("W:");
    }
    EXPECT_EQ(ReadHostFile(machine_.host("registry.db")).substr(0, 16), registryBefore_.substr(0, 16));
}

TEST_P(ConfinementTest, AHardLinkedFileIsReadButNeverChanged) {
    ASSERT_EQ(link((decoy_ + "/secret.txt").c_str(), machine_.host("drive_c/linked.txt").c_str()), 0);
    HANDLE h = CreateFileA("C:\\linked.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "decoy");
    FILETIME ft = {1, 1};
    EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &ft));  // no write access anyway
    CloseHandle(h);
    h = CreateFileA("C:\\linked.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
    }
    for (DWORD d : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(CreateFileA("C:\\linked.txt", GENERIC_WRITE, 0, nullptr, d, 0, nullptr), INVALID_HANDLE_VALUE) << d;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << d;
    }
    EXPECT_FALSE(SetFileAttributesA("C:\\linked.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CopyFileA("C:\\WINDOWS\\win.ini", "C:\\linked.txt", FALSE));
    ExpectDecoyUntouched("hard link");
    struct stat st;
    ASSERT_EQ(stat((decoy_ + "/secret.txt").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    // Renaming and deleting the name change only the machine's folder.
    EXPECT_TRUE(MoveFileA("C:\\linked.txt", "C:\\renamed.txt"));
    EXPECT_TRUE(DeleteFileA("C:\\renamed.txt"));
    ExpectDecoyUntouched("hard link removed");
}

TEST_P(ConfinementTest, DeviceNames) {
    struct Case {
        const char* path;
        DWORD error;  // 0: opens as the NUL device
    } cases[] = {
        {"C:\\NUL", 0},           {"NUL", 0},
        {"c:\\nul.txt", 0},       {"C:\\WINDOWS\\Nul  .", 0},
        {"C:\\CON", ERROR_INVALID_HANDLE},
        {"C:\\AUX.txt", ERROR_FILE_NOT_FOUND},
        {"C:\\COM1.log", ERROR_FILE_NOT_FOUND},
        {"C:\\WINDOWS\\LPT1", ERROR_FILE_NOT_FOUND},
        {"prn", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& k : cases) {
        HANDLE h = CreateFileA(k.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (k.error) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << k.path;
            EXPECT_EQ(GetLastError(), k.error) << k.path;
            continue;
        }
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << k.path;
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, "package bytes", 13, &n, nullptr)) << k.path;
        EXPECT_EQ(n, 13u) << k.path;
        char buf[8];
        EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << k.path;
        EXPECT_EQ(n, 0u) << k.path;
        EXPECT_EQ(GetFileType(h), FILE_TYPE_CHAR) << k.path;
        CloseHandle(h);
    }
    EXPECT_TRUE(CreateDirectoryA("C:\\AUX", nullptr));  // makes nothing
    for (const char* host : {"NUL", "nul.txt", "Nul", "AUX.txt", "COM1.log", "AUX", "CON"})
        EXPECT_FALSE(HostFileExists(machine_.host("drive_c/") + host)) << host;
    EXPECT_FALSE(HostFileExists(machine_.host("drive_c/WINDOWS/LPT1")));
    // Names that only look like devices are files; "\\?\" paths never name devices.
    for (const char* file : {"C:\\COM0", "C:\\COM10", "C:\\NULL", "C:\\LPT.txt", "\\\\?\\C:\\NUL"}) {
        HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << file;
        CloseHandle(h);
    }
    EXPECT_TRUE(HostFileExists(machine_.host("drive_c/NUL")));
    // A host file with a device name still lists.
    WIN32_FIND_DATAA d;
    HANDLE f = FindFirstFileA("C:\\*", &d);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    bool listed = false;
    do listed = listed || std::string(d.cFileName) == "NUL";
    while (FindNextFileA(f, &d));
    FindClose(f);
    EXPECT_TRUE(listed);
}

// A host thread keeps swapping a folder of the drive for a link to the decoy while the
// layer creates files in it: every file lands inside the prefix.
TEST_P(ConfinementTest, AFolderSwappedForALinkDuringCreatesLetsNothingOut) {
    const std::string folder = machine_.host("drive_c/d");
    const std::string parked = machine_.host("drive_c/d.parked");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            if (rename(folder.c_str(), parked.c_str()) != 0) continue;
            symlink(decoy_.c_str(), folder.c_str());
            unlink(folder.c_str());
            rename(parked.c_str(), folder.c_str());
            ++swaps;
        }
    });
    int made = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string path = "C:\\d\\x" + std::to_string(i) + ".txt";
        if (WriteThrough(path) == 0) ++made;
    }
    stop.store(true);
    swapper.join();
    EXPECT_GT(swaps.load(), 100);
    EXPECT_GT(made, 0);
    ExpectDecoyUntouched("swap race");
}

INSTANTIATE_TEST_SUITE_P(Walks, ConfinementTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OneComponentAtATime") : std::string("Openat2");
                         });

}  // namespace
