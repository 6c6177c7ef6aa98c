// The component uninstall: every package that updated a product component is removed in
// one run ("-c" interactive, "-cc" silent as the product's set-up runs it); a silent run
// then gives the product its own uninstall command back and runs it.
#include <cstdio>
#include <cstring>
#include <string>

#include "description/container.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "startup/drivers.h"
#include "ui/ui.h"
#include "uninstall/driver_steps.h"
#include "uninstall/registry_values.h"
#include "uninstall/uninstall.h"
#include "winapi/registry.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

namespace {

constexpr size_t DisplayNameLimit = 63;

// The first limit bytes of text at most, never ending inside a double-byte character.
std::string CutAtCharacter(const std::string& text, size_t limit) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + step > limit) break;
        end += step;
    }
    return text.substr(0, end);
}

// Whether a later list belongs with the first one: the same product (ignoring case) in a
// version the first one's relation accepts.
bool SameProduct(const PackageHeader* first, const PackageHeader* later) {
    return lstrcmpiA(first->ProductName ? first->ProductName : "", later->ProductName ? later->ProductName : "") == 0 &&
           MatchVersion(later->ProductVersion, first->ProductVersion, static_cast<int>(first->VersionMatch));
}

// Loads and prepares the uninstall data files the update list names, in its order; the
// combined list (null when none loaded). displayName gets the list's default value.
ActionRecord* LoadUpdateList(HKEY updates, std::string* displayName) {
    ActionRecord* combined = nullptr;
    std::string name, data;
    DWORD type = 0;
    for (DWORD index = 0; EnumValueWhole(updates, index, &name, &data, &type); ++index) {
        const std::string text(data.c_str(), strnlen(data.c_str(), data.size()));
        if (name.empty()) {
            *displayName = CutAtCharacter(text, DisplayNameLimit);
            continue;
        }
        if (type != REG_SZ || text.empty() || text.size() >= MAX_PATH) continue;
        DescriptionBase = 0;
        BufferedFile* file = OpenUninstallDataForReading(text.c_str());
        if (file == INVALID_BUFFERED_FILE) {
            DescriptionFileName[0] = 0;
            LogLine("component uninstall: %s of %s cannot be opened, skipped", text.c_str(), name.c_str());
            continue;
        }
        // Each file is read with its own header: packages of one component have names of
        // their own; the product must agree with the first one's.
        ActionRecord* list = LoadOpenUninstallData(file);
        if (!list) continue;
        if (combined && !SameProduct(combined->Header, list->Header))
            ReportFatalError(LoadMessageText(11054), 0, 0, 0);
        list = PrepareActions(list);
        if (list) combined = AppendList(combined, PlaceDataFileRecords(list));
    }
    return combined;
}

// Gives the product its own command back (taking the component's command over ends here,
// whatever the count) and runs it, unless it is this component's own "-cc" command.
void RunProductCommand(const std::string& productKeyPath, const std::string& componentName,
                       const std::string& componentKey) {
    HKEY key = OpenComponentSetupKey(productKeyPath.c_str(), componentName.c_str());
    if (!key) return;
    std::string bytes;
    DWORD type = REG_SZ;
    if (ReadValue(key, "SetwrightUninstallCommand", &bytes, &type))
        RegSetValueExA(key, "UninstallCommand", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size()));
    else if (!ReadValue(key, "UninstallCommand", &bytes, &type))
        bytes.clear();
    RegDeleteValueA(key, "SetwrightUninstallCommand");
    RegDeleteValueA(key, "InstalledPackages");
    RegCloseKey(key);
    const std::string command(bytes.c_str(), strnlen(bytes.c_str(), bytes.size()));
    if (command.empty()) return;
    if (CommandHasSwitch(command, "-cc", componentKey.c_str()) ||
        CommandHasSwitch(command, "-SilentUninstallComponent", componentKey.c_str())) {
        LogLine("component uninstall: the product's command is this run's own, not run: %s", command.c_str());
        return;
    }
    const std::string quoted = CommandWithQuotedProgram(command);
    LogLine("component uninstall: the product's command runs: %s", quoted.c_str());
    const int code = RunAndWait(quoted.c_str(), 0, 0, nullptr, true, SW_SHOWNORMAL);
    LogLine("component uninstall: the product's command ended with %d", code);
}

}  // namespace

void RunUninstallComponent(const char* componentKey, bool silent) {
    BeginUninstallRun(silent ? 3 : 2);
    CurrentPackage = nullptr;
    const std::string key = componentKey;
    const size_t last = key.rfind('\\');
    HKEY updates = nullptr;
    if (last == std::string::npos ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                      (std::string(InstallerKey) + "\\" + key.substr(0, last) + "\\Updated Components" +
                       key.substr(last))
                          .c_str(),
                      0, KEY_ALL_ACCESS, &updates) != ERROR_SUCCESS)
        ReportFatalError(LoadMessageText(13006),
                         reinterpret_cast<intptr_t>(last == std::string::npos ? componentKey
                                                                              : key.substr(0, last).c_str()),
                         0, 0);
    const std::string productKeyPath = key.substr(0, last);
    const std::string componentName = key.substr(last + 1);
    std::string displayName;
    ActionRecord* list = LoadUpdateList(updates, &displayName);
    RegCloseKey(updates);
    CurrentPackage = list;
    if (!list) {
        LogLine("component uninstall: no package of %s is installed", componentKey);
        return;
    }
    PackageHeader* header = list->Header;
    if (!displayName.empty()) {
        char title[512];
        FormatMessageText(title, sizeof title, "All %s Packages", reinterpret_cast<intptr_t>(displayName.c_str()), 0,
                          0);
        header->PackageDescription = DuplicateText(title);
    }
    ShowPackageInfo(header);
    if (!silent) {
        FindRunningPrograms(header);
        CheckSpaceAndConflicts(list);
    }
    if (!ConfirmUninstall()) return;
    ActionRecord* collected = nullptr;
    const int result = ExecuteUninstallPasses(list, &collected);
    if (result != 0 && !silent) EndFailedUninstall(result, collected);
    if (result != 0) LogLine("component uninstall: result %d ignored in a silent run", result);
    FinishUninstall(list);
    if (silent) RunProductCommand(productKeyPath, componentName, key);
    ShowCompletion(list);
}
