// Minimal stand-ins for the user interface until it is built: message texts are their
// ids ("#11008"), fatal reports print the text and arguments on standard error and end
// the process with the exit code, the progress display keeps its numbers and shows
// nothing. To be replaced by the real user interface.
#include <cstdio>
#include <cstdlib>

#include "ui/ui.h"

using winapi::DWORD;

FileProgressState FileProgress = {0, 0, 1, 1};
FatalReportHook FatalReportHandler = nullptr;
FrameStateBlock FrameState = {0, 0, 0, 0, 0x10001, 0x10001, 0};

namespace {

char g_slots[4][512];
int g_slot = 0;

[[noreturn]] void FallbackReport(int exitCode, const char* text, intptr_t arg1, intptr_t arg2,
                                 intptr_t arg3) {
    if (FatalReportHandler) FatalReportHandler(exitCode, text);
    if (arg1 == -1)
        std::fprintf(stderr, "fatal: %s [damaged file: %s] (exit %d)\n", text ? text : "",
                     arg2 ? reinterpret_cast<const char*>(arg2) : "", exitCode);
    else
        std::fprintf(stderr, "fatal: %s [%ld %ld %ld] (exit %d)\n", text ? text : "",
                     static_cast<long>(arg1), static_cast<long>(arg2), static_cast<long>(arg3),
                     exitCode);
    std::fflush(stderr);
    std::exit(exitCode);
}

}  // namespace

const char* LoadMessageText(DWORD id) {
    char* slot = g_slots[g_slot];
    g_slot = (g_slot + 1) % 4;
    std::snprintf(slot, sizeof g_slots[0], "#%u", static_cast<unsigned>(id));
    return slot;
}

int ShowMessage(winapi::HWND, const char* text, const char*, winapi::UINT flags) {
    // The default answer, as in a silent run.
    winapi::UINT buttons = flags & 0x0F;
    winapi::UINT defaultButton = flags & 0x300;
    if (buttons == 3 || buttons == 4)  // Yes/No/Cancel, Yes/No
        return defaultButton == 0x100 ? 7 : defaultButton == 0x200 ? 2 : 6;
    return defaultButton == 0x100 ? 2 : 1;
}

void ReportFatalError(const char* text, intptr_t a1, intptr_t a2, intptr_t a3) {
    FallbackReport(2, text, a1, a2, a3);
}
void ReportBlockingError(const char* text, intptr_t a1, intptr_t a2, intptr_t a3) {
    FallbackReport(3, text, a1, a2, a3);
}
void ReportFatalErrorWithCode(int code, const char* text, intptr_t a1, intptr_t a2, intptr_t a3) {
    FallbackReport(code, text, a1, a2, a3);
}
void ReportBlockingErrorWithCode(int code, const char* text, intptr_t a1, intptr_t a2, intptr_t a3) {
    FallbackReport(code, text, a1, a2, a3);
}

void ShowProgressPage(DWORD total, bool twoBars) {
    FrameState.lowerRange = twoBars ? 100 : total;
    FrameState.upperRange = twoBars ? total : 0;
    FrameState.upperPos = FrameState.lowerPos = 0;
}
void SetUpperBarRange(DWORD total) {
    FrameState.upperRange = total;
    FrameState.upperPos = 0;
}
void SetLowerBarRange(DWORD total) {
    FrameState.lowerRange = total;
    FrameState.lowerPos = 0;
}
void SetProgress(long upperPos, long lowerPos, const char*, const char*) {
    if (upperPos >= 0) FrameState.upperPos = static_cast<DWORD>(upperPos);
    if (lowerPos >= 0) FrameState.lowerPos = static_cast<DWORD>(lowerPos);
}
void AdvanceFileProgress(DWORD bytes) { FileProgress.done += bytes; }
void CloseProgressPage() {}
void SetFrameButtons(int set, bool enabled) {
    FrameState.previousButtonState = FrameState.buttonState;
    FrameState.buttonState = static_cast<DWORD>(set) | (enabled ? 0x10000u : 0u);
}
int LastFrameButton() { return FrameState.lastButton; }
void PumpMessages() {}
