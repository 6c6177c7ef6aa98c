// Opening and closing the uninstall data file, with its second place in the Backups
// folder of the backup component.
#include <cstdio>
#include <cstring>

#include "description/container.h"
#include "winapi/files.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// Keeps at most one uninstall data file open through the shared OpenDescriptionHandle. Opening
// drops the previous handle, tries the given path, then the backup place, and records the path
// that worked; closing later uses that record to set the file's attributes.
BufferedFile* OpenForReading(const char* path) {
    return OpenBufferedFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// File name of path without folder and extension.
void BaseName(const char* path, char* out, size_t capacity) {
    const char* name = path;
    // CharNextA steps over whole characters, so a double-byte trail byte equal to a backslash is
    // not taken for a separator.
    for (const char* p = path; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    const char* dot = FindLastChar(name, '.');
    size_t n = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (n >= capacity) n = capacity - 1;
    std::memcpy(out, name, n);
    out[n] = 0;
}

void CopyPath(char* dest, const char* src) {
    std::snprintf(dest, MAX_PATH, "%s", src);
}

}  // namespace

// Returns 1 when a file is open, else 0; a null path only closes the previous file.
int OpenUninstallDataFile(const char* path, const char* backupRootFolder) {
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) {
        CloseBufferedFile(OpenDescriptionHandle);
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    }
    if (!path) return 0;
    BufferedFile* file = OpenForReading(path);
    char opened[MAX_PATH * 2];
    CopyPath(opened, path);
    if (file == INVALID_BUFFERED_FILE && backupRootFolder && *backupRootFolder) {
        char name[MAX_PATH];
        BaseName(path, name, sizeof name);
        // With root "D:\Save", "C:\App\SETUP.LOG" gives "D:\Save\Backups\SETUP.SWU".
        int n = std::snprintf(opened, sizeof opened, "%s\\%s\\%s.SWU", backupRootFolder,
                              "Backups", name);
        // n is the untruncated length; this limit keeps CopyPath from cutting the recorded path
        // below.
        if (n > 0 && n < static_cast<int>(MAX_PATH) && FileExists(opened)) file = OpenForReading(opened);
    }
    if (file == INVALID_BUFFERED_FILE) return 0;
    OpenDescriptionHandle = file;
    CopyPath(DescriptionFileName, opened);
    CopyPath(UninstallDataPath, opened);
    return 1;
}

void CloseUninstallDataFile() {
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    // UninstallDataPath stays set after closing, so a repeated call sets the attributes again.
    if (UninstallDataPath[0])
        SetFileAttributesA(UninstallDataPath, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
}
