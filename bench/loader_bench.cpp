// Load time of description files against their size: packages of 10,000 to 100,000
// records, and packages of 128 MB to 1 GB of packed data. For each, the integrity check
// alone (its read and CRC of every payload byte) and the whole load are timed; the
// record pass is the difference. Prints per-record and per-megabyte costs (load time
// must grow linearly) and the ratio of the record pass to the integrity check of the
// same bytes. The record lists also show, measured in the same run, what descrambling
// the record bytes alone costs (ReadDescriptionBlock from the first record to the end,
// nothing parsed or kept): the part of the record pass that the stream's key chain fixes,
// since every record byte must pass through it.
//
// usage: loader_bench [--quick] [--records]
//   --quick: a tenth of the sizes; --records: the record lists only
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "description/container.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

// The same Windows path serves writing and reading: StartPackage creates the file anew for each
// size, so one package exists at a time and Measure always reads the latest.
const char PackagePath[] = "C:\\BENCH.SWI";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns the file open and positioned after the start block, so a caller may write packed data
// next. It must then go to FinishPackage, which seals and closes it.
BufferedFile* StartPackage() {
    BufferedFile* f = OpenBufferedFile(PackagePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_BUFFERED_FILE) {
        std::fprintf(stderr, "cannot create the package\n");
        std::exit(1);
    }
    DescriptionBase = 0;
    WriteDescriptionStartFor(f, 'I', InstallationKindText, NewestFormatVersion);
    return f;
}

// The order of writing is the layout: header fields, records, a zero byte where another record
// would begin, then the seal, which comes last because the integrity check covers the bytes before
// it. The header's texts are literals in a local struct, so it is not given to FreePackageHeader,
// unlike the header that a load returns.
void FinishPackage(BufferedFile* f, const std::vector<ActionRecord>& records) {
    PackageHeader h{};
    h.PackageName = const_cast<char*>("BENCH");
    h.ProductName = const_cast<char*>("Tracer");
    h.ProductVersion = const_cast<char*>("5.1");
    h.BackupCompression = '9';
    WritePackageHeaderFor(f, &h, NewestFormatVersion);
    for (const ActionRecord& r : records) WriteRecordFields(f, &r, NewestFormatVersion);
    WriteDescriptionByte(f, 0);
    SealDescription(f);
    CloseBufferedFile(f);
}

std::vector<std::string> g_texts;  // keeps the record texts alive

// The pointer stays good only while g_texts does not reallocate: a short string keeps its
// characters inside the string object, so moving it would leave the record pointing at freed
// memory. RecordMix reserves room beforehand for this reason.
char* Text(const std::string& t) {
    g_texts.push_back(t);
    return g_texts.back().data();
}

// A typical mix: twelve components named in turn, packed files, registry values,
// shortcuts, conditions, deletions.
std::vector<ActionRecord> RecordMix(size_t count) {
    // Clearing ends the texts of the previous list, so that list must already be written when the
    // next one is built.
    g_texts.clear();
    // The largest record, the shortcut, takes five texts, so six per record can't be exceeded and
    // no push reallocates.
    g_texts.reserve(count * 6);
    std::vector<ActionRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        ActionRecord& r = records[i];
        r.Phase = 'N';
        r.Resolved = 'R';
        const std::string n = std::to_string(i);
        switch (i % 8) {
        case 0:
            r.Type = BeginComponent;
            // The component changes every eight records and wraps after 96: record 8 names
            // Component1, record 88 Component11, record 96 Component0 again.
            r.Text = Text("Component" + std::to_string(i / 8 % 12));
            break;
        case 1:
        case 2:
            r.Type = InstallPackedFile;
            // No packed bytes are written for this list, so all its file records give the same
            // place and length. That is enough here because the records are loaded but their files
            // are not unpacked.
            r.DataOffset = 0x100;
            r.DataLength = 20;
            r.NewSize = 1000 + static_cast<DWORD>(i);
            r.Name = Text("file" + n + ".dll");
            r.Data = Text("%ROOTDIR%\\Program\\Modules\\file" + n + ".dll");
            r.Text = Text("1.2.3." + n);
            r.FileTime[0] = 0x01D9A000;
            r.FileTime[1] = static_cast<DWORD>(i);
            r.Attributes = 0x20;
            break;
        case 3:
            r.Type = SetRegistryValue;
            r.ValueType = REG_SZ;
            r.Name = Text("Value" + n);
            r.Data = Text("%ROOTDIR%\\Data\\" + n);
            // The length leaves out the terminating zero.
            r.ValueSize = static_cast<DWORD>(std::strlen(r.Data));
            break;
        case 4:
            r.Type = CreateShortcut;
            r.Text = Text("Shortcut " + n);
            r.Name = Text("%PROGRAMS%\\Quillfen Tracer");
            r.Data = Text("%ROOTDIR%\\TRACER.EXE");
            r.Extra[0] = Text("/open " + n);
            r.Extra[1] = Text("%ROOTDIR%");
            break;
        case 5:
            r.Type = OpenRegistryKey;
            r.Root = 200;
            r.Name = Text("Software\\Quillfen\\Tracer\\5.1");
            r.Data = Text("Settings" + n);
            break;
        case 6:
            r.Type = DeleteFile;
            r.Data = Text("%ROOTDIR%\\Old\\file" + n + ".tmp");
            break;
        default:
            r.Type = If;
            r.Param = 0x21;
            r.Text = Text("Software\\Quillfen\\Tracer");
            r.Name = Text("Edition");
            r.Data = Text("Pro");
            break;
        }
    }
    return records;
}

// Times are in seconds, each the lowest of its own stage, so check and load may come from
// different runs.
struct Timing {
    double check = 0, load = 0, descramble = 0;
    size_t records = 0;
    DWORD payload = 0;
};

// The best of repeats runs; the descrambling alone only when descramble is set.
Timing Measure(int repeats, bool descramble) {
    // The times start far above any real run so that the first one replaces them. Without
    // descramble that field keeps 1e9 and must not be printed.
    Timing best{1e9, 1e9, 1e9, 0, 0};
    for (int i = 0; i < repeats; ++i) {
        // Each stage opens the package afresh and starts its clock after the open, so no stage
        // gains from another's buffer or position and opening is not counted.
        BufferedFile* f = OpenBufferedFile(PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        auto t = std::chrono::steady_clock::now();
        if (!CheckDescriptionIntegrity(f)) {
            std::fprintf(stderr, "the package does not pass the check\n");
            std::exit(1);
        }
        best.check = std::min(best.check, Seconds(t));
        CloseBufferedFile(f);

        if (descramble) {
            // The stream at its start, the header read, then the record bytes.
            f = OpenBufferedFile(PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            // This works only where the header fields directly follow the start block, as in the
            // record lists; with packed members in front, the header would not be found here.
            SeekDescription(f, 0);
            PackageHeader* header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
            ReadPackageHeader(f, header, 11007);
            FreePackageHeader(header);
            // The clock starts after the header so that only record bytes are counted.
            t = std::chrono::steady_clock::now();
            static BYTE plain[1 << 16];
            // A full buffer means there may be more; the first short read, possibly of zero bytes,
            // ends the loop.
            while (ReadDescriptionBlock(f, plain, sizeof plain) == sizeof plain) {
            }
            best.descramble = std::min(best.descramble, Seconds(t));
            CloseBufferedFile(f);
        }

        f = OpenBufferedFile(PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        t = std::chrono::steady_clock::now();
        ActionRecord* first = LoadDescription(f, nullptr, 'I');
        best.load = std::min(best.load, Seconds(t));
        CloseBufferedFile(f);
        // Counting and freeing happen after the clock has stopped, so they don't add to the load
        // time.
        size_t n = 0;
        for (ActionRecord* r = first; r; r = r->Next) ++n;
        best.records = n;
        if (first) {
            // The header is reached through the first record, so its pointer is taken before the
            // list is freed.
            PackageHeader* h = first->Header;
            FreeRecordList(first);
            FreePackageHeader(h);
        }
    }
    // The payload is the file without its first 0x100 bytes. Even the 1 GB package fits in a
    // DWORD.
    best.payload = static_cast<DWORD>(std::filesystem::file_size(WindowsToHostPath(PackagePath)) - 0x100);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, recordsOnly = false;
    for (int i = 1; i < argc; ++i) {
        quick |= std::strcmp(argv[i], "--quick") == 0;
        recordsOnly |= std::strcmp(argv[i], "--records") == 0;
    }
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/setwright-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    MachineOptions options;
    bool existed = false;
    std::string error;
    // The machine must be set up before the first StartPackage, since the package's C: path is
    // turned into a host file.
    if (!InitMachine(folder + "/machine", options, &existed, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SetMachinePrefix(folder + "/machine");

    std::printf("Record lists (check = read and CRC-32 of the payload; pass = load - check)\n");
    std::printf("%10s %12s %10s %10s %10s %12s %12s %14s %8s %8s\n", "records", "payload", "check ms", "load ms",
                "pass ms", "pass ns/rec", "check ns/rec", "descr. ns/rec", "pass/chk", "dscr/chk");
    for (size_t count : {10000, 30000, 100000}) {
        if (quick) count /= 10;
        BufferedFile* f = StartPackage();
        FinishPackage(f, RecordMix(count));
        Timing t = Measure(5, true);
        // A wrong count would make the per-record figures meaningless, so the run stops here.
        if (t.records != count) {
            std::fprintf(stderr, "loaded %zu records of %zu\n", t.records, count);
            return 1;
        }
        // The load includes the check, so the difference is the record pass: 0.05 s over 100,000
        // records prints as 500 ns each.
        const double pass = t.load - t.check;
        std::printf("%10zu %12u %10.2f %10.2f %10.2f %12.1f %12.1f %14.1f %8.2f %8.2f\n", count, t.payload,
                    t.check * 1e3, t.load * 1e3, pass * 1e3, pass * 1e9 / count, t.check * 1e9 / count,
                    t.descramble * 1e9 / count, pass / t.check, t.descramble / t.check);
    }

    if (recordsOnly) {
        CloseRegistryDatabase();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return 0;
    }
    std::printf("\nPacked data (a few records; the packed members lie before the header fields)\n");
    std::printf("%10s %10s %10s %12s %12s\n", "MB", "check ms", "load ms", "check MB/s", "load MB/s");
    std::vector<unsigned char> block(1 << 20);
    // A fixed nonzero seed gives the same noise on each run; from zero, these shifts and xors
    // would yield only zeros.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<unsigned char>(x);
    }
    for (int mb : {128, 384, 1024}) {
        // The quick sizes become 16, 48 and 128 MB.
        if (quick) mb /= 8;
        BufferedFile* f = StartPackage();
        std::vector<ActionRecord> records(3);
        for (int i = 0; i < 3; ++i) {
            SeekDescription(f, TellDescription());
            records[i].Type = InstallPackedFile;
            records[i].Phase = 'N';
            records[i].Resolved = 'R';
            // The offset is taken before the member's first byte is written.
            records[i].DataOffset = TellDescription();
            records[i].Name = const_cast<char*>("big.bin");
            records[i].Data = const_cast<char*>("%ROOTDIR%\\BIG.BIN");
            records[i].Text = const_cast<char*>("");
            // The remainder goes to the first members: 128 MB splits into 43, 43 and 42.
            const int share = mb / 3 + (i < mb % 3 ? 1 : 0);
            for (int m = 0; m < share; ++m) WriteDescriptionBlock(f, block.data(), static_cast<DWORD>(block.size()));
            records[i].DataLength = static_cast<DWORD>(share) << 20;
        }
        FinishPackage(f, records);
        // Descrambling is left out because the packed members precede the header here.
        Timing t = Measure(3, false);
        std::printf("%10d %10.1f %10.1f %12.0f %12.0f\n", mb, t.check * 1e3, t.load * 1e3, mb / t.check, mb / t.load);
    }
    // The registry database is closed before its folder is removed. The error code keeps a failed
    // removal from throwing.
    CloseRegistryDatabase();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
