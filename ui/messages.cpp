// Messages, questions and the fatal reports.
//
// ShowMessage has the calling convention of the Windows message box but shows most
// questions inside the frame as a text page with an icon, answered with the frame's two
// buttons; in silent runs it answers the default without showing anything. The fatal
// reports show one message, hand it to a parent instance and to the systems-management
// status interface, and end the process with their exit code.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "description/container.h"
#include "description/records.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "ui/frame.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/process.h"
#include "winapi/system.h"

using namespace winapi;

FatalReportHook FatalReportHandler = nullptr;

namespace {

constexpr UINT ShowUnchanged = 0x80000000u;  // the text may be RTF and is shown as it is
constexpr size_t QuestionCapacity = 8192;
constexpr size_t FatalCapacity = 5120;
constexpr size_t FormattedLimit = 1024;  // what the Windows formatting function writes at most

HWND g_textPage = nullptr;

// The default answer of a question nobody sees.
int DefaultAnswer(UINT flags) {
    UINT buttons = flags & MB_TYPEMASK;
    UINT defaultButton = flags & 0x300;
    if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL)
        return defaultButton == MB_DEFBUTTON2 ? IDNO : defaultButton == MB_DEFBUTTON3 ? IDCANCEL : IDYES;
    return defaultButton == MB_DEFBUTTON2 ? IDCANCEL : IDOK;
}

LPCSTR IconOfFlags(UINT flags) {
    switch (flags & MB_ICONMASK) {
        case MB_ICONHAND: return IDI_HAND;
        case MB_ICONQUESTION: return IDI_QUESTION;
        case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
        case MB_ICONASTERISK: return IDI_ASTERISK;
        default: return nullptr;
    }
}

UINT SoundOfIcon(LPCSTR icon) {
    if (icon == IDI_HAND) return MB_ICONHAND;
    if (icon == IDI_QUESTION) return MB_ICONQUESTION;
    if (icon == IDI_EXCLAMATION) return MB_ICONEXCLAMATION;
    if (icon == IDI_ASTERISK) return MB_ICONASTERISK;
    return MB_OK;
}

// Appends text to out (of capacity bytes, used bytes *used), every single-byte LF made
// CR LF (an LF that already follows a CR is kept as it is), double-byte characters whole.
// Stops when the next character would not fit before the terminating NUL.
void AppendWithLineBreaks(char* out, size_t capacity, size_t* used, const char* text) {
    size_t n = *used;
    for (const char* p = text; *p;) {
        bool lead = IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1];
        if (lead) {
            if (n + 2 >= capacity) break;
            out[n++] = p[0];
            out[n++] = p[1];
            p += 2;
            continue;
        }
        if (*p == '\n' && !(p > text && p[-1] == '\r')) {
            if (n + 2 >= capacity) break;
            out[n++] = '\r';
            out[n++] = '\n';
        } else {
            if (n + 1 >= capacity) break;
            out[n++] = *p;
        }
        ++p;
    }
    out[n] = 0;
    *used = n;
}

// The RTF reader of the rich edit: per request at most what was asked and what is left.
struct RtfReader {
    const char* text;
    size_t length;
    size_t offset;
};

DWORD ReadRtf(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
    auto* r = reinterpret_cast<RtfReader*>(cookie);
    size_t left = r->length - r->offset;
    size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    if (n > left) n = left;
    std::memcpy(buffer, r->text + r->offset, n);
    r->offset += n;
    *done = static_cast<LONG>(n);
    return 0;
}

bool IsRtf(const char* text) {
    static const char prefix[] = "{\\rtf";
    for (int i = 0; i < 5; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

void ShowControl(HWND page, int id, bool show) {
    HWND c = GetDlgItem(page, id);
    if (c) ShowWindow(c, show ? SW_SHOW : SW_HIDE);
}

// Puts text into the page's control of its form: the rich edit for RTF; else the static
// text below 11 lines, the scrolling edit from 11 lines on.
void FillTextPage(HWND page, const char* text) {
    if (IsRtf(text)) {
        ShowControl(page, TextPageEdit, false);
        ShowControl(page, TextPageStatic, false);
        SendDlgItemMessageA(page, TextPageRichEdit, EM_SETBKGNDCOLOR, 0,
                            static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
        SendDlgItemMessageA(page, TextPageRichEdit, EM_SETOPTIONS, ECOOP_OR, ECO_SAVESEL);
        RtfReader reader{text, std::strlen(text), 0};
        EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&reader), 0, ReadRtf};
        SendDlgItemMessageA(page, TextPageRichEdit, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
        ShowControl(page, TextPageRichEdit, true);
        return;
    }
    ShowControl(page, TextPageRichEdit, false);
    SetDlgItemTextA(page, TextPageEdit, text);
    LRESULT lines = SendDlgItemMessageA(page, TextPageEdit, EM_GETLINECOUNT, 0, 0);
    if (lines < 11) {
        ShowControl(page, TextPageEdit, false);
        SetDlgItemTextA(page, TextPageStatic, text);
        ShowControl(page, TextPageStatic, true);
    } else {
        ShowControl(page, TextPageStatic, false);
        ShowControl(page, TextPageEdit, true);
    }
}

// Shows text as a page of the frame and waits for a frame button: the button pressed, 2
// when the page cannot be made.
int PressedOnTextPage(LPCSTR icon, int buttonSet, const char* text) {
    HideProgressPageForPage();
    HWND page = CreateDialogParamA(ResourceModule, MAKEINTRESOURCEA(TextPageTemplate), MainWindow, PageProc, 0);
    if (!page) return 2;
    UINT sound = MB_OK;
    if (icon) {
        ShowFrameIcon(icon);
        sound = SoundOfIcon(icon);
    }
    FillTextPage(page, text);
    SetFrameButtons(buttonSet, true);
    PlacePage(page);
    ShowWindow(page, SW_SHOW);
    MessageBeep(sound);

    // While the page waits, the Cancel button answers it instead of cancelling.
    int savedCancel = CancelState;
    CancelState = 0;
    HWND outerPage = g_textPage;  // a question asked while another one waits
    g_textPage = page;
    // The run log tells that the page waits, before its answer is logged.
    LogLine("page shown: %s", text);
    int pressed = WaitForFrameButton(true, (buttonSet & 0x300) != 0, true);
    g_textPage = outerPage;
    CancelState = savedCancel;

    DestroyWindow(page);
    ShowFrameIcon(nullptr);
    ShowProgressPageAgain();
    RestoreFrameButtons();
    return pressed;
}

[[noreturn]] void EndWithReport(int exitCode, UINT iconFlag, const char* text, intptr_t arg1,
                                intptr_t arg2, intptr_t arg3) {
    static char message[FatalCapacity];
    const bool deleteQuestion = arg1 == -1;
    char damaged[MAX_PATH] = "";
    if (deleteQuestion) {
        std::snprintf(message, sizeof message, "%s", text ? text : "");
        if (arg2) std::snprintf(damaged, sizeof damaged, "%s", reinterpret_cast<const char*>(arg2));
    } else {
        FormatMessageText(message, FormattedLimit, text, arg1, arg2, arg3);
    }
    // The run log names the message by the id of its text.
    NoteMessageText(message, MessageIdOfText(text));
    FreeLoadInProgress();
    if (FatalReportHandler) FatalReportHandler(exitCode, message);

    // The damaged file can only be deleted once nothing holds it open.
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) {
        if (DescriptionFileName[0]) {
            CloseUninstallDataFile();
        } else {
            CloseBufferedFile(OpenDescriptionHandle);
            OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        }
    }
    AnimateFrame(false);

    char caption[512];
    std::snprintf(caption, sizeof caption, "%s", LoadMessageText(11002));
    if (deleteQuestion) {
        int answer = ShowMessage(MainWindow, message, caption, MB_YESNO | MB_ICONHAND | MB_TASKMODAL);
        if (answer == IDYES && damaged[0]) {
            SetFileAttributesA(damaged, FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(damaged);
        }
    } else {
        ShowMessage(MainWindow, message, caption, MB_OK | iconFlag | MB_TASKMODAL);
    }
    ReportChildFailureText(message, true);
    if (SmsMode) ReportStatus(CurrentPackage, exitCode, message);
    // Through the layer: a parent that started us reads the full code, not its low 8 bits.
    ExitProcess(static_cast<UINT>(exitCode));
}

}  // namespace

// ---------------------------------------------------------------- ShowMessage

int ShowMessage(HWND owner, const char* text, const char* caption, UINT flags) {
    if (!text) text = "";
    const DWORD id = MessageIdOfText(text);
    UINT buttons = flags & MB_TYPEMASK;
    int answer;
    if (FrameHidden()) {
        answer = DefaultAnswer(flags);
    } else if (buttons == MB_ABORTRETRYIGNORE || buttons == MB_YESNOCANCEL || buttons == MB_RETRYCANCEL ||
               !MainWindow) {
        answer = MessageBoxA(owner, text, caption, flags & ~ShowUnchanged);
        if (answer == 0) answer = static_cast<int>(GetLastError());
    } else {
        int set = buttons == MB_YESNO ? 4 : buttons == MB_OKCANCEL ? 3 : buttons == MB_ACCEPTEXIT ? 5 : 0;
        set |= static_cast<int>(flags & 0x300);
        LPCSTR icon = IconOfFlags(flags);
        answer = (flags & ShowUnchanged) ? ShowTextPage(icon, set, text)
                                         : ShowQuestionPage(icon, set, text, nullptr, nullptr);
    }
    LogMessageShown(id, text, answer);
    return answer;
}

// ---------------------------------------------------------------- pages

int ShowQuestionPage(LPCSTR icon, int buttonSet, const char* text1, const char* text2, const char* text3) {
    static char joined[QuestionCapacity];
    size_t used = 0;
    joined[0] = 0;
    for (const char* part : {text1, text2, text3}) {
        if (!part) continue;
        if (part != text1 && used > 0) AppendWithLineBreaks(joined, sizeof joined, &used, "\r\n\r\n");
        AppendWithLineBreaks(joined, sizeof joined, &used, part);
    }
    return ShowTextPage(icon, buttonSet, joined);
}

int ShowTextPage(LPCSTR icon, int buttonSet, const char* text) {
    if (!text) text = "";
    const int pressed = FrameHidden() ? 1 : !MainWindow ? 2 : PressedOnTextPage(icon, buttonSet, text);
    const int set = buttonSet & 0x0F;
    if (pressed == 1) return set == 4 ? IDYES : set == 1 ? IDCANCEL : IDOK;
    return set == 4 ? IDNO : set == 0 ? IDOK : IDCANCEL;
}

HWND TextPageWindow() { return g_textPage; }

int WaitForFrameButton(bool moveFocus, bool secondIsDefault, bool applyButtons) {
    if (applyButtons) EnableFrameButtons(true, secondIsDefault, moveFocus);
    if (!MainWindow) return 2;
    FrameState.lastButton = 0;
    MSG msg;
    while (FrameState.lastButton == 0) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) return 0;  // the quit message
        if (got < 0) {
            // No input can come any more (no window left to answer): as the close box.
            FrameState.lastButton = 2;
            break;
        }
        if (MainWindow && IsDialogMessageA(MainWindow, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return FrameState.lastButton;
}

// ---------------------------------------------------------------- fatal reports

void ReportFatalErrorWithCode(int exitCode, const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3) {
    EndWithReport(exitCode, MB_ICONHAND, text, arg1, arg2, arg3);
}

void ReportBlockingErrorWithCode(int exitCode, const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3) {
    EndWithReport(exitCode, MB_ICONEXCLAMATION, text, arg1, arg2, arg3);
}

void ReportFatalError(const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3) {
    ReportFatalErrorWithCode(2, text, arg1, arg2, arg3);
}

void ReportBlockingError(const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3) {
    ReportBlockingErrorWithCode(3, text, arg1, arg2, arg3);
}
