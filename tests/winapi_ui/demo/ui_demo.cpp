// A small program with its own dialog templates: a frame with a child page in its content
// area, as the installer's windows are built. The console tests and the Xvfb test drive it.
//
//   winapi-ui-demo --machine DIR [--log FILE] SCENARIO [ARG]
//
// Scenarios:
//   frame          frame with a progress page; reports each command, ends on the close command
//   progress       frame with a progress page stepping from 0 to 100 %, then ends
//   msgbox FLAGS   one message box with the MB_* flags (decimal or 0x...); prints the answer
//   list           a page with a list box of three lines; prints the selection and button
//   text [STYLE]   a page with an edit (STYLE: plain, digits, upper, lower, password)
//   rtf            a page with a rich edit showing an RTF text
//   cancel         the progress frame whose close command asks for a confirmation
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>

#include "tests/winapi_ui/edit_stream.h"
#include "winapi/machine.h"
#include "winapi/system.h"
#include "winapi/ui/backend.h"
#include "winapi/ui/dialog_template.h"
#include "winapi/ui/windows.h"

using namespace winapi;

namespace {

// Frame 100 holds a bordered static, 1005, that marks where pages go. Pages 101, 103 and 105 have
// its size of 268 by 88 units and 102 is slightly smaller. The text is parsed at run time by
// AddDialogTemplates, so a mistake shows up when the program starts, not when it is built. The
// control ids are repeated as plain numbers in the code below and must be changed in both places.
const char kTemplates[] = R"(
100 DIALOG 0, 0, 316, 170
STYLE DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
CAPTION "Setwright Demo"
FONT 8, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON "&Next", 1, 204, 144, 50, 14
    PUSHBUTTON "Cancel", 2, 260, 144, 50, 14
    LTEXT "Demo Product 2.0", 1000, 60, 3, 220, 8, SS_NOPREFIX
    LTEXT "A package that shows the windows of the layer", 1001, 60, 11, 220, 8, SS_NOPREFIX
    LTEXT "Version 1.2.3", 1002, 60, 19, 220, 8, SS_NOPREFIX
    CONTROL "", 1010, "SysAnimate32", ACS_CENTER | ACS_TRANSPARENT, 288, 8, 20, 20
    CONTROL "", -1, "Static", SS_ETCHEDHORZ, 4, 40, 308, 1
    ICON "", 1009, 10, 52, 20, 20
    LTEXT "", 1005, 44, 48, 268, 88, WS_BORDER
    LTEXT "Demo Software", 1008, 112, 152, 86, 8, SS_NOPREFIX | SS_NOTIFY
END

101 DIALOG 0, 0, 268, 88
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "", 1100, 0, 4, 264, 8, SS_NOPREFIX
    CONTROL "", 1101, "msctls_progress32", WS_BORDER, 0, 14, 264, 12
    LTEXT "", 1102, 0, 48, 264, 8, SS_NOPREFIX
    CONTROL "", 1103, "msctls_progress32", WS_BORDER, 0, 58, 264, 8
END

102 DIALOG 0, 0, 264, 87
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT | WS_EX_STATICEDGE
FONT 8, "MS Sans Serif"
BEGIN
    CONTROL "", 1702, "RICHEDIT", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 3, 0, 257, 84
END

103 DIALOG 0, 0, 268, 88
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Select the product to which you wish to apply this package:", 1601, 0, 4, 261, 8, SS_NOPREFIX
    LISTBOX 1600, 0, 20, 261, 60, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP
END

105 DIALOG 0, 0, 268, 88
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Please enter a text", 1503, 0, 4, 264, 24, SS_NOPREFIX
    EDITTEXT 1500, 0, 36, 192, 14, ES_AUTOHSCROLL
END
)";

// Key under which the templates and the clip are registered. Every CreateDialogParamA call has to
// pass the same handle to find them.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5E70));

FILE* g_log = stdout;
// 0 means that no button was pressed. FrameProc sets it, WaitForFrameButton clears it and waits
// for it to change.
int g_lastButton = 0;
HWND g_frame = nullptr;
bool g_confirmCancel = false;
// Set once the close command is accepted and not reset afterwards, which is enough because a
// process runs one scenario.
bool g_closed = false;

// The attribute lets the compiler check arguments against the format, which is why callers cast
// LONG, DWORD and LRESULT values to the exact type named in it.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_log, fmt, ap);
    va_end(ap);
    std::fputc('\n', g_log);
    // Flushed after each line, so whoever follows the log sees it while the program is still
    // waiting for input.
    std::fflush(g_log);
}

// Logs left, top, right and bottom in screen coordinates, not a position and a size.
void LogRect(const char* what, HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    Log("%s at %d %d %d %d", what, static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom));
}

// Turns user actions into log lines and into the globals the wait loop looks at. It doesn't
// destroy the frame, even on close; the scenario functions do that after their wait has ended, so
// they can still read the controls.
INT_PTR FrameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_COMMAND:
            // Both codes are 0, and so is the high word of the commands that Enter and Escape
            // produce, so one test covers buttons, the notifying static and the keyboard. Any id
            // is logged, but only 1 and 2 end the wait: a click on 1008 gives "command 1008" and
            // the wait goes on.
            if (HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == STN_CLICKED) {
                int id = LOWORD(wParam);
                Log("command %d", id);
                if (id == 1 || id == 2) g_lastButton = id;
            }
            return TRUE;
        case WM_SYSCOMMAND:
            // The system uses the low four bits of a WM_SYSCOMMAND code for itself, so they are
            // masked off before comparing.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                Log("close");
                if (g_confirmCancel) {
                    int answer = MessageBoxA(dialog, "This will cancel the installation.\n\nAre you sure you want to cancel?",
                                             "Confirmation", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TASKMODAL);
                    Log("confirmation %d", answer);
                    // TRUE marks the command as handled, so the default close doesn't follow and
                    // the frame stays open. The second button, No, is the default, so a plain
                    // Enter also ends up here.
                    if (answer != IDYES) return TRUE;
                }
                // Both are needed: the button value ends WaitForFrameButton, and the flag ends the
                // loop in RunFrame around it.
                g_closed = true;
                g_lastButton = 2;
                SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            // The id that CreateFrame gives "&About...". It passes the mask unchanged because its
            // low four bits are 0; an id such as 0x11 would arrive here as 0x10.
            if ((wParam & 0xFFF0) == 0x10) {
                Log("about");
                return TRUE;
            }
            // Moving, minimizing and the other system commands keep their default behaviour.
            return FALSE;
        case WM_CTLCOLORSTATIC:
            // The maker's link: blue on the dialog's face.
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lParam)) != 1008) return FALSE;
            SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 255));
            SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
            // For colour messages the brush itself is the return value, not a TRUE with a separate
            // result. FALSE, as for the other statics, asks for the default colours.
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        default: return FALSE;
    }
}

// Handles what the page's own controls report and passes other commands on to the frame, so a key
// pressed while a page control has the focus acts like a press of the frame's button.
INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_COMMAND:
            if (HIWORD(wParam) == LBN_SELCHANGE) {
                Log("selection changed to %ld", static_cast<long>(SendDlgItemMessageA(page, 1600, LB_GETCURSEL, 0, 0)));
                return TRUE;
            }
            // Stops here so that typing in the edit doesn't reach the frame as a command.
            if (HIWORD(wParam) == EN_CHANGE || HIWORD(wParam) == EN_UPDATE) return TRUE;
            // wParam goes on unchanged, so FrameProc sees the same id and code: Enter arriving as
            // command 1 sets g_lastButton to 1.
            SendMessageA(GetParent(page), WM_COMMAND, wParam, lParam);  // Enter, Escape: to the frame
            return TRUE;
        default: return FALSE;
    }
}

// Takes messages until a frame button is pressed; 0 when the loop ended otherwise.
int WaitForFrameButton() {
    // Forgets a press that came in before the wait, for instance while SetProgress was pumping
    // messages.
    g_lastButton = 0;
    MSG msg;
    while (g_lastButton == 0) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // GetMessageA answers 0 for WM_QUIT and -1 for an error. Both end the wait with 0, which
        // is not a button id.
        if (got <= 0) return 0;
        // Handles Tab, Enter and Escape for the frame and the page inside it. A message it has
        // taken must not be dispatched a second time.
        if (!IsDialogMessageA(g_frame, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return g_lastButton;
}

// Handles what is queued and returns without waiting, so a scenario that is busy can still
// repaint.
void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageA(g_frame, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// Reads the place of the static 1005, which works although CreateFrame hides it. Only the corner
// is converted to client coordinates; width and height are added back. With the client area
// starting at 100,50 on the screen, a rectangle 150,120 to 550,260 becomes 50,70 to 450,210.
RECT ContentArea() {
    RECT r;
    GetWindowRect(GetDlgItem(g_frame, 1005), &r);
    POINT p{r.left, r.top};
    ScreenToClient(g_frame, &p);
    return RECT{p.x, p.y, p.x + (r.right - r.left), p.y + (r.bottom - r.top)};
}

// Needs CreateFrame to have run, since the page becomes a child of g_frame and is placed by one of
// its controls. If creation fails the process ends with code 3, so callers don't check the result.
HWND OpenPage(int id) {
    HWND page = CreateDialogParamA(kModule, MAKEINTRESOURCEA(static_cast<WORD>(id)), g_frame, PageProc, 0);
    if (!page) {
        Log("page %d cannot be created (%lu)", id, static_cast<unsigned long>(GetLastError()));
        std::exit(3);
    }
    RECT area = ContentArea();
    // The two zeros are ignored because of SWP_NOSIZE: the page keeps the size from its template.
    // It is moved first and shown afterwards, so it doesn't appear in the wrong place.
    SetWindowPos(page, nullptr, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(page, SW_SHOW);
    return page;
}

void CreateFrame() {
    g_frame = CreateDialogParamA(kModule, MAKEINTRESOURCEA(100), nullptr, FrameProc, 0);
    if (!g_frame) {
        Log("frame cannot be created (%lu)", static_cast<unsigned long>(GetLastError()));
        std::exit(3);
    }
    // The static only marks the content area; left visible, its border would show around the page.
    ShowWindow(GetDlgItem(g_frame, 1005), SW_HIDE);
    SendDlgItemMessageA(g_frame, 1009, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_QUESTION)), 0);
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(g_frame, WM_GETFONT, 0, 0));
    LOGFONTA lf;
    // Starts from the dialog's own font, so the bold and the underlined variants keep its face and
    // height.
    GetObjectA(font, sizeof lf, &lf);
    lf.lfWeight = FW_BOLD;
    SendDlgItemMessageA(g_frame, 1000, WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontIndirectA(&lf)), 0);
    // The same structure is used for both fonts, so the weight has to go back to normal or the
    // link would be bold as well.
    lf.lfWeight = FW_NORMAL;
    lf.lfUnderline = 1;
    SendDlgItemMessageA(g_frame, 1008, WM_SETFONT, reinterpret_cast<WPARAM>(CreateFontIndirectA(&lf)), 0);
    HMENU menu = GetSystemMenu(g_frame, FALSE);
    EnableMenuItem(menu, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, 0x10, "&About...");
    SetClassLongPtrA(GetDlgItem(g_frame, 1008), GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_HAND)));
    ShowWindow(g_frame, SW_SHOW);
    // Clip 107 comes from AddClip, which must have run before. A repeat count of -1 and an end
    // frame of 0xFFFF play the whole clip over and over.
    SendDlgItemMessageA(g_frame, 1010, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(107)));
    SendDlgItemMessageA(g_frame, 1010, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
    SetFocus(GetDlgItem(g_frame, 1));
}

void AddClip() {
    // A small clip of its own: a dot going round, eight frames of 20 by 20 pixels.
    auto res = std::make_shared<ModuleResources>(*GetModuleResources(kModule));
    AnimationClip clip;
    // Eight frames of 120 ms make one turn take 960 ms.
    clip.frameMilliseconds = 120;
    for (int f = 0; f < 8; ++f) {
        Image img;
        img.width = img.height = 20;
        // 400 is 20 * 20, and alpha 0 makes everything but the dot transparent.
        img.pixels.assign(400, 0x00000000u);
        static const int dx[8] = {10, 15, 17, 15, 10, 5, 3, 5}, dy[8] = {3, 5, 10, 15, 17, 15, 10, 5};
        // Draws a 5 by 5 square around the frame's centre. The centres lie between 3 and 17, so
        // the square stays within 1 to 19 and no index leaves the image. Frame 0 has its centre at
        // 10,3 and starts at pixel (3 - 2) * 20 + 10 - 2 = 28.
        for (int y = -2; y <= 2; ++y)
            for (int x = -2; x <= 2; ++x) img.pixels[static_cast<size_t>((dy[f] + y) * 20 + dx[f] + x)] = 0xFF0000C0u;
        clip.frames.push_back(img);
    }
    res->clips[107] = clip;
    SetModuleResources(kModule, res);
}

// A negative position or a null text leaves that control as it is. The messages are pumped at the
// end so that the change gets painted even when the caller is in a loop.
void SetProgress(HWND page, int upper, int lower, const char* upperText, const char* lowerText) {
    if (upper >= 0) SendDlgItemMessageA(page, 1101, PBM_SETPOS, static_cast<WPARAM>(upper), 0);
    if (lower >= 0) SendDlgItemMessageA(page, 1103, PBM_SETPOS, static_cast<WPARAM>(lower), 0);
    if (upperText) SetDlgItemTextA(page, 1100, upperText);
    if (lowerText) SetDlgItemTextA(page, 1102, lowerText);
    PumpMessages();
}

// Stays open through any number of button presses, including Cancel, and ends when the close
// command is accepted. With confirm set, FrameProc asks first, and answering No keeps the loop
// running.
int RunFrame(bool confirm) {
    g_confirmCancel = confirm;
    CreateFrame();
    HWND page = OpenPage(101);
    // With a range of 0 to 10 the position 4 fills 40 % of the upper bar. The lower bar keeps its
    // default range, where 70 is 70 %.
    SendDlgItemMessageA(page, 1101, PBM_SETRANGE, 0, MAKELPARAM(0, 10));
    SetProgress(page, 4, 70, "Installing Demo Product", "Copying C:\\Program Files\\Demo\\demo.dll");
    LogRect("frame", g_frame);
    LogRect("button 1", GetDlgItem(g_frame, 1));
    LogRect("button 2", GetDlgItem(g_frame, 2));
    // Comes after the rectangles, so a reader that waits for this line already has the coordinates
    // it needs for clicking.
    Log("ready");
    // Every frame button is reported; the close command ends the run.
    while (!g_closed) {
        int b = WaitForFrameButton();
        // The message loop ended without a button, so there is nothing left to wait for. An
        // accepted close arrives as button 2 instead, is logged, and then ends the loop through
        // g_closed.
        if (b == 0) break;
        Log("button %d", b);
    }
    DestroyWindow(g_frame);
    Log("done");
    return 0;
}

int RunProgress() {
    CreateFrame();
    HWND page = OpenPage(101);
    SendDlgItemMessageA(page, 1101, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendDlgItemMessageA(page, 1103, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SetProgress(page, 0, 0, "Installing Demo Product", "Preparing");
    // 21 steps: p runs from 0 to 100 while the lower bar goes down from 100 to 0 and the text
    // counts files from 0 to 20. The upper text is passed as null and keeps its first value. No
    // input is awaited.
    for (int p = 0; p <= 100; p += 5) {
        char text[64];
        std::snprintf(text, sizeof text, "Copying file %d", p / 5);
        SetProgress(page, p, 100 - p, nullptr, text);
    }
    DestroyWindow(g_frame);
    PumpMessages();
    return 0;
}

int RunList() {
    CreateFrame();
    HWND page = OpenPage(103);
    const char* lines[] = {"Demo Product version 1.0", "Demo Product version 2.0", "Demo Product version 3.1"};
    for (int i = 0; i < 3; ++i) {
        // The data is attached to the index the list answers, not to i, so it would stay with its
        // line even if the list placed lines in another order.
        LRESULT at = SendDlgItemMessageA(page, 1600, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lines[i]));
        SendDlgItemMessageA(page, 1600, LB_SETITEMDATA, static_cast<WPARAM>(at), 0x1000 + i);
    }
    // Preselects the third line. Pressing OK right away logs 0x1002, the 0x1000 + 2 stored with
    // it.
    SendDlgItemMessageA(page, 1600, LB_SETCURSEL, 2, 0);
    SetDlgItemTextA(g_frame, 1, "OK");
    int b = WaitForFrameButton();
    // Selection and item data are read before the frame is destroyed, because the list goes with
    // it.
    LRESULT sel = SendDlgItemMessageA(page, 1600, LB_GETCURSEL, 0, 0);
    Log("button %d selected 0x%lx", b, static_cast<long>(SendDlgItemMessageA(page, 1600, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0)));
    DestroyWindow(g_frame);
    return 0;
}

int RunText(const std::string& style) {
    CreateFrame();
    HWND page = OpenPage(105);
    HWND edit = GetDlgItem(page, 1500);
    // Adds the style to the bits the control already has. "plain" or an unknown word matches none
    // of the tests and leaves the edit as the template made it.
    LONG s = GetWindowLongA(edit, GWL_STYLE);
    if (style == "digits") s |= ES_NUMBER;
    if (style == "upper") s |= ES_UPPERCASE;
    if (style == "lower") s |= ES_LOWERCASE;
    SetWindowLongA(edit, GWL_STYLE, s);
    // Password mode is switched on by a message, which also sets the character to display, not by
    // a style bit like the others.
    if (style == "password") SendMessageA(edit, EM_SETPASSWORDCHAR, '*', 0);
    SetWindowTextA(edit, "proposal");
    SetDlgItemTextA(g_frame, 1, "OK");
    // CreateFrame gave the focus to button 1; moving it here lets typing start in the edit at
    // once.
    SetFocus(edit);
    int b = WaitForFrameButton();
    // Takes up to 255 characters and the terminator; a longer entry is cut off in the log.
    char text[256];
    GetWindowTextA(edit, text, sizeof text);
    Log("button %d text '%s'", b, text);
    DestroyWindow(g_frame);
    return 0;
}

int RunRtf() {
    CreateFrame();
    HWND page = OpenPage(102);
    static const char rtf[] =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 MS Sans Serif;}}\\f0 Read this \\b carefully\\b0  before you go on.\\par "
        "The \\i whole\\i0  text is \\ul important\\ul0 .\\par}";
    // The terminator of the array is not part of the RTF, hence the - 1. The source must stay
    // alive until EM_STREAMIN returns, because the control reads from it during that call.
    ui_test::TextSource source{rtf, sizeof rtf - 1};
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&source), 0, ui_test::ReadTextSource};
    SendDlgItemMessageA(page, 1702, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendDlgItemMessageA(page, 1702, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    // Only the captions change: Accept still reports 1 and Exit still reports 2.
    SetDlgItemTextA(g_frame, 1, "&Accept");
    SetDlgItemTextA(g_frame, 2, "E&xit");
    LogRect("frame", g_frame);
    Log("ready");
    int b = WaitForFrameButton();
    Log("button %d", b);
    DestroyWindow(g_frame);
    return 0;
}

}  // namespace

// Returns 2 for wrong usage or a failed set-up and otherwise the scenario's result. The set-up
// order matters: machine, templates and clip must be in place before a scenario creates its
// windows.
int main(int argc, char** argv) {
    std::string machine, scenario, arg;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--machine" && i + 1 < argc) machine = argv[++i];
        else if (a == "--log" && i + 1 < argc) {
            // "w" empties an existing log, so each run starts with a fresh one.
            g_log = std::fopen(argv[++i], "w");
            if (!g_log) return 2;
        } else if (scenario.empty()) scenario = a;
        else arg = a;
    }
    if (scenario.empty()) {
        std::fprintf(stderr, "usage: winapi-ui-demo --machine DIR [--log FILE] SCENARIO [ARG]\n");
        return 2;
    }
    if (!machine.empty()) {
        bool existed = false;
        std::string error;
        // A machine directory is only initialized if it doesn't exist yet; a later run with the
        // same one reuses it.
        if (!MachineExists(machine) && !InitMachine(machine, MachineOptions{}, &existed, &error)) {
            std::fprintf(stderr, "winapi-ui-demo: %s\n", error.c_str());
            return 2;
        }
        SetMachinePrefix(machine);
    }
    std::string error;
    if (!AddDialogTemplates(kModule, kTemplates, &error)) {
        std::fprintf(stderr, "winapi-ui-demo: %s\n", error.c_str());
        return 2;
    }
    AddClip();
    Log("backend %s", UiBackendName(CurrentUiBackend()));
    // "frame" and "cancel" are the same run and differ only in whether closing asks for a
    // confirmation.
    if (scenario == "frame") return RunFrame(false);
    if (scenario == "cancel") return RunFrame(true);
    if (scenario == "progress") return RunProgress();
    if (scenario == "list") return RunList();
    if (scenario == "text") return RunText(arg.empty() ? "plain" : arg);
    if (scenario == "rtf") return RunRtf();
    if (scenario == "msgbox") {
        // Base 0 accepts decimal and 0x notation: "36" and "0x24" both mean MB_YESNO with
        // MB_ICONQUESTION. Without an argument the result is 0, which is a box with a single OK
        // button.
        UINT flags = static_cast<UINT>(std::strtoul(arg.c_str(), nullptr, 0));
        int answer = MessageBoxA(nullptr, "The folder already exists.\n\nDo you want to use it?", "Demo Question", flags);
        Log("answer %d", answer);
        return 0;
    }
    std::fprintf(stderr, "winapi-ui-demo: unknown scenario %s\n", scenario.c_str());
    return 2;
}
