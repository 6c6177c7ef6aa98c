// The exit handler and the deletion of a folder tree.
#include <cstdio>
#include <cstring>

#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "startup/resource_module.h"
#include "startup/startup.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/power.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// NT needs the shutdown privilege enabled before it restarts; failures are ignored.
void EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges;
    std::memset(&privileges, 0, sizeof privileges);
    if (LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    CloseHandle(token);
}

}  // namespace

void ExitCleanup() {
    if (MainWindow) DestroyMainWindow();
    ReleaseChildRequestView();
    ReleasePackStateBlock();
    // The module, its delete-on-close handle, then the temporary folder with everything in it.
    ReleaseResourceModule();
    if (RebootRequired) {
        // Once only, and after the temporary folder is gone.
        RebootRequired = 0;
        if (OsVersionFlags & 0x0C) EnableShutdownPrivilege();
        BOOL restarted = ExitWindowsEx(EWX_REBOOT, 0);
        LogLine("restart of Windows %s", restarted ? "requested" : "refused");
    }
}

