// A small stand-in for the installer program, for the self-installing tests: it carries
// the patch slot, and at start does what the installer's start-up does with it (stub
// size from the slot, the probe for an appended package), then loads the package and
// prints what it found.
#include <cstdio>

#include "description/container.h"
#include "description/embedded_package.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "startup/patch_slot.h"
#include "winapi/winapi.h"
#include "winapi/modules.h"

using namespace winapi;

// The slot the package builder patches.
extern "C" {
__attribute__((used)) volatile PatchSlotData PatchSlot = SETWRIGHT_PATCH_SLOT_INIT;
}

int main() {
    char field[PatchSlotFieldSize];
    for (size_t i = 0; i < PatchSlotFieldSize; ++i) field[i] = PatchSlot.field[i];
    StubSize = StubSizeFromPatchSlotField(field);
    GetModuleFileNameA(nullptr, ModulePath, MAX_PATH);
    std::printf("stub %u\n", static_cast<unsigned>(StubSize));
    if (!ProbeEmbeddedPackage()) {
        std::printf("no package\n");
        return 3;
    }
    OpenDescriptionHandle = OpenBufferedFile(ModulePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                             nullptr);
    ActionRecord* first = LoadDescription(OpenDescriptionHandle, nullptr, 'I');
    if (!first) {
        std::printf("damaged\n");
        return 2;
    }
    int count = 0;
    unsigned copied = 0;
    for (ActionRecord* r = first; r; r = r->Next, ++count)
        if (r->Type == CopyUninstaller) copied = r->NewSize;
    std::printf("base %u package %s records %d uninstaller %u\n", static_cast<unsigned>(DescriptionBase),
                first->Header->PackageName, count, copied);
    return 0;
}
