// libFuzzer target: arbitrary description files through LoadDescription, in a machine of
// its own. A fatal report ends the one input, never the run.
//
// The first input byte selects how the rest becomes a file:
//   bit 0  clear: the rest is the file as stored, whose length and CRC are then set right
//                 (unless bit 2 is set), so that mutations reach the readers;
//          set:   the rest is the plain payload, scrambled here as a writer would (the key
//                 is reset at the header fields' position, as the header writer's seek does)
//   bit 1  the file is uninstall data (UninstallMode 1, its name known, kind 'U' wanted)
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "description/container.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "fuzz/fuzz_machine.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

struct FatalReportSeen {};

void OnFatalReport(int, const char*) { throw FatalReportSeen{}; }

const char FuzzFile[] = "C:\\FUZZ.SWI";

BufferedFile* Create() {
    return OpenBufferedFile(FuzzFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
}

// The file from the plain payload.
void WritePlain(const uint8_t* data, size_t size) {
    BufferedFile* f = Create();
    if (f == INVALID_BUFFERED_FILE) return;
    DescriptionBase = 0;
    WriteDescriptionTextHeader(f, InstallationKindText);
    // Plain bytes 23 to 26 (after magic, kind and version) are the FieldsOffset.
    DWORD fields = 0xFFFFFFFFu;
    if (size >= 27) fields = (DWORD(data[23]) << 24) | (DWORD(data[24]) << 16) | (DWORD(data[25]) << 8) | data[26];
    const DWORD reset = fields;  // DescriptionBase is 0
    for (size_t i = 0; i < size; ++i) {
        if (TellDescription() == reset && i >= 27) SeekDescription(f, reset);
        WriteDescriptionByte(f, data[i]);
    }
    SealDescription(f);
    CloseBufferedFile(f);
}

void WriteStored(const uint8_t* data, size_t size, bool seal) {
    BufferedFile* f = Create();
    if (f == INVALID_BUFFERED_FILE) return;
    DWORD took = 0;
    if (size) WriteBufferedFile(f, data, static_cast<DWORD>(size), &took);
    DescriptionBase = 0;
    if (seal && size >= DescriptionPayloadOffset) SealDescription(f);
    CloseBufferedFile(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_machine::MakeMachine("machine");
    // The running program, for the uninstaller copy record.
    CreateDirectoryA("C:\\PROG", nullptr);
    BufferedFile* program = OpenBufferedFile("C:\\PROG\\SETUP.EXE", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD took = 0;
    WriteBufferedFile(program, "program", 7, &took);
    CloseBufferedFile(program);
    std::strcpy(ModulePath, "C:\\PROG\\SETUP");
    FatalReportHandler = OnFatalReport;
    SilentMode = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 1) WritePlain(data, size);
    else WriteStored(data, size, !(mode & 4));

    UninstallMode = (mode & 2) ? 1 : 0;
    std::strcpy(DescriptionFileName, (mode & 2) ? FuzzFile : "");
    DescriptionBase = 0;
    MendkitPackage = 0;
    BufferedFile* file = OpenBufferedFile(FuzzFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_BUFFERED_FILE) return 0;
    OpenDescriptionHandle = file;
    try {
        ActionRecord* first = LoadDescription(file, nullptr, (mode & 2) ? 'U' : 'I');
        if (first) {
            PackageHeader* header = first->Header;
            FreeRecordList(first);
            FreePackageHeader(header);
        }
    } catch (const FatalReportSeen&) {
    }
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    return 0;
}
