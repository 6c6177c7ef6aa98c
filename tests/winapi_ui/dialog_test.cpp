// Dialogs from templates: creation, the window tree and its rectangles, the dialog
// manager (default button, Enter, Escape, Tab, close), modal loops and the window list.
#include <vector>

#include "winapi_ui/ui_fixture.h"
#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"
#include "winapi/windowlist.h"

using namespace winapi;
using ui_test::kModule;

namespace {

// One message as a dialog procedure received it. ModalProc also stores entries it makes up itself,
// so an entry with WM_ENABLE in it need not be a message that was delivered.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Shared log of RecordingProc and ModalProc, in order of arrival. The tests empty it right before
// the step under test, so that messages from creation, showing or focus changes do not count.
std::vector<Seen> g_seen;
LPARAM g_initParam = 0;
// While true, RecordingProc claims the close command, which keeps the default handling from
// turning it into Cancel. Clear resets it, so a test that sets it does not affect the next one
// that calls Frame.
bool g_closeHandled = false;

void Clear() {
    g_seen.clear();
    g_initParam = 0;
    g_closeHandled = false;
}

// Picks the control ids out of the logged WM_COMMAND messages, in order. The id is the low word of
// wParam; the notification code in the high word is dropped. Comparing the result with a
// one-element vector therefore also proves that no second command arrived.
std::vector<int> Commands() {
    std::vector<int> ids;
    for (const auto& s : g_seen) {
        if (s.message == WM_COMMAND) ids.push_back(LOWORD(s.wParam));
    }
    return ids;
}

// Logs each message before deciding on the answer, so claimed and unclaimed messages both show up
// in g_seen. TRUE keeps the dialog's default handling away; FALSE lets it run.
INT_PTR RecordingProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) g_initParam = lParam;
    g_seen.push_back({message, wParam, lParam});
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND) return TRUE;
    // The system uses the low four bits of a WM_SYSCOMMAND wParam itself, so they are masked off
    // before the comparison.
    if (message == WM_SYSCOMMAND && g_closeHandled && (wParam & 0xFFF0) == SC_CLOSE) return TRUE;
    return FALSE;
}

// Passes commands on to the parent with wParam and lParam unchanged, so a button on the page
// appears in the frame's log under its own id. SendMessageA rather than a post means the entry is
// there when the key press returns.
INT_PTR ForwardingPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return FALSE;
    if (message == WM_COMMAND) {
        SendMessageA(GetParent(page), WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    return FALSE;
}

class Dialogs : public ui_test::UiTest {
protected:
    // Clears the log before creating the window, because WM_INITDIALOG arrives inside
    // CreateDialogParamA and sets g_initParam. A failed creation is reported but does not stop the
    // test, which then gets nullptr. The caller destroys the window.
    HWND Frame() {
        Clear();
        HWND f = CreateDialogParamA(kModule, MAKEINTRESOURCEA(100), nullptr, RecordingProc, 0x1234);
        EXPECT_NE(f, nullptr);
        return f;
    }
    // Empties the thread's queue without blocking: PeekMessageA returns FALSE as soon as nothing
    // is left. Tests call it where a command may have been posted rather than sent.
    static void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    // Hands a key press straight to the dialog manager, past the queue. The message is addressed
    // to the focused window, which may lie in a nested page, while the dialog argument decides
    // whose default button and Tab order apply. The check demands that the dialog manager consumed
    // the key.
    static void Key(HWND dialog, WPARAM key) {
        MSG m{};
        m.hwnd = GetFocus() ? GetFocus() : dialog;
        m.message = WM_KEYDOWN;
        m.wParam = key;
        EXPECT_TRUE(IsDialogMessageA(dialog, &m));
    }
};

TEST_F(Dialogs, FrameAndPageFollowTheTemplateInPixels) {
    HWND frame = Frame();
    EXPECT_EQ(g_initParam, 0x1234);
    EXPECT_FALSE(IsWindowVisible(frame));  // created without the visible style
    char caption[64];
    // The returned length leaves out the terminating null.
    EXPECT_EQ(GetWindowTextA(frame, caption, sizeof caption), 10);
    EXPECT_STREQ(caption, "Test Frame");
    char cls[16];
    GetClassNameA(frame, cls, sizeof cls);
    EXPECT_STREQ(cls, "#32770");

    // 316 x 170 units of an 8-point MS Sans Serif (6 x 13): 474 x 276 pixels of client.
    RECT client, window;
    ASSERT_TRUE(GetClientRect(frame, &client));
    // A horizontal unit is a quarter of the cell width, a vertical one an eighth of its height:
    // 316 * 6 / 4 = 474, and 170 * 13 / 8 = 276.25, which gives 276.
    EXPECT_EQ(client.right, 474);
    EXPECT_EQ(client.bottom, 276);
    ASSERT_TRUE(GetWindowRect(frame, &window));
    EXPECT_EQ(window.right - window.left, 474 + 2 * GetSystemMetrics(SM_CXDLGFRAME));
    EXPECT_EQ(window.bottom - window.top, 276 + 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION));
    EXPECT_EQ(window.left, (GetSystemMetrics(SM_CXSCREEN) - (window.right - window.left)) / 2);  // DS_CENTER

    // Control 1005 at 44, 48, 268 x 88 units, in client coordinates.
    HWND area = GetDlgItem(frame, 1005);
    RECT r;
    GetWindowRect(area, &r);
    // GetWindowRect answers in screen coordinates, so the corner has to be converted before it can
    // be compared with template positions.
    POINT p{r.left, r.top};
    ScreenToClient(frame, &p);
    // 44 * 6 / 4 = 66, 48 * 13 / 8 = 78, 268 * 6 / 4 = 402 and 88 * 13 / 8 = 143, all without a
    // remainder.
    EXPECT_EQ(p.x, 66);
    EXPECT_EQ(p.y, 78);
    EXPECT_EQ(r.right - r.left, 402);
    EXPECT_EQ(r.bottom - r.top, 143);
    // The same as the computation of the content area from the metrics.
    EXPECT_EQ(r.left - window.left - GetSystemMetrics(SM_CXDLGFRAME), 66);
    EXPECT_EQ(r.top - window.top - GetSystemMetrics(SM_CYDLGFRAME) - GetSystemMetrics(SM_CYCAPTION), 78);

    HWND page = CreateDialogParamA(kModule, MAKEINTRESOURCEA(101), frame, ForwardingPage, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetParent(page), frame);
    // A child window is placed in its parent's client coordinates, hence p and not the screen
    // rectangle r. SWP_NOSIZE makes the two zeros after the position irrelevant, so the page keeps
    // the size from its template.
    ASSERT_TRUE(SetWindowPos(page, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    RECT pageRect;
    GetWindowRect(page, &pageRect);
    EXPECT_EQ(pageRect.left, r.left);
    EXPECT_EQ(pageRect.top, r.top);
    EXPECT_EQ(pageRect.right - pageRect.left, 402);  // 268 units
    RECT bar;
    GetWindowRect(GetDlgItem(page, 1101), &bar);
    // These two values pin down the rounding: 14 * 13 / 8 = 22.75 becomes 23 and 12 * 13 / 8 =
    // 19.5 becomes 20. Cutting off the fraction would give 22 and 19.
    EXPECT_EQ(bar.top - pageRect.top, 23);  // 14 units
    EXPECT_EQ(bar.bottom - bar.top, 20);    // 12 units
    EXPECT_EQ(GetDlgItem(frame, 1101), nullptr);  // only direct children are items

    // IsWindowVisible needs the visible style on the window and on its whole parent chain, so
    // showing the page changes nothing for its controls until the frame is shown too.
    ShowWindow(page, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(page, 1100)));  // the frame is still hidden
    ShowWindow(frame, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(page, 1100)));
    ShowWindow(area, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(area));

    // Destroying the frame takes its child page with it. The stale frame handle then makes
    // GetDlgItem fail, and the last error is read directly afterwards, before another call can
    // replace it.
    EXPECT_TRUE(DestroyWindow(frame));
    EXPECT_FALSE(IsWindow(page));
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(GetDlgItem(frame, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Dialogs, TextsOfItems) {
    HWND frame = Frame();
    EXPECT_TRUE(SetDlgItemTextA(frame, 1000, "Product \x93 title"));
    char buf[8];
    // Eight bytes hold seven characters and the terminator, which cuts the text just before the
    // first space.
    EXPECT_EQ(GetDlgItemTextA(frame, 1000, buf, sizeof buf), 7u);  // cut to the buffer
    EXPECT_STREQ(buf, "Product");
    // The control still holds the whole text: 7 letters, a space, the one-byte \x93, a space and 5
    // letters make 15.
    EXPECT_EQ(GetWindowTextLengthA(GetDlgItem(frame, 1000)), 15);
    EXPECT_FALSE(SetDlgItemTextA(frame, 4242, "x"));
    EXPECT_EQ(GetDlgCtrlID(GetDlgItem(frame, 1008)), 1008);
    DestroyWindow(frame);
}

TEST_F(Dialogs, EnterEscapeAndTabFollowTheDialogManager) {
    HWND frame = Frame();
    HWND page = CreateDialogParamA(kModule, MAKEINTRESOURCEA(101), frame, ForwardingPage, 0);
    ShowWindow(page, SW_SHOW);
    ShowWindow(frame, SW_SHOW);
    HWND b1 = GetDlgItem(frame, 1), b2 = GetDlgItem(frame, 2);
    HWND edit = GetDlgItem(page, 1500), browse = GetDlgItem(page, 1501), list = GetDlgItem(page, 1600);

    // The low word carries the id of the default button, the high word the flag that there is one.
    EXPECT_EQ(SendMessageA(frame, DM_GETDEFID, 0, 0), static_cast<LRESULT>(MAKELONG(1, DC_HASDEFID)));
    // The edit sits in the page, yet the keys are given to the frame, so Enter has to find the
    // frame's default button. The log is cleared after SetFocus because a focus notification could
    // arrive as WM_COMMAND and would be counted.
    SetFocus(edit);
    g_seen.clear();
    Key(frame, VK_RETURN);
    EXPECT_EQ(Commands(), std::vector<int>{1});  // the default button
    g_seen.clear();
    Key(frame, VK_ESCAPE);
    EXPECT_EQ(Commands(), std::vector<int>{IDCANCEL});

    // DM_SETDEFID moves the default, and the buttons' styles with it.
    SendMessageA(frame, DM_SETDEFID, 2, 0);
    EXPECT_EQ(GetWindowLongA(b2, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_DEFPUSHBUTTON));
    EXPECT_EQ(GetWindowLongA(b1, GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_PUSHBUTTON));
    g_seen.clear();
    Key(frame, VK_RETURN);
    EXPECT_EQ(Commands(), std::vector<int>{2});

    // Enter on a focused push button presses that one; a page's button reports to the
    // page, which hands it on.
    SetFocus(browse);
    g_seen.clear();
    Key(frame, VK_RETURN);
    // This id reaches the log through ForwardingPage. The default is still button 2, so a 2 here
    // would mean that the focused button was passed over.
    EXPECT_EQ(Commands(), std::vector<int>{1501});

    // A disabled default button is not pressed.
    SetFocus(edit);
    EnableWindow(b2, FALSE);
    g_seen.clear();
    Key(frame, VK_RETURN);
    EXPECT_TRUE(Commands().empty());
    // The Tab order below expects b2 as a stop, so it has to be enabled again.
    EnableWindow(b2, TRUE);

    // Tab goes through the page (a control parent) and the frame, skipping what is
    // disabled or hidden, and wraps; shift-Tab goes back.
    SetFocus(edit);
    // There are five stops, so the fifth Tab has to come back to the edit where the walk began.
    std::vector<HWND> order;
    for (int i = 0; i < 5; ++i) {
        Key(frame, VK_TAB);
        order.push_back(GetFocus());
    }
    EXPECT_EQ(order, (std::vector<HWND>{browse, list, b1, b2, edit}));
    // With two stops taken out, three Tabs complete the circle. The first loop left the focus on
    // the edit, so this walk starts there as well.
    EnableWindow(browse, FALSE);
    ShowWindow(b1, SW_HIDE);
    order.clear();
    for (int i = 0; i < 3; ++i) {
        Key(frame, VK_TAB);
        order.push_back(GetFocus());
    }
    EXPECT_EQ(order, (std::vector<HWND>{list, b2, edit}));
    DestroyWindow(frame);
}

TEST_F(Dialogs, MnemonicsPressButtons) {
    HWND frame = Frame();
    ShowWindow(frame, SW_SHOW);
    // The focus is on a button, which does not take typed characters for itself as an edit would,
    // so the dialog manager may treat the letter as a mnemonic. Key sends WM_KEYDOWN, so the
    // WM_CHAR message is built by hand.
    SetFocus(GetDlgItem(frame, 2));
    g_seen.clear();
    MSG m{};
    m.hwnd = GetFocus();
    m.message = WM_CHAR;
    m.wParam = 'N';
    EXPECT_TRUE(IsDialogMessageA(frame, &m));
    EXPECT_EQ(Commands(), std::vector<int>{1});  // "&Next"
    DestroyWindow(frame);
}

TEST_F(Dialogs, CloseCommandBecomesCancelUnlessTheProcedureTakesIt) {
    HWND frame = Frame();
    ShowWindow(frame, SW_SHOW);
    g_seen.clear();
    SendMessageA(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_EQ(Commands(), std::vector<int>{IDCANCEL});

    // With the close item greyed, nothing happens.
    HMENU menu = GetSystemMenu(frame, FALSE);
    // EnableMenuItem answers the item's previous state, so this also proves that the close item
    // exists and was enabled; a missing item gives -1.
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
    g_seen.clear();
    SendMessageA(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_TRUE(Commands().empty());
    // Without this the next step would see no command because of the greyed item, and would prove
    // nothing about the procedure.
    EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);

    // A procedure that handles the close command keeps the dialog as it is.
    g_closeHandled = true;
    g_seen.clear();
    SendMessageA(frame, WM_SYSCOMMAND, SC_CLOSE, 0);
    Pump();
    EXPECT_TRUE(Commands().empty());
    DestroyWindow(frame);
}

TEST_F(Dialogs, MinimizeAndRestoreReportTheirSize) {
    HWND frame = Frame();
    ShowWindow(frame, SW_SHOW);
    // Clearing after ShowWindow keeps a WM_SIZE from the first showing out of the list compared
    // below.
    g_seen.clear();
    SendMessageA(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(frame));
    SendMessageA(frame, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(frame));
    std::vector<WPARAM> sizes;
    for (const auto& s : g_seen) {
        if (s.message == WM_SIZE) sizes.push_back(s.wParam);
    }
    EXPECT_EQ(sizes, (std::vector<WPARAM>{SIZE_MINIMIZED, SIZE_RESTORED}));
    DestroyWindow(frame);
}

TEST_F(Dialogs, DestroySendsWmDestroyToDialogAndPage) {
    HWND frame = Frame();
    // Static because a member function of a local class cannot use the enclosing function's
    // automatic variables. It outlives the test body, so it is emptied before use in case the test
    // runs again in the same process.
    static std::vector<HWND> destroyed;
    destroyed.clear();
    struct Page {
        static INT_PTR Proc(HWND page, UINT message, WPARAM, LPARAM) {
            if (message == WM_DESTROY) destroyed.push_back(page);
            return message == WM_INITDIALOG;
        }
    };
    HWND page = CreateDialogParamA(kModule, MAKEINTRESOURCEA(101), frame, Page::Proc, 0);
    g_seen.clear();
    DestroyWindow(frame);
    int frameDestroys = 0;
    // Each comparison adds 0 or 1. The page has its own procedure and writes to destroyed, so this
    // count covers the frame's messages and the two lists do not mix.
    for (const auto& s : g_seen) frameDestroys += s.message == WM_DESTROY;
    EXPECT_EQ(frameDestroys, 1);
    EXPECT_EQ(destroyed, std::vector<HWND>{page});
}

// Ends the dialog with the id of the pressed button when that is IDYES (6), IDNO (7) or IDCANCEL
// (2). The owner arrives as the creation parameter and is kept in a static, so one dialog at a
// time can use this procedure. For each command it logs the owner's enabled state and then the
// command, both before EndDialog, since ending the dialog enables the owner again.
INT_PTR ModalProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    static HWND owner;
    switch (message) {
        case WM_INITDIALOG:
            owner = reinterpret_cast<HWND>(lParam);
            return TRUE;
        case WM_COMMAND:
            g_seen.push_back({WM_ENABLE, static_cast<WPARAM>(IsWindowEnabled(owner)), 0});
            g_seen.push_back({WM_COMMAND, wParam, 0});
            if (LOWORD(wParam) == 6 || LOWORD(wParam) == 7 || LOWORD(wParam) == 2) EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        default: return FALSE;
    }
}

TEST_F(Dialogs, ModalDialogDisablesItsOwnerAndAnswersAsTheCloseBox) {
    HWND frame = Frame();
    ShowWindow(frame, SW_SHOW);
    // The frame's RecordingProc and ModalProc append to the same log, so it is emptied once the
    // frame is set up and shown.
    g_seen.clear();
    // No user answers the none back end: the wait is answered as the close box, which
    // gives Cancel.
    INT_PTR r = DialogBoxParamA(kModule, MAKEINTRESOURCEA(104), frame, ModalProc, reinterpret_cast<LPARAM>(frame));
    EXPECT_EQ(r, IDCANCEL);
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].wParam, 0u) << "the owner is disabled while the dialog runs";
    // By the time DialogBoxParamA returns, the owner has to accept input again and be the active
    // window.
    EXPECT_TRUE(IsWindowEnabled(frame));
    EXPECT_EQ(GetActiveWindow(), frame);
    // A template that does not exist gives -1, which differs from the button ids passed to
    // EndDialog.
    EXPECT_EQ(DialogBoxParamA(kModule, MAKEINTRESOURCEA(999), frame, ModalProc, 0), -1);
    DestroyWindow(frame);
}

TEST_F(Dialogs, ModalDialogEndsWithTheButtonPosted) {
    HWND frame = Frame();
    ShowWindow(frame, SW_SHOW);
    struct Local {
        // The click is posted, so it stays queued until the modal loop fetches it. Button 7 then
        // sends WM_COMMAND with its id, EndDialog stores that id, and DialogBoxParamA returns it
        // as IDNO. Sending the click instead would end the dialog in the middle of its own
        // initialisation.
        static INT_PTR Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
            if (message == WM_INITDIALOG) {
                // The user's click, queued before the loop runs.
                PostMessageA(GetDlgItem(dialog, 7), BM_CLICK, 0, 0);
                return TRUE;
            }
            if (message == WM_COMMAND) {
                EndDialog(dialog, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        }
    };
    EXPECT_EQ(DialogBoxParamA(kModule, MAKEINTRESOURCEA(104), frame, Local::Proc, 0), IDNO);
    DestroyWindow(frame);
}

TEST_F(Dialogs, TopLevelWindowsAreListedForOtherProcesses) {
    HWND frame = Frame();
    EXPECT_EQ(FindWindowA("#32770", "Test Frame"), frame);
    ListedWindow listed;
    ASSERT_TRUE(FindListedWindow(frame, &listed));
    // A hidden window is listed too, with its visible flag off. FindWindowA above finds it in that
    // state as well.
    EXPECT_FALSE(listed.visible);
    ShowWindow(frame, SW_SHOW);
    SetWindowTextA(frame, "Renamed Frame");
    // The entry is fetched again because showing and renaming have to reach the list; the
    // expectations below read the new copy.
    ASSERT_TRUE(FindListedWindow(frame, &listed));
    EXPECT_TRUE(listed.visible);
    EXPECT_EQ(listed.caption, "Renamed Frame");
    EXPECT_EQ(listed.className, "#32770");
    HWND page = CreateDialogParamA(kModule, MAKEINTRESOURCEA(101), frame, ForwardingPage, 0);
    EXPECT_FALSE(FindListedWindow(page, &listed));  // a child is not a top-level window
    DestroyWindow(frame);
    EXPECT_FALSE(FindListedWindow(frame, &listed));
    EXPECT_EQ(FindWindowA("#32770", "Renamed Frame"), nullptr);
}

TEST_F(Dialogs, QueueOrderPeekAndQuit) {
    HWND frame = Frame();
    PostMessageA(frame, WM_USER + 5, 1, 0);
    // The quit request is posted between two messages on purpose: it must not overtake the second
    // one.
    PostQuitMessage(3);
    PostMessageA(frame, WM_USER + 6, 2, 0);
    MSG m;
    // PM_NOREMOVE leaves the message queued, so the GetMessageA that follows has to deliver the
    // same one.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, WM_USER + 5);
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 5);
    ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, WM_USER + 6);  // the quit message comes when nothing else is queued
    // GetMessageA returns 0 for WM_QUIT, with the exit code in wParam. Fetching it uses up the
    // request, so the queue is empty afterwards.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7777)), WM_USER, 0, 0));
    DestroyWindow(frame);
}

TEST_F(Dialogs, CreationFailsWithoutTemplateOrParent) {
    EXPECT_EQ(CreateDialogParamA(kModule, MAKEINTRESOURCEA(555), nullptr, RecordingProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), 1812u);
    // Template 100 exists in kModule, so the failure here comes from the unknown module handle.
    EXPECT_EQ(CreateDialogParamA(reinterpret_cast<HINSTANCE>(0x999), MAKEINTRESOURCEA(100), nullptr, RecordingProc, 0), nullptr);
    // A child dialog needs its parent.
    EXPECT_EQ(CreateDialogParamA(kModule, MAKEINTRESOURCEA(101), nullptr, ForwardingPage, 0), nullptr);
    EXPECT_EQ(GetLastError(), 1406u);
}

TEST_F(Dialogs, StaticColoursComeFromTheDialogProcedure) {
    struct Local {
        // Colours one static, control 1008. For the WM_CTLCOLOR messages a dialog procedure
        // returns the brush itself as the result, not a TRUE/FALSE answer. Here wParam is the
        // device context and lParam the control's handle.
        static INT_PTR Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_CTLCOLORSTATIC && GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) == 1008) {
                SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
                SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
                return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
            }
            // Control 1000 ends up here and gets FALSE, which hands its colours to the default
            // handling.
            return message == WM_INITDIALOG;
        }
    };
    HWND frame = CreateDialogParamA(kModule, MAKEINTRESOURCEA(100), nullptr, Local::Proc, 0);
    HDC dc = GetDC(frame);
    LRESULT brush = SendMessageA(frame, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(GetDlgItem(frame, 1008)));
    EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
    // Other statics get the default handling: the button-face brush as well.
    LRESULT other = SendMessageA(frame, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(GetDlgItem(frame, 1000)));
    EXPECT_EQ(other, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE)));
    ReleaseDC(frame, dc);
    DestroyWindow(frame);
}

}  // namespace

namespace {

TEST_F(Dialogs, PostedMessagesWakeAWaitForWindowInput) {
    HWND frame = Frame();
    MSG m;
    // Messages left from creation are dropped without being dispatched; what matters is that the
    // queue is empty.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT);  // takes what earlier posts signalled
    // A timeout of zero asks without waiting, and shows that nothing is signalled before the post
    // below. Otherwise the wake-up could come from older input.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    PostMessageA(frame, WM_USER + 1, 0, 0);
    // With no handles passed, WAIT_OBJECT_0 + 0 stands for window input. The ten seconds are an
    // upper limit; the message is already posted, so the wait should end at once.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
    EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER + 1);
    DestroyWindow(frame);
}

TEST_F(Dialogs, EnableWindowAnswersThePreviousState) {
    HWND frame = Frame();
    HWND b = GetDlgItem(frame, 1);
    // The answer tells whether the window was disabled before the call, so FALSE means that it was
    // enabled.
    EXPECT_FALSE(EnableWindow(b, FALSE));  // was enabled
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_TRUE(EnableWindow(b, FALSE));   // was disabled
    EXPECT_TRUE(EnableWindow(b, TRUE));
    EXPECT_TRUE(IsWindowEnabled(b));
    // A click on a disabled button reaches nobody.
    EnableWindow(b, FALSE);
    g_seen.clear();
    // SendMessageA goes to the button directly, past the queue, so the button itself has to ignore
    // the click.
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_TRUE(Commands().empty());
    DestroyWindow(frame);
}

}  // namespace

namespace {

// A back end that draws real fonts whose lines are farther apart than the model's cell.
class TallLinesBackend : public ui::Backend {
public:
    explicit TallLinesBackend(int lineHeight) : lineHeight_(lineHeight) {}
    // Reports the kind of the none back end and, like a program without a user, has no input to
    // deliver: Poll does nothing and Wait answers false.
    UiBackendKind Kind() const override { return UiBackendKind::None; }
    void Poll() override {}
    bool Wait() override { return false; }
    // Font and text are ignored, so each line has exactly the height the test chose.
    int MeasureLineHeight(const LOGFONTA&, std::string_view) override { return lineHeight_; }

private:
    int lineHeight_;
};

}  // namespace

// A message box gives its text the font's real line height for every line (wrapped ones
// too), so that the last line is not cut off where real fonts are drawn.
TEST_F(Dialogs, MessageBoxTextHasTheFontsRealLineHeight) {
    // Five words of 60 letters joined by spaces. The text has no line breaks of its own, so any
    // further lines come from wrapping.
    const std::string longLine(60, 'w');
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"three lines", "The folder already exists.\n\nDo you want to use it, please?"},
        {"one line", "Replace the file?"},
        {"wrapped lines", longLine + " " + longLine + " " + longLine + " " + longLine + " " + longLine},
    };
    // 13 is the height of the 6 x 13 cell used above; 17 and 22 are taller, as real fonts may be.
    for (int lineHeight : {13, 17, 22}) {
        // UseBackend takes ownership of the new back end. It has to be in place before the
        // template is built, because the text height depends on the measured line height.
        ASSERT_TRUE(ui::UseBackend(std::make_unique<TallLinesBackend>(lineHeight)));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", line height " + std::to_string(lineHeight));
            DialogTemplate t = ui::MessageBoxTemplate(c.text.c_str(), "Question", MB_YESNO | MB_ICONQUESTION);
            // Points into t.items, so it is valid as long as t lives and its items stay unchanged.
            const DialogItem* text = nullptr;
            for (const DialogItem& item : t.items)
                if (item.id == 0xFFFF) text = &item;
            ASSERT_NE(text, nullptr);
            DialogBaseUnits bu = BaseUnitsOfFont(t.faceName, t.pointSize);
            // Back from dialog units to pixels, with the same quarters and eighths as in the frame
            // test. The division cuts off fractions, so a height rounded down when the template
            // was built shows up as too small.
            const int textPx = text->cx * bu.cx / 4, heightPx = text->cy * bu.cy / 8;
            const int lines = ui::CountWrappedLines(ui::DefaultGuiFont(), c.text, textPx);
            EXPECT_GE(heightPx, lines * lineHeight) << lines << " lines";
            // Together with the check above this allows less than one cell of surplus. With three
            // lines of 17 pixels and a cell height of 13, the text has to be 51 to 63 pixels high;
            // 32 units give 52.
            EXPECT_LT(heightPx, lines * lineHeight + bu.cy) << lines << " lines";
            // The buttons stay below the text.
            for (const DialogItem& item : t.items)
                if (item.id == IDYES) EXPECT_GE(item.y, text->y + text->cy);
        }
    }
    // Puts the none back end back, so that the fixed line height does not stay in force after this
    // test.
    ASSERT_TRUE(ui::UseBackend(ui::MakeNoneBackend()));
}
