// The top-level windows of all processes of a machine prefix, as the window enumeration
// functions see them: every process lists its top-level windows here (class, caption,
// shown or hidden, owner window), and every process finds them by class and caption. A
// window leaves the list when it is unregistered or when its process ends.
//
// The user-interface layer registers each top-level window it creates and keeps caption
// and visibility up to date. GetClassNameA, GetWindowTextA, GetWindowTextLengthA, IsWindow
// and IsWindowVisible answer for any window: a window of this process (a dialog or a
// control) through the window layer, which installs itself as LocalWindowOwner when it
// starts, any other from the list.
#pragma once
#include <string>
#include <vector>
#include "winapi/types.h"

namespace winapi {

// A window handle unique among the processes of the prefix (never null, fits 32 bits).
HWND AllocateWindowHandle();

// Lists a top-level window of this process; false (last error) when it cannot be listed.
// className may be "#32770" for dialogs. Registering a listed handle again replaces it.
bool RegisterTopLevelWindow(HWND window, const char* className, const char* caption, bool visible,
                            HWND owner = nullptr);
bool UpdateTopLevelWindow(HWND window, const char* caption, bool visible);
void UnregisterTopLevelWindow(HWND window);

// A listed window as other processes see it.
struct ListedWindow {
    HWND window = nullptr;
    DWORD processId = 0;
    HWND owner = nullptr;
    bool visible = false;
    std::string className;
    std::string caption;
};
// The live windows, newest first (the order EnumWindows gives).
std::vector<ListedWindow> ListTopLevelWindows();
bool FindListedWindow(HWND window, ListedWindow* out);

// The window layer of this process answers the queries for its own windows.
struct LocalWindowOwner {
    virtual ~LocalWindowOwner() = default;
    virtual bool Owns(HWND window) = 0;
    virtual int Text(HWND window, LPSTR buffer, int maxCount) = 0;
    virtual int TextLength(HWND window) = 0;
    virtual int ClassName(HWND window, LPSTR buffer, int maxCount) = 0;
    virtual bool Visible(HWND window) = 0;
};
void SetLocalWindowOwner(LocalWindowOwner* owner);

using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);
// Case-insensitive match of class and caption; a null text matches any. A class may be
// given as an atom (MAKEINTATOM(32770) for "#32770").
HWND FindWindowA(LPCSTR className, LPCSTR windowName);
int GetClassNameA(HWND window, LPSTR buffer, int maxCount);
int GetWindowTextA(HWND window, LPSTR buffer, int maxCount);
int GetWindowTextLengthA(HWND window);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);  // one thread per process
BOOL IsWindowVisible(HWND window);
BOOL IsWindow(HWND window);

}  // namespace winapi
