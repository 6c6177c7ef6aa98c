// Interim forms of the replace confirmation and the text-entry page, until the dialog
// and the wizard page are built: the confirmation asks a Yes/No/Cancel message box
// naming the folder and the file, the text entry answers as in a silent run. Both say
// in the run log that they are the interim forms.
#include <cstring>
#include <string>

#include "description/records.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

int ConfirmReplace(ActionRecord* record) {
    if (UninstallMode == 3 || SilentMode) return IDYES;
    const char* target = record && record->TargetPath ? record->TargetPath : "";
    HANDLE file = CreateFileA(target, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return IDYES;
    CloseHandle(file);

    // Folder text with its trailing backslash, file text after it.
    const char* name = target;
    for (const char* p = target; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    std::string folder(target, static_cast<size_t>(name - target));
    char text[1024];
    FormatMessageText(text, sizeof text, LoadMessageText(13019), reinterpret_cast<intptr_t>(folder.c_str()),
                      reinterpret_cast<intptr_t>(name), 0);
    LogLine("replace confirmation (interim message box): %s", target);
    return ShowMessage(MainWindow, text, LoadMessageText(11003), MB_YESNOCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
}

const char* AskText(ActionRecord* record) {
    LogLine("text entry (interim page): answered as in a silent run, no text");
    return nullptr;
}
