// The top-level windows of all processes of a machine: listed, found and gone.
#include <algorithm>

#include "process_fixture.h"

using namespace winapi;
using namespace process_test;

namespace {

// EnumWindows takes a plain function pointer, so the lambda captures nothing and reaches the
// vector through the LPARAM. The call returns only after the last callback, so the address of a
// local is good enough.
std::vector<HWND> Enumerated() {
    std::vector<HWND> out;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
            // FALSE would end the enumeration at this window.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

// Takes a fresh snapshot on each call, so the answer holds for the moment of the call and not for
// an earlier list.
bool Listed(HWND w) {
    auto all = Enumerated();
    return std::find(all.begin(), all.end(), w) != all.end();
}

TEST_F(WinProcTest, OwnWindowIsListedUpdatedAndUnlisted) {
    HWND a = AllocateWindowHandle(), b = AllocateWindowHandle();
    ASSERT_NE(a, b);
    // A handle has to survive a trip through a 32-bit integer.
    EXPECT_LE(reinterpret_cast<uintptr_t>(b), 0xFFFFFFFFu);
    ASSERT_TRUE(RegisterTopLevelWindow(a, "#32770", "Quillfen Setwright", false));
    ASSERT_TRUE(RegisterTopLevelWindow(b, "OtherClass", "Other", true));
    // The class may be given as an atom in the pointer's low word: the number 32770 has to find
    // the class registered as "#32770".
    EXPECT_EQ(FindWindowA(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(32770)), "Quillfen Setwright"), a);
    // The caption is compared whole; a matching beginning is not enough.
    EXPECT_EQ(FindWindowA("#32770", "Quillfen"), nullptr);
    EXPECT_EQ(FindWindowA("#32770", "quillfen setwright"), a);  // without case, hidden included
    EXPECT_EQ(Enumerated(), (std::vector<HWND>{b, a}));       // newest first
    ListedWindow info;
    ASSERT_TRUE(FindListedWindow(a, &info));
    EXPECT_EQ(info.className, "#32770");
    EXPECT_FALSE(info.visible);

    ASSERT_TRUE(UpdateTopLevelWindow(a, "Quillfen Setwright - Product Uninstaller", true));
    char text[64];
    // The length leaves out the terminator: 18 for the name, 3 for " - " and 19 for the rest make
    // 40.
    EXPECT_EQ(GetWindowTextA(a, text, sizeof text), 40);
    EXPECT_STREQ(text, "Quillfen Setwright - Product Uninstaller");
    // Nine bytes hold eight characters and the terminator.
    EXPECT_EQ(GetWindowTextA(a, text, 9), 8);  // cut to the buffer
    EXPECT_STREQ(text, "Quillfen");
    EXPECT_EQ(GetClassNameA(b, text, sizeof text), 10);
    EXPECT_STREQ(text, "OtherClass");
    EXPECT_TRUE(IsWindowVisible(a));

    UnregisterTopLevelWindow(a);
    EXPECT_FALSE(IsWindow(a));
    EXPECT_EQ(GetWindowTextA(a, text, sizeof text), 0);
    // The error is read right after the failing call, before another call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(Enumerated(), (std::vector<HWND>{b}));
    UnregisterTopLevelWindow(b);
}

class ChildWindowTest : public WinProcTest, public ::testing::WithParamInterface<bool> {};

// A window of another process is found by class and caption, and leaves the list when the
// process unlists it at its end (false) or when the process is killed (true).
TEST_P(ChildWindowTest, IsSeenByOthersAndGoneWithIt) {
    const bool kill = GetParam();
    // Both events exist before the child starts, because the child opens them by name and gives up
    // if they are missing.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "swtest-ready");
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, "swtest-quit");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(Start("\"" + ChildExe() + "\" window #32770 \"Child Frame\" swtest-ready swtest-quit hidden", &pi));
    // The child signals ready only after it has registered its window, so the search below cannot
    // come too early.
    ASSERT_TRUE(WaitReady(ready, pi.hProcess));

    HWND w = FindWindowA("#32770", "Child Frame");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(Listed(w));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(w, &pid), pi.dwProcessId);
    EXPECT_EQ(pid, pi.dwProcessId);
    char text[64];
    EXPECT_EQ(GetClassNameA(w, text, sizeof text), 6);
    EXPECT_STREQ(text, "#32770");
    EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 11);
    EXPECT_STREQ(text, "Child Frame");
    EXPECT_FALSE(IsWindowVisible(w));

    // A killed child never reaches its own UnregisterTopLevelWindow, so here the list has to lose
    // the window without the child's help.
    if (kill) ASSERT_TRUE(TerminateProcess(pi.hProcess, 1));
    else ASSERT_TRUE(SetEvent(quit));
    // The end of the process is awaited first; until then the window may rightly still be listed.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(FindWindowA("#32770", "Child Frame"), nullptr);
    EXPECT_FALSE(Listed(w));
    EXPECT_FALSE(IsWindow(w));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
    CloseHandle(quit);
}

INSTANTIATE_TEST_SUITE_P(Ends, ChildWindowTest, ::testing::Values(false, true));

}  // namespace
