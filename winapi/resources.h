// Resources of loaded modules: the string table (LoadStringA) and raw resources by type
// and id (FindResourceA, SizeofResource, LoadResource, LockResource, EnumResourceNamesA).
//
// A module's resources are the block it exports (resource_blob.h), found through the
// module's loader handle and read once per module. Texts are kept in the module in its
// own code page; LoadStringA hands them out in the machine's ANSI code page (converted
// when the two differ, as Windows converts a module's texts to the system code page).
// Dialogs, icons, bitmaps and clips reach the windowing layer through
// SetModuleResources (winapi/ui/dialog_template.h); these functions give the raw bytes.
//
// Names and types are integer resources only (MAKEINTRESOURCE values below 0x10000); a
// name given as a text is not found (ERROR_RESOURCE_NAME_NOT_FOUND).
#pragma once
#include <cstdint>
#include "winapi/types.h"

namespace winapi {

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;  // the module has no resources
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

inline LPCSTR ResourceTypeId(uintptr_t id) { return reinterpret_cast<LPCSTR>(id); }
inline LPCSTR const RT_BITMAP = ResourceTypeId(2);
inline LPCSTR const RT_ICON = ResourceTypeId(3);
inline LPCSTR const RT_DIALOG = ResourceTypeId(5);
inline LPCSTR const RT_STRING = ResourceTypeId(6);
// Animation clips (the resource type "AVI" of the common controls' animation control).
inline LPCSTR const RT_ANIMATION_CLIP = ResourceTypeId(256);

// Copies text id of the module's string table into buffer: at most size - 1 bytes,
// never ending inside a double-byte character, then a NUL. Answers the bytes copied
// without the NUL; 0 when the text is absent or empty (buffer then holds an empty text;
// last error ERROR_RESOURCE_NAME_NOT_FOUND, or ERROR_RESOURCE_DATA_NOT_FOUND when the
// module has no resources, ERROR_MOD_NOT_FOUND for an unknown handle, and
// ERROR_INVALID_PARAMETER for a null buffer or a size below 1). A null module is the
// running program.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// A resource by type and id, or null with the last error set as for LoadStringA
// (ERROR_RESOURCE_TYPE_NOT_FOUND when the module has no resource of the type). RT_STRING
// finds one text by its own id.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes stay valid while the module is loaded (nothing to free).
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

// Calls callback with every id of the type in ascending order (names as MAKEINTRESOURCE
// values) until it answers FALSE. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when there is
// none of the type.
using ENUMRESNAMEPROCA = BOOL (*)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);
BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA callback, LONG_PTR param);

// The layer's own: language id and code page of a module's resources; false when the
// module has none.
bool GetModuleResourceLanguage(HMODULE module, UINT* language, UINT* codePage);

}  // namespace winapi
