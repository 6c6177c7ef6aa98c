// The file replace confirmation: before a confirming record overwrites a file that
// already exists, a modal dialog (template 104) names the folder and the file, compares
// the existing file with the package's (size and last-write time, each with the file's
// shell icon) and offers "&Yes", "Yes to &All", "&No" and "Cancel". "Yes to &All" is
// remembered for the rest of the process.
#include <cstdio>
#include <cstring>

#include "description/records.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/frame.h"
#include "ui/message_text.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/shell.h"
#include "winapi/system.h"

using namespace winapi;

int ReplaceAllChosen = 0;

namespace {

constexpr int ReplaceTemplate = 104;
constexpr int YesToAll = 1405;
constexpr int QuestionLine = 1400;
constexpr int ExistingText = 1401;
constexpr int ExistingIcon = 1402;
constexpr int NewText = 1403;
constexpr int NewIcon = 1404;

// What the dialog shows: the 13019 line, the two 13020 texts and the shell icon.
struct ReplaceQuestion {
    char line[1024];
    char existing[MessageSlotSize];
    char offered[MessageSlotSize];
    HICON icon;
};

// Message 13020 for a file of size bytes last written at time (calendar time as stored,
// not made local). A time that does not convert shows no month name.
void DescribeFile(char* out, size_t capacity, DWORD size, const FILETIME& time) {
    SYSTEMTIME st{};
    bool converted = FileTimeToSystemTime(&time, &st) && st.wMonth >= 1 && st.wMonth <= 12;
    char month[MessageSlotSize] = "";
    if (converted) std::snprintf(month, sizeof month, "%s", LoadMessageText(13020u + st.wMonth));
    else st = SYSTEMTIME{};
    const intptr_t args[] = {static_cast<intptr_t>(size),   static_cast<intptr_t>(st.wDay),
                             reinterpret_cast<intptr_t>(month), static_cast<intptr_t>(st.wYear),
                             static_cast<intptr_t>(st.wHour), static_cast<intptr_t>(st.wMinute),
                             static_cast<intptr_t>(st.wSecond)};
    FormatMessageTextArgs(out, capacity, LoadMessageText(13020), args, 7);
}

// Message 13019 with the folder (drive and folder, with its trailing backslash) and the
// file's name and extension.
void NameTarget(char* out, size_t capacity, const char* path) {
    char folder[MAX_PATH] = "";
    const char* name = path;
    if (const char* last = FindLastChar(path, '\\')) {
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(last - path + 1), path);
        name = last + 1;
    } else if (path[0] && path[1] == ':') {
        std::snprintf(folder, sizeof folder, "%.2s", path);
        name = path + 2;
    }
    FormatMessageText(out, capacity, LoadMessageText(13019), reinterpret_cast<intptr_t>(folder),
                      reinterpret_cast<intptr_t>(name), 0);
}

}  // namespace

INT_PTR ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* q = reinterpret_cast<const ReplaceQuestion*>(lParam);
            SetDlgItemTextA(dialog, QuestionLine, q->line);
            SetDlgItemTextA(dialog, ExistingText, q->existing);
            SetDlgItemTextA(dialog, NewText, q->offered);
            if (q->icon) {
                SendDlgItemMessageA(dialog, ExistingIcon, STM_SETICON, reinterpret_cast<WPARAM>(q->icon), 0);
                SendDlgItemMessageA(dialog, NewIcon, STM_SETICON, reinterpret_cast<WPARAM>(q->icon), 0);
            }
            return SilentMode ? FALSE : TRUE;
        }
        case WM_COMMAND: {
            // Only the four buttons end it (the close box and Escape come as Cancel).
            int id = LOWORD(wParam);
            if (id == IDYES || id == IDNO || id == IDCANCEL || id == YesToAll) EndDialog(dialog, id);
            return TRUE;
        }
        case WM_DESTROY: return TRUE;
        default: return FALSE;
    }
}

int ConfirmReplace(const ActionRecord* record) {
    if (UninstallMode == 3 || SilentMode || ReplaceAllChosen) return IDYES;
    const char* target = record && record->TargetPath ? record->TargetPath : "";
    BufferedFile* file = OpenBufferedFile(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_BUFFERED_FILE) return IDYES;  // the file actions meet a locked file themselves
    FILETIME written{};
    GetBufferedFileTime(file, nullptr, nullptr, &written);
    DWORD size = SeekBufferedFile(file, 0, nullptr, FILE_END);
    CloseBufferedFile(file);

    static ReplaceQuestion q;
    NameTarget(q.line, sizeof q.line, target);
    DescribeFile(q.existing, sizeof q.existing, size, written);
    FILETIME offered{record->FileTime[1], record->FileTime[0]};
    DescribeFile(q.offered, sizeof q.offered, record->NewSize, offered);
    SHFILEINFOA info{};
    q.icon = SHGetFileInfoA(target, 0, &info, sizeof info, SHGFI_ICON) ? info.hIcon : nullptr;

    INT_PTR result = DialogBoxParamA(ResourceModule, MAKEINTRESOURCEA(ReplaceTemplate), MainWindow,
                                     ReplaceDialogProc, reinterpret_cast<LPARAM>(&q));
    if (q.icon) DestroyIcon(q.icon);
    int answer;
    if (result == YesToAll) {
        ReplaceAllChosen = 1;
        answer = IDYES;
    } else if (result == IDYES || result == IDNO || result == IDCANCEL) {
        answer = static_cast<int>(result);
    } else {
        // Not a Yes: the executor would skip the file and report success. Cancel stops
        // the run, and the rollback puts everything back.
        LogLine("replace confirmation: the dialog could not be shown (result %ld), answered Cancel",
                static_cast<long>(result));
        answer = IDCANCEL;
    }
    LogLine("replace confirmation: \"%s\" answer %d%s", target, answer, ReplaceAllChosen ? " (yes to all)" : "");
    return answer;
}
