// What the benchmarks compare with: the files of a host folder unpacked by `tar -xzf` of
// a gzip -6 archive, and installed by `dpkg --root=R -i` of a .deb (gzip -6) of them,
// each timed alone (the archive and the package are made before the clock starts). Also
// the test content: text-like bytes that compress as program files and documents do.
#pragma once
#include <stdlib.h>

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

// Seconds of `tar -xzf` of the files below src (archived at gzip -6 below work first);
// with durable, followed by one `sync -f` of the file system it wrote to, as an installer
// that reports success only once its files are on disk does.
inline double TarExtract(const std::string& src, const std::string& work, bool durable = false) {
    const std::string out = work + "/tar-out", archive = work + "/files.tar.gz";
    std::filesystem::remove_all(out);
    Run("tar -I 'gzip -6' -cf " + archive + " -C " + src + " .");
    std::filesystem::create_directories(out);
    auto start = std::chrono::steady_clock::now();
    Run("tar -xzf " + archive + " -C " + out + (durable ? " && sync -f " + out : ""));
    double seconds = Seconds(start);
    std::filesystem::remove_all(out);
    std::filesystem::remove(archive);
    return seconds;
}

// Seconds of `dpkg --root=R -i` of a .deb of the files below src into an empty dpkg root.
inline double DpkgInstall(const std::string& src, const std::string& work) {
    const std::string stage = work + "/deb", root = work + "/dpkg-root", deb = work + "/bench.deb";
    std::filesystem::remove_all(stage);
    std::filesystem::remove_all(root);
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
    for (const char* d : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"})
        std::filesystem::create_directories(root + d);
    for (const char* f : {"/var/lib/dpkg/status", "/var/lib/dpkg/available"}) std::fclose(std::fopen((root + f).c_str(), "w"));
    auto start = std::chrono::steady_clock::now();
    Run("dpkg --root=" + root + " --force-not-root --force-bad-path --force-script-chrootless --log=/dev/null -i " +
        deb + " >/dev/null");
    double seconds = Seconds(start);
    std::filesystem::remove_all(root);
    std::filesystem::remove(deb);
    return seconds;
}

}  // namespace bench
