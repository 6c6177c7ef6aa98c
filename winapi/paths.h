// Windows paths and the host files behind them.
//
// A Windows path (drive "C:\x", drive-relative "C:x", rooted "\x", relative "x", UNC
// "\\server\share\x", "\\?\" and "\??\" forms; '\' and '/' alike) is made absolute against
// the process's current directory (one per drive), its "." and ".." are removed without
// ever climbing above the drive root or share, and each existing component is matched
// without case in its host folder (a per-folder index, folder_index.h). Drive letters
// are the symlinks <prefix>/dosdevices/x: (read once per process, again when that folder
// changes); shares are folders <prefix>/unc/<server>/<share> (this computer's own shares
// resolve through the registry; a server ".." and a share "." or ".." name nothing).
// Resolution works by handles from the drive's root folder (openat2 with RESOLVE_BENEATH,
// else one component at a time without following links): a path never leaves its
// drive's host folder, whatever links or renames happen meanwhile; links that stay
// inside work, a link leading out is ERROR_ACCESS_DENIED. Through a drive whose folder
// holds the machine prefix (Z:, the host), the prefix's own files (registry.db and its
// journal, settings, dosdevices, run, unc) are out of reach (ERROR_ACCESS_DENIED).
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

// Lexical: no file is looked at; a trailing backslash is kept; "\\?\" and "\??\" prefixes
// are dropped like everywhere in the layer.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart);
// Both need an existing path; the path keeps its own form (relative stays relative) and
// every component is replaced by its short or its long name.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size);
// One current directory per drive (process-wide); it starts as the Windows form of the
// host's current directory, else C:\, and again so after the process switches machines.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);  // missing drive: ERROR_INVALID_DRIVE
// %TMP%, else %TEMP% of the Windows environment, else C:\WINDOWS\TEMP; with a final '\'.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
// Drive letters: DRIVE_REMOTE when HKCU\Network\<letter> exists (a mapped drive), else
// DRIVE_FIXED; shares: DRIVE_REMOTE; anything else (also a path that is no root):
// DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeA(LPCSTR root);
DWORD GetLogicalDrives();
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);
// Free space from the host file system of the drive, in 512-byte sectors and 4096-byte
// clusters; cluster counts are clamped to 32 bits. Per-drive settings for tests, below
// HKLM\<kMachineSettingsKey>\Drives\<letter>: "FreeBytes" and "TotalBytes" (REG_DWORD,
// REG_QWORD or decimal REG_SZ) replace the host's figures, "ClusterSize" (a power of two
// from 512) the cluster size; "VolumeName" (REG_SZ) and "Serial" (REG_DWORD) feed
// GetVolumeInformationA. A missing drive: ERROR_INVALID_DRIVE.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters);
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize,
                           LPDWORD serial, LPDWORD maxComponentLength, LPDWORD flags,
                           LPSTR fsName, DWORD fsNameSize);

// The device behind a drive letter ("X:"): "\??\C:\FOLDER" for a drive whose host folder
// lies inside another drive's folder (a substituted drive),
// "\Device\LanmanRedirector\;X:0\server\share" for a mapped network drive, else
// "\Device\HarddiskVolumeN". The
// answer is a list of texts ending in an extra NUL; the result is the characters
// stored, 0 on failure (ERROR_FILE_NOT_FOUND, ERROR_INSUFFICIENT_BUFFER). A null name
// lists the drive letters.
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max);

}  // namespace winapi
