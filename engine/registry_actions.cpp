// Registry and file operations of the executor beside single values: key deletion that
// saves the key's tree as undo records, the file and registry tests of conditions, the
// SharedDlls count and the first free number of the product's tools menu.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/run_log.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/process_internal.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr DWORD FileBlock = 2048;
constexpr DWORD NameCapacity = 257;
constexpr char SharedDllsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";

HKEY RootKey(DWORD root) { return root == 201 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// A record made from the saved state of a key: the copied fields of the deleting record,
// Origin 'U' and final strings (saved data is never expanded).
ActionRecord* SavedRecord(const ActionRecord* from, DWORD type) {
    ActionRecord* r = NewRecordLike(from, type, 'U');
    r->Root = from->Root == 201 ? 201 : 200;
    r->Resolved = 'R';
    return r;
}

// The key's class, read whole (empty when it has none or cannot be read).
std::string KeyClass(HKEY key) {
    // The length of the key's own class (not the longest class of its subkeys).
    DWORD length = 0;
    if (RegQueryInfoKeyA(key, nullptr, &length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return "";
    std::vector<char> buffer(length + 2, 0);
    DWORD size = length + 1;
    if (RegQueryInfoKeyA(key, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return "";
    return buffer.data();
}

// Saves the key (its class record, then its values) into saved, parents in front of
// their subkeys, and deletes it. true when the key is gone.
bool DeleteTreeSaving(const ActionRecord* record, HKEY key, const std::string& path,
                      std::vector<ActionRecord*>* saved) {
    ActionRecord* open = SavedRecord(record, OpenRegistryKey);
    open->Name = DuplicateText(KeyClass(key).c_str());
    open->Data = DuplicateText(path.c_str());
    open->TargetPath = DuplicateText(path.c_str());
    saved->push_back(open);

    LONG r = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
        char name[NameCapacity];
        DWORD nameSize = NameCapacity, type = 0, size = 0;
        r = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, nullptr, &size);
        if (r != ERROR_SUCCESS) break;
        // The value's bytes exactly as read, with one NUL after them for text use.
        char* data = static_cast<char*>(HeapAllocZero(size + 1));
        DWORD read = size;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &read) != ERROR_SUCCESS) {
            HeapFreeBlock(data);
            continue;
        }
        ActionRecord* value = SavedRecord(record, SetRegistryValue);
        value->ValueType = type;
        value->ValueSize = read;
        value->Name = DuplicateText(name);
        value->Data = data;
        saved->push_back(value);
    }
    if (r != ERROR_NO_MORE_ITEMS) {
        RegCloseKey(key);
        return false;
    }
    bool allGone = true;
    for (DWORD index = 0;;) {
        char name[NameCapacity];
        DWORD nameSize = NameCapacity;
        if (RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &sub) != ERROR_SUCCESS) {
            ++index;
            allGone = false;
            continue;
        }
        if (!DeleteTreeSaving(record, sub, path + "\\" + name, saved)) {
            allGone = false;
            break;
        }
        index = 0;
    }
    RegCloseKey(key);
    if (!allGone) return false;
    return RegDeleteKeyA(RootKey(record->Root), path.c_str()) == ERROR_SUCCESS;
}

// Whether data holds pattern.
bool Contains(const std::string& data, const std::string& pattern) {
    return !pattern.empty() && data.find(pattern) != std::string::npos;
}

// CRC-32 of a whole file; false when it cannot be opened.
bool ComputeFileChecksum(const char* path, DWORD* value) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    uLong crc = crc32(0L, Z_NULL, 0);
    char block[FileBlock * 16];
    DWORD n = 0;
    while (ReadFile(h, block, sizeof block, &n, nullptr) && n > 0)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block), n);
    CloseHandle(h);
    *value = static_cast<DWORD>(crc);
    return true;
}

bool ValueExists(HKEY key, const char* name) {
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// The tools menu key of the product, open with full access, or null.
HKEY OpenToolsKey(const ActionRecord* record) {
    const char* product = record && record->Header && record->Header->ProductKey ? record->Header->ProductKey : "";
    for (const char* form : {"%s\\IDE\\Tools", "%s\\QFIDE\\Tools"}) {
        char path[MAX_PATH * 2];
        std::snprintf(path, sizeof path, form, product);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) return key;
    }
    return nullptr;
}

}  // namespace

void DeleteRegistryKey(ActionRecord* record) {
    HKEY key = nullptr;
    if (!record->TargetPath ||
        RegOpenKeyExA(RootKey(record->Root), record->TargetPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    DWORD subKeys = 0, values = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    if (values == 1 && subKeys == 0) {
        DWORD size = 1;
        char byte = 0;
        if (RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(&byte), &size) == ERROR_SUCCESS &&
            size == 0)
            values = 0;
    }
    if (record->Type == DeleteRegistryKeyIfEmpty && (values || subKeys)) {
        RegCloseKey(key);
        return;
    }
    std::vector<ActionRecord*> saved;
    bool gone = DeleteTreeSaving(record, key, record->TargetPath, &saved);
    if (!gone) LogLine("registry key %s cannot be deleted; it stays", record->TargetPath);
    // The saved records go to the head of the undo list in their order, parents first.
    for (size_t i = saved.size(); i-- > 0;) {
        saved[i]->Next = UndoList;
        UndoList = saved[i];
    }
}

bool FileContainsText(ActionRecord* record) {
    if (!record->SourcePath || !record->SourcePath[0] || !record->TargetPath) return false;
    const std::string narrow = record->SourcePath;
    const std::u16string wide16 = internal::AnsiToWide(narrow);
    const std::string wide(reinterpret_cast<const char*>(wide16.data()), wide16.size() * 2);
    HANDLE h = CreateFileA(record->TargetPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Each block is searched with the end of the one before it, so that either form is
    // found across a block border, whatever its length.
    const size_t carry = std::max(narrow.size(), wide.size()) - 1;
    std::string window;
    char block[FileBlock * 16];
    DWORD n = 0;
    bool found = false;
    while (!found && ReadFile(h, block, sizeof block, &n, nullptr) && n > 0) {
        window.append(block, n);
        found = Contains(window, narrow) || Contains(window, wide);
        if (window.size() > carry) window.erase(0, window.size() - carry);
    }
    CloseHandle(h);
    return found;
}

bool FileChecksumMatches(ActionRecord* record) {
    DWORD crc = 0;
    return record->TargetPath && ComputeFileChecksum(record->TargetPath, &crc) && crc == record->Checksum;
}

int FileChecksum(ActionRecord* record, DWORD* value) {
    *value = 0;
    return record->TargetPath && ComputeFileChecksum(record->TargetPath, value) ? 1 : 0;
}

bool RegistryValueMatches(ActionRecord* record) {
    HKEY key = nullptr;
    if (!record->TargetPath ||
        RegOpenKeyExA(RootKey(record->Param), record->TargetPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    LONG r = RegQueryValueExA(key, record->Name ? record->Name : "", nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) {
        RegCloseKey(key);
        return false;
    }
    std::vector<char> data(size + 1, 0);
    r = RegQueryValueExA(key, record->Name ? record->Name : "", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return false;
    if (!record->SourcePath || !record->SourcePath[0]) return true;
    std::string text;
    if (type == REG_DWORD && size >= 4) {
        int32_t v = 0;
        std::memcpy(&v, data.data(), 4);
        text = std::to_string(v);
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        text.assign(data.data(), strnlen(data.data(), size));
    } else {
        return false;
    }
    return lstrcmpiA(text.c_str(), record->SourcePath) == 0;
}

DWORD GetSharedDllCount(const char* path) {
    HKEY key = nullptr;
    if (!path || RegOpenKeyExA(HKEY_LOCAL_MACHINE, SharedDllsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    DWORD count = 0, size = sizeof count, type = 0;
    LONG r = RegQueryValueExA(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && size == sizeof count ? count : 0;
}

int FirstFreeMenuNumber(ActionRecord* record) {
    HKEY key = OpenToolsKey(record);
    if (!key) return 1;
    auto taken = [key](int n) {
        char name[16];
        std::snprintf(name, sizeof name, "Menu%02d", n);
        return ValueExists(key, name);
    };
    int result = 1;
    if (taken(99)) {
        // The highest number is in use: the lowest gap, or none at all.
        result = 0;
        for (int n = 1; n <= 98 && !result; ++n)
            if (!taken(n)) result = n;
    } else {
        for (int n = 98; n >= 1; --n)
            if (taken(n)) {
                result = n + 1;
                break;
            }
    }
    RegCloseKey(key);
    return result;
}

bool MenuNumberTaken(ActionRecord* record, int number) {
    HKEY key = OpenToolsKey(record);
    if (!key) return false;
    char name[16];
    std::snprintf(name, sizeof name, "Menu%02d", number);
    bool taken = ValueExists(key, name);
    RegCloseKey(key);
    return taken;
}

// ---------------------------------------------------------------- SharedDlls counts

int SetSharedDllCount(const char* path, DWORD count) {
    HKEY key = nullptr;
    if (!path || RegOpenKeyExA(HKEY_LOCAL_MACHINE, SharedDllsKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    DWORD current = 0, size = sizeof current, type = 0;
    LONG r = RegQueryValueExA(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&current), &size);
    int changed = 0;
    // Only a live count changes: an absent or zero entry is never created. A count that
    // would read as negative (another installer's wrapped count) leaves the entry alone
    // rather than deleting a reference that is still held.
    if (r == ERROR_SUCCESS && size == sizeof current && current > 0) {
        if (count >= 0x80000000u)
            LogLine("SharedDlls count of %s not changed: %lu is out of range", path, static_cast<unsigned long>(count));
        else
            changed = RegSetValueExA(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count) ==
                      ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return changed;
}

void AddSharedDllReference(const char* path) {
    const DWORD count = GetSharedDllCount(path);
    if (count < 0x7FFFFFFEu) SetSharedDllCount(path, count + 1);
}

void ReleaseSharedDllReference(const char* path) {
    const DWORD count = GetSharedDllCount(path);
    if (count != 0) SetSharedDllCount(path, count - 1);
}
