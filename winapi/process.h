// Processes: starting programs from a Windows command line, waiting for them (also while
// the user interface needs to run), exit codes, and the running process's own facts.
//
// The program of a command line is found the way Windows finds it (".exe" appended to a
// name without extension; a bare name is searched in the application's folder, the
// current folder, the system folders, the Windows folder and PATH), through the drives of
// the machine. Its host file is run when it is executable there: an ELF program or a
// script with a "#!" line; any other file fails to start (ERROR_BAD_EXE_FORMAT, or
// ERROR_ACCESS_DENIED without the execute bit). The child's host arguments are the Windows
// arguments of the command line split by the Windows rules (converted to UTF-8), and it
// inherits SETWRIGHT_PREFIX, the host environment and the Windows environment of its parent.
//
// Exit codes: a POSIX exit status keeps only the low 8 bits. A program of this layer that
// ends through ExitProcess reports its full 32-bit code to a parent that started it with
// CreateProcessA (through an inherited pipe), so GetExitCodeProcess sees e.g. 300; any
// other program's code arrives as its 8-bit status. A process killed by a signal ends with
// the Windows status of the matching fault (0xC0000005 for SIGSEGV/SIGBUS, 0xC000001D
// SIGILL, 0xC0000094 SIGFPE, 0xC000013A SIGINT, 3 SIGABRT, 1 otherwise).
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include "winapi/types.h"

namespace winapi {

// Show commands (STARTUPINFOA.wShowWindow, ShellExecute).
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;

// Creation flags that change what CreateProcessA does (others are accepted and ignored).
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;  // refused: environments are ANSI

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Wake masks of MsgWaitForMultipleObjects: any nonzero mask wakes on window input.
constexpr DWORD QS_KEY = 0x0001;
constexpr DWORD QS_MOUSEMOVE = 0x0002;
constexpr DWORD QS_MOUSEBUTTON = 0x0004;
constexpr DWORD QS_POSTMESSAGE = 0x0008;
constexpr DWORD QS_TIMER = 0x0010;
constexpr DWORD QS_PAINT = 0x0020;
constexpr DWORD QS_SENDMESSAGE = 0x0040;
constexpr DWORD QS_HOTKEY = 0x0080;
constexpr DWORD QS_ALLINPUT = 0x04FF;

// lpCommandLine is not changed (it may point to constant text). The new process and its
// thread each get a handle; close both. Fails with the Windows error of the cause.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                    LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);

// Process and thread handles are signalled when the process has ended; events as set.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// As WaitForMultipleObjects, and also returns WAIT_OBJECT_0 + count when window input
// arrived (SignalWindowInput, or the input source became readable) and wakeMask is not 0.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);  // STILL_ACTIVE while running
DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);  // returns 0 at once
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetProcessId(HANDLE process);

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// The command line of this process: the exact line given to CreateProcessA when this
// process was started through it, else one built from the host arguments with Windows
// quoting (the program as its Windows path). ANSI, valid for the life of the process.
LPSTR GetCommandLineA();

// The start-up information given by the parent (show command and flags); zero otherwise.
void GetStartupInfoA(LPSTARTUPINFOA info);

// Ends the process through the run-time's exit (exit handlers run) with the full 32-bit
// code reported to a parent of this layer; the POSIX status is its low 8 bits.
[[noreturn]] void ExitProcess(UINT exitCode);

// Window input for MsgWaitForMultipleObjects: the user interface calls SignalWindowInput
// when messages are queued (safe from any thread and from signal handlers), and may name
// one host descriptor (its display connection, its terminal) whose readability counts as
// input; -1 removes it.
void SignalWindowInput();
void SetWindowInputSource(int fd);

// ---- Windows command-line rules ----
// Splits a command line as the C run-time of a Windows program builds argv: the program
// token ends at the first blank, or is the text between a leading quote and the next
// quote; arguments after it follow the backslash-and-quote rules (2n backslashes before a
// quote give n and the quote delimits, 2n+1 give n and a literal quote; "" inside quotes
// is a literal quote).
std::vector<std::string> CommandLineToArgs(std::string_view commandLine);
// One argument quoted so that CommandLineToArgs gives it back unchanged.
std::string QuoteArgument(std::string_view argument);
// Joins arguments with QuoteArgument (the first, a program, is quoted only when it holds
// a blank or a quote).
std::string BuildCommandLine(const std::vector<std::string>& arguments);

}  // namespace winapi
