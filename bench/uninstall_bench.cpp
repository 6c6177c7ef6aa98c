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

using bench::File;

std::string g_root;
std::string g_bin;

// Runs Setwright.exe with one job in the prefix; the seconds it took.
double RunSetwright(const std::string& prefix, const char* job, const char* argument) {
    const std::string log = g_root + "/run.log";
    std::filesystem::remove(log);
    auto start = std::chrono::steady_clock::now();
    pid_t child = bench::StartSetwright(prefix, log, job, argument);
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
    bench::MakeBenchProduct(prefix);
    const std::string folder = prefix + "/drive_c/Bench";
    if (replace) bench::WriteHostFiles(files, folder);

    const std::string stage = g_root + "/manifest";
    std::filesystem::remove_all(stage);
    std::vector<File> members;
    std::ostringstream json;
    json << bench::BenchManifestStart('6');
    std::string lastFolder;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].path;
        const std::string parent = path.substr(0, path.rfind('\\'));
        if (!replace && parent != lastFolder) {
            lastFolder = parent;
            json << ",\n  {\"Type\": \"CreateDirectory\", \"Data\": \"%ROOTDIR%\\\\" << bench::JsonText(parent) << "\"}";
        }
        const std::string member = "m" + std::to_string(i);
        // The replacement is a shorter text, so that the backups are what the run moves.
        members.push_back({"files\\" + member, replace ? "replaced" : files[i].content});
        json << ",\n  {\"Type\": \"" << (replace ? "ReplacePackedFile" : "InstallPackedFile") << "\", \"Name\": \""
             << member << "\", \"Data\": \"%ROOTDIR%\\\\" << bench::JsonText(path) << "\", \"File\": \"files/" << member << "\"}";
    }
    json << "\n ]}\n";
    bench::WriteHostFiles(members, stage);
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
    bench::WriteHostFiles(files, tree);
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
    g_root = bench::ScratchFolder("swuninstallbench");
    g_bin = bench::ProgramsFolder();
    std::mt19937 rng(20261218);
    const size_t scale = quick ? 10 : 1;
    {
        std::vector<File> files = bench::SmallFiles(10000 / scale, 1000 / scale, rng);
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
        bench::WriteHostFiles(large, originals);
        Report(quick ? "100 MB of replaced files" : "1 GB of replaced files", ours, "tar -xzf",
               bench::TarExtract(originals, g_root));
        Report("", ours, "tar -xzf; sync", bench::TarExtract(originals, g_root, true));
        std::filesystem::remove_all(originals);
    }
    std::filesystem::remove_all(g_root);
    return 0;
}
