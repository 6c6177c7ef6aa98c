/*
 * Makes both machines once at start, then runs each input in the one its first byte picks.
 * StartMachines fills g_prefixes and leaves the 932 machine current; UseMachine switches only when
 * an input wants the other. The target's FuzzOneInput then gets the byte and the rest, and a
 * failed check ends in RoundTripFailed, which aborts the process.
 */
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_machine.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "winapi/winapi.h"

using namespace winapi;

namespace fuzz_support {
namespace {

std::string g_prefixes[2];  // 1252, 932
int g_current = -1;

// Printable form of bytes: ASCII as it is, the rest as \xHH.
std::string Shown(std::string_view bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        // The backslash is escaped too, so that a literal \x41 in the input prints as \x5Cx41 and
        // cannot be taken for an escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void UseMachine(bool japanese) {
    const int wanted = japanese ? 1 : 0;
    if (g_current == wanted) return;
    SetMachinePrefix(g_prefixes[wanted]);
    g_current = wanted;
    // Set after the prefix, so that the path is meant for the machine just chosen.
    SetCurrentDirectoryA("C:\\DATA");
}

// The two machines, with a few folders of Japanese and Western names on drive C:.
void StartMachines() {
    for (int i = 0; i < 2; ++i) {
        MachineOptions options;
        options.codePage = i ? 932 : 1252;
        options.japanese = i == 1;
        g_prefixes[i] = fuzz_machine::MakeMachine(i ? "m932" : "m1252", options);
        g_current = i;
        // Names whose last character has 0x5C as its trail byte, and long names with
        // short twins.
        for (const char* folder : {"C:\\DATA", "C:\\DATA\\\x83\x5C", "C:\\DATA\\Long Folder \x95\x5C",
                                   "C:\\DATA\\Long Folder Name", "C:\\DATA\\Long Folder Name\\Sub"})
            CreateDirectoryA(folder, nullptr);
        SetCurrentDirectoryA("C:\\DATA");
    }
}

}  // namespace

void RoundTripFailed(const char* what, std::string_view input, std::string_view expected, std::string_view got) {
    std::fprintf(stderr, "round trip failed: %s (code page %u)\n  input:    %s\n  expected: %s\n  got:      %s\n",
                 what, MachineCodePage(), Shown(input).c_str(), Shown(expected).c_str(), Shown(got).c_str());
    std::abort();
}

std::vector<std::string> SplitAtNul(std::string_view data) {
    // Starts with one empty text, so callers may use the first element even for empty data; "a",
    // NUL gives "a" and "".
    std::vector<std::string> out(1);
    for (char c : data) {
        if (c == 0) out.emplace_back();
        else out.back() += c;
    }
    return out;
}

}  // namespace fuzz_support

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::StartMachines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz_support::UseMachine(data[0] & 1);
    // The explicit length keeps NUL bytes in the rest, which SplitAtNul needs as separators.
    FuzzOneInput(data[0], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
}
