// DOS device names of drive letters.
//
// A drive letter is a symlink <prefix>/dosdevices/x: to a host folder. A drive whose
// folder lies inside the folder of another drive is what "subst" makes on Windows: its
// device is that other drive's path ("\??\C:\FOLDER"). Drives that map the host's root
// ("/") contain everything and are never taken as the drive of a substitution; of two
// drives with the same folder, the later letter is the substituted one.
#include <cstring>
#include <string>

#include "winapi/paths.h"
#include "winapi/paths_internal.h"
#include "winapi/registry.h"
#include "winapi/system.h"

namespace winapi {
namespace {

bool RemotePathOf(char letter, std::string* remote) {
    HKEY k = nullptr;
    std::string key = std::string("Network\\") + letter;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    char buf[MAX_PATH] = "";
    DWORD size = sizeof buf - 1, type = 0;
    LONG r = RegQueryValueExA(k, "RemotePath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) buf[0] = 0;
    buf[sizeof buf - 1] = 0;
    *remote = buf;
    return true;
}

// The Windows path, on the drive that contains it most closely, of the folder of drive
// `letter`; false when no other drive contains it.
bool SubstitutedPath(char letter, const std::string& root, std::string* path) {
    char best = 0;
    std::string bestRoot;
    for (char other = 'A'; other <= 'Z'; ++other) {
        std::string r;
        if (other == letter || !pathint::DriveHostRoot(other, &r) || r == "/") continue;
        if (!pathint::InsideFolder(root, r)) continue;
        if (r == root && other > letter) continue;
        if (best == 0 || r.size() > bestRoot.size()) {
            best = other;
            bestRoot = r;
        }
    }
    if (!best) return false;
    std::string windows = std::string(1, best) + ":";
    std::string rest = root.substr(bestRoot.size());
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && rest[i] == '/') ++i;
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        if (j > i) {
            std::string name;
            if (!pathint::WindowsNameOf(rest.substr(i, j - i), &name)) return false;
            windows += "\\" + name;
        }
        i = j;
    }
    if (windows.size() == 2) windows += "\\";
    *path = windows;
    return true;
}

DWORD Answer(const std::string& texts, LPSTR target, DWORD max) {
    // texts holds NUL-separated items; one more NUL ends the list.
    DWORD need = static_cast<DWORD>(texts.size() + 1);
    if (!target || max < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, texts.data(), texts.size());
    target[texts.size()] = 0;
    return need;
}

}  // namespace

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR target, DWORD max) {
    if (!deviceName) {
        std::string all;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            std::string r;
            if (pathint::DriveHostRoot(letter, &r)) all += std::string(1, letter) + ":" + '\0';
        }
        return Answer(all, target, max);
    }
    size_t n = std::strlen(deviceName);
    char letter = n >= 2 && deviceName[1] == ':' ? static_cast<char>(deviceName[0] & ~0x20) : 0;
    std::string root;
    if (letter < 'A' || letter > 'Z' || (n != 2 && !(n == 3 && deviceName[2] == '\\')) ||
        !pathint::DriveHostRoot(letter, &root)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string remote, path;
    if (RemotePathOf(letter, &remote)) {
        std::string unc = remote.size() > 2 && remote[0] == '\\' ? remote.substr(1) : remote;
        return Answer(std::string("\\Device\\LanmanRedirector\\;") + letter + ":0" + unc + '\0', target,
                      max);
    }
    if (SubstitutedPath(letter, root, &path)) return Answer("\\??\\" + path + '\0', target, max);
    return Answer("\\Device\\HarddiskVolume" + std::to_string(letter - 'A' + 1) + '\0', target, max);
}

}  // namespace winapi
