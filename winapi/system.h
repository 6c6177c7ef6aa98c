// Process-wide services: last error, version, code page and text helpers, locale,
// computer name, environment variables, time.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "winapi/types.h"

namespace winapi {

DWORD GetLastError();
void SetLastError(DWORD error);

// ---- Version (from the machine's registry, see machine.h) ----
BOOL GetVersionExA(OSVERSIONINFOA* info);
DWORD GetVersion();

// ---- Code page and ANSI texts ----
UINT GetACP();
BOOL IsDBCSLeadByte(BYTE c);
// Whether text holds a double-byte character at i: a lead byte followed by a byte that can
// be its trail byte (0x40 to 0xFC but 0x7F). A lead byte before a blank, a quote, a
// control character or the end is a byte of its own, so that texts that quote or escape
// (command lines, .reg files) give back a lone lead byte at a text's end unchanged.
bool IsDoubleByteAt(std::string_view text, size_t i);
LPSTR CharNextA(LPCSTR p);
LPSTR CharPrevA(LPCSTR start, LPCSTR p);
LPSTR CharUpperA(LPSTR text);   // in place; also accepts a single character in the low word
LPSTR CharLowerA(LPSTR text);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrlenA(LPCSTR s);
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max);
// An ANSI text of the machine's code page as UTF-16 (codePage and flags are taken as
// CP_ACP and 0). length -1: up to and with the NUL. The number of UTF-16 units written
// (with capacity 0: needed); 0 when out is too small (ERROR_INSUFFICIENT_BUFFER).
constexpr UINT CP_ACP = 0;
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out, int capacity);
LPSTR lstrcatA(LPSTR dst, LPCSTR src);

// Upper-case form of an ANSI text in the machine code page (double-byte characters
// unchanged): the key by which names compare without case.
std::string FoldCase(std::string_view ansi);
bool EqualNoCase(std::string_view a, std::string_view b);

// Conversions between the machine's ANSI code page and UTF-8 (host names, terminal).
// Characters that cannot be represented become '?'; *lossless reports whether any did.
std::string AnsiToUtf8(std::string_view ansi, bool* lossless = nullptr);
std::string Utf8ToAnsi(std::string_view utf8, bool* lossless = nullptr);
std::string ConvertCodePage(std::string_view text, UINT fromCodePage, UINT toCodePage,
                            bool* lossless = nullptr);  // 65001 = UTF-8

// ---- Locale ----
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_ILANGUAGE = 0x0001;
constexpr LCTYPE LOCALE_SLANGUAGE = 0x0002;
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x1001;
constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x0003;
constexpr LCTYPE LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();

// ---- Computer ----
constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);

// ---- Environment (names without case) ----
// The Windows environment of this process, built as Windows builds it: TEMP and TMP
// default to C:\WINDOWS\TEMP; the machine's settings lie over them (NT: the registry's
// HKLM\System\CurrentControlSet\Control\Session Manager\Environment, then
// HKCU\Environment, REG_EXPAND_SZ expanded; 95/98: the SET lines of C:\AUTOEXEC.BAT);
// then the host environment without variables whose values are host paths (they would
// mean nothing on the Windows side) or PATH, TEMP and TMP only when they hold a Windows
// path; the machine fixes windir, SystemRoot, OS, PATH, COMSPEC and COMPUTERNAME.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value);  // value null removes
DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size);
std::vector<std::pair<std::string, std::string>> EnvironmentVariables();
void ResetEnvironment();  // rebuild from the host and the machine (after switching prefix)

// ---- Time ----
DWORD GetTickCount();
void GetSystemTime(SYSTEMTIME* st);
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* ft);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
void Sleep(DWORD milliseconds);

// FILETIME (100 ns since 1601-01-01 UTC) <-> host time.
uint64_t FileTimeToU64(const FILETIME& ft);
FILETIME U64ToFileTime(uint64_t v);
FILETIME TimespecToFileTime(int64_t seconds, int64_t nanoseconds);
void FileTimeToTimespec(const FILETIME& ft, int64_t* seconds, int64_t* nanoseconds);

// ---- Error mode (critical-error boxes; there are none to show here, the mode is kept) ----
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
UINT SetErrorMode(UINT mode);  // returns the previous mode

}  // namespace winapi
