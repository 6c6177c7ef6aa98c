// setwright-machine: substituted drives, mapped network drives and this computer's shares.
//
//   subst X: C:\FOLDER        drive X: shows the folder (a dosdevices link to its host folder)
//   subst X: /D               removes a substituted drive
//   net use X: \\SERVER\SHARE maps X: to a share: to the share's folder when SERVER is this
//                             computer, else to <prefix>/unc/SERVER/SHARE (made when missing);
//                             HKCU\Network\X holds "RemotePath" as Windows keeps it
//   net use X: /delete        removes the mapping
//   share NAME C:\FOLDER [--remark TEXT]
//                             shares a folder of this computer: the REG_MULTI_SZ value NAME
//                             of HKLM\System\CurrentControlSet\Services\LanmanServer\Shares
//                             ("Path=C:\FOLDER", "Remark=...", ... as Windows NT stores it).
//                             Windows 95 and 98 machines get the same value, so that one
//                             place describes the shares of every machine.
//   share NAME /delete        removes the share
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "tools/machine/commands.h"
#include "winapi/winapi.h"
#include "winapi/network.h"

using namespace winapi;

namespace machine_tool {
namespace {

constexpr const char* kSharesKey = "System\\CurrentControlSet\\Services\\LanmanServer\\Shares";

// "X:" (upper-case letter) from an argument "x:" or "X:\"; 0 when it is not a drive.
char DriveLetterArgument(const std::string& arg) {
    if ((arg.size() == 2 || (arg.size() == 3 && arg[2] == '\\')) && arg[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(arg[0])))
        return static_cast<char>(std::toupper(static_cast<unsigned char>(arg[0])));
    return 0;
}

std::string LinkPath(char letter) {
    return DosDevicesFolder() + "/" + static_cast<char>(std::tolower(letter)) + ":";
}

bool LinkExists(char letter) {
    struct stat st;
    std::string lower = LinkPath(letter);
    std::string upper = DosDevicesFolder() + "/" + letter + ":";
    return lstat(lower.c_str(), &st) == 0 || lstat(upper.c_str(), &st) == 0;
}

// Points drive letter at a host folder: relative to dosdevices when the folder lies in
// the prefix, so that the prefix can be moved.
int MakeDriveLink(char letter, const std::string& hostFolder) {
    char realPrefix[PATH_MAX];
    std::string target = hostFolder;
    if (realpath(MachinePrefix().c_str(), realPrefix)) {
        std::string p = realPrefix;
        if (hostFolder.compare(0, p.size() + 1, p + "/") == 0) target = "../" + hostFolder.substr(p.size() + 1);
    }
    if (symlink(target.c_str(), LinkPath(letter).c_str()) != 0)
        return Fail("cannot make drive " + std::string(1, letter) + ": " + std::strerror(errno));
    return 0;
}

bool RemoveDriveLink(char letter) {
    std::string lower = LinkPath(letter);
    std::string upper = DosDevicesFolder() + "/" + letter + ":";
    return unlink(lower.c_str()) == 0 || unlink(upper.c_str()) == 0;
}

// Host folder of an existing Windows folder.
bool FolderHost(const std::string& windowsPath, std::string* host) {
    ResolvedPath r;
    if (!ResolveWindowsPath(windowsPath.c_str(), &r, true) || !r.exists) return false;
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(r.host.c_str(), real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *host = real;
    return true;
}

LONG SetValue(HKEY root, const std::string& key, const char* name, DWORD type, const std::string& data) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    RegCloseKey(k);
    return r;
}

std::string Dword(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A host folder name for a Windows name (server or share) below <prefix>/unc.
std::string HostName(const std::string& ansi) { return AnsiToUtf8(ansi); }

}  // namespace

int CmdSubst(int argc, char** argv) {
    static const char usage[] =
        "usage: setwright-machine subst X: WINFOLDER   (or: subst X: /D to remove)\n";
    if (argc != 3) return Usage(usage);
    char letter = DriveLetterArgument(argv[1]);
    if (!letter) return Usage(usage);
    std::string what = argv[2];
    if (what == "/D" || what == "/d") {
        char device[MAX_PATH];
        std::string drive = std::string(1, letter) + ":";
        if (QueryDosDeviceA(drive.c_str(), device, sizeof device) == 0 ||
            std::strncmp(device, "\\??\\", 4) != 0)
            return Fail(drive + " is not a substituted drive");
        if (!RemoveDriveLink(letter)) return Fail("cannot remove " + drive + ": " + std::strerror(errno));
        return 0;
    }
    if (LinkExists(letter)) return Fail(std::string(1, letter) + ": exists already");
    std::string folder = WindowsPathArgument(what);
    std::string host;
    if (!FolderHost(folder, &host)) return Fail("no such folder: " + what);
    return MakeDriveLink(letter, host);
}

int CmdNet(int argc, char** argv) {
    static const char usage[] =
        "usage: setwright-machine net use X: \\\\SERVER\\SHARE   (or: net use X: /delete)\n";
    if (argc != 4 || std::strcmp(argv[1], "use") != 0) return Usage(usage);
    char letter = DriveLetterArgument(argv[2]);
    if (!letter) return Usage(usage);
    std::string what = argv[3];
    std::string networkKey = std::string("Network\\") + letter;
    if (what == "/delete" || what == "/DELETE" || what == "/d" || what == "/D") {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, networkKey.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return Fail(std::string(1, letter) + ": is not a network drive");
        RegCloseKey(k);
        RegDeleteKeyA(HKEY_CURRENT_USER, networkKey.c_str());
        RemoveDriveLink(letter);
        return 0;
    }
    std::string remote = Utf8ToAnsi(what);
    for (char& c : remote)
        if (c == '/') c = '\\';
    // \\SERVER\SHARE, nothing more.
    size_t slash = remote.size() > 2 ? remote.find('\\', 2) : std::string::npos;
    if (remote.compare(0, 2, "\\\\") != 0 || slash == std::string::npos || slash == 2 ||
        slash + 1 >= remote.size() || remote.find('\\', slash + 1) != std::string::npos)
        return Usage(usage);
    std::string server = remote.substr(2, slash - 2), share = remote.substr(slash + 1);
    // Names no computer or share has (a server "..", a share "." or "..", characters no
    // name holds) are refused as the layer refuses them: they would lead out of unc/.
    char full[MAX_PATH];
    if (GetFullPathNameA(remote.c_str(), sizeof full, full, nullptr) == 0)
        return Fail("not a network path: " + what + " (" + ErrorText(GetLastError()) + ")");
    if (LinkExists(letter)) return Fail(std::string(1, letter) + ": exists already");

    std::string host;
    std::string localFolder;
    if (EqualNoCase(server, MachineComputerName())) {
        if (!LookupLocalShare(share, &localFolder) || !FolderHost(localFolder, &host))
            return Fail("this computer has no share " + share);
    } else {
        std::string serverDir = UncFolder() + "/" + HostName(server);
        mkdir(UncFolder().c_str(), 0755);
        mkdir(serverDir.c_str(), 0755);
        host = serverDir + "/" + HostName(share);
        mkdir(host.c_str(), 0755);
        char real[PATH_MAX];
        if (!realpath(host.c_str(), real)) return Fail("cannot make " + host);
        host = real;
    }
    if (int r = MakeDriveLink(letter, host)) return r;
    LONG r = SetValue(HKEY_CURRENT_USER, networkKey, "RemotePath", REG_SZ, remote + '\0');
    if (r == ERROR_SUCCESS) r = SetValue(HKEY_CURRENT_USER, networkKey, "UserName", REG_SZ, std::string(1, '\0'));
    if (r == ERROR_SUCCESS)
        r = SetValue(HKEY_CURRENT_USER, networkKey, "ProviderName", REG_SZ,
                     std::string("Microsoft Windows Network") + '\0');
    if (r == ERROR_SUCCESS) r = SetValue(HKEY_CURRENT_USER, networkKey, "ProviderType", REG_DWORD, Dword(0x20000));
    if (r == ERROR_SUCCESS) r = SetValue(HKEY_CURRENT_USER, networkKey, "ConnectionType", REG_DWORD, Dword(1));
    if (r != ERROR_SUCCESS) {
        RemoveDriveLink(letter);
        return Fail("cannot write HKCU\\" + networkKey + ": error " + std::to_string(r));
    }
    return 0;
}

int CmdShare(int argc, char** argv) {
    static const char usage[] =
        "usage: setwright-machine share NAME WINFOLDER [--remark TEXT]   (or: share NAME /delete)\n";
    if (argc != 3 && argc != 5) return Usage(usage);
    std::string name = Utf8ToAnsi(argv[1]);
    if (name.empty() || name.find_first_of("\\/") != std::string::npos) return Usage(usage);
    std::string what = argv[2];
    if (argc == 3 && (what == "/delete" || what == "/DELETE" || what == "/d" || what == "/D")) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharesKey, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
            return Fail("no share " + name);
        LONG r = RegDeleteValueA(k, name.c_str());
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? 0 : Fail("no share " + name);
    }
    std::string remark;
    if (argc == 5) {
        if (std::strcmp(argv[3], "--remark") != 0) return Usage(usage);
        remark = Utf8ToAnsi(argv[4]);
    }
    std::string folder = WindowsPathArgument(what);
    std::string host;
    char full[MAX_PATH];
    if (!FolderHost(folder, &host) || GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr) == 0)
        return Fail("no such folder: " + what);
    std::string value;
    for (const std::string& item :
         {std::string("CSCFlags=0"), std::string("MaxUses=4294967295"), "Path=" + std::string(full),
          std::string("Permissions=0"), "Remark=" + remark, std::string("Type=0")})
        value += item + '\0';
    value += '\0';
    LONG r = SetValue(HKEY_LOCAL_MACHINE, kSharesKey, name.c_str(), REG_MULTI_SZ, value);
    return r == ERROR_SUCCESS ? 0 : Fail("cannot write the share: error " + std::to_string(r));
}

}  // namespace machine_tool
