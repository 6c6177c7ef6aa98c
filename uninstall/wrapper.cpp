// Wrapper mode: the product's own Add/Remove Programs entry, taken over while packages of
// the product are installed, runs this program with "-WrapperMode". The user chooses which
// packages, and whether the product itself, to remove; the packages go through their own
// uninstall commands and the product's own uninstaller runs last. Everything the run needs
// comes from the taken-over entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "description/records.h"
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

using namespace winapi;

namespace {

constexpr int MaxUninstallChecks = 100;
constexpr DWORD WrapperValueLimit = 256;
constexpr DWORD CheckValueLimit = 1024;

// A REG_SZ value of at most limit bytes as a heap text; null when missing, longer or of
// another type.
char* ReadLimitedText(HKEY key, const char* name, DWORD limit) {
    std::string bytes;
    DWORD type = 0;
    if (!ReadValue(key, name, &bytes, &type) || type != REG_SZ || bytes.size() > limit) return nullptr;
    return DuplicateText(std::string(bytes.c_str(), strnlen(bytes.c_str(), bytes.size())).c_str());
}

// The running-program checks the take-over stored, each put in front of the list.
void ReadUninstallChecks(HKEY entry, PackageHeader* header) {
    for (int number = 0; number < MaxUninstallChecks; ++number) {
        char name[48];
        std::snprintf(name, sizeof name, "SetwrightUninstallCheck%d", number);
        std::string bytes;
        DWORD type = 0;
        if (!ReadValue(entry, name, &bytes, &type)) break;
        // The text must hold its final NUL within the value, so the split stays inside it.
        if (type != REG_MULTI_SZ || bytes.size() < 2 || bytes.size() > CheckValueLimit || bytes.back() != '\0') {
            LogLine("wrapper mode: %s skipped (not a list of three texts)", name);
            continue;
        }
        const char* pieces[4] = {};
        if (SplitMultiString(pieces, 4, bytes.data(), static_cast<DWORD>(bytes.size() - 1)) != 3) {
            LogLine("wrapper mode: %s skipped (not a list of three texts)", name);
            continue;
        }
        auto* program = static_cast<RunningProgram*>(HeapAllocZero(sizeof(RunningProgram)));
        program->TitlePattern = DuplicateText(pieces[0]);
        program->ClassPattern = DuplicateText(pieces[1]);
        program->DisplayName = DuplicateText(pieces[2]);
        program->Next = header->RunningProgramList;
        header->RunningProgramList = program;
    }
}

// The wrapper header built from the taken-over entry, and the product's display name;
// the 13007 report when the entry is missing or not taken over.
PackageHeader* ReadWrapperHeader(const char* entryName, char** displayName) {
    const std::string path = std::string(ArpUninstallKey) + "\\" + entryName;
    HKEY entry = nullptr;
    char* values[5] = {};
    static constexpr const char* names[5] = {"SetwrightProductName", "SetwrightProductVersion",
                                             "SetwrightProductDisplayName", "SetwrightUninstallString", "DisplayName"};
    bool complete = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &entry) == ERROR_SUCCESS;
    for (int i = 0; complete && i < 5; ++i) complete = (values[i] = ReadLimitedText(entry, names[i], WrapperValueLimit));
    if (!complete) {
        if (entry) RegCloseKey(entry);
        ReportFatalError(LoadMessageText(13007), reinterpret_cast<intptr_t>(entryName), 0, 0);
    }
    auto* header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    header->ProductUninstallKey = DuplicateText(entryName);
    header->ProductName = values[0];
    header->ProductVersion = values[1];
    header->PackageVersion = DuplicateText(values[1]);
    header->ProductVersionKey = DuplicateText(values[1]);
    header->ProductTitle = values[2];
    header->UninstallerPath = DuplicateText((std::string(values[3]) + " -y -a").c_str());
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
    header->BuildDate = DuplicateText(date);
    ReadUninstallChecks(entry, header);
    RegCloseKey(entry);
    *displayName = values[4];
    // The product's own command may never be this very mode (a take-over whose saved
    // command was lost): running it would start this run again, without end.
    if (CommandHasSwitch(values[3], "-WrapperMode", nullptr)) {
        LogLine("wrapper mode: the product's saved command is a wrapper command, it is not run");
        HeapFreeBlock(header->UninstallerPath);
        header->UninstallerPath = nullptr;
    }
    return header;
}

}  // namespace

void RunWrapperMode(const char* entryName, bool confirmed) {
    WrapperModeActive = 1;
    BeginUninstallRun(1);
    char* displayName = nullptr;
    PackageHeader* header = ReadWrapperHeader(entryName, &displayName);
    ActionRecord* last = nullptr;
    ActionRecord* list = AddUninstallEntry(&last, displayName, "", header->UninstallerPath, confirmed);
    list->Header = header;
    AddInstalledPackageEntries(header, &last, confirmed, false);
    ShowPackageInfo(header);
    FindRunningPrograms(header);
    while (true) {
        if (!confirmed && SelectForRemoval(list) != 1) break;
        UninstallPackageList(list, true);
        if (list->Options == 'Y') break;
        // The packages left are offered again, with what the removals changed.
        FreeRecordList(list->Next);
        list->Next = nullptr;
        last = list;
        AddInstalledPackageEntries(header, &last, false, false);
    }
    DestroyMainWindow();
    UpdateWrapperEntry(header);
}

int SplitMultiString(const char** pieces, int maxCount, const char* text, DWORD length) {
    // Reads at most length + 1 bytes: the last one must be the text's final NUL.
    if (!text || text[length] != '\0') return 0;
    int count = 0;
    DWORD at = 0;
    while (maxCount == 0 || count < maxCount) {
        if (at >= length && text[at] == '\0') break;
        pieces[count++] = text + at;
        while (at < length && text[at] != '\0') ++at;
        if (at < length) ++at;  // the piece's NUL
        else break;
    }
    return count;
}
