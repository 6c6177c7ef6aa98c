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

using bench::File;

std::string g_root;
std::string g_bin;
int g_prefixes = 0;

std::string SetwrightMachine(const std::string& prefix) { return g_bin + "/setwright-machine --prefix " + prefix + " "; }

// A fresh prefix with the stand-in product Bench 1.0 (component Main at C:\Bench).
std::string NewPrefix() {
    std::string prefix = g_root + "/prefix" + std::to_string(++g_prefixes);
    const std::string m = SetwrightMachine(prefix);
    bench::Run(m + "init >/dev/null");
    bench::Run(m + "reg set 'HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Bench\\1.0\\Components\\Main' RootDir 'C:\\Bench'");
    bench::Run(m + "write 'C:\\Bench\\BENCH.EXE' 'the product' >/dev/null");
    return prefix;
}

std::string JsonText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The package of the files below the product folder, packed into the prefix as C:\BENCH.SWI.
void WritePackage(const std::vector<File>& files, const std::string& prefix) {
    const std::string stage = g_root + "/manifest";
    std::filesystem::remove_all(stage);
    std::vector<File> members;
    std::ostringstream m;
    m << R"({"FormatVersion": "3.0.2", "DeflateLevel": 6, "Header": {"PackageName": "BENCH", "PackageDescription": "Bench",
  "ProductName": "Bench", "ProductVersion": "1.0", "PackageKindWord": "Extrakit", "BackupComponent": "Main",
  "UninstallDataMode": "B", "UninstallEntryMode": "R", "BuildDate": "2026-12-18", "VersionMatch": 150},
 "Records": [
  {"Type": "BeginComponent", "Text": "Main"},
  {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\Bench\\%V%\\Components\\Main", "Data": "RootDir", "SourcePath": "BENCH.EXE"},
  {"Type": "CreateUninstallData"},
  {"Type": "BeginUninstallSection"})";
    std::vector<std::string> folders;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        size_t slash = path.rfind('\\');
        if (slash != std::string::npos) {
            std::string folder = path.substr(0, slash);
            if (folders.empty() || folders.back() != folder) {
                folders.push_back(folder);
                m << ",\n  {\"Type\": \"CreateDirectory\", \"Data\": \"%ROOTDIR%\\\\" << JsonText(folder) << "\"}";
            }
        }
        const std::string member = "m" + std::to_string(i);
        members.push_back({"files\\" + member, files[i].content});
        m << ",\n  {\"Type\": \"InstallPackedFile\", \"Name\": \"" << member << "\", \"Data\": \"%ROOTDIR%\\\\"
          << JsonText(path) << "\", \"File\": \"files/" << member << "\"}";
    }
    m << "\n ]}\n";
    bench::WriteHostFiles(members, stage);
    std::ofstream(stage + "/bench.json") << m.str();
    bench::Run(g_bin + "/setwright-pack " + stage + "/bench.json -o " + prefix + "/drive_c/BENCH.SWI");
    std::filesystem::remove_all(stage);
}

struct InstallRun {
    double seconds = 0;
    long peakKilobytes = 0;
    double syncMilliseconds = -1;
};

// Runs the install and reads its peak memory and its sync cost.
InstallRun Install(const std::string& prefix) {
    const std::string log = g_root + "/install.log";
    std::filesystem::remove(log);
    InstallRun run;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setenv("SETWRIGHT_PREFIX", prefix.c_str(), 1);
        setenv("SETWRIGHT_UI", "none", 1);
        setenv("SETWRIGHT_LOG", log.c_str(), 1);
        const std::string exe = g_bin + "/Setwright.exe";
        execl(exe.c_str(), exe.c_str(), "-QuietInstallFile", "C:\\BENCH.SWI", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    run.seconds = bench::Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "install failed (status %d); its log is %s\n", status, log.c_str());
        std::exit(1);
    }
    run.peakKilobytes = usage.ru_maxrss;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find("machine synced to disk in ");
        if (at != std::string::npos) run.syncMilliseconds = std::atof(line.c_str() + at + 26);
    }
    return run;
}

InstallRun MeasureInstall(const std::vector<File>& files) {
    std::string prefix = NewPrefix();
    WritePackage(files, prefix);
    InstallRun run = Install(prefix);
    std::filesystem::remove_all(prefix);
    return run;
}

std::vector<File> LargeFiles(size_t each, std::mt19937& rng) {
    std::vector<File> files;
    for (int i = 0; i < 4; ++i) files.push_back({"large\\part" + std::to_string(i) + ".bin", bench::Content(each, rng)});
    return files;
}

std::vector<File> SmallFiles(size_t count, size_t folders, std::mt19937& rng) {
    std::vector<File> files;
    for (size_t i = 0; i < count; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "d%04zu\\f%05zu.txt", i % folders, i);
        files.push_back({path, bench::Content(1024 + rng() % (15 * 1024), rng)});
    }
    // Grouped by folder, as a package lists them.
    std::stable_sort(files.begin(), files.end(), [](const File& a, const File& b) {
        return a.path.substr(0, 5) < b.path.substr(0, 5);
    });
    return files;
}

void Report(const char* label, const InstallRun& ours, const char* other, double seconds) {
    std::printf("%-28s Setwright.exe %8.3f s   %-8s %8.3f s   ratio %.2f\n", label, ours.seconds, other, seconds,
                seconds / ours.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char pattern[] = "/tmp/swinstallbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    g_bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/bin";
    std::mt19937 rng(20261218);
    const size_t scale = quick ? 10 : 1;

    {
        std::vector<File> large = LargeFiles((256u << 20) / scale, rng);
        InstallRun ours = MeasureInstall(large);
        Report(quick ? "100 MB in 4 files" : "1 GB in 4 files", ours, "tar -xzf", bench::TarExtract(large, g_root));
        std::printf("%-28s end-of-run sync %.1f ms\n", "", ours.syncMilliseconds);
        std::vector<File> tenth = LargeFiles((256u << 20) / scale / 10, rng);
        InstallRun small = MeasureInstall(tenth);
        std::printf("%-28s peak memory %ld KB, at a tenth of the size %ld KB: ratio %.2f\n", "", ours.peakKilobytes,
                    small.peakKilobytes, static_cast<double>(ours.peakKilobytes) / small.peakKilobytes);
    }
    {
        std::vector<File> files = SmallFiles(10000 / scale, 1000 / scale, rng);
        InstallRun ours = MeasureInstall(files);
        const std::string label = std::to_string(files.size()) + " files in " + std::to_string(1000 / scale) + " folders";
        Report(label.c_str(), ours, "tar -xzf", bench::TarExtract(files, g_root));
        Report("", ours, "dpkg -i", bench::DpkgInstall(files, g_root));
        std::printf("%-28s end-of-run sync %.1f ms\n", "", ours.syncMilliseconds);
    }
    std::filesystem::remove_all(g_root);
    return 0;
}
