// The question pages shown in the frame's content area in place of the progress page:
// the choice among installed versions (template 106), the destination folder and the
// free text entry (template 105), the choice of packages to remove (template 103), and
// the shell's folder browser that the Browse button opens.
//
// Every page follows one frame (OpenPage, WaitOnPage, ClosePage): the progress page
// hidden, the page a child of the frame with PageProc, the question icon, the frame's
// buttons "OK" and "Cancel", the question sound, CancelState 0 while it waits (so that
// the frame's Cancel answers the page), then everything as it was. In silent runs and
// silent component uninstalls no page shows and each answers its silent value. The run
// log names every page, its answer and why an answer was refused.
#include <cstdio>
#include <cstring>
#include <string>

#include "description/records.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/frame.h"
#include "ui/message_text.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/paths.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

int BrowseMode = 0;

namespace {

constexpr int RemovalTemplate = 103;
constexpr int EntryTemplate = 105;
constexpr int VersionTemplate = 106;

constexpr size_t AnswerCapacity = 512;  // a text entry's answer: 511 characters
constexpr size_t RemovalLineLimit = 1023;

char g_folder[MAX_PATH] = "";   // the folder accepted last; the next proposal without a key
char g_browsed[MAX_PATH] = "";  // the folder browser's answer

// The page's state while it waits: what the frame looked like before it opened.
struct OpenedPage {
    HWND page;
    DWORD buttonState;
    int cancelState;
};

// The common opening: nothing without a frame or when the page cannot be made.
bool OpenPage(int templateId, OpenedPage* opened) {
    opened->page = nullptr;
    if (!MainWindow) return false;
    opened->buttonState = FrameState.buttonState;
    opened->cancelState = CancelState;
    HideProgressPageForPage();
    opened->page = CreateDialogParamA(ResourceModule, MAKEINTRESOURCEA(templateId), MainWindow, PageProc, 0);
    if (!opened->page) {
        ShowProgressPageAgain();
        return false;
    }
    ShowFrameIcon(IDI_QUESTION);
    SetFrameButtons(3, true);
    PlacePage(opened->page);
    ShowWindow(opened->page, SW_SHOW);
    MessageBeep(MB_ICONQUESTION);
    CancelState = 0;
    return true;
}

// Waits for a frame button with the buttons as they are: 1 for OK, anything else is a
// Cancel (the close box, the end of input, a quit message).
bool WaitOnPage() { return WaitForFrameButton(false, false, false) == 1; }

void ClosePage(const OpenedPage& opened) {
    CancelState = opened.cancelState;
    DestroyWindow(opened.page);
    ShowFrameIcon(nullptr);
    ShowProgressPageAgain();
    SetFrameButtons(static_cast<int>(opened.buttonState & 0xFFFF), (opened.buttonState & 0x10000) != 0);
}

void FocusControl(HWND page, int id) {
    if (!SilentMode) SetFocus(GetDlgItem(page, id));
}

// The text of a message with one text argument, in buffer.
const char* Formatted(char* buffer, size_t capacity, DWORD id, const char* arg) {
    FormatMessageText(buffer, capacity, LoadMessageText(id), reinterpret_cast<intptr_t>(arg), 0, 0);
    return buffer;
}

// A question of the folder page, through ShowMessage with the frame as owner.
int AskAboutFolder(DWORD textId, DWORD captionId, const char* folder, UINT flags) {
    char text[1024], caption[MessageSlotSize];
    Formatted(text, sizeof text, textId, folder);
    std::snprintf(caption, sizeof caption, "%s", LoadMessageText(captionId));
    return ShowMessage(MainWindow, text, caption, flags);
}

// Whether the last character of text (not a trail byte) is a backslash.
bool EndsWithBackslash(const char* text) {
    const char* last = FindLastChar(text, '\\');
    return last && last[1] == 0;
}

// A drive's root ("C:\"): it keeps its backslash, since "C:" names the current folder
// of drive C.
bool IsDriveRoot(const char* path) {
    return std::strlen(path) == 3 && path[1] == ':' && path[2] == '\\';
}

// Removes one trailing backslash, except from a drive's root.
void RemoveTrailingBackslash(char* path) {
    if (EndsWithBackslash(path) && !IsDriveRoot(path)) path[std::strlen(path) - 1] = 0;
}

// Why Windows would refuse path as a folder name, or null when it would not: characters
// that no name may hold (<>:"|?* and control characters, a colon only after the drive
// letter). path is absolute.
const char* RefusedNameReason(const char* path) {
    for (const char* p = path; *p; p = CharNextA(p)) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (IsDBCSLeadByte(c) && p[1]) continue;
        if (c < 0x20) return "a control character";
        if (std::strchr("<>\"|?*", c)) return "a character that no name may hold";
        if (c == ':' && p != path + 1) return "a colon past the drive letter";
    }
    return nullptr;
}

// The folder that holds path (absolute, without a trailing backslash), in parent; a
// drive's root keeps its backslash. False when path has no parent.
bool ParentFolder(const char* path, char* parent, size_t capacity) {
    const char* last = FindLastChar(path, '\\');
    if (!last || last[1] == 0) return false;
    size_t n = static_cast<size_t>(last - path);
    if (n == 2 && path[1] == ':') ++n;  // "C:\"
    if (n == 0 || n >= capacity) return false;
    std::memcpy(parent, path, n);
    parent[n] = 0;
    return true;
}

// The proposal of the folder page: the programs folder and the product's name, or the
// folder chosen last when the key cannot be opened.
void ProposeFolder(const ActionRecord* record, char* proposal, size_t capacity) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        std::snprintf(proposal, capacity, "%s", g_folder);
        return;
    }
    char programs[MAX_PATH + 1] = "";
    DWORD size = MAX_PATH;
    DWORD type = 0;
    LONG read = RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(programs), &size);
    RegCloseKey(key);
    programs[size < MAX_PATH ? size : MAX_PATH] = 0;  // a value stored without its NUL
    proposal[0] = 0;
    if (read != ERROR_SUCCESS) return;
    const char* product = record && record->Header && record->Header->ProductName ? record->Header->ProductName : "";
    std::snprintf(proposal, capacity, "%s%s%s", programs, EndsWithBackslash(programs) ? "" : "\\", product);
}

// Judges an entered folder: true when accepted (full then holds the absolute folder);
// false after the message that says why not, or after the user said No.
bool AcceptFolder(const char* entered, char* full) {
    char folder[MAX_PATH];
    if (std::strlen(entered) >= MAX_PATH) {
        LogLine("folder page: refused, longer than %d characters", MAX_PATH - 1);
        AskAboutFolder(11067, 11066, entered, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    std::snprintf(folder, sizeof folder, "%s", entered);
    RemoveTrailingBackslash(folder);
    DWORD n = folder[0] ? GetFullPathNameA(folder, MAX_PATH, full, nullptr) : 0;
    const char* reason = n == 0 || n >= MAX_PATH ? "no absolute path" : RefusedNameReason(full);
    if (reason) {
        LogLine("folder page: \"%s\" refused, %s", entered, reason);
        AskAboutFolder(11067, 11066, n == 0 || n >= MAX_PATH ? entered : full, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    RemoveTrailingBackslash(full);
    DWORD attributes = GetFileAttributesA(full);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        bool yes = AskAboutFolder(11069, 11068, full, MB_YESNO | MB_ICONQUESTION) == IDYES;
        LogLine("folder page: \"%s\" exists, %s", full, yes ? "accepted" : "not taken");
        return yes;
    }
    char parent[MAX_PATH];
    if (attributes == INVALID_FILE_ATTRIBUTES && ParentFolder(full, parent, sizeof parent) &&
        DirectoryExists(parent)) {
        bool yes = AskAboutFolder(11065, 11064, full, MB_YESNO | MB_ICONQUESTION) == IDYES;
        LogLine("folder page: \"%s\" to be made, %s", full, yes ? "accepted" : "not taken");
        return yes;
    }
    LogLine("folder page: \"%s\" refused, %s", full,
            attributes != INVALID_FILE_ATTRIBUTES ? "a file has that name" : "its parent folder does not exist");
    AskAboutFolder(11067, 11066, full, MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// The text entry's kinds (bits 0x70 of ValueType).
enum EntryKind { PlainEntry = 0x00, LowerEntry = 0x10, UpperEntry = 0x20, DigitsEntry = 0x30,
                 FolderEntry = 0x40, OpenFileEntry = 0x50, SaveFileEntry = 0x60 };
constexpr DWORD HiddenEntry = 0x80;

// Fits the edit of page 105 to the kind: small letters, capitals or digits only; Browse
// for folders and files, else the edit reaches to where the button ended.
void PrepareEntry(HWND page, int kind, bool hidden) {
    HWND edit = GetDlgItem(page, 1500);
    HWND browse = GetDlgItem(page, 1501);
    DWORD style = static_cast<DWORD>(GetWindowLongA(edit, GWL_STYLE));
    if (kind == LowerEntry) style |= ES_LOWERCASE;
    if (kind == UpperEntry) style |= ES_UPPERCASE;
    if (kind == DigitsEntry) style |= ES_NUMBER;
    SetWindowLongA(edit, GWL_STYLE, static_cast<LONG>(style));
    if (hidden) SendMessageA(edit, EM_SETPASSWORDCHAR, '*', 0);
    if (kind >= FolderEntry && kind <= SaveFileEntry) {
        BrowseMode = (kind - FolderEntry) >> 4;
        return;
    }
    RECT e, b;
    GetWindowRect(edit, &e);
    GetWindowRect(browse, &b);
    ShowWindow(browse, SW_HIDE);
    SetWindowPos(edit, nullptr, 0, 0, b.right - e.left, e.bottom - e.top, SWP_NOMOVE | SWP_NOZORDER);
}

// At most limit bytes of text, not ending inside a double-byte character.
std::string CutText(const char* text, size_t limit) {
    const char* end = text;
    while (*end && static_cast<size_t>(CharNextA(end) - text) <= limit) end = CharNextA(end);
    return std::string(text, static_cast<size_t>(end - text));
}

bool OnlyDigits(const char* text) {
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// What the folder browser's callback needs: the start folder and whether the browser
// was asked for a status line.
struct BrowseStart {
    const char* folder;
    bool statusLine;
};

// The folder browser's callback: the start folder selected when it opens, and with a
// status line the start folder, then each selected folder, in its display form.
int BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data) {
    const auto* start = reinterpret_cast<const BrowseStart*>(data);
    char path[MAX_PATH] = "";
    const char* shown = nullptr;
    if (message == BFFM_INITIALIZED) {
        SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(start->folder));
        shown = start->folder;
    } else if (message == BFFM_SELCHANGED && SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path)) {
        shown = path;
    }
    if (shown && start->statusLine) {
        char display[MAX_PATH];
        ShortenDisplayPath(shown, display, sizeof display);
        SendMessageA(browser, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(display));
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- version selection

int SelectVersion(bool forComponent, const VersionCandidates* candidates, const ActionRecord* record) {
    int count = candidates ? candidates->count : 0;
    if (count > MaxVersionCandidates) count = MaxVersionCandidates;
    if (count <= 0) return 2;  // nothing to choose from
    if (FrameHidden()) {
        LogLine("version page: not shown, the last of %d candidates", count);
        return 0x1000 + count - 1;
    }
    OpenedPage opened;
    if (!OpenPage(VersionTemplate, &opened)) {
        LogLine("version page: no page, cancelled");
        return 2;
    }
    HWND page = opened.page;
    SetDlgItemTextA(page, 1601, LoadMessageText(forComponent ? 11014 : 11012));
    const char* name = "";
    if (forComponent && record && record->Component && record->Component->DisplayName)
        name = record->Component->DisplayName;
    else if (!forComponent && record && record->Header && record->Header->ProductTitle)
        name = record->Header->ProductTitle;
    HWND list = GetDlgItem(page, 1600);
    const char* const* versions = forComponent ? candidates->componentVersions : candidates->productVersions;
    LRESULT lastLine = -1;
    for (int i = 0; i < count; ++i) {
        const char* version = versions[i] ? versions[i] : "";
        if (i > 0 && lstrcmpiA(version, versions[i - 1] ? versions[i - 1] : "") == 0) continue;
        char line[MessageSlotSize];
        FormatMessageText(line, sizeof line, LoadMessageText(11030), reinterpret_cast<intptr_t>(name),
                          reinterpret_cast<intptr_t>(version), 0);
        lastLine = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
        SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(lastLine), 0x1000 + i);
    }
    SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(lastLine), 0);
    FocusControl(page, 1600);
    int answer = 2;
    if (WaitOnPage()) {
        LRESULT selected = SendMessageA(list, LB_GETCURSEL, 0, 0);
        answer = static_cast<int>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(selected < 0 ? 0 : selected), 0));
    }
    ClosePage(opened);
    LogLine("version page: answer 0x%x", static_cast<unsigned>(answer));
    return answer;
}

// ---------------------------------------------------------------- destination folder

const char* ChooseDestinationFolder(const ActionRecord* record) {
    if (FrameHidden() || !MainWindow) {
        LogLine("folder page: not shown, no folder");
        return nullptr;
    }
    char proposal[MAX_PATH];
    ProposeFolder(record, proposal, sizeof proposal);
    OpenedPage opened;
    if (!OpenPage(EntryTemplate, &opened)) {
        LogLine("folder page: no page, cancelled");
        return nullptr;
    }
    HWND page = opened.page;
    SetDlgItemTextA(page, 1500, proposal);
    BrowseMode = 0;
    const char* answer = nullptr;
    while (!answer) {
        MessageBeep(MB_ICONQUESTION);
        FocusControl(page, 1500);
        if (!WaitOnPage()) {
            LogLine("folder page: cancelled");
            break;
        }
        ShowWindow(page, SW_HIDE);
        char entered[1024] = "";
        GetDlgItemTextA(page, 1500, entered, sizeof entered);
        char full[MAX_PATH];
        if (AcceptFolder(entered, full)) {
            std::snprintf(g_folder, sizeof g_folder, "%s", full);
            answer = g_folder;
            LogLine("folder page: answer \"%s\"", g_folder);
            break;
        }
        // The message put the progress page back; the folder page takes its place again.
        HideProgressPageForPage();
        SetFrameButtons(3, true);
        CancelState = 0;
        ShowWindow(page, SW_SHOW);
    }
    ClosePage(opened);
    return answer;
}

// ---------------------------------------------------------------- removal selection

int SelectForRemoval(ActionRecord* list) {
    if (FrameHidden() || !MainWindow) {
        LogLine("removal page: not shown, cancelled");
        return 2;
    }
    OpenedPage opened;
    if (!OpenPage(RemovalTemplate, &opened)) {
        LogLine("removal page: no page, cancelled");
        return 2;
    }
    HWND page = opened.page;
    EnableWindow(GetDlgItem(MainWindow, FrameButton1), FALSE);  // until a line is selected
    HWND box = GetDlgItem(page, 1300);
    HDC dc = GetDC(box);
    HGDIOBJ oldFont = dc ? SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT)) : nullptr;
    LONG widest = 0;
    for (ActionRecord* entry = list; entry; entry = entry->Next) {
        std::string line = CutText(entry->Text ? entry->Text : "", RemovalLineLimit);
        LRESULT at = SendMessageA(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        SendMessageA(box, LB_SETITEMDATA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(entry));
        SIZE extent = {0, 0};
        if (dc && GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &extent) && extent.cx > widest)
            widest = extent.cx;
    }
    if (dc) {
        if (oldFont) SelectObject(dc, oldFont);
        ReleaseDC(box, dc);
    }
    SendMessageA(box, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 10), 0);
    FocusControl(page, 1300);
    int answer = 2;
    if (WaitOnPage()) {
        answer = 1;
        LRESULT lines = SendMessageA(box, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < lines; ++i) {
            auto* entry = reinterpret_cast<ActionRecord*>(SendMessageA(box, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
            if (!entry) continue;
            entry->Options = SendMessageA(box, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0 ? 'Y' : 'N';
            LogLine("removal page: %c %s", entry->Options, entry->Text ? entry->Text : "");
        }
    }
    ClosePage(opened);
    LogLine("removal page: answer %d", answer);
    return answer;
}

// ---------------------------------------------------------------- text entry

const char* AskText(ActionRecord* record) {
    if (!record) return nullptr;
    if (FrameHidden() || !MainWindow) {
        LogLine("text page: not shown, no answer");
        return nullptr;
    }
    const int kind = static_cast<int>(record->ValueType & 0x70);
    const bool hidden = (record->ValueType & HiddenEntry) != 0;
    const int slot = static_cast<int>(record->ValueType & 0x0F);
    OpenedPage opened;
    if (!OpenPage(EntryTemplate, &opened)) {
        LogLine("text page: no page, cancelled");
        return nullptr;
    }
    HWND page = opened.page;
    if (kind == 0x70) LogLine("text page: entry kind 0x70 is not defined, taken as plain text");
    PrepareEntry(page, kind == 0x70 ? PlainEntry : kind, hidden);
    SetDlgItemTextA(page, 1503, record->Text ? record->Text : "");
    // The proposal as the kind shapes typed text.
    std::string proposal = record->Name ? record->Name : "";
    if (kind == LowerEntry) CharLowerA(proposal.data());
    if (kind == UpperEntry) CharUpperA(proposal.data());
    SetDlgItemTextA(page, 1500, proposal.c_str());
    const char* answer = nullptr;
    while (true) {
        MessageBeep(MB_ICONQUESTION);
        PumpMessages();
        FocusControl(page, 1500);
        if (!WaitOnPage()) {
            LogLine("text page: cancelled");
            break;
        }
        char text[AnswerCapacity] = "";
        GetDlgItemTextA(page, 1500, text, sizeof text);
        if (kind == DigitsEntry && !OnlyDigits(text)) {
            LogLine("text page: refused, digits only");
            MessageBeep(MB_ICONEXCLAMATION);
            SetFrameButtons(3, true);
            CancelState = 0;
            continue;
        }
        if (kind == LowerEntry) CharLowerA(text);
        if (kind == UpperEntry) CharUpperA(text);
        char* copy = DuplicateText(text);
        if (slot < ResultSlotCount && record->Header) {
            HeapFreeBlock(record->Header->ResultSlots[slot]);
            record->Header->ResultSlots[slot] = copy;
            LogLine("text page: answer in slot %d: %s", slot, hidden ? "(hidden)" : text);
        } else {
            // The header has ten slots: the answer only goes back to the record.
            LogLine("text page: slot %d does not exist, the answer is kept in no slot: %s", slot,
                    hidden ? "(hidden)" : text);
        }
        answer = copy;
        break;
    }
    ClosePage(opened);
    return answer;
}

// ---------------------------------------------------------------- folder browser

const char* BrowseForFolder(const char* startFolder, const char* title, UINT flags, HWND owner) {
    if (!ComInitialised()) return nullptr;
    char start[MAX_PATH] = "";
    if (startFolder && *startFolder) {
        std::snprintf(start, sizeof start, "%s", startFolder);
        if (std::strlen(start) > 1) RemoveTrailingBackslash(start);
    } else if (!GetCurrentDirectoryA(sizeof start, start)) {
        start[0] = 0;
    }
    std::snprintf(g_browsed, sizeof g_browsed, "%s", start);
    char caption[MessageSlotSize];
    std::snprintf(caption, sizeof caption, "%s", title ? title : LoadMessageText(11073));
    char displayName[MAX_PATH] = "";
    BROWSEINFOA info{};
    info.hwndOwner = owner;
    info.pidlRoot = nullptr;
    info.pszDisplayName = displayName;
    info.lpszTitle = caption;
    info.ulFlags = flags | BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    BrowseStart browseStart{start, (flags & BIF_STATUSTEXT) != 0};
    info.lParam = reinterpret_cast<LPARAM>(&browseStart);
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (!chosen) return nullptr;
    char path[MAX_PATH];
    if (SHGetPathFromIDListA(chosen, path)) std::snprintf(g_browsed, sizeof g_browsed, "%s", path);
    IMalloc* allocator = nullptr;
    if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
        allocator->Free(chosen);
        allocator->Release();
    } else {
        CoTaskMemFree(chosen);
    }
    return g_browsed;
}
