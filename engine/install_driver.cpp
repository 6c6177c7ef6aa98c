// The install driver: loads one package, takes an installed copy of it away in the same
// run, asks the user, runs the executor's passes, rolls back on failure, and on success
// writes the uninstall data, commits, registers and reports.
//
// Order of the finish. The uninstall data file is written, sealed and closed before the
// commit, and its writing is checked like a pass: a file that could not be written
// would leave, after the commit, an installation that cannot be removed and whose saved
// copies are lost, so a failure there rolls the run back instead. Its bytes do not depend
// on the commit. A run that reports success has its files, its uninstall data and the
// registry on disk: one sync of the machine at the end of the finish (not one per file);
// the files the run writes start their writeback as they are closed, so that little is
// left for that sync.
//
// After the Mendkits of a Rollupkit are removed (pass step 2), the list uninstall leaves
// UninstallMode at 2; the passes that follow run at the driver's own value, 0, so that a
// failure of the Rollupkit's own records is not ignored.
#include <chrono>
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
#include "startup/lock_marker.h"
#include "ui/ui.h"
#include "uninstall/uninstall.h"
#include "winapi/files.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

namespace {

constexpr DWORD FormatAsksItsOwnQuestions = 0x020000;
constexpr DWORD InstalledDataCapacity = 512;
constexpr DWORD InstalledBuildDateCapacity = 20;
constexpr char InvalidPackageText[] = "Fatal internal error - invalid package.\n";

// Results of the finish's own steps, beside the executor's.
constexpr int ResultMendkitsRemain = -88;

// The short path of the file the run failed on, taken when the failure is first shown.
char g_failureText[MAX_PATH + 1];

const char* HeaderText(const char* text) { return text ? text : ""; }

intptr_t Arg(const char* text) { return reinterpret_cast<intptr_t>(text); }

// ---------------------------------------------------------------- loading

BufferedFile* OpenPackageFile(const char* path) {
    BufferedFile* file = OpenBufferedFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    DescriptionFileName[0] = 0;
    if (file == INVALID_BUFFERED_FILE)
        ReportFatalError(LoadMessageText(FileExists(path) ? 11053 : 11006), Arg(path), 0, 0);
    return file;
}

ActionRecord* LoadPackage(const char* path) {
    BufferedFile* file = OpenPackageFile(path);
    OpenDescriptionHandle = file;
    ActionRecord* list = LoadDescription(file, nullptr, 'I');
    CloseBufferedFile(file);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    if (!list) ReportFatalError(LoadMessageText(11008), 0, 0, 0);
    return list;
}

// ---------------------------------------------------------------- the installed copy

// Reads a text value of at most capacity bytes (terminated within it); false when the
// value is missing or cannot be read.
bool ReadTextValue(HKEY key, const char* name, char* out, DWORD capacity) {
    DWORD size = capacity;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS) {
        out[0] = 0;
        return false;
    }
    out[size < capacity ? size : capacity - 1] = 0;
    return true;
}

// The installed build's order against the new one: 2 same build (or no installed date),
// 1 an older build installed, 3 a newer one.
DWORD CompareBuilds(const char* newDate, const char* installedDate) {
    if (!installedDate[0]) return 2;
    int order = std::strcmp(newDate, installedDate);
    return order == 0 ? 2 : order > 0 ? 1 : 3;
}

// Finds an installed copy of the package; when there is one, its uninstall records are
// put in front of the list, so that the run takes the old installation away first.
ActionRecord* DetectInstalledCopy(ActionRecord* list) {
    InstallState = 0;
    PackageHeader* header = list->Header;
    const std::string keyPath = InstalledPackageKeyPath(header);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return list;
    char dataPath[InstalledDataCapacity + 1];
    char installedDate[InstalledBuildDateCapacity + 1];
    const bool registered = ReadTextValue(key, "UninstallData", dataPath, InstalledDataCapacity);
    if (registered) ReadTextValue(key, "PackageBuildDate", installedDate, InstalledBuildDateCapacity);
    RegCloseKey(key);
    if (!registered) return list;
    if (!FileExists(dataPath)) {
        LogLine("installed copy: its uninstall data %s is gone; installing as new", dataPath);
        return list;
    }

    const DWORD savedBase = DescriptionBase;
    DescriptionBase = 0;
    const Component* backups = FindOrAddComponent(header, header->BackupComponent);
    if (!OpenUninstallDataFile(dataPath, backups ? backups->RootFolder : nullptr))
        ReportFatalError(LoadMessageText(11053), Arg(dataPath), 0, 0);
    UninstallMode = 1;
    ActionRecord* old = LoadDescription(OpenDescriptionHandle, header, 'U');
    if (old) old = PrepareActions(old);
    UninstallMode = 0;
    CloseUninstallDataFile();
    DescriptionFileName[0] = 0;
    if (old) {
        InstallState = CompareBuilds(HeaderText(header->BuildDate), installedDate);
        LogLine("installed copy found (%s), install state %lu", dataPath, static_cast<unsigned long>(InstallState));
        list = AppendList(old, list);
    }
    DescriptionBase = savedBase;
    return list;
}

// ---------------------------------------------------------------- confirmation

bool Confirmed(DWORD formatVersion) {
    if (formatVersion >= FormatAsksItsOwnQuestions) return true;
    const DWORD main = InstallState == 2 ? 11043 : InstallState == 3 ? 11044 : 11042;
    char text[1024];
    std::snprintf(text, sizeof text, "%s", LoadMessageText(main));
    const int answer = ShowQuestionPage(IDI_QUESTION, 4, text, LoadMessageText(13002), nullptr);
    LogLine("question %lu answered %d", static_cast<unsigned long>(main), answer);
    return answer == IDYES;
}

// ---------------------------------------------------------------- failure

void ShowFailure(DWORD textId, DWORD captionId, UINT icon, const char* argument) {
    char text[2048];
    FormatMessageText(text, sizeof text, LoadMessageText(textId), Arg(argument), 0, 0);
    NoteMessageText(text, textId);  // the run log names the message by its id
    char caption[512];
    std::snprintf(caption, sizeof caption, "%s", LoadMessageText(captionId));
    ShowMessage(MainWindow, text, caption, MB_OK | icon | MB_TASKMODAL);
}

// The message that names a failure: 11072 with the failure text, or 11023 without one.
DWORD FailureMessageId() { return g_failureText[0] ? 11072 : 11023; }

bool ResultIsOwnStop(int result) {
    return result == ResultCancelled || result == ResultNoUninstallData || result == ResultAborted ||
           result == ResultMendkitsRemain;
}

// Ends the run after a failed pass: tells the user, rolls back, reports and exits.
// failedPath, when given, names the file the failure was on in place of the executor's.
[[noreturn]] void FailRun(int result, ActionRecord* collected, const char* failedPath) {
    LogLine("install failed (%d)", result);
    if (!ResultIsOwnStop(result)) {
        std::snprintf(g_failureText, sizeof g_failureText, "%s", failedPath ? failedPath : ErrorStatusText);
        ShowFailure(FailureMessageId(), 11003, MB_ICONSTOP, g_failureText);
    }
    RollbackInstall(collected);
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();

    if (result == ResultCancelled)
        ShowFailure(11049, 11048, MB_ICONINFORMATION, nullptr);
    else if (result != ResultAborted && result != ResultMendkitsRemain)
        ShowFailure(11025, 11003, MB_ICONSTOP, nullptr);
    DestroyMainWindow();

    int exitCode = 2;
    char status[2048];
    if (result == ResultAborted) {
        if (AbortExitCode == 0) {
            exitCode = 0;
            std::snprintf(status, sizeof status, "%s", LoadMessageText(13037));
        } else if (AbortExitCode < 0xFFFF) {
            exitCode = static_cast<int>(AbortExitCode);
            FormatMessageText(status, sizeof status, LoadMessageText(13036), static_cast<intptr_t>(AbortExitCode), 0, 0);
        } else {
            exitCode = 5;
            std::snprintf(status, sizeof status, "%s", LoadMessageText(13035));
        }
    } else if (result == ResultCancelled) {
        exitCode = 4;
        std::snprintf(status, sizeof status, "%s", LoadMessageText(11049));
    } else {
        const DWORD id = result == ResultMendkitsRemain ? 13055 : FailureMessageId();
        FormatMessageText(status, sizeof status, LoadMessageText(id), Arg(g_failureText), 0, 0);
        ReportChildFailureText(status, false);
    }
    if (SmsMode) ReportStatus(CurrentPackage, exitCode, status);
    ExitProcess(static_cast<UINT>(exitCode));
}

// ---------------------------------------------------------------- passes

// The passes of the run, each only while all before it succeeded; every call's undo
// records are collected, also after a failure. 0 or the first failure.
int RunPasses(ActionRecord* list, ActionRecord** collected) {
    UndoList = nullptr;
    int result = ExecuteInstallStep(list, 0, collected);
    if (result == 0 && RollupkitPackage) {
        if (!RollupkitMendkits(list->Header, 0)) result = ResultMendkitsRemain;
        UninstallMode = 0;
    }
    if (result == 0) result = ExecuteInstallStep(list, 1, collected);
    if (result == 0) {
        AppendRegistrationRecords(list);
        result = ExecuteInstallStep(list, 2, collected);
    }
    for (int step = 3; step < InstallStepCount && result == 0; ++step) result = ExecuteInstallStep(list, step, collected);
    return result;
}

// ---------------------------------------------------------------- finish

// Writes the header and the uninstall-section records of the run into the open uninstall
// data file, seals and closes it. A failure rolls the run back and ends it.
void WriteUninstallData(const PackageHeader* header, ActionRecord* collected) {
    if (OpenDescriptionHandle == INVALID_BUFFERED_FILE) {
        LogLine("uninstall data: no uninstall data file was created by this package; none written");
        return;
    }
    ActionRecord* kept = KeepUninstallRecords(collected);
    const DWORD savedBase = DescriptionBase;
    DescriptionBase = 0;
    int result = WritePackageHeader(OpenDescriptionHandle, header) ? WriteUninstallRecords(OpenDescriptionHandle, kept)
                                                                    : UninstallDataWriteFailed;
    DescriptionBase = savedBase;
    // The kept chain is the driver's own: its records are the collected ones, linked anew.
    for (ActionRecord* r = kept; r;) {
        ActionRecord* next = r->Next;
        HeapFreeBlock(r);
        r = next;
    }
    char written[MAX_PATH];
    std::snprintf(written, sizeof written, "%s", UninstallDataPath);
    if (result == UninstallDataWritten) {
        const bool closed = CloseBufferedFile(OpenDescriptionHandle);
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        if (closed) {
            SetFileAttributesA(written, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
            LogLine("uninstall data written to %s", written);
            return;
        }
        result = UninstallDataWriteFailed;
        // The rollback reads the saved copies of the run from the file.
        OpenUninstallDataFile(written, nullptr);
    }
    if (result == UninstallRecordRefused) {
        LogLine("uninstall data: a record cannot be written; the run is undone");
        RollbackInstall(collected);
        ReportFatalError(InvalidPackageText, 0, 0, 0);
    }
    LogLine("uninstall data: writing %s failed; the run is undone", written);
    FailRun(-1, collected, written);
}

// Both the file system of the machine and the registry database on disk.
void SyncMachine() {
    const auto start = std::chrono::steady_clock::now();
    const bool synced = SyncMachineToDisk();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (synced)
        LogLine("machine synced to disk in %.1f ms", ms);
    else
        LogLine("the machine could not be synced to disk");
}

void Finish(ActionRecord* list, ActionRecord* collected, DWORD formatVersion) {
    const PackageHeader* header = list->Header;
    if (header->UninstallDataMode == 'B') WriteUninstallData(header, collected);
    DiscardPreviousUninstallData();
    const char* unplaced = CommitStagedFiles(list);
    DeleteBackups(list);
    UpdateWrapperEntry(header);
    if (RollupkitPackage) RollupkitMendkits(header, 1);
    SyncMachine();
    if (unplaced) {
        LogLine("commit: %s could neither be put in place nor scheduled", unplaced);
        ReportBlockingErrorWithCode(6, LoadMessageText(11053), Arg(unplaced), 0, 0);
    }
    if (formatVersion < FormatAsksItsOwnQuestions) ShowCompletion(list);
    DestroyMainWindow();
    RebootRequired = RebootRequested;
    if (SmsMode) ReportStatus(CurrentPackage, 0, LoadMessageText(13034));
    LogLine("install finished");
}

// Opens the readme with its associated program from the root of the current drive, so
// that the viewer does not hold the working folder.
void OpenReadme(const char* path) {
    char remembered[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof remembered, remembered);
    SetCurrentDirectoryA("..");
    SetCurrentDirectoryA("\\");
    OpenWithShell(path);
    if (n > 0 && n < sizeof remembered) SetCurrentDirectoryA(remembered);
}

}  // namespace

// ---------------------------------------------------------------- public

ActionRecord* KeepUninstallRecords(ActionRecord* list) {
    ActionRecord* head = nullptr;
    ActionRecord** tail = &head;
    for (ActionRecord* r = list; r; r = r->Next) {
        if (!r->AfterMarker) continue;
        auto* copy = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        *copy = *r;
        copy->Next = nullptr;
        *tail = copy;
        tail = &copy->Next;
    }
    return head;
}

void ShowCompletion(ActionRecord* list) {
    const PackageHeader* header = list ? list->Header : nullptr;
    const char* description = header ? HeaderText(header->PackageDescription) : "";
    char text[2048];
    ActionRecord* readme = nullptr;
    for (ActionRecord* r = list; r && !readme; r = r->Next)
        if (r->Type == DeclareReadme) readme = r;
    if (readme) {
        FormatMessageText(text, sizeof text, LoadMessageText(11034), Arg(description), 0, 0);
        char path[MAX_PATH * 2];
        std::snprintf(path, sizeof path, "%s", ShortDisplayPath(readme, readme->TargetPath));
        int answer = ShowQuestionPage(IDI_QUESTION, 4, text, path, LoadMessageText(13050));
        // The record acts in no pass: its path is expanded here.
        const char* expanded = ExpandToScratch(readme, readme->TargetPath);
        std::string target = expanded ? expanded : HeaderText(readme->TargetPath);
        LogLine("completion with readme %s answered %d", target.c_str(), answer);
        if (answer == IDYES) OpenReadme(target.c_str());
        if (answer != 255) return;
    }
    FormatMessageText(text, sizeof text, LoadMessageText(11032), Arg(description), 0, 0);
    ShowQuestionPage(IDI_ASTERISK, 0, text, nullptr, nullptr);
    LogLine("completion shown");
}

void RunInstall(const char* path) {
    UninstallMode = 0;
    UninstallJob = 0;
    g_failureText[0] = 0;
    SetWritebackOnClose(true);  // the run ends with one sync of the machine
    CreateMainWindow();
    std::snprintf(PackagePath, sizeof PackagePath, "%s", path);
    LogLine("install of %s", PackagePath);

    ActionRecord* list = LoadPackage(PackagePath);
    const DWORD formatVersion = FormatVersion;
    ShowPackageInfo(list->Header);
    list = PrepareActions(list);
    if (!list) {
        LogLine("nothing to install");
        return;
    }
    PackageHeader* header = list->Header;
    if (!ChainedSetup) FindRunningPrograms(header);
    CurrentPackage = list;
    list = DetectInstalledCopy(list);
    if (InstallationLocked()) ReportFatalError(LoadMessageText(11058), Arg(HeaderText(header->PackageDescription)), 0, 0);
    if (header->PackageKindWord && lstrcmpiA(header->PackageKindWord, "Rollupkit") == 0) RollupkitPackage = 1;
    CheckSpaceAndConflicts(list);
    if (!Confirmed(formatVersion)) {
        LogLine("installation not confirmed");
        return;
    }

    ActionRecord* collected = nullptr;
    int result = RunPasses(list, &collected);
    if (result != 0) FailRun(result, collected, nullptr);
    Finish(list, collected, formatVersion);
}
