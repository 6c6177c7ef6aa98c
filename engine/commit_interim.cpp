// Interim commit and check, until the full ones are merged: no space or conflict check,
// backups deleted, and a staged copy reported as not placed.
#include "engine/engine.h"
#include "platform/run_log.h"

void CheckSpaceAndConflicts(ActionRecord*) { LogLine("space and conflict check (interim form): not checked"); }

void CheckFileInUse(const char*) {}

void PrepareStagedFile(ActionRecord*) {}

const char* CommitStagedFiles(ActionRecord* list) {
    LogLine("commit (interim form)");
    for (ActionRecord* r = list; r; r = r->Next)
        if (r->Type == ExtractTempFile && r->TargetPath) return r->TargetPath;
    return nullptr;
}

void DeleteBackups(ActionRecord* list) {
    for (ActionRecord* r = list; r; r = r->Next)
        if (r->BackupPath) DeleteBackupFile(r);
}
