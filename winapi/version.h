// Version resources of program files: the RT_VERSION resource of a PE file (.rsrc
// section), read as GetFileVersionInfo does, and queried by VerQueryValue paths
// ("\", "\VarFileInfo\Translation", "\StringFileInfo\040904b0\FileVersion").
#pragma once
#include "winapi/types.h"

namespace winapi {

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// Size of the buffer GetFileVersionInfoA needs for the file's version resource, or 0
// (last error ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_BAD_EXE_FORMAT, or the open error).
// *handle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
// Copies the version resource into data (len at least the size above).
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD len, LPVOID data);
// Looks up a value in a block filled by GetFileVersionInfoA. Names compare without case.
// Text values are handed out as ANSI texts of the machine's code page (*len = characters
// including the terminator); binary values as they are stored (*len = bytes).
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* len);

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

}  // namespace winapi
