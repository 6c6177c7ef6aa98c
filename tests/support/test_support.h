// Helpers shared by the test programs: a throw-away machine prefix per test, host file
// helpers, and running the built programs.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

// A fresh temporary folder, removed (with everything in it) when the object ends.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A standard machine (as `setwright-machine init` makes it) in a temporary prefix, made
// the process's machine for the lifetime of the object. Options are the init flags.
class TempMachine {
public:
    explicit TempMachine(const std::vector<std::string>& initOptions = {});
    ~TempMachine();
    const std::string& prefix() const { return prefix_; }
    std::string host(const std::string& relative) const { return prefix_ + "/" + relative; }

private:
    TempFolder folder_;
    std::string prefix_;
};

void WriteHostFile(const std::string& path, const std::string& content);
std::string ReadHostFile(const std::string& path);
bool HostFileExists(const std::string& path);

// Whether a program file is small enough to carry an appended package (below 16 MiB, the
// reach of the container offset). Sanitizer builds of the programs are larger: tests of
// self-installing copies skip there.
bool FitsAsPackageStub(const std::string& programPath);

// Folder of the built programs (setwright-machine, ...).
std::string BinFolder();

struct CommandResult {
    int status = -1;      // exit status, or -1 when it did not exit normally
    std::string output;   // standard output
    std::string errors;   // standard error
};
// Runs a program of the build with arguments, SETWRIGHT_PREFIX set to prefix (when not
// empty) and optional standard input.
// extraEnv holds "NAME=value" entries set in the child (an entry "NAME" unsets it).
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& prefix = "", const std::string& input = "",
                         const std::vector<std::string>& extraEnv = {});

}  // namespace testing_support
