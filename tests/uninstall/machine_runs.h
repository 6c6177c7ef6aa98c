// The uninstall tests that run the real programs in a throw-away machine: Setwright.exe
// runs with their log (from the start-up tests' fixture), the machine tool, kept
// snapshots compared line by line, and packages built from manifest texts.
#pragma once
#include <string>
#include <vector>

#include "startup/program_runs.h"
#include "support/test_support.h"

namespace uninstall_test {

class MachineRunTest : public startup_test::ProgramRunTest {
protected:
    // setwright-machine with args in this machine.
    testing_support::CommandResult Machine(const std::vector<std::string>& args) {
        return testing_support::RunProgram(testing_support::BinFolder() + "/setwright-machine", args, machine.prefix());
    }
    // The machine's snapshot, kept under name in the scratch folder; its path.
    std::string Snapshot(const std::string& name) {
        const std::string path = scratch.path() + "/" + name;
        testing_support::CommandResult r = Machine({"snapshot"});
        EXPECT_EQ(r.status, 0) << r.errors;
        testing_support::WriteHostFile(path, r.output);
        return path;
    }
    // The lines by which two kept snapshots differ; empty when they are the same.
    std::string Diff(const std::string& a, const std::string& b) {
        testing_support::CommandResult r = Machine({"diff", a, b});
        return r.status == 0 ? "" : r.output + (r.output.empty() ? "(differ)" : "");
    }
    // Builds the manifest text (its files below the scratch folder's "files") into
    // C:\PKG\<file>; the package's Windows path.
    std::string Pack(const std::string& manifest, const std::string& file) {
        testing_support::WriteHostFile(scratch.path() + "/kit.json", manifest);
        testing_support::CommandResult r =
            testing_support::RunProgram(testing_support::BinFolder() + "/setwright-pack",
                                        {scratch.path() + "/kit.json", "-o", machine.host("drive_c/PKG/" + file)});
        EXPECT_EQ(r.status, 0) << r.errors;
        return "C:\\PKG\\" + file;
    }
};

}  // namespace uninstall_test
