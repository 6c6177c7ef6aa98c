// The install engine: variable expansion in record strings, the action executor with its
// passes and undo list, the file actions, the registry tests and key deletion the
// executor needs, and the prepare phase that readies a loaded record list.
//
// The executor's state is process-wide, as the drivers read it between calls: the undo
// records it pushed, the progress counter, the short path of the file in progress, the
// status text a package set, the restart and abort requests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "description/records.h"
#include "winapi/types.h"

// ---------------------------------------------------------------- state

// Undo records pushed by the executor (at the head); the drivers move them to their own
// list after each call.
extern ActionRecord* UndoList;
// Progress steps done in the current run of passes.
extern winapi::DWORD ProgressCounter;
// Short display form of the file path in progress (empty when none).
extern char ErrorStatusText[winapi::MAX_PATH];
// Status line set by a SetStatusText record (null or empty: none).
extern char* StatusOverride;
// A RequestReboot record ran.
extern int RebootRequested;
// Exit code an AbortInstall record asked for.
extern winapi::DWORD AbortExitCode;
// 0 not installed, 1 older build installed, 2 same build, 3 newer build installed.
extern winapi::DWORD InstallState;
// The package file whose packed members the file actions read.
extern char PackagePath[winapi::MAX_PATH];
// The driver's job for the whole run (UninstallMode values; not changed by a rollback).
extern int UninstallJob;
// Exit code of the last child program and the error text a child wrote back.
extern winapi::DWORD LastExitCode;
extern char ChildErrorText[1024];

// ---------------------------------------------------------------- expansion

// Expands the variable references of one string field of record in place. keepNames:
// only escapes and one-digit variables are expanded. 0 for a null field or a one-digit
// variable met while CancelState is 0 (the field stays as it was); otherwise 1. A field
// without '$' and '%' is never replaced.
int ExpandField(ActionRecord* record, char** field, int keepNames);
// Expands every string field of the record in the fixed order (Text, Name, Data,
// SourcePath, TargetPath, Extra); registry text data is re-measured into ValueSize.
void ResolveRecordStrings(ActionRecord* record);
// The expansion of text (record may be null: text copied unchanged) in a buffer of its
// own, valid until the next call; never cut. Null when the expansion is deferred.
const char* ExpandToScratch(ActionRecord* record, const char* text);
// The expanded path shortened for display: folders from the 45th character on become
// "\...\" in front of the file name, for paths of 55 characters or more.
const char* ShortDisplayPath(ActionRecord* record, const char* text);

// ---------------------------------------------------------------- executor

// Passes: 1 file records, 2 only the records of every pass, 3 registry records, 4 all.
constexpr int FilePass = 1;
constexpr int NeutralPass = 2;
constexpr int RegistryPass = 3;
constexpr int AllPasses = 4;

// Results of the executor beyond 0 and -1.
constexpr int ResultAborted = -94;
constexpr int ResultNoUninstallData = -97;
constexpr int ResultCancelled = -98;

// Runs the records of list whose class and phase match the call; pushes undo records on
// UndoList. 0, -1 (a record failed), -94, -97 or -98.
int ExecuteActions(ActionRecord* list, int pass, char phase);

// A zero-filled record of type with the Header, Component, Phase, Scope and AfterMarker
// of from, strings not final, and the origin given.
ActionRecord* NewRecordLike(const ActionRecord* from, winapi::DWORD type, char origin);
// Appends second at the end of first; the combined head.
ActionRecord* AppendList(ActionRecord* first, ActionRecord* second);

// The install calling sequence, one call at a time, so that the driver can act between
// them: step 0 to 4 are (4,'S'), (1,'N'), (3,'N'), (2,'N'), (4,'E'). Each call moves the
// records of UndoList to the end of *collected (also after a failure). The result of the
// call.
constexpr int InstallStepCount = 5;
int ExecuteInstallStep(ActionRecord* list, int step, ActionRecord** collected);
// Runs every install step in order, stopping at the first non-zero result.
int ExecuteInstallSequence(ActionRecord* list, ActionRecord** collected);
// Rollback of an install: the collected undo records with UninstallMode 99, phases 'E',
// 'N', 'S'; results ignored; UninstallMode then 0.
void RollbackInstall(ActionRecord* collected);
// The uninstall sequence ('E', 'N', 'S' over every class); on failure the undo records
// collected are run back with UninstallMode 99 ('S', 'N', 'E'). The first non-zero result.
int ExecuteUninstallSequence(ActionRecord* list, ActionRecord** collected);
// Its two halves, for a driver that reports between them: the passes, stopping at the
// first non-zero result (the undo records collected as by ExecuteInstallStep), and the
// rollback of what they collected (UninstallMode 99, then the caller's mode again).
int ExecuteUninstallPasses(ActionRecord* list, ActionRecord** collected);
void RollbackUninstall(ActionRecord* collected);

// ---------------------------------------------------------------- file actions

// The package file stays open across records; closed at the end of each executor call.
void ClosePackageFile();

// Shared steps.
int MoveReplacing(const char* from, const char* to);
int CopyKeepingAttributes(const char* from, const char* to);
int DeleteNormal(const char* path);
void FinishInstalledFile(ActionRecord* record);
int SaveToData(ActionRecord* record);
// Unpacks length bytes of packed content at offset (relative to DescriptionBase) of the
// package file into target; 1 or 0 (package not opened, content outside it, failure).
int ExtractFromPackage(ActionRecord* record, winapi::DWORD offset, winapi::DWORD length, const char* target);

// Operations behind the file records (results as each states: 0 / -1 / -2 / -3, or 1 / 0).
int InstallByCopy(ActionRecord* record);
int InstallFromPackage(ActionRecord* record);
int ExtractToTemporary(ActionRecord* record);
int ReplaceByCopy(ActionRecord* record);
int ReplaceFromPackage(ActionRecord* record);
int RestoreFromData(ActionRecord* record);
int SaveAndDelete(ActionRecord* record);
int SaveOnly(ActionRecord* record);
int MoveFileOp(ActionRecord* record);
int DeleteToBackup(ActionRecord* record);
int PutBackBackup(ActionRecord* record);
void PutBackOrDiscard(ActionRecord* record);
void RemoveInstalled(ActionRecord* record);
int DeleteBackupFile(ActionRecord* record);
int CreateDirectoryRetrying(ActionRecord* record);
int RemoveDirectoryIfPresent(ActionRecord* record);
int CopyUninstallerFile(ActionRecord* record);
// The uninstall data file and its folder, for the records of the same names; success
// shows in OpenDescriptionHandle.
void CreateUninstallDataFile(ActionRecord* record);
void OpenUninstallDataFor(ActionRecord* record);
void CloseUninstallDataFor(ActionRecord* record);
void CleanUninstallDataFor(ActionRecord* record);
// An uninstall data file that CreateUninstallData moved aside for this run: put back by
// a rollback, deleted once the run is final. Both do nothing when none was moved.
void RestorePreviousUninstallData();
void DiscardPreviousUninstallData();

// Tries and pause of CreateDirectoryRetrying.
constexpr int DirectoryCreateTries = 101;
constexpr winapi::DWORD DirectoryRetryPause = 50;

// ---------------------------------------------------------------- registry actions

// DeleteRegistryKeyIfEmpty and DeleteRegistryKeyTree: the key TargetPath under Root,
// its values and subkeys saved on UndoList as records that re-create it.
void DeleteRegistryKey(ActionRecord* record);
// Condition tests: the text SourcePath in TargetPath (single-byte or UTF-16), the CRC-32
// of TargetPath against Checksum, the registry value Name of the key TargetPath.
bool FileContainsText(ActionRecord* record);
bool FileChecksumMatches(ActionRecord* record);
int FileChecksum(ActionRecord* record, winapi::DWORD* value);
bool RegistryValueMatches(ActionRecord* record);
// The SharedDlls count of path, 0 when it has none.
winapi::DWORD GetSharedDllCount(const char* path);
// First free number of the product's tools menu: one above the highest in use (1 when
// none is), or, when Menu99 is in use, the lowest free one; 0 when all 99 are in use.
int FirstFreeMenuNumber(ActionRecord* record);
// Whether the product's tools menu has an entry of that number.
bool MenuNumberTaken(ActionRecord* record, int number);
// Writes count as the SharedDlls count of path, only when path has a count above 0 (no
// entry is ever created); a count of 0x80000000 or more changes nothing. 1 when written.
int SetSharedDllCount(const char* path, winapi::DWORD count);
// The records AddSharedDllRef and ReleaseSharedDllRef: one reference more (not from
// 0x7FFFFFFE on) or one less (not below 0; 1 becomes 0 and the entry stays).
void AddSharedDllReference(const char* path);
void ReleaseSharedDllReference(const char* path);
// The record CreateShortcut: an existing file at TargetPath is saved into the uninstall
// data first (-1 when that fails, nothing changed), then the link is written. 1 when a
// file was saved, else 0.
int MakeShortcut(ActionRecord* record);

// ---------------------------------------------------------------- program records

// RunProgram, OpenDocument, CallDllFunction, InstallPackage and InstallPackageQuiet (the
// executor tests the stage flags first). A child that fails or cannot start never fails
// the record: LastExitCode (0xFF when nothing started) and, for nested installs,
// ChildErrorText tell the package.
void RunProgramRecord(ActionRecord* record);
void OpenDocumentRecord(ActionRecord* record);
// The command line an OpenDocument leaves for its undo record (the document path, quoted
// when it holds a blank), also when the record does not act in this run.
void PrepareDocumentCommand(ActionRecord* record);
void CallDllFunctionRecord(ActionRecord* record);
void InstallPackageRecord(ActionRecord* record);

// ---------------------------------------------------------------- prepare phase

// Locates the components, then readies every record once (paths, sizes, backup names,
// type switches, tool-menu entries). The same head, or null when location gave none.
ActionRecord* PrepareActions(ActionRecord* list);
// Path below the component folder, unless variable-led or the record is resolved.
char* JoinComponentPath(ActionRecord* record, const char* path);
// A new unique backup name in the component folder ("%04x%04x.tmp").
char* TemporaryBackupName(ActionRecord* record);
// Takes a temporary name for this run: false when the file exists or the name was given
// out before in this process (backup and staged names share one set).
bool ClaimTemporaryName(const char* path);
// Forgets the temporary names given out (for tests that start a new run in one process).
void ResetBackupNames();

// ---------------------------------------------------------------- space and conflict check

// ValueSize of an ExtractTempFile record: the kind in the low byte, then flags.
constexpr winapi::DWORD StagedKindUpdate = 0x01;    // update of an existing file
constexpr winapi::DWORD StagedKindNew = 0x02;       // new or shared file that adds a reference
constexpr winapi::DWORD StagedKindRelease = 0x80;   // release of a shared file
constexpr winapi::DWORD StagedTestFileTime = 0x08;     // second byte: the copy must be later than the file
constexpr winapi::DWORD StagedSkipVersionTest = 0x04;  // second byte: no version test
constexpr winapi::DWORD StagedScheduleAlways = 0x1000;  // never replaced at once
constexpr winapi::DWORD StagedNotNeeded = 0x1000000;    // the check decided the target stays
constexpr winapi::DWORD StagedWaiting = 0x2000000;      // handled by the executor, waiting for the commit
constexpr winapi::DWORD StagedCommitted = 0x4000000;

// Checks, after the prepare phase, that every target can be written and that the drives
// have room for the run; readies the staged copies of files in use. Returns only when the
// run may start: a blocking file, a missing drive, too little space or a cancel end the
// process with its message and exit code.
void CheckSpaceAndConflicts(ActionRecord* list);
// Ends the process with the in-use message (exit code 6) when path is in use; a null path
// is ignored.
void CheckFileInUse(const char* path);
// Readies an ExtractTempFile record: its staged and final names, or marks it not needed.
void PrepareStagedFile(ActionRecord* record);

// What the run needs of one drive root ("C:\" or "\\SERVER\SHARE\"), in clusters of that
// drive; backup data is counted in bytes. 64-bit, so that sums above 4 GiB stay exact.
struct DriveUsage {
    DriveUsage* Next;
    char Root[winapi::MAX_PATH];
    uint64_t FreeClusters;       // free clusters the system reported
    uint64_t PermanentClusters;  // clusters the run leaves occupied
    uint64_t TransientClusters;  // clusters occupied at the current point of the run
    uint64_t PeakClusters;       // highest TransientClusters seen
    uint64_t ClusterSize;        // bytes per cluster
    uint64_t BackupBytes;        // backup data stored on this drive
};
// How AddDriveUsage counts its bytes.
constexpr int UsagePermanent = 0;
constexpr int UsageGrowth = 1;
constexpr int UsageShrink = 2;
constexpr int UsageBackup = 3;
// Backup data is never counted below this many bytes per drive.
constexpr uint64_t MinimumBackupBytes = 524288;
// Adds bytes for path to the node of its drive root, made (at the front) with the free
// space of the root when absent; a root that cannot be asked ends the process (exit code
// 3; record names the component in an uninstall's wording). The list head.
DriveUsage* AddDriveUsage(DriveUsage* drives, const char* path, uint64_t bytes, int flags,
                          const ActionRecord* record);
// The first drive of the list that is short of space: *shortfall gets the bytes missing.
// Null when every drive has room.
const DriveUsage* FindDriveShort(const DriveUsage* drives, uint64_t* shortfall);
// A shortfall in the words of the space messages: "%d kilobytes" below 1048576 bytes,
// else "%d.%d megabytes".
void FormatShortfall(uint64_t bytes, char* out, size_t capacity);
// A free temporary name "%04x%04x.tmp" (process id, the header's StagedNameCounter) in
// folder (ending in a backslash), canonical when possible, taken from the names of this
// run (ClaimTemporaryName); null when tries names were all taken.
char* ClaimStagedName(PackageHeader* header, const char* folder, winapi::DWORD tries);

// ---------------------------------------------------------------- commit

// Puts the staged copies of a successful run in place, or schedules them for the restart.
// The target path of the first copy that could neither be placed nor scheduled (a text
// of its record), or null when every copy was placed or scheduled.
const char* CommitStagedFiles(ActionRecord* list);
// Deletes the backups that a successful run no longer needs (at the restart when a file
// cannot be deleted now).
void DeleteBackups(ActionRecord* list);
// Schedule the replacement of target A (B its long form) by temporary for the next
// restart: on Windows NT through delayed moves (with allowSwap, the in-use file is moved
// aside and the new one put in place at once), on Windows 95 and 98 in the "[rename]"
// section of WININIT.INI. deleteFirst: A is deleted first; rename: temporary becomes A.
// 1 when everything asked for is in place or scheduled, 0 otherwise.
int ScheduleReplaceNt(PackageHeader* header, const char* A, const char* B, const char* temporary, int deleteFirst,
                      int rename, int allowSwap);
int ScheduleReplaceWinInit(PackageHeader* header, const char* A, const char* B, const char* temporary,
                           int deleteFirst, int rename);

// ---------------------------------------------------------------- install driver

// The completion message of a run (with the readme question when the list declares one).
void ShowCompletion(ActionRecord* list);
// The records of list that belong to the uninstall section (AfterMarker set), as a chain
// of their own in list order; list itself is left whole. Null when none is kept.
ActionRecord* KeepUninstallRecords(ActionRecord* list);
