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
// The main window does not refuse to run while another copy shows its window (silent
// uninstall switches, the set-up event).
extern int SkipInstanceCheck;
// A product set-up program runs this installer (the set-up event exists): no running-
// programs check, and a missing target product ends the run with exit code 0.
extern int ChainedSetup;
// Set by the install driver: the exit clean-up restarts Windows after everything else.
extern int RebootRequired;
// 0 install, 1 package uninstall, 2 component or list uninstall, 3 silent component
// uninstall, 99 rollback.
extern int UninstallMode;
// The driver's job for the whole run (UninstallMode values; not changed by a rollback).
// Set by the drivers; the product locator reads it for the exit code of its reports.
extern int UninstallJob;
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

// The loaded resource module (texts, dialogs, icons, clips) and whether its language is
// Japanese; set by the start-up code once the module is loaded, null before.
extern winapi::HINSTANCE ResourceModule;
extern int JapaneseUi;
// Cancel handling of the running job: 0 cancel not offered, 1 cancel allowed, 99 cancel
// requested by the user (set by the frame's Cancel button after its confirmation).
extern int CancelState;
// The first record of the list being installed or removed, or null; the fatal reports
// and the status report read the package header through it.
struct ActionRecord;
extern ActionRecord* CurrentPackage;
// Wrapper mode is active for the whole run: the running-program and second-copy
// messages speak of uninstalling a part of the product.
extern int WrapperModeActive;

// The private working folder of the run, made by the start-up step that unpacks the
// resource module: the full Windows path "...\sw%06x", without a trailing backslash;
// empty before that step and after the exit clean-up.
extern char TempFolder[winapi::MAX_PATH];
