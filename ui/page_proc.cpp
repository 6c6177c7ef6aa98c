// The dialog procedure shared by every page shown in the frame's content area.
//
// The pages themselves hold no OK or Cancel: whatever command a page does not handle goes
// on to the frame, so that Enter and Escape inside a page, like a click on the frame's own
// buttons, answer as the frame's first or second button. A page handles its Browse button
// (page 105) and the selection buttons of its list (page 103) itself.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/process_state.h"
#include "ui/frame.h"
#include "ui/message_text.h"
#include "ui/ui.h"

using namespace winapi;

namespace {

constexpr int EntryEdit = 1500;
constexpr int BrowseButton = 1501;
constexpr int RemovalList = 1300;
constexpr int SelectAllButton = 1301;
constexpr int DeselectAllButton = 1302;

// The filter list of the file dialogs: message 11074 with every "|" made a NUL (a "|"
// byte inside a double-byte character stays), ending in two NULs.
void FileFilter(char* filter, size_t capacity) {
    std::snprintf(filter, capacity - 1, "%s", LoadMessageText(11074));
    size_t n = std::strlen(filter);
    filter[n + 1] = 0;
    for (char* bar = FindChar(filter, '|'); bar; bar = FindChar(bar + 1, '|')) *bar = 0;
}

// The file dialog of BrowseMode 1 (open) or 2 (save), starting from the edit's text.
bool BrowseForFile(const char* edited, char* chosen, size_t capacity) {
    char filter[MessageSlotSize + 2];
    FileFilter(filter, sizeof filter);
    char folder[MAX_PATH] = "";
    const char* name = edited;
    if (const char* last = FindLastChar(edited, '\\')) {
        size_t n = static_cast<size_t>(last - edited);
        if (n == 2 && edited[1] == ':') ++n;  // a drive's root keeps its backslash
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(n), edited);
        name = last + 1;
    }
    std::snprintf(chosen, capacity, "%s", name);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = MainWindow;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = chosen;
    ofn.nMaxFile = static_cast<DWORD>(capacity);
    ofn.lpstrInitialDir = edited[0] && folder[0] ? folder : nullptr;
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_NOTESTFILECREATE |
                (BrowseMode == 1 ? OFN_FILEMUSTEXIST : OFN_OVERWRITEPROMPT);
    return BrowseMode == 1 ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
}

void Browse(HWND page) {
    char edited[MAX_PATH] = "";
    GetDlgItemTextA(page, EntryEdit, edited, sizeof edited);
    if (BrowseMode == 0) {
        InitialiseCom();
        const char* folder = BrowseForFolder(edited, nullptr, 0, MainWindow);
        ReleaseCom();
        if (folder) SetDlgItemTextA(page, EntryEdit, folder);
        return;
    }
    char chosen[MAX_PATH];
    if (BrowseForFile(edited, chosen, sizeof chosen)) SetDlgItemTextA(page, EntryEdit, chosen);
}

// The removal list after a click or a selection button: its first line stands for all
// lines; "OK" can be pressed only while a line is selected.
void FollowSelection(HWND page, int command) {
    HWND list = GetDlgItem(page, RemovalList);
    if (command == SelectAllButton) SendMessageA(list, LB_SETSEL, TRUE, -1);
    else if (command == DeselectAllButton) SendMessageA(list, LB_SETSEL, FALSE, -1);
    else if (SendMessageA(list, LB_GETSEL, 0, 0) > 0) SendMessageA(list, LB_SETSEL, TRUE, -1);
    LRESULT selected = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
    if (MainWindow) EnableWindow(GetDlgItem(MainWindow, FrameButton1), selected > 0);
}

}  // namespace

INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return SilentMode ? FALSE : TRUE;  // TRUE: the default focus
        case WM_DESTROY: return TRUE;
        case WM_COMMAND: {
            int id = LOWORD(wParam);
            if (id == BrowseButton && HIWORD(wParam) == BN_CLICKED) {
                Browse(page);
            } else if (id == RemovalList || id == SelectAllButton || id == DeselectAllButton) {
                FollowSelection(page, id);
            } else if (HWND frame = GetParent(page)) {
                SendMessageA(frame, WM_COMMAND, wParam, lParam);
            }
            return TRUE;
        }
        default: return FALSE;
    }
}
