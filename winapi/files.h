// Files and folders with Windows semantics over host files. Every call resolves its path
// by handles from the drive's root (see paths.h) and acts on the folder handle it ended
// on. Share modes held between
// processes, attributes (read-only <-> write bit; hidden, system, archive in the
// user.DOSATTRIB extended attribute), FILETIME times, stable 8.3 short names,
// FindFirstFile patterns, moves including delay-until-reboot.
#pragma once
#include "winapi/types.h"

namespace winapi {

// GetFileType results.
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;

// Extended attributes of host files (the formats are stable: other processes and older
// prefixes read them):
//   user.DOSATTRIB  the hidden, system, archive and temporary bits as text, "0x" and
//                   lower-case hexadecimal ("0x22" = hidden + archive, "0x0" = none).
//                   Absent: the archive bit alone for a file (what every new file has,
//                   so files made through the layer need no attribute written, and files
//                   made on the host answer FILE_ATTRIBUTE_ARCHIVE), no bits for a folder.
//                   The read-only bit of a file is not stored: it is the owner write
//                   bit of the mode. Folders keep their read-only bit here (on a folder
//                   it is a marker that must not stop files being made in it), and
//                   carry FILE_ATTRIBUTE_DIRECTORY from their type.
//   user.SWCTIME    creation time set through SetFileTime, FILETIME ticks in decimal;
//                   absent = the host's birth time, else the last-write time.
//   user.SWSHORT    the stable 8.3 short name (see shortnames.h).

// Device names (NUL, CON, AUX, PRN, COM1-9, LPT1-9, any extension, any folder): NUL
// opens, takes every write and reads nothing; CON fails with ERROR_INVALID_HANDLE (no
// console); the others with ERROR_FILE_NOT_FOUND. A regular file with more than one hard
// link is never opened for writing, truncated or given times (ERROR_ACCESS_DENIED).
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD high);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);
DWORD GetFileType(HANDLE file);

DWORD GetFileAttributesA(LPCSTR name);
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
BOOL DeleteFileA(LPCSTR name);
BOOL MoveFileA(LPCSTR from, LPCSTR to);
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);  // to may be null (delete)
BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR name);

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// Windows pattern matching of one name against a FindFirstFile pattern ("*.*" matches
// names without a dot; '?' matches one character or none at the end of a name part).
bool MatchFilePattern(const char* pattern, const char* name);

// Keeps a file open for the lifetime of the returned handle as a loaded program image:
// deletion and writing are refused (ERROR_ACCESS_DENIED), renaming works, as on NT.
// CloseHandle releases it. Used for loaded DLLs and by `setwright-machine hold --image`.
HANDLE MapImageFile(LPCSTR name);

// For a program that ends its run with one sync of the machine: from now on, the data a
// file handle wrote starts its writeback when the handle closes (without waiting), so
// that the final sync has little left to do. Off by default.
void SetWritebackOnClose(bool on);

}  // namespace winapi
