// Restarting the simulated machine, and the token calls a program makes before it asks
// for a restart.
//
// A restart of the machine does to its files what a restart of Windows does: the renames
// and deletions pending until the next start are carried out (boot.h), as
// `setwright-machine reboot` does. Processes keep running; the machine is simply in its
// state after the restart from then on. Privileges are not enforced: the token calls
// answer success.
#pragma once
#include "winapi/types.h"

namespace winapi {

// ExitWindowsEx flags.
constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;

// Token access rights and privilege attributes.
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr const char SE_SHUTDOWN_NAME[] = "SeShutdownPrivilege";

constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};

// The pseudo handle of the running process (needs no closing).
HANDLE GetCurrentProcess();
// A token handle of the process (close it with CloseHandle).
BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token);
// The LUID of a privilege by name (case-insensitive); ERROR_NO_SUCH_PRIVILEGE for others.
BOOL LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, LUID* luid);
// Answers success for any open token (last error 0); previous state, when asked for,
// reports the privileges as they were given.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, LPDWORD returnLength);

// EWX_REBOOT, EWX_SHUTDOWN and EWX_POWEROFF restart the machine: the pending boot-time
// renames are carried out now (the machine is up again at its next use). EWX_LOGOFF does
// nothing to files. FALSE (ERROR_GEN_FAILURE) only when the pending list cannot be read
// or cleared.
BOOL ExitWindowsEx(UINT flags, DWORD reason);

}  // namespace winapi
