// The program file's path and the probe for a package appended to it.
#include "description/embedded_package.h"

#include <cstring>
#include <string>

#include "description/container.h"
#include "platform/process_state.h"
#include "winapi/system.h"

using namespace winapi;

std::string ProgramFilePath() {
    std::string path = ModulePath;
    const char* name = FindLastChar(ModulePath, '\\');
    if (!FindChar(name ? name + 1 : ModulePath, '.')) path += ".EXE";
    return path;
}

bool ProbeEmbeddedPackage() {
    if (StubSize == 0) return false;
    BufferedFile* file = OpenBufferedFile(ProgramFilePath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_BUFFERED_FILE) return false;
    DWORD length = SeekBufferedFile(file, 0, nullptr, FILE_END);
    // A stub size near the 32-bit limit must not wrap the comparison.
    if (length == INVALID_SET_FILE_POINTER || static_cast<uint64_t>(length) < uint64_t(StubSize) + 512) {
        CloseBufferedFile(file);
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        return false;
    }
    DescriptionBase = EmbeddedPackageBase(StubSize);
    DescriptionFileName[0] = 0;

    // The magic is stored with a one-byte length, whatever the format version.
    const DWORD savedVersion = FormatVersion;
    FormatVersion = 0;
    SeekDescription(file, DescriptionBase + DescriptionPayloadOffset);
    char magic[32];
    DWORD n = ReadDescriptionString(file, magic, sizeof magic);
    FormatVersion = savedVersion;

    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    CloseBufferedFile(file);
    return n == DescriptionMagicLength && std::strcmp(magic, DescriptionMagic) == 0;
}
