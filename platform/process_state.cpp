/*
 * Holds the storage of the process-wide flags, which start as zero, empty or null, and answers
 * which Windows family applies, from the flags or else from the machine.
 */
#include "platform/process_state.h"

#include "winapi/machine.h"

int SilentMode = 0;
int SmsMode = 0;
int SkipInstanceCheck = 0;
int ChainedSetup = 0;
int RebootRequired = 0;
int UninstallMode = 0;
int UninstallJob = 0;
winapi::DWORD OsVersionFlags = 0;
char ModulePath[winapi::MAX_PATH] = "";
winapi::DWORD StubSize = 0;
int MendkitPackage = 0;
int RollupkitPackage = 0;
char TempFolder[winapi::MAX_PATH] = "";
winapi::HINSTANCE ResourceModule = nullptr;
int JapaneseUi = 0;
int CancelState = 0;
ActionRecord* CurrentPackage = nullptr;
int WrapperModeActive = 0;

winapi::DWORD OsFamilyFlags() {
    // The mask drops the language bits: 0x18 gives 0x08, while 0x10 alone gives 0 and asks the
    // machine.
    winapi::DWORD family = OsVersionFlags & 0x0F;
    if (family != 0) return family;
    switch (winapi::MachineOs()) {
    case winapi::OsKind::Win95: return 0x01;
    case winapi::OsKind::Win98: return 0x02;
    case winapi::OsKind::NT4: return 0x04;
    case winapi::OsKind::NT5: return 0x08;
    }
    return 0;
}
