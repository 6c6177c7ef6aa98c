// The main window (frame): a modeless dialog from template 100 that shows the package's
// titles, hosts one page at a time in its content area, and carries two buttons whose
// captions follow the situation. Here: creating and destroying it with the second-copy
// check, the titles, the progress page with its two bars and two lines (mirrored into the
// shared state blocks), the button sets, the message pump, the cancel confirmation and the
// running-programs check.
//
// One thread does everything: the work calls SetProgress or PumpMessages often enough
// that the frame stays alive, and sees a Cancel click through LastFrameButton or
// CancelState at its next check.
#include <cstdio>
#include <cstring>
#include <string>

#include "description/records.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/shared_blocks.h"
#include "ui/frame.h"
#include "ui/ui.h"
#include "winapi/shell.h"
#include "winapi/system.h"
#include "winapi/windowlist.h"

using namespace winapi;

HWND MainWindow = nullptr;
int ButtonLock = 0;
FileProgressState FileProgress = {0, 0, 1, 1};
FrameStateBlock FrameState = {0, 0, 0, 0, 0x10001, 0x10001, 0};

namespace {

HWND g_page = nullptr;  // the progress page while it is open
RECT g_content = {0, 0, 0, 0};
HFONT g_smallFont = nullptr;
HFONT g_linkFont = nullptr;
HFONT g_boldFont = nullptr;
HCURSOR g_handCursor = nullptr;
HBRUSH g_faceBrush = nullptr;

constexpr DWORD ButtonsEnabled = 0x10000;
// Either bit in a set number makes the second button the default. The low four bits choose the
// captions, so 0x103 is set 3 with the second button as default.
constexpr int DefaultSecondMask = 0x300;

LPCSTR Id(int id) { return MAKEINTRESOURCEA(static_cast<WORD>(id)); }

bool IsChildInstance() { return ChildRequestCopy != nullptr; }

// Top-level dialog windows of every process whose caption is exactly caption (with case),
// hidden ones included.
struct CaptionCount {
    const char* caption;
    int count;
};

BOOL CountDialogsCaptioned(HWND window, LPARAM param) {
    auto* c = reinterpret_cast<CaptionCount*>(param);
    char className[256], text[256];
    if (GetClassNameA(window, className, sizeof className) <= 0) return TRUE;
    if (std::strcmp(className, WC_DIALOG) != 0) return TRUE;
    GetWindowTextA(window, text, sizeof text);
    if (std::strcmp(text, c->caption) == 0) ++c->count;
    return TRUE;
}

int DialogsCaptioned(const char* caption) {
    CaptionCount c{caption, 0};
    EnumWindows(CountDialogsCaptioned, reinterpret_cast<LPARAM>(&c));
    return c.count;
}

// The second-copy refusal: the frame goes, the process ends with exit code 2.
[[noreturn]] void RefuseSecondCopy() {
    // The frame goes before the message appears, and the pump takes out the WM_QUIT that its
    // destruction posted; left in the queue, that would end the loop of the next modal window.
    if (MainWindow) {
        DestroyWindow(MainWindow);
        MainWindow = nullptr;
    }
    PumpMessages();
    ReportFatalError(LoadMessageText(WrapperModeActive ? 13054 : 11018),
                     reinterpret_cast<intptr_t>(LoadMessageText(11052)), 0, 0);
}

void OpenClip(int clip) {
    SendDlgItemMessageA(MainWindow, FrameSmallClip, ACM_OPENA, 0, reinterpret_cast<LPARAM>(Id(clip)));
}

// Fonts, the link's place and cursor, and the bold title of a new frame.
void SetUpFonts() {
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    if (dpi <= 0) dpi = 96;
    // A negative height asks for the character height without internal leading: 7 points at 96 dpi
    // give -(672 / 72) = -9, at 120 dpi -(840 / 72) = -11.
    int height = -((7 * dpi) / 72);
    g_smallFont = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Small Fonts");
    g_linkFont = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 1, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Small Fonts");
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(MainWindow, WM_GETFONT, 0, 0));
    LOGFONTA lf;
    // The title's font is the dialog's own font made bold. If that cannot be read, g_boldFont
    // stays null and the title keeps the plain one.
    if (dialogFont && GetObjectA(dialogFont, sizeof lf, &lf) == static_cast<int>(sizeof lf)) {
        lf.lfWeight = FW_BOLD;
        g_boldFont = CreateFontIndirectA(&lf);
    }

    HWND notice = GetDlgItem(MainWindow, FrameNotice);
    HWND rights = GetDlgItem(MainWindow, FrameRights);
    HWND link = GetDlgItem(MainWindow, FrameLink);
    if (g_smallFont) {
        if (notice) SendMessageA(notice, WM_SETFONT, reinterpret_cast<WPARAM>(g_smallFont), TRUE);
        if (rights) SendMessageA(rights, WM_SETFONT, reinterpret_cast<WPARAM>(g_smallFont), TRUE);
    }
    if (notice && link) {
        // The link follows the notice on the same line, 3 pixels after its text.
        char text[256];
        int n = GetWindowTextA(notice, text, sizeof text);
        SIZE extent = {0, 0};
        HDC dc = GetDC(notice);
        if (dc) {
            // The text must be measured in the font the notice now uses, and the old font has to
            // be back in the device context before its release.
            HGDIOBJ old = g_smallFont ? SelectObject(dc, g_smallFont) : nullptr;
            GetTextExtentPoint32A(dc, text, n, &extent);
            if (old) SelectObject(dc, old);
            ReleaseDC(notice, dc);
        }
        RECT r;
        GetWindowRect(notice, &r);
        POINT at = {r.left, r.top};
        ScreenToClient(MainWindow, &at);
        SetWindowPos(link, nullptr, at.x + extent.cx + 3, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    if (link) {
        if (g_linkFont) SendMessageA(link, WM_SETFONT, reinterpret_cast<WPARAM>(g_linkFont), TRUE);
        g_handCursor = LoadCursorA(nullptr, IDC_HAND);
        if (g_handCursor) SetClassLongPtrA(link, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(g_handCursor));
    }
    g_faceBrush = GetSysColorBrush(COLOR_BTNFACE);
    if (g_boldFont) SendDlgItemMessageA(MainWindow, FrameProductTitle, WM_SETFONT, reinterpret_cast<WPARAM>(g_boldFont), TRUE);
}

void DeleteFonts() {
    // Runs after the frame that uses the fonts is gone. Setting each handle to null makes a second
    // call harmless and lets FrameBoldFont and FrameSmallFont report that there is no font.
    for (HFONT* f : {&g_smallFont, &g_linkFont, &g_boldFont}) {
        if (*f) DeleteObject(*f);
        *f = nullptr;
    }
}

void OpenMakerSite() { OpenWithShell(JapaneseUi ? MakerSiteJapanese : MakerSiteEnglish); }

// A command from a frame button counts only while the button can be pressed: a hidden
// or greyed button (Enter or Escape may name it) presses nothing.
bool Pressable(HWND frame, int id) {
    // The style bit is that of the button itself, so unlike IsWindowVisible it does not depend on
    // the frame being shown.
    HWND button = GetDlgItem(frame, id);
    return button && IsWindowEnabled(button) && (GetWindowLongA(button, GWL_STYLE) & WS_VISIBLE);
}

void SetBarPosition(int bar, DWORD position) {
    SendDlgItemMessageA(g_page, bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

// A bar of the open progress page starts over: the new range, position 0. The bars take
// 16-bit ranges: only the low 16 bits of a range reach the bar.
void RestartBar(int bar, DWORD range) {
    SendDlgItemMessageA(g_page, bar, PBM_SETRANGE, 0, MAKELPARAM(0, LOWORD(range)));
    SetBarPosition(bar, 0);
}

}  // namespace

// A hidden frame still exists as a window, with MainWindow set, but CreateMainWindow gives it no
// fonts, clips or content rectangle, and ShowProgressPage opens no page in it.
bool FrameHidden() { return SilentMode || UninstallMode == 3; }

// ---------------------------------------------------------------- creation

void CreateMainWindow() {
    InitCommonControls();
    HWND owner = IsChildInstance() ? ChildParentWindow() : nullptr;
    MainWindow = CreateDialogParamA(ResourceModule, Id(FrameTemplate), owner, FrameProc, 0);
    if (!MainWindow && owner) {
        // The parent's frame lives in another process; when it cannot own ours (it has
        // gone, or the layer cannot reach it), the frame stands alone.
        MainWindow = CreateDialogParamA(ResourceModule, Id(FrameTemplate), nullptr, FrameProc, 0);
    }
    if (!MainWindow) RefuseSecondCopy();

    char caption[256];
    GetWindowTextA(MainWindow, caption, sizeof caption);
    // The new frame is counted too, so 1 means that it is alone. A child instance is exempt, as
    // its parent's frame may carry the same caption.
    if (!IsChildInstance() && !SkipInstanceCheck && DialogsCaptioned(caption) != 1) RefuseSecondCopy();
    if (WrapperModeActive) {
        // Only one product uninstaller at a time, children and silent runs included.
        char wrapperCaption[256];
        std::snprintf(wrapperCaption, sizeof wrapperCaption, "%s", LoadMessageText(11071));
        // Has to run before the caption is set on the next line; afterwards our own frame would be
        // counted as a hit.
        if (DialogsCaptioned(wrapperCaption) > 0) RefuseSecondCopy();
        SetWindowTextA(MainWindow, wrapperCaption);
    }
    if (FrameHidden()) return;

    HWND area = GetDlgItem(MainWindow, FrameContentArea);
    if (area) {
        GetWindowRect(area, &g_content);
        // Screen coordinates become client coordinates of the frame, the form PlacePage needs. The
        // area control only marks the place and is hidden.
        MapWindowPoints(nullptr, MainWindow, reinterpret_cast<POINT*>(&g_content), 2);
        ShowWindow(area, SW_HIDE);
    }

    HICON icon = LoadIconA(ResourceModule, Id(UninstallMode == 0 ? IconInstall : IconUninstall));
    if (icon) SendMessageA(MainWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    OpenClip(UninstallMode == 0 ? ClipInstall : ClipUninstall);
    SendDlgItemMessageA(MainWindow, FrameLargeClip, ACM_OPENA, 0, reinterpret_cast<LPARAM>(Id(ClipLarge)));

    SetUpFonts();
    SetFrameButtons(3, false);

    HMENU menu = GetSystemMenu(MainWindow, FALSE);
    if (menu) {
        EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
        EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
        EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | MF_GRAYED);
        const char* about = LoadMessageText(13003);
        if (about[0]) {
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, AboutCommand, about);
        }
    }
    ShowWindow(MainWindow, SW_SHOW);
}

void ShowPackageInfo(const PackageHeader* header) {
    if (!header) return;
    const char* description = header->PackageDescription ? header->PackageDescription : "";
    const char* version = header->PackageVersion ? header->PackageVersion : "";
    const char* product = header->ProductTitle ? header->ProductTitle : "";
    // The parent and the shared block get the texts before the window test, so they are told in
    // runs without a frame as well.
    ReportChildPackageTitle(description);
    PackStateSetPackage(description, version, product);
    PackStateSetCurrentTitle(description);
    if (!MainWindow) return;

    SetDlgItemTextA(MainWindow, FrameProductTitle, product);
    SetDlgItemTextA(MainWindow, FramePackageDescription, description);
    char line[128];
    FormatMessageText(line, sizeof line, LoadMessageText(11027), reinterpret_cast<intptr_t>(version), 0, 0);
    SetDlgItemTextA(MainWindow, FrameVersionLine, line);
    // The ownership range ends with the build year when that is not its first year.
    char suffix[8] = "";
    const char* built = header->BuildDate;
    // A missing date, one under four characters or one in the first year leaves the suffix empty.
    // Otherwise it is a hyphen and four characters, six bytes with the NUL.
    if (built && std::strlen(built) >= 4 && std::strncmp(built, OwnershipFirstYear, 4) != 0)
        std::snprintf(suffix, sizeof suffix, "-%.4s", built);
    char ownership[256];
    FormatMessageText(ownership, sizeof ownership, LoadMessageText(11026), reinterpret_cast<intptr_t>(suffix), 0, 0);
    SetDlgItemTextA(MainWindow, FrameOwnershipLine, ownership);
}

void DestroyMainWindow() {
    if (MainWindow) {
        // The order matters: hiding first keeps the closing pause of CloseProgressPage out of
        // sight, the page goes before its parent, and MainWindow is null before the last pump so
        // that no destroyed handle reaches IsDialogMessageA.
        ShowWindow(MainWindow, SW_HIDE);
        CloseProgressPage();
        DestroyWindow(MainWindow);
        MainWindow = nullptr;
    }
    g_page = nullptr;
    DeleteFonts();
    PumpMessages();
}

// ---------------------------------------------------------------- progress

void ShowProgressPage(DWORD total, bool twoBars) {
    // With two bars, total belongs to the upper one and the lower runs from 0 to 100, the scale of
    // AdvanceFileProgress. With one bar the lower one takes total and the upper range is 0.
    FrameState.lowerRange = twoBars ? 100 : total;
    FrameState.upperRange = twoBars ? total : 0;
    FrameState.upperPos = FrameState.lowerPos = 0;
    if (PackStateView) {
        PackStateClearProgress();
        PackStateSetProgress(0, FrameState.upperRange, 0, FrameState.lowerRange, nullptr, nullptr);
        PackStateSetProgressOpen(true);
    }
    if (!MainWindow || FrameHidden()) return;

    if (twoBars) {
        // With UninstallMode above 1 the buttons are greyed, so the frame offers no cancel. A page
        // with one bar leaves the buttons as they are.
        if (UninstallMode > 1) {
            SetFrameButtons(1, false);
            ButtonLock = 2;
        } else {
            SetFrameButtons(1, true);
            ButtonLock = 0;
        }
    }
    if (g_page) {
        // A page still open from an earlier call is replaced, not left behind.
        DestroyWindow(g_page);
        g_page = nullptr;
    }
    g_page = CreateDialogParamA(ResourceModule, Id(ProgressPageTemplate), MainWindow, PageProc, 0);
    if (!g_page) return;
    if (twoBars) RestartBar(ProgressUpperBar, FrameState.upperRange);
    else ShowWindow(GetDlgItem(g_page, ProgressUpperBar), SW_HIDE);
    RestartBar(ProgressLowerBar, FrameState.lowerRange);
    PlacePage(g_page);
    ShowWindow(g_page, SW_SHOW);
    AnimateFrame(true);
}

void SetUpperBarRange(DWORD total) {
    FrameState.upperRange = total;
    FrameState.upperPos = 0;
    if (g_page) RestartBar(ProgressUpperBar, total);
    // A new upper range also greys the buttons and adds bit 2 to ButtonLock while keeping its
    // other bits. SetLowerBarRange does neither.
    SetFrameButtons(1, false);
    ButtonLock |= 2;
}

void SetLowerBarRange(DWORD total) {
    FrameState.lowerRange = total;
    FrameState.lowerPos = 0;
    if (g_page) RestartBar(ProgressLowerBar, total);
}

void SetProgress(long upperPos, long lowerPos, const char* upperText, const char* lowerText) {
    // A negative position means no change, so a caller can move one bar alone or only set a text.
    // A null or empty text leaves its line on the page as it is.
    if (upperPos >= 0) FrameState.upperPos = static_cast<DWORD>(upperPos);
    if (lowerPos >= 0) FrameState.lowerPos = static_cast<DWORD>(lowerPos);
    ReportChildProgress(FrameState.upperPos, FrameState.upperRange);
    PackStateSetProgress(FrameState.upperPos, FrameState.upperRange, FrameState.lowerPos, FrameState.lowerRange,
                         upperText, lowerText);
    if (g_page) {
        if (upperPos >= 0) SetBarPosition(ProgressUpperBar, static_cast<DWORD>(upperPos));
        if (lowerPos >= 0) SetBarPosition(ProgressLowerBar, static_cast<DWORD>(lowerPos));
        if (upperText && *upperText) SetDlgItemTextA(g_page, ProgressUpperText, upperText);
        if (lowerText && *lowerText) SetDlgItemTextA(g_page, ProgressLowerText, lowerText);
    }
    // Handling messages here can run ConfirmCancel, which itself calls SetProgress, so a caller
    // has to look at CancelState again after this returns.
    PumpMessages();
}

void AdvanceFileProgress(DWORD bytes) {
    FileProgress.done += bytes;
    // A file in S stages fills 100 / S of the bar per stage; a small file jumps straight
    // to the end of its stage. Zero or more than 100 stages cannot be shown as such and
    // count as one and 100.
    DWORD stages = FileProgress.stages == 0 ? 1 : FileProgress.stages > 100 ? 100 : FileProgress.stages;
    DWORD share = 100 / stages;
    DWORD stage = FileProgress.stage;
    DWORD size = FileProgress.size;
    DWORD position;
    if (size > 500) {
        // A size above 500 and a share of at most 100 keep unit at 5 or more, so the division
        // below never meets zero. With size 1000, 2 stages, stage 2 and done 400, share is 50,
        // unit is 20 and the position is 400 / 20 + 50 = 70.
        DWORD unit = size / share;
        position = FileProgress.done / unit + (stage > 0 ? stage - 1 : 0) * share;
    } else {
        position = share * stage;
    }
    SetProgress(-1, static_cast<long>(position), nullptr, nullptr);
}

void CloseProgressPage() {
    if (g_page) {
        SetProgress(static_cast<long>(FrameState.upperRange), static_cast<long>(FrameState.lowerRange), nullptr,
                    nullptr);
        // Let the full bars be seen for a moment.
        for (int i = 0; i < 10; ++i) {
            PumpMessages();
            Sleep(10);
        }
        DestroyWindow(g_page);
        g_page = nullptr;
        AnimateFrame(false);
    }
    // Runs without a page as well, because ShowProgressPage fills the shared block even when no
    // page opens.
    PackStateClearProgress();
    PumpMessages();
}

// ---------------------------------------------------------------- buttons and animation

void SetFrameButtons(int set, bool enabled) {
    // The state is recorded with or without a frame, so that a page can restore it.
    FrameState.previousButtonState = FrameState.buttonState;
    // The low word is the whole set number and bit 0x10000 the enabled state: set 0x103 enabled is
    // stored as 0x10103.
    FrameState.buttonState = static_cast<DWORD>(set) | (enabled ? ButtonsEnabled : 0);
    if (!MainWindow) return;
    HWND first = GetDlgItem(MainWindow, FrameButton1);
    int firstText = 0, secondText = 0;
    switch (set & 0x0F) {
        case 0: secondText = 13045; break;
        case 1: secondText = 13046; break;
        case 2: secondText = 13047; break;
        case 3: firstText = 13045; secondText = 13046; break;
        case 4: firstText = 13043; secondText = 13044; break;
        case 5: firstText = 13048; secondText = 13049; break;
        default: break;  // no caption changes
    }
    // Sets 0 to 2 caption the second button alone, so the first is hidden. Values 6 to 15 in the
    // low four bits change neither captions nor visibility, but the enabled state still applies.
    if ((set & 0x0F) <= 5 && first) ShowWindow(first, firstText ? SW_SHOW : SW_HIDE);
    if (firstText) SetDlgItemTextA(MainWindow, FrameButton1, LoadMessageText(static_cast<DWORD>(firstText)));
    if (secondText) SetDlgItemTextA(MainWindow, FrameButton2, LoadMessageText(static_cast<DWORD>(secondText)));
    EnableFrameButtons(enabled, (set & DefaultSecondMask) != 0, true);
}

bool EnableFrameButtons(bool enabled, bool secondIsDefault, bool moveFocus) {
    if (!MainWindow) return true;
    HWND first = GetDlgItem(MainWindow, FrameButton1);
    HWND second = GetDlgItem(MainWindow, FrameButton2);
    // Read before anything changes, because it is the return value: a caller can use it to put the
    // buttons back later. Without a frame the answer is true.
    bool secondWasEnabled = second && IsWindowEnabled(second);
    HMENU menu = GetSystemMenu(MainWindow, FALSE);
    if (menu) EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    if (first) EnableWindow(first, enabled);
    if (second) EnableWindow(second, enabled);
    if (enabled && moveFocus && !SilentMode && IsWindowVisible(MainWindow)) {
        // The first button becomes the default only if it is shown and the second was not asked
        // for; a hidden button must not get the focus.
        bool useFirst = first && (GetWindowLongA(first, GWL_STYLE) & WS_VISIBLE) && !secondIsDefault;
        HWND chosen = useFirst ? first : second;
        HWND other = useFirst ? second : first;
        if (chosen) {
            SendMessageA(chosen, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            if (other) SendMessageA(other, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            // Enter presses the default button.
            SendMessageA(MainWindow, DM_SETDEFID, static_cast<WPARAM>(useFirst ? FrameButton1 : FrameButton2), 0);
            SetFocus(chosen);
        }
    }
    return secondWasEnabled;
}

void AnimateFrame(bool on) {
    if (!MainWindow) return;
    HWND clip = GetDlgItem(MainWindow, FrameSmallClip);
    if (!clip) return;
    if (on) {
        // A count of -1 repeats without end, and 0xFFFF as the last frame stands for the end of
        // the clip. Switching off plays frame 0 once, which leaves the clip resting on its first
        // picture.
        SendMessageA(clip, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    } else {
        SendMessageA(clip, ACM_STOP, 0, 0);
        SendMessageA(clip, ACM_PLAY, 1, MAKELPARAM(0, 0));
    }
}

// Reading does not clear the value: a press stays recorded until the next one or until other code
// resets it.
int LastFrameButton() { return FrameState.lastButton; }

void PumpMessages() {
    MSG msg;
    // Empties the queue and returns without waiting. IsDialogMessageA handles Tab, Enter and
    // Escape for the frame; a message it has taken must not be dispatched a second time.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (MainWindow && IsDialogMessageA(MainWindow, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// ---------------------------------------------------------------- cancel

void ConfirmCancel(bool switchAnimation) {
    // A No leaves everything as it was, the last button pressed included.
    int lastButton = FrameState.lastButton;
    const char* caption = LoadMessageText(11045);
    const char* text = LoadMessageText(11046);
    int answer = ShowMessage(MainWindow, text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TASKMODAL);
    // Put back after a Yes as well as a No: an agreed cancel is signalled by CancelState, not by
    // the last button.
    FrameState.lastButton = lastButton;
    if (answer != IDYES) return;
    // Must come before SetProgress, which pumps messages: with CancelState no longer 1, a further
    // click sets lastButton instead of asking again.
    CancelState = 99;
    SetProgress(-1, -1, nullptr, LoadMessageText(11029));
    SetFrameButtons(1, false);
    ButtonLock |= 2;
    if (switchAnimation && MainWindow) {
        SendDlgItemMessageA(MainWindow, FrameSmallClip, ACM_STOP, 0, 0);
        // The opposite of the clip CreateMainWindow opened: with UninstallMode 0 the frame changes
        // from ClipInstall to ClipUninstall.
        OpenClip(UninstallMode != 0 ? ClipInstall : ClipUninstall);
        AnimateFrame(true);
    }
}

// ---------------------------------------------------------------- the frame's procedure

INT_PTR FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        // FALSE in a silent run keeps the system from giving a control the focus. MainWindow is
        // not yet set during creation, so the procedure works with frame instead.
        case WM_INITDIALOG: return SilentMode ? FALSE : TRUE;
        case WM_CTLCOLORSTATIC:
            if (reinterpret_cast<HWND>(lParam) == GetDlgItem(frame, FrameLink)) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, RGB(0, 0, 255));
                SetBkMode(dc, TRANSPARENT);
                // For this message a dialog procedure returns the brush itself as its result. The
                // fallback serves while SetUpFonts has not run.
                return reinterpret_cast<INT_PTR>(g_faceBrush ? g_faceBrush : GetSysColorBrush(COLOR_BTNFACE));
            }
            return FALSE;
        case WM_SIZE: {
            HMENU menu = GetSystemMenu(frame, FALSE);
            if (!menu) return FALSE;
            bool minimized = wParam == SIZE_MINIMIZED;
            EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | (minimized ? MF_ENABLED : MF_GRAYED));
            EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | (minimized ? MF_GRAYED : MF_ENABLED));
            return FALSE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            if (id == FrameButton2 && Pressable(frame, id)) {
                if (CancelState == 1) ConfirmCancel(true);
                else FrameState.lastButton = 2;
            } else if (id == FrameButton1 && Pressable(frame, id)) {
                FrameState.lastButton = 1;
            } else if (id == FrameLink && HIWORD(wParam) == STN_CLICKED) {
                OpenMakerSite();
            }
            return TRUE;
        }
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of a system command for itself, so they are masked
            // off before the comparison.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                // The frame is never closed by this command: it cancels or answers.
                if (CancelState == 1) ConfirmCancel(false);
                else FrameState.lastButton = 2;
                // A result of 0 together with TRUE stops the default handling, which would go on
                // to send WM_CLOSE.
                SetWindowLongPtrA(frame, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            if (wParam == AboutCommand) {
                ShowAboutBox();
                SetWindowLongPtrA(frame, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        case WM_DESTROY:
            PostQuitMessage(0);
            // Code that waits for a button sees the second one pressed and does not go on waiting
            // for a window that is gone.
            FrameState.lastButton = 2;
            return TRUE;
        default: return FALSE;
    }
}

// ---------------------------------------------------------------- pages in the frame

HWND ProgressPageWindow() { return g_page; }

// Null before SetUpFonts has run, in a hidden frame and when the font could not be made, so
// callers have to test it.
HFONT FrameBoldFont() { return g_boldFont; }
HFONT FrameSmallFont() { return g_smallFont; }

RECT FrameContentRect() { return g_content; }

void PlacePage(HWND page) {
    SetWindowPos(page, nullptr, g_content.left, g_content.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void HideProgressPageForPage() {
    // The page is hidden, not destroyed, so SetProgress goes on updating it and it is current when
    // shown again.
    if (g_page) ShowWindow(g_page, SW_HIDE);
}

void ShowProgressPageAgain() {
    if (g_page) ShowWindow(g_page, SW_SHOW);
}

void ShowFrameIcon(LPCSTR stockIcon) {
    if (!MainWindow) return;
    // A stock icon comes from the system, hence the null module; a null stockIcon brings back the
    // frame's own.
    HICON icon = stockIcon ? LoadIconA(nullptr, stockIcon) : LoadIconA(ResourceModule, Id(IconFrame));
    SendDlgItemMessageA(MainWindow, FrameIcon, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
}

void RestoreFrameButtons() {
    // Taken first, since SetFrameButtons overwrites it with the current state. One step is kept,
    // so two restores in a row end where they began.
    DWORD previous = FrameState.previousButtonState;
    SetFrameButtons(static_cast<int>(previous & 0xFFFF), (previous & ButtonsEnabled) != 0);
}

// ---------------------------------------------------------------- running programs

namespace {

struct RunningSearch {
    const RunningProgram* program;
    bool found;
};

BOOL MatchRunningProgram(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<RunningSearch*>(param);
    if (MainWindow && window == MainWindow) return TRUE;
    char className[256] = "", caption[256] = "";
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    const char* classPattern = s->program->ClassPattern ? s->program->ClassPattern : "";
    const char* titlePattern = s->program->TitlePattern ? s->program->TitlePattern : "";
    if (!WildcardMatch(classPattern, className)) return TRUE;
    // A title pattern of "*" takes any caption, an empty one included, without asking
    // WildcardMatch. The class pattern has no such shortcut.
    if (std::strcmp(titlePattern, "*") != 0 && !WildcardMatch(titlePattern, caption)) return TRUE;
    s->found = true;
    return FALSE;
}

}  // namespace

// Lists the top-level windows afresh for each program entry and stops at the first window that
// fits both patterns. A null header or an empty list does nothing. If ReportBlockingError returns,
// the loop goes on with the next entry.
void FindRunningPrograms(const PackageHeader* header) {
    if (!header) return;
    for (const RunningProgram* p = header->RunningProgramList; p; p = p->Next) {
        RunningSearch search{p, false};
        EnumWindows(MatchRunningProgram, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            ReportBlockingError(LoadMessageText(WrapperModeActive ? 13054 : 11018),
                                reinterpret_cast<intptr_t>(p->DisplayName ? p->DisplayName : ""), 0, 0);
    }
}
