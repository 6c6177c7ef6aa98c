// Path resolution rate: Windows paths resolved through the drives (case-insensitive
// lookup, short names, containment checks) against a plain stat() of the same host files.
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

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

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
    struct stat st;
    auto t0 = std::chrono::steady_clock::now();
    long found = 0;
    for (int r = 0; r < rounds; ++r)
        for (const auto& h : host) found += stat(h.c_str(), &st) == 0;
    double statTime = Seconds(t0);

    auto measureRounds = [&](const std::vector<std::string>& paths, int count) {
        auto t = std::chrono::steady_clock::now();
        for (int r = 0; r < count; ++r)
            for (const auto& p : paths) {
                winapi::ResolvedPath out;
                found += winapi::ResolveWindowsPath(p.c_str(), &out) && out.exists;
            }
        return Seconds(t);
    };
    auto measure = [&](const std::vector<std::string>& paths) { return measureRounds(paths, rounds); };
    double exactTime = measure(exact);
    // Another spelling: the first time walks each folder (and fills the name indexes),
    // later times find the chain the walk remembered.
    double firstCaseTime = measureRounds(otherCase, 1);
    double caseTime = measure(otherCase);
    auto t2 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& p : exact) found += winapi::GetFileAttributesA(p.c_str()) != winapi::INVALID_FILE_ATTRIBUTES;
    double attrTime = Seconds(t2);

    // The floor of a resolution by handles: the calls it cannot do without, made straight
    // on the host paths (the folder opened beneath the drive's root with openat2, its
    // fstat for the name index, the entry's fstatat, the close).
    int root = open((prefix + "/drive_c").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    auto t3 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& h : host) {
            std::string rel = h.substr(prefix.size() + strlen("/drive_c/"));
            size_t slash = rel.rfind('/');
            struct open_how how = {};
            how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            int fd = static_cast<int>(syscall(SYS_openat2, root, rel.substr(0, slash).c_str(), &how, sizeof how));
            if (fd < 0) continue;
            struct stat dst;
            fstat(fd, &dst);
            found += fstatat(fd, rel.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0;
            close(fd);
        }
    double floorTime = Seconds(t3);
    // The floor of a query of an existing path: the entry opened beneath the root, its
    // fstat, the close.
    auto t4 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& h : host) {
            std::string rel = h.substr(prefix.size() + strlen("/drive_c/"));
            struct open_how how = {};
            how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            int fd = static_cast<int>(syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
            if (fd < 0) continue;
            found += fstat(fd, &st) == 0;
            close(fd);
        }
    double queryFloorTime = Seconds(t4);
    close(root);

    double n = static_cast<double>(files) * rounds;
    printf("paths: %d files, %d rounds (%ld found)\n", files, rounds, found);
    printf("  stat() of host paths          %10.0f /s\n", n / statTime);
    printf("  resolve, exact case           %10.0f /s   ratio to stat %.3f\n", n / exactTime, statTime / exactTime);
    printf("  resolve, other case, first    %10.0f /s   ratio to stat %.3f\n", files / firstCaseTime,
           statTime / (firstCaseTime * rounds));
    printf("  resolve, other case, again    %10.0f /s   ratio to stat %.3f\n", n / caseTime, statTime / caseTime);
    printf("  GetFileAttributesA            %10.0f /s   ratio to stat %.3f\n", n / attrTime, statTime / attrTime);
    printf("  floor: openat2+fstat+fstatat+close %5.0f /s   ratio to stat %.3f\n", n / floorTime, statTime / floorTime);
    printf("  floor of a query: openat2+fstat+close %5.0f /s   ratio to stat %.3f\n", n / queryFloorTime,
           statTime / queryFloorTime);
    return 0;
}
