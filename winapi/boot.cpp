/*
 * Replays the file moves and deletions that wait for a restart, taking them from the registry on
 * NT and from WININIT.INI otherwise. Both readers turn their list into BootRename records and pass
 * each to Apply at once, so a later operation sees the files as the earlier ones left them. The
 * record, with its outcome, is then appended to the caller's vector. A failed operation does not
 * stop the run, and the pending list is cleared only after the last one. If that clearing fails
 * the result is false, although the operations have been carried out and recorded.
 */
#include "winapi/boot.h"

#include <cstring>

#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/registry.h"
#include "winapi/system.h"

namespace winapi {

namespace {

const char kSessionManager[] = "System\\CurrentControlSet\\Control\\Session Manager";

// An empty destination decides first, so replace has no effect on a deletion. The outcome goes
// into done and error of the same record.
void Apply(BootRename& op) {
    BOOL ok;
    if (op.to.empty()) {
        DWORD attrs = GetFileAttributesA(op.from.c_str());
        ok = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)
                 ? RemoveDirectoryA(op.from.c_str())
                 : DeleteFileA(op.from.c_str());
    } else if (!op.replace) {
        // MoveFileA refuses an existing destination, which therefore stays as it is.
        ok = MoveFileA(op.from.c_str(), op.to.c_str());
    } else if (MachineIsNT()) {
        ok = MoveFileExA(op.from.c_str(), op.to.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else {
        // Windows 95/98 have no MoveFileEx: the old destination goes first.
        if (GetFileAttributesA(op.to.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileA(op.to.c_str());
        ok = MoveFileA(op.from.c_str(), op.to.c_str());
    }
    op.done = ok != FALSE;
    op.error = ok ? 0 : GetLastError();
}

bool RunNtRenames(std::vector<BootRename>* ops, std::string* error) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    // A missing key, like a missing value below, means that nothing is pending and counts as
    // success.
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS) {
        *error = "cannot open the Session Manager key (error " + std::to_string(r) + ")";
        return false;
    }
    DWORD type = 0, size = 0;
    // Called without a buffer, this only asks for the size; the second call fetches the bytes.
    r = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size);
    if (r == ERROR_FILE_NOT_FOUND) {
        RegCloseKey(key);
        return true;
    }
    std::string data(size, '\0');
    if (r == ERROR_SUCCESS)
        r = RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                             reinterpret_cast<BYTE*>(data.data()), &size);
    if (r != ERROR_SUCCESS) {
        RegCloseKey(key);
        *error = "cannot read PendingFileRenameOperations (error " + std::to_string(r) + ")";
        return false;
    }
    data.resize(size);
    // Split the REG_MULTI_SZ into its strings; empty strings are destinations too.
    std::vector<std::string> strings;
    // A deletion of S is stored as S, NUL, NUL, NUL and splits into S, "" and "". The count of
    // three is odd, so the last one is dropped and the pair S, "" remains. With an even count a
    // trailing empty string is a destination and stays.
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\0', pos);
        // Text without a final NUL still yields its last string.
        if (end == std::string::npos) end = data.size();
        strings.push_back(data.substr(pos, end - pos));
        pos = end + 1;
    }
    // A trailing empty string is the list's terminator, not a destination.
    if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
    // A source left without a partner at the end is ignored.
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        BootRename op;
        op.from = strings[i];
        std::string to = strings[i + 1];
        if (!to.empty() && to[0] == '!') {
            op.replace = true;
            to.erase(0, 1);
        }
        op.to = to;
        // Skipped entries are not recorded either.
        if (op.from.empty()) continue;
        Apply(op);
        ops->push_back(op);
    }
    // The whole value goes, failed operations included, so they are not tried again at the next
    // restart.
    r = RegDeleteValueA(key, "PendingFileRenameOperations");
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) {
        *error = "cannot clear PendingFileRenameOperations (error " + std::to_string(r) + ")";
        return false;
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool Run9xRenames(std::vector<BootRename>* ops, std::string* error) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    std::string ini = std::string(windows) + "\\WININIT.INI";
    HANDLE h = CreateFileA(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND) return true;
        *error = "cannot open WININIT.INI (error " + std::to_string(e) + ")";
        return false;
    }
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) text.append(buf, got);
    CloseHandle(h);
    // Lines ahead of the first section header belong to no section and are ignored.
    bool inRename = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Any other header ends the section, and a second [rename] resumes it.
            inRename = EqualNoCase(line, "[rename]");
            continue;
        }
        if (!inRename) continue;
        // Only the first equals sign splits: "NUL=C:\A.TMP" gives the source C:\A.TMP and an empty
        // destination, a deletion.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        BootRename op;
        std::string dest = Trim(line.substr(0, eq));
        op.from = Trim(line.substr(eq + 1));
        op.to = EqualNoCase(dest, "NUL") ? "" : dest;
        op.replace = true;  // WININIT replaces an existing destination
        if (op.from.empty()) continue;
        Apply(op);
        ops->push_back(op);
    }
    std::string bak = std::string(windows) + "\\WININIT.BAK";
    // An old backup would make the move below fail.
    if (GetFileAttributesA(bak.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileA(bak.c_str());
    // Deleting is the fallback when the backup cannot be made; either way the next restart finds
    // no list to repeat.
    if (!MoveFileA(ini.c_str(), bak.c_str()) && !DeleteFileA(ini.c_str())) {
        *error = "cannot clear WININIT.INI (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

}  // namespace

// Null arguments are pointed at locals, so the readers write through both without checks. Records
// are appended to what the vector already holds.
bool RunBootTimeRenames(std::vector<BootRename>* operations, std::string* error) {
    std::vector<BootRename> local;
    std::string localError;
    if (!operations) operations = &local;
    if (!error) error = &localError;
    return MachineIsNT() ? RunNtRenames(operations, error) : Run9xRenames(operations, error);
}

}  // namespace winapi
