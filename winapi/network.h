// The network functions of the built-in system libraries, as GetProcAddress gives them:
// WNetGetConnectionA (MPR.DLL) from the mapped drives in HKCU\Network\<letter>
// ("RemotePath"), and NetShareGetInfo from this computer's shares in the registry:
// the wide-character form of NETAPI32.DLL (Windows NT) and the ANSI form of SVRAPI.DLL
// (Windows 95 and 98).
//
// Shares: HKLM\System\CurrentControlSet\Services\LanmanServer\Shares, one REG_MULTI_SZ
// value per share ("Path=C:\...", "Remark=...", ...; a REG_SZ value is the path alone), or
// on Windows 95 and 98 a subkey per share of
// HKLM\Software\Microsoft\Windows\CurrentVersion\Network\LanMan with the values "Path"
// and "Remark". Both places are read.
#pragma once
#include <string>
#include "winapi/types.h"

namespace winapi {

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_NO_NETWORK = 1222;

// ---- MPR.DLL ----
// localName "X:" (a trailing backslash is allowed). NO_ERROR with the remote name
// ("\\server\share"); ERROR_NOT_CONNECTED for a drive that is not mapped; ERROR_BAD_DEVICE
// for a name that is not a drive; ERROR_MORE_DATA with *length set to the size needed.
DWORD WNetGetConnectionA(LPCSTR localName, LPSTR remoteName, LPDWORD length);

// ---- NETAPI32.DLL ----
using NET_API_STATUS = DWORD;
constexpr NET_API_STATUS NERR_Success = 0;
constexpr NET_API_STATUS NERR_BufTooSmall = 2123;
constexpr NET_API_STATUS NERR_NetNameNotFound = 2310;
constexpr DWORD STYPE_DISKTREE = 0;
constexpr DWORD SHI_USES_UNLIMITED = 0xFFFFFFFFu;

struct SHARE_INFO_0 {
    LPWSTR shi0_netname;
};
struct SHARE_INFO_1 {
    LPWSTR shi1_netname;
    DWORD shi1_type;
    LPWSTR shi1_remark;
};
struct SHARE_INFO_2 {
    LPWSTR shi2_netname;
    DWORD shi2_type;
    LPWSTR shi2_remark;
    DWORD shi2_permissions;
    DWORD shi2_max_uses;
    DWORD shi2_current_uses;
    LPWSTR shi2_path;
    LPWSTR shi2_passwd;
};

// serverName null, empty or this computer ("\\NAME" or "NAME"); levels 0, 1 and 2. The
// result is one block for NetApiBufferFree. Other servers: ERROR_BAD_NETPATH.
NET_API_STATUS NetShareGetInfo(LPWSTR serverName, LPWSTR netName, DWORD level, LPBYTE* buffer);
NET_API_STATUS NetApiBufferFree(LPVOID buffer);

// ---- SVRAPI.DLL (exported there as "NetShareGetInfo") ----
constexpr int LM20_NNLEN = 12;
constexpr int SHPWLEN = 8;
struct share_info_50 {
    char shi50_netname[LM20_NNLEN + 1];
    unsigned char shi50_type;
    unsigned short shi50_flags;
    char* shi50_remark;
    char* shi50_path;
    char shi50_rw_password[SHPWLEN + 1];
    char shi50_ro_password[SHPWLEN + 1];
};
// Level 50 only; the texts follow the structure in the caller's buffer. NERR_BufTooSmall
// (with *totalAvailable the size needed) when the buffer cannot hold them.
unsigned SvrNetShareGetInfo(const char* serverName, const char* netName, short level, char* buffer,
                            unsigned short bufferSize, unsigned short* totalAvailable);

// The local folder (Windows path) of a share of this computer; false when there is none.
bool LookupLocalShare(const std::string& shareName, std::string* path, std::string* remark = nullptr);

}  // namespace winapi
