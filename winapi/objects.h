// Named kernel objects shared by the processes of one machine prefix: events and
// page-file-backed file mappings (shared memory).
//
// Events and mappings share one namespace (names compare with case; "Local\" is the same
// namespace as no prefix; '\' and '/' are ordinary characters). A named object exists
// while some process holds a handle to it (or, for a mapping, a mapped view); when its
// last holder closes it or ends, it is gone, and a later open fails with
// ERROR_FILE_NOT_FOUND. Unnamed objects belong to their process alone.
#pragma once
#include "winapi/types.h"

namespace winapi {

constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;

constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD SEC_COMMIT = 0x08000000u;

constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001Fu;

constexpr DWORD ERROR_MAPPED_ALIGNMENT = 1132;

// ---- Events ----
// Create opens an existing event of the name (last error ERROR_ALREADY_EXISTS, its state
// unchanged) or makes a new one (last error 0). Null on failure; ERROR_INVALID_HANDLE
// when the name belongs to a mapping.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inheritHandle, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- File mappings backed by the page file ----
// file must be INVALID_HANDLE_VALUE (mappings of files are not provided). A new mapping
// is zero-filled; an existing one of the name keeps its size and contents
// (ERROR_ALREADY_EXISTS). Null on failure.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name);
// Offsets are multiples of 64 KiB; bytes 0 maps to the end. A view keeps its mapping
// alive after the handle is closed. Writing needs FILE_MAP_WRITE on a handle that allows it.
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);
BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes);

}  // namespace winapi
