// The About box of the frame's system menu (template 107): the program's name and
// version, the package being handled, and, where the system offers it, a "&Certificate..."
// button that lets the system check and show the signature of the program file. Also the
// two ways of starting other programs: opening a document or address through the shell,
// and running a command line while the windows stay responsive.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/shared_blocks.h"
#include "ui/frame.h"
#include "ui/ui.h"
#include "winapi/handles.h"
#include "winapi/modules.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/shell.h"
#include "winapi/system.h"

using namespace winapi;

// Fills and runs the About dialog, decides once per process whether a signature check can be
// offered, and starts other programs. ShowAboutBox first lets ShowCertificate probe the machine;
// the answer stays in CertificateState (0 not yet asked, 1 not offered, 2 offered) and reaches
// AboutProc as lParam, where it reveals the button. A press of that button calls ShowCertificate
// again, this time for the check itself. The trust library is held only around such calls.
// OpenWithShell and RunAndWait stand apart from this and keep no state.
int CertificateState = 0;

namespace {

constexpr int AboutTemplate = 107;
constexpr int AboutCertificate = 1800;
constexpr int AboutName = 1801;
constexpr int AboutVersion = 1802;
constexpr int AboutLegal = 1803;
constexpr int AboutPackageFirst = 1804;  // 1804 to 1807: copies of the frame's 1000 to 1003
constexpr int AboutRights = 1808;
constexpr int AboutRightsCopy = 1809;

constexpr char TrustLibrary[] = "wintrust.dll";
constexpr char TrustFunction[] = "WinVerifyTrust";
constexpr char TrustLibraryVersion[] = "5.101.1701.1";

using TrustCheck = LONG (*)(HWND, GUID*, LPVOID);

// The two are set and cleared together: a non-null g_trustCheck means the library it points into
// is still loaded.
HMODULE g_trustLibrary = nullptr;
TrustCheck g_trustCheck = nullptr;

void UnloadTrustLibrary() {
    if (g_trustLibrary) FreeLibrary(g_trustLibrary);
    g_trustLibrary = nullptr;
    g_trustCheck = nullptr;
}

bool LoadTrustLibrary() {
    if (g_trustCheck) return true;
    g_trustLibrary = LoadLibraryA(TrustLibrary);
    if (g_trustLibrary)
        g_trustCheck = reinterpret_cast<TrustCheck>(GetProcAddress(g_trustLibrary, TrustFunction));
    if (!g_trustCheck) UnloadTrustLibrary();
    return g_trustCheck != nullptr;
}

// Whether the machine offers the check: a browser of version 4.0 or later and a trust
// library of version 5.101.1701.1 or later that exports the check.
bool TrustCheckAvailable() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // One byte more than the 64 offered to the query, because a registry string may be stored
    // without its NUL.
    char version[65] = "";
    DWORD size = 64;
    DWORD type = 0;
    LONG read = RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE*>(version), &size);
    RegCloseKey(key);
    // After a successful read size is the count of bytes, so four bytes without a NUL end at
    // version[4]. The clamp keeps the index inside the array when the query reports a longer
    // value.
    version[size < 64 ? size : 64] = 0;
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !version[0]) return false;
    if (!MatchVersion(version, "4.0", VersionNewer)) return false;
    char system[MAX_PATH];
    UINT n = GetSystemDirectoryA(system, sizeof system);
    if (n == 0 || n >= sizeof system) return false;
    char library[MAX_PATH];
    std::snprintf(library, sizeof library, "%s\\%s", system, TrustLibrary);
    // The version is read from the file in the system folder before anything is loaded, so a
    // library that is too old is turned away without being run.
    const char* fileVersion = GetFileVersionText(library);
    if (!fileVersion || !MatchVersion(fileVersion, TrustLibraryVersion, VersionNewer)) return false;
    return LoadTrustLibrary();
}

INT_PTR AboutProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            if (lParam) {
                HWND button = GetDlgItem(box, AboutCertificate);
                ShowWindow(button, SW_SHOW);
                EnableWindow(button, TRUE);
            }
            char text[512];
            // Relies on the four frame controls from FrameProductTitle on having consecutive ids.
            // After the last round text still holds the ownership line, which the test below uses.
            for (int i = 0; i < 4; ++i) {
                text[0] = 0;
                if (MainWindow) GetDlgItemTextA(MainWindow, FrameProductTitle + i, text, sizeof text);
                SetDlgItemTextA(box, AboutPackageFirst + i, text);
            }
            // The rights notice repeats under the package's ownership line, when it has one.
            char rights[512] = "";
            if (text[0]) GetDlgItemTextA(box, AboutRights, rights, sizeof rights);
            SetDlgItemTextA(box, AboutRightsCopy, rights);
            if (HFONT bold = FrameBoldFont()) {
                SendDlgItemMessageA(box, AboutName, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
                SendDlgItemMessageA(box, AboutPackageFirst, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
            }
            HFONT small = FrameSmallFont();
            if (!JapaneseUi && small) {
                SendDlgItemMessageA(box, AboutLegal, WM_SETFONT, reinterpret_cast<WPARAM>(small), TRUE);
                SetDlgItemTextA(box, AboutLegal, LoadMessageText(13009));
            }
            char version[128];
            FormatMessageText(version, sizeof version, LoadMessageText(11027),
                              reinterpret_cast<intptr_t>(PackStateProgramVersion), 0, 0);
            SetDlgItemTextA(box, AboutVersion, version);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                case IDCANCEL: EndDialog(box, LOWORD(wParam)); return TRUE;
                case AboutCertificate: ShowCertificate(box, false); return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

}  // namespace

// The probe has to come first: the dialog's parameter is taken from CertificateState before the
// box opens.
void ShowAboutBox() {
    ShowCertificate(nullptr, true);
    DialogBoxParamA(ResourceModule, MAKEINTRESOURCEA(AboutTemplate), MainWindow, AboutProc, CertificateState == 2);
}

// Returns 0 only when the library cannot be loaded again or the check fails. A probe, a silent run
// and a machine without the check all give 1, so 1 does not prove that a signature was verified.
int ShowCertificate(HWND owner, bool probeOnly) {
    if (CertificateState == 0) {
        CertificateState = 1;
        if (TrustCheckAvailable()) CertificateState = 2;
        // The library stays loaded only for a check that follows at once.
        if (CertificateState != 2 || probeOnly) UnloadTrustLibrary();
    }
    if (CertificateState != 2 || SilentMode || probeOnly) return 1;
    if (!LoadTrustLibrary()) return 0;
    WCHAR path[MAX_PATH] = {0};
    if (!MultiByteToWideChar(CP_ACP, 0, ModulePath, -1, path, MAX_PATH)) path[0] = 0;
    WIN_TRUST_SUBJECT_FILE subject{nullptr, path};
    GUID subjectType = WIN_TRUST_SUBJTYPE_PE_IMAGE;
    GUID action = WIN_SPUB_ACTION_PUBLISHED_SOFTWARE;
    WIN_TRUST_ACTDATA_CONTEXT_WITH_SUBJECT data{nullptr, &subjectType, &subject};
    LONG result = g_trustCheck(owner, &action, &data);
    UnloadTrustLibrary();
    // Success needs a non-negative result with an empty low word: 0 gives 1, while 1 and the
    // negative 0x800B0100 give 0.
    return result >= 0 && (result & 0xFFFF) == 0 ? 1 : 0;
}

void OpenWithShell(const char* target) {
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    ShellExecuteA(nullptr, "open", target, nullptr, nullptr, SW_SHOW);
    SetCursor(previous);
}

// Gives the program's exit code when wait is true and 0 right after the start when it is false. A
// null command line, a failed start and an exit code that cannot be read or passes 255 all give
// 255.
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
    // Gives a windowed program up to two seconds to become ready for input before a caller that
    // does not wait goes on.
    WaitForInputIdle(process.hProcess, 2000);
    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    if (!wait) {
        result = 0;
    } else {
        // Without a callback there is no timeout. With one, each wake starts a fresh timerPeriod,
        // so the callback runs after a whole period without messages.
        DWORD timeout = timerCallback ? timerPeriod : INFINITE;
        while (true) {
            DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, timeout, QS_ALLINPUT);
            if (woke == WAIT_OBJECT_0 + 1) PumpMessages();
            else if (woke == WAIT_TIMEOUT && timerCallback) timerCallback();
            else break;  // the process ended, or the wait failed
        }
        DWORD code = 0;
        // The code is unsigned, so 3 comes back as 3, while 256 and 0xC0000005 become 255.
        result = GetExitCodeProcess(process.hProcess, &code) && code <= 255 ? static_cast<int>(code) : 255;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}
