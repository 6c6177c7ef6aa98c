// The boot-time renames already scheduled on the machine: on Windows NT the pairs of the
// registry value PendingFileRenameOperations, on Windows 95 and 98 the "[rename]"
// section of WININIT.INI.
#include <cstring>
#include <string>

#include "description/records.h"
#include "platform/process_state.h"
#include "winapi/paths.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr char SessionManagerKey[] = "System\\CurrentControlSet\\Control\\Session Manager";
constexpr char PendingValue[] = "PendingFileRenameOperations";
constexpr DWORD IniLineCapacity = 523;  // lines of at most 522 characters

// Appends a node; destination null or empty makes it a deletion.
void Append(PendingRename*** tail, const char* source, const char* destination, bool replace) {
    PendingRename* node = static_cast<PendingRename*>(HeapAllocZero(sizeof(PendingRename)));
    node->Source = DuplicateText(source);
    node->Destination = destination && *destination ? DuplicateText(destination) : nullptr;
    node->ReplaceExisting = replace ? 1 : 0;
    **tail = node;
    *tail = &node->Next;
}

PendingRename* ReadRegistryRenames() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return nullptr;
    DWORD type = 0;
    DWORD size = 0;
    PendingRename* first = nullptr;
    if (RegQueryValueExA(key, PendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_MULTI_SZ)) {
        // One byte more than the data, zero: the last string is always terminated.
        char* data = static_cast<char*>(HeapAllocZero(size + 1));
        DWORD got = size;
        if (data && RegQueryValueExA(key, PendingValue, nullptr, &type, reinterpret_cast<BYTE*>(data),
                                     &got) == ERROR_SUCCESS) {
            if (got > size) got = size;
            // The zero-terminated strings, taken in pairs (source, destination) while a
            // whole pair remains.
            PendingRename** tail = &first;
            const char* pending = nullptr;
            for (DWORD pos = 0; pos < got;) {
                const char* s = data + pos;
                pos += static_cast<DWORD>(std::strlen(s)) + 1;
                if (!pending) {
                    pending = s;
                    continue;
                }
                // A replacing move marks its destination with a leading "!".
                bool replace = s[0] == '!';
                Append(&tail, pending, replace ? s + 1 : s, replace);
                pending = nullptr;
            }
        }
        HeapFreeBlock(data);
    }
    RegCloseKey(key);
    return first;
}

bool IsRenameSectionLine(const char* line) {
    // The whole line is "[rename]" and its line end, in any case.
    return lstrcmpiA(line, "[rename]\n") == 0 || lstrcmpiA(line, "[rename]") == 0;
}

PendingRename* ReadWinInitRenames() {
    char folder[MAX_PATH * 2] = "";
    UINT n = GetWindowsDirectoryA(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) return nullptr;
    std::string path = std::string(folder) + "\\WININIT.INI";
    BufferedFile* file = OpenBufferedFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_BUFFERED_FILE) return nullptr;

    PendingRename* first = nullptr;
    PendingRename** tail = &first;
    bool inRename = false;
    bool quoted = false;  // runs on across lines
    char line[IniLineCapacity];
    while (ReadLineBufferedFile(file, line, sizeof line)) {
        if (line[0] == '[') {
            inRename = IsRenameSectionLine(line);
            continue;
        }
        if (!inRename || line[0] == 0 || line[0] == '\n' || line[0] == ' ' || line[0] == '\t' ||
            line[0] == '\r' || line[0] == '\v' || line[0] == '\f')
            continue;
        size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') line[--length] = 0;
        char* split = nullptr;
        for (char* p = line; *p; p = CharNextA(p)) {
            if (*p == '"') quoted = !quoted;
            else if (*p == '=' && !quoted) {
                split = p;
                break;
            }
        }
        if (!split) continue;
        *split = 0;
        // destination=source; the destination NUL deletes the source.
        const char* destination = line;
        Append(&tail, split + 1, lstrcmpiA(destination, "NUL") == 0 ? nullptr : destination, false);
    }
    CloseBufferedFile(file);
    return first;
}

}  // namespace

PendingRename* ReadPendingRenames() {
    if (OsFamilyFlags() & 0x03) return ReadWinInitRenames();
    return ReadRegistryRenames();
}
