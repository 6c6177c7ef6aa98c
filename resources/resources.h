// The resource module: the two language variants the program carries, and the hand-over
// of a loaded module's dialogs and pictures to the windowing layer.
//
// How the modules are made (resources/CMakeLists.txt): setwright-rescomp turns a
// language's string table (strings.<lang>.txt), dialog templates (dialogs.<lang>.rc)
// and the pictures (artwork/) into the resource block of winapi/resource_blob.h, written
// as a C source that defines only that block. The C compiler links it with -shared
// -nostdlib into a code-less ELF shared object named like a DLL (swres-en.dll,
// swres-ja.dll); the block is its one exported symbol. setwright-rescomp then compresses
// each DLL into one gzip member and writes it as a C array, compiled into this library.
#pragma once
#include <cstddef>
#include <string>

#include "winapi/types.h"

// The gzip member of the English or the Japanese module, and its length in bytes.
const unsigned char* EmbeddedResourceModule(bool japanese, size_t* size);

// Reads the dialog templates, icons, bitmaps and animation clips of a loaded module and
// makes them known to the windowing layer (SetModuleResources). False with a reason when
// the module has no resources or one of them cannot be read; nothing is registered then.
bool RegisterModuleResources(winapi::HMODULE module, std::string* error);
// Removes what RegisterModuleResources registered (before the module is freed).
void UnregisterModuleResources(winapi::HMODULE module);
