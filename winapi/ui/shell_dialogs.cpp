// The shell's folder browser and the open and save file dialogs, as dialogs of this layer
// over the machine's drives: every back end shows them as any other dialog.
//
// Folder browser: a list of the folders in the folder being browsed (the drives at the
// top), an edit with the chosen folder, "&Open" to go into the selected folder (a double
// click does the same), OK and Cancel. The callback hears BFFM_INITIALIZED and every
// BFFM_SELCHANGED, and may send BFFM_SETSELECTIONA, BFFM_SETSTATUSTEXTA, BFFM_ENABLEOK.
//
// File dialogs: the folder's subfolders (with a trailing backslash) and the files that
// match the chosen filter, the file name edit, the filter list when there is more than one
// filter, the "&Open" or "&Save" button and Cancel. A name naming a folder goes into it; a
// pattern becomes the filter; the must-exist and overwrite-prompt options ask as Windows
// does.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "winapi/files.h"
#include "winapi/paths.h"
#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi {

using namespace ui;

namespace {

// Outlives the dialog so that CommDlgExtendedError can read it. FileDialog clears it at the start,
// which lets a caller tell a cancel (FALSE and zero) from a failure (FALSE and a code).
DWORD g_commDlgError = 0;

// Control identifiers. The list, the edit and the folder line have the same ones in both dialogs;
// the others belong to one dialog.
constexpr int kListId = 0x3741;
constexpr int kTitleId = 0x3742;
constexpr int kStatusId = 0x3743;
constexpr int kEditId = 0x3744;
constexpr int kOpenId = 0x3745;
constexpr int kFolderId = 0x3746;
constexpr int kFilterId = 0x3747;
// LBS_NOTIFY is needed for the selection and double click messages the dialog procedures act on.
// LBS_SORT must stay out: a line's index is used to look up its path or entry, so the list has to
// keep the order of insertion.
constexpr DWORD kListStyle = LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP;

bool IsFolder(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would
    // pass as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Position of the last character of path that is one of separators, or npos. The path is
// walked character by character: the trail byte of a double-byte character (0x5C in
// code page 932, as in the second byte of many Kanji) is never taken for a separator.
size_t LastSeparator(const std::string& path, const char* separators) {
    size_t found = std::string::npos;
    for (size_t i = 0; i < path.size();) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size()) {
            i += 2;
            continue;
        }
        if (std::strchr(separators, path[i])) found = i;
        ++i;
    }
    return found;
}

// Whether the path's last character (not the trail byte of one) is a backslash.
bool EndsWithBackslash(const std::string& path) {
    // The empty test is required: for an empty path size() - 1 wraps round to npos, which equals
    // the "not found" answer.
    return !path.empty() && LastSeparator(path, "\\") == path.size() - 1;
}

// Adds a backslash only where one is missing, so "C:\" and "a" give "C:\a" with no doubled
// separator.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (EndsWithBackslash(folder)) return folder + name;
    return folder + "\\" + name;
}

// The folder above a path ("" above a drive's root: the computer).
std::string ParentOf(const std::string& path) {
    std::string p = path;
    // A trailing backslash is dropped first, or the folder would come out as its own parent. A
    // root such as "C:\" keeps its backslash.
    if (p.size() > 3 && EndsWithBackslash(p)) p.pop_back();
    if (p.size() <= 3) return "";
    size_t slash = LastSeparator(p, "\\");
    if (slash == std::string::npos) return "";
    std::string parent = p.substr(0, slash);
    // "C:" alone means the current folder of that drive, so the root gets its backslash back:
    // "C:\a" has the parent "C:\".
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    return parent;
}

// The part after the last backslash, a trailing one aside: "C:\a\b\" gives "b".
std::string LastName(const std::string& path) {
    std::string p = path;
    if (p.size() > 3 && EndsWithBackslash(p)) p.pop_back();
    size_t slash = LastSeparator(p, "\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string FullPath(const std::string& path) {
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buf, nullptr);
    // Zero is a failure, and a value of MAX_PATH or more is the size that would have been needed,
    // with no usable path in buf. The path is then answered as it came.
    if (n == 0 || n >= MAX_PATH) return path;
    return buf;
}

// One line's worth of a folder listing. Under the computer the name is a drive's root, already a
// full path; elsewhere it is a bare name.
struct Entry {
    std::string name;
    bool folder = false;
};

// With patterns null only folders are listed, as the folder browser wants. With patterns, files
// that match at least one are listed as well. A folder that can't be read gives an empty list.
std::vector<Entry> ListFolder(const std::string& folder, const std::vector<std::string>* patterns) {
    std::vector<Entry> out;
    if (folder.empty()) {  // the computer: its drives
        char drives[256];
        DWORD n = GetLogicalDriveStringsA(sizeof drives, drives);
        // The buffer holds zero-terminated strings one after another, closed by an empty one; each
        // step goes past a string and its terminator.
        for (const char* p = drives; n && p < drives + n && *p; p += std::strlen(p) + 1) out.push_back(Entry{p, true});
        return out;
    }
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(Join(folder, "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            // The dialogs add their own line for the parent, with its target worked out by
            // ParentOf.
            if (name == "." || name == "..") continue;
            bool dir = fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            // Folders are never tested against the patterns; otherwise a filter such as *.txt
            // would hide the way into them.
            if (!dir) {
                if (!patterns) continue;
                bool match = false;
                for (const auto& pat : *patterns) match = match || MatchFilePattern(pat.c_str(), name.c_str());
                if (!match) continue;
            }
            out.push_back(Entry{name, dir});
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    // Folders come before files, and each group is ordered by name without regard to case.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return lstrcmpiA(a.name.c_str(), b.name.c_str()) < 0;
    });
    return out;
}

// ---- Folder browser ----

struct BrowseState {
    BROWSEINFOA* info = nullptr;
    std::string current;  // the folder listed ("" the computer)
    std::string chosen;   // the folder the edit shows and OK answers
    // Runs in step with the list box: the index of a line there is the index here. An empty path
    // stands for the computer.
    std::vector<std::string> lines;  // full paths of the list's lines
    HWND dialog = nullptr;
    // Set just when OK was pressed on an existing folder; it decides whether there is a result.
    bool answered = false;
};

// Builds one item followed by an empty one as terminator. The item is its own size, then the path
// with its zero: for "C:\a" n is 5, cb is 7 and the block takes 9 bytes. The block comes from
// malloc and belongs to the caller; null when memory runs out.
LPITEMIDLIST MakeIdList(const std::string& path) {
    size_t n = path.size() + 1;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(USHORT) + n + sizeof(USHORT)));
    if (!block) return nullptr;
    USHORT cb = static_cast<USHORT>(sizeof(USHORT) + n);
    std::memcpy(block, &cb, sizeof cb);
    std::memcpy(block + sizeof cb, path.c_str(), n);
    USHORT end = 0;
    // The terminator may fall on an odd offset, as with cb 7, so it is copied in bytewise and not
    // stored through a USHORT pointer.
    std::memcpy(block + cb, &end, sizeof end);
    return reinterpret_cast<LPITEMIDLIST>(block);
}

void Callback(BrowseState* s, UINT message, LPARAM lParam) {
    if (s->info->lpfn) s->info->lpfn(s->dialog, message, lParam, s->info->lParam);
}

// Makes a folder the current choice, shows it in the edit and tells the callback. The list of
// lines is left alone; Relist does that part.
void Choose(BrowseState* s, const std::string& folder) {
    s->chosen = folder;
    SetDlgItemTextA(s->dialog, kEditId, folder.c_str());
    LPITEMIDLIST list = MakeIdList(folder);
    Callback(s, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
    // The identifier list lives for the length of the callback, which must copy whatever it wants
    // to keep.
    std::free(list);
}

// Shows another folder without changing the choice. Every line added to the list box needs its
// push into lines, in the same order, or a selection would lead to the wrong folder.
void Relist(BrowseState* s, const std::string& folder) {
    s->current = folder;
    s->lines.clear();
    HWND list = GetDlgItem(s->dialog, kListId);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    if (!folder.empty()) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(".."));
        // Above a drive's root this is the empty path, so ".." there leads to the list of drives.
        s->lines.push_back(ParentOf(folder));
    }
    for (const auto& e : ListFolder(folder, nullptr)) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.name.c_str()));
        // A drive's name is already a full path; a folder's name needs the folder in front.
        s->lines.push_back(folder.empty() ? e.name : Join(folder, e.name));
    }
    SetDlgItemTextA(s->dialog, kFolderId, folder.empty() ? "My Computer" : folder.c_str());
}

INT_PTR BrowseProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, hence the tests for null in the messages
    // below.
    auto* s = reinterpret_cast<BrowseState*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<BrowseState*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            // Relist and Callback both use the dialog handle, so it is set before them.
            s->dialog = dialog;
            char cwd[MAX_PATH];
            std::string start = GetCurrentDirectoryA(MAX_PATH, cwd) ? cwd : "C:\\";
            Relist(s, start);
            // Set directly and not through Choose, so that the callback hears no BFFM_SELCHANGED
            // before BFFM_INITIALIZED.
            s->chosen = start;
            SetDlgItemTextA(dialog, kEditId, start.c_str());
            // Sent last: a callback that answers with BFFM_SETSELECTIONA finds the list filled,
            // and its folder replaces the default one.
            Callback(s, BFFM_INITIALIZED, 0);
            return TRUE;
        }
        case BFFM_SETSELECTIONA: {
            if (!s || !lParam) return 0;
            // A nonzero wParam says that lParam is a path string; zero says it is an identifier
            // list.
            std::string path = wParam ? reinterpret_cast<const char*>(lParam)
                                      : [&] {
                                            char p[MAX_PATH] = "";
                                            SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), p);
                                            return std::string(p);
                                        }();
            path = FullPath(path);
            // A path that is no folder leaves both the listing and the choice as they were.
            if (!IsFolder(path)) return 0;
            Relist(s, path);
            Choose(s, path);
            // A dialog procedure's own return value just says the message was handled; what the
            // sender gets back has to be stored here.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        case BFFM_SETSTATUSTEXTA:
            // The status line is created only with BIF_STATUSTEXT.
            if (s && (s->info->ulFlags & BIF_STATUSTEXT)) SetDlgItemTextA(dialog, kStatusId, reinterpret_cast<const char*>(lParam));
            return TRUE;
        case BFFM_ENABLEOK:
            EnableWindow(GetDlgItem(dialog, IDOK), lParam != 0);
            return TRUE;
        case WM_COMMAND: {
            if (!s) return FALSE;
            int id = LOWORD(wParam);
            UINT code = HIWORD(wParam);
            HWND list = GetDlgItem(dialog, kListId);
            int sel = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
            // Without a selection LB_GETCURSEL answers LB_ERR, which is negative.
            bool valid = sel >= 0 && sel < static_cast<int>(s->lines.size());
            if (id == kListId && code == LBN_SELCHANGE && valid) {
                // The ".." line of a drive's root has an empty path. The computer is no folder
                // that could be answered, so selecting that line changes no choice.
                if (!s->lines[static_cast<size_t>(sel)].empty()) Choose(s, s->lines[static_cast<size_t>(sel)]);
                return TRUE;
            }
            if ((id == kListId && code == LBN_DBLCLK) || id == kOpenId) {
                if (valid) {
                    // A copy is needed, because Relist clears the vector that holds the string.
                    std::string target = s->lines[static_cast<size_t>(sel)];
                    Relist(s, target);
                    // Going up to the computer keeps the folder chosen before, in the edit too.
                    if (!target.empty()) Choose(s, target);
                }
                return TRUE;
            }
            // Typing is not followed; the edit's text is read when OK is pressed.
            if (id == kEditId) return TRUE;
            if (id == IDOK) {
                char text[MAX_PATH] = "";
                GetDlgItemTextA(dialog, kEditId, text, MAX_PATH);
                std::string path = FullPath(text);
                // The dialog stays open after the message, so the user can correct the text.
                if (!IsFolder(path)) {
                    std::string msg = "The folder '" + std::string(text) + "' does not exist.";
                    MessageBoxA(dialog, msg.c_str(), "Browse for Folder", MB_OK | MB_ICONEXCLAMATION);
                    return TRUE;
                }
                // The edit is what counts, not the selected line, so a typed folder is answered
                // even if it was never listed.
                s->chosen = path;
                s->answered = true;
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return TRUE;
        }
        default: return FALSE;
    }
}

// ---- File dialogs ----

struct FileState {
    OPENFILENAMEA* ofn = nullptr;
    bool save = false;
    std::string current;
    std::vector<std::pair<std::string, std::string>> filters;  // name, patterns
    // Counts from zero, whereas nFilterIndex counts from one.
    int filter = 0;
    // What the list is filtered by now: the chosen filter's patterns, or those the user typed.
    std::vector<std::string> patterns;
    std::vector<Entry> entries;  // the list's lines after ".."
    bool hasParent = false;
    HWND dialog = nullptr;
    std::string title;
};

// Splits at semicolons, drops leading spaces and empty parts: "*.txt; *.log;" gives "*.txt" and
// "*.log". The result is never empty; with nothing left it is "*.*".
std::vector<std::string> SplitPatterns(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    // After a closing semicolon start equals the size; substr accepts that and gives an empty
    // part, which is dropped.
    while (start <= s.size()) {
        size_t end = s.find(';', start);
        std::string p = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!p.empty() && p.front() == ' ') p.erase(p.begin());
        if (!p.empty()) out.push_back(p);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (out.empty()) out.push_back("*.*");
    return out;
}

// Fills the list from the folder and the current patterns, so a change of patterns has to be
// stored before the call. Afterwards pointers into the old entries are no longer valid.
void FileRelist(FileState* s, const std::string& folder) {
    s->current = folder;
    HWND list = GetDlgItem(s->dialog, kListId);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    // A drive's root gets no ".." line, so this list does not climb to the drives; another drive
    // is reached by typing its path.
    s->hasParent = !ParentOf(folder).empty();
    if (s->hasParent) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("..\\"));
    s->entries = ListFolder(folder, &s->patterns);
    for (const auto& e : s->entries) {
        // The backslash is for the eye only; the entry keeps the bare name that Join needs.
        std::string line = e.folder ? e.name + "\\" : e.name;
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    SetDlgItemTextA(s->dialog, kFolderId, folder.c_str());
}

// The list line's entry; *parent for the ".." line.
const Entry* LineEntry(FileState* s, int line, bool* parent) {
    *parent = false;
    if (line < 0) return nullptr;
    if (s->hasParent) {
        if (line == 0) {
            *parent = true;
            return nullptr;
        }
        --line;
    }
    return line < static_cast<int>(s->entries.size()) ? &s->entries[static_cast<size_t>(line)] : nullptr;
}

// Goes into the folder of a list line (or up for the ".." line); false for a file's line.
bool EnterLine(FileState* s, int line) {
    bool parent;
    const Entry* e = LineEntry(s, line, &parent);
    if (parent) FileRelist(s, ParentOf(s->current));
    else if (e && e->folder) FileRelist(s, Join(s->current, e->name));
    else return false;
    return true;
}

// Neither character can be part of a Windows file name, so a name with one of them is a pattern.
bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Checks a full path against the caller's options, writes the results and closes the dialog. False
// means the user was told or declined and the dialog stays open; true means it is closing, even
// when the buffer was too small.
bool Accept(FileState* s, const std::string& full) {
    OPENFILENAMEA* ofn = s->ofn;
    std::string path = full;
    // With no separator npos + 1 wraps to 0, and the whole path is the name.
    size_t nameAt = LastSeparator(path, "\\") + 1;
    std::string name = path.substr(nameAt);
    // Added before the checks below, so that they look at the file that will be answered. With
    // "txt", "report" becomes "report.txt", while "report.v2" has a dot and stays.
    if (name.find('.') == std::string::npos && ofn->lpstrDefExt && *ofn->lpstrDefExt) path += "." + std::string(ofn->lpstrDefExt);
    std::string folder = ParentOf(path);
    bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if ((ofn->Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !IsFolder(folder)) {
        std::string msg = path + "\nThe folder does not exist.\nPlease verify the correct path was given.";
        MessageBoxA(s->dialog, msg.c_str(), s->title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if ((ofn->Flags & OFN_FILEMUSTEXIST) && !exists) {
        std::string msg = path + "\nFile not found.\nPlease verify the correct file name was given.";
        MessageBoxA(s->dialog, msg.c_str(), s->title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (s->save && (ofn->Flags & OFN_OVERWRITEPROMPT) && exists) {
        std::string msg = path + " already exists.\nDo you want to replace it?";
        if (MessageBoxA(s->dialog, msg.c_str(), s->title.c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return false;
    }
    // The terminator counts: a path of 8 characters needs nMaxFile to be at least 9.
    if (!ofn->lpstrFile || path.size() + 1 > ofn->nMaxFile) {
        g_commDlgError = FNERR_BUFFERTOOSMALL;
        // The first two bytes of the buffer tell the caller the size needed, limited to what a
        // WORD holds; the buffer must have room for them.
        if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
            WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
            std::memcpy(ofn->lpstrFile, &need, sizeof need);
        }
        // Any value other than IDOK makes FileDialog answer FALSE, and the error code set above
        // tells this case from a cancel.
        EndDialog(s->dialog, IDABORT);
        return true;
    }
    std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    size_t offset = LastSeparator(path, "\\") + 1;
    ofn->nFileOffset = static_cast<WORD>(offset);
    size_t dot = path.find_last_of('.');
    // For "C:\dir\a.txt" the name starts at 7 and the extension at 9. A dot in a folder's name or
    // at the start of the file name is no extension; the offset is then that of the terminating
    // zero.
    ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > offset ? dot + 1 : path.size());
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) lstrcpynA(ofn->lpstrFileTitle, path.c_str() + offset, static_cast<int>(ofn->nMaxFileTitle));
    ofn->nFilterIndex = static_cast<DWORD>(s->filter + 1);
    // The current folder follows the chosen file unless the caller forbids it; later relative
    // paths depend on it.
    if (!(ofn->Flags & OFN_NOCHANGEDIR)) SetCurrentDirectoryA(folder.c_str());
    EndDialog(s->dialog, IDOK);
    return true;
}

INT_PTR FileProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<FileState*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<FileState*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            s->dialog = dialog;
            OPENFILENAMEA* ofn = s->ofn;
            std::string initial = ofn->lpstrFile ? ofn->lpstrFile : "";
            std::string folder, name = initial;
            size_t slash = LastSeparator(initial, "\\/");
            if (slash != std::string::npos) {
                // The separator stays with the folder, so "C:\a.txt" gives "C:\" and not the
                // drive-relative "C:".
                folder = initial.substr(0, slash + 1);
                name = initial.substr(slash + 1);
            }
            // An initial folder that exists wins over the one in lpstrFile; the name from
            // lpstrFile is kept either way.
            if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir && IsFolder(FullPath(ofn->lpstrInitialDir)))
                folder = ofn->lpstrInitialDir;
            if (folder.empty() || !IsFolder(FullPath(folder))) {
                char cwd[MAX_PATH];
                folder = GetCurrentDirectoryA(MAX_PATH, cwd) ? cwd : "C:\\";
            }
            // ParentOf and Join work on the text of the path, so the folder has to be a full one
            // from here on.
            folder = FullPath(folder);
            HWND filters = GetDlgItem(dialog, kFilterId);
            for (const auto& f : s->filters) SendMessageA(filters, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.first.c_str()));
            SendMessageA(filters, LB_SETCURSEL, static_cast<WPARAM>(s->filter), 0);
            // Must come before FileRelist, which filters by these patterns.
            s->patterns = SplitPatterns(s->filters.empty() ? "*.*" : s->filters[static_cast<size_t>(s->filter)].second);
            FileRelist(s, folder);
            SetDlgItemTextA(dialog, kEditId, name.c_str());
            SetFocus(GetDlgItem(dialog, kEditId));
            // FALSE keeps the focus set above; TRUE would let the dialog manager give it to its
            // own first control.
            return FALSE;
        }
        case WM_COMMAND: {
            if (!s) return FALSE;
            int id = LOWORD(wParam);
            UINT code = HIWORD(wParam);
            if (id == kFilterId && code == LBN_SELCHANGE) {
                int f = static_cast<int>(SendDlgItemMessageA(dialog, kFilterId, LB_GETCURSEL, 0, 0));
                if (f >= 0 && f < static_cast<int>(s->filters.size())) {
                    s->filter = f;
                    s->patterns = SplitPatterns(s->filters[static_cast<size_t>(f)].second);
                    FileRelist(s, s->current);
                }
                return TRUE;
            }
            if (id == kListId && (code == LBN_SELCHANGE || code == LBN_DBLCLK)) {
                int line = static_cast<int>(SendDlgItemMessageA(dialog, kListId, LB_GETCURSEL, 0, 0));
                bool parent;
                const Entry* e = LineEntry(s, line, &parent);
                if (code == LBN_SELCHANGE) {
                    // Selecting a folder leaves the typed name alone, so a name can be entered
                    // first and the folder looked for afterwards.
                    if (e && !e->folder) SetDlgItemTextA(dialog, kEditId, e->name.c_str());
                    return TRUE;
                }
                // The order matters: when EnterLine answers true it has replaced the entries and e
                // must not be used. For a file it answers false without touching them.
                if (!EnterLine(s, line) && e) Accept(s, Join(s->current, e->name));
                return TRUE;
            }
            if (id == IDOK) {
                char text[MAX_PATH] = "";
                GetDlgItemTextA(dialog, kEditId, text, MAX_PATH);
                std::string typed = text;
                if (typed.empty()) {
                    // Nothing typed: go into the selected folder.
                    EnterLine(s, static_cast<int>(SendDlgItemMessageA(dialog, kListId, LB_GETCURSEL, 0, 0)));
                    return TRUE;
                }
                if (HasWildcard(typed)) {
                    // These patterns hold until another pattern is typed or a filter is chosen.
                    s->patterns = SplitPatterns(typed);
                    FileRelist(s, s->current);
                    // With the edit empty, the next OK goes into the selected folder instead of
                    // applying the pattern again.
                    SetDlgItemTextA(dialog, kEditId, "");
                    return TRUE;
                }
                // Other names are taken from the folder on show, which need not be the process's
                // current folder.
                bool absolute = (typed.size() > 1 && typed[1] == ':') || typed[0] == '\\';
                std::string full = FullPath(absolute ? typed : Join(s->current, typed));
                if (IsFolder(full)) {
                    FileRelist(s, full);
                    SetDlgItemTextA(dialog, kEditId, "");
                    return TRUE;
                }
                Accept(s, full);
                return TRUE;
            }
            if (id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return TRUE;
        }
        default: return FALSE;
    }
}

// Turns the caller's structure into a FileState, builds the dialog and runs it. The results are
// written into the structure by Accept while the dialog is still open.
BOOL FileDialog(OPENFILENAMEA* ofn, bool save) {
    g_commDlgError = 0;
    if (!ofn || ofn->lStructSize < sizeof(OPENFILENAMEA)) {
        g_commDlgError = 0xFFFF;  // CDERR_DIALOGFAILURE
        return FALSE;
    }
    FileState s;
    s.ofn = ofn;
    s.save = save;
    // The filters are pairs of zero-terminated strings, closed by an empty one. For
    // "Text\0*.txt\0\0" p moves on by 5, then by 6, and stands on the closing zero.
    for (const char* p = ofn->lpstrFilter; p && *p;) {
        std::string name = p;
        p += name.size() + 1;
        std::string patterns = *p ? p : "*.*";
        // A last name without patterns gets "*.*", and p stays on the zero that ends the loop.
        if (*p) p += patterns.size() + 1;
        s.filters.emplace_back(name, patterns);
    }
    if (s.filters.empty()) s.filters.emplace_back("All Files (*.*)", "*.*");
    // An index of zero or past the last filter selects the first one.
    s.filter = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= s.filters.size() ? static_cast<int>(ofn->nFilterIndex) - 1 : 0;
    s.title = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? "Save As" : "Open");
    bool manyFilters = s.filters.size() > 1;
    DialogTemplate t = ModalTemplate(s.title, 280, manyFilters ? 190 : 164);
    t.items.push_back(TemplateItem(WC_STATICA, -1, SS_LEFT, 7, 7, 40, 8, "Look &in:"));
    // SS_NOPREFIX shows an ampersand in a folder's name as it is, instead of underlining the next
    // letter.
    t.items.push_back(TemplateItem(WC_STATICA, kFolderId, SS_LEFT | SS_NOPREFIX, 50, 7, 223, 8));
    t.items.push_back(TemplateItem(WC_LISTBOXA, kListId, kListStyle, 7, 20, 266, 96));
    t.items.push_back(TemplateItem(WC_STATICA, -1, SS_LEFT, 7, 124, 44, 8, "File &name:"));
    t.items.push_back(TemplateItem(WC_EDITA, kEditId, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 54, 122, 162, 13));
    t.items.push_back(
        TemplateItem(WC_BUTTONA, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 223, 121, 50, 14, save ? "&Save" : "&Open"));
    t.items.push_back(TemplateItem(WC_BUTTONA, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 223, 139, 50, 14, "Cancel"));
    DialogItem filters = TemplateItem(WC_LISTBOXA, kFilterId, kListStyle, 54, 140, 162, 40);
    if (manyFilters) {
        t.items.push_back(TemplateItem(WC_STATICA, -1, SS_LEFT, 7, 142, 44, 8, "Files of &type:"));
    } else {
        // The list is still created, only hidden, because FileProc fills it and sets its selection
        // in either case.
        filters.style &= ~WS_VISIBLE;  // one filter: nothing to choose
    }
    t.items.push_back(filters);
    // The address of s reaches WM_INITDIALOG as lParam; it stays valid because RunModal returns
    // before this function does.
    HWND d = CreateDialogFromTemplate(nullptr, t, ofn->hwndOwner, FileProc, reinterpret_cast<LPARAM>(&s), true);
    if (!d) {
        g_commDlgError = 0xFFFF;
        return FALSE;
    }
    INT_PTR r = RunModal(d, ofn->hwndOwner);
    return r == IDOK;
}

}  // namespace

// Answers null when the dialog can't be created or is left without a valid OK; otherwise the
// identifier list belongs to the caller.
LPITEMIDLIST SHBrowseForFolderA(BROWSEINFOA* info) {
    if (!info) return nullptr;
    BrowseState s;
    s.info = info;
    DialogTemplate t = ModalTemplate("Browse for Folder", 220, 214);
    t.items.push_back(TemplateItem(WC_STATICA, kTitleId, SS_LEFT | SS_NOPREFIX, 7, 7, 206, 20,
                                   info->lpszTitle ? info->lpszTitle : ""));
    int y = 28;
    if (info->ulFlags & BIF_STATUSTEXT) {
        t.items.push_back(TemplateItem(WC_STATICA, kStatusId, SS_LEFT | SS_NOPREFIX, 7, y, 206, 8));
        y += 11;
    }
    t.items.push_back(TemplateItem(WC_STATICA, kFolderId, SS_LEFT | SS_NOPREFIX, 7, y, 206, 8));
    // The list gives up the height the status line takes: from 39 with height 120, or from 50 with
    // height 109, it ends at 159, clear of the edit.
    t.items.push_back(TemplateItem(WC_LISTBOXA, kListId, kListStyle, 7, y + 11, 206, 120 - (y - 28)));
    t.items.push_back(TemplateItem(WC_EDITA, kEditId, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 172, 206, 13));
    t.items.push_back(TemplateItem(WC_BUTTONA, kOpenId, BS_PUSHBUTTON | WS_TABSTOP, 7, 193, 50, 14, "&Open"));
    t.items.push_back(TemplateItem(WC_BUTTONA, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 109, 193, 50, 14, "OK"));
    t.items.push_back(TemplateItem(WC_BUTTONA, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 163, 193, 50, 14, "Cancel"));
    HWND d = CreateDialogFromTemplate(nullptr, t, info->hwndOwner, BrowseProc, reinterpret_cast<LPARAM>(&s), true);
    if (!d) return nullptr;
    RunModal(d, info->hwndOwner);
    if (!s.answered) return nullptr;
    // The caller's buffer must have room for MAX_PATH characters; it gets the last name alone, and
    // the full path goes into the identifier list.
    if (info->pszDisplayName) lstrcpynA(info->pszDisplayName, LastName(s.chosen).c_str(), MAX_PATH);
    return MakeIdList(s.chosen);
}

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return FileDialog(ofn, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return FileDialog(ofn, true); }
// Reading does not clear the code; the next file dialog does. The folder browser leaves it
// unchanged.
DWORD CommDlgExtendedError() { return g_commDlgError; }

}  // namespace winapi
