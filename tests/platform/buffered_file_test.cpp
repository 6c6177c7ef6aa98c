// The BufferedFile: buffering rules, logical position, pushback, lines and text output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Content in which a misplaced read shows up. i * 7 alone would repeat every 256 bytes; the i /
// 251 term breaks that, so byte 0 is 0 but byte 256 is 1 and byte 8192 is 32. A shorter Pattern is
// a prefix of a longer one, so substr gives the bytes expected at an offset.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// The data file is reached from two sides: hostPath prepares or checks its bytes without the code
// under test, path goes through the BufferedFile calls. Close a file opened for writing before
// checking it from the host side, as output may still be in the buffer.
class BufferedFileTest : public ::testing::Test {
protected:
    TempMachine machine;
    std::string hostPath = machine.host("drive_c/DATA.BIN");
    const char* path = "C:\\DATA.BIN";

    BufferedFile* OpenRead() {
        return OpenBufferedFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    }
    // OPEN_ALWAYS keeps an existing file's content and creates a missing file, so a test may
    // prepare the file or start from nothing.
    BufferedFile* OpenReadWrite() {
        return OpenBufferedFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                                nullptr);
    }
    // Asks the handle itself, past the buffer: a move by 0 changes nothing and returns the low
    // half of its position, which shows how far the file was read ahead. high starts at 0 because
    // it is also the upper half of the distance.
    static DWORD OsPosition(BufferedFile* f) {
        LONG high = 0;
        return SetFilePointer(f->handle, 0, &high, FILE_CURRENT);
    }
};

TEST_F(BufferedFileTest, FirstSmallReadFillsOnly512Bytes) {
    WriteHostFile(hostPath, Pattern(20000));
    BufferedFile* f = OpenRead();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    char buf[10];
    DWORD n = 0;
    ASSERT_TRUE(ReadBufferedFile(f, buf, 10, &n));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(buf, 10), Pattern(10));
    EXPECT_EQ(f->bufferEnd, 512u);
    EXPECT_EQ(OsPosition(f), 512u);
    // The next fill takes a whole buffer.
    std::vector<char> rest(600);
    ASSERT_TRUE(ReadBufferedFile(f, rest.data(), 600, &n));
    EXPECT_EQ(n, 600u);
    EXPECT_EQ(std::string(rest.data(), 600), Pattern(610).substr(10));
    // 8202, not 512 + 8192 = 8704: the second fill starts at logical position 10, so the 502 bytes
    // still unread in the buffer are read from the file again.
    EXPECT_EQ(OsPosition(f), 10u + 8192u);
    EXPECT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_CURRENT), 610u);
    EXPECT_TRUE(CloseBufferedFile(f));
}

TEST_F(BufferedFileTest, LargeReadBypassesTheBuffer) {
    WriteHostFile(hostPath, Pattern(5000));
    BufferedFile* f = OpenRead();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    char small[4];
    DWORD n = 0;
    ASSERT_TRUE(ReadBufferedFile(f, small, 4, &n));
    std::vector<char> big(2000);
    // 600 bytes in the test above still went through the buffer; 2000 go straight to the caller.
    // The bytes read ahead are dropped and the handle ends at exactly 4 + 2000.
    ASSERT_TRUE(ReadBufferedFile(f, big.data(), 2000, &n));
    EXPECT_EQ(n, 2000u);
    EXPECT_EQ(std::string(big.data(), 2000), Pattern(2004).substr(4));
    EXPECT_EQ(f->bufferEnd, 0u);
    EXPECT_EQ(OsPosition(f), 2004u);
    // At the end: what is left, then false.
    std::vector<char> tail(4000);
    ASSERT_TRUE(ReadBufferedFile(f, tail.data(), 4000, &n));
    EXPECT_EQ(n, 2996u);
    EXPECT_FALSE(ReadBufferedFile(f, tail.data(), 4000, &n));
    EXPECT_FALSE(ReadBufferedFile(f, tail.data(), 1, &n));
    EXPECT_TRUE(CloseBufferedFile(f));
}

TEST_F(BufferedFileTest, SeekToTheLogicalPositionKeepsTheBuffer) {
    WriteHostFile(hostPath, Pattern(3000));
    BufferedFile* f = OpenRead();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    char buf[16];
    DWORD n = 0;
    ASSERT_TRUE(ReadBufferedFile(f, buf, 16, &n));
    EXPECT_EQ(SeekBufferedFile(f, 16, nullptr, FILE_BEGIN), 16u);
    EXPECT_EQ(f->bufferEnd, 512u);
    EXPECT_EQ(f->bufferPos, 16u);
    // Any other seek empties it and the next fill is 512 bytes again.
    EXPECT_EQ(SeekBufferedFile(f, 1000, nullptr, FILE_BEGIN), 1000u);
    EXPECT_EQ(f->bufferEnd, 0u);
    ASSERT_TRUE(ReadBufferedFile(f, buf, 16, &n));
    EXPECT_EQ(std::string(buf, 16), Pattern(1016).substr(1000));
    EXPECT_EQ(f->bufferEnd, 512u);
    // Relative seeks count from the logical position, not from the handle's.
    EXPECT_EQ(SeekBufferedFile(f, -6, nullptr, FILE_CURRENT), 1010u);
    // 1016 - 6 = 1010. Counted from the handle, which had read ahead to 1512, the result would
    // have been 1506.
    ASSERT_TRUE(ReadBufferedFile(f, buf, 2, &n));
    EXPECT_EQ(std::string(buf, 2), Pattern(1012).substr(1010));
    EXPECT_EQ(SeekBufferedFile(f, -10, nullptr, FILE_END), 2990u);
    EXPECT_EQ(SeekBufferedFile(f, -5000, nullptr, FILE_CURRENT), 0xFFFFFFFFu);
    EXPECT_TRUE(CloseBufferedFile(f));
}

TEST_F(BufferedFileTest, PushbackIsOneCharacterAndNotPartOfThePosition) {
    WriteHostFile(hostPath, "abc");
    BufferedFile* f = OpenRead();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    EXPECT_EQ(GetChar(f), 'a');
    EXPECT_EQ(GetChar(f), 'b');
    EXPECT_TRUE(UngetChar(f, 'b'));
    EXPECT_FALSE(UngetChar(f, 'x'));
    // Two characters were read and one is pending again, so the position is 2 - 1 = 1.
    EXPECT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_CURRENT), 1u);
    EXPECT_EQ(GetChar(f), 'b');
    EXPECT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_CURRENT), 2u);
    // A pushed-back byte is delivered first by a block read too.
    EXPECT_TRUE(UngetChar(f, 'Z'));
    char buf[4] = {};
    DWORD n = 0;
    // 'Z' differs from the file's 'b', which proves that the byte comes from the pushback. It
    // counts in n: 'Z' and the last byte 'c' make 2 of the 4 asked for.
    ASSERT_TRUE(ReadBufferedFile(f, buf, 4, &n));
    EXPECT_EQ(std::string(buf, n), "Zc");
    EXPECT_EQ(GetChar(f), -1);
    // Pushback also works once the end was reached, and byte 0xFF comes back as 255, distinct from
    // the -1 that marks the end.
    EXPECT_TRUE(UngetChar(f, 0xFF));
    EXPECT_EQ(GetChar(f), 0xFF);
    EXPECT_TRUE(CloseBufferedFile(f));
}

TEST_F(BufferedFileTest, WritesLandAtTheLogicalPosition) {
    WriteHostFile(hostPath, Pattern(100));
    BufferedFile* f = OpenReadWrite();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    char buf[10];
    DWORD n = 0;
    ASSERT_TRUE(ReadBufferedFile(f, buf, 10, &n));
    // The small read took the whole 100-byte file into the buffer, so the handle is at 100, yet
    // the write must land at 10.
    ASSERT_TRUE(WriteBufferedFile(f, "XY", 2, &n));
    EXPECT_EQ(n, 2u);
    // Reading after writing flushes and goes on after the written bytes.
    ASSERT_TRUE(ReadBufferedFile(f, buf, 3, &n));
    EXPECT_EQ(std::string(buf, 3), Pattern(15).substr(12));
    std::string big(3000, 'q');
    EXPECT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_END), 100u);
    ASSERT_TRUE(WriteBufferedFile(f, big.data(), 3000, &n));
    EXPECT_EQ(n, 3000u);
    ASSERT_TRUE(WriteBufferedFile(f, "end", 3, &n));
    EXPECT_TRUE(CloseBufferedFile(f));
    std::string expect = Pattern(100);
    expect.replace(10, 2, "XY");
    EXPECT_EQ(ReadHostFile(hostPath), expect + big + "end");
}

// 20000 bytes overrun the 8192-byte buffer more than once, and since 8192 is no multiple of 1000,
// the end of a full buffer falls inside a piece. Each call must still report 1000 bytes as taken.
TEST_F(BufferedFileTest, FullBufferIsWrittenBeforeMoreOutput) {
    BufferedFile* f = OpenReadWrite();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    std::string piece = Pattern(1000);
    DWORD n = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(WriteBufferedFile(f, piece.data(), 1000, &n));
        ASSERT_EQ(n, 1000u);
    }
    // Pending output counts in the logical position. The seek to 0 has to write it out, or the
    // read back would miss the end of the data.
    EXPECT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_CURRENT), 20000u);
    EXPECT_EQ(SeekBufferedFile(f, 0, nullptr, FILE_BEGIN), 0u);
    std::vector<char> back(20000);
    DWORD total = 0;
    while (total < 20000 && ReadBufferedFile(f, back.data() + total, 20000 - total, &n)) total += n;
    EXPECT_EQ(total, 20000u);
    std::string expect;
    for (int i = 0; i < 20; ++i) expect += piece;
    EXPECT_EQ(std::string(back.data(), total), expect);
    EXPECT_TRUE(CloseBufferedFile(f));
}

// The full forms go on across buffer fills until the count is reached or the file ends.
TEST_F(BufferedFileTest, FullReadsAndWritesGoOnUntilDone) {
    BufferedFile* w = OpenReadWrite();
    ASSERT_NE(w, INVALID_BUFFERED_FILE);
    const std::string data = Pattern(3000);
    EXPECT_TRUE(WriteBufferedFileFully(w, data.data(), 2990));
    EXPECT_TRUE(WriteBufferedFileFully(w, data.data() + 2990, 10));
    EXPECT_TRUE(CloseBufferedFile(w));
    EXPECT_EQ(ReadHostFile(hostPath), data);

    BufferedFile* f = OpenRead();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    // 600 bytes: the first fill holds only 512 of them.
    std::vector<char> buf(5000);
    EXPECT_EQ(ReadBufferedFileFully(f, buf.data(), 600), 600u);
    EXPECT_EQ(std::string(buf.data(), 600), data.substr(0, 600));
    // Asking past the end is no error: the count is what was left, 3000 - 600 = 2400, and 0 after
    // that.
    EXPECT_EQ(ReadBufferedFileFully(f, buf.data(), 5000), 2400u);
    EXPECT_EQ(std::string(buf.data(), 2400), data.substr(600));
    EXPECT_EQ(ReadBufferedFileFully(f, buf.data(), 10), 0u);
    EXPECT_FALSE(WriteBufferedFileFully(f, "x", 1));
    EXPECT_TRUE(CloseBufferedFile(f));
}

TEST_F(BufferedFileTest, AccessIsChecked) {
    WriteHostFile(hostPath, "abc");
    BufferedFile* f = OpenRead();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    DWORD n = 0;
    EXPECT_FALSE(WriteBufferedFile(f, "x", 1, &n));
    EXPECT_TRUE(CloseBufferedFile(f));
    BufferedFile* w = OpenBufferedFile(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(w, INVALID_BUFFERED_FILE);
    char c;
    EXPECT_FALSE(ReadBufferedFile(w, &c, 1, &n));
    EXPECT_EQ(GetChar(w), -1);
    EXPECT_TRUE(CloseBufferedFile(w));

    EXPECT_EQ(OpenBufferedFile("C:\\MISSING.BIN", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr),
              INVALID_BUFFERED_FILE);
    // A zeroed structure that OpenBufferedFile never returned must be refused by the calls below,
    // not used with its null handle.
    BufferedFile fake{};
    EXPECT_FALSE(CloseBufferedFile(&fake));
    EXPECT_FALSE(CloseBufferedFile(INVALID_BUFFERED_FILE));
    EXPECT_EQ(SeekBufferedFile(&fake, 0, nullptr, FILE_CURRENT), 0xFFFFFFFFu);
    FILETIME t{1, 1};
    EXPECT_EQ(GetBufferedFileTime(&fake, nullptr, nullptr, &t), -1);
    EXPECT_EQ(t.dwLowDateTime, 0u);
    EXPECT_EQ(SetBufferedFileTime(&fake, nullptr, nullptr, &t), -1);
}

// One row: the file gets content, then lines are read into a buffer of capacity bytes until null
// comes back, and must equal lines in order.
struct LineCase {
    const char* name;
    std::string content;
    DWORD capacity;
    std::vector<std::string> lines;
};

TEST_F(BufferedFileTest, ReadLineTable) {
    // CR, LF, CR LF and LF CR each end one line and come back as \n. A tab fills with spaces up to
    // the next multiple of 8, so the one after "a" gives 7. capacity includes the terminating
    // zero, and what does not fit is dropped up to the line's end: with 5, "abcdefgh" gives "abcd"
    // and the next call starts at "xy". With 4, "abc\n" loses its \n; with 6, the tab after "abc"
    // is cut to 2 spaces.
    const LineCase cases[] = {
        {"tab", "a\tb\n", 260, {"a       b\n"}},
        {"crlf", "one\r\ntwo\r\n", 260, {"one\n", "two\n"}},
        {"lone cr", "one\rtwo", 260, {"one\n", "two"}},
        {"lfcr", "one\n\rtwo\n", 260, {"one\n", "two\n"}},
        {"empty lines", "\n\nx", 260, {"\n", "\n", "x"}},
        {"cr cr", "a\r\rb", 260, {"a\n", "\n", "b"}},
        {"cut", "abcdefgh\nxy\n", 5, {"abcd", "xy\n"}},
        {"exact fit", "abc\n", 4, {"abc"}},
        {"tab at limit", "abc\tz\n", 6, {"abc  "}},
        {"high bytes", "\xFF\x80\n", 260, {"\xFF\x80\n"}},
        {"empty file", "", 260, {}},
    };
    for (const auto& c : cases) {
        WriteHostFile(hostPath, c.content);
        BufferedFile* f = OpenRead();
        ASSERT_NE(f, INVALID_BUFFERED_FILE);
        std::vector<std::string> got;
        std::vector<char> buf(c.capacity);
        while (char* line = ReadLineBufferedFile(f, buf.data(), c.capacity)) got.emplace_back(line);
        EXPECT_EQ(got, c.lines) << c.name;
        CloseBufferedFile(f);
    }
}

TEST_F(BufferedFileTest, WriteTextTurnsLfIntoCrLf) {
    BufferedFile* f = OpenReadWrite();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    // The result counts characters of the given text, 7 + 7 + 1 + 3 = 18, not bytes written: three
    // added CRs make 21 in the file.
    EXPECT_EQ(WriteTextBufferedFile(f, "line 1\nline 2\n\nend"), 18u);
    std::string big(2000, 'z');
    EXPECT_EQ(WriteTextBufferedFile(f, big.c_str()), 2000u);
    EXPECT_TRUE(CloseBufferedFile(f));
    EXPECT_EQ(ReadHostFile(hostPath), "line 1\r\nline 2\r\n\r\nend" + big);
}

// Writing normally moves a file's last-write time, so output still in the buffer at close could
// undo a time set earlier. The explicit time must win and the pending bytes must still arrive.
TEST_F(BufferedFileTest, TimeSetBeforeCloseSurvivesPendingOutput) {
    BufferedFile* f = OpenReadWrite();
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    DWORD n = 0;
    ASSERT_TRUE(WriteBufferedFile(f, "pending", 7, &n));
    FILETIME t{0x12345000u, 0x01C00000u};
    EXPECT_EQ(SetBufferedFileTime(f, nullptr, nullptr, &t), 1);
    FILETIME back{};
    EXPECT_EQ(GetBufferedFileTime(f, nullptr, nullptr, &back), 1);
    EXPECT_EQ(back.dwHighDateTime, t.dwHighDateTime);
    EXPECT_TRUE(CloseBufferedFile(f));
    FILETIME c, a, w;
    ASSERT_TRUE(GetFileTimesByName(path, &c, &a, &w));
    EXPECT_EQ(w.dwHighDateTime, t.dwHighDateTime);
    EXPECT_EQ(w.dwLowDateTime, t.dwLowDateTime);
    EXPECT_EQ(ReadHostFile(hostPath), "pending");
}

}  // namespace
