// The child side of a parent's DLL call, and the number that names the parent's block.
#include <cstdint>

#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "startup/startup.h"
#include "winapi/modules.h"
#include "winapi/process.h"
#include "winapi/system.h"

using namespace winapi;

// Turns the text after "-sub" into a number and, in a child process, runs one exported DLL
// function whose return value becomes the exit code. WinMain passes the number to
// OpenChildRequestBlock and enters RunChildCall only when ChildRequestCopy is set, because the
// argument count and texts are read from that copy. Every path through RunChildCall ends in
// ExitProcess, so the rest of the start-up sequence never runs for such a child.
DWORD ParseChildNumber(const char* text) {
    DWORD base = 10;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 is not skipped but parsed as a digit, so "010" goes through 0 and 1 to 8,
        // and a lone "0" gives 0.
        base = 8;
    }
    uint64_t value = 0;
    for (;; ++p) {
        DWORD digit;
        if (*p >= '0' && *p <= '9') digit = static_cast<DWORD>(*p - '0');
        else if (*p >= 'a' && *p <= 'f') digit = static_cast<DWORD>(*p - 'a' + 10);
        else if (*p >= 'A' && *p <= 'F') digit = static_cast<DWORD>(*p - 'A' + 10);
        else break;
        // Letters up to f are decoded for every base, so this check is what ends "12a" at 12 and
        // "08" at 0.
        if (digit >= base) break;
        value = value * base + digit;
        // Clamping in each round keeps a long text from wrapping the 64-bit value back into range:
        // even 0x100000000 * 16 + 15 fits.
        if (value > 0xFFFFFFFFu) value = 0x100000000u;  // stays too large
    }
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(value);
}

void RunChildCall() {
    // The call reports nothing through the block.
    ReleaseChildRequestView();

    const char* dllPath = ChildRequestText(RequestDllPathSlot);
    const char* function = ChildRequestText(RequestFunctionSlot);
    LogLine("job: call %s in %s for the parent", function, dllPath);
    HMODULE dll = LoadLibraryA(dllPath);
    if (!dll) {
        LogLine("%s cannot be loaded (error %u)", dllPath, static_cast<unsigned>(GetLastError()));
        ExitProcess(ExitNoLibrary);
    }
    FARPROC entry = GetProcAddress(dll, function);
    if (!entry) {
        LogLine("%s has no function %s", dllPath, function);
        FreeLibrary(dll);
        ExitProcess(ExitNoFunction);
    }
    DWORD count = ReadBlockDword(ChildRequestCopy, RequestArgumentCountOffset);
    if (count > static_cast<DWORD>(RequestMaxArguments)) {
        LogLine("%u arguments requested, at most %d", static_cast<unsigned>(count), RequestMaxArguments);
        FreeLibrary(dll);
        ExitProcess(ExitNoFunction);
    }

    // Each argument points to the text of its slot in the private copy, slot 0 first.
    char* a[RequestMaxArguments];
    // All pointers are set whatever count says; the switch passes on only the first count of them.
    for (int i = 0; i < RequestMaxArguments; ++i)
        a[i] = reinterpret_cast<char*>(ChildRequestCopy + RequestTextSlotsOffset + i * RequestTextSlotSize);
    using C = char*;
    int32_t result = 0;
    // The number of arguments is part of the function type, so each count needs its own cast.
    switch (count) {
    case 0: result = reinterpret_cast<int32_t (*)()>(entry)(); break;
    case 1: result = reinterpret_cast<int32_t (*)(C)>(entry)(a[0]); break;
    case 2: result = reinterpret_cast<int32_t (*)(C, C)>(entry)(a[0], a[1]); break;
    case 3: result = reinterpret_cast<int32_t (*)(C, C, C)>(entry)(a[0], a[1], a[2]); break;
    case 4: result = reinterpret_cast<int32_t (*)(C, C, C, C)>(entry)(a[0], a[1], a[2], a[3]); break;
    case 5: result = reinterpret_cast<int32_t (*)(C, C, C, C, C)>(entry)(a[0], a[1], a[2], a[3], a[4]); break;
    case 6:
        result = reinterpret_cast<int32_t (*)(C, C, C, C, C, C)>(entry)(a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
    case 7:
        result = reinterpret_cast<int32_t (*)(C, C, C, C, C, C, C)>(entry)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        break;
    case 8:
        result = reinterpret_cast<int32_t (*)(C, C, C, C, C, C, C, C)>(entry)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                            a[6], a[7]);
        break;
    case 9:
        result = reinterpret_cast<int32_t (*)(C, C, C, C, C, C, C, C, C)>(entry)(a[0], a[1], a[2], a[3], a[4], a[5],
                                                                               a[6], a[7], a[8]);
        break;
    default:
        result = reinterpret_cast<int32_t (*)(C, C, C, C, C, C, C, C, C, C)>(entry)(a[0], a[1], a[2], a[3], a[4],
                                                                                  a[5], a[6], a[7], a[8], a[9]);
        break;
    }
    // The result is a plain integer held here, so it outlives the DLL; -1 leaves as exit code
    // 0xFFFFFFFF.
    FreeLibrary(dll);
    ExitProcess(static_cast<UINT>(result));
}
