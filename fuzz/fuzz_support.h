// Shared by the round-trip fuzz targets: a machine of each ANSI code page (1252 and 932)
// in a temporary folder, the switch between them by an input's first byte, and the check
// that ends the run (as a crash libFuzzer keeps) when a round trip does not give back
// what went in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Each round-trip target defines FuzzOneInput; the entry points of libFuzzer are here:
// they make the machines once, and for every input of at least one byte switch to the
// machine its first byte names (bit 0: 932, else 1252) and hand over that byte (mode)
// and the rest.
void FuzzOneInput(uint8_t mode, const std::string& rest);

namespace fuzz_support {

// Prints what went in and the two sides that differ, then aborts.
[[noreturn]] void RoundTripFailed(const char* what, std::string_view input, std::string_view expected,
                                  std::string_view got);
// The same for a check that is no comparison.
inline void Check(bool ok, const char* what, std::string_view input) {
    if (!ok) RoundTripFailed(what, input, "", "");
}
inline void CheckSame(std::string_view expected, std::string_view got, const char* what, std::string_view input) {
    if (expected != got) RoundTripFailed(what, input, expected, got);
}

// The bytes of data cut at every NUL into texts (the last may be empty).
std::vector<std::string> SplitAtNul(std::string_view data);

}  // namespace fuzz_support
