// The description container: length codes, the scrambled stream with its fillers,
// strings, the integrity check and sealing, and the uninstall data file places.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "description/container.h"
#include "platform/process_state.h"
#include "support/test_support.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

struct CodeCase {
    DWORD n;
    std::string code;  // empty: no code
};

TEST(LengthCode, EveryBoundaryBothWays) {
    const CodeCase cases[] = {
        {0, Bytes({0x00})},
        {239, Bytes({0xEF})},
        {240, Bytes({0xF0, 0x00})},
        {495, Bytes({0xF0, 0xFF})},
        {496, Bytes({0xF1, 0x00})},
        {3567, Bytes({0xFC, 0xFF})},
        {3568, ""},
        {3700, ""},
        {3823, ""},
        {3824, Bytes({0xFD, 0x00, 0x00})},
        {3824 + 65535, Bytes({0xFD, 0xFF, 0xFF})},
        {3824 + 65536, Bytes({0xFE, 0x00, 0x00})},
        {200431, Bytes({0xFF, 0xFF, 0xFF})},
        {200432, ""},
        {0xFFFFFFFFu, ""},
    };
    for (const auto& c : cases) {
        BYTE out[3] = {};
        int size = EncodeLengthCode(c.n, 0x30002, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), c.code) << c.n;
        if (c.code.empty()) continue;
        const BYTE* in = reinterpret_cast<const BYTE*>(c.code.data());
        EXPECT_EQ(LengthCodeSize(in[0], 0x30002), static_cast<int>(c.code.size())) << c.n;
        EXPECT_EQ(DecodeLengthCode(in, 0x30002), c.n);
    }
    // Every decodable length survives the round trip.
    for (DWORD n = 0; n <= MaxDescriptionStringLength; ++n) {
        BYTE out[3];
        int size = EncodeLengthCode(n, 0x20000, out);
        if (n >= 3568 && n <= 3823) {
            ASSERT_EQ(size, 0) << n;
            continue;
        }
        ASSERT_GT(size, 0) << n;
        ASSERT_EQ(LengthCodeSize(out[0], 0x20000), size) << n;
        ASSERT_EQ(DecodeLengthCode(out, 0x20000), n);
    }
}

TEST(LengthCode, OlderFormatsUseOneByte) {
    const BYTE b = 0xF5;
    EXPECT_EQ(LengthCodeSize(b, 0x10203), 1);
    EXPECT_EQ(DecodeLengthCode(&b, 0x10203), 245u);
    BYTE out[3];
    EXPECT_EQ(EncodeLengthCode(255, 0x1FFFF, out), 1);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(EncodeLengthCode(256, 0x1FFFF, out), 0);
}

class ContainerTest : public ::testing::Test {
protected:
    TempMachine machine;
    const char* path = "C:\\TEST.SWU";
    std::string hostPath = machine.host("drive_c/TEST.SWU");

    void SetUp() override {
        DescriptionBase = 0;
        FormatVersion = 0x30002;
        DescriptionFileName[0] = 0;
        UninstallDataPath[0] = 0;
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        SilentMode = 0;
        FrameState = FrameStateBlock{0, 0, 0, 0, 0x10001, 0x10001, 0};
    }

    BufferedFile* Create() {
        return OpenBufferedFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                nullptr);
    }
    BufferedFile* Open() {
        return OpenBufferedFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    }

    // A sealed container whose payload is the given plain bytes.
    void WriteContainer(const std::string& payload) {
        BufferedFile* f = Create();
        ASSERT_NE(f, INVALID_BUFFERED_FILE);
        WriteDescriptionTextHeader(f, UninstallationKindText);
        ASSERT_EQ(WriteDescriptionBlock(f, payload.data(), static_cast<DWORD>(payload.size())), 1);
        ASSERT_EQ(SealDescription(f), 1);
        ASSERT_TRUE(CloseBufferedFile(f));
    }

    // The stored form of plain bytes written from a seek at position, as the stream rules
    // give it: a filler (plain 0) at every position p with p mod 512 = 511.
    static std::string StoredForm(const std::string& plain, DWORD position) {
        std::string out;
        BYTE key = SeekStreamKey(position);
        for (size_t i = 0; i < plain.size();) {
            BYTE stored;
            if (position % 512 == 511) {
                stored = key;
            } else {
                stored = static_cast<BYTE>(static_cast<BYTE>(plain[i]) + key);
                ++i;
            }
            out.push_back(static_cast<char>(stored));
            key = NextStreamKey(key, stored, position);
            ++position;
        }
        return out;
    }
};

std::string Plain(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + 1);
    return s;
}

TEST_F(ContainerTest, TextHeaderAndFillersWithBaseZero) {
    std::string payload = Plain(300);
    WriteContainer(payload);
    std::string file = ReadHostFile(hostPath);
    // 300 data bytes take 301 file bytes: the 256th payload byte (offset 511) is a filler.
    ASSERT_EQ(file.size(), 256u + 301u);
    EXPECT_EQ(file.substr(0, 20), "Quillfen Setwright\r\n");
    EXPECT_NE(file.find("Version 3.0.11"), std::string::npos);
    size_t kind = file.find("Uninstallation Description File\r\n\x1A");
    ASSERT_NE(kind, std::string::npos);
    EXPECT_LT(kind + 34, 0xF8u);
    EXPECT_EQ(file.substr(kind + 34, 0xF8 - kind - 34), std::string(0xF8 - kind - 34, '\0'));
    // Length and CRC, big-endian.
    EXPECT_EQ(file.substr(0xF8, 4), Bytes({0, 0, 0x01, 0x2D}));
    EXPECT_EQ(file.substr(0x100), StoredForm(payload, 0x100));

    BufferedFile* f = Open();
    ASSERT_EQ(CheckDescriptionIntegrity(f), 1);
    EXPECT_EQ(TellDescription(), 0x100u);
    std::string back(300, '\0');
    EXPECT_EQ(ReadDescriptionBlock(f, back.data(), 300), 300u);
    EXPECT_EQ(back, payload);
    EXPECT_EQ(TellDescription(), 0x100u + 301u);
    EXPECT_EQ(ReadDescriptionByte(f), -1);
    EXPECT_EQ(TellDescription(), 0x100u + 301u);
    CloseBufferedFile(f);
}

// With a base that is a multiple of 512 the fillers sit at the same container offsets;
// with any other base they move, because positions are absolute.
TEST_F(ContainerTest, FillersFollowAbsolutePositions) {
    for (DWORD base : {1024u, 100u}) {
        std::string stub(base, 'S');
        WriteHostFile(hostPath, stub);
        DescriptionBase = base;
        BufferedFile* f = OpenBufferedFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(f, INVALID_BUFFERED_FILE);
        ASSERT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_END), base);
        WriteDescriptionTextHeader(f, InstallationKindText);
        EXPECT_EQ(TellDescription(), base + 0x100);
        std::string payload = Plain(1200);
        ASSERT_EQ(WriteDescriptionBlock(f, payload.data(), 1200), 1);
        ASSERT_EQ(SealDescription(f), 1);
        ASSERT_TRUE(CloseBufferedFile(f));

        std::string file = ReadHostFile(hostPath);
        EXPECT_EQ(file.substr(0, base), stub);
        EXPECT_EQ(file.substr(base, 18), "Quillfen Setwright");
        EXPECT_EQ(file.substr(base + 0x100), StoredForm(payload, base + 0x100)) << base;
        // Fillers in 1200 data bytes: base 1024 -> positions 1535, 2047 (2);
        // base 100 -> 511, 1023, 1535 (3).
        EXPECT_EQ(file.size() - base - 0x100, 1200u + (base == 1024 ? 2 : 3)) << base;

        f = Open();
        ASSERT_EQ(CheckDescriptionIntegrity(f), 1) << base;
        std::string back(1200, '\0');
        EXPECT_EQ(ReadDescriptionBlock(f, back.data(), 1200), 1200u);
        EXPECT_EQ(back, payload);
        // A seek below the payload lands on its first byte.
        EXPECT_EQ(SeekDescription(f, 3), base + 0x100);
        EXPECT_EQ(ReadDescriptionByte(f), static_cast<BYTE>(payload[0]));
        EXPECT_EQ(SeekDescription(f, base + 0xFF), base + 0x100);
        EXPECT_EQ(TellDescription(), base + 0x100);
        CloseBufferedFile(f);
    }
}

TEST_F(ContainerTest, ByteAndBlockFormsAgree) {
    std::string payload = Plain(1500);
    WriteContainer(payload);
    std::string blockForm = ReadHostFile(hostPath);
    BufferedFile* f = Create();
    WriteDescriptionTextHeader(f, UninstallationKindText);
    for (char c : payload) ASSERT_EQ(WriteDescriptionByte(f, static_cast<BYTE>(c)), 1);
    ASSERT_EQ(SealDescription(f), 1);
    ASSERT_TRUE(CloseBufferedFile(f));
    EXPECT_EQ(ReadHostFile(hostPath), blockForm);

    f = Open();
    ASSERT_EQ(CheckDescriptionIntegrity(f), 1);
    std::string back;
    for (int c; (c = ReadDescriptionByte(f)) >= 0;) back.push_back(static_cast<char>(c));
    EXPECT_EQ(back, payload);
    CloseBufferedFile(f);
}

TEST_F(ContainerTest, ReadingStartsAtAnyPositionAWriterSeekedTo) {
    BufferedFile* f = Create();
    WriteDescriptionTextHeader(f, UninstallationKindText);
    std::vector<DWORD> starts;
    for (int i = 0; i < 6; ++i) {
        starts.push_back(SeekDescription(f, TellDescription()));
        std::string piece = Plain(200 + i * 97);
        piece[0] = static_cast<char>(i);
        WriteDescriptionBlock(f, piece.data(), static_cast<DWORD>(piece.size()));
    }
    ASSERT_EQ(SealDescription(f), 1);
    ASSERT_TRUE(CloseBufferedFile(f));

    f = Open();
    ASSERT_EQ(CheckDescriptionIntegrity(f), 1);
    for (int i = 5; i >= 0; --i) {
        SeekDescription(f, starts[i]);
        std::string piece(200 + i * 97, '\0');
        ASSERT_EQ(ReadDescriptionBlock(f, piece.data(), static_cast<DWORD>(piece.size())),
                  piece.size());
        std::string expect = Plain(piece.size());
        expect[0] = static_cast<char>(i);
        EXPECT_EQ(piece, expect) << i;
    }
    CloseBufferedFile(f);
}

TEST_F(ContainerTest, NumbersAndStrings) {
    BufferedFile* f = Create();
    WriteDescriptionTextHeader(f, UninstallationKindText);
    WriteDescriptionU32(f, 0x12345678u);
    ASSERT_EQ(WriteDescriptionString(f, "0123456789"), 1);
    ASSERT_EQ(WriteDescriptionString(f, nullptr), 1);
    std::string big(5000, 'b');
    ASSERT_EQ(WriteDescriptionString(f, big.c_str()), 1);
    // Lengths no reader decodes are refused and nothing is written.
    DWORD before = TellDescription();
    std::string undecodable(3600, 'u');
    EXPECT_EQ(WriteDescriptionString(f, undecodable.c_str()), 0);
    std::string tooLong(MaxDescriptionStringLength + 1, 'x');
    EXPECT_EQ(WriteDescriptionBytes(f, tooLong.data(), static_cast<DWORD>(tooLong.size())), 0);
    EXPECT_EQ(TellDescription(), before);
    ASSERT_EQ(WriteDescriptionBytesForVersion(f, "xyz", 3, 0x10000), 1);
    WriteDescriptionByte(f, 0x5A);
    ASSERT_EQ(SealDescription(f), 1);
    ASSERT_TRUE(CloseBufferedFile(f));

    f = Open();
    ASSERT_EQ(CheckDescriptionIntegrity(f), 1);
    EXPECT_EQ(ReadDescriptionU32(f), 0x12345678u);
    char buf[8];
    // Capacity 4: three bytes and NUL; the whole text is consumed.
    EXPECT_EQ(ReadDescriptionString(f, buf, 4), 10u);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(ReadDescriptionString(f, buf, 0), 0u);  // reads nothing
    EXPECT_EQ(ReadDescriptionString(f, buf, 8), 0u);
    EXPECT_STREQ(buf, "");
    std::vector<char> bigBack(6000);
    EXPECT_EQ(ReadDescriptionString(f, bigBack.data(), 6000), 5000u);
    EXPECT_EQ(std::string(bigBack.data()), big);
    FormatVersion = 0x10000;
    EXPECT_EQ(ReadDescriptionString(f, buf, 8), 3u);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(ReadDescriptionByte(f), 0x5A);
    EXPECT_EQ(ReadDescriptionByte(f), -1);
    // At the end of the file a string reads as what the missing bytes give, without hanging.
    ReadDescriptionString(f, bigBack.data(), 6000);
    EXPECT_EQ(ReadDescriptionU32(f), 0xFFFFFFFFu);
    CloseBufferedFile(f);

    // The same strings as heap texts: the same bytes, the rest consumed just the same.
    FormatVersion = 0x30002;
    f = Open();
    ASSERT_EQ(CheckDescriptionIntegrity(f), 1);
    EXPECT_EQ(ReadDescriptionU32(f), 0x12345678u);
    // Each text read is freed once it is checked.
    auto next = [&f](DWORD capacity) {
        char* text = ReadDescriptionText(f, capacity);
        std::string copy = text ? text : "(null)";
        HeapFreeBlock(text);
        return copy;
    };
    EXPECT_EQ(next(4), "012");
    EXPECT_EQ(next(0), "(null)");  // reads nothing: the empty string is next
    EXPECT_EQ(next(8), "");
    EXPECT_EQ(next(6000), big);
    FormatVersion = 0x10000;
    EXPECT_EQ(next(8), "xyz");
    EXPECT_EQ(ReadDescriptionByte(f), 0x5A);
    // Past the end: a text of what the missing bytes give (zeros), never a hang.
    const std::string past = next(16);
    EXPECT_NE(past, "(null)");
    EXPECT_LT(past.size(), 16u);
    CloseBufferedFile(f);
}

TEST_F(ContainerTest, IntegrityCheckOfLengthAndCrc) {
    std::string payload = Plain(10000);
    WriteContainer(payload);
    const std::string good = ReadHostFile(hostPath);
    auto check = [&](const std::string& content) {
        WriteHostFile(hostPath, content);
        BufferedFile* f = Open();
        int r = CheckDescriptionIntegrity(f);
        CloseBufferedFile(f);
        return r;
    };
    EXPECT_EQ(check(good), 1);
    // 10020 payload bytes: 10020 / 4096 + 1 steps, all done, Cancel disabled at the end.
    EXPECT_EQ(FrameState.lowerRange, 3u);
    EXPECT_EQ(FrameState.lowerPos, 3u);
    EXPECT_EQ(FrameState.buttonState, 1u);
    EXPECT_EQ(FrameState.previousButtonState, 0x10001u);

    EXPECT_EQ(check(good + "signature block"), 1);       // bytes after the payload
    EXPECT_EQ(check(good.substr(0, good.size() - 1)), 0);  // one byte short
    EXPECT_EQ(check(good.substr(0, 0xFC)), 0);             // header cut
    EXPECT_EQ(check(good.substr(0, 0xF8 + 7)), 0);
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    EXPECT_EQ(check(flipped), 0);
    std::string badCrc = good;
    badCrc[0xFF] ^= 1;
    EXPECT_EQ(check(badCrc), 0);
    // Length 0: the rest of the file is checked, over 1000 steps.
    std::string unrecorded = good;
    unrecorded.replace(0xF8, 4, std::string(4, '\0'));
    EXPECT_EQ(check(unrecorded), 1);
    EXPECT_EQ(FrameState.lowerRange, 1000u);
    EXPECT_EQ(check(unrecorded + "x"), 0);
    EXPECT_EQ(check(""), 0);
    BufferedFile* none = INVALID_BUFFERED_FILE;
    EXPECT_EQ(CheckDescriptionIntegrity(none), 0);
}

TEST_F(ContainerTest, DamagedContainersAreRefusedWithoutCrashing) {
    std::string payload = Plain(3000);
    WriteContainer(payload);
    const std::string good = ReadHostFile(hostPath);
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string bad = good;
        switch (i % 3) {
        case 0: bad.resize(rng() % good.size()); break;
        case 1: bad[0x100 + rng() % (good.size() - 0x100)] ^= static_cast<char>(1 << (rng() % 8)); break;
        case 2: bad[0xF8 + rng() % 8] ^= static_cast<char>(1 + rng() % 255); break;
        }
        WriteHostFile(hostPath, bad);
        BufferedFile* f = Open();
        EXPECT_EQ(CheckDescriptionIntegrity(f), 0) << i;
        CloseBufferedFile(f);
    }
}

TEST_F(ContainerTest, SealNeedsReadAccess) {
    BufferedFile* f = OpenBufferedFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    WriteDescriptionTextHeader(f, UninstallationKindText);
    WriteDescriptionString(f, "data");
    EXPECT_EQ(SealDescription(f), 0);
    CloseBufferedFile(f);
}

// The cancel poll and the filler check end the process; they run in a child.
TEST_F(ContainerTest, CancelDuringTheCheckExitsWithFour) {
    WriteContainer(Plain(100));
    EXPECT_EXIT(
        {
            FrameState.lastButton = 2;
            BufferedFile* f = Open();
            CheckDescriptionIntegrity(f);
            std::exit(0);
        },
        ::testing::ExitedWithCode(4), "");
}

TEST_F(ContainerTest, DamagedFillerIsFatal) {
    std::string payload = Plain(400);
    WriteContainer(payload);
    std::string file = ReadHostFile(hostPath);
    file[511] ^= 0x01;  // the filler no longer decodes to 0
    WriteHostFile(hostPath, file);
    auto readAll = [&] {
        BufferedFile* f = Open();
        OpenDescriptionHandle = f;
        SeekDescription(f, 0);
        std::string back(400, '\0');
        ReadDescriptionBlock(f, back.data(), 400);
        std::exit(9);
    };
    // The fatal report names its text on standard error before the process ends.
    FatalReportHandler = [](int exitCode, const char* text) {
        std::fprintf(stderr, "fatal %d: %s\n", exitCode, text);
    };
    // A package: exit code 2.
    EXPECT_EXIT(readAll(), ::testing::ExitedWithCode(2), "fatal 2: #11008");
    // Uninstall data: the delete question about the named file; answered No when asked,
    // so the file stays.
    std::strcpy(DescriptionFileName, "C:\\TEST.SWU");
    EXPECT_EXIT(readAll(), ::testing::ExitedWithCode(2), "#13008");
    EXPECT_TRUE(testing_support::HostFileExists(hostPath));
    // A silent run takes the default answer: the damaged file is deleted, exit code 0.
    SilentMode = 1;
    EXPECT_EXIT(readAll(), ::testing::ExitedWithCode(0), "#13008");
    EXPECT_FALSE(testing_support::HostFileExists(hostPath));
    FatalReportHandler = nullptr;
    DescriptionFileName[0] = 0;
    SilentMode = 0;
    // The same bytes up to the filler read fine.
    WriteHostFile(hostPath, file);
    BufferedFile* f = Open();
    SeekDescription(f, 0);
    std::string head(255, '\0');
    EXPECT_EQ(ReadDescriptionBlock(f, head.data(), 255), 255u);
    EXPECT_EQ(head, payload.substr(0, 255));
    CloseBufferedFile(f);
}

TEST_F(ContainerTest, UninstallDataFileAndItsBackupsPlace) {
    ASSERT_TRUE(CreateDirectoryA("C:\\PRODUCT", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\PRODUCT\\Backups", nullptr));
    WriteHostFile(machine.host("drive_c/PRODUCT/Backups/PATCH1.SWU"), "backup copy");

    // The folder of the path is gone: the file of the same name in Backups is opened.
    EXPECT_EQ(OpenUninstallDataFile("C:\\GONE\\FOLDER\\patch1.swu", "C:\\PRODUCT"), 1);
    ASSERT_NE(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
    EXPECT_STREQ(DescriptionFileName, "C:\\PRODUCT\\Backups\\patch1.SWU");
    EXPECT_STREQ(UninstallDataPath, DescriptionFileName);
    EXPECT_EQ(GetChar(OpenDescriptionHandle), 'b');
    CloseUninstallDataFile();
    EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
    EXPECT_EQ(GetFileAttributesA("C:\\PRODUCT\\Backups\\PATCH1.SWU"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

    // The file where the path says wins.
    WriteHostFile(hostPath, "direct");
    EXPECT_EQ(OpenUninstallDataFile(path, "C:\\PRODUCT"), 1);
    EXPECT_STREQ(DescriptionFileName, path);
    EXPECT_EQ(GetChar(OpenDescriptionHandle), 'd');
    // Neither place: nothing open, the names unchanged.
    EXPECT_EQ(OpenUninstallDataFile("C:\\GONE\\OTHER.SWU", "C:\\PRODUCT"), 0);
    EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
    EXPECT_STREQ(DescriptionFileName, path);
    EXPECT_EQ(OpenUninstallDataFile("C:\\GONE\\PATCH1.SWU", nullptr), 0);
    EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
}

}  // namespace
