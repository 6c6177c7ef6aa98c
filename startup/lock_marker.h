// The installation lock: while the key LockMarkerKey exists under HKEY_CLASSES_ROOT, the
// install driver refuses to run. The switches "-Muskox" and "-Tortoisery" create and
// delete it. Only the key's existence matters; it holds no values.
//
// The key is "MiscStatus" below one fixed class identifier of ours in the CLSID branch.
// The test is inline so that the install driver needs nothing of the start-up library.
#pragma once
#include <cstdio>

#include "winapi/registry.h"

// The six numbers of the class identifier, formatted with
// "CLSID\{%08X-%04X-%04x-%04X-%06X%06X}\MiscStatus" (third group in lower case).
constexpr winapi::DWORD LockMarkerClassId[6] = {0x5A3C91E7, 0x2B6D, 0x4F1A, 0x9C82, 0x3E71D0, 0xA4B5C6};
constexpr const char LockMarkerClassText[] = "QFSetwright";

// The path of LockMarkerKey below HKEY_CLASSES_ROOT.
inline const char* LockMarkerKey() {
    static char path[96];
    if (!path[0])
        std::snprintf(path, sizeof path, "CLSID\\{%08X-%04X-%04x-%04X-%06X%06X}\\MiscStatus",
                      LockMarkerClassId[0], LockMarkerClassId[1], LockMarkerClassId[2],
                      LockMarkerClassId[3], LockMarkerClassId[4], LockMarkerClassId[5]);
    return path;
}

// The lock test of the install driver: the marker opens for reading.
inline bool InstallationLocked() {
    winapi::HKEY key = nullptr;
    if (winapi::RegOpenKeyExA(winapi::HKEY_CLASSES_ROOT, LockMarkerKey(), 0, winapi::KEY_READ, &key) !=
        static_cast<winapi::LONG>(winapi::ERROR_SUCCESS))
        return false;
    winapi::RegCloseKey(key);
    return true;
}

// "-Muskox": creates the marker (class "QFSetwright", missing parents too); failures
// are ignored.
void CreateLockMarker();
// "-Tortoisery": deletes the marker key only; the class-identifier key above it stays.
// Failures are ignored.
void DeleteLockMarker();
