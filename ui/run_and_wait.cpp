// Running a program and waiting for it with the windows kept responsive, for the program
// records of the engine and the About box.
#include "ui/ui.h"
#include "winapi/handles.h"
#include "winapi/process.h"
#include "winapi/ui/windows.h"

using namespace winapi;

int RunAndWait(const char* commandLine, DWORD startupFlags, DWORD timerPeriod, void (*timerCallback)(), bool wait,
               int showCommand) {
    int result = 255;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = startupFlags | STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand);
    SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    PumpMessages();
    PROCESS_INFORMATION process{};
    if (!commandLine ||
        !CreateProcessA(nullptr, const_cast<LPSTR>(commandLine), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return 255;
    WaitForInputIdle(process.hProcess, 2000);
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    if (!wait) {
        result = 0;
    } else {
        DWORD timeout = timerCallback ? timerPeriod : INFINITE;
        while (true) {
            DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, timeout, QS_ALLINPUT);
            if (woke == WAIT_OBJECT_0 + 1) PumpMessages();
            else if (woke == WAIT_TIMEOUT && timerCallback) timerCallback();
            else break;  // the process ended, or the wait failed
        }
        DWORD code = 0;
        result = GetExitCodeProcess(process.hProcess, &code) && code <= 255 ? static_cast<int>(code) : 255;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
