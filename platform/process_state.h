// Process-wide flags that every subsystem reads. They are set by the start-up code and
// the drivers (command-line switches, OS detection, install and uninstall jobs); they
// live here, at the bottom of the library graph, so that the lower subsystems can read
// them without linking the upper ones.
#pragma once
#include "winapi/types.h"

// No message boxes and no questions: every question answers its default.
extern int SilentMode;
// Results are reported to the systems-management status interface.
extern int SmsMode;
// 0 install, 1 package uninstall, 2 component or list uninstall, 3 silent component
// uninstall, 99 rollback.
extern int UninstallMode;
// Windows family and UI language: 0x01 Windows 95, 0x02 Windows 98 and later 9x,
// 0x04 NT 4, 0x08 NT 5 and later; 0x10 Japanese UI, 0x20 other.
extern winapi::DWORD OsVersionFlags;

// The Windows family bits (0x01 to 0x08) of OsVersionFlags; while start-up has not
// computed them (tools, tests), those of the machine the process works on.
winapi::DWORD OsFamilyFlags();

// Full path of the running program file, as the start-up code found it.
extern char ModulePath[winapi::MAX_PATH];
// Length of the program file before an appended package (from the patch slot); 0 when
// the program carries none.
extern winapi::DWORD StubSize;
// Kind of the package being handled, for the message texts: set by the package header
// reader for a Mendkit, by the drivers for a Rollupkit; never cleared during a run.
extern int MendkitPackage;
extern int RollupkitPackage;
