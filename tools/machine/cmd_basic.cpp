// setwright-machine: init, paths and drives, file operations, hold, reboot.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "tools/machine/commands.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace machine_tool {

// Prints the reason to stderr and returns 1, so a command can end with "return Fail(...)". Usage
// returns 2 instead, which lets a script tell a failed operation from a badly formed command line.
int Fail(const std::string& reason) {
    std::fprintf(stderr, "setwright-machine: %s\n", reason.c_str());
    return 1;
}

int Usage(const char* usageText) {
    std::fputs(usageText, stderr);
    return 2;
}

// Only a leading slash marks a host path, which is then mapped through the machine's drives.
// Everything else, relative names included, is taken as a Windows path and only converted from
// UTF-8 to the ANSI code page that the A functions expect.
std::string WindowsPathArgument(const std::string& arg) {
    if (!arg.empty() && arg[0] == '/') return HostToWindowsPath(arg);
    return Utf8ToAnsi(arg);
}

// Callers must pass an error code fetched right after the failing call, before another API call
// can replace it. Codes not listed here still come out as a number.
std::string ErrorText(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return "file not found (2)";
    case ERROR_PATH_NOT_FOUND: return "path not found (3)";
    case ERROR_ACCESS_DENIED: return "access denied (5)";
    case ERROR_SHARING_VIOLATION: return "sharing violation (32)";
    case ERROR_FILE_EXISTS: return "file exists (80)";
    case ERROR_ALREADY_EXISTS: return "already exists (183)";
    case ERROR_DIR_NOT_EMPTY: return "folder not empty (145)";
    case ERROR_DISK_FULL: return "disk full (112)";
    default: return "error " + std::to_string(error);
    }
}

// Runs a host program found through PATH, waits for it and returns a shell-style status. argv must
// end with a null pointer, as execvp requires.
int RunHostCommand(char** argv) {
    // Buffered output has to go out before the fork; otherwise parent and child would each hold a
    // copy and it could appear twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return Fail(std::string("cannot start ") + argv[0] + ": " + strerror(errno));
    if (pid == 0) {
        execvp(argv[0], argv);
        std::fprintf(stderr, "setwright-machine: cannot run %s: %s\n", argv[0], strerror(errno));
        // _exit skips the exit handlers and stdio buffers inherited from the parent. 127 is the
        // shell's usual status for a command that could not be run.
        _exit(127);
    }
    // The holder stays alive until the command ends; signals for the command only.
    signal(SIGINT, SIG_IGN);
    int status = 0;
    // A signal handled during the wait can interrupt waitpid with EINTR, which does not mean that
    // the child has ended, so the wait is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell convention: a command killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

int CmdInit(int argc, char** argv) {
    static const char usage[] =
        "usage: setwright-machine init [--os win95|win98|nt4|nt5] [--codepage 1252|932]\n"
        "                              [--locale english|japanese] [--computer-name NAME]\n";
    MachineOptions options;
    // Options come in name and value pairs, hence the step of two. A name without a value, or a
    // pair the parser rejects, shows the usage before anything is created.
    for (int i = 1; i < argc; i += 2)
        if (i + 1 >= argc || !ParseMachineOption(argv[i], argv[i + 1], &options)) return Usage(usage);
    std::string prefix = SelectedMachinePrefix();
    bool existed = false;
    std::string error;
    if (!InitMachine(prefix, options, &existed, &error)) return Fail(error);
    // An existing machine counts as success, so init can be repeated in scripts; the options given
    // are then not applied.
    if (existed) std::printf("machine %s exists already; nothing changed\n", prefix.c_str());
    else std::printf("machine %s created\n", prefix.c_str());
    return 0;
}

int CmdWinpath(int argc, char** argv) {
    static const char usage[] = "usage: setwright-machine winpath -w HOSTPATH | -u WINPATH\n";
    if (argc != 3) return Usage(usage);
    std::string mode = argv[1];
    if (mode == "-w") {
        char real[PATH_MAX];
        std::string host = argv[2];
        // A relative host path is taken from the current folder, as a shell user means it.
        if (host[0] != '/' && getcwd(real, sizeof real)) host = std::string(real) + "/" + host;
        std::string w = HostToWindowsPath(host);
        if (w.empty()) return Fail("no drive holds " + host);
        std::printf("%s\n", AnsiToUtf8(w).c_str());
        return 0;
    }
    if (mode == "-u") {
        std::string h = WindowsToHostPath(Utf8ToAnsi(argv[2]));
        if (h.empty()) return Fail(std::string("cannot resolve ") + argv[2] + ": " + ErrorText(GetLastError()));
        std::printf("%s\n", h.c_str());
        return 0;
    }
    return Usage(usage);
}

int CmdDrives(int argc, char** argv) {
    if (argc != 1) return Usage("usage: setwright-machine drives\n");
    std::string folder = DosDevicesFolder();
    DIR* d = opendir(folder.c_str());
    if (!d) return Fail("no machine at " + MachinePrefix());
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strlen(e->d_name) == 2 && e->d_name[1] == ':') names.push_back(e->d_name);
    closedir(d);
    // readdir returns entries in no particular order; sorting keeps the listing stable.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is kept back for the zero written below. An
        // entry that is not a symbolic link makes it fail and is skipped.
        ssize_t len = readlink((folder + "/" + n).c_str(), target, sizeof target - 1);
        if (len < 0) continue;
        target[len] = 0;
        std::string root = std::string(1, static_cast<char>(toupper(n[0]))) + ":\\";
        UINT type = GetDriveTypeA(root.c_str());
        const char* kind = type == DRIVE_REMOTE ? "remote" : type == DRIVE_FIXED ? "fixed" : "other";
        // A relative link target is taken to lie inside the machine and is reported read-write
        // without asking DriveWritable. Only absolute targets depend on that setting.
        bool inside = target[0] != '/';
        bool writable = inside || DriveWritable(n[0]);
        std::printf("%s -> %s (%s, %s)\n", root.c_str(), target, kind, writable ? "read-write" : "read-only");
    }
    return 0;
}

int CmdDrive(int argc, char** argv) {
    const char* usage = "usage: setwright-machine drive X: --writable|--read-only\n";
    if (argc != 3) return Usage(usage);
    std::string letter = argv[1], mode = argv[2];
    // Accepts "X" or "X:". The cast matters because isalpha is undefined for negative char values.
    if (letter.size() < 1 || letter.size() > 2 || !isalpha(static_cast<unsigned char>(letter[0])) ||
        (letter.size() == 2 && letter[1] != ':'))
        return Usage(usage);
    if (mode != "--writable" && mode != "--read-only") return Usage(usage);
    std::string error;
    if (!SetDriveWritable(letter[0], mode == "--writable", &error)) return Fail(error);
    return 0;
}

int CmdWrite(int argc, char** argv) {
    if (argc != 3) return Usage("usage: setwright-machine write WINPATH TEXT\n");
    std::string path = WindowsPathArgument(argv[1]);
    // Folders on the way are made as a user's copy would make them.
    for (size_t pos = path.find('\\', 3); pos != std::string::npos; pos = path.find('\\', pos + 1))
        CreateDirectoryA(path.substr(0, pos).c_str(), nullptr);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("cannot create " + std::string(argv[1]) + ": " + ErrorText(GetLastError()));
    std::string text = Utf8ToAnsi(argv[2]);
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // The error is saved before CloseHandle, which may change the last error value.
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) return Fail("cannot write " + std::string(argv[1]) + ": " + ErrorText(err));
    return 0;
}

int CmdRead(int argc, char** argv) {
    if (argc != 2) return Usage("usage: setwright-machine read WINPATH\n");
    std::string path = WindowsPathArgument(argv[1]);
    // Sharing both read and write lets the file be read while another program has it open for
    // writing.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail("cannot open " + std::string(argv[1]) + ": " + ErrorText(GetLastError()));
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) fwrite(buf, 1, got, stdout);
    CloseHandle(h);
    return 0;
}

int CmdDelete(int argc, char** argv) {
    if (argc != 2) return Usage("usage: setwright-machine delete WINPATH\n");
    if (!DeleteFileA(WindowsPathArgument(argv[1]).c_str()))
        return Fail("cannot delete " + std::string(argv[1]) + ": " + ErrorText(GetLastError()));
    return 0;
}

int CmdMkdir(int argc, char** argv) {
    if (argc != 2) return Usage("usage: setwright-machine mkdir WINPATH\n");
    if (!CreateDirectoryA(WindowsPathArgument(argv[1]).c_str(), nullptr))
        return Fail("cannot create " + std::string(argv[1]) + ": " + ErrorText(GetLastError()));
    return 0;
}

int CmdRmdir(int argc, char** argv) {
    if (argc != 2) return Usage("usage: setwright-machine rmdir WINPATH\n");
    if (!RemoveDirectoryA(WindowsPathArgument(argv[1]).c_str()))
        return Fail("cannot remove " + std::string(argv[1]) + ": " + ErrorText(GetLastError()));
    return 0;
}

// Keeps FILE open, or mapped as an image with --image, while a host command runs, so that the
// command meets a file in use. The command's own status becomes the result.
int CmdHold(int argc, char** argv) {
    static const char usage[] = "usage: setwright-machine hold [--image] FILE -- CMD [ARGS...]\n";
    int i = 1;
    bool image = false;
    if (i < argc && std::strcmp(argv[i], "--image") == 0) {
        image = true;
        ++i;
    }
    // At least one word must follow "--". With "hold F -- ls", i is 1 and argc is 4, so the
    // command starts at argv[3].
    if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) return Usage(usage);
    std::string path = WindowsPathArgument(argv[i]);
    // Share mode 0 refuses other opens of the file for as long as this handle lives.
    HANDLE h = image ? MapImageFile(path.c_str())
                     : CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return Fail("cannot hold " + std::string(argv[i]) + ": " + ErrorText(GetLastError()));
    int status = RunHostCommand(argv + i + 2);
    // The handle is released only after RunHostCommand has waited for the command; closing it
    // earlier would end the hold too soon.
    CloseHandle(h);
    return status;
}

}  // namespace machine_tool
