// The package tools side by side in one run, as ratios:
//   setwright-pack --threads 1 (one member after another)  vs  --threads N (all cores)
//   on 4 large files and on 10,000 small ones; both packages compared byte for byte;
//   setwright-inspect --extract of the small-file package  vs  tar -xzf of the same files;
//   the same with the author's HeaderText1 (the level found from the members)  vs  without;
//   packing 30,000 distinct components  vs  30,000 records of one component.
// Usage: pack_bench [LARGE_MEGABYTES [SMALL_COUNT]]   (default 32 and 10000). Each
// command runs three times in turn; the best time of each counts.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The folder of the built programs, beside this program's bench/ folder.
std::string ProgramFolder() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "bin";
    self[n] = 0;
    return std::filesystem::path(self).parent_path().parent_path().string() + "/bin";
}

double RunShell(const std::string& command) {
    double t = Now();
    if (system(command.c_str()) != 0) fprintf(stderr, "command failed: %s\n", command.c_str());
    return Now() - t;
}

// Text-like data with some noise.
std::string MakeData(size_t bytes, unsigned seed) {
    static const char* words[] = {"install ", "component ", "registry ", "Quillfen ", "\r\n",
                                  "version 3.0.11 ", "Program Files ", "backup ", "0x5FA92E00 "};
    std::mt19937 rng(seed);
    std::string data;
    data.reserve(bytes + 64);
    while (data.size() < bytes) {
        if (rng() % 6 == 0)
            for (int i = 0; i < 8; ++i) data.push_back(static_cast<char>(rng()));
        else
            data += words[rng() % 9];
    }
    data.resize(bytes);
    return data;
}

// A manifest packing every file of folder/files, one InstallPackedFile record each; with
// headerText, the author's HeaderText1 (name: the manifest's file name).
void WriteManifest(const std::string& folder, size_t count, const char* name = "manifest.json",
                   const char* headerText = nullptr) {
    std::ofstream m(folder + "/" + name);
    m << "{\"Header\": {\"PackageName\": \"Bench\", \"ProductName\": \"Tracer\", \"ProductVersion\": \"5.1\"";
    if (headerText) m << ", \"HeaderText1\": \"" << headerText << "\"";
    m << "},\n \"Records\": [{\"Type\": \"BeginComponent\", \"Text\": \"Main\"}";
    for (size_t i = 0; i < count; ++i)
        m << ",\n  {\"Type\": \"InstallPackedFile\", \"Name\": \"f" << i << ".txt\", \"Data\": \"%ROOTDIR%\\\\F" << i
          << ".TXT\", \"File\": \"files/f" << i << ".txt\"}";
    m << "]}\n";
}

void MakeSet(const std::string& folder, size_t count, size_t bytes) {
    std::filesystem::create_directories(folder + "/files");
    for (size_t i = 0; i < count; ++i) {
        std::ofstream f(folder + "/files/f" + std::to_string(i) + ".txt", std::ios::binary);
        f << MakeData(bytes, static_cast<unsigned>(i + 1));
    }
    WriteManifest(folder, count);
}

// Records that each name a component: distinct ones (Part N) or all the same one.
void WriteComponentManifest(const std::string& path, size_t count, bool distinct) {
    std::ofstream m(path);
    m << "{\"Header\": {\"PackageName\": \"Bench\", \"ProductName\": \"Tracer\", \"ProductVersion\": \"5.1\"},\n"
         " \"Records\": [";
    for (size_t i = 0; i < count; ++i)
        m << (i ? ",\n  " : "") << "{\"Type\": \"BeginComponent\", \"Text\": \"Part " << (distinct ? i : 0) << "\"}";
    m << "]}\n";
}

// The best of three runs of each command, in turn.
void BestOfThree(const std::string& a, const std::string& b, double* ta, double* tb) {
    *ta = *tb = 1e9;
    for (int round = 0; round < 3; ++round) {
        *ta = std::min(*ta, RunShell(a));
        *tb = std::min(*tb, RunShell(b));
    }
}

bool SameFiles(const std::string& a, const std::string& b) {
    return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

// Peak resident size of the largest child waited for so far, in kB.
long ChildPeakKb() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

void ComparePack(const char* what, const std::string& folder, const std::string& bin, unsigned threads, double goal) {
    const std::string pack = "'" + bin + "/setwright-pack' '" + folder + "/manifest.json' -o '" + folder;
    const std::string one = pack + "/one.swi' --threads 1", many = pack + "/many.swi' --threads " + std::to_string(threads);
    double tOne, tMany;
    BestOfThree(one, many, &tOne, &tMany);
    const bool same = SameFiles(folder + "/one.swi", folder + "/many.swi");
    printf("\n%s (%s)\n", what, same ? "packages identical" : "PACKAGES DIFFER");
    printf("  %-44s %8.3f s\n", "setwright-pack --threads 1", tOne);
    printf("  %-44s %8.3f s\n", ("setwright-pack --threads " + std::to_string(threads)).c_str(), tMany);
    printf("  ratio one/many %.2f (goal %.1f or better)\n", tOne / tMany, goal);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t largeMb = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 32;
    const size_t smallCount = argc > 2 ? static_cast<size_t>(atoi(argv[2])) : 10000;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::string bin = ProgramFolder();
    char pattern[] = "/tmp/swpackbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    const std::string large = root + "/large", small = root + "/small";
    MakeSet(large, 4, largeMb << 20);
    MakeSet(small, smallCount, 1024);
    printf("4 files of %zu MB, %zu files of 1 KB, %u threads\n", largeMb, smallCount, threads);

    ComparePack("packing 4 large files", large, bin, threads, 3.0);
    ComparePack("packing the small files", small, bin, threads, 1.5);

    // Extraction of the small-file package beside tar of the same files.
    RunShell("cd '" + small + "' && tar -czf ref.tgz files");
    const std::string extract = "rm -rf '" + small + "/out' && '" + bin + "/setwright-inspect' --extract '" + small +
                                "/out' '" + small + "/many.swi' > /dev/null";
    const std::string untar = "rm -rf '" + small + "/ref' && mkdir '" + small + "/ref' && tar -xzf '" + small +
                              "/ref.tgz' -C '" + small + "/ref'";
    double tOurs, tTar;
    BestOfThree(extract, untar, &tOurs, &tTar);
    printf("\nextraction of the small files\n");
    printf("  %-44s %8.3f s\n", "tar -xzf", tTar);
    printf("  %-44s %8.3f s\n", "setwright-inspect --extract", tOurs);
    printf("  ratio tar/ours %.2f\n", tTar / tOurs);

    // The same package with the author's header text: the level comes from the members.
    WriteManifest(small, smallCount, "authored.json", "Built by hand");
    RunShell("'" + bin + "/setwright-pack' '" + small + "/authored.json' -o '" + small + "/authored.swi'");
    const std::string authored = "rm -rf '" + small + "/out' && '" + bin + "/setwright-inspect' --extract '" + small +
                                 "/out' '" + small + "/authored.swi' > /dev/null";
    double tAuthored;
    BestOfThree(extract, authored, &tOurs, &tAuthored);
    printf("\nextraction with the author's header text (the level found from the members)\n");
    printf("  %-44s %8.3f s\n", "setwright-inspect --extract (builder's note)", tOurs);
    printf("  %-44s %8.3f s\n", "setwright-inspect --extract (author's text)", tAuthored);
    printf("  ratio note/author %.2f\n", tOurs / tAuthored);

    // Components: distinct ones against one named again and again.
    WriteComponentManifest(root + "/distinct.json", 30000, true);
    WriteComponentManifest(root + "/same.json", 30000, false);
    double tDistinct, tSame;
    BestOfThree("'" + bin + "/setwright-pack' '" + root + "/distinct.json' -o '" + root + "/d.swi'",
                "'" + bin + "/setwright-pack' '" + root + "/same.json' -o '" + root + "/s.swi'", &tDistinct, &tSame);
    printf("\npacking 30,000 records that name components\n");
    printf("  %-44s %8.3f s\n", "all the same component", tSame);
    printf("  %-44s %8.3f s\n", "30,000 distinct components", tDistinct);
    printf("  ratio same/distinct %.2f\n", tSame / tDistinct);
    printf("\npeak resident size of the largest child: %ld kB\n", ChildPeakKb());
    std::filesystem::remove_all(root);
    return 0;
}
