// libFuzzer target: Windows command lines. The first input byte chooses the code page
// (bit 0: 932, else 1252). The rest is taken twice:
//   - cut at NUL bytes into arguments (quotes dropped from the program, which cannot hold
//     one): BuildCommandLine then CommandLineToArgs gives them back;
//   - as a command line: what CommandLineToArgs makes of it builds and splits back alike.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using fuzz_support::RoundTripFailed;

namespace {

std::string Joined(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) out += "[" + a + "]";
    return out;
}

void CheckBuildSplit(const std::vector<std::string>& args, std::string_view input) {
    const std::string line = BuildCommandLine(args);
    const std::vector<std::string> back = CommandLineToArgs(line);
    if (back != args) RoundTripFailed("build then split", input, Joined(args), Joined(back) + " from " + line);
}

}  // namespace

void FuzzOneInput(uint8_t, const std::string& rest) {
    std::vector<std::string> args = fuzz_support::SplitAtNul(rest);
    std::string& program = args[0];
    std::erase(program, '"');
    CheckBuildSplit(args, rest);

    if (rest.find('\0') == std::string_view::npos) CheckBuildSplit(CommandLineToArgs(rest), rest);
}
