// The take-over of a product component's own uninstall command: while packages that
// updated the component are installed, the product's set-up runs this program's "-cc"
// command instead of its own, which is kept beside it and given back when the last of
// those packages goes.
#include <cstdio>
#include <string>

#include "description/records.h"
#include "platform/run_log.h"
#include "uninstall/registry_values.h"
#include "uninstall/uninstall.h"
#include "winapi/registry.h"

using namespace winapi;

namespace {

constexpr char CountName[] = "InstalledPackages";
constexpr char CommandName[] = "UninstallCommand";
constexpr char SavedCommandName[] = "SetwrightUninstallCommand";

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

HKEY OpenSetupKeyOf(const ActionRecord* record) {
    const PackageHeader* h = record->Header;
    if (!h || !record->Data) return nullptr;
    std::string product = std::string(TextOrEmpty(h->ProductName)) + "\\" + TextOrEmpty(h->ProductVersionKey);
    return OpenComponentSetupKey(product.c_str(), record->Data);
}

// The count of packages that took the command over; 0 when missing or not a number.
DWORD ReadCount(HKEY key) {
    DWORD count = 0, type = 0, size = sizeof count;
    if (RegQueryValueExA(key, CountName, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof count)
        return 0;
    return count;
}

// Copies the value from into to with its bytes and type as they are.
bool CopyValue(HKEY key, const char* from, const char* to) {
    std::string bytes;
    DWORD type = REG_SZ;
    if (!ReadValue(key, from, &bytes, &type)) return false;
    return RegSetValueExA(key, to, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

}  // namespace

HKEY OpenComponentSetupKey(const char* productKeyPath, const char* componentName) {
    std::string path = std::string("Software\\Quillfen\\") + TextOrEmpty(productKeyPath) + "\\Wrapper\\Setup\\" +
                       TextOrEmpty(componentName);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

void RegisterComponentCommand(const ActionRecord* record) {
    HKEY key = OpenSetupKeyOf(record);
    if (!key) {
        LogLine("component %s has no set-up key: its command is not taken over", TextOrEmpty(record->Data));
        return;
    }
    DWORD count = ReadCount(key) + 1;
    RegSetValueExA(key, CountName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    // The product's own command is kept once, whole, whatever its length.
    if (!ValueExists(key, SavedCommandName) && ValueExists(key, CommandName))
        CopyValue(key, CommandName, SavedCommandName);
    const PackageHeader* h = record->Header;
    const std::string componentKey = std::string(TextOrEmpty(h->ProductName)) + "\\" +
                                     TextOrEmpty(h->ProductVersionKey) + "\\" + record->Data;
    WriteText(key, CommandName, REG_SZ, FormatUninstallCommand(h->UninstallerPath, "-cc", componentKey, false), true);
    LogLine("component %s: command taken over (%u packages)", record->Data, static_cast<unsigned>(count));
    RegCloseKey(key);
}

void UnregisterComponentCommand(const ActionRecord* record) {
    HKEY key = OpenSetupKeyOf(record);
    if (!key) return;
    // A count of 1 or less (also a missing one) means this was the last package: the
    // product gets its command back.
    const DWORD count = ReadCount(key);
    if (count <= 1) {
        RegDeleteValueA(key, CountName);
        if (ValueExists(key, SavedCommandName)) CopyValue(key, SavedCommandName, CommandName);
        RegDeleteValueA(key, SavedCommandName);
        LogLine("component %s: command given back", TextOrEmpty(record->Data));
    } else {
        const DWORD left = count - 1;
        RegSetValueExA(key, CountName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&left), sizeof left);
    }
    RegCloseKey(key);
}
