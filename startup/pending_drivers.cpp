// Entry points of the drivers that are not part of this build yet: each opens the main
// window, as every driver does first (so the second-copy check runs), and ends with the
// usage error, so that a job the program cannot do yet is never reported as done. The
// install driver, the uninstall drivers, the component uninstall and wrapper mode
// replace these bodies (and this file) when they arrive.
#include "platform/run_log.h"
#include "startup/drivers.h"
#include "startup/startup.h"
#include "ui/ui.h"
#include "uninstall/uninstall.h"
#include "platform/process_state.h"

namespace {

[[noreturn]] void NotAvailable(const char* driver) {
    CreateMainWindow();
    LogLine("%s is not available in this build", driver);
    ShowUsageError();
}

}  // namespace

void RunUninstall(const char*) { NotAvailable("RunUninstall"); }
void RunUninstallFile(const char*) { NotAvailable("RunUninstallFile"); }
void RunUninstallComponent(const char*, bool) { NotAvailable("RunUninstallComponent"); }
void RunWrapperMode(const char*, bool) { NotAvailable("RunWrapperMode"); }

// Until the list uninstall is built, a Rollupkit cannot take the Mendkits of its product
// away: the run reports that they remain, so that it rolls back instead of installing
// over them.
int RollupkitMendkits(const PackageHeader*, int mode) {
    if (!RollupkitPackage) return 0;
    LogLine("RollupkitMendkits (mode %d) is not available in this build", mode);
    return mode == 1 ? 1 : 0;
}
