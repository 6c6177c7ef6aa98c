// setwright-machine installed: the packages the installer key records as installed, and
// the Add/Remove Programs entries that name this installer (its own and taken-over ones).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/machine/commands.h"
#include "uninstall/uninstall.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace machine_tool {

namespace {

// Returns the names of the direct subkeys, in the order the registry enumerates them. A key that
// cannot be opened gives an empty list, so the nested loops in CmdInstalled pass over it without
// an error.
std::vector<std::string> Subkeys(const std::string& path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    char name[260];
    for (DWORD i = 0;; ++i) {
        // The call overwrites size with the length of the name it found, so it must be reset on
        // each round. Otherwise a short name would leave too little room for a longer one after
        // it, and the break would end the list early.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

// A text value of the key, "" when missing; exists tells whether it was there.
std::string TextValue(const std::string& path, const char* name, bool* exists = nullptr) {
    HKEY key = nullptr;
    std::string text;
    bool found = false;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // The first query passes no buffer and only learns the size; the second fetches the data.
        DWORD size = 0, type = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            // The extra zero byte ends the text even when the value was stored without a
            // terminator.
            std::vector<char> data(size + 1, 0);
            found = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
                    ERROR_SUCCESS;
            if (found) text = data.data();
        }
        RegCloseKey(key);
    }
    if (exists) *exists = found;
    return text;
}

void PrintValue(const char* label, const std::string& text) {
    std::printf("  %s: %s\n", label, AnsiToUtf8(text).c_str());
}

}  // namespace

// Walks three key levels below InstallerKey (product, version, then package under
// InstalledPackagesName), then scans the uninstall entries separately. Finding nothing is not an
// error: it prints zero counts and returns 0.
int CmdInstalled(int argc, char** argv) {
    if (argc != 1) return Usage("usage: setwright-machine installed\n");
    int packages = 0;
    for (const std::string& product : Subkeys(InstallerKey)) {
        const std::string productKey = std::string(InstallerKey) + "\\" + product;
        for (const std::string& version : Subkeys(productKey)) {
            const std::string list = productKey + "\\" + version + "\\" + InstalledPackagesName;
            for (const std::string& package : Subkeys(list)) {
                const std::string key = list + "\\" + package;
                bool hasData = false;
                const std::string data = TextValue(key, "UninstallData", &hasData);
                // Installed exactly when the uninstall data it names exists.
                const bool installed = hasData && GetFileAttributesA(data.c_str()) != INVALID_FILE_ATTRIBUTES;
                std::printf("package %s\\%s\\%s%s\n", AnsiToUtf8(product).c_str(), AnsiToUtf8(version).c_str(),
                            AnsiToUtf8(package).c_str(), installed ? "" : " (uninstall data missing)");
                PrintValue("UninstallData", data);
                for (const char* name : {"DisplayName", "PackageType", "PackageBuildDate", "InstallDate",
                                         "UninstallString"})
                    PrintValue(name, TextValue(key, name));
                ++packages;
            }
        }
    }
    int entries = 0;
    for (const std::string& entry : Subkeys(ArpUninstallKey)) {
        const std::string key = std::string(ArpUninstallKey) + "\\" + entry;
        // The mere presence of SetwrightUninstallString marks an entry as taken over, even if its
        // text is empty.
        bool takenOver = false;
        const std::string saved = TextValue(key, "SetwrightUninstallString", &takenOver);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        const bool own = entry.rfind("Quillfen Setwright ", 0) == 0;
        if (!own && !takenOver) continue;
        // An entry that has both the prefix and the saved string is listed as "wrapper".
        std::printf("%s %s\n", takenOver ? "wrapper" : "entry", AnsiToUtf8(entry).c_str());
        PrintValue("DisplayName", TextValue(key, "DisplayName"));
        PrintValue("UninstallString", TextValue(key, "UninstallString"));
        if (takenOver) PrintValue("SetwrightUninstallString", saved);
        ++entries;
    }
    // Gives "1 entry", but "0 entries" and "2 entries".
    std::printf("%d package(s), %d entr%s\n", packages, entries, entries == 1 ? "y" : "ies");
    return 0;
}

}  // namespace machine_tool
