// Mapped drives and this computer's shares, read from the machine's registry.
#include "winapi/network.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winapi/machine.h"
#include "winapi/process_internal.h"
#include "winapi/registry.h"
#include "winapi/system.h"

namespace winapi {

namespace {

// Turns registry text into answers about network names: a drive letter into its remote name, a
// share name into its local folder and remark. The two share functions check level and server
// first, then both get their data from LookupLocalShare and lay the texts out behind the structure
// that points to them. The wide form allocates that block, to be released by NetApiBufferFree,
// while the ANSI form fills the caller's buffer. Nothing is kept between calls, so each call reads
// the registry again.
constexpr const char* kNtShares = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
constexpr const char* kLanManShares = "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan";

// A value of a key as raw bytes; false when it cannot be read.
bool ReadValue(HKEY root, const std::string& key, const char* name, DWORD* type, std::string* data) {
    return ReadRegistryValue(root, key.c_str(), name, type, data) == ERROR_SUCCESS;
}

// Cuts at the first NUL, because stored data may include its terminator and the size calculations
// below add their own. Data without a NUL is taken whole.
std::string TextOf(const std::string& data) {
    size_t nul = data.find('\0');
    return nul == std::string::npos ? data : data.substr(0, nul);
}

// Leading slashes of either kind are dropped before the comparison, so "\\PC" and "PC" are equal.
// A name that is empty, or becomes empty this way, means this computer.
bool IsThisComputer(const std::string& server) {
    std::string s = server;
    while (!s.empty() && (s[0] == '\\' || s[0] == '/')) s.erase(0, 1);
    return s.empty() || EqualNoCase(s, MachineComputerName());
}

}  // namespace

// The first place wins if it yields a path; otherwise the second is tried. The outputs count only
// when the result is true, and remark may be null.
bool LookupLocalShare(const std::string& shareName, std::string* path, std::string* remark) {
    if (shareName.empty()) return false;
    DWORD type = 0;
    std::string data;
    if (ReadValue(HKEY_LOCAL_MACHINE, kNtShares, shareName.c_str(), &type, &data)) {
        std::string foundPath, foundRemark;
        if (type == REG_MULTI_SZ) {
            size_t pos = 0;
            // Walks the NUL-separated strings. For "Path=C:\A", NUL, "Remark=x", NUL, NUL the
            // items start at 0 and 10, and the empty item at 19 ends the list. A last string
            // without a NUL runs to the end of the data.
            while (pos < data.size()) {
                size_t nul = data.find('\0', pos);
                std::string item = data.substr(pos, nul == std::string::npos ? std::string::npos : nul - pos);
                pos = nul == std::string::npos ? data.size() : nul + 1;
                if (item.empty()) break;
                if (strncasecmp(item.c_str(), "Path=", 5) == 0) foundPath = item.substr(5);
                else if (strncasecmp(item.c_str(), "Remark=", 7) == 0) foundRemark = item.substr(7);
            }
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            foundPath = TextOf(data);
        }
        // An entry without a path is no answer here, so the search goes on to the per-share key.
        if (!foundPath.empty()) {
            *path = foundPath;
            if (remark) *remark = foundRemark;
            return true;
        }
    }
    std::string key = std::string(kLanManShares) + "\\" + shareName;
    if (ReadValue(HKEY_LOCAL_MACHINE, key, "Path", &type, &data) && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        *path = TextOf(data);
        if (remark) {
            // A missing remark gives an empty text and does not fail the lookup.
            std::string r;
            *remark = ReadValue(HKEY_LOCAL_MACHINE, key, "Remark", &type, &r) ? TextOf(r) : "";
        }
        return !path->empty();
    }
    return false;
}

DWORD WNetGetConnectionA(LPCSTR localName, LPSTR remoteName, LPDWORD length) {
    if (!localName || !length) return ERROR_INVALID_PARAMETER;
    size_t n = std::strlen(localName);
    // The length is tested first, so the indexed characters exist. "F:" and "F:\" pass; "F:\dir"
    // does not.
    bool drive = (n == 2 || (n == 3 && (localName[2] == '\\' || localName[2] == '/'))) && localName[1] == ':' &&
                 std::isalpha(static_cast<unsigned char>(localName[0]));
    if (!drive) return ERROR_BAD_DEVICE;
    // The letter is raised to upper case, so "f:" reads the key Network\F.
    std::string key = std::string("Network\\") + static_cast<char>(std::toupper(static_cast<unsigned char>(localName[0])));
    DWORD type = 0;
    std::string data;
    if (!ReadValue(HKEY_CURRENT_USER, key, "RemotePath", &type, &data) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return ERROR_NOT_CONNECTED;
    std::string remote = TextOf(data);
    if (remote.empty()) return ERROR_NOT_CONNECTED;
    // Counts the terminator: "\\srv\pub" has 9 characters and needs 10.
    DWORD needed = static_cast<DWORD>(remote.size() + 1);
    // A null buffer works as a size query.
    if (!remoteName || *length < needed) {
        *length = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(remoteName, remote.c_str(), needed);
    return NO_ERROR;
}

NET_API_STATUS NetShareGetInfo(LPWSTR serverName, LPWSTR netName, DWORD level, LPBYTE* buffer) {
    if (!netName || !buffer) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    if (level != 0 && level != 1 && level != 2) return ERROR_INVALID_LEVEL;
    if (serverName && !IsThisComputer(internal::WideToAnsi(serverName))) return ERROR_BAD_NETPATH;
    std::string share = internal::WideToAnsi(netName);
    std::string path, remark;
    if (!LookupLocalShare(share, &path, &remark)) return NERR_NetNameNotFound;

    // One block: the structure, then the texts it points to.
    std::u16string texts[3] = {netName, internal::AnsiToWide(remark), internal::AnsiToWide(path)};
    // The largest of the three structures is reserved at every level, so the texts start at the
    // same offset whichever one is filled in.
    size_t head = sizeof(SHARE_INFO_2);
    size_t total = head;
    for (const auto& t : texts) total += (t.size() + 1) * sizeof(WCHAR);
    // Must stay a C allocation, since NetApiBufferFree releases it with free.
    auto* block = static_cast<BYTE*>(std::calloc(1, total));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    WCHAR* p = reinterpret_cast<WCHAR*>(block + head);
    LPWSTR placed[3];
    for (int i = 0; i < 3; ++i) {
        placed[i] = p;
        std::memcpy(p, texts[i].c_str(), (texts[i].size() + 1) * sizeof(WCHAR));
        p += texts[i].size() + 1;
    }
    if (level == 0) {
        reinterpret_cast<SHARE_INFO_0*>(block)->shi0_netname = placed[0];
    } else if (level == 1) {
        auto* s = reinterpret_cast<SHARE_INFO_1*>(block);
        s->shi1_netname = placed[0];
        s->shi1_type = STYPE_DISKTREE;
        s->shi1_remark = placed[1];
    } else {
        auto* s = reinterpret_cast<SHARE_INFO_2*>(block);
        s->shi2_netname = placed[0];
        s->shi2_type = STYPE_DISKTREE;
        s->shi2_remark = placed[1];
        s->shi2_permissions = 0;
        s->shi2_max_uses = SHI_USES_UNLIMITED;
        s->shi2_current_uses = 0;
        s->shi2_path = placed[2];
        s->shi2_passwd = nullptr;
    }
    *buffer = block;
    return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
    // One call is enough because the texts lie in the same block as the structure.
    std::free(buffer);
    return NERR_Success;
}

unsigned SvrNetShareGetInfo(const char* serverName, const char* netName, short level, char* buffer,
                            unsigned short bufferSize, unsigned short* totalAvailable) {
    if (!netName) return ERROR_INVALID_PARAMETER;
    if (level != 50) return ERROR_INVALID_LEVEL;
    if (serverName && !IsThisComputer(serverName)) return ERROR_BAD_NETPATH;
    std::string path, remark;
    // A longer name could not fit shi50_netname, so it is refused before the lookup.
    if (std::strlen(netName) > static_cast<size_t>(LM20_NNLEN) || !LookupLocalShare(netName, &path, &remark))
        return NERR_NetNameNotFound;
    size_t needed = sizeof(share_info_50) + remark.size() + 1 + path.size() + 1;
    // Capped because the cast alone would wrap: 70000 would be reported as 4464. The size is also
    // set on success.
    if (totalAvailable) *totalAvailable = static_cast<unsigned short>(needed > 0xFFFF ? 0xFFFF : needed);
    if (!buffer || bufferSize < needed) return NERR_BufTooSmall;
    // Clears the flags and passwords, and supplies the terminator that strncpy leaves out for a
    // name of exactly 12 characters.
    std::memset(buffer, 0, needed);
    auto* s = reinterpret_cast<share_info_50*>(buffer);
    std::strncpy(s->shi50_netname, netName, LM20_NNLEN);
    CharUpperA(s->shi50_netname);
    s->shi50_type = static_cast<unsigned char>(STYPE_DISKTREE);
    char* p = buffer + sizeof(share_info_50);
    // These pointers lead into the caller's own buffer, so they hold only while it stays in place.
    s->shi50_remark = p;
    std::memcpy(p, remark.c_str(), remark.size() + 1);
    p += remark.size() + 1;
    s->shi50_path = p;
    std::memcpy(p, path.c_str(), path.size() + 1);
    return NERR_Success;
}

}  // namespace winapi
