// The program's entry point and the services of the start-up subsystem: the choice of
// the one job of the process from its command line, its patch slot and its file length;
// the exit clean-up; the child side of a parent's DLL call; server registration and the
// installation lock.
//
// The process-wide flags set here (ModulePath, StubSize, SilentMode, SkipInstanceCheck,
// ChainedSetup, SmsMode, OsVersionFlags, RebootRequired) live in platform/process_state.h,
// the shared-memory blocks in platform/shared_blocks.h, so that every subsystem reads
// them without linking this one.
#pragma once
#include "startup/patch_slot.h"
#include "winapi/types.h"

// The 32 bytes the package builder patches in a copy of the program (initialised data).
extern PatchSlotData PatchSlot;

// Exit codes of the program.
constexpr int ExitDone = 0;
constexpr int ExitUsage = 1;
constexpr int ExitFatal = 2;
constexpr int ExitNotReady = 3;
constexpr int ExitCancelled = 4;
constexpr int ExitPackageAbort = 5;
constexpr int ExitFileInUse = 6;
constexpr int ExitNoFunction = 253;   // DLL lacks the function, or more than ten arguments
constexpr int ExitNoLibrary = 254;    // DLL cannot be loaded

// The longest text a driver takes from the command line: its buffers hold 260 bytes.
// A longer argument is refused with the usage error.
constexpr size_t MaxArgumentLength = 259;

// The Windows entry point. Uses nothing but the command line (GetCommandLineA, split by
// the Windows rules). Returns 0 only after installing an appended package; every other
// path ends the process through the run-time's exit, so that the exit handlers run.
int WinMain(winapi::HINSTANCE instance, winapi::HINSTANCE previous, winapi::LPSTR commandLine, int show);

// Message 11005 with caption 11004 (stop icon, task-modal), its text to a parent that
// asked for results, exit code 1.
[[noreturn]] void ShowUsageError();

// Full access to HKLM\SOFTWARE, or message 11047 through ReportFatalError (exit code 2).
void CheckRegistryAccess();

// OsVersionFlags of this machine: 0x01 Windows 95, 0x02 98 and later 9x, 0x04 NT 4,
// 0x08 NT 5 and later (none for NT 3.x or a failing query); 0x10 with JapaneseUi, else
// 0x20.
winapi::DWORD DetectOsVersion();

// The exit handler: closes the main window, releases the shared blocks and the resource
// module, deletes the temporary folder, and restarts the machine when RebootRequired is
// set. Safe to run more than once: a second run finds nothing to release.
void ExitCleanup();

// Deletes a folder with everything below it; failures are ignored. A link inside the
// tree is removed as a link: what it points to is never entered.
void DeleteFolderTree(const char* path);

// The number of "-sub": "0x"/"0X" hexadecimal, a leading "0" octal, otherwise decimal;
// parsing stops at the first character that does not fit the base (too large a number
// gives 0xFFFFFFFF).
winapi::DWORD ParseChildNumber(const char* text);

// Serves a parent's DLL call (request command 2) and ends the process: 254 when the DLL
// cannot be loaded, 253 when the function is missing or more than ten arguments are
// named, otherwise the function's 32-bit result.
[[noreturn]] void RunChildCall();

// Loads the DLL, calls DllRegisterServer (register) or DllUnregisterServer and ends the
// process with its result; 254 when the DLL cannot be loaded (also for a path longer
// than 259 characters, which no DLL can have), 253 when the entry is missing.
[[noreturn]] void RegisterServerDll(const char* path, bool registerServer);
