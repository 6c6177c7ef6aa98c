// The object system (COM) of the process, initialised around the few calls that need it
// (a shortcut, the shell's folder browser) and released right after.
#include "platform/platform.h"
#include "winapi/shell.h"

using namespace winapi;

namespace {

bool g_comInitialised = false;  // this module holds one CoInitialize

}  // namespace

void InitialiseCom() {
    if (g_comInitialised) return;
    if (CoInitialize(nullptr) >= 0) g_comInitialised = true;
}

void ReleaseCom() {
    if (!g_comInitialised) return;
    CoUninitialize();
    g_comInitialised = false;
}

bool ComInitialised() { return g_comInitialised; }
