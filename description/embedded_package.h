// Finding a package appended to the program file.
#pragma once
#include <string>

#include "winapi/types.h"

// The container offset of a package appended after a stub of stubSize bytes: the stub
// size rounded up to a multiple of 512 (stubs stay below 16 MiB).
inline winapi::DWORD EmbeddedPackageBase(winapi::DWORD stubSize) {
    return (stubSize + 511) & 0x00FFFE00u;
}

// The path of the running program file: ModulePath, with ".EXE" when its file name has
// no extension.
std::string ProgramFilePath();

// True when a package is appended to the program file (ProgramFilePath): StubSize is
// set, the file holds at least StubSize + 512 bytes and the payload at the rounded stub
// size begins with the container magic. Sets DescriptionBase as a side effect and clears
// the name of the open description file.
bool ProbeEmbeddedPackage();
