// The commit of a successful run: every staged target gets the newest of its staged copies
// (SharedDlls counts kept in step), at once when the old file can go, otherwise at the
// next restart (delayed moves on Windows NT, WININIT.INI on Windows 95 and 98); then the
// backups of the run are deleted, which makes it final.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "winapi/files.h"
#include "winapi/paths.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr DWORD SwapNameTries = 4096;

bool WindowsNt() { return (OsFamilyFlags() & 0x03) == 0; }

std::string Upper(const std::string& text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    CharUpperA(copy.data());
    return copy.data();
}

std::string FolderOf(const char* path) {
    const char* slash = path ? FindLastChar(path, '\\') : nullptr;
    return slash ? std::string(path, slash + 1) : std::string();
}

// The canonical form of path (the text itself when it has none) and its long form.
void CanonicalForms(const char* path, std::string* a, std::string* b) {
    char buffer[MAX_PATH * 2];
    *a = CanonicalizePath(path, buffer, MAX_PATH) ? buffer : path;
    *b = LongPathForm(a->c_str(), buffer, MAX_PATH) ? buffer : *a;
}

// ---------------------------------------------------------------- WININIT.INI

// A path that cannot stand in a "destination=source" line: an "=" would split it, a
// control character end or break the line.
bool FitsWinInitLine(const char* path) {
    if (!path) return true;
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '=' || static_cast<BYTE>(*p) < 0x20 || *p == 0x7F) return false;
    return true;
}

bool ReadWholeFile(const char* path, std::string* content, bool* exists) {
    content->clear();
    *exists = FileExists(path);
    if (!*exists) return true;
    BufferedFile* f = OpenBufferedFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_BUFFERED_FILE) return false;
    char block[BufferedFileBufferSize];
    DWORD got = 0;
    while ((got = ReadBufferedFileFully(f, block, sizeof block)) > 0) content->append(block, got);
    return CloseBufferedFile(f);
}

bool IsRenameSection(const std::string& line) { return lstrcmpiA(line.c_str(), "[rename]") == 0; }

// Where new lines go in the text of WININIT.INI: before the first empty line of a rename
// section, at the end when the text ends inside one; *newSection when no rename section
// takes them (the new section then goes at the start).
size_t WinInitInsertionPlace(const std::string& text, bool* newSection) {
    bool inRename = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        size_t next = end;
        if (next < text.size()) next += text.compare(next, 2, "\r\n") == 0 ? 2 : 1;
        if (!line.empty() && line[0] == '[')
            inRename = IsRenameSection(line);
        else if (inRename && line.empty())
            break;
        pos = next;
    }
    *newSection = !inRename;
    return inRename ? pos : 0;
}

// Writes content into a new file at path: 1, or 0 with nothing left behind.
bool WriteNewFile(const char* path, const std::string& content) {
    BufferedFile* f = OpenBufferedFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (f == INVALID_BUFFERED_FILE) return false;
    const bool written = WriteBufferedFileFully(f, content.data(), static_cast<DWORD>(content.size()));
    if (CloseBufferedFile(f) && written) return true;
    DeleteFileA(path);
    return false;
}

// Puts the new text of WININIT.INI in place of the old one: the old file is moved aside
// first and back again when the new one cannot take its name.
bool SwapInFile(PackageHeader* header, const std::string& path, const std::string& replacement, bool oldExists) {
    if (!oldExists) return MoveFileA(replacement.c_str(), path.c_str()) != FALSE;
    char* aside = ClaimStagedName(header, FolderOf(path.c_str()).c_str(), SwapNameTries);
    bool swapped = false;
    if (aside && MoveFileA(path.c_str(), aside)) {
        swapped = MoveFileA(replacement.c_str(), path.c_str()) != FALSE;
        if (!swapped && !MoveFileA(aside, path.c_str()))
            LogLine("%s cannot take its name back: it stays as %s", path.c_str(), aside);
        else if (swapped && !DeleteFileA(aside))
            LogLine("the former %s stays as %s", path.c_str(), aside);
    }
    HeapFreeBlock(aside);
    return swapped;
}

// ---------------------------------------------------------------- staged targets

// One staged target: its canonical and long forms and its records in list order.
struct StagedTarget {
    std::string a, b;
    std::vector<ActionRecord*> records;
};

// Deletes path, or when it cannot go now, schedules its deletion for the restart.
void DeleteOrSchedule(ActionRecord* record, char* path) {
    ActionRecord probe = *record;
    probe.BackupPath = path;
    DeleteBackupFile(&probe);
    if (!path || !*path || !FileExists(path)) return;
    std::string a, b;
    CanonicalForms(path, &a, &b);
    const int scheduled = WindowsNt() ? MoveFileExA(a.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE
                                      : ScheduleReplaceWinInit(record->Header, a.c_str(), b.c_str(), nullptr, 1, 0);
    LogLine("%s cannot be deleted now: %s", path, scheduled ? "deleted at the restart" : "its deletion cannot be scheduled");
}

// Puts the chosen copy of a target in place, or schedules it; false when neither worked.
bool PlaceStagedCopy(const StagedTarget& t, ActionRecord* chosen) {
    const char* temporary = chosen->Extra[1];
    if (!temporary || !*temporary || !FileExists(temporary)) {
        LogLine("staged copy of %s is missing", t.a.c_str());
        return false;
    }
    const bool now = !(chosen->ValueSize & StagedScheduleAlways);
    bool deleted = false;
    if (now && !IsFileInUse(t.a.c_str())) {
        // A target that is not there needs no deletion: the new file goes in place at once.
        deleted = !FileExists(t.a.c_str()) || DeleteFileA(t.a.c_str());
        if (deleted && MoveFileA(temporary, t.b.c_str())) {
            LogLine("commit: %s placed", t.b.c_str());
            return true;
        }
    }
    const int scheduled =
        WindowsNt() ? ScheduleReplaceNt(chosen->Header, t.a.c_str(), t.b.c_str(), temporary, !deleted, 1, now)
                    : ScheduleReplaceWinInit(chosen->Header, t.a.c_str(), t.b.c_str(), temporary, !deleted, 1);
    LogLine("commit: %s %s", t.a.c_str(), scheduled ? "replaced at the restart (or swapped)" : "neither placed nor scheduled");
    return scheduled != 0;
}

// The commit of one target; the record of its copy when that could be neither placed nor
// scheduled, else null.
ActionRecord* CommitTarget(const StagedTarget& t) {
    // The SharedDlls count matters only to records that add or release a reference.
    bool counted = false;
    for (const ActionRecord* g : t.records) {
        const DWORD kind = g->ValueSize & 0xFF;
        counted = counted || kind == StagedKindNew || kind == StagedKindRelease;
    }
    DWORD count = counted ? GetSharedDllCount(t.b.c_str()) : 0;
    if (counted && count == 0) count = GetSharedDllCount(t.a.c_str());
    ActionRecord* best = nullptr;
    ActionRecord* last = nullptr;
    bool install = false;
    DWORD added = 0, released = 0;
    for (ActionRecord* g : t.records) {
        const DWORD kind = g->ValueSize & 0xFF;
        const bool needed = !(g->ValueSize & StagedNotNeeded);
        if ((kind == StagedKindUpdate || kind == StagedKindNew) && needed) {
            if (!best || !MatchVersion(best->Text, g->Text, VersionNewer)) best = g;
            last = g;
            install = true;
        }
        if (kind == StagedKindNew) {
            ++added;
            ++count;
        } else if (kind == StagedKindRelease) {
            ++released;
            if (count > 0) --count;
            if (count == 0) install = false;
        }
    }
    if ((added || released) && t.a[0] != '\\') SetSharedDllCount(t.b.c_str(), count);
    ActionRecord* chosen = best && best->Text && best->Text[0] ? best : last;
    if (!install) chosen = nullptr;
    const bool placed = !chosen || PlaceStagedCopy(t, chosen);
    for (ActionRecord* g : t.records) {
        if ((g->ValueSize & 0xFF) != StagedKindRelease && g != chosen) DeleteOrSchedule(g, g->Extra[1]);
        g->ValueSize = (g->ValueSize & ~StagedWaiting) | StagedCommitted;
    }
    return placed ? nullptr : chosen;
}

}  // namespace

const char* CommitStagedFiles(ActionRecord* list) {
    // The staged records by target, keyed by the canonical form of each record's target,
    // computed once per record; targets in the order of their first record.
    std::vector<StagedTarget> targets;
    std::unordered_map<std::string, size_t> byTarget;
    for (ActionRecord* r = list; r; r = r->Next) {
        if (r->Type != ExtractTempFile || !(r->ValueSize & StagedWaiting)) continue;
        const char* expanded = ExpandToScratch(r, r->TargetPath);
        std::string a, b;
        CanonicalForms(expanded ? expanded : (r->TargetPath ? r->TargetPath : ""), &a, &b);
        auto found = byTarget.emplace(Upper(a), targets.size());
        if (found.second) targets.push_back(StagedTarget{a, b, {}});
        targets[found.first->second].records.push_back(r);
    }
    const char* unplaced = nullptr;
    for (const StagedTarget& t : targets) {
        ActionRecord* failed = CommitTarget(t);
        if (!failed || unplaced) continue;
        // Named by its canonical target, kept with the record.
        HeapFreeBlock(failed->Extra[0]);
        failed->Extra[0] = DuplicateText(t.a.c_str());
        unplaced = failed->Extra[0];
    }
    return unplaced;
}

void DeleteBackups(ActionRecord* list) {
    const ActionRecord* last = nullptr;
    for (ActionRecord* r = list; r; r = r->Next) {
        if (!r->BackupPath || !r->BackupPath[0]) continue;
        DeleteOrSchedule(r, r->BackupPath);
        last = r;
    }
    if (!last) return;
    const std::string folder = FolderOf(last->BackupPath);
    if (folder.size() > 1 && folder.back() == '\\') RemoveFolder(folder.substr(0, folder.size() - 1).c_str());
}

int ScheduleReplaceNt(PackageHeader* header, const char* A, const char* B, const char* temporary, int deleteFirst,
                      int rename, int allowSwap) {
    if (deleteFirst && rename && allowSwap && header) {
        // NT lets an in-use file be renamed within its volume: the old file moves aside,
        // the new one takes its place now, and the old one goes at the restart.
        char* aside = ClaimStagedName(header, FolderOf(temporary).c_str(), SwapNameTries);
        if (aside && MoveFileExA(A, aside, 0)) {
            if (MoveFileExA(temporary, B, 0)) {
                if (!MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
                    LogLine("the former %s stays as %s", A, aside);
                deleteFirst = 0;
                rename = 0;
            } else if (MoveFileExA(aside, A, 0)) {
                LogLine("%s cannot take the place of %s now: the old file is back, the new one is scheduled", temporary, A);
            } else {
                // The old file cannot go back: it goes at the restart, when the new one
                // takes its place.
                if (!MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                    HeapFreeBlock(aside);
                    return 0;
                }
                deleteFirst = 0;
            }
        }
        HeapFreeBlock(aside);
    }
    if (deleteFirst && !MoveFileExA(A, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return 0;
    if (rename && !MoveFileExA(temporary, A, MOVEFILE_DELAY_UNTIL_REBOOT)) return 0;
    return 1;
}

int ScheduleReplaceWinInit(PackageHeader* header, const char* A, const char* B, const char* temporary,
                           int deleteFirst, int rename) {
    if (!header || !FitsWinInitLine(A) || (rename && !FitsWinInitLine(temporary))) {
        LogLine("%s cannot be scheduled in WININIT.INI", A ? A : "");
        return 0;
    }
    char folder[522];
    const UINT n = GetWindowsDirectoryA(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) return 0;
    const std::string path = std::string(folder) + "\\WININIT.INI";
    std::string text;
    bool exists = false;
    if (!ReadWholeFile(path.c_str(), &text, &exists)) return 0;

    bool newSection = true;
    size_t place = exists ? WinInitInsertionPlace(text, &newSection) : 0;
    std::string lines;
    // A last line without its line end is ended before new lines follow it.
    if (!newSection && place == text.size() && !text.empty() && text.back() != '\n' && text.back() != '\r')
        lines += "\n";
    if (newSection) lines += "\n\n[rename]\n";
    if (deleteFirst) lines += std::string("NUL=") + A + "\n";
    if (rename) lines += std::string(A) + "=" + temporary + "\n\n";
    std::string crlf;
    for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    // Written anew beside the old file and swapped in, never patched in place.
    char* replacement = ClaimStagedName(header, (std::string(folder) + "\\").c_str(), SwapNameTries);
    if (!replacement) return 0;
    const bool done = WriteNewFile(replacement, text.substr(0, place) + crlf + text.substr(place)) &&
                      SwapInFile(header, path, replacement, exists);
    if (!done) DeleteFileA(replacement);
    HeapFreeBlock(replacement);
    return done ? 1 : 0;
}
