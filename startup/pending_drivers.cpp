// Entry point of the driver that is not part of this build yet: it opens the main window,
// as every driver does first (so the second-copy check runs), and ends with the usage
// error, so that a job the program cannot do yet is never reported as done. The install
// driver replaces this body (and this file) when it arrives.
#include "platform/run_log.h"
#include "startup/drivers.h"
#include "startup/startup.h"
#include "ui/ui.h"

namespace {

[[noreturn]] void NotAvailable(const char* driver) {
    CreateMainWindow();
    LogLine("%s is not available in this build", driver);
    ShowUsageError();
}

}  // namespace

void RunInstall(const char*) { NotAvailable("RunInstall"); }
