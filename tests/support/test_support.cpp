/*
 * Gives each test a throw-away machine below a temporary host folder and runs built programs on it
 * as child processes. TempMachine sets up its prefix inside a TempFolder it owns and selects it
 * for the test process too, so direct winapi calls and programs started with that prefix share one
 * machine. RunProgram hands the prefix over in the environment and collects the exit status and
 * both output streams.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "winapi/winapi.h"

namespace testing_support {

TempFolder::TempFolder() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/swtest-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending
    // in a zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Restore write bits first so that read-only files and folders can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::none, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped because chmod would change their target, perhaps outside this folder.
        // A folder gets its mode before the iterator steps into it.
        if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

TempMachine::TempMachine(const std::vector<std::string>& initOptions) {
    prefix_ = folder_.path() + "/prefix";
    winapi::MachineOptions options;
    // Options come as name and value pairs; a name left without a value throws.
    for (size_t i = 0; i < initOptions.size(); i += 2)
        if (i + 1 >= initOptions.size() || !winapi::ParseMachineOption(initOptions[i], initOptions[i + 1], &options))
            throw std::runtime_error("bad machine option " + initOptions[i]);
    bool existed = false;
    std::string error;
    if (!winapi::InitMachine(prefix_, options, &existed, &error))
        throw std::runtime_error("InitMachine failed: " + error);
    winapi::SetMachinePrefix(prefix_);
}

// Runs before the members are destroyed, so the database is closed before its folder is deleted.
TempMachine::~TempMachine() { winapi::CloseRegistryDatabase(); }

void WriteHostFile(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << content;
}

// A file that cannot be opened gives an empty text, not an error.
std::string ReadHostFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat also counts a link whose target is missing.
bool HostFileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool FitsAsPackageStub(const std::string& programPath) {
    struct stat st;
    return stat(programPath.c_str(), &st) == 0 && st.st_size < 0x1000000;
}

std::string BinFolder() {
    const char* env = getenv("SETWRIGHT_BIN");
    if (env && *env) return env;
#ifdef SETWRIGHT_BIN
    return SETWRIGHT_BIN;
#else
    return ".";
#endif
}

namespace {
// Ends when all write ends of the pipe are closed, or on a read error.
std::string ReadAll(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}
}  // namespace

CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& prefix, const std::string& input,
                         const std::vector<std::string>& extraEnv) {
    std::string exe = program.find('/') == std::string::npos ? BinFolder() + "/" + program : program;
    signal(SIGPIPE, SIG_IGN);  // a child that exits without reading its input
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // A write end of the input pipe left open here would keep the child from seeing the end of
        // its input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        if (!prefix.empty()) setenv("SETWRIGHT_PREFIX", prefix.c_str(), 1);
        // Applied after the prefix, so an entry can replace or unset SETWRIGHT_PREFIX.
        for (const auto& e : extraEnv) {
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    close(inPipe[0]);
    // Without this the reader below would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);
    // Input, output and errors move at the same time, since a full pipe on one would otherwise
    // block both processes.
    std::thread writer([&] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(inPipe[1], input.data() + off, input.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(inPipe[1]);
    });
    CommandResult r;
    std::thread errReader([&] { r.errors = ReadAll(errPipe[0]); });
    r.output = ReadAll(outPipe[0]);
    errReader.join();
    writer.join();
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace testing_support
