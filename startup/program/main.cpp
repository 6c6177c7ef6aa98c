// Setwright.exe: the host's entry hands over to the Windows entry point.
#include "startup/startup.h"
#include "winapi/modules.h"
#include "winapi/process.h"

int main() {
    return WinMain(winapi::GetModuleHandleA(nullptr), nullptr, winapi::GetCommandLineA(), winapi::SW_SHOWDEFAULT);
}
