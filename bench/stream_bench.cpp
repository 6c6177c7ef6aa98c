// Description stream and gzip throughput, each side by side with a reference on the same
// data in one run:
//   integrity check + full stream read   vs  cat FILE > /dev/null  and  zlib crc32 alone
//   ExtractFromDescription of a member   vs  gzip -dc MEMBER > FILE
//   CompressIntoDescription at level 5   vs  gzip -5 -c SOURCE > FILE
// Usage: stream_bench [MEGABYTES]   (default 100). Prints seconds, MB/s, ratios and the
// peak resident size, which must stay flat in the data size.
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compress/gzip.h"
#include "description/container.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

// The clock's starting point is arbitrary, so only differences between two calls mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Linux reports this peak in kB, and it never goes down again. RUSAGE_SELF leaves out child
// processes, so cat, gzip and cmp do not count.
long PeakKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Text-like data with some noise, written in pieces (never held whole in memory).
void MakeData(const std::string& hostPath, size_t bytes) {
    // The table has nine entries and is indexed below with rng() % 9, so the two must be changed
    // together.
    static const char* words[] = {"install ", "component ", "registry ", "Quillfen ", "\r\n",
                                  "version 3.0.11 ", "Program Files ", "backup ", "0x5FA92E00 "};
    // The fixed seed gives the same bytes on each run, so compression figures of separate runs can
    // be compared.
    std::mt19937 rng(42);
    FILE* f = fopen(hostPath.c_str(), "wb");
    std::string piece;
    size_t written = 0;
    while (written < bytes) {
        piece.clear();
        while (piece.size() < (1 << 20)) {
            // About one draw in six adds eight random bytes, which hardly compress; the others add
            // a word from the table.
            if (rng() % 6 == 0)
                for (int i = 0; i < 8; ++i) piece.push_back(static_cast<char>(rng()));
            else
                piece += words[rng() % 9];
        }
        // A piece can run a few bytes past 1 MiB, and the last one is cut to what is still wanted.
        // For 1 MiB in total, a piece of 1,048,580 bytes has 1,048,576 of them written.
        size_t n = std::min(piece.size(), bytes - written);
        fwrite(piece.data(), 1, n, f);
        written += n;
    }
    fclose(f);
}

// The time includes starting the shell and the command. A failing command is only reported on
// stderr and its time is still returned, so a row printed after such a message does not measure
// the full job.
double RunShell(const std::string& command) {
    double t = Now();
    if (system(command.c_str()) != 0) fprintf(stderr, "command failed: %s\n", command.c_str());
    return Now() - t;
}

void Row(const char* what, double seconds, double megabytes) {
    printf("  %-44s %8.3f s  %8.1f MB/s\n", what, seconds, megabytes / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? static_cast<size_t>(atoi(argv[1])) : 100;
    // Megabytes are counted as 2^20 bytes here: 100 gives 104,857,600.
    size_t bytes = megabytes << 20;
    char pattern[] = "/tmp/swbench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string root = pattern;
    std::string prefix = root + "/prefix";
    bool existed;
    std::string error;
    if (!InitMachine(prefix, {}, &existed, &error)) {
        fprintf(stderr, "init failed: %s\n", error.c_str());
        return 1;
    }
    SetMachinePrefix(prefix);
    std::string drive = prefix + "/drive_c/";
    MakeData(drive + "SOURCE.BIN", bytes);
    // Taken after the data is made, so that the figure printed at the end shows how much the
    // measured work itself added to the peak.
    long peakStart = PeakKb();
    printf("data: %zu MB, peak resident size before: %ld kB\n", megabytes, peakStart);

    // ---- 1. integrity check and full stream read of a container with the data as payload
    {
        BufferedFile* out = OpenBufferedFile("C:\\PLAIN.SWU", GENERIC_READ | GENERIC_WRITE, 0,
                                             nullptr, CREATE_ALWAYS, 0, nullptr);
        BufferedFile* in = OpenBufferedFile("C:\\SOURCE.BIN", GENERIC_READ, FILE_SHARE_READ,
                                            nullptr, OPEN_EXISTING, 0, nullptr);
        DescriptionBase = 0;
        WriteDescriptionTextHeader(out, UninstallationKindText);
        // This one buffer serves the copy into the container, the CRC loop and the reading back,
        // so the reference and the layer work with pieces of the same size.
        std::vector<BYTE> buf(32768);
        DWORD got;
        while (ReadBufferedFile(in, buf.data(), 32768, &got)) WriteDescriptionBlock(out, buf.data(), got);
        // Sealing comes after the last block and before the close; the integrity check further
        // down runs on the sealed file.
        SealDescription(out);
        CloseBufferedFile(out);
        CloseBufferedFile(in);
        std::string file = drive + "PLAIN.SWU";
        RunShell("cat '" + file + "' > /dev/null");  // warm the cache

        double tCat = RunShell("cat '" + file + "' > /dev/null");
        double t = Now();
        FILE* f = fopen(file.c_str(), "rb");
        // With a null buffer crc32 returns its starting value, and each piece read then continues
        // from the result before it.
        uLong crc = crc32(0, Z_NULL, 0);
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) crc = crc32(crc, buf.data(), n);
        fclose(f);
        double tCrc = Now() - t;

        // Our time runs from opening to closing the container, as the CRC loop's time includes its
        // fopen and fclose.
        t = Now();
        BufferedFile* d = OpenBufferedFile("C:\\PLAIN.SWU", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        // No seek stands between this check and the read loop, so the stream is read from where
        // the check leaves the file. Code that changes the position in between would change what
        // is read. The comparison of total with bytes covers the length, not the content.
        int ok = CheckDescriptionIntegrity(d);
        size_t total = 0;
        while ((got = ReadDescriptionBlock(d, buf.data(), 32768)) > 0) total += got;
        CloseBufferedFile(d);
        double tOurs = Now() - t;
        printf("\nintegrity check + stream read (%s, %zu bytes read back)\n",
               ok && total == bytes ? "ok" : "FAILED", total);
        Row("cat FILE > /dev/null", tCat, megabytes);
        Row("zlib crc32 alone (fread + crc32)", tCrc, megabytes);
        Row("CheckDescriptionIntegrity + ReadDescriptionBlock", tOurs, megabytes);
        printf("  ratio cat/ours %.2f   crc32/ours %.2f\n", tCat / tOurs, tCrc / tOurs);
        std::filesystem::remove(file);
    }

    // ---- 2. compression at level 5, and 3. extraction of the member
    {
        std::string source = drive + "SOURCE.BIN";
        double tGzip = RunShell("gzip -5 -c '" + source + "' > '" + root + "/ref.gz'");

        // The level is set before the member is written and matches the -5 of the gzip reference.
        SetCompressionLevel(5);
        double t = Now();
        // CompressIntoDescription is given no file, only the global handle tells it where to
        // write, so this has to be set first and stay open until the container is sealed.
        OpenDescriptionHandle = OpenBufferedFile("C:\\PACKED.SWU", GENERIC_READ | GENERIC_WRITE, 0,
                                                 nullptr, CREATE_ALWAYS, 0, nullptr);
        WriteDescriptionTextHeader(OpenDescriptionHandle, UninstallationKindText);
        // Filled in by the compression. The offset and length locate the member, and all five
        // values are handed back to ExtractFromDescription below, so they must be kept until then.
        DWORD offset = 0, length = 0, th = 0, tl = 0, attributes = 0;
        int ok = CompressIntoDescription(&offset, &length, &th, &tl, &attributes, "C:\\SOURCE.BIN");
        WriteDescriptionByte(OpenDescriptionHandle, 0);
        SealDescription(OpenDescriptionHandle);
        CloseBufferedFile(OpenDescriptionHandle);
        // Creating, sealing and closing the container are included in our time, as starting the
        // shell and gzip is in the reference.
        double tOurs = Now() - t;
        printf("\ncompression at level 5 (%s, member %u bytes)\n", ok ? "ok" : "FAILED", length);
        Row("gzip -5 -c SOURCE > FILE", tGzip, megabytes);
        Row("CompressIntoDescription (+ seal)", tOurs, megabytes);
        printf("  ratio gzip/ours %.2f (goal 0.75 or better)\n", tGzip / tOurs);

        // Opened again for reading only, through the same global, since ExtractFromDescription
        // takes no file argument either.
        OpenDescriptionHandle = OpenBufferedFile("C:\\PACKED.SWU", GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr);
        CheckDescriptionIntegrity(OpenDescriptionHandle);
        // The member as stored is a gzip file: the reference decompresses exactly it.
        ExtractFromDescription(offset, length, 0, 0, 0, "C:\\MEMBER.GZ", 0, false);
        std::string member = drive + "MEMBER.GZ";
        // Reading from standard input keeps gzip from judging the file by the ending of its name.
        double tGunzip = RunShell("gzip -dc < '" + member + "' > '" + root + "/ref.out'");
        t = Now();
        // The same offset and length as for MEMBER.GZ, but with true as the last argument: this
        // call writes the unpacked content, the earlier one the member as stored.
        ok = ExtractFromDescription(offset, length, th, tl, attributes, "C:\\RESULT.BIN",
                                    PackageDataLevel, true);
        double tExtract = Now() - t;
        CloseBufferedFile(OpenDescriptionHandle);
        // The file is closed, so the global must not keep a handle that later code could take for
        // an open one.
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        // cmp returns 0 only if both files are equal byte for byte. It runs after the time is
        // taken, so it does not slow the figure.
        bool same = system(("cmp -s '" + source + "' '" + drive + "RESULT.BIN'").c_str()) == 0;
        printf("\nextraction of the member (%s, %s)\n", ok ? "ok" : "FAILED",
               same ? "identical" : "DIFFERENT");
        Row("gzip -dc MEMBER > FILE", tGunzip, megabytes);
        Row("ExtractFromDescription", tExtract, megabytes);
        printf("  ratio gzip/ours %.2f (goal 0.75 or better)\n", tGunzip / tExtract);
    }

    // The difference between the two figures is the memory the runs added. It should stay about
    // the same when the size argument grows, as the data passes through in pieces.
    printf("\npeak resident size: %ld kB (before the runs: %ld kB)\n", PeakKb(), peakStart);
    std::filesystem::remove_all(root);
    return 0;
}
