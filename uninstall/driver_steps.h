// Steps the uninstall drivers (by package key, by data file, by component) share.
#pragma once
#include "description/records.h"

// UninstallMode and UninstallJob set to mode, the failure text cleared, the main window
// opened.
void BeginUninstallRun(int mode);
// The failure text of the run: the file in progress when the failure was first reported.
extern char UninstallFailureText[260];
// The uninstall data file at path opened (read, read sharing, sequential) as the
// description stream, with DescriptionFileName set; INVALID_BUFFERED_FILE when it cannot
// be opened.
BufferedFile* OpenUninstallDataForReading(const char* path);
// Loads the open uninstall data file (origin 'U', no parent header), closes it and clears
// DescriptionFileName. Null when nothing was loaded.
ActionRecord* LoadOpenUninstallData(BufferedFile* file);
// Moves a damaged uninstall data file aside (same folder, ".damaged" added; an older one
// of that name is replaced), so that the registered path is free; logged.
void MoveDamagedDataAside(const char* path);
// The records of an uninstall data file that open the file and that clean it away,
// placed for its removal: the clean-up is written first among the records of the
// remainder phase, before the records that restore saved copies from the file, and the
// opening in the start phase, which a removal runs last. The opening is moved to the front
// of the list and the clean-up to its end, both in the remainder phase, so that the file
// is open while copies are restored and removed after them. The new head.
ActionRecord* PlaceDataFileRecords(ActionRecord* list);
// The question 13001 with 13002 (Yes in silent runs); true on Yes.
bool ConfirmUninstall();
// After passes that succeeded: the uninstall data file closed when open, the staged files
// committed and the backups deleted, the wrapper entry of the header updated, the machine
// synced; a staged file that could be neither placed nor scheduled ends the run (exit 6).
void FinishUninstall(ActionRecord* list);
// After a pass that failed with result: the failure box, the rollback of collected (the
// caller's UninstallMode again after it), the closing box, the main window closed and
// the process ended with the exit code of the result (AbortExitCode or 5 for an abort, 4
// for a cancel, 2 otherwise with the failure text written back to a parent).
[[noreturn]] void EndFailedUninstall(int result, ActionRecord* collected);
