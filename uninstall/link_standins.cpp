// TEMPORARY: stand-ins for engine operations that are built elsewhere and not yet part of
// this branch, so that the uninstall drivers link. Each logs and fails; none reports
// success. This file goes as soon as the real operations are merged.
#include <cstdlib>

#include "engine/engine.h"
#include "platform/run_log.h"
#include "ui/ui.h"

namespace {

[[noreturn]] void NotInThisBuild(const char* operation) {
    LogLine("%s is not available in this build", operation);
    ReportFatalError(LoadMessageText(12025), 0, 0, 0);
}

}  // namespace

void CheckSpaceAndConflicts(ActionRecord*) { NotInThisBuild("CheckSpaceAndConflicts"); }
const char* CommitStagedFiles(ActionRecord*) { NotInThisBuild("CommitStagedFiles"); }
void DeleteBackups(ActionRecord*) { NotInThisBuild("DeleteBackups"); }
void ShowCompletion(ActionRecord*) { NotInThisBuild("ShowCompletion"); }
