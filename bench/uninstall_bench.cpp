// Whole uninstalls through `Setwright.exe -SilentUninstallFile` of a package installed
// beforehand into a fresh prefix (a stand-in product, a 'B' package built by setwright-pack),
// against the host doing the same work, measured side by side in one run; the ratios are
// the host's time over ours (above 1: we are faster):
//  - 10,000 files of 1 to 16 KB in 1,000 folders installed by the package and removed by
//    the uninstall, against `rm -rf` of the same tree;
//  - 1 GB in 4 files that the package replaced, put back from the backups compressed into
//    the uninstall data, against `tar -xzf` of the original files (the target: 1.0 or more).
// Each also against the host command followed by one sync, as the uninstall syncs once.
//
// usage: uninstall_bench [--quick]   (--quick: a tenth of the sizes)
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

// A file of a run: its path below the product folder (with backslashes) and content.
struct File {
    std::string path;
    std::string content;
};

// The files as host files below folder.
void WriteHostFiles(const std::vector<File>& files, const std::string& folder) {
    for (const File& file : files) {
        std::string path = file.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::filesystem::path p = folder + "/" + path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << file.content;
    }
}

std::string JsonText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// count files of 1 to 16 KB spread over folders, grouped by folder as a package lists them.
std::vector<File> SmallFiles(size_t count, size_t folders, std::mt19937& rng) {
    std::vector<File> files;
    for (size_t folder = 0; folder < folders; ++folder)
        for (size_t i = folder; i < count; i += folders) {
            char path[64];
            std::snprintf(path, sizeof path, "d%04zu\\f%05zu.txt", folder, i);
            files.push_back({path, bench::Content(1024 + rng() % (15 * 1024), rng)});
        }
    return files;
}

std::string Machine(const std::string& prefix) { return g_bin + "/setwright-machine --prefix " + prefix + " "; }

// Runs Setwright.exe with one job in the prefix; the seconds it took.
double RunSetwright(const std::string& prefix, const char* job, const char* argument) {
    const std::string log = g_root + "/run.log";
    std::filesystem::remove(log);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        setenv("SETWRIGHT_PREFIX", prefix.c_str(), 1);
        setenv("SETWRIGHT_UI", "none", 1);
        setenv("SETWRIGHT_LOG", log.c_str(), 1);
        const std::string exe = g_bin + "/Setwright.exe";
        execl(exe.c_str(), exe.c_str(), job, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds = bench::Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d); its log is %s\n", job, status, log.c_str());
        std::exit(1);
    }
    return seconds;
}

// A fresh prefix with the product Bench 1.0 (component Main at C:\Bench) holding the
// originals, and the package that installs (replace false) or replaces (true) the files,
// installed. The product folder on the host.
std::string InstalledPrefix(const std::vector<File>& files, bool replace) {
    static int prefixes = 0;
    const std::string prefix = g_root + "/prefix" + std::to_string(++prefixes);
    const std::string m = Machine(prefix);
    bench::Run(m + "init >/dev/null");
    bench::Run(m + "reg set 'HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Bench\\1.0\\Components\\Main' RootDir 'C:\\Bench'");
    bench::Run(m + "write 'C:\\Bench\\BENCH.EXE' 'the product' >/dev/null");
    const std::string folder = prefix + "/drive_c/Bench";
    if (replace) WriteHostFiles(files, folder);

    const std::string stage = g_root + "/manifest";
    std::filesystem::remove_all(stage);
    std::vector<File> members;
    std::ostringstream json;
    json << R"({"FormatVersion": "3.0.2", "DeflateLevel": 6, "Header": {"PackageName": "BENCH", "PackageDescription": "Bench",
  "ProductName": "Bench", "ProductVersion": "1.0", "PackageKindWord": "Extrakit", "BackupComponent": "Main",
  "UninstallDataMode": "B", "BackupCompression": "6", "UninstallEntryMode": "R", "BuildDate": "2026-12-18", "VersionMatch": 150},
 "Records": [
  {"Type": "BeginUninstallSection"},
  {"Type": "BeginComponent", "Text": "Main"},
  {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\Bench\\%V%\\Components\\Main", "Data": "RootDir", "SourcePath": "BENCH.EXE"},
  {"Type": "CreateUninstallData"})";
    std::string lastFolder;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        const std::string parent = path.substr(0, path.rfind('\\'));
        if (!replace && parent != lastFolder) {
            lastFolder = parent;
            json << ",\n  {\"Type\": \"CreateDirectory\", \"Data\": \"%ROOTDIR%\\\\" << JsonText(parent) << "\"}";
        }
        const std::string member = "m" + std::to_string(i);
        // The replacement is a shorter text, so that the backups are what the run moves.
        members.push_back({"files\\" + member, replace ? "replaced" : files[i].content});
        json << ",\n  {\"Type\": \"" << (replace ? "ReplacePackedFile" : "InstallPackedFile") << "\", \"Name\": \""
             << member << "\", \"Data\": \"%ROOTDIR%\\\\" << JsonText(path) << "\", \"File\": \"files/" << member << "\"}";
    }
    json << "\n ]}\n";
    WriteHostFiles(members, stage);
    std::ofstream(stage + "/bench.json") << json.str();
    bench::Run(g_bin + "/setwright-pack " + stage + "/bench.json -o " + prefix + "/drive_c/BENCH.SWI");
    std::filesystem::remove_all(stage);
    RunSetwright(prefix, "-QuietInstallFile", "C:\\BENCH.SWI");
    return folder;
}

double Uninstall(const std::string& folder) {
    const std::string prefix = folder.substr(0, folder.rfind("/drive_c/"));
    const double seconds = RunSetwright(prefix, "-SilentUninstallFile", "C:\\Bench\\Backups\\BENCH.SWU");
    std::filesystem::remove_all(prefix);
    return seconds;
}

// Seconds of `rm -rf` of the files written below a folder of their own; with durable,
// followed by one `sync -f`, as an uninstall that reports success has synced once.
double RemoveTree(const std::vector<File>& files, bool durable) {
    const std::string tree = g_root + "/rm-tree";
    WriteHostFiles(files, tree);
    auto start = std::chrono::steady_clock::now();
    bench::Run("rm -rf " + tree + (durable ? " && sync -f " + g_root : ""));
    return bench::Seconds(start);
}

void Report(const std::string& label, double ours, const char* other, double seconds) {
    std::printf("%-30s uninstall %8.3f s   %-15s %8.3f s   ratio %.2f\n", label.c_str(), ours, other, seconds,
                seconds / ours);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char pattern[] = "/tmp/swuninstallbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_root = pattern;
    g_bin = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/bin";
    std::mt19937 rng(20261218);
    const size_t scale = quick ? 10 : 1;
    {
        std::vector<File> files = SmallFiles(10000 / scale, 1000 / scale, rng);
        const double ours = Uninstall(InstalledPrefix(files, false));
        Report(std::to_string(files.size()) + " files in " + std::to_string(1000 / scale) + " folders", ours, "rm -rf",
               RemoveTree(files, false));
        Report("", ours, "rm -rf; sync", RemoveTree(files, true));
    }
    {
        std::vector<File> large;
        for (int i = 0; i < 4; ++i)
            large.push_back({"large\\part" + std::to_string(i) + ".bin", bench::Content((256u << 20) / scale, rng)});
        const double ours = Uninstall(InstalledPrefix(large, true));
        const std::string originals = g_root + "/originals";
        WriteHostFiles(large, originals);
        Report(quick ? "100 MB of replaced files" : "1 GB of replaced files", ours, "tar -xzf",
               bench::TarExtract(originals, g_root));
        Report("", ours, "tar -xzf; sync", bench::TarExtract(originals, g_root, true));
        std::filesystem::remove_all(originals);
    }
    std::filesystem::remove_all(g_root);
    return 0;
}
