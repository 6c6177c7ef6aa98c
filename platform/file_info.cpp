// One-call file-system questions: existence, size, times, in use, version text, and
// creating and removing single folders.
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/system.h"
#include "winapi/version.h"

using namespace winapi;

namespace {

// Directory data of one existing file or folder; wildcard characters never match several.
bool FindOne(const char* path, WIN32_FIND_DATAA* data) {
    if (!path || !*path || std::strpbrk(path, "*?")) return false;
    HANDLE h = FindFirstFileA(path, data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

}  // namespace

bool FileExists(const char* path) {
    if (!path) return false;
    DWORD a = GetFileAttributesA(path);
    // A missing path yields all ones, which has the directory bit set too, so both tests are
    // needed.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const char* path) {
    if (!path) return false;
    DWORD a = GetFileAttributesA(path);
    // Without the first test, the all-ones failure value would pass the bit test and a missing
    // path would count as a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD GetFileSizeByName(const char* path) {
    WIN32_FIND_DATAA data;
    if (!FileExists(path) || !FindOne(path, &data)) return 0xFFFFFFFFu;
    return data.nFileSizeLow;
}

bool GetFileTimesByName(const char* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
    // Outputs are zeroed before any check, so a failed call leaves zero times rather than old
    // values; each pointer may be null.
    if (creation) *creation = FILETIME{0, 0};
    if (access) *access = FILETIME{0, 0};
    if (write) *write = FILETIME{0, 0};
    WIN32_FIND_DATAA data;
    if (!FileExists(path) || !FindOne(path, &data)) return false;
    if (creation) *creation = data.ftCreationTime;
    if (access) *access = data.ftLastAccessTime;
    if (write) *write = data.ftLastWriteTime;
    return true;
}

bool IsFileInUse(const char* path) {
    if (!FileExists(path)) return false;
    // Share mode 0 makes the open fail while another handle has the file open for reading or
    // writing; OPEN_EXISTING keeps the probe from creating anything.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    // Other failures, such as access denied on a read-only file, count as not in use.
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

const char* GetFileVersionText(const char* path) {
    static char result[MAX_PATH];
    if (!path) return nullptr;
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return nullptr;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path, handle, size, block.data())) return nullptr;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) ||
        length < 4)
        return nullptr;
    const BYTE* t = static_cast<const BYTE*>(value);
    // The first translation entry is two little-endian words: bytes 09 04 B0 04 give language
    // 0x0409 and code page 0x04B0, so the query names the block 040904b0.
    unsigned language = t[0] | (t[1] << 8);
    unsigned codePage = t[2] | (t[3] << 8);
    char query[64];
    std::snprintf(query, sizeof query, "\\StringFileInfo\\%02x%02x%02x%02x\\FileVersion",
                  language >> 8, language & 0xFF, codePage >> 8, codePage & 0xFF);
    if (!VerQueryValueA(block.data(), query, &value, &length) || !value) return nullptr;
    // value points into block, which is freed on return, so the text is copied out, cut to
    // MAX_PATH - 1 characters if longer.
    std::snprintf(result, sizeof result, "%s", static_cast<const char*>(value));
    return result;
}

void CreateFolder(const char* path) {
    if (path) CreateDirectoryA(path, nullptr);
}

void RemoveFolder(const char* path) {
    if (!DirectoryExists(path)) return;
    // Clears a read-only attribute, which would make the removal fail. A folder that still has
    // contents stays, and the caller is not told.
    SetFileAttributesA(path, FILE_ATTRIBUTE_DIRECTORY);
    RemoveDirectoryA(path);
}
