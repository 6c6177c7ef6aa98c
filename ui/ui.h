// User-interface operations that the rest of the program calls: message texts, message
// boxes and fatal reports, the main window (frame) with its progress page and button sets,
// the question and text pages, and the running-programs check.
//
// Everything works in each back end of the windowing layer (a window under X11, the
// terminal, or nothing shown); in silent runs the frame exists but is never shown, and
// every question answers its default.
#pragma once
#include <cstddef>
#include <cstdint>

#include "winapi/types.h"

// ---- Message texts ----
// The text of a message id; valid until four further calls.
const char* LoadMessageText(winapi::DWORD id);

// ---- Message boxes, questions and fatal errors ----
// The message box of the whole program: Windows message-box flags (buttons, icon, default
// button, task-modal; bit 31: the text is shown unchanged and may be RTF) and answer codes
// (1 OK, 2 Cancel, 6 Yes, 7 No). Answers the default button without showing anything in
// silent runs; shows OK, OK/Cancel, Yes/No and Accept/Exit questions inside the frame, the
// others (and everything while there is no frame) as a system message box.
int ShowMessage(winapi::HWND owner, const char* text, const char* caption, winapi::UINT flags);
// A question in the frame: the texts joined with an empty line between them (text2 and
// text3 may be null), line feeds made CR LF. icon is null or one of the stock icons
// IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK; buttonSet is a frame button set
// (0 to 5, plus 0x100 or 0x200 to make the second button the default).
int ShowQuestionPage(winapi::LPCSTR icon, int buttonSet, const char* text1, const char* text2,
                     const char* text3);
// One text in the frame: RTF when it begins "{\rtf", else plain text (a static text below
// 11 lines, a scrolling read-only edit from 11 lines on).
int ShowTextPage(winapi::LPCSTR icon, int buttonSet, const char* text);
// Runs the message loop until a frame button is pressed: its id (1 or 2); 2 when there is
// no frame or no input can come any more; 0 after a quit message. With applyButtons the
// buttons are enabled first (and the default one focused with moveFocus).
int WaitForFrameButton(bool moveFocus, bool secondIsDefault, bool applyButtons);
// wsprintf-style formatting of a message text with up to three arguments ("%s" takes a
// text pointer, "%d", "%u", "%x", "%c" a number; flags, width and precision as usual;
// "%%" is a percent sign). The result is cut to capacity - 1 bytes at a character
// boundary; a missing or null text argument prints "(null)". Answers the length.
int FormatMessageText(char* out, size_t capacity, const char* format, intptr_t arg1, intptr_t arg2,
                      intptr_t arg3);
// The same with count arguments from args (texts with more than three placeholders).
int FormatMessageTextArgs(char* out, size_t capacity, const char* format, const intptr_t* args, int count);
// Arguments fill the text's placeholders in order. arg1 == -1 selects the delete
// question: arg2 is then the path of the damaged file and text is shown unformatted.
[[noreturn]] void ReportFatalError(const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3);
[[noreturn]] void ReportBlockingError(const char* text, intptr_t arg1, intptr_t arg2, intptr_t arg3);
[[noreturn]] void ReportFatalErrorWithCode(int exitCode, const char* text, intptr_t arg1,
                                           intptr_t arg2, intptr_t arg3);
[[noreturn]] void ReportBlockingErrorWithCode(int exitCode, const char* text, intptr_t arg1,
                                              intptr_t arg2, intptr_t arg3);
// Called by every fatal report first, before anything is shown, with the exit code and the
// message as it would be shown (formatted; for the delete question the text unchanged).
// Null (the default) lets the report go on. A hook may end the run its own way without
// returning (exception, longjmp): a test harness that must survive the report, or a tool
// that words the verdict itself. When it returns, the report goes on as without a hook:
// the message is shown, written back to a parent and to the status interface, and the
// process ends with the exit code.
using FatalReportHook = void (*)(int exitCode, const char* text);
extern FatalReportHook FatalReportHandler;

// ---- Main window and progress ----
// The frame, none when there is no frame.
extern winapi::HWND MainWindow;
// 0 or with bit 2 set: the Cancel button must not be enabled again after a child program
// has run.
extern int ButtonLock;
// The first year of the ownership line (message 11026 gets "-" and the build year when
// the package was built in another year).
constexpr const char OwnershipFirstYear[] = "1997";
// The maker's web sites, opened by the frame's link (addresses under a reserved domain
// until the maker's own are settled).
constexpr const char MakerSiteEnglish[] = "http://www.tolvane.example/";
constexpr const char MakerSiteJapanese[] = "http://www.tolvane.example/ja/";

// Creates the frame from dialog template 100 of the resource module; ends the process
// (exit code 2) when another copy runs or the frame cannot be made. Hidden in silent runs.
void CreateMainWindow();
struct PackageHeader;
// The package's titles in the frame, the child request block and the PACKSTATE block.
void ShowPackageInfo(const PackageHeader* header);
void DestroyMainWindow();
// Ends the process (exit code 3) when a window named by the header's running-program
// list exists (the frame itself excepted).
void FindRunningPrograms(const PackageHeader* header);
// Asks whether to cancel; on Yes sets CancelState to 99, disables the Cancel button and
// (with switchAnimation) plays the clip of the opposite direction.
void ConfirmCancel(bool switchAnimation);
// Answers whether the second button was enabled before (true without a frame).
bool EnableFrameButtons(bool enabled, bool secondIsDefault, bool moveFocus);
void AnimateFrame(bool on);

void ShowProgressPage(winapi::DWORD total, bool twoBars);
void SetUpperBarRange(winapi::DWORD total);
void SetLowerBarRange(winapi::DWORD total);
// A negative position leaves that bar unchanged; a null or empty text that line.
void SetProgress(long upperPos, long lowerPos, const char* upperText, const char* lowerText);
// Called by the decompressor for each block it takes.
void AdvanceFileProgress(winapi::DWORD bytes);
void CloseProgressPage();
// Button sets (first button, second button): 0 (hidden, OK), 1 (hidden, Cancel),
// 2 (hidden, Close), 3 (OK, Cancel), 4 (&Yes, &No), 5 (&Accept, E&xit); 0x100 or 0x200
// added makes the second button the default. The set and enabled state are recorded
// even while there is no frame.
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

// ---- Wizard pages ----
// Shown in the frame in place of the progress page and answered with the frame's "OK"
// and "Cancel"; in silent runs (and silent component uninstalls) nothing shows and each
// answers its silent value.
struct ActionRecord;
// The installed versions the product locator found, in the order found.
constexpr int MaxVersionCandidates = 32;
struct VersionCandidates {
    int count;
    const char* productVersions[MaxVersionCandidates];
    const char* componentVersions[MaxVersionCandidates];
};
// 0x1000 plus the index of the chosen candidate (a version equal to the one before it,
// ignoring case, has no line of its own); 2 when cancelled or without a frame. Silent:
// the last candidate. record names the product (its header's ProductTitle) or the
// component (its DisplayName).
int SelectVersion(bool forComponent, const VersionCandidates* candidates, const ActionRecord* record);
// The folder the user accepted (absolute, without a trailing backslash unless it is a
// drive's root; valid until the next call), or null when cancelled, silent or without a
// frame. The proposal is the programs folder and the header's ProductName.
const char* ChooseDestinationFolder(const ActionRecord* record);
// list: the removable entries linked by Next, each named by its Text; the first stands
// for the whole product. On OK (1) each entry's Options becomes 'Y' when selected and 'N'
// when not; otherwise 2, the entries unchanged.
int SelectForRemoval(ActionRecord* list);
// A text-entry AskUser record: prompt Text, proposal Name, ValueType's bits 0x70 the kind
// (plain, small letters, capitals, digits, folder, existing file, file to save), 0x80
// hidden, the low four bits the result slot. The answer (also stored in the header's
// result slot when the slot exists, 0 to 9), or null when cancelled, silent or without a
// frame. A hidden answer is never logged.
const char* AskText(ActionRecord* record);
// The shell's folder browser (the object system must be initialised): the chosen folder
// (valid until the next call) or null. title null: message 11073.
const char* BrowseForFolder(const char* startFolder, const char* title, winapi::UINT flags, winapi::HWND owner);
// What the Browse button of page 105 opens: 0 the folder browser, 1 the open-file
// dialog, 2 the save-file dialog.
extern int BrowseMode;

// ---- About box and programs ----
// The About box of the frame's system menu (template 107, modal to the frame).
void ShowAboutBox();
// 0 not yet probed, 1 the certificate check is not available, 2 it is.
extern int CertificateState;
// Lets the system check and show the program file's signature. 1 when the check was not
// run (probeOnly, not available, silent) or succeeded; 0 when it failed.
int ShowCertificate(winapi::HWND owner, bool probeOnly);
// Opens a document or web address through the shell; failures are not reported.
void OpenWithShell(const char* target);
// Runs commandLine and, with wait, waits for it while the windows stay responsive
// (timerCallback, when given, every timerPeriod ms). 255 when it cannot be started, 0
// when not waiting, else its exit code capped at 255 (255 when it cannot be read).
int RunAndWait(const char* commandLine, winapi::DWORD startupFlags, winapi::DWORD timerPeriod,
               void (*timerCallback)(), bool wait, int showCommand);

// ---- File replace confirmation ----
// Before a confirming record overwrites an existing file: 6 replace, 7 keep the file, 2
// cancel. Yes without a question when silent, after "Yes to All", or when TargetPath
// cannot be opened. A dialog that cannot be made answers 2 (the run stops and rolls
// back) rather than an answer the executor would take for neither.
int ConfirmReplace(const ActionRecord* record);
// Set once the user chose "Yes to All"; never cleared.
extern int ReplaceAllChosen;

// ---- Status report to the systems-management interface ----
// Only in SmsMode; record is the record the status belongs to, or null for none.
void ReportStatus(const ActionRecord* record, int code, const char* text);

