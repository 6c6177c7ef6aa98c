// Path resolution rate: Windows paths resolved through the drives (case-insensitive
// lookup, short names, containment checks) against a plain stat() of the same host files.
// Each row is measured interleaved with its reference: a batch of stat() calls, then the
// same batch of the row's operation, and so on, so that both see the same machine (it is
// shared and noisy); the ratio is the stat() time over the row's time.
//   paths_bench [FILES]   (default 2000 files in 20 folders)
#include <stdlib.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "winapi/winapi.h"

int main(int argc, char** argv) {
    int files = argc > 1 ? atoi(argv[1]) : 2000;
    BenchMachine machine;
    const std::string& prefix = machine.prefix();
    std::vector<std::string> host, exact, otherCase;
    for (int i = 0; i < files; ++i) {
        std::string folder = "Program Files/Vendor " + std::to_string(i % 20) + "/Sub Folder";
        std::filesystem::create_directories(prefix + "/drive_c/" + folder);
        std::string name = "Library File " + std::to_string(i) + ".dll";
        std::string h = prefix + "/drive_c/" + folder + "/" + name;
        FILE* f = fopen(h.c_str(), "w");
        if (f) fclose(f);
        host.push_back(h);
        std::string w = "C:\\" + folder + "\\" + name;
        for (char& c : w)
            if (c == '/') c = '\\';
        exact.push_back(w);
        std::string u = w;
        for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        otherCase.push_back(u);
    }
    const int rounds = 5;
    constexpr size_t kBatch = 100;
    struct stat st;
    long found = 0;
    // The row's operation on path i, timed against stat() of host path i, interleaved by
    // batches over count rounds: the rates of both, and the ratio.
    struct Result {
        double statRate, rate, ratio;
    };
    auto compare = [&](int count, auto op) {
        using clock = std::chrono::steady_clock;
        double statTime = 0, opTime = 0;
        for (int r = 0; r < count; ++r)
            for (size_t from = 0; from < host.size(); from += kBatch) {
                const size_t to = std::min(host.size(), from + kBatch);
                auto t0 = clock::now();
                for (size_t i = from; i < to; ++i) found += stat(host[i].c_str(), &st) == 0;
                auto t1 = clock::now();
                for (size_t i = from; i < to; ++i) found += op(i);
                auto t2 = clock::now();
                statTime += std::chrono::duration<double>(t1 - t0).count();
                opTime += std::chrono::duration<double>(t2 - t1).count();
            }
        const double n = static_cast<double>(host.size()) * count;
        return Result{n / statTime, n / opTime, statTime / opTime};
    };
    auto resolve = [&](const std::vector<std::string>& paths) {
        return [&paths](size_t i) {
            winapi::ResolvedPath out;
            return winapi::ResolveWindowsPath(paths[i].c_str(), &out) && out.exists;
        };
    };
    const Result exactRow = compare(rounds, resolve(exact));
    // Another spelling: the first time walks each folder (and fills the name indexes),
    // later times find the chain the walk remembered.
    const Result firstCaseRow = compare(1, resolve(otherCase));
    const Result caseRow = compare(rounds, resolve(otherCase));
    const Result attrRow = compare(rounds, [&](size_t i) {
        return winapi::GetFileAttributesA(exact[i].c_str()) != winapi::INVALID_FILE_ATTRIBUTES;
    });

    // The floor of a resolution by handles: the calls it cannot do without, made straight
    // on the host paths (the folder opened beneath the drive's root with openat2, its
    // fstat for the name index, the entry's fstatat, the close).
    int root = open((prefix + "/drive_c").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> relative;
    for (const auto& h : host) relative.push_back(h.substr(prefix.size() + strlen("/drive_c/")));
    const Result floorRow = compare(rounds, [&](size_t i) {
        const std::string& rel = relative[i];
        size_t slash = rel.rfind('/');
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        int fd = static_cast<int>(syscall(SYS_openat2, root, rel.substr(0, slash).c_str(), &how, sizeof how));
        if (fd < 0) return false;
        struct stat dst, est;
        fstat(fd, &dst);
        bool ok = fstatat(fd, rel.c_str() + slash + 1, &est, AT_SYMLINK_NOFOLLOW) == 0;
        close(fd);
        return ok;
    });
    // The floor of a query of an existing path: the entry opened beneath the root, its
    // fstat, the close.
    const Result queryFloorRow = compare(rounds, [&](size_t i) {
        struct open_how how = {};
        how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        int fd = static_cast<int>(syscall(SYS_openat2, root, relative[i].c_str(), &how, sizeof how));
        if (fd < 0) return false;
        struct stat est;
        bool ok = fstat(fd, &est) == 0;
        close(fd);
        return ok;
    });
    close(root);

    printf("paths: %d files, %d rounds, in batches of %zu side by side with stat() (%ld found)\n", files, rounds,
           kBatch, found);
    auto row = [](const char* what, const Result& r) {
        printf("  %-38s %10.0f /s   stat %10.0f /s   ratio to stat %.3f\n", what, r.rate, r.statRate, r.ratio);
    };
    row("resolve, exact case", exactRow);
    row("resolve, other case, first", firstCaseRow);
    row("resolve, other case, again", caseRow);
    row("GetFileAttributesA", attrRow);
    row("floor: openat2+fstat+fstatat+close", floorRow);
    row("floor of a query: openat2+fstat+close", queryFloorRow);
    return 0;
}
