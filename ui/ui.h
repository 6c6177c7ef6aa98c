// User-interface operations that the lower subsystems call: message texts, message boxes
// and fatal reports, and the progress display of the main window.
//
// The bodies in ui_fallback.cpp are minimal stand-ins (texts by id, reports on standard
// error, no window) until the user interface itself is built; the declarations are the
// interface the rest of the program calls.
#pragma once
#include <cstdint>

#include "winapi/types.h"

// ---- Message texts ----
// The text of a message id; valid until four further calls.
const char* LoadMessageText(winapi::DWORD id);

// ---- Message boxes and fatal errors ----
int ShowMessage(winapi::HWND owner, const char* text, const char* caption, winapi::UINT flags);
// Arguments fill the text's placeholders in order. arg1 == -1 selects the delete
// question: arg2 is then the path of the damaged file and text is shown unformatted.
[[noreturn]] void ReportFatalError(const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3);
[[noreturn]] void ReportBlockingError(const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3);
[[noreturn]] void ReportFatalErrorWithCode(int exitCode, const char* text, intptr_t arg1,
                                           intptr_t arg2, intptr_t arg3);
[[noreturn]] void ReportBlockingErrorWithCode(int exitCode, const char* text, intptr_t arg1,
                                              intptr_t arg2, intptr_t arg3);
// Called by every fatal report just before the process would end, with the exit code and
// the text. Null (the default) lets the report end the process. A hook may end the run
// its own way without returning (exception, longjmp): a test harness that must survive
// the report, or a tool that words the verdict itself. When it returns, the report goes
// on and ends the process.
using FatalReportHook = void (*)(int exitCode, const char* text);
extern FatalReportHook FatalReportHandler;

// ---- Main window and progress ----
void ShowProgressPage(winapi::DWORD total, bool twoBars);
void SetUpperBarRange(winapi::DWORD total);
void SetLowerBarRange(winapi::DWORD total);
// A negative position leaves that bar unchanged; a null or empty text that line.
void SetProgress(long upperPos, long lowerPos, const char* upperText, const char* lowerText);
// Called by the decompressor for each block it takes.
void AdvanceFileProgress(winapi::DWORD bytes);
void CloseProgressPage();
void SetFrameButtons(int set, bool enabled);
// Id of the last frame button pressed (1 or 2), 0 while a page waits for an answer.
int LastFrameButton();
void PumpMessages();

// Per-file progress, set by the file operations before each file: the byte count to
// expect, the bytes done so far, the number of stages and the current stage (1-based).
struct FileProgressState {
    winapi::DWORD size;
    winapi::DWORD done;
    winapi::DWORD stages;
    winapi::DWORD stage;
};
extern FileProgressState FileProgress;

// The frame's progress and button state: bar ranges and positions, the button set (plus
// 0x10000 while enabled) and the value before its last change, the last button pressed.
struct FrameStateBlock {
    winapi::DWORD upperRange, upperPos;
    winapi::DWORD lowerRange, lowerPos;
    winapi::DWORD buttonState, previousButtonState;
    int lastButton;
};
extern FrameStateBlock FrameState;

// ---- Status report to the systems-management interface ----
// Only in SmsMode; record is the record the status belongs to, or null for none.
struct ActionRecord;
void ReportStatus(const ActionRecord* record, int code, const char* text);
