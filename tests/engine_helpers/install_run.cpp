// Runs the install calling sequence of the engine on one package, silently, in the
// machine of SETWRIGHT_PREFIX: load, prepare, the space and conflict check, the passes,
// and a rollback on failure; on success the staged copies are committed, the backups of
// the run are deleted and the uninstall data file is closed.
// Without an argument the package is the one appended to this program (a self-installing
// copy made with setwright-pack --self-installing --stub engine-install).
// Exit status: 0 installed, 2 failed and rolled back (or refused), 3 a drive short of
// space or gone, 4 cancelled, 6 a file in use (or a staged copy neither placed nor
// scheduled), the package's status code for an abort. For the engine's end-to-end tests.
#include <cstdio>
#include <cstring>

#include "description/container.h"
#include "description/embedded_package.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "startup/patch_slot.h"
#include "winapi/files.h"
#include "winapi/modules.h"
#include "winapi/process.h"

using namespace winapi;

// The slot the package builder patches in a self-installing copy.
extern "C" {
__attribute__((used)) volatile PatchSlotData PatchSlot = SETWRIGHT_PATCH_SLOT_INIT;
}

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: engine-install [PACKAGE (a Windows path)]\n");
        return 1;
    }
    OpenRunLog();
    SilentMode = 1;
    DescriptionBase = 0;
    if (argc == 2) {
        std::snprintf(PackagePath, sizeof PackagePath, "%s", argv[1]);
    } else {
        char field[PatchSlotFieldSize];
        for (size_t i = 0; i < PatchSlotFieldSize; ++i) field[i] = PatchSlot.field[i];
        StubSize = StubSizeFromPatchSlotField(field);
        GetModuleFileNameA(nullptr, ModulePath, MAX_PATH);
        if (!ProbeEmbeddedPackage()) return 2;
        std::snprintf(PackagePath, sizeof PackagePath, "%s", ProgramFilePath().c_str());
    }
    BufferedFile* file = OpenBufferedFile(PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_BUFFERED_FILE) return 2;
    DescriptionFileName[0] = 0;
    OpenDescriptionHandle = file;
    ActionRecord* list = LoadDescription(file, nullptr, 'I');
    CloseBufferedFile(file);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    if (!list) return 2;
    CurrentPackage = list;
    list = PrepareActions(list);
    if (!list) return 0;
    CheckSpaceAndConflicts(list);

    ActionRecord* collected = nullptr;
    int result = ExecuteInstallSequence(list, &collected);
    if (result != 0) {
        RollbackInstall(collected);
        if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
        if (result == ResultCancelled) return 4;
        if (result == ResultAborted) return AbortExitCode == 0 ? 0 : AbortExitCode < 0xFFFF ? static_cast<int>(AbortExitCode) : 5;
        return 2;
    }
    const char* unplaced = CommitStagedFiles(list);
    DeleteBackups(list);
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
    DiscardPreviousUninstallData();
    if (unplaced) LogLine("staged copy of %s neither placed nor scheduled", unplaced);
    return unplaced ? 6 : 0;
}
