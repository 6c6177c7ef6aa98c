// Share modes: between handles of one process, between processes, and for loaded images.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::HostFileExists;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

class SharingTest : public ::testing::Test {
protected:
    // The `machine` member is built before SetUp runs, so its drive folder can be used here. Each
    // test gets its own machine and its own copy of the file, and may rename or delete it freely.
    void SetUp() override { WriteHostFile(machine.host("drive_c/shared.dat"), "data"); }
    TempMachine machine;
};

// OPEN_EXISTING means this never creates the file. A refused open comes back as
// INVALID_HANDLE_VALUE with the reason in GetLastError; a successful one is the caller's to close.
HANDLE OpenShared(DWORD access, DWORD share) {
    return CreateFileA("C:\\shared.dat", access, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(SharingTest, RulesBetweenHandles) {
    // `second` tells whether the second open succeeds while the first handle is held. The check
    // runs both ways: each side's access must be allowed by the other side's share mode. In {D, SR
    // | SW | SD, R, SR | SW} the first shares everything, but the second does not share the delete
    // access that the first holds, so it fails.
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {R, SR, R, SR, true},            {R, SR, W, SR, false},        {R, SR | SW, W, SR, true},
        {R, SR | SW, R, SR, true},       // denying writes to a reader that holds none
        {W, SR, R, SR, false},           // the second denies writing, which the first holds
        {W, SR, R, SR | SW, true},       {R, 0, R, SR | SW | SD, false},
        {0, 0, R, 0, true},              // an open without data access neither checks nor denies
        {R, SR, D, SR, false},           {R, SR | SD, D, SR, true},      {D, SR | SW | SD, R, SR | SW, false},
        {R | W, SR | SW, R | W, SR | SW, true},
    };
    for (const Case& k : cases) {
        HANDLE a = OpenShared(k.access1, k.share1);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = OpenShared(k.access2, k.share2);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, k.second)
            << std::hex << k.access1 << "/" << k.share1 << " then " << k.access2 << "/" << k.share2;
        if (b == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        else CloseHandle(b);
        CloseHandle(a);
        // Closing releases the claims.
        HANDLE c = OpenShared(R | W, 0);
        // Read and write access with share mode 0 conflicts with any open that still holds data
        // access, so success here shows that neither handle left a claim behind.
        ASSERT_NE(c, INVALID_HANDLE_VALUE);
        CloseHandle(c);
    }
}

// Deleting and renaming count as delete access, so one open handle without FILE_SHARE_DELETE
// blocks both, even when it shares reading and writing.
TEST_F(SharingTest, DeleteAndMoveNeedDeleteSharing) {
    HANDLE h = OpenShared(R, SR | SW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileA("C:\\shared.dat"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA("C:\\shared.dat", "C:\\moved.dat"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(HostFileExists(machine.host("drive_c/shared.dat")));
    CloseHandle(h);

    h = OpenShared(R, SR | SD);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(MoveFileA("C:\\shared.dat", "C:\\moved.dat"));
    EXPECT_TRUE(DeleteFileA("C:\\moved.dat"));
    // Checked while `h` is still open: the name must be gone from the host folder at once, not
    // when the last handle closes.
    EXPECT_FALSE(HostFileExists(machine.host("drive_c/moved.dat")));
    CloseHandle(h);
}

TEST_F(SharingTest, LoadedImage) {
    HANDLE image = MapImageFile("C:\\SHARED.DAT");
    ASSERT_NE(image, nullptr);
    // A loaded image refuses deletion with ERROR_ACCESS_DENIED, where an ordinary open handle
    // gives ERROR_SHARING_VIOLATION. Opening it for writing still gives the sharing error, however
    // much the new handle shares.
    EXPECT_FALSE(DeleteFileA("C:\\shared.dat"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenShared(W, SR | SW | SD), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE reader = OpenShared(R, SR | SD);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);  // reading a running image is fine
    CloseHandle(reader);
    // Renaming works (NT lets a file in use move within its volume); the image stays
    // loaded under the new name.
    ASSERT_TRUE(MoveFileExA("C:\\shared.dat", "C:\\old-image.dat", 0));
    EXPECT_FALSE(DeleteFileA("C:\\old-image.dat"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CopyFileA("C:\\old-image.dat", "C:\\copy.dat", TRUE));
    CloseHandle(image);
    EXPECT_TRUE(DeleteFileA("C:\\old-image.dat"));

    // An image cannot be loaded while the file is open for writing.
    HANDLE writer = CreateFileA("C:\\copy.dat", W, SR | SW | SD, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer shares everything and still blocks the load. Failure is a null handle here, not
    // INVALID_HANDLE_VALUE.
    EXPECT_EQ(MapImageFile("C:\\copy.dat"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(writer);
    EXPECT_EQ(MapImageFile("C:\\missing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharingTest, HeldBetweenProcesses) {
    // `ready` carries the child's result to the parent, `release` tells the child to end. Together
    // they keep the child's handle open during the parent's checks without any sleeping.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        HANDLE h = OpenShared(R | W, 0);
        char ok = h != INVALID_HANDLE_VALUE ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        char c;
        if (read(release[0], &c, 1) < 0) _exit(3);
        _exit(0);  // the process ends without closing: its claims go with it
    }
    // With this copy of the write end closed, a child that dies early makes the read below return
    // 0 instead of blocking forever.
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');

    EXPECT_EQ(OpenShared(R, SR | SW | SD), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileA("C:\\shared.dat"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE attributesOnly = OpenShared(FILE_READ_ATTRIBUTES, SR | SW | SD);  // no data access: allowed
    EXPECT_NE(attributesOnly, INVALID_HANDLE_VALUE);
    CloseHandle(attributesOnly);

    char go = 'x';
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    // The child must be gone before the file is opened again, because its claims last as long as
    // its process.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(release[1]);

    HANDLE h = OpenShared(R | W, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(DeleteFileA("C:\\shared.dat"));
}

}  // namespace
