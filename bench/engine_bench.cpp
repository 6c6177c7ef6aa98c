// Install throughput of the engine against tar, measured side by side in one run:
//  - many small files (1 to 16 KB) in 1,000 folders and in one folder: load, prepare and
//    the install calling sequence of a package of them, against `tar -xzf` of the same
//    files packed at gzip -6 and against `dpkg --root=R -i` of a .deb of them; the ratios
//    are their times over ours (above 1: we are faster); and the system calls per file
//    of our install (strace -c attached for the install alone);
//  - a few large packed files: the same against `tar -xzf`;
//  - prepare plus execute per record for 10,000 and 100,000 records (folder records that
//    find their folder present), whose ratio shows that the cost per record stays flat.
//
// Each comparison runs in several trials, ours and the reference's one after the other in
// each, and prints the median of the trials' ratios (the machine is shared and noisy).
//
// usage: engine_bench [--quick] [--trials N]   (--quick: a tenth of the sizes; 3 trials)
#include <stdlib.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_reference.h"
#include "compress/gzip.h"
#include "description/container.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

using bench::Content;
using bench::File;
using bench::Run;
using bench::Seconds;
using bench::WriteHostFiles;

std::string g_root;
int g_machines = 0;
int g_trials = 3;

// A fresh machine made the process's machine.
void NewMachine() {
    ClosePackageFile();   // the engine keeps the last machine's package open
    ResetBackupNames();   // and the backup names it gave out (one install per process)
    CloseRegistryDatabase();
    std::string prefix = g_root + "/machine" + std::to_string(++g_machines);
    MachineOptions options;
    bool existed = false;
    std::string error;
    if (!InitMachine(prefix, options, &existed, &error)) {
        std::fprintf(stderr, "engine_bench: %s\n", error.c_str());
        std::exit(1);
    }
    SetMachinePrefix(prefix);
}

char* Copy(const std::string& text) { return DuplicateText(text.c_str()); }

// A package of the files below the Windows component (C:\WINDOWS\BENCH\...), written
// into the current machine at C:\BENCH.SWI: one CreateDirectory per folder, one
// InstallPackedFile per file.
void WritePackage(const std::vector<File>& files, const std::vector<std::string>& folders) {
    BufferedFile* f =
        OpenBufferedFile("C:\\BENCH.SWI", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DescriptionBase = 0;
    WriteDescriptionStartFor(f, 'I', InstallationKindText, NewestFormatVersion);
    BufferedFile* saved = OpenDescriptionHandle;
    OpenDescriptionHandle = f;
    SetCompressionLevel(6);
    CreateDirectoryA("C:\\SRC", nullptr);
    std::vector<ActionRecord> records;
    ActionRecord begin{};
    begin.Type = BeginComponent;
    begin.Phase = 'N';
    begin.Text = Copy("Windows");
    records.push_back(begin);
    std::vector<std::string> all = {"BENCH"};
    for (const std::string& folder : folders) all.push_back("BENCH\\" + folder);
    for (const std::string& folder : all) {
        ActionRecord r{};
        r.Type = CreateDirectory;
        r.Phase = 'N';
        r.Data = Copy(folder);
        records.push_back(r);
    }
    for (const File& file : files) {
        HANDLE h = CreateFileA("C:\\SRC\\F", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(h, file.content.data(), static_cast<DWORD>(file.content.size()), &written, nullptr);
        CloseHandle(h);
        ActionRecord r{};
        r.Type = InstallPackedFile;
        r.Phase = 'N';
        DWORD th, tl, attributes;
        CompressIntoDescription(&r.DataOffset, &r.DataLength, &th, &tl, &attributes, "C:\\SRC\\F");
        r.NewSize = static_cast<DWORD>(file.content.size());
        r.Name = Copy("F");
        r.Data = Copy("BENCH\\" + file.path);
        r.Attributes = FILE_ATTRIBUTE_ARCHIVE;
        records.push_back(r);
    }
    PackageHeader h{};
    h.PackageName = Copy("BENCH");
    h.ProductName = Copy("Tracer");
    h.ProductVersion = Copy("5.1");
    h.BackupComponent = Copy("Windows");
    h.UninstallDataMode = '-';
    h.BackupCompression = '9';
    WritePackageHeaderFor(f, &h, NewestFormatVersion);
    for (const ActionRecord& r : records) WriteRecordFields(f, &r, NewestFormatVersion);
    WriteDescriptionByte(f, 0);
    SealDescription(f);
    CloseBufferedFile(f);
    OpenDescriptionHandle = saved;
    DeleteFileA("C:\\SRC\\F");
    SetCompressionLevel(5);
}

// Load, prepare and the install calling sequence of C:\BENCH.SWI; seconds.
double InstallPackage() {
    auto start = std::chrono::steady_clock::now();
    std::strcpy(PackagePath, "C:\\BENCH.SWI");
    DescriptionBase = 0;
    DescriptionFileName[0] = 0;
    BufferedFile* f = OpenBufferedFile(PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    ActionRecord* list = LoadDescription(f, nullptr, 'I');
    CloseBufferedFile(f);
    if (!list) {
        std::fprintf(stderr, "the package does not load\n");
        std::exit(1);
    }
    list = PrepareActions(list);
    ActionRecord* collected = nullptr;
    CancelState = 0;
    int result = ExecuteInstallSequence(list, &collected);
    double t = Seconds(start);
    if (result != 0) {
        std::fprintf(stderr, "the install failed: %d\n", result);
        std::exit(1);
    }
    return t;
}

// The same files on the host, as a tar archive (gzip -6) and a .deb (gzip -6) below
// g_root, made once for the trials.
std::string MakeReference(const std::vector<File>& files, bool withDeb, std::string* deb) {
    const std::string src = g_root + "/reference-src";
    std::filesystem::remove_all(src);
    WriteHostFiles(files, src);
    const std::string archive = bench::MakeTarArchive(src, g_root);
    if (withDeb) *deb = bench::MakeDeb(src, g_root);
    std::filesystem::remove_all(src);
    return archive;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A fresh machine holding the package written in the first one (its host file copied).
void NewMachineWithPackage(const std::string& package) {
    NewMachine();
    std::filesystem::copy_file(package, WindowsToHostPath("C:\\BENCH.SWI"),
                               std::filesystem::copy_options::overwrite_existing);
}

// System calls made by f, counted by strace attached to this process while f runs; -1
// when strace cannot attach.
template <typename F>
long CountSystemCalls(F f) {
    const std::string out = g_root + "/strace.txt";
    const std::string self = std::to_string(getpid());
    pid_t tracer = fork();
    if (tracer == 0) {
        execlp("strace", "strace", "-c", "-S", "calls", "-q", "-o", out.c_str(), "-p", self.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(500000);  // time to attach
    f();
    kill(tracer, SIGINT);
    int status = 0;
    waitpid(tracer, &status, 0);
    FILE* in = std::fopen(out.c_str(), "r");
    if (!in) return -1;
    long calls = -1;
    char line[512];
    int shown = 0;
    while (std::fgets(line, sizeof line, in)) {
        // The five most frequent calls (sorted by count).
        if (std::isdigit(static_cast<unsigned char>(line[strspn(line, " ")])) && !std::strstr(line, "total") && shown < 5) {
            std::printf("%-20s   %s", "", line);
            ++shown;
        }
        if (!std::strstr(line, "total")) continue;
        double percent = 0, seconds = 0;
        long usecs = 0, count = 0;
        if (std::sscanf(line, "%lf %lf %ld %ld", &percent, &seconds, &usecs, &count) == 4) calls = count;
        else if (std::sscanf(line, "%lf %lf %ld", &percent, &seconds, &count) == 3) calls = count;
    }
    std::fclose(in);
    return calls;
}

void CompareWithTar(const char* label, const std::vector<File>& files, const std::vector<std::string>& folders,
                    bool withDpkg) {
    NewMachine();
    WritePackage(files, folders);
    const std::string package = g_root + "/bench.swi";
    std::filesystem::copy_file(WindowsToHostPath("C:\\BENCH.SWI"), package,
                               std::filesystem::copy_options::overwrite_existing);
    std::string deb;
    const std::string archive = MakeReference(files, withDpkg, &deb);
    std::vector<double> ours, tarRatio, dpkgRatio;
    double tarTime = 0, dpkgTime = 0;
    for (int trial = 0; trial < g_trials; ++trial) {
        if (trial) NewMachineWithPackage(package);
        const double engine = InstallPackage();
        ours.push_back(engine);
        tarTime = bench::ExtractTar(archive, g_root);
        tarRatio.push_back(tarTime / engine);
        if (withDpkg) {
            dpkgTime = bench::InstallDeb(deb, g_root);
            dpkgRatio.push_back(dpkgTime / engine);
        }
    }
    std::printf("%-20s engine %8.3f s   tar -xzf %8.3f s   ratio tar/engine %.2f   (median of %d; ratios", label,
                Median(ours), tarTime, Median(tarRatio), g_trials);
    for (double r : tarRatio) std::printf(" %.2f", r);
    std::printf(")\n");
    if (!withDpkg) return;
    std::printf("%-20s engine %8.3f s   dpkg -i  %8.3f s   ratio dpkg/engine %.2f   (ratios", "", Median(ours), dpkgTime,
                Median(dpkgRatio));
    for (double r : dpkgRatio) std::printf(" %.2f", r);
    std::printf(")\n");
    NewMachineWithPackage(package);
    long calls = CountSystemCalls([] { InstallPackage(); });
    if (calls >= 0)
        std::printf("%-20s system calls per file of the install: %.1f\n", "", static_cast<double>(calls) / files.size());
}

// Prepare plus execute of count folder records whose folder is present; seconds per record.
double PerRecord(size_t count) {
    NewMachine();
    PackageHeader* h = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    h->ProductName = Copy("Tracer");
    h->PackageName = Copy("BENCH");
    h->UninstallDataMode = '-';
    Component* c = FindOrAddComponent(h, "Windows");
    CreateDirectoryA("C:\\WINDOWS\\PRESENT", nullptr);
    std::vector<ActionRecord*> records(count);
    for (size_t i = 0; i < count; ++i) {
        ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        r->Type = CreateDirectory;
        r->Header = h;
        r->Component = c;
        r->Phase = 'N';
        r->Resolved = '-';
        r->Origin = 'I';
        r->Data = Copy("PRESENT");
        if (i) records[i - 1]->Next = r;
        records[i] = r;
    }
    auto start = std::chrono::steady_clock::now();
    ActionRecord* list = PrepareActions(records[0]);
    ActionRecord* collected = nullptr;
    CancelState = 0;
    ExecuteInstallSequence(list, &collected);
    return Seconds(start) / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) g_trials = std::max(1, std::atoi(argv[++i]));
    }
    const size_t scale = quick ? 10 : 1;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/setwright-engine-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) return 1;
    g_root = pattern;
    SilentMode = 1;

    std::mt19937 rng(7);
    const size_t smallCount = 10000 / scale;
    std::vector<File> spread, flat;
    std::vector<std::string> folders;
    const size_t folderCount = 1000 / scale;
    for (size_t i = 0; i < folderCount; ++i) folders.push_back("D" + std::to_string(i));
    for (size_t i = 0; i < smallCount; ++i) {
        std::string content = Content(1024 + rng() % (15 * 1024), rng);
        spread.push_back({folders[i % folderCount] + "\\F" + std::to_string(i) + ".DAT", content});
        flat.push_back({"ONE\\F" + std::to_string(i) + ".DAT", content});
    }
    std::printf("small files: %zu of 1-16 KB\n", smallCount);
    CompareWithTar("in 1,000 folders", spread, folders, true);
    CompareWithTar("in one folder", flat, {"ONE"}, true);

    std::vector<File> large;
    for (int i = 0; i < 4; ++i) large.push_back({"LARGE\\L" + std::to_string(i) + ".BIN", Content(50u * 1024 * 1024 / scale, rng)});
    std::printf("large files: 4 of %zu MB\n", 50 / scale);
    CompareWithTar("four large files", large, {"LARGE"}, false);

    const size_t few = 10000 / scale, many = 100000 / scale;
    // Trials of both sizes one after the other; the medians per record and of the ratios.
    std::vector<double> fewTimes, manyTimes, growth;
    for (int trial = 0; trial < g_trials; ++trial) {
        fewTimes.push_back(PerRecord(few));
        manyTimes.push_back(PerRecord(many));
        growth.push_back(manyTimes.back() / fewTimes.back());
    }
    const double perFew = Median(fewTimes), perMany = Median(manyTimes);
    std::printf("prepare + execute per record: %zu records %.2f us, %zu records %.2f us, ratio %.2f   (ratios", few,
                perFew * 1e6, many, perMany * 1e6, Median(growth));
    for (double g : growth) std::printf(" %.2f", g);
    std::printf(")\n");

    CloseRegistryDatabase();
    std::filesystem::remove_all(g_root);
    return 0;
}
