// Named events and page-file-backed mappings, within one process and between processes.
#include <cstring>

#include "process_fixture.h"

using namespace winapi;
using namespace process_test;

namespace {

// Follows named objects through their life: created, found again by name, used through several
// handles, gone once nothing refers to them. GetLastError is read straight after the call under
// test, since a later call may overwrite it. Creating an event or mapping whose name is already
// taken by its own kind still yields a handle, with ERROR_ALREADY_EXISTS as the sign. The last two
// tests start the helper program and give it the object names on its command line.
constexpr const char* kBlock = "/SHAREMEM/QFSETWRIGHT/SW1234";
constexpr DWORD kBlockSize = 0x1940;

TEST_F(WinProcTest, EventIsCreatedOpenedAndGoneAfterItsLastHandle) {
    // The name must be free at the start, or the first creation below would report
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "SETUP_MENDKITS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "SETUP_MENDKITS");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "SETUP_MENDKITS");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    HANDLE c = OpenEventA(SYNCHRONIZE, FALSE, "SETUP_MENDKITS");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "setup_mendkits"), nullptr);  // names keep their case

    // One state behind all handles; a handle opened for synchronisation only cannot set it.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(SetEvent(c));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetEvent(a));
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // manual reset: stays set
    ASSERT_TRUE(ResetEvent(b));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

    // One handle left open here would keep the name alive and make the open below succeed.
    for (HANDLE h : {a, b, c}) CloseHandle(h);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "SETUP_MENDKITS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinProcTest, AutoResetEventReleasesOneWait) {
    HANDLE e = CreateEventA(nullptr, FALSE, TRUE, "swtest-auto");
    ASSERT_NE(e, nullptr);
    // The event starts set and a successful wait resets it, so the second wait times out without
    // any ResetEvent.
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    HANDLE local = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(local, nullptr);
    SetEvent(local);
    HANDLE both[2] = {e, local};
    // The first wait above used up e, so local at index 1 ends this wait and is reset by it; the
    // same call then finds neither event set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    CloseHandle(e);
    CloseHandle(local);
}

TEST_F(WinProcTest, MappingIsSharedZeroFilledAndKeepsItsFirstSize) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, kBlock);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto* view = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    bool zero = true;
    for (DWORD i = 0; i < kBlockSize; ++i) zero = zero && view[i] == 0;
    EXPECT_TRUE(zero);
    // Offset 0x1434 (5172) lies inside the block of 0x1940 (6464) bytes but far past the 16 bytes
    // asked for by the second creation, so finding the value there shows that the first size still
    // holds.
    std::memcpy(view + 0x1434, "\x03\x00\x00\x00", 4);

    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, kBlock);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    auto* whole = static_cast<unsigned char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[0x1434], 3);  // the same bytes, all 0x1940 of them
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_FALSE(UnmapViewOfFile(whole));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

    // The other kind of object cannot take the name.
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, kBlock), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A view keeps the mapping alive after its handles are closed.
    CloseHandle(again);
    // From here until the open below, view is what keeps the block and its name in being.
    CloseHandle(m);
    HANDLE open = OpenFileMappingA(FILE_MAP_READ, FALSE, kBlock);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(MapViewOfFile(open, FILE_MAP_WRITE, 0, 0, 0), nullptr);  // opened for reading
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(open);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, kBlock), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinProcTest, MappingArgumentsAreChecked) {
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "swtest-empty"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 0x666, "swtest-ro");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // One byte more than the mapping holds.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0x667), nullptr);
    // An offset must be a multiple of the allocation granularity, so 100 is refused although it
    // lies within the 0x666 (1638) bytes.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 100, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
    CloseHandle(m);
}

TEST_F(WinProcTest, MappingWrittenByOneProcessIsReadByAnother) {
    HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, kBlock);
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "written by the parent");
    // RunLine returns after the child has ended, so the answer is complete when it is read. The
    // parent's text takes 22 bytes with its final zero and stays clear of the answer at 256.
    EXPECT_EQ(RunLine("\"" + ChildExe() + "\" map " + kBlock), 0);
    EXPECT_STREQ(view + 256, "WRITTEN BY THE PARENT");  // the child's answer in the same block
    UnmapViewOfFile(view);
    CloseHandle(m);
}

TEST_F(WinProcTest, ObjectsOfAProcessThatDiedDoNotLinger) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "swtest-ready");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(Start("\"" + ChildExe() + "\" hold-event swtest-held swtest-ready", &pi));
    // Waiting on the process as well keeps a helper that ends early from blocking the test for
    // good.
    ASSERT_TRUE(WaitReady(ready, pi.hProcess));
    HANDLE seen = OpenEventA(SYNCHRONIZE, FALSE, "swtest-held");
    EXPECT_NE(seen, nullptr);
    // This handle has to go before the helper dies, or the parent itself would keep the name
    // alive.
    CloseHandle(seen);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
    // Termination may complete after the call returns, so the name is looked up only once the
    // process has ended.
    WaitForSingleObject(pi.hProcess, INFINITE);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "swtest-held"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A new object of the name starts afresh.
    HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, "swtest-held");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(fresh);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
}

}  // namespace
