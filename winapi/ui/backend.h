// Which back end shows the windows of this process.
//
// SETWRIGHT_UI chooses: "gui" (FLTK under X11; when no display can be opened the process
// falls back as "auto" does and says so on standard error), "console" (text on standard
// output, answers from standard input), "none" (nothing shown; every wait for input is
// answered as the close box would answer it), or "auto" (the default): gui when a display
// can be opened, else console when standard input is a terminal or a pipe, else none.
// The choice is made once, when the first window or message call needs it.
#pragma once
#include "winapi/types.h"

namespace winapi {

enum class UiBackendKind { Auto, Gui, Console, None };

// The back end in use (chosen now when it was not yet).
UiBackendKind CurrentUiBackend();
const char* UiBackendName(UiBackendKind kind);
// Chooses the back end explicitly, before or between windows (tests, tools). Answers
// false, and keeps the previous choice, when gui is asked and no display can be opened or
// windows still exist.
bool SelectUiBackend(UiBackendKind kind);
// The console back end on given descriptors (tests): input read by lines, output written
// as on a terminal when it is one, else as a log of changes.
bool SelectConsoleBackend(int inputFd, int outputFd);

}  // namespace winapi
