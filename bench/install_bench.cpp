// Whole installs through `Setwright.exe -QuietInstallFile` into a fresh prefix (a stand-in
// product, a 'B' package built by setwright-pack beforehand), against the same files
// unpacked by `tar -xzf` and installed by `dpkg --root=R -i`, measured side by side in
// one run; the ratios are their times over ours (above 1: we are faster):
//  - 1 GB in 4 files, against tar;
//  - 10,000 files of 1 to 16 KB in 1,000 folders, against tar and dpkg;
//  - the peak memory of the install at that size and at a tenth of it (flat: about 1);
//  - the cost of the end-of-run sync of the machine (syncfs and the registry checkpoint),
//    as the install's own run log gives it.
//
// usage: install_bench [--quick]   (--quick: a tenth of the sizes)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_reference.h"

namespace {

std::string g_root;
std::string g_bin;
int g_prefixes = 0;

// A fresh prefix with the stand-in product.
std::string NewPrefix() {
    std::string prefix = g_root + "/prefix" + std::to_string(++g_prefixes);
    bench::MakeBenchProduct(prefix);
    return prefix;
}

// The files of a run, written below src as they are made (relative paths with '/'), so
// that this process holds none of their content while the install runs: a child forked
// from it would otherwise count the parent's pages in its peak memory.
struct FileSet {
    std::string src;
    std::vector<std::string> paths;
};

void AddFile(FileSet* set, const std::string& path, const std::string& content) {
    std::filesystem::path p = set->src + "/" + path;
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    set->paths.push_back(path);
}

std::string WindowsForm(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The package of the files below the product folder, packed into the prefix as C:\BENCH.SWI.
void WritePackage(const FileSet& set, const std::string& prefix) {
    const std::string manifest = g_root + "/bench.json";
    std::ofstream m(manifest);
    m << bench::BenchManifestStart('9');
    std::string lastFolder;
    for (size_t i = 0; i < set.paths.size(); ++i) {
        const std::string path = WindowsForm(set.paths[i]);
        const size_t slash = path.rfind('\\');
        const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
        if (!folder.empty() && folder != lastFolder)
            m << ",\n  {\"Type\": \"CreateDirectory\", \"Data\": \"%ROOTDIR%\\\\" << folder << "\"}";
        lastFolder = folder;
        std::string json = path;
        for (size_t at = 0; (at = json.find('\\', at)) != std::string::npos; at += 2) json.insert(at, "\\");
        m << ",\n  {\"Type\": \"InstallPackedFile\", \"Name\": \"m" << i << "\", \"Data\": \"%ROOTDIR%\\\\" << json
          << "\", \"File\": \"" << set.src << "/" << set.paths[i] << "\"}";
    }
    m << "\n ]}\n";
    m.close();
    bench::Run(g_bin + "/setwright-pack " + manifest + " -o " + prefix + "/drive_c/BENCH.SWI");
}

struct InstallRun {
    double seconds = 0;
    long peakKilobytes = 0;
    double syncMilliseconds = -1;
};

// The installs are started by a launcher process forked at the very start, while this
// process is still small: a child's peak memory counts the pages of the process it was
// forked from, so a child of this process (which by then has made packages) would report
// our size, not its own. The launcher reads one prefix per line and answers
// "<exit status> <peak KB>" per run.
struct Launcher {
    FILE* requests = nullptr;
    FILE* answers = nullptr;
};
Launcher g_launcher;

[[noreturn]] void ServeInstalls(int in, int out) {
    FILE* requests = fdopen(in, "r");
    FILE* answers = fdopen(out, "w");
    char line[4096];
    while (std::fgets(line, sizeof line, requests)) {
        line[std::strcspn(line, "\n")] = 0;
        const std::string prefix = line;
        const std::string log = prefix + ".log";
        pid_t child = bench::StartSetwright(prefix, log, "-QuietInstallFile", "C:\\BENCH.SWI");
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        std::fprintf(answers, "%d %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss);
        std::fflush(answers);
    }
    _exit(0);
}

void StartLauncher() {
    int toLauncher[2], fromLauncher[2];
    if (pipe(toLauncher) != 0 || pipe(fromLauncher) != 0) std::exit(1);
    if (fork() == 0) {
        close(toLauncher[1]);
        close(fromLauncher[0]);
        ServeInstalls(toLauncher[0], fromLauncher[1]);
    }
    close(toLauncher[0]);
    close(fromLauncher[1]);
    g_launcher.requests = fdopen(toLauncher[1], "w");
    g_launcher.answers = fdopen(fromLauncher[0], "r");
}

// Runs the install and reads its peak memory and its sync cost.
InstallRun Install(const std::string& prefix) {
    const std::string log = prefix + ".log";
    std::filesystem::remove(log);
    InstallRun run;
    auto start = std::chrono::steady_clock::now();
    std::fprintf(g_launcher.requests, "%s\n", prefix.c_str());
    std::fflush(g_launcher.requests);
    int status = -1;
    if (std::fscanf(g_launcher.answers, "%d %ld", &status, &run.peakKilobytes) != 2) status = -1;
    run.seconds = bench::Seconds(start);
    if (status != 0) {
        std::fprintf(stderr, "install failed (status %d); its log is %s\n", status, log.c_str());
        std::exit(1);
    }
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("machine synced to disk in ");
        if (at != std::string::npos) run.syncMilliseconds = std::atof(line.c_str() + at + 26);
    }
    return run;
}

InstallRun MeasureInstall(const FileSet& set) {
    std::string prefix = NewPrefix();
    WritePackage(set, prefix);
    InstallRun run = Install(prefix);
    std::filesystem::remove_all(prefix);
    return run;
}

FileSet LargeFiles(const std::string& name, size_t each, std::mt19937& rng) {
    FileSet set{g_root + "/" + name, {}};
    for (int i = 0; i < 4; ++i) AddFile(&set, "large/part" + std::to_string(i) + ".bin", bench::Content(each, rng));
    return set;
}

FileSet SmallFiles(size_t count, size_t folders, std::mt19937& rng) {
    FileSet set{g_root + "/small", {}};
    for (size_t folder = 0; folder < folders; ++folder)
        for (size_t i = folder; i < count; i += folders) {
            char path[64];
            std::snprintf(path, sizeof path, "d%04zu/f%05zu.txt", folder, i);
            AddFile(&set, path, bench::Content(1024 + rng() % (15 * 1024), rng));
        }
    return set;
}

void Report(const char* label, const InstallRun& ours, const char* other, double seconds) {
    std::printf("%-28s Setwright.exe %8.3f s   %-15s %8.3f s   ratio %.2f\n", label, ours.seconds, other, seconds,
                seconds / ours.seconds);
}

// The comparisons with tar: plain, and followed by one sync as our install is; and the
// install's time without its end-of-run sync against plain tar.
void ReportAgainstTar(const char* label, const InstallRun& ours, const std::string& src) {
    const double tar = bench::TarExtract(src, g_root);
    Report(label, ours, "tar -xzf", tar);
    Report("", ours, "tar -xzf; sync", bench::TarExtract(src, g_root, true));
    const double unsynced = ours.seconds - ours.syncMilliseconds / 1000;
    std::printf("%-28s end-of-run sync %.1f ms; without it %.3f s, ratio to tar -xzf %.2f\n", "", ours.syncMilliseconds,
                unsynced, tar / unsynced);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char pattern[] = "/tmp/swinstallbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    g_bin = bench::ProgramsFolder();
    StartLauncher();
    std::mt19937 rng(20261218);
    const size_t scale = quick ? 10 : 1;

    {
        FileSet large = LargeFiles("large", (256u << 20) / scale, rng);
        InstallRun ours = MeasureInstall(large);
        ReportAgainstTar(quick ? "100 MB in 4 files" : "1 GB in 4 files", ours, large.src);
        std::filesystem::remove_all(large.src);
        FileSet tenth = LargeFiles("tenth", (256u << 20) / scale / 10, rng);
        InstallRun small = MeasureInstall(tenth);
        std::filesystem::remove_all(tenth.src);
        std::printf("%-28s peak memory %ld KB, at a tenth of the size %ld KB: ratio %.2f\n", "", ours.peakKilobytes,
                    small.peakKilobytes, static_cast<double>(ours.peakKilobytes) / small.peakKilobytes);
    }
    {
        FileSet files = SmallFiles(10000 / scale, 1000 / scale, rng);
        InstallRun ours = MeasureInstall(files);
        const std::string label = std::to_string(files.paths.size()) + " files in " + std::to_string(1000 / scale) + " folders";
        ReportAgainstTar(label.c_str(), ours, files.src);
        Report("", ours, "dpkg -i", bench::DpkgInstall(files.src, g_root));
    }
    std::filesystem::remove_all(g_root);
    return 0;
}
