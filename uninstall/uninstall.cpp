// The uninstall drivers: a package by its key or by its uninstall data file, run through
// the executor in the reverse phase order of an install, rolled back on failure and
// committed on success; and the list uninstall, which runs the registered uninstall
// commands of several packages as processes of their own (the Mendkits a Rollupkit
// removes, the selections of wrapper mode).
#include <cstdio>
#include <cstring>
#include <string>

#include "description/container.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "startup/drivers.h"
#include "ui/ui.h"
#include "uninstall/driver_steps.h"
#include "uninstall/registry_values.h"
#include "uninstall/uninstall.h"
#include "winapi/files.h"
#include "winapi/machine.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

char UninstallFailureText[260];

namespace {

constexpr int StepsPerEntry = 10;
constexpr DWORD PackageTick = 330;
constexpr DWORD HeadTick = 1000;

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// The installed-packages key of the product below the installer key.
std::string InstalledPackagesPath(const PackageHeader* h) {
    return std::string(InstallerKey) + "\\" + TextOrEmpty(h->ProductName) + "\\" + TextOrEmpty(h->ProductVersionKey) +
           "\\" + InstalledPackagesName;
}

// A REG_SZ value as text (up to its first NUL); false when missing or of another type.
bool ReadTextValue(HKEY key, const char* name, std::string* text) {
    std::string bytes;
    DWORD type = 0;
    if (!ReadValue(key, name, &bytes, &type) || type != REG_SZ) return false;
    text->assign(bytes.c_str(), strnlen(bytes.c_str(), bytes.size()));
    return true;
}

// The uninstall data path of an installed package key ("product key path\package"),
// false when the package is not installed.
bool InstalledDataPath(const std::string& packageKey, std::string* path) {
    const size_t last = packageKey.rfind('\\');
    if (last == std::string::npos) return false;
    std::string keyPath = std::string(InstallerKey) + "\\" + packageKey.substr(0, last) + "\\" + InstalledPackagesName +
                          packageKey.substr(last);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    const bool found = ReadTextValue(key, "UninstallData", path) && path->size() < MAX_PATH;
    RegCloseKey(key);
    return found;
}

// The uninstall of one data file, steps 3 to 12 of the package uninstall; runningCheck:
// the running-programs check also in silent runs.
void UninstallDataFileAt(const char* path, bool runningCheck) {
    DescriptionBase = 0;
    BufferedFile* file = OpenUninstallDataForReading(path);
    if (file == INVALID_BUFFERED_FILE) {
        if (FileExists(path)) ReportFatalError(LoadMessageText(11053), reinterpret_cast<intptr_t>(path), 0, 0);
        ReportFatalErrorWithCode(SilentMode ? 0 : 2, LoadMessageText(11006), reinterpret_cast<intptr_t>(path), 0, 0);
    }
    ActionRecord* list = LoadOpenUninstallData(file);
    if (!list) {
        if (SilentMode) MoveDamagedDataAside(path);
        ReportFatalErrorWithCode(SilentMode ? 0 : 2, LoadMessageText(11008), 0, 0, 0);
    }
    ShowPackageInfo(list->Header);
    list = PrepareActions(list);
    if (!list) return;
    list = PlaceDataFileRecords(list);
    PackageHeader* header = list->Header;
    if (runningCheck || !SilentMode) FindRunningPrograms(header);
    CurrentPackage = list;
    if (header->PackageKindWord && lstrcmpiA(header->PackageKindWord, "Rollupkit") == 0) RollupkitPackage = 1;
    CheckSpaceAndConflicts(list);
    if (!ConfirmUninstall()) return;
    if (RollupkitPackage) RollupkitMendkits(header, 0);
    ActionRecord* collected = nullptr;
    const int result = ExecuteUninstallPasses(list, &collected);
    if (result != 0) EndFailedUninstall(result, collected);
    FinishUninstall(list);
    ShowCompletion(list);
}

// The progress of the entry being run: the step it began at; the tick advances the
// upper bar one step, at most to the entry's ninth.
long g_entryBase = 0;
long g_entryStep = 0;

void AdvanceEntryProgress() {
    if (g_entryStep >= g_entryBase + StepsPerEntry - 1) return;
    ++g_entryStep;
    SetProgress(g_entryStep, -1, nullptr, nullptr);
}

// Runs one entry's command with the progress line; 0 when it ended with exit code 0.
int RunEntryCommand(const ActionRecord* entry, long base, DWORD tick) {
    char line[512];
    FormatMessageText(line, sizeof line, LoadMessageText(12001), reinterpret_cast<intptr_t>(TextOrEmpty(entry->Text)),
                      0, 0);
    g_entryBase = g_entryStep = base;
    SetProgress(base, -1, line, nullptr);
    const std::string command = CommandWithQuotedProgram(TextOrEmpty(entry->Data));
    LogLine("list uninstall: %s runs %s", TextOrEmpty(entry->Text), command.c_str());
    const int code = command.empty() ? 255
                                     : RunAndWait(command.c_str(), 0, tick, AdvanceEntryProgress, true, SW_SHOWNORMAL);
    LogLine("list uninstall: %s ended with %d", TextOrEmpty(entry->Text), code);
    return code;
}

// Deletes, in every component key of the product's "Updated Components", the values of
// the packages of the entries (REG_SZ with a path), looking again from the first value
// after each deletion.
void RemoveComponentValuesOf(const PackageHeader* header, const ActionRecord* entries) {
    const std::string path = std::string(InstallerKey) + "\\" + TextOrEmpty(header->ProductName) + "\\" +
                             TextOrEmpty(header->ProductVersionKey) + "\\Updated Components";
    HKEY components = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &components) != ERROR_SUCCESS) return;
    char componentName[MAX_PATH];
    for (DWORD c = 0;; ++c) {
        DWORD length = sizeof componentName;
        if (RegEnumKeyExA(components, c, componentName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY component = nullptr;
        if (RegOpenKeyExA(components, componentName, 0, KEY_ALL_ACCESS, &component) != ERROR_SUCCESS) continue;
        std::string name, data;
        DWORD type = 0;
        for (DWORD v = 0; EnumValueWhole(component, v, &name, &data, &type);) {
            bool listed = false;
            for (const ActionRecord* e = entries; e && !listed; e = e->Next)
                listed = lstrcmpiA(name.c_str(), TextOrEmpty(e->Name)) == 0;
            if (type == REG_SZ && !name.empty() && data.c_str()[0] && listed &&
                RegDeleteValueA(component, name.c_str()) == ERROR_SUCCESS) {
                LogLine("Mendkit %s taken out of the updates of %s", name.c_str(), componentName);
                v = 0;
            } else {
                ++v;
            }
        }
        RegCloseKey(component);
    }
    RegCloseKey(components);
}

// Unlinks the records of a data file's clean-up that start at *at (CloseUninstallData,
// the DeleteFileToBackup of the file, and the IfNot ... EndIf block with the
// RemoveDirectoryLate of its folder that may follow) and appends them to *tail.
void MoveCleanUpGroup(ActionRecord** at, ActionRecord*** tail) {
    ActionRecord* first = *at;
    ActionRecord* last = first;
    auto next = [&](DWORD type) {
        if (!last->Next || last->Next->Type != type) return false;
        last = last->Next;
        return true;
    };
    // The folder's removal is RemoveDirectory once the prepare phase has readied it.
    if (next(DeleteFileToBackup) && next(IfNot) && next(DeleteFileToBackup) && next(EndIf) && !next(RemoveDirectoryLate))
        next(RemoveDirectory);
    *at = last->Next;
    last->Next = nullptr;
    **tail = first;
    *tail = &last->Next;
}

}  // namespace

// ---------------------------------------------------------------- shared steps

ActionRecord* PlaceDataFileRecords(ActionRecord* list) {
    ActionRecord* opens = nullptr;
    ActionRecord** opensTail = &opens;
    ActionRecord* cleanUps = nullptr;
    ActionRecord** cleanUpsTail = &cleanUps;
    for (ActionRecord** at = &list; *at;) {
        ActionRecord* r = *at;
        if (r->Type == OpenUninstallData) {
            *at = r->Next;
            r->Next = nullptr;
            *opensTail = r;
            opensTail = &r->Next;
            r->Phase = 'N';
        } else if (r->Type == CloseUninstallData && r->Next && r->Next->Type == DeleteFileToBackup) {
            ActionRecord** groupStart = cleanUpsTail;
            MoveCleanUpGroup(at, &cleanUpsTail);
            for (ActionRecord* g = *groupStart; g; g = g->Next) g->Phase = 'N';
        } else {
            at = &r->Next;
        }
    }
    return AppendList(AppendList(opens, list), cleanUps);
}

void BeginUninstallRun(int mode) {
    UninstallMode = mode;
    UninstallJob = mode;
    SetWritebackOnClose(true);  // the run ends with one sync of the machine
    UninstallFailureText[0] = 0;
    CreateMainWindow();
}

BufferedFile* OpenUninstallDataForReading(const char* path) {
    std::snprintf(DescriptionFileName, sizeof DescriptionFileName, "%s", path);
    BufferedFile* file = OpenBufferedFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file != INVALID_BUFFERED_FILE) OpenDescriptionHandle = file;
    return file;
}

ActionRecord* LoadOpenUninstallData(BufferedFile* file) {
    ActionRecord* list = LoadDescription(file, nullptr, 'U');
    CloseBufferedFile(file);
    if (OpenDescriptionHandle == file) OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    DescriptionFileName[0] = 0;
    return list;
}

void MoveDamagedDataAside(const char* path) {
    const std::string aside = std::string(path) + ".damaged";
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesA(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExA(path, aside.c_str(), MOVEFILE_REPLACE_EXISTING))
        LogLine("damaged uninstall data %s moved aside to %s", path, aside.c_str());
    else
        LogLine("damaged uninstall data %s could not be moved aside (error %u)", path,
                static_cast<unsigned>(GetLastError()));
}

bool ConfirmUninstall() {
    const char* question = LoadMessageText(13001);
    const char* closing = LoadMessageText(13002);
    const int answer = ShowQuestionPage(IDI_QUESTION, 4, question, closing, nullptr);
    LogLine("confirmation 13001 answered %d", answer);
    return answer == IDYES;
}

void FinishUninstall(ActionRecord* list) {
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
    const char* unplaced = CommitStagedFiles(list);
    DeleteBackups(list);
    UpdateWrapperEntry(list->Header);
    // A run that reports success has its files and the registry on disk.
    if (!SyncMachineToDisk()) LogLine("the machine could not be synced to disk");
    if (unplaced) {
        LogLine("commit: %s could neither be put in place nor scheduled", unplaced);
        ReportBlockingErrorWithCode(6, LoadMessageText(11053), reinterpret_cast<intptr_t>(unplaced), 0, 0);
    }
}

void EndFailedUninstall(int result, ActionRecord* collected) {
    char failure[1024] = "";
    const bool reported = result != ResultCancelled && result != ResultNoUninstallData && result != ResultAborted;
    if (!UninstallFailureText[0])
        std::snprintf(UninstallFailureText, sizeof UninstallFailureText, "%s", ErrorStatusText);
    if (UninstallFailureText[0])
        FormatMessageText(failure, sizeof failure, LoadMessageText(12072),
                          reinterpret_cast<intptr_t>(UninstallFailureText), 0, 0);
    else
        std::snprintf(failure, sizeof failure, "%s", LoadMessageText(12023));
    NoteMessageText(failure, UninstallFailureText[0] ? 12072 : 12023);  // named by its id in the run log
    if (reported) ShowMessage(MainWindow, failure, LoadMessageText(12003), MB_OK | MB_ICONHAND | MB_TASKMODAL);
    RollbackUninstall(collected);
    if (result == ResultCancelled)
        ShowMessage(MainWindow, LoadMessageText(12049), LoadMessageText(12048),
                    MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
    else if (result != ResultAborted)
        ShowMessage(MainWindow, LoadMessageText(12025), LoadMessageText(12003), MB_OK | MB_ICONHAND | MB_TASKMODAL);
    DestroyMainWindow();
    int code = 2;
    if (result == ResultAborted)
        code = AbortExitCode < 65535 ? static_cast<int>(AbortExitCode) : 5;
    else if (result == ResultCancelled)
        code = 4;
    else
        ReportChildFailureText(failure, false);
    LogLine("uninstall failed with %d: exit code %d", result, code);
    ExitProcess(static_cast<UINT>(code));
}

// ---------------------------------------------------------------- drivers

void RunUninstall(const char* packageKey) {
    BeginUninstallRun(1);
    std::string dataPath;
    if (!InstalledDataPath(packageKey, &dataPath))
        ReportFatalErrorWithCode(SilentMode ? 0 : 2, LoadMessageText(13005), reinterpret_cast<intptr_t>(packageKey),
                                 0, 0);
    UninstallDataFileAt(dataPath.c_str(), false);
}

void RunUninstallFile(const char* path) {
    BeginUninstallRun(1);
    UninstallDataFileAt(path, true);
}

// ---------------------------------------------------------------- uninstall lists

ActionRecord* AddUninstallEntry(ActionRecord** last, const char* displayName, const char* keyName,
                                const char* command, bool selected) {
    ActionRecord* entry = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
    entry->Options = selected ? 'Y' : 'N';
    entry->Text = DuplicateText(TextOrEmpty(displayName));
    entry->Name = DuplicateText(TextOrEmpty(keyName));
    entry->Data = DuplicateText(TextOrEmpty(command));
    if (*last) (*last)->Next = entry;
    *last = entry;
    return entry;
}

void AddInstalledPackageEntries(const PackageHeader* header, ActionRecord** last, bool selected, bool mendkitsOnly) {
    HKEY packages = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, InstalledPackagesPath(header).c_str(), 0, KEY_READ, &packages) !=
        ERROR_SUCCESS)
        return;
    char name[MAX_PATH];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(packages, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY package = nullptr;
        if (RegOpenKeyExA(packages, name, 0, KEY_READ, &package) != ERROR_SUCCESS) break;
        std::string display, command, kind;
        const bool complete = ReadTextValue(package, "DisplayName", &display) &&
                              ReadTextValue(package, "UninstallString", &command) &&
                              (!mendkitsOnly || ReadTextValue(package, "PackageType", &kind));
        RegCloseKey(package);
        if (!complete || (mendkitsOnly && lstrcmpiA(kind.c_str(), "Mendkit") != 0)) continue;
        AddUninstallEntry(last, display.c_str(), name, command.c_str(), selected);
    }
    RegCloseKey(packages);
}

int UninstallPackageList(ActionRecord* list, bool interactive) {
    long selected = 0;
    for (const ActionRecord* e = list; e; e = e->Next)
        if (e->Options == 'Y') ++selected;
    if (selected == 0) return 1;
    // The commands run with the list's mode; the caller's own passes, which may follow
    // (a Rollupkit's), run with the caller's mode again.
    const int callerMode = UninstallMode;
    UninstallMode = 2;
    ShowProgressPage(static_cast<DWORD>(selected * StepsPerEntry), false);
    bool failed = false, stopped = false;
    long base = 0;
    for (const ActionRecord* e = list ? list->Next : nullptr; e && !stopped; e = e->Next) {
        if (e->Options != 'Y') continue;
        if (RunEntryCommand(e, base, PackageTick) != 0) {
            failed = true;
            if (interactive) {
                char text[1024];
                FormatMessageText(text, sizeof text, LoadMessageText(13051),
                                  reinterpret_cast<intptr_t>(TextOrEmpty(e->Text)), 0, 0);
                stopped = ShowMessage(MainWindow, text, LoadMessageText(12002),
                                      MB_YESNO | MB_ICONEXCLAMATION | MB_TASKMODAL) != IDYES;
            }
        }
        base += StepsPerEntry;
    }
    if (!stopped && list->Options == 'Y') {
        // With no package left the product's entry gets its own command back before the
        // product's uninstaller reads it.
        if (list->Header) UpdateWrapperEntry(list->Header);
        if (RunEntryCommand(list, base, HeadTick) != 0) failed = true;
    }
    SetProgress(selected * StepsPerEntry, -1, nullptr, nullptr);
    CloseProgressPage();
    if (failed)
        ShowMessage(MainWindow, LoadMessageText(interactive ? 13052 : 13055), LoadMessageText(12002),
                    MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
    else if (interactive)
        ShowMessage(MainWindow, LoadMessageText(13053), LoadMessageText(12002),
                    MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
    UninstallMode = callerMode;
    return failed || stopped ? 0 : 1;
}

int RollupkitMendkits(const PackageHeader* header, int mode) {
    if (!RollupkitPackage || !header) return 0;
    ActionRecord* list = nullptr;
    ActionRecord* last = nullptr;
    list = AddUninstallEntry(&last, "", "", "", false);
    list->Header = const_cast<PackageHeader*>(header);
    AddInstalledPackageEntries(header, &last, true, true);
    int result = 1;
    if (mode == 0) {
        result = UninstallPackageList(list, false);
    } else {
        RemoveComponentValuesOf(header, list->Next);
    }
    FreeRecordList(list);
    return result;
}
