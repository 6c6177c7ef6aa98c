// libFuzzer target: what the loader accepts is prepared and executed by the engine, silently,
// in a machine of its own, and rolled back when a record fails. Every component without a
// folder gets one below C:\FUZZ, so that the records reach the executor. A fatal report
// ends the one input, never the run. The input is the description file as stored; its
// length and CRC are set right so that mutations reach the records.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "description/container.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "fuzz/fuzz_machine.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

struct FatalReportSeen {};

void OnFatalReport(int, const char*) { throw FatalReportSeen{}; }

const char FuzzFile[] = "C:\\FUZZ.SWI";

void WriteSealed(const uint8_t* data, size_t size) {
    BufferedFile* f = OpenBufferedFile(FuzzFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_BUFFERED_FILE) return;
    DWORD took = 0;
    if (size) WriteBufferedFile(f, data, static_cast<DWORD>(size), &took);
    DescriptionBase = 0;
    if (size >= DescriptionPayloadOffset) SealDescription(f);
    CloseBufferedFile(f);
}

void GiveFolders(PackageHeader* header) {
    int n = 0;
    for (Component* c = header->ComponentList; c; c = c->Next, ++n) {
        if (c->RootFolder && c->RootFolder[0]) continue;
        char folder[64];
        std::snprintf(folder, sizeof folder, "C:\\FUZZ\\C%d", n);
        CreateDirectoryA(folder, nullptr);
        HeapFreeBlock(c->RootFolder);
        c->RootFolder = DuplicateText(folder);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_machine::MakeMachine("machine");
    CreateDirectoryA("C:\\FUZZ", nullptr);
    FatalReportHandler = OnFatalReport;
    SilentMode = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    WriteSealed(data, size);
    UninstallMode = 0;
    UninstallJob = 0;
    CancelState = 0;
    UndoList = nullptr;
    DescriptionFileName[0] = 0;
    DescriptionBase = 0;
    std::strcpy(PackagePath, FuzzFile);
    BufferedFile* file = OpenBufferedFile(FuzzFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_BUFFERED_FILE) return 0;
    OpenDescriptionHandle = file;
    ActionRecord* list = nullptr;
    try {
        list = LoadDescription(file, nullptr, 'I');
    } catch (const FatalReportSeen&) {
        list = nullptr;
    }
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    if (!list) return 0;
    try {
        GiveFolders(list->Header);
        list = PrepareActions(list);
        ActionRecord* collected = nullptr;
        if (list && ExecuteInstallSequence(list, &collected) != 0) RollbackInstall(collected);
    } catch (const FatalReportSeen&) {
    }
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    DiscardPreviousUninstallData();
    ClosePackageFile();
    ResetBackupNames();
    UninstallMode = 0;
    return 0;
}
