// Gzip streams: members written into and read out of the description stream and memory,
// the stored form, the member framing, and failures.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "compress/gzip.h"
#include "description/container.h"
#include "platform/process_state.h"
#include "support/test_support.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::HostFileExists;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Compressible but not trivial: words from a small vocabulary, some random bytes.
std::string Content(size_t n, unsigned seed = 1) {
    static const char* words[] = {"setup ", "file ", "version ", "Quillfen ", "\r\n", "data ",
                                  "component ", "0x1F ", "registry "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        if (rng() % 8 == 0)
            s.push_back(static_cast<char>(rng()));
        else
            s += words[rng() % 9];
    }
    s.resize(n);
    return s;
}

// Inflates a gzip member with zlib's own gzip reader (header and trailer checked).
bool ZlibGunzip(const std::string& member, std::string* out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    out->clear();
    char buf[16384];
    int r;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out->append(buf, sizeof buf - z.avail_out);
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END && z.avail_in == 0;
}

// A gzip member made by zlib (flags 0, mtime 0).
std::string ZlibGzip(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Member {
    DWORD offset, length, timeHigh, timeLow, attributes;
};

class GzipTest : public ::testing::Test {
protected:
    TempMachine machine;
    const char* container = "C:\\DATA.SWU";

    void SetUp() override {
        DescriptionBase = 0;
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        UninstallMode = 0;
        SetCompressionLevel(5);
        ASSERT_TRUE(CreateDirectoryA("C:\\SRC", nullptr));
        ASSERT_TRUE(CreateDirectoryA("C:\\OUT", nullptr));
    }
    void TearDown() override {
        if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        SetCompressionLevel(5);
    }

    std::string Host(const std::string& windowsPath) { return WindowsToHostPath(windowsPath); }

    void StartContainer() {
        OpenDescriptionHandle = OpenBufferedFile(container, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                 CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
        WriteDescriptionTextHeader(OpenDescriptionHandle, UninstallationKindText);
    }
    // Compresses a new source file with this content at the current level.
    Member Store(const std::string& name, const std::string& content) {
        std::string src = "C:\\SRC\\" + name;
        WriteHostFile(machine.host("drive_c/SRC/") + name, content);
        Member m{};
        EXPECT_EQ(CompressIntoDescription(&m.offset, &m.length, &m.timeHigh, &m.timeLow,
                                          &m.attributes, src.c_str()),
                  1);
        return m;
    }
    // Seals the container and opens it again for reading, checked.
    void FinishAndReopen() {
        WriteDescriptionByte(OpenDescriptionHandle, 0);
        ASSERT_EQ(SealDescription(OpenDescriptionHandle), 1);
        ASSERT_TRUE(CloseBufferedFile(OpenDescriptionHandle));
        OpenDescriptionHandle = OpenBufferedFile(container, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
        ASSERT_EQ(CheckDescriptionIntegrity(OpenDescriptionHandle), 1);
    }
    int Extract(const Member& m, const std::string& target, int level, bool restore = true) {
        return ExtractFromDescription(m.offset, m.length, m.timeHigh, m.timeLow, m.attributes,
                                      target.c_str(), level, restore);
    }
};

TEST(CompressionLevel, OutOfRangeGivesFive) {
    const int cases[][2] = {{0, 0}, {1, 1}, {9, 9}, {10, 10}, {11, 5}, {-1, 5}, {1000, 5}};
    for (const auto& c : cases) {
        SetCompressionLevel(c[0]);
        EXPECT_EQ(CompressionLevel, c[1]) << c[0];
    }
    SetCompressionLevel(5);
}

TEST_F(GzipTest, RoundTripAtEveryLevelWithExactFraming) {
    const int levels[] = {1, 2, 5, 9, 10};
    const std::string content = Content(150000);
    StartContainer();
    Member members[5];
    for (int i = 0; i < 5; ++i) {
        SetCompressionLevel(levels[i]);
        members[i] = Store("f" + std::to_string(i) + ".txt", content);
        EXPECT_LT(members[i].length, content.size() / 2) << levels[i];
    }
    FinishAndReopen();
    for (int i = 0; i < 5; ++i) {
        // The member as stored: a raw copy of its stream bytes.
        std::string raw = "C:\\OUT\\RAW" + std::to_string(i) + ".GZ";
        ASSERT_EQ(Extract(members[i], raw, 0), 1);
        std::string member = ReadHostFile(Host(raw));
        ASSERT_EQ(member.size(), members[i].length);
        const unsigned char xfl = levels[i] == 1 ? 4 : levels[i] == 9 ? 2 : 0;
        EXPECT_EQ(member.substr(0, 10),
                  std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8) + static_cast<char>(xfl) + "\x0B")
            << levels[i];
        std::string unpacked;
        EXPECT_TRUE(ZlibGunzip(member, &unpacked)) << levels[i];
        EXPECT_EQ(unpacked, content);
        // And through the extraction proper.
        std::string target = "C:\\OUT\\F" + std::to_string(i) + ".TXT";
        ASSERT_EQ(Extract(members[i], target, PackageDataLevel), 1) << levels[i];
        EXPECT_EQ(ReadHostFile(Host(target)), content);
    }
}

TEST_F(GzipTest, StoredFormAtLevelZero) {
    const std::string content = Content(70000, 3);
    StartContainer();
    SetCompressionLevel(0);
    Member m = Store("raw.bin", content);
    EXPECT_EQ(m.length, content.size());
    Member empty = Store("empty.bin", "");
    EXPECT_EQ(empty.length, 0u);
    FinishAndReopen();
    // The stream holds the source byte for byte.
    SeekDescription(OpenDescriptionHandle, m.offset);
    std::string stream(content.size(), '\0');
    ASSERT_EQ(ReadDescriptionBlock(OpenDescriptionHandle, stream.data(), m.length), m.length);
    EXPECT_EQ(stream, content);
    ASSERT_EQ(Extract(m, "C:\\OUT\\RAW.BIN", 0), 1);
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\RAW.BIN")), content);
    ASSERT_EQ(Extract(empty, "C:\\OUT\\EMPTY.BIN", 0), 1);
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\EMPTY.BIN")), "");
    // Raw data read as a member fails.
    EXPECT_EQ(Extract(m, "C:\\OUT\\WRONG.BIN", 5), 0);
}

// A backup stored raw does not turn later extractions of deflated content into copies:
// the level of reading comes with the data.
TEST_F(GzipTest, ReadingLevelFollowsTheData) {
    const std::string packed = Content(40000, 4), backup = Content(30000, 5);
    StartContainer();
    SetCompressionLevel(5);
    Member deflated = Store("packed.txt", packed);
    SetCompressionLevel(0);  // as a header with BackupCompression '0' sets it
    Member raw = Store("backup.txt", backup);
    FinishAndReopen();
    ASSERT_EQ(CompressionLevel, 0);
    ASSERT_EQ(Extract(deflated, "C:\\OUT\\PACKED.TXT", PackageDataLevel), 1);
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\PACKED.TXT")), packed);
    ASSERT_EQ(Extract(raw, "C:\\OUT\\BACKUP.TXT", 0), 1);
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\BACKUP.TXT")), backup);
    EXPECT_EQ(CompressionLevel, 0);
}

TEST_F(GzipTest, TimesAttributesAndProgress) {
    StartContainer();
    const std::string content = Content(100000, 6);
    WriteHostFile(machine.host("drive_c/SRC/t.txt"), content);
    FILETIME when{0x11223344u, 0x01D00000u};
    HANDLE h = CreateFileA("C:\\SRC\\T.TXT", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    CloseHandle(h);
    ASSERT_TRUE(SetFileAttributesA("C:\\SRC\\T.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    Member m{};
    FileProgress = FileProgressState{0, 0, 1, 1};
    ASSERT_EQ(CompressIntoDescription(&m.offset, &m.length, &m.timeHigh, &m.timeLow, &m.attributes,
                                      "C:\\SRC\\T.TXT"),
              1);
    EXPECT_EQ(FileProgress.done, content.size());  // every byte taken from the source
    EXPECT_EQ(m.timeHigh, when.dwHighDateTime);
    EXPECT_EQ(m.timeLow, when.dwLowDateTime);
    EXPECT_EQ(m.attributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    FinishAndReopen();

    // A read-only target is replaced; attributes 0x21 give read-only and archive.
    WriteHostFile(machine.host("drive_c/OUT/T.TXT"), "old");
    ASSERT_TRUE(SetFileAttributesA("C:\\OUT\\T.TXT", FILE_ATTRIBUTE_READONLY));
    Member ro = m;
    ro.attributes = 0x21;
    FileProgress = FileProgressState{0, 0, 1, 1};
    ASSERT_EQ(Extract(ro, "C:\\OUT\\T.TXT", PackageDataLevel), 1);
    EXPECT_EQ(FileProgress.done, m.length);  // every stream byte read
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\T.TXT")), content);
    EXPECT_EQ(GetFileAttributesA("C:\\OUT\\T.TXT"), 0x21u);
    FILETIME c, a, w;
    ASSERT_TRUE(GetFileTimesByName("C:\\OUT\\T.TXT", &c, &a, &w));
    EXPECT_EQ(w.dwHighDateTime, when.dwHighDateTime);
    EXPECT_EQ(w.dwLowDateTime, when.dwLowDateTime);

    // Attributes not restored (uninstalling from data that says so): archive only; 0 and
    // all ones are never applied.
    ASSERT_EQ(Extract(ro, "C:\\OUT\\U.TXT", PackageDataLevel, false), 1);
    EXPECT_EQ(GetFileAttributesA("C:\\OUT\\U.TXT"), FILE_ATTRIBUTE_ARCHIVE);
    Member none = m;
    none.attributes = 0xFFFFFFFFu;
    none.timeHigh = none.timeLow = 0;
    ASSERT_EQ(Extract(none, "C:\\OUT\\V.TXT", PackageDataLevel), 1);
    EXPECT_EQ(GetFileAttributesA("C:\\OUT\\V.TXT"), FILE_ATTRIBUTE_ARCHIVE);
    ASSERT_TRUE(GetFileTimesByName("C:\\OUT\\V.TXT", &c, &a, &w));
    EXPECT_NE(w.dwHighDateTime, when.dwHighDateTime);
}

// Members announced for inflation ahead extract exactly as in place: the same files, the
// same progress, the stream left where it would be, the same failures (a member cut short,
// a failed write); members passed by are dropped, unannounced ones extract in place.
TEST_F(GzipTest, MembersInflatedAheadExtractAsInPlace) {
    StartContainer();
    std::vector<Member> members;
    const size_t sizes[] = {1, 700, 5000, 40000, 200000, 3000};
    for (size_t i = 0; i < std::size(sizes); ++i)
        members.push_back(Store("M" + std::to_string(i), Content(sizes[i], static_cast<unsigned>(i + 3))));
    FinishAndReopen();

    struct Outcome {
        int result;
        std::string content;
        DWORD done, position;
        BYTE key;
    };
    auto extract = [&](const Member& m, const std::string& name) {
        FileProgress = FileProgressState{m.length, 0, 1, 1};
        const std::string target = "C:\\OUT\\" + name;
        Outcome o{Extract(m, target, PackageDataLevel), "", 0, 0, 0};
        o.content = ReadHostFile(Host(target));
        o.done = FileProgress.done;
        o.position = StreamPosition;
        o.key = StreamKey;
        return o;
    };
    auto expectSame = [](const Outcome& a, const Outcome& b, const std::string& what) {
        EXPECT_EQ(a.result, b.result) << what;
        EXPECT_TRUE(a.content == b.content) << what;
        EXPECT_EQ(a.done, b.done) << what;
        EXPECT_EQ(a.position, b.position) << what;
        EXPECT_EQ(a.key, b.key) << what;
    };
    auto announce = [&](const std::vector<Member>& list) {
        std::vector<MemberRange> ranges;
        for (const Member& m : list) ranges.push_back({m.offset, m.length});
        InflateAhead(OpenDescriptionHandle, ranges);
    };

    std::vector<Outcome> inPlace;
    for (size_t i = 0; i < members.size(); ++i) inPlace.push_back(extract(members[i], "P" + std::to_string(i)));
    for (const Outcome& o : inPlace) EXPECT_EQ(o.result, 1);
    announce(members);
    for (size_t i = 0; i < members.size(); ++i)
        expectSame(extract(members[i], "A" + std::to_string(i)), inPlace[i], "member " + std::to_string(i));

    // Passed by: members 0 and 1 are dropped once 2 is asked for, and then extract in place.
    announce(members);
    expectSame(extract(members[2], "S2"), inPlace[2], "asked for first");
    expectSame(extract(members[0], "S0"), inPlace[0], "passed by");
    ForgetInflatedAhead();

    // A member cut short fails after writing what it inflated, either way.
    Member cut = members[4];
    cut.length -= 6;
    const Outcome cutInPlace = extract(cut, "CUTP");
    EXPECT_EQ(cutInPlace.result, 0);
    announce({cut});
    expectSame(extract(cut, "CUTA"), cutInPlace, "cut short");

    // A write that fails stops both at the same byte.
    for (const char* fault : {"file-write:1", "file-write:3"}) {
        setenv("SETWRIGHT_FAULT", fault, 1);
        ReloadFaultInjection();
        const Outcome failedInPlace = extract(members[4], "FP");
        ReloadFaultInjection();
        announce({members[4]});
        const Outcome failedAhead = extract(members[4], "FA");
        unsetenv("SETWRIGHT_FAULT");
        ReloadFaultInjection();
        EXPECT_EQ(failedInPlace.result, 0) << fault;
        expectSame(failedAhead, failedInPlace, fault);
    }

    // An announced member is read when announced: bytes of the file changed afterwards
    // (here behind the layer's back) are not what its extraction inflates.
    announce({members[3]});
    {
        FILE* f = std::fopen(Host(container).c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // The member's last 4 stored bytes (its length field), no filler after them: every
        // key after a changed byte changes, and a damaged filler would end the process.
        DWORD end = members[3].offset;
        for (DWORD left = members[3].length; left > 0; ++end)
            if (!IsFillerPosition(end)) --left;
        for (DWORD p = end - 4; p < end; ++p) ASSERT_FALSE(IsFillerPosition(p));
        ASSERT_EQ(std::fseek(f, static_cast<long>(end - 4), SEEK_SET), 0);
        const char junk[4] = {1, 2, 3, 4};
        ASSERT_EQ(std::fwrite(junk, 1, sizeof junk, f), sizeof junk);
        std::fclose(f);
    }
    expectSame(extract(members[3], "LATE"), inPlace[3], "changed after the announcement");
}

TEST_F(GzipTest, MemoryMembers) {
    const std::string content = Content(90000, 8);
    const std::string member = ZlibGzip(content);
    BufferedFile* open = nullptr;
    ASSERT_EQ(ExtractMemoryToFile(member.data(), static_cast<DWORD>(member.size()),
                                  "C:\\OUT\\MODULE.DLL", &open),
              1);
    ASSERT_NE(open, INVALID_BUFFERED_FILE);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(SeekBufferedFile(open, 0, nullptr, FILE_CURRENT), content.size());
    EXPECT_TRUE(CloseBufferedFile(open));
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\MODULE.DLL")), content);
    EXPECT_EQ(GetFileAttributesA("C:\\OUT\\MODULE.DLL"), FILE_ATTRIBUTE_ARCHIVE);

    // Length 0: an empty file.
    ASSERT_EQ(ExtractMemoryToFile(nullptr, 0, "C:\\OUT\\EMPTY.DLL", nullptr), 1);
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\EMPTY.DLL")), "");

    // A wrong trailer CRC fails and leaves the partial file.
    std::string badCrc = member;
    badCrc[badCrc.size() - 8] ^= 0x01;
    EXPECT_EQ(ExtractMemoryToFile(badCrc.data(), static_cast<DWORD>(badCrc.size()),
                                  "C:\\OUT\\BADCRC.DLL", nullptr),
              0);
    EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\BADCRC.DLL")), content);
    std::string badLength = member;
    badLength[badLength.size() - 1] ^= 0x01;
    EXPECT_EQ(ExtractMemoryToFile(badLength.data(), static_cast<DWORD>(badLength.size()),
                                  "C:\\OUT\\BADLEN.DLL", nullptr),
              0);
    // A member with the name flag cannot be read.
    std::string named = member.substr(0, 10) + "module.dll" + std::string(1, '\0') + member.substr(10);
    named[3] = 0x08;
    EXPECT_EQ(ExtractMemoryToFile(named.data(), static_cast<DWORD>(named.size()),
                                  "C:\\OUT\\NAMED.DLL", nullptr),
              0);
    // Cut anywhere: fails.
    for (size_t cut : {size_t(5), size_t(10), size_t(11), member.size() / 2, member.size() - 4,
                       member.size() - 1}) {
        EXPECT_EQ(ExtractMemoryToFile(member.data(), static_cast<DWORD>(cut), "C:\\OUT\\CUT.DLL",
                                      nullptr),
                  0)
            << cut;
    }
    // A target that cannot be created.
    EXPECT_EQ(ExtractMemoryToFile(member.data(), static_cast<DWORD>(member.size()),
                                  "C:\\NO\\SUCH\\FOLDER\\X.DLL", nullptr),
              0);
}

// No flipped bit in the deflate data or trailer ever yields wrong content with success.
TEST_F(GzipTest, DamagedMembersNeverSucceedWithWrongContent) {
    const std::string content = Content(5000, 9);
    const std::string member = ZlibGzip(content);
    std::mt19937 rng(11);
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        std::string bad = member;
        size_t at = 10 + rng() % (bad.size() - 10);
        bad[at] ^= static_cast<char>(1 << (rng() % 8));
        int r = ExtractMemoryToFile(bad.data(), static_cast<DWORD>(bad.size()), "C:\\OUT\\FUZZ.BIN",
                                    nullptr);
        if (r)
            EXPECT_EQ(ReadHostFile(Host("C:\\OUT\\FUZZ.BIN")), content) << at;
        else
            ++failures;
    }
    EXPECT_GT(failures, 290);
}

TEST_F(GzipTest, ExtractionFailures) {
    const std::string content = Content(60000, 10);
    StartContainer();
    Member m = Store("a.txt", content);
    FinishAndReopen();
    // A member cut short by its recorded length.
    Member shortened = m;
    shortened.length = m.length - 5;
    EXPECT_EQ(Extract(shortened, "C:\\OUT\\SHORT.TXT", PackageDataLevel), 0);
    EXPECT_TRUE(HostFileExists(Host("C:\\OUT\\SHORT.TXT")));
    // Reading from the wrong offset.
    Member shifted = m;
    shifted.offset += 1;
    EXPECT_EQ(Extract(shifted, "C:\\OUT\\SHIFT.TXT", PackageDataLevel), 0);
    // A target that cannot be created.
    EXPECT_EQ(Extract(m, "C:\\NO\\SUCH\\X.TXT", PackageDataLevel), 0);
    // No open description file.
    CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    EXPECT_EQ(Extract(m, "C:\\OUT\\NONE.TXT", PackageDataLevel), 0);
    DWORD o, l = 7, th, tl, at;
    EXPECT_EQ(CompressIntoDescription(&o, &l, &th, &tl, &at, "C:\\SRC\\A.TXT"), 0);
    EXPECT_EQ(l, 0u);
}

TEST_F(GzipTest, CompressFailsForMissingSourceOrFailedWrites) {
    StartContainer();
    DWORD o, l = 9, th, tl, at;
    EXPECT_EQ(CompressIntoDescription(&o, &l, &th, &tl, &at, "C:\\SRC\\MISSING.TXT"), 0);
    EXPECT_EQ(l, 0u);
    CloseBufferedFile(OpenDescriptionHandle);
    // A description file open without write access: every output write fails.
    OpenDescriptionHandle = OpenBufferedFile(container, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
    WriteHostFile(machine.host("drive_c/SRC/b.txt"), Content(1000));
    EXPECT_EQ(CompressIntoDescription(&o, &l, &th, &tl, &at, "C:\\SRC\\B.TXT"), 0);
    SetCompressionLevel(0);
    EXPECT_EQ(CompressIntoDescription(&o, &l, &th, &tl, &at, "C:\\SRC\\B.TXT"), 0);
}

}  // namespace
