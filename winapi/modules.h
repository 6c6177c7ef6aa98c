// DLLs: LoadLibraryA/GetProcAddress/FreeLibrary over the host's dynamic loader. Any ELF
// shared object is a DLL, whatever its file name ("test.dll"); its exported functions are
// called with the argument types the caller casts to (texts as char*, an int result).
//
// The system libraries RICHED32.DLL, MPR.DLL, NETAPI32.DLL, SVRAPI.DLL, wintrust.dll and
// ismif32.dll are built in: they load when their file exists in the machine's system
// folder (whatever it contains) and their functions are the layer's own (network.h,
// shell.h). Without the file, loading fails with ERROR_MOD_NOT_FOUND.
#pragma once
#include <string>
#include "winapi/types.h"

namespace winapi {

// An export as GetProcAddress gives it; callers cast it to the function's real type (the
// form void (*)() converts to any function pointer type without a compiler warning).
using FARPROC = void (*)();

// A name without a folder is searched in the application's folder, the system folders,
// the Windows folder, the current folder and PATH; ".DLL" is appended to a name without
// extension. Loading a module again returns the same handle and counts a reference. A
// loaded file is held as a program image (deletion and writing are refused).
HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND for a missing export (and for ordinals).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// Null name: the running program. Otherwise a loaded module by file name or path.
HMODULE GetModuleHandleA(LPCSTR moduleName);
// The Windows path of a module (null: the running program, as its drive path, Z:\... for
// files outside the prefix). Returns the length; when the buffer is too small, the text
// is cut and terminated, the result is size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// For the layer's resource and window code: the host file and the loader's handle of a
// loaded module (empty / null for built-in system libraries and unknown handles).
std::string ModuleHostPath(HMODULE module);
void* ModuleLoaderHandle(HMODULE module);
// Whether a module is one of the built-in system libraries.
bool IsBuiltInModule(HMODULE module);

}  // namespace winapi
