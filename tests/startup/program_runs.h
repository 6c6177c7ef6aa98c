// Shared by the tests that run Setwright.exe end to end: a fresh machine and a scratch
// folder per test, runs with the run log (SETWRIGHT_LOG) and the trace of the test DLL
// (SWTEST_TRACE) in the scratch folder, and self-installing copies of the program.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace startup_test {

// Setwright.exe of this build (host path).
inline std::string BuiltProgram() { return testing_support::BinFolder() + "/Setwright.exe"; }

// Whether Setwright.exe of this build can carry an appended package.
inline bool ProgramTakesPackages() { return testing_support::FitsAsPackageStub(BuiltProgram()); }

// The package builder's self-installing copy of Setwright.exe with the example Extrakit,
// written to the host path kit.
inline testing_support::CommandResult MakeSelfInstallingKit(const std::string& kit) {
    return testing_support::RunProgram("setwright-pack", {std::string(SWTEST_EXAMPLES) + "/extrakit.json", "-o", kit,
                                                          "--self-installing", "--stub", BuiltProgram()});
}

class ProgramRunTest : public ::testing::Test {
protected:
    // Runs program (Setwright.exe of the build unless a host path is given) without a user
    // interface (unless env chooses one; input is its standard input); the log and the
    // trace hold this run only.
    testing_support::CommandResult Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                       const std::string& program = "Setwright.exe", const std::string& input = "") {
        std::remove(LogPath().c_str());
        std::remove(TracePath().c_str());
        std::vector<std::string> all = {"SETWRIGHT_UI=none", "SETWRIGHT_LOG=" + LogPath(), "SWTEST_TRACE=" + TracePath()};
        all.insert(all.end(), env.begin(), env.end());
        return testing_support::RunProgram(program, args, machine.prefix(), input, all);
    }
    std::string LogPath() const { return scratch.path() + "/run.log"; }
    std::string TracePath() const { return scratch.path() + "/trace.txt"; }
    std::string Log() const { return testing_support::ReadHostFile(LogPath()); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    std::string Trace() const { return testing_support::ReadHostFile(TracePath()); }

    testing_support::TempMachine machine;
    testing_support::TempFolder scratch;
};

}  // namespace startup_test
