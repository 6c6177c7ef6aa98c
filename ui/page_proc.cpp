// The dialog procedure shared by every page shown in the frame's content area.
//
// The pages themselves hold no buttons: whatever command a page does not handle goes on
// to the frame, so that Enter and Escape inside a page, like a click on the frame's own
// buttons, answer as the frame's first or second button.
#include "platform/process_state.h"
#include "ui/frame.h"
#include "ui/ui.h"

using namespace winapi;

INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return SilentMode ? FALSE : TRUE;  // TRUE: the default focus
        case WM_DESTROY: return TRUE;
        case WM_COMMAND: {
            HWND frame = GetParent(page);
            if (frame) SendMessageA(frame, WM_COMMAND, wParam, lParam);
            return TRUE;
        }
        default: return FALSE;
    }
}
