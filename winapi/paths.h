// Windows paths and the host files behind them.
//
// A Windows path (drive "C:\x", drive-relative "C:x", rooted "\x", relative "x", UNC
// "\\server\share\x", "\\?\" and "\??\" forms; '\' and '/' alike) is made absolute against
// the process's current directory (one per drive), its "." and ".." are removed without
// ever climbing above the drive root or share, and each existing component is matched
// without case in its host folder. Drive letters are the symlinks <prefix>/dosdevices/x:;
// shares are folders <prefix>/unc/<server>/<share> (this computer's own shares resolve
// through the registry). A path never leaves its drive's host folder: a symlink inside
// the tree that points outside it is refused.
#pragma once
#include <string>
#include "winapi/types.h"

namespace winapi {

struct ResolvedPath {
    std::string windows;   // full Windows form, components as found on disk ("C:\WINDOWS\x.txt")
    std::string host;      // host path of the file (may not exist)
    std::string hostRoot;  // host folder of the drive or share
    char drive = 0;        // upper-case drive letter, 0 for a UNC path
    bool readOnly = false; // the drive refuses writes
    bool exists = false;   // the final component exists
    bool parentExists = false;  // every component but the last exists as a folder
};

// Resolves a Windows path. On failure returns false and sets the last error
// (ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH, ERROR_BAD_NET_NAME, ERROR_INVALID_NAME,
// ERROR_PATH_NOT_FOUND when a middle component is missing or not a folder and
// requireParent is set, ERROR_ACCESS_DENIED for an escaping symlink).
bool ResolveWindowsPath(const char* path, ResolvedPath* out, bool requireParent = true);

// The Windows form of a host path: through the drive whose host folder contains it most
// closely (C: for the prefix's drive_c, Z: for anything else); empty when none does.
std::string HostToWindowsPath(const std::string& hostPath);

// Host path for a Windows path (convenience for tools and tests); empty on failure.
std::string WindowsToHostPath(const std::string& windowsPath);

DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart);
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
UINT GetDriveTypeA(LPCSTR root);
DWORD GetLogicalDrives();
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize,
                           LPDWORD serial, LPDWORD maxComponentLength, LPDWORD flags,
                           LPSTR fsName, DWORD fsNameSize);

}  // namespace winapi
