// What the benchmarks compare with: the files of a host folder unpacked by `tar -xzf` of
// a gzip -6 archive, and installed by `dpkg --root=R -i` of a .deb (gzip -6) of them,
// each timed alone (the archive and the package are made before the clock starts). Also
// the test content: text-like bytes that compress as program files and documents do.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

inline std::string Content(size_t n, std::mt19937& rng) {
    static const char* words[] = {"setup ", "file ", "version ", "Quillfen ", "\r\n", "data ", "registry "};
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        if (rng() % 8 == 0)
            s.push_back(static_cast<char>(rng()));
        else
            s += words[rng() % 7];
    }
    s.resize(n);
    return s;
}

struct File {
    std::string path;  // relative, with backslashes
    std::string content;
};

// The folder of the built programs (bench/ and bin/ are siblings in the build folder).
inline std::string ProgramsFolder() {
    return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/bin";
}

// A new scratch folder named after the benchmark (below /tmp); exits when it cannot be made.
inline std::string ScratchFolder(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        std::exit(1);
    }
    return pattern;
}

// count files of 1 to 16 KB spread over folders ("dNNNN\\fNNNNN.txt"), grouped by folder
// as a package lists them.
inline std::vector<File> SmallFiles(size_t count, size_t folders, std::mt19937& rng) {
    std::vector<File> files;
    for (size_t i = 0; i < count; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "d%04zu\\f%05zu.txt", i % folders, i);
        files.push_back({path, Content(1024 + rng() % (15 * 1024), rng)});
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const File& a, const File& b) { return a.path.substr(0, 5) < b.path.substr(0, 5); });
    return files;
}

// A text as the content of a JSON string (for the manifests the benchmarks build).
inline std::string JsonText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The files as host files below folder.
inline void WriteHostFiles(const std::vector<File>& files, const std::string& folder) {
    for (const File& file : files) {
        std::string path = file.path;
        for (char& c : path)
            if (c == '\\') c = '/';
        std::filesystem::path p = folder + "/" + path;
        std::filesystem::create_directories(p.parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(file.content.data(), 1, file.content.size(), f);
        std::fclose(f);
    }
}

// A fresh machine at prefix with the stand-in product Bench 1.0 (component Main at
// C:\Bench, with its program BENCH.EXE), made with the build's setwright-machine.
inline void MakeBenchProduct(const std::string& prefix) {
    const std::string m = ProgramsFolder() + "/setwright-machine --prefix " + prefix + " ";
    Run(m + "init >/dev/null");
    Run(m + "reg set 'HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Bench\\1.0\\Components\\Main' RootDir 'C:\\Bench'");
    Run(m + "write 'C:\\Bench\\BENCH.EXE' 'the product' >/dev/null");
}

// The start of the manifest of a package BENCH for that product, up to its
// CreateUninstallData record; the file records follow, each after a comma.
inline std::string BenchManifestStart(char backupCompression) {
    return std::string(R"({"FormatVersion": "3.0.2", "DeflateLevel": 6, "Header": {"PackageName": "BENCH", "PackageDescription": "Bench",
  "ProductName": "Bench", "ProductVersion": "1.0", "PackageKindWord": "Extrakit", "BackupComponent": "Main",
  "UninstallDataMode": "B", "BackupCompression": ")") + backupCompression + R"(", "UninstallEntryMode": "R", "BuildDate": "2026-12-18", "VersionMatch": 150},
 "Records": [
  {"Type": "BeginUninstallSection"},
  {"Type": "BeginComponent", "Text": "Main"},
  {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\Bench\\%V%\\Components\\Main", "Data": "RootDir", "SourcePath": "BENCH.EXE"},
  {"Type": "CreateUninstallData"})";
}

// Starts Setwright.exe of the build with one job in the machine of prefix, silently,
// its run log at log; the child's process id.
inline pid_t StartSetwright(const std::string& prefix, const std::string& log, const char* job, const char* argument) {
    pid_t child = fork();
    if (child == 0) {
        setenv("SETWRIGHT_PREFIX", prefix.c_str(), 1);
        setenv("SETWRIGHT_UI", "none", 1);
        setenv("SETWRIGHT_LOG", log.c_str(), 1);
        const std::string exe = ProgramsFolder() + "/Setwright.exe";
        execl(exe.c_str(), exe.c_str(), job, argument, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The files below src archived by tar at gzip -6 below work; the archive's path.
inline std::string MakeTarArchive(const std::string& src, const std::string& work) {
    const std::string archive = work + "/files.tar.gz";
    Run("tar -I 'gzip -6' -cf " + archive + " -C " + src + " .");
    return archive;
}

// Seconds of `tar -xzf` of the archive into an empty folder below work; with durable,
// followed by one `sync -f` of the file system it wrote to, as an installer that reports
// success only once its files are on disk does.
inline double ExtractTar(const std::string& archive, const std::string& work, bool durable = false) {
    const std::string out = work + "/tar-out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    auto start = std::chrono::steady_clock::now();
    Run("tar -xzf " + archive + " -C " + out + (durable ? " && sync -f " + out : ""));
    double seconds = Seconds(start);
    std::filesystem::remove_all(out);
    return seconds;
}

// Both: archive, then the timed unpacking.
inline double TarExtract(const std::string& src, const std::string& work, bool durable = false) {
    const std::string archive = MakeTarArchive(src, work);
    const double seconds = ExtractTar(archive, work, durable);
    std::filesystem::remove(archive);
    return seconds;
}

// A .deb (gzip -6) of the files below src, made below work; its path.
inline std::string MakeDeb(const std::string& src, const std::string& work) {
    const std::string stage = work + "/deb", deb = work + "/bench.deb";
    std::filesystem::remove_all(stage);
    std::filesystem::create_directories(stage + "/DEBIAN");
    std::filesystem::create_directories(stage + "/opt");
    FILE* control = std::fopen((stage + "/DEBIAN/control").c_str(), "w");
    std::fputs("Package: swbench\nVersion: 1.0\nArchitecture: all\nMaintainer: bench <bench@example.invalid>\n"
               "Description: bench files\n",
               control);
    std::fclose(control);
    Run("cp -a " + src + " " + stage + "/opt/bench");
    Run("dpkg-deb --root-owner-group -Zgzip -z6 --build " + stage + " " + deb + " >/dev/null");
    std::filesystem::remove_all(stage);
    return deb;
}

// Seconds of `dpkg --root=R -i` of the .deb into an empty dpkg root below work.
inline double InstallDeb(const std::string& deb, const std::string& work) {
    const std::string root = work + "/dpkg-root";
    std::filesystem::remove_all(root);
    for (const char* d : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"})
        std::filesystem::create_directories(root + d);
    for (const char* f : {"/var/lib/dpkg/status", "/var/lib/dpkg/available"}) std::fclose(std::fopen((root + f).c_str(), "w"));
    auto start = std::chrono::steady_clock::now();
    Run("dpkg --root=" + root + " --force-not-root --force-bad-path --force-script-chrootless --log=/dev/null -i " +
        deb + " >/dev/null");
    double seconds = Seconds(start);
    std::filesystem::remove_all(root);
    return seconds;
}

// Both: the package, then the timed install.
inline double DpkgInstall(const std::string& src, const std::string& work) {
    const std::string deb = MakeDeb(src, work);
    const double seconds = InstallDeb(deb, work);
    std::filesystem::remove(deb);
    return seconds;
}

}  // namespace bench
