// The canonical form of paths: absolute, local where possible (substituted drives
// followed, mapped drives and this computer's own shares replaced by their folders),
// upper-case, "." and ".." resolved, short names.
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process_state.h"
#include "winapi/files.h"
#include "winapi/machine.h"
#include "winapi/modules.h"
#include "winapi/network.h"
#include "winapi/paths.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr size_t NameCapacity = 260;     // server and share names
constexpr size_t MaxElements = 256;

using WNetGetConnectionFn = DWORD (*)(LPCSTR, LPSTR, LPDWORD);
using NetShareGetInfoFn = NET_API_STATUS (*)(LPWSTR, LPWSTR, DWORD, LPBYTE*);
using NetApiBufferFreeFn = NET_API_STATUS (*)(LPVOID);
using SvrNetShareGetInfoFn = unsigned (*)(const char*, const char*, short, char*, unsigned short,
                                          unsigned short*);

// The network functions, loaded by name on first use and kept. A load is attempted once
// per machine (tests switch machines within one process).
struct NetworkFunctions {
    bool loaded = false;
    std::string machine;
    WNetGetConnectionFn getConnection = nullptr;
    NetShareGetInfoFn shareInfoWide = nullptr;
    NetApiBufferFreeFn bufferFree = nullptr;
    SvrNetShareGetInfoFn shareInfoAnsi = nullptr;
};
NetworkFunctions g_net;

bool IsNtFamily() { return (OsFamilyFlags() & 0x0C) != 0; }

void LoadNetworkFunctions() {
    if (g_net.loaded && g_net.machine == MachinePrefix()) return;
    g_net = NetworkFunctions{};
    g_net.loaded = true;
    g_net.machine = MachinePrefix();
    if (HMODULE mpr = LoadLibraryA("MPR.DLL"))
        g_net.getConnection = reinterpret_cast<WNetGetConnectionFn>(GetProcAddress(mpr, "WNetGetConnectionA"));
    if (IsNtFamily()) {
        if (HMODULE netapi = LoadLibraryA("NETAPI32.DLL")) {
            g_net.shareInfoWide = reinterpret_cast<NetShareGetInfoFn>(GetProcAddress(netapi, "NetShareGetInfo"));
            g_net.bufferFree = reinterpret_cast<NetApiBufferFreeFn>(GetProcAddress(netapi, "NetApiBufferFree"));
            if (!g_net.bufferFree) g_net.shareInfoWide = nullptr;
        }
    } else if (HMODULE svrapi = LoadLibraryA("SVRAPI.DLL")) {
        g_net.shareInfoAnsi = reinterpret_cast<SvrNetShareGetInfoFn>(GetProcAddress(svrapi, "NetShareGetInfo"));
    }
}

std::string Upper(std::string s) {
    if (!s.empty()) CharUpperA(s.data());
    return s;
}

size_t CharLength(const std::string& s, size_t i) {
    if (i >= s.size()) return 0;
    if (IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < s.size()) return 2;
    return 1;
}

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsDrivePath(const std::string& s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

bool IsUnc(const std::string& s) { return s.size() >= 2 && s[0] == '\\' && s[1] == '\\'; }

// Whether the last character of s is a single-byte backslash (never the trail byte of a
// double-byte character such as 0x83 0x5C).
bool EndsWithBackslash(const std::string& s) {
    size_t i = 0, last = std::string::npos;
    while (i < s.size()) {
        last = i;
        i += CharLength(s, i);
    }
    return last != std::string::npos && s[last] == '\\';
}

void DropFinalBackslash(std::string* s) {
    if (EndsWithBackslash(*s)) s->pop_back();
}

// Length of the root: up to and including the first backslash, or for a path beginning
// with two backslashes the fourth one; the whole text when there are not that many.
size_t RootLength(const std::string& s) {
    int wanted = IsUnc(s) ? 4 : 1;
    int seen = 0;
    for (size_t i = 0; i < s.size(); i += CharLength(s, i)) {
        if (s[i] == '\\' && ++seen == wanted) return i + 1;
    }
    return IsUnc(s) ? s.size() : 0;
}

// The elements after the root, each with its trailing backslash when it has one.
std::vector<std::string> Elements(const std::string& s, size_t from) {
    std::vector<std::string> out;
    size_t start = from;
    for (size_t i = from; i < s.size(); i += CharLength(s, i)) {
        if (s[i] == '\\') {
            out.push_back(s.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

// 1 with result copied into out, or 0 with out an empty text (when it has room for one).
int Deliver(const std::string& result, char* out, DWORD capacity) {
    if (!out || capacity == 0) return 0;
    if (result.size() >= capacity) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

int Fail(char* out, DWORD capacity) {
    if (out && capacity) out[0] = 0;
    return 0;
}

// Upper-case copy of path with '/' as '\' (Windows takes both in paths).
std::string UpperWithBackslashes(const char* path) {
    std::string s = Upper(path);
    for (size_t i = 0; i < s.size(); i += CharLength(s, i))
        if (s[i] == '/') s[i] = '\\';
    return s;
}

// Shared by ShortPathForm and LongPathForm: rebuild element by element while the path
// built so far exists.
bool RebuildPath(const char* path, bool shortNames, std::string* result) {
    if (!path || !*path) return false;
    std::string s = UpperWithBackslashes(path);
    size_t rootLength = RootLength(s);
    // A drive-relative path ("Z:FOLDER") keeps its drive: the listed name replaces only
    // what follows it.
    if (rootLength == 0 && s.size() >= 2 && s[1] == ':') rootLength = 2;
    std::string built = s.substr(0, rootLength);
    std::vector<std::string> elements = Elements(s, rootLength);
    size_t i = 0;
    for (; i < elements.size(); ++i) {
        std::string element = elements[i];
        bool slash = EndsWithBackslash(element);
        std::string name = slash ? element.substr(0, element.size() - 1) : element;
        if (name.empty() || name.find_first_of("*?") != std::string::npos) break;
        std::string candidate = built + name;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(candidate.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) break;
        FindClose(h);
        std::string found;
        if (shortNames)
            found = Upper(data.cAlternateFileName[0] ? data.cAlternateFileName : data.cFileName);
        else
            found = data.cFileName;
        built += found + (slash ? "\\" : "");
    }
    for (; i < elements.size(); ++i) built += elements[i];
    *result = built;
    return true;
}

// The element of s at *i up to the next backslash, into name (NameCapacity bytes, NUL
// added); *i moves to that backslash or the end. False when the element does not fit.
bool CopyElement(const std::string& s, size_t* i, char* name) {
    size_t n = 0;
    while (*i < s.size() && s[*i] != '\\') {
        size_t l = CharLength(s, *i);
        if (n + l >= NameCapacity) return false;
        std::memcpy(name + n, s.data() + *i, l);
        n += l;
        *i += l;
    }
    name[n] = 0;
    return true;
}

// A network path to this computer: its share replaced by the share's local folder.
bool LocalShareForm(const std::string& s, std::string* result) {
    char server[NameCapacity], share[NameCapacity];
    size_t i = 2;
    if (!CopyElement(s, &i, server) || i >= s.size()) return false;
    ++i;
    if (!CopyElement(s, &i, share)) return false;
    std::string rest = s.substr(i);  // from the backslash after the share, or empty

    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof computer;
    if (!GetComputerNameA(computer, &size) || lstrcmpiA(computer, server) != 0 || !share[0])
        return false;

    std::string folder;
    if (IsNtFamily()) {
        if (!g_net.shareInfoWide) return false;
        std::u16string wideShare;
        std::string utf16 = ConvertCodePage(share, GetACP(), 1200);
        for (size_t k = 0; k + 1 < utf16.size(); k += 2)
            wideShare.push_back(static_cast<char16_t>(static_cast<BYTE>(utf16[k]) |
                                                      (static_cast<BYTE>(utf16[k + 1]) << 8)));
        LPBYTE buffer = nullptr;
        if (g_net.shareInfoWide(nullptr, wideShare.data(), 2, &buffer) != NERR_Success || !buffer)
            return false;
        const WCHAR* wide = reinterpret_cast<SHARE_INFO_2*>(buffer)->shi2_path;
        std::string bytes;
        for (; wide && *wide; ++wide) {
            bytes.push_back(static_cast<char>(*wide & 0xFF));
            bytes.push_back(static_cast<char>(*wide >> 8));
        }
        g_net.bufferFree(buffer);
        folder = ConvertCodePage(bytes, 1200, GetACP());
    } else {
        if (!g_net.shareInfoAnsi) return false;
        std::vector<char> buffer(sizeof(share_info_50) + 2 * MAX_PATH);
        unsigned short available = 0;
        if (g_net.shareInfoAnsi(nullptr, share, 50, buffer.data(),
                                static_cast<unsigned short>(buffer.size()), &available) != 0)
            return false;
        const char* p = reinterpret_cast<share_info_50*>(buffer.data())->shi50_path;
        if (!p) return false;
        folder = p;
    }
    if (folder.empty()) return false;
    DropFinalBackslash(&folder);
    *result = Upper(folder + rest);
    return true;
}

}  // namespace

int RemoveDotSegments(const char* path, char* out, DWORD capacity) {
    if (!path || !*path) return Fail(out, capacity);
    std::string s = Upper(path);
    size_t rootLength = RootLength(s);
    std::vector<std::string> elements = Elements(s, rootLength);
    if (elements.size() > MaxElements) return Fail(out, capacity);
    std::vector<std::string> kept;
    for (const std::string& e : elements) {
        if (e == ".\\" || e == ".") continue;
        if (e == "..\\" || e == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(e);
    }
    std::string result = s.substr(0, rootLength);
    for (const std::string& e : kept) result += e;
    return Deliver(result, out, capacity);
}

int ShortPathForm(const char* path, char* out, DWORD capacity) {
    std::string result;
    if (!RebuildPath(path, true, &result)) return Fail(out, capacity);
    return Deliver(result, out, capacity);
}

int LongPathForm(const char* path, char* out, DWORD capacity) {
    std::string result;
    if (!RebuildPath(path, false, &result)) return Fail(out, capacity);
    return Deliver(result, out, capacity);
}

int CanonicalizePath(const char* path, char* out, DWORD capacity) {
    if (!path || !*path) return Fail(out, capacity);
    std::string s = UpperWithBackslashes(path);
    // Every prefix goes, also one that a prefix hid, so that a canonical form never
    // begins with one.
    for (;;) {
        if (StartsWith(s, "\\??\\UNC\\") || StartsWith(s, "\\\\?\\UNC\\"))
            s = "\\\\" + s.substr(8);
        else if (StartsWith(s, "\\??\\") || StartsWith(s, "\\\\?\\"))
            s = s.substr(4);
        else
            break;
    }
    if (s.empty()) return Fail(out, capacity);

    struct ErrorModeScope {
        UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
        ~ErrorModeScope() { SetErrorMode(previous); }
    } errorMode;
    LoadNetworkFunctions();

    // Relative and drive-relative paths ("C:X") are made absolute.
    if (!IsUnc(s) && !(IsDrivePath(s) && s.size() >= 3 && s[2] == '\\')) {
        char full[MAX_PATH * 2];
        DWORD n = GetFullPathNameA(s.c_str(), sizeof full, full, nullptr);
        if (n == 0 || n >= sizeof full) return Fail(out, capacity);
        s = Upper(full);
    }

    // Substituted drives (Windows 98 and NT).
    if (OsFamilyFlags() & 0x0E) {
        for (int round = 0; round < 10 && IsDrivePath(s); ++round) {
            char device[MAX_PATH * 2];
            std::string drive = s.substr(0, 2);
            if (QueryDosDeviceA(drive.c_str(), device, sizeof device) == 0) break;
            std::string answer = device;
            if (StartsWith(answer, "\\??\\") || StartsWith(answer, "\\\\?\\")) answer = answer.substr(4);
            if (!IsDrivePath(answer)) break;
            DropFinalBackslash(&answer);
            std::string next = Upper(answer + s.substr(2));
            if (next == s) break;
            s = next;
        }
    }

    // A mapped network drive: its connection.
    if (IsDrivePath(s) && g_net.getConnection) {
        std::string root = s.substr(0, 2) + "\\";
        if (GetDriveTypeA(root.c_str()) == DRIVE_REMOTE) {
            char remote[MAX_PATH * 2];
            DWORD length = sizeof remote;
            std::string drive = s.substr(0, 2);
            if (g_net.getConnection(drive.c_str(), remote, &length) == NO_ERROR) {
                std::string r = remote;
                DropFinalBackslash(&r);
                s = Upper(r + s.substr(2));
            }
        }
    }

    // A network path to a share of this computer: the share's folder.
    if (IsUnc(s)) {
        std::string local;
        if (LocalShareForm(s, &local)) s = local;
    }

    std::vector<char> buffer(s.size() + MAX_PATH * 2);
    if (RemoveDotSegments(s.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()))) s = buffer.data();
    if (ShortPathForm(s.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()))) s = buffer.data();
    return Deliver(s, out, capacity);
}

bool PathsEqual(const char* a, const char* b) {
    char ca[MAX_PATH], cb[MAX_PATH];
    if (!CanonicalizePath(a, ca, MAX_PATH) || !CanonicalizePath(b, cb, MAX_PATH)) return false;
    return lstrcmpiA(ca, cb) == 0;
}
