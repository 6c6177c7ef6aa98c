// The windowing layer's links to the rest of the simulated machine: window handles and
// the cross-process list of top-level windows, and the wake-up of waits for window input.
#include <set>

#include "winapi/process.h"
#include "winapi/ui/ui_internal.h"
#include "winapi/windowlist.h"

namespace winapi::ui {

namespace {

std::set<HWND>& Listed() {
    static auto* s = new std::set<HWND>;
    return *s;
}

}  // namespace

// Every window, controls too, takes a handle unique in the machine, so that a handle
// named by another process (a parent's main window) never means one of ours by accident.
HWND NewWindowHandle() { return AllocateWindowHandle(); }

void ListTopLevel(Window* w) {
    bool visible = w->Visible();
    if (Listed().count(w->handle)) {
        UpdateTopLevelWindow(w->handle, w->text.c_str(), visible);
        return;
    }
    // A window that cannot be listed (no run folder) still works in this process.
    if (RegisterTopLevelWindow(w->handle, w->className.c_str(), w->text.c_str(), visible, w->owner))
        Listed().insert(w->handle);
}

void UnlistTopLevel(Window* w) {
    if (Listed().erase(w->handle)) UnregisterTopLevelWindow(w->handle);
}

void SignalInput() { SignalWindowInput(); }

void SetInputSource(int fd) { SetWindowInputSource(fd); }

}  // namespace winapi::ui
