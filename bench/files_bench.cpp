// File creation through the layer against the host's own calls, side by side in one run:
//   files_bench [FILES] [LARGE]   (default 10000 files of 1-16 KB; LARGE files in one
//                                  folder for the per-file growth, default 100000)
// For each layout (one folder, spread over 1,000 folders) it times FILES new files made
// with CreateFileA, WriteFile, SetFileTime and CloseHandle, the same files made with
// open, write, futimens and close, and the engine's sequence for a packed file (a new
// file with its content, then SetFileTime and SetFileAttributesA), and prints the ratios
// and the system calls per file (counted by tracing a child that makes 200 files).
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "winapi/winapi.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<char> g_data(16384, 'x');

size_t SizeOf(int i) { return 1024 + static_cast<size_t>((i * 7919) % (15 * 1024)); }

struct Layout {
    const char* name;
    int folders;
};

std::string FolderName(int i, int folders) { return folders == 1 ? "one" : "f" + std::to_string(i % folders); }

// The three ways of making file i below a base folder (Windows and host forms).
void LayerFile(const std::string& winBase, int i, int folders, bool engine) {
    std::string path = winBase + "\\" + FolderName(i, folders) + "\\file" + std::to_string(i) + ".dat";
    winapi::HANDLE h = winapi::CreateFileA(path.c_str(), winapi::GENERIC_WRITE, 0, nullptr,
                                           engine ? winapi::CREATE_ALWAYS : winapi::CREATE_NEW,
                                           winapi::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == winapi::INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot create %s: %u\n", path.c_str(), winapi::GetLastError());
        exit(1);
    }
    winapi::DWORD n = 0;
    winapi::WriteFile(h, g_data.data(), static_cast<winapi::DWORD>(SizeOf(i)), &n, nullptr);
    winapi::FILETIME t = {0xD53E8000u, 0x01C00000u};
    winapi::SetFileTime(h, nullptr, nullptr, &t);
    winapi::CloseHandle(h);
    if (engine) winapi::SetFileAttributesA(path.c_str(), winapi::FILE_ATTRIBUTE_ARCHIVE);
}

void PlainFile(const std::string& hostBase, int i, int folders) {
    std::string path = hostBase + "/" + FolderName(i, folders) + "/file" + std::to_string(i) + ".dat";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        perror(path.c_str());
        exit(1);
    }
    if (write(fd, g_data.data(), SizeOf(i)) < 0) exit(1);
    struct timespec times[2] = {{0, UTIME_OMIT}, {946684800, 0}};
    futimens(fd, times);
    close(fd);
}

// A fresh base folder inside drive C: with its subfolders.
std::string MakeBase(const std::string& prefix, const std::string& name, int folders) {
    std::string host = prefix + "/drive_c/" + name;
    for (int f = 0; f < folders; ++f) std::filesystem::create_directories(host + "/" + FolderName(f, folders));
    return host;
}

// System calls made by work(count) in a traced child, per call of the work.
double CallsPerFile(const std::function<void(int)>& work, int count) {
    auto traced = [&](int n) -> long {
        pid_t pid = fork();
        if (pid == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            raise(SIGSTOP);
            work(n);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        long stops = 0;
        for (;;) {
            if (ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) break;
            if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
            if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stops;
        }
        return stops / 2;  // an entry and an exit stop per call
    };
    long base = traced(0);
    long with = traced(count);
    return static_cast<double>(with - base) / count;
}

}  // namespace

int main(int argc, char** argv) {
    int files = argc > 1 ? atoi(argv[1]) : 10000;
    int large = argc > 2 ? atoi(argv[2]) : 100000;
    BenchMachine machine;
    const std::string& prefix = machine.prefix();
    printf("files: %d new files of 1-16 KB per run\n", files);
    printf("%-22s %10s %10s %10s %8s %8s %8s %8s\n", "layout", "plain/s", "layer/s", "engine/s", "ratio", "calls",
           "plain", "engine");
    int run = 0;
    for (Layout layout : {Layout{"one folder", 1}, Layout{"1,000 folders", 1000}}) {
        std::string tag = std::to_string(run++);
        std::string plainBase = MakeBase(prefix, "plain" + tag, layout.folders);
        std::string layerName = "layer" + tag, engineName = "engine" + tag;
        MakeBase(prefix, layerName, layout.folders);
        MakeBase(prefix, engineName, layout.folders);
        auto t0 = Clock::now();
        for (int i = 0; i < files; ++i) PlainFile(plainBase, i, layout.folders);
        double plain = Seconds(t0);
        auto t1 = Clock::now();
        for (int i = 0; i < files; ++i) LayerFile("C:\\" + layerName, i, layout.folders, false);
        double layer = Seconds(t1);
        auto t2 = Clock::now();
        for (int i = 0; i < files; ++i) LayerFile("C:\\" + engineName, i, layout.folders, true);
        double engine = Seconds(t2);
        // Calls per file, in folders of their own so that the timed files stay as they are.
        std::string countName = "count" + tag;
        std::string countHost = MakeBase(prefix, countName, layout.folders);
        MakeBase(prefix, countName + "e", layout.folders);
        MakeBase(prefix, countName + "p", layout.folders);
        double calls = CallsPerFile([&](int n) {
            for (int i = 0; i < n; ++i) LayerFile("C:\\" + countName, files + i, layout.folders, false);
        }, 200);
        double engineCalls = CallsPerFile([&](int n) {
            for (int i = 0; i < n; ++i) LayerFile("C:\\" + countName + "e", files + i, layout.folders, true);
        }, 200);
        double plainCalls = CallsPerFile([&](int n) {
            for (int i = 0; i < n; ++i) PlainFile(countHost + "p", files + i, layout.folders);
        }, 200);
        printf("%-22s %10.0f %10.0f %10.0f %8.3f %8.1f %8.1f %8.1f\n", layout.name, files / plain, files / layer,
               files / engine, plain / layer, calls, plainCalls, engineCalls);
    }
    printf("  ratio: plain time / layer time (1.0 = the host's own cost); calls: system calls per file\n");

    // Growth with the folder's size: per-file time at `large` files against 1,000, for the
    // layer and for the host's own calls (whose folders grow costlier too).
    auto perFile = [&](int count, const std::string& name, bool layer) {
        std::string host = MakeBase(prefix, name, 1);
        auto t = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (layer) LayerFile("C:\\" + name, i, 1, false);
            else PlainFile(host, i, 1);
        }
        return Seconds(t) / count;
    };
    double small = perFile(1000, "grow1k", true), plainSmall = perFile(1000, "plain1k", false);
    double big = perFile(large, "growbig", true), plainBig = perFile(large, "plainbig", false);
    printf("one folder, per file: layer %.2f us at %d files, %.2f us at %d (%.3f times); plain %.2f us, %.2f us "
           "(%.3f times)\n",
           small * 1e6, 1000, big * 1e6, large, big / small, plainSmall * 1e6, plainBig * 1e6, plainBig / plainSmall);
    return 0;
}
