// Server registration and the installation lock switches.
#include <cstring>

#include "platform/run_log.h"
#include "startup/lock_marker.h"
#include "startup/startup.h"
#include "winapi/modules.h"
#include "winapi/process.h"
#include "winapi/registry.h"

using namespace winapi;

// Registers or unregisters a server DLL through its own entry point, and sets or clears the
// registry key that InstallationLocked tests. RegisterServerDll ends the process on every path,
// while the two lock functions only log their outcome and return to Dispatch.
void RegisterServerDll(const char* path, bool registerServer) {
    const char* entryName = registerServer ? "DllRegisterServer" : "DllUnregisterServer";
    LogLine("job: %s %s", entryName, path);
    // No DLL has a path that long: it cannot be loaded.
    if (std::strlen(path) > MaxArgumentLength) ExitProcess(ExitNoLibrary);
    HMODULE dll = LoadLibraryA(path);
    if (!dll) ExitProcess(ExitNoLibrary);
    FARPROC entry = GetProcAddress(dll, entryName);
    if (!entry) {
        FreeLibrary(dll);
        ExitProcess(ExitNoFunction);
    }
    int32_t result = reinterpret_cast<int32_t (*)()>(entry)();
    FreeLibrary(dll);
    ExitProcess(static_cast<UINT>(result));
}

void CreateLockMarker() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // RegCreateKeyExA takes the class as a non-const pointer, so it gets a writable copy,
    // terminating NUL included.
    char keyClass[sizeof LockMarkerClassText];
    std::memcpy(keyClass, LockMarkerClassText, sizeof keyClass);
    LONG result = RegCreateKeyExA(HKEY_CLASSES_ROOT, LockMarkerKey(), 0, keyClass, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, &disposition);
    // An existing key is opened with the same success code, so setting the lock twice also logs
    // "set".
    if (result == static_cast<LONG>(ERROR_SUCCESS)) RegCloseKey(key);
    LogLine("lock marker HKCR\\%s: %s", LockMarkerKey(), result == 0 ? "set" : "not set");
}

void DeleteLockMarker() {
    // Deleting an absent key fails, so clearing a lock that was never set logs "not removed".
    LONG result = RegDeleteKeyA(HKEY_CLASSES_ROOT, LockMarkerKey());
    LogLine("lock marker HKCR\\%s: %s", LockMarkerKey(), result == 0 ? "removed" : "not removed");
}
