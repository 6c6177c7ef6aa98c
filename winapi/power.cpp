/*
 * Lets a program go through the usual steps of a Windows restart request, of which only the last
 * changes anything on the machine. OpenProcessToken hands out an empty token object as a handle,
 * LookupPrivilegeValueA turns a name into a number from a fixed table, and AdjustTokenPrivileges
 * checks the handle but stores nothing in the token. ExitWindowsEx does the work by running the
 * pending boot-time renames at once, and it does not ask whether the earlier calls were made.
 */
#include "winapi/power.h"

#include <memory>
#include <string>
#include <vector>

#include "winapi/boot.h"
#include "winapi/handles.h"
#include "winapi/system.h"

namespace winapi {

namespace {

struct TokenObject : KernelObject {
    TokenObject() : KernelObject(ObjectKind::Other) {}
};

struct KnownPrivilege {
    const char* name;
    DWORD luid;
};
// The privilege numbers Windows NT gives its well-known privileges.
const KnownPrivilege kPrivileges[] = {
    {"SeTcbPrivilege", 7},      {"SeSecurityPrivilege", 8},     {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10}, {"SeSystemtimePrivilege", 12}, {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18}, {"SeShutdownPrivilege", 19},    {"SeDebugPrivilege", 20},
    {"SeRemoteShutdownPrivilege", 24},
};

}  // namespace

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
    if (!token || process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *token = AddHandle(std::make_shared<TokenObject>());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR, LPCSTR name, LUID* luid) {
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (const KnownPrivilege& p : kPrivileges) {
        if (EqualNoCase(name, p.name)) {
            luid->LowPart = p.luid;
            luid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL, TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, LPDWORD returnLength) {
    if (!LookupHandle(token, ObjectKind::Other)) return FALSE;
    DWORD count = newState ? newState->PrivilegeCount : 0;
    // A 4-byte count followed by the entries: two entries of 12 bytes need 4 + 2 * 12 = 28 bytes.
    DWORD needed = static_cast<DWORD>(sizeof(DWORD) + count * sizeof(LUID_AND_ATTRIBUTES));
    // Written before the size test, so a caller whose buffer is too small still learns the size.
    if (returnLength) *returnLength = previousState ? needed : 0;
    if (previousState) {
        if (bufferLength < needed) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // Everything was as asked already: nothing is enforced.
        previousState->PrivilegeCount = count;
        for (DWORD i = 0; i < count; ++i) previousState->Privileges[i] = newState->Privileges[i];
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ExitWindowsEx(UINT flags, DWORD) {
    // EWX_FORCE alone ends here like a logoff; EWX_REBOOT | EWX_FORCE (2 | 4 = 6) has the reboot
    // bit and goes on.
    if ((flags & (EWX_REBOOT | EWX_SHUTDOWN | EWX_POWEROFF)) == 0) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    std::vector<BootRename> operations;
    std::string error;
    if (!RunBootTimeRenames(&operations, &error)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace winapi
