// The frame: creation from the module's template 100, titles, button sets, the progress
// page and its arithmetic, the shared blocks it feeds, the cancel handling, the second-copy
// check and the running-programs check.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "ui_fixture.h"
#include "winapi/handles.h"
#include "winapi/objects.h"
#include "winapi/process.h"
#include "winapi/windowlist.h"

namespace ui_test {
namespace {

using testing_support::RunProgram;

// GetMenuState answers all ones for an item that isn't in the menu, and those bits include
// MF_GRAYED. Without the first test a missing item would count as greyed; with it, a missing item
// reads as not greyed.
bool Greyed(UINT command) {
    UINT state = GetMenuState(GetSystemMenu(MainWindow, FALSE), command, MF_BYCOMMAND);
    return state != 0xFFFFFFFFu && (state & MF_GRAYED);
}

// Maps the top left corner alone and adds the screen width and height to it, so the result is
// relative to MainWindow, which must exist when this is called.
RECT ClientRectOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    POINT p{r.left, r.top};
    ScreenToClient(MainWindow, &p);
    return RECT{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
}

// The last message parameter is fixed at 0, which is enough for the queries made here.
// PBM_GETRANGE with FALSE answers the bar's high limit, PBM_GETPOS its position.
LRESULT Bar(int id, UINT message, WPARAM w = 0) {
    return SendDlgItemMessageA(ProgressPageWindow(), id, message, w, 0);
}

// The buffer starts empty, so a control that can't be read gives an empty string. Text beyond 255
// characters is cut.
std::string PageText(int id) {
    char text[256] = "";
    GetDlgItemTextA(ProgressPageWindow(), id, text, sizeof text);
    return text;
}

using FrameTest = UiTest;

TEST_F(FrameTest, FrameComesFromTemplate100WithMenuFontsAndLink) {
    CreateMainWindow();
    ASSERT_NE(MainWindow, nullptr);
    EXPECT_TRUE(IsWindowVisible(MainWindow));
    char caption[64];
    GetWindowTextA(MainWindow, caption, sizeof caption);
    EXPECT_STREQ(caption, "Quillfen Setwright");

    // The placeholder is hidden; its rectangle is the content area.
    HWND area = GetDlgItem(MainWindow, FrameContentArea);
    EXPECT_FALSE(Shown(area));
    RECT expected = ClientRectOf(area), content = FrameContentRect();
    EXPECT_EQ(content.left, expected.left);
    EXPECT_EQ(content.top, expected.top);
    EXPECT_EQ(content.right, expected.right);
    EXPECT_EQ(content.bottom, expected.bottom);
    // Two empty rectangles would also pass the four comparisons above, so the width is checked as
    // well.
    EXPECT_GT(content.right - content.left, 0);

    // Set 3, disabled: OK and Cancel greyed, the close command greyed with them.
    EXPECT_EQ(FrameState.buttonState, 3u);
    // The state holds the plain set number 3 while the buttons are disabled. An enabled set 3
    // would read 0x10003, as the button set test shows.
    EXPECT_EQ(Caption(FrameButton1), "OK");
    EXPECT_EQ(Caption(FrameButton2), "Cancel");
    EXPECT_FALSE(IsWindowEnabled(Button(FrameButton1)));
    EXPECT_FALSE(IsWindowEnabled(Button(FrameButton2)));
    EXPECT_TRUE(Greyed(SC_CLOSE));

    HMENU menu = GetSystemMenu(MainWindow, FALSE);
    EXPECT_TRUE(Greyed(SC_SIZE));
    EXPECT_TRUE(Greyed(SC_MAXIMIZE));
    char about[32] = "";
    GetMenuStringA(menu, AboutCommand, about, sizeof about, MF_BYCOMMAND);
    EXPECT_STREQ(about, "&About...");

    // The link follows the notice's text on its line; the title is bold.
    RECT notice = ClientRectOf(GetDlgItem(MainWindow, FrameNotice));
    RECT link = ClientRectOf(GetDlgItem(MainWindow, FrameLink));
    EXPECT_EQ(link.top, notice.top);
    // The two bounds leave room for a small gap after the text. With a notice from 10 to 200, the
    // link may start anywhere from 14 to 203.
    EXPECT_GT(link.left, notice.left + 3);
    EXPECT_LE(link.left, notice.right + 3);
    LOGFONTA lf;
    HFONT title = reinterpret_cast<HFONT>(SendDlgItemMessageA(MainWindow, FrameProductTitle, WM_GETFONT, 0, 0));
    // GetObjectA answers the number of bytes it filled in, and 0 for a handle it can't use. The
    // assertion stops the test before it reads an unfilled lf.
    ASSERT_EQ(GetObjectA(title, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    HFONT linkFont = reinterpret_cast<HFONT>(SendDlgItemMessageA(MainWindow, FrameLink, WM_GETFONT, 0, 0));
    ASSERT_EQ(GetObjectA(linkFont, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_TRUE(lf.lfUnderline);
    EXPECT_STREQ(lf.lfFaceName, "Small Fonts");

    // The link is blue on the button face.
    HDC dc = GetDC(GetDlgItem(MainWindow, FrameLink));
    // Asks the frame the question a static control asks before it paints: the device context goes
    // in the first parameter, the control in the second, and the answer is the background brush.
    LRESULT brush = SendMessageA(MainWindow, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(GetDlgItem(MainWindow, FrameLink)));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_BTNFACE));
    // SetTextColor answers the colour it replaces, so this call reads the colour that the frame's
    // handler has just put into dc.
    EXPECT_EQ(SetTextColor(dc, 0), RGB(0, 0, 255));
    ReleaseDC(GetDlgItem(MainWindow, FrameLink), dc);

    DestroyMainWindow();
    EXPECT_EQ(MainWindow, nullptr);
}

TEST_F(FrameTest, MinimizeAndRestoreSwapTheirMenuItems) {
    CreateMainWindow();
    // A frame in its normal size has nothing to restore. Minimizing must swap the two items and
    // restoring must swap them back, so both are checked in each direction.
    EXPECT_TRUE(Greyed(SC_RESTORE));
    ShowWindow(MainWindow, SW_MINIMIZE);
    EXPECT_FALSE(Greyed(SC_RESTORE));
    EXPECT_TRUE(Greyed(SC_MINIMIZE));
    ShowWindow(MainWindow, SW_RESTORE);
    EXPECT_TRUE(Greyed(SC_RESTORE));
    EXPECT_FALSE(Greyed(SC_MINIMIZE));
}

TEST_F(FrameTest, PackageTitlesAndOwnershipYears) {
    struct Case {
        const char* buildDate;
        // The years run from 1997 to the year of the build date. A date in 1997 gives the single
        // year instead of 1997-1997, and an empty date gives 1997 alone.
        const char* ownership;
    } cases[] = {
        {"2001-06-14", "Copyright (C) 1997-2001 Tolvane. All rights reserved."},
        {"1997-02-01", "Copyright (C) 1997 Tolvane. All rights reserved."},
        {"", "Copyright (C) 1997 Tolvane. All rights reserved."},
    };
    CreateMainWindow();
    for (const Case& c : cases) {
        SamplePackage p(c.buildDate);
        // One frame serves all the cases, so each call has to replace the titles left by the one
        // before it.
        ShowPackageInfo(&p.header);
        EXPECT_EQ(Caption(FrameProductTitle), "Tracer Professional 4.2");
        EXPECT_EQ(Caption(FramePackageDescription), "Tracer 4.2 Service Pack 1");
        EXPECT_EQ(Caption(FrameVersionLine), "Version 4.2.1");
        EXPECT_EQ(Caption(FrameOwnershipLine), c.ownership) << c.buildDate;
    }
}

TEST_F(FrameTest, ButtonSets) {
    struct Case {
        // The low part picks the captions. Either of the bits 0x100 and 0x200 moves the default to
        // the second button, as the last two cases show against plain 4 and 3.
        int set;
        bool firstShown;
        // Null where the first button is hidden; its caption is then not checked.
        const char* first;
        const char* second;
        int defaultButton;
    } cases[] = {
        {0, false, nullptr, "OK", 2},          {1, false, nullptr, "Cancel", 2},
        {2, false, nullptr, "Close", 2},       {3, true, "OK", "Cancel", 1},
        {4, true, "&Yes", "&No", 1},           {5, true, "&Accept", "E&xit", 1},
        {4 | 0x100, true, "&Yes", "&No", 2},   {3 | 0x200, true, "OK", "Cancel", 2},
    };
    CreateMainWindow();
    for (const Case& c : cases) {
        // Read anew in each pass, because every change must move the state it replaces into
        // previousButtonState. In the first pass that is the state left by the frame's creation.
        DWORD before = FrameState.buttonState;
        SetFrameButtons(c.set, true);
        EXPECT_EQ(FrameState.previousButtonState, before);
        // Bit 0x10000 marks the set as enabled, and the bits for the default button are kept too:
        // 4 | 0x100 is recorded as 0x10104.
        EXPECT_EQ(FrameState.buttonState, static_cast<DWORD>(c.set) | 0x10000u);
        EXPECT_EQ(Shown(Button(FrameButton1)), c.firstShown) << c.set;
        if (c.first) {
            EXPECT_EQ(Caption(FrameButton1), c.first) << c.set;
        }
        EXPECT_EQ(Caption(FrameButton2), c.second) << c.set;
        EXPECT_TRUE(IsWindowEnabled(Button(FrameButton2)));
        EXPECT_EQ(DefaultButton(), c.defaultButton) << c.set;
        EXPECT_EQ(GetFocus(), Button(c.defaultButton)) << c.set;
        EXPECT_FALSE(Greyed(SC_CLOSE));
    }
    // A value outside the table changes no caption; disabled greys both and the close item.
    SetFrameButtons(5, true);
    SetFrameButtons(9, false);
    EXPECT_EQ(Caption(FrameButton1), "&Accept");
    EXPECT_EQ(Caption(FrameButton2), "E&xit");
    EXPECT_FALSE(IsWindowEnabled(Button(FrameButton1)));
    EXPECT_FALSE(IsWindowEnabled(Button(FrameButton2)));
    EXPECT_TRUE(Greyed(SC_CLOSE));
    // EnableFrameButtons answers the second button's former state.
    EXPECT_FALSE(EnableFrameButtons(true, false, false));
    // The answer is true because the call before this one enabled the second button, although it
    // answered false for the state it found.
    EXPECT_TRUE(EnableFrameButtons(false, false, false));
    // Restoring goes back to the set before the last change.
    SetFrameButtons(3, true);
    SetFrameButtons(0, true);
    RestoreFrameButtons();
    // Set 3 was recorded as 0x10003 and then moved aside by set 0. Restoring brings back the
    // enabled bit with the number, and shows the first button that set 0 had hidden.
    EXPECT_EQ(FrameState.buttonState, 0x10003u);
    EXPECT_TRUE(Shown(Button(FrameButton1)));
}

TEST_F(FrameTest, WithoutFrameButtonsAreRecordedAndNothingElseHappens) {
    // MainWindow is not created in this test. The state must still be recorded, and none of the
    // calls may depend on a window.
    SetFrameButtons(1, true);
    EXPECT_EQ(FrameState.buttonState, 0x10001u);
    EXPECT_TRUE(EnableFrameButtons(false, false, true));
    // Nobody can press a button without a frame, so the wait has to come back by itself, and it
    // answers the second button.
    EXPECT_EQ(WaitForFrameButton(true, false, true), 2);
    ShowProgressPage(5, true);
    EXPECT_EQ(ProgressPageWindow(), nullptr);
    SetProgress(2, 50, "a", "b");
    EXPECT_EQ(FrameState.upperPos, 2u);
    EXPECT_EQ(FrameState.lowerPos, 50u);
    CloseProgressPage();
}

TEST_F(FrameTest, ProgressPageWithTwoBarsAndWithOne) {
    CreateMainWindow();
    ShowProgressPage(10, true);
    HWND page = ProgressPageWindow();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(IsWindowVisible(page));
    RECT r = ClientRectOf(page), content = FrameContentRect();
    EXPECT_EQ(r.left, content.left);
    EXPECT_EQ(r.top, content.top);
    // With two bars the count passed in becomes the upper bar's range, while the lower bar gets a
    // fixed 100 for the progress within one step.
    EXPECT_EQ(Bar(ProgressUpperBar, PBM_GETRANGE, FALSE), 10);
    EXPECT_EQ(Bar(ProgressLowerBar, PBM_GETRANGE, FALSE), 100);
    EXPECT_EQ(Bar(ProgressUpperBar, PBM_GETPOS), 0);
    // Cancel offered during an install.
    EXPECT_EQ(FrameState.buttonState, 0x10001u);
    EXPECT_EQ(ButtonLock, 0);

    SetProgress(4, 70, "Loading", "C:\\A.DLL");
    EXPECT_EQ(Bar(ProgressUpperBar, PBM_GETPOS), 4);
    EXPECT_EQ(Bar(ProgressLowerBar, PBM_GETPOS), 70);
    EXPECT_EQ(PageText(ProgressUpperText), "Loading");
    EXPECT_EQ(PageText(ProgressLowerText), "C:\\A.DLL");
    SetProgress(-1, -1, nullptr, "");  // nothing changes
    EXPECT_EQ(Bar(ProgressUpperBar, PBM_GETPOS), 4);
    EXPECT_EQ(Bar(ProgressLowerBar, PBM_GETPOS), 70);
    // An empty text leaves the old line standing instead of blanking it.
    EXPECT_EQ(PageText(ProgressLowerText), "C:\\A.DLL");

    CloseProgressPage();
    EXPECT_EQ(ProgressPageWindow(), nullptr);
    // FrameState outlives the page's window, so the final positions can still be read here. They
    // equal the two ranges, 10 and 100, and not the last reported 4 and 70.
    EXPECT_EQ(FrameState.upperPos, 10u);  // filled before it went
    EXPECT_EQ(FrameState.lowerPos, 100u);

    ShowProgressPage(7, false);
    ASSERT_NE(ProgressPageWindow(), nullptr);
    EXPECT_FALSE(Shown(GetDlgItem(ProgressPageWindow(), ProgressUpperBar)));
    // With one bar the count goes to the lower bar, so its range is 7 here and not 100, and the
    // upper range is recorded as 0.
    EXPECT_EQ(Bar(ProgressLowerBar, PBM_GETRANGE, FALSE), 7);
    EXPECT_EQ(FrameState.upperRange, 0u);
    CloseProgressPage();
}

TEST_F(FrameTest, UninstallOfComponentsLocksCancel) {
    CreateMainWindow();
    UninstallMode = 2;
    ShowProgressPage(10, true);
    // Set 1 without the enabled bit: Cancel is still the button's caption, but it can't be
    // pressed. An install records 0x10001 at the same point.
    EXPECT_EQ(FrameState.buttonState, 1u);
    EXPECT_FALSE(IsWindowEnabled(Button(FrameButton2)));
    EXPECT_EQ(ButtonLock, 2);
    CloseProgressPage();
    UninstallMode = 0;
    ShowProgressPage(10, true);
    // The lock of the uninstall pass must not carry over; otherwise Cancel would stay barred
    // during the install that follows.
    EXPECT_EQ(ButtonLock, 0);
    SetUpperBarRange(5);  // a new pass: Cancel goes, the lock is set
    EXPECT_FALSE(IsWindowEnabled(Button(FrameButton2)));
    EXPECT_EQ(ButtonLock, 2);
    CloseProgressPage();
}

TEST_F(FrameTest, RangesWrapOnTheBarButNotInTheSharedBlock) {
    CreatePackStateBlock("C:\\SETWRIGHT.EXE");
    ASSERT_NE(PackStateView, nullptr);
    CreateMainWindow();
    ShowProgressPage(10, true);
    // The bar's range keeps 16 bits, so 70000 becomes 70000 - 65536 = 4464 and 65836 becomes 300.
    // The block holds full DWORDs and must get the numbers as they were given.
    SetUpperBarRange(70000);
    SetLowerBarRange(65536 + 300);
    SetProgress(65000, 200, nullptr, nullptr);
    EXPECT_EQ(Bar(ProgressUpperBar, PBM_GETRANGE, FALSE), 70000 & 0xFFFF);
    EXPECT_EQ(Bar(ProgressLowerBar, PBM_GETRANGE, FALSE), 300);
    EXPECT_EQ(ReadBlockDword(PackStateView, PackStateUpperRangeOffset), 70000u);
    EXPECT_EQ(ReadBlockDword(PackStateView, PackStateLowerRangeOffset), 65836u);
    // The position is checked in the block alone, because 65000 lies beyond the 4464 that the
    // upper bar ended up with.
    EXPECT_EQ(ReadBlockDword(PackStateView, PackStateUpperPositionOffset), 65000u);
    CloseProgressPage();
}

TEST_F(FrameTest, FileProgressByStages) {
    struct Case {
        // Each stage gets 100 / stages of the bar in whole numbers. For 200000 bytes in 4 stages a
        // share is 25 and one step is 200000 / 25 = 8000 bytes; 100000 bytes make 12 steps, and
        // the two finished stages add 50, which gives 62.
        DWORD size, stages, stage, bytes;
        // All divisions drop the remainder. Of 3 stages each gets 33, so the second one ends at
        // 66. A 500 byte file stands at 100 after its first 100 bytes, where the division would
        // give 20.
        DWORD position;
    } cases[] = {
        {1000, 1, 1, 500, 50},   // 500 / (1000 / 100)
        {1000, 2, 2, 250, 62},   // 250 / (1000 / 50) + 50
        {1000, 3, 1, 999, 33},   // 999 / (1000 / 33)
        {200000, 4, 3, 100000, 62},
        {501, 1, 1, 501, 100},
        {500, 1, 1, 100, 100},   // a small file jumps to the end of its stage
        {400, 3, 2, 1, 66},
        {1000, 0, 1, 100, 10},   // no stage count: one stage
    };
    for (const Case& c : cases) {
        // Sets size, bytes done, stage count and current stage, in that order. Starting again from
        // 0 bytes done keeps one case from adding to the next.
        FileProgress = FileProgressState{c.size, 0, c.stages, c.stage};
        AdvanceFileProgress(c.bytes);
        EXPECT_EQ(FileProgress.done, c.bytes);
        EXPECT_EQ(FrameState.lowerPos, c.position) << c.size << " " << c.stages << " " << c.stage;
    }
    // Blocks add up.
    FileProgress = FileProgressState{1000, 0, 1, 1};
    // The position comes from the running total and not from the last block: 600 / (1000 / 100) =
    // 60.
    AdvanceFileProgress(300);
    AdvanceFileProgress(300);
    EXPECT_EQ(FileProgress.done, 600u);
    EXPECT_EQ(FrameState.lowerPos, 60u);
}

TEST_F(FrameTest, SilentRunKeepsTheFrameHiddenButFeedsPackState) {
    SilentMode = 1;
    CreatePackStateBlock("C:\\SETWRIGHT.EXE");
    ASSERT_NE(PackStateView, nullptr);
    CreateMainWindow();
    ASSERT_NE(MainWindow, nullptr);
    // A silent run still has a frame window; it is just not shown. The progress page, checked
    // further down, isn't created at all.
    EXPECT_FALSE(IsWindowVisible(MainWindow));

    // Another program reads the block through a view of its own.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, PackStateBlockName);
    // Opening the block by its name gives a second view of the same memory, so the checks below
    // see what an outside reader would see and not the program's own pointer.
    ASSERT_NE(mapping, nullptr);
    auto* block = static_cast<const BYTE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, PackStateBlockSize));
    ASSERT_NE(block, nullptr);
    auto text = [&](DWORD offset) { return std::string(reinterpret_cast<const char*>(block + offset)); };

    SamplePackage p;
    ShowPackageInfo(&p.header);
    EXPECT_EQ(text(PackStateDescriptionOffset), "Tracer 4.2 Service Pack 1");
    EXPECT_EQ(text(PackStateCurrentTitleOffset), "Tracer 4.2 Service Pack 1");
    EXPECT_EQ(text(PackStatePackageVersionOffset), "4.2.1");
    EXPECT_EQ(text(PackStateProductTitleOffset), "Tracer Professional 4.2");

    ShowProgressPage(10, true);
    EXPECT_EQ(ProgressPageWindow(), nullptr);
    // With no page window to look for, this byte tells a reader that progress is under way.
    // Closing the page sets it back to 0.
    EXPECT_EQ(block[PackStateProgressOpenOffset], 1);
    SetProgress(3, 40, "Upper line", "Lower line");
    // Moves the lower position from 40 to 45 and nothing else. The upper position 3 and both texts
    // must survive in the block, since -1 and null leave their fields alone.
    SetProgress(-1, 45, nullptr, nullptr);
    EXPECT_EQ(ReadBlockDword(block, PackStateUpperPositionOffset), 3u);
    EXPECT_EQ(ReadBlockDword(block, PackStateUpperRangeOffset), 10u);
    EXPECT_EQ(ReadBlockDword(block, PackStateLowerPositionOffset), 45u);
    EXPECT_EQ(ReadBlockDword(block, PackStateLowerRangeOffset), 100u);
    EXPECT_EQ(text(PackStateUpperTextOffset), "Upper line");
    EXPECT_EQ(text(PackStateLowerTextOffset), "Lower line");
    CloseProgressPage();
    EXPECT_EQ(block[PackStateProgressOpenOffset], 0);
    // Closing also clears the ranges and texts, so a reader doesn't take the finished pass for a
    // running one.
    EXPECT_EQ(ReadBlockDword(block, PackStateUpperRangeOffset), 0u);
    EXPECT_EQ(text(PackStateLowerTextOffset), "");
    UnmapViewOfFile(block);
    CloseHandle(mapping);
}

// A request block made as a parent makes it; the child's view is opened on it.
class ChildFrameTest : public UiTest {
protected:
    // The name is built from this process's own id, so the test plays both parent and child. The
    // new mapping starts out as zeros, which is why untouched fields later read as 0 or as empty
    // text.
    void SetUp() override {
        UiTest::SetUp();
        char name[64];
        FormatChildRequestName(GetCurrentProcessId(), name, sizeof name);
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, ChildRequestBlockSize, name);
        ASSERT_NE(mapping_, nullptr);
        block_ = static_cast<BYTE*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(block_, nullptr);
    }
    void Open(DWORD command, DWORD protocol) {
        WriteBlockDword(block_, RequestCommandOffset, command);
        WriteBlockDword(block_, RequestProtocolOffset, protocol);
        // A starting value that no test here reports itself: 100 afterwards means the field was
        // left alone, 20 means the child wrote it.
        WriteBlockDword(block_, RequestProgressRangeOffset, 100);
        ASSERT_TRUE(OpenChildRequestBlock(GetCurrentProcessId(), true));
    }
    // Runs even when an assertion in SetUp failed, hence the checks on block_ and mapping_. The
    // child's view and copy go first, and the pointer is cleared so that the next test doesn't
    // meet a freed block.
    void TearDown() override {
        ReleaseChildRequestView();
        HeapFreeBlock(ChildRequestCopy);
        ChildRequestCopy = nullptr;
        if (block_) UnmapViewOfFile(block_);
        if (mapping_) CloseHandle(mapping_);
        UiTest::TearDown();
    }
    std::string BlockText(DWORD offset) { return reinterpret_cast<const char*>(block_ + offset); }

    HANDLE mapping_ = nullptr;
    BYTE* block_ = nullptr;
};

TEST_F(ChildFrameTest, ChildReportsProgressAndTitleAndSkipsTheSecondCopyCheck) {
    Open(RequestInstall, 3);
    // The parent's frame is listed, with the frame's own caption: a child is not refused.
    HWND parent = AllocateWindowHandle();
    // The same class and caption get a start refused in the second copy test. Here the window
    // belongs to the parent named in the request, so the frame must come up.
    ASSERT_TRUE(RegisterTopLevelWindow(parent, "#32770", "Quillfen Setwright", true));
    // The handle is put into ChildRequestCopy, after Open has made it available, and not into the
    // shared block. The field is a DWORD, so the handle is narrowed to 32 bits.
    WriteBlockDword(ChildRequestCopy, RequestParentWindowOffset,
                    static_cast<DWORD>(reinterpret_cast<uintptr_t>(parent)));
    CreateMainWindow();
    ASSERT_NE(MainWindow, nullptr);
    SamplePackage p;
    ShowPackageInfo(&p.header);
    EXPECT_EQ(BlockText(RequestPackageTitleOffset), "Tracer 4.2 Service Pack 1");
    ShowProgressPage(20, true);
    SetProgress(7, 30, nullptr, nullptr);
    // The parent is given the upper bar's numbers, position 7 of 20. The lower position 30 is not
    // what arrives here.
    EXPECT_EQ(ReadBlockDword(block_, RequestProgressPositionOffset), 7u);
    EXPECT_EQ(ReadBlockDword(block_, RequestProgressRangeOffset), 20u);
    CloseProgressPage();
    UnregisterTopLevelWindow(parent);
}

TEST_F(ChildFrameTest, DllCallRequestAndOldProtocolWriteNothingBack) {
    // Both the command and the protocol differ from the test above, while the calls that would
    // report are much the same.
    Open(RequestCallDll, 1);
    SamplePackage p;
    ShowPackageInfo(&p.header);
    SetUpperBarRange(20);
    SetProgress(7, 30, nullptr, nullptr);
    EXPECT_EQ(BlockText(RequestPackageTitleOffset), "");
    // The position is still the zero of a new mapping and the range is still the 100 that Open
    // wrote.
    EXPECT_EQ(ReadBlockDword(block_, RequestProgressPositionOffset), 0u);
    EXPECT_EQ(ReadBlockDword(block_, RequestProgressRangeOffset), 100u);
}

TEST_F(ChildFrameTest, FatalReportLeavesItsTextWithCrLfForTheParent) {
    // The report runs in a fork of this process, which shares the block with it.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The block must be open before the fork. The forked process then writes to the same shared
    // memory, and its text can be read here after it has exited.
    Open(RequestInstall, 3);
    EXPECT_EXIT(
        {
            SilentMode = 1;
            ReportFatalError("First line\nsecond %s\n", reinterpret_cast<intptr_t>("line"), 0, 0);
        },
        ::testing::ExitedWithCode(2), "");
    // The %s is filled in first, and each bare line feed, the closing one included, becomes a
    // carriage return and line feed.
    EXPECT_EQ(BlockText(RequestFailureTextOffset), "First line\r\nsecond line\r\n");
}

// ---------------------------------------------------------------- cancel

TEST_F(FrameTest, CancelWithoutCancelStateRecordsTheButton) {
    CreateMainWindow();
    ShowProgressPage(10, true);
    CancelState = 0;
    Click(FrameButton2);
    PumpMessages();
    // With CancelState at 0 there is no question to answer: the click is simply recorded as button
    // 2 and the state stays as it was.
    EXPECT_EQ(LastFrameButton(), 2);
    EXPECT_EQ(CancelState, 0);
    CloseProgressPage();
}

TEST_F(FrameTest, CancelConfirmationAnsweredNoChangesNothing) {
    CreateMainWindow();
    ShowProgressPage(10, true);
    SetProgress(1, 10, "Installing", "C:\\A.DLL");
    CancelState = 1;
    PageView seen;
    bool progressHidden = false;
    int defaultButton = 0;
    std::string yes, no;
    // The click and the observer are both set up before the messages are pumped, because the
    // question is on screen only during PumpMessages and has to be answered from within it.
    Click(FrameButton2);
    Observe([&] {
        // The page is gone once No has been pressed, so what it showed is copied into locals here
        // and checked after the pump returns.
        seen = CurrentTextPage();
        progressHidden = !IsWindowVisible(ProgressPageWindow());
        defaultButton = DefaultButton();
        yes = Caption(FrameButton1);
        no = Caption(FrameButton2);
        Click(FrameButton2);
    });
    PumpMessages();
    // Searching backwards from position 0 can match only at the start, so this checks how the text
    // begins.
    EXPECT_EQ(seen.text.rfind("This will cancel the installation.", 0), 0u) << seen.text;
    EXPECT_NE(seen.text.find("\r\n\r\nAre you sure you want to cancel?"), std::string::npos);
    EXPECT_TRUE(progressHidden);
    // No is the default button, so a stray Enter doesn't cancel the installation.
    EXPECT_EQ(defaultButton, 2);
    EXPECT_EQ(yes, "&Yes");
    EXPECT_EQ(no, "&No");
    // Back as before: progress page shown, Cancel enabled, nothing recorded.
    EXPECT_EQ(CancelState, 1);
    // The press that answered the question must not be left behind as an answer for the next wait
    // on the frame's buttons.
    EXPECT_EQ(LastFrameButton(), 0);
    EXPECT_TRUE(IsWindowVisible(ProgressPageWindow()));
    EXPECT_EQ(FrameState.buttonState, 0x10001u);
    EXPECT_EQ(Caption(FrameButton2), "Cancel");
    EXPECT_TRUE(IsWindowEnabled(Button(FrameButton2)));
    EXPECT_EQ(PageText(ProgressLowerText), "C:\\A.DLL");
    CloseProgressPage();
}

TEST_F(FrameTest, CancelConfirmedByButtonAndByCloseCommand) {
    for (bool byClose : {false, true}) {
        CreateMainWindow();
        ShowProgressPage(10, true);
        CancelState = 1;
        // Clears the lock bit that the first pass leaves set, so that the second pass proves by
        // itself that confirming sets it.
        ButtonLock = 0;
        // The close command is posted, not sent, so that it is handled during the pump, when the
        // observer is already waiting to answer.
        if (byClose) PostMessageA(MainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
        else Click(FrameButton2);
        Observe([] { Click(FrameButton1); });  // Yes
        PumpMessages();
        EXPECT_EQ(CancelState, 99) << byClose;
        EXPECT_EQ(PageText(ProgressLowerText), "Preparing to restore your system...");
        EXPECT_EQ(FrameState.buttonState, 1u);
        EXPECT_FALSE(IsWindowEnabled(Button(FrameButton2)));
        // Looks at bit 2 alone; other bits of the lock may be set as well.
        EXPECT_EQ(ButtonLock & 2, 2);
        EXPECT_TRUE(IsWindow(MainWindow));  // the close command never closes the frame
        CloseProgressPage();
        DestroyMainWindow();
    }
}

TEST_F(FrameTest, CloseCommandWithoutCancelStateAnswersTheSecondButton) {
    CreateMainWindow();
    SetFrameButtons(3, true);
    PostMessageA(MainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(WaitForFrameButton(true, false, true), 2);
    EXPECT_TRUE(IsWindow(MainWindow));
    Click(FrameButton1);
    // The wait answers the new click, so the 2 from the close command was used up by the first
    // wait.
    EXPECT_EQ(WaitForFrameButton(true, false, true), 1);
}

TEST_F(FrameTest, HiddenOrGreyedButtonsPressNothing) {
    CreateMainWindow();
    SetFrameButtons(1, true);  // first button hidden
    // A hidden or disabled button wouldn't send this message itself. Sending it straight to the
    // frame proves that the frame's own handler checks the button's state.
    SendMessageA(MainWindow, WM_COMMAND, MAKEWPARAM(FrameButton1, BN_CLICKED), 0);
    EXPECT_EQ(LastFrameButton(), 0);
    SetFrameButtons(1, false);
    SendMessageA(MainWindow, WM_COMMAND, MAKEWPARAM(FrameButton2, BN_CLICKED), 0);
    EXPECT_EQ(LastFrameButton(), 0);
}

// ---------------------------------------------------------------- second copy

TEST_F(FrameTest, SecondCopyIsRefused) {
    HWND other = AllocateWindowHandle();
    ASSERT_TRUE(RegisterTopLevelWindow(other, "#32770", "Quillfen Setwright", false));  // hidden counts
    // The exit with 0 is reached only if the frame comes up. That makes a missed second copy fail
    // on the exit code, since a refusal ends with 2.
    EXPECT_EXIT(
        {
            FatalReportHandler = PrintReport;
            CreateMainWindow();
            std::exit(0);
        },
        ::testing::ExitedWithCode(2),
        "report 2: You are currently running another copy of the Setwright\\.");
    UnregisterTopLevelWindow(other);
}

TEST_F(FrameTest, SecondCopyCheckComparesCaptionsWithCaseAndCanBeSkipped) {
    HWND other = AllocateWindowHandle();
    // The caption differs from the frame's in case alone, and that is enough for it not to count
    // as another copy.
    ASSERT_TRUE(RegisterTopLevelWindow(other, "#32770", "quillfen setwright", true));
    CreateMainWindow();
    EXPECT_NE(MainWindow, nullptr);
    DestroyMainWindow();
    // Now the caption matches exactly, so it is SkipInstanceCheck alone that lets the second frame
    // come up.
    UpdateTopLevelWindow(other, "Quillfen Setwright", true);
    SkipInstanceCheck = 1;
    CreateMainWindow();
    EXPECT_NE(MainWindow, nullptr);
    UnregisterTopLevelWindow(other);
}

TEST_F(FrameTest, WrapperModeTakesTheUninstallerCaptionAndIsRefusedEvenWhenSkipping) {
    WrapperModeActive = 1;
    UninstallMode = 1;
    CreateMainWindow();
    char caption[64];
    GetWindowTextA(MainWindow, caption, sizeof caption);
    EXPECT_STREQ(caption, "Quillfen Setwright - Product Uninstaller");
    // The test's own frame goes first, so the window registered next is the one that causes the
    // refusal.
    DestroyMainWindow();

    HWND other = AllocateWindowHandle();
    ASSERT_TRUE(RegisterTopLevelWindow(other, "#32770", "Quillfen Setwright - Product Uninstaller", true));
    // The same flag that let a second frame up in the test above has no effect in wrapper mode.
    SkipInstanceCheck = 1;
    EXPECT_EXIT(
        {
            FatalReportHandler = PrintReport;
            CreateMainWindow();
            std::exit(0);
        },
        ::testing::ExitedWithCode(2),
        "report 2: You are currently running another copy of the Setwright\\.\n\nYou must close this "
        "application before uninstalling any part of this product\\.");
    UnregisterTopLevelWindow(other);
}

// ---------------------------------------------------------------- running programs

TEST_F(FrameTest, RunningProgramsCheckLeavesOutTheFrame) {
    CreateMainWindow();
    // These patterns fit the frame itself: any title, and the dialog class it is created with. A
    // check that didn't leave the frame out would find it.
    char title[] = "*", cls[] = "#32770", name[] = "Setwright";
    RunningProgram program{nullptr, title, cls, name};
    SamplePackage p;
    p.header.RunningProgramList = &program;
    FindRunningPrograms(&p.header);  // only the frame is there: it goes on
    // Coming back at all is the result. A program that is found ends the run with code 3, as the
    // next test shows.
    SUCCEED();
}

// Another process shows a window while the driver checks the package's list.
TEST_F(FrameTest, RunningProgramsOfOtherProcesses) {
    struct Case {
        // Title and class must both match. Each may hold wildcards, * for any run of characters
        // and ? for a single one, and both compare with case, so tracer* doesn't find Tracer.
        const char* title;
        const char* cls;
        int exitCode;
    } cases[] = {
        {"Tracer*", "QFTracer", 3},
        {"*", "QFTracer", 3},
        {"Tr?cer - doc1.trc", "QFTracer", 3},
        {"*", "QF*", 3},
        {"Tracer*", "qftracer", 0},  // the class compares with case
        {"Viewer*", "QFTracer", 0},
        {"tracer*", "QFTracer", 0},
    };
    for (const Case& c : cases) {
        std::string log = machine_.host("run.log");
        // Removes the log of the case before, whose message would otherwise still be found.
        std::remove(log.c_str());
        // The helper shows the same window in every case and runs the command after the -- beside
        // it. What changes is the title and class pattern that the driver is given.
        auto r = RunProgram(testing_support::BinFolder() + "/setwright-machine",
                            {"window", "--class", "QFTracer", "--title", "Tracer - doc1.trc", "--", UI_DRIVER,
                             "--machine", machine_.prefix(), "running", "Nothing", "None", "Other", c.title, c.cls,
                             "Tracer"},
                            machine_.prefix(), "", {"SETWRIGHT_UI=none", "SETWRIGHT_LOG=" + log});
        EXPECT_EQ(r.status, c.exitCode) << c.title << " " << c.cls << "\n" << r.output << r.errors;
        // A run that reports nothing may leave no log, so a missing file is read as empty text.
        std::string logged = testing_support::HostFileExists(log) ? testing_support::ReadHostFile(log) : "";
        if (c.exitCode == 3) {
            // The log writes line breaks as a backslash and an n, so the search text has to spell
            // them out that way.
            EXPECT_NE(logged.find("message 11018 answer 1: You are currently running Tracer.\\n\\nYou must close"),
                      std::string::npos)
                << logged;
        } else {
            EXPECT_NE(r.output.find("no program running"), std::string::npos) << r.output;
        }
    }
}

}  // namespace
}  // namespace ui_test
