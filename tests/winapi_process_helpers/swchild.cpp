// A small program that the process tests start through CreateProcessA: each mode does one
// thing a test needs to see from another process, and reports through its exit code or
// the host file named by SWTEST_OUT.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winapi/winapi.h"

using namespace winapi;

namespace {

// Writes one name=value line for each thing the test compares. The exit codes tell a missing
// SWTEST_OUT (20) from a file that cannot be opened (21).
int Args(int argc, char** argv) {
    const char* out = getenv("SWTEST_OUT");
    if (!out) return 20;
    FILE* f = std::fopen(out, "w");
    if (!f) return 21;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
    std::fprintf(f, "cmdline=%s\n", GetCommandLineA());
    char buf[512];
    DWORD n = GetEnvironmentVariableA("SWTEST_VAR", buf, sizeof buf);
    // For a buffer that is too small the call returns the size it needs, so a result of 512 or
    // more means buf holds no usable value; it is written like an unset variable.
    std::fprintf(f, "var=%s\n", n > 0 && n < sizeof buf ? buf : "");
    const char* prefix = getenv("SETWRIGHT_PREFIX");
    std::fprintf(f, "prefix=%s\n", prefix ? prefix : "");
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    std::fprintf(f, "show=%lu:%u\n", static_cast<unsigned long>(si.dwFlags), si.wShowWindow);
    std::fclose(f);
    return 0;
}

HANDLE OpenNamedEvent(const char* name) { return OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name); }

int Map(const char* name) {
    HANDLE m = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!m) return 10;
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    if (!view) return 11;
    std::string text(view);
    // The cast to unsigned char matters for bytes above 127: toupper is undefined for negative
    // values other than EOF.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The answer goes 256 bytes behind the question, so the caller can read both. "abc" fills
    // bytes 256 to 259, terminator included; the mapping must be large enough for that, and the
    // question must end before byte 256.
    std::memcpy(view + 256, text.c_str(), text.size() + 1);
    UnmapViewOfFile(view);
    CloseHandle(m);
    return 0;
}

int Window(const char* cls, const char* title, const char* ready, const char* quit, bool visible) {
    HWND w = AllocateWindowHandle();
    if (!RegisterTopLevelWindow(w, cls, title, visible)) return 10;
    HANDLE r = OpenNamedEvent(ready), q = OpenNamedEvent(quit);
    if (!r || !q) return 11;
    // Signalled after the registration, so whoever waits for it can find the window at once.
    SetEvent(r);
    if (WaitForSingleObject(q, INFINITE) != WAIT_OBJECT_0) return 12;
    UnregisterTopLevelWindow(w);
    return 0;
}

// The event lives as long as this process keeps its handle, so the function never returns after
// signalling ready.
int HoldEvent(const char* name, const char* ready) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name);
    HANDLE r = OpenNamedEvent(ready);
    if (!e || !r) return 10;
    SetEvent(r);
    // pause returns after a handled signal, hence the loop.
    for (;;) pause();  // until the test ends this process
}

int Wait(const char* name) {
    HANDLE e = OpenNamedEvent(name);
    if (!e) return 10;
    return WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0 ? 0 : 11;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "args") return Args(argc, argv);
    // Base 0 takes decimal as well as hexadecimal: "0x10" ends the process with 16. ExitProcess
    // does not return, so no other mode is tried.
    if (mode == "exit" && argc > 2) ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 0)));
    if (mode == "map" && argc > 2) return Map(argv[2]);
    if (mode == "window" && argc > 5) return Window(argv[2], argv[3], argv[4], argv[5], !(argc > 6 && std::strcmp(argv[6], "hidden") == 0));
    if (mode == "hold-event" && argc > 3) return HoldEvent(argv[2], argv[3]);
    if (mode == "wait" && argc > 2) return Wait(argv[2]);
    if (mode == "findwindow" && argc > 3) return FindWindowA(argv[2], argv[3]) ? 0 : 1;
    if (mode == "openevent" && argc > 2) {
        // Asks for SYNCHRONIZE alone, since only the existence of the name is tested.
        HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        return e ? 0 : 1;
    }
    // Reached by an unknown mode and also by a known one with too few arguments, such as "map"
    // without a name.
    return 99;
}
