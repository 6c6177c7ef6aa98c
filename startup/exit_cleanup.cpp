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
    // The module, its delete-on-close handle and (normally) the temporary folder.
    ReleaseResourceModule();
    if (TempFolder[0]) {
        DeleteFolderTree(TempFolder);
        TempFolder[0] = 0;
    }
    if (RebootRequired) {
        // Once only, and after the temporary folder is gone.
        RebootRequired = 0;
        if (OsVersionFlags & 0x0C) EnableShutdownPrivilege();
        BOOL restarted = ExitWindowsEx(EWX_REBOOT, 0);
        LogLine("restart of Windows %s", restarted ? "requested" : "refused");
    }
}

void DeleteFolderTree(const char* path) {
    // An empty folder, or a link (which goes as a link, as a junction does), needs no walk.
    if (RemoveDirectoryA(path)) return;
    char pattern[MAX_PATH];
    if (std::snprintf(pattern, sizeof pattern, "%s\\*.*", path) >= static_cast<int>(sizeof pattern)) return;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!std::strcmp(entry.cFileName, ".") || !std::strcmp(entry.cFileName, "..")) continue;
            char child[MAX_PATH];
            if (std::snprintf(child, sizeof child, "%s\\%s", path, entry.cFileName) >= static_cast<int>(sizeof child))
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteFolderTree(child);
            } else if (!DeleteFileA(child)) {
                // Read-only files: their attributes go first. (A link is deleted by the
                // first attempt, so what it points to keeps its attributes.)
                SetFileAttributesA(child, FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child);
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(path);
}
