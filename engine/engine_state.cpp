// The engine's process-wide state, read by the drivers between executor calls.
#include "engine/engine.h"

ActionRecord* UndoList = nullptr;
winapi::DWORD ProgressCounter = 0;
char ErrorStatusText[winapi::MAX_PATH] = "";
char* StatusOverride = nullptr;
int RebootRequested = 0;
winapi::DWORD AbortExitCode = 0;
winapi::DWORD InstallState = 0;
char PackagePath[winapi::MAX_PATH] = "";
winapi::DWORD LastExitCode = 0;
char ChildErrorText[1024] = "";
