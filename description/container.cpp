// The container around the DescriptionStream: text header, integrity check, sealing.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "description/container.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/process.h"

using namespace winapi;

namespace {

// Writes, checks and seals the header in front of the scrambled payload.
// WriteDescriptionTextHeader leaves the length and CRC fields zero; once the payload is complete,
// SealDescription measures it to the end of the file and fills both in. CheckDescriptionIntegrity
// later repeats the sum before anything is decoded. Both sums run over the bytes as stored,
// fillers included, so they read the file directly and leave StreamPosition and StreamKey alone
// until a SeekDescription sets the stream up again.
constexpr DWORD CheckChunk = 4096;
constexpr DWORD SealChunk = 5120;

// The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
DWORD BigEndian32(const BYTE* b) {
    return (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | DWORD(b[3]);
}

void PutBigEndian32(BYTE* b, DWORD v) {
    b[0] = static_cast<BYTE>(v >> 24);
    b[1] = static_cast<BYTE>(v >> 16);
    b[2] = static_cast<BYTE>(v >> 8);
    b[3] = static_cast<BYTE>(v);
}

// Positions the file raw at an absolute offset.
bool SeekRaw(BufferedFile* file, DWORD offset) {
    // Only the file moves here, so a caller must use SeekDescription before it reads or writes
    // stream bytes again.
    return SeekBufferedFile(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset;
}

}  // namespace

int WriteDescriptionTextHeader(BufferedFile* file, const char* kindText) {
    const char* const lines[] = {"Quillfen Setwright\r\n", "Version ", DescriptionProgramVersion,
                                 " - Copyright (C) Quillfen. All rights reserved.\r\n", kindText, "\r\n\x1A"};
    bool ok = true;
    for (const char* line : lines) ok = ok && WriteRawText(file, line) != 0;
    // Zero bytes, one at a time, up to the payload; a failed write ends the padding.
    const BYTE zero = 0;
    // Starting from the real file position means the text length need not be known. With base 0
    // and 115 bytes of text, p runs from 115 to 255 and 141 zeros are written.
    DWORD p = SeekBufferedFile(file, 0, nullptr, FILE_CURRENT);
    if (p == INVALID_SET_FILE_POINTER) ok = false;
    for (; ok && p < DescriptionBase + DescriptionPayloadOffset; ++p) {
        DWORD took = 0;
        if (!WriteBufferedFile(file, &zero, 1, &took) || took != 1) ok = false;
    }
    // The seek writes out the header; a failure shows in the flush before it.
    ok = ok && FlushBufferedFile(file);
    SeekDescription(file, 0);
    return ok ? 1 : 0;
}

int CheckDescriptionIntegrity(BufferedFile* file) {
    BYTE header[8];
    if (!SeekRaw(file, DescriptionBase + DescriptionLengthOffset) ||
        ReadBufferedFileFully(file, header, 8) != 8)
        return 0;
    DWORD length = BigEndian32(header);
    if (length == 0) length = DescriptionUnrecordedLength;
    const bool recorded = length != DescriptionUnrecordedLength;

    // A length of 10000 gives 3 steps for chunks of 4096, 4096 and 1808 bytes. An exact multiple
    // gives one step more than there are chunks, which the final SetProgress makes up.
    const DWORD steps = recorded ? length / CheckChunk + 1 : 1000;
    ShowProgressPage(steps, false);
    SetProgress(-1, 0, LoadMessageText(11063), nullptr);
    SetFrameButtons(1, true);

    std::vector<BYTE> chunk(CheckChunk);
    uLong crc = crc32(0L, Z_NULL, 0);
    DWORD remaining = length;
    DWORD chunks = 0;
    while (remaining > 0) {
        DWORD want = remaining < CheckChunk ? remaining : CheckChunk;
        DWORD got = 0;
        bool ok = ReadBufferedFile(file, chunk.data(), want, &got);
        if (ok && got > 0) {
            remaining -= got;
            crc = crc32(crc, chunk.data(), got);
        }
        ++chunks;
        // From 500 steps on, the display and the cancel button are served only at every 32nd
        // chunk, so that a large file is not slowed by them.
        if (steps < 500 || chunks % 32 == 0) {
            SetProgress(-1, static_cast<long>(chunks), nullptr, nullptr);
            if (LastFrameButton() == 2) {
                CloseProgressPage();
                if (SmsMode) ReportStatus(nullptr, 4, LoadMessageText(11048));
                ExitProcess(4);
            }
        }
        if (!ok || got == 0) break;
    }
    SetFrameButtons(1, false);
    SetProgress(-1, static_cast<long>(steps), nullptr, nullptr);
    CloseProgressPage();

    // With no recorded length, reaching the end of the file early is normal; with one, missing
    // bytes mean a truncated file.
    if (recorded && remaining > 0) return 0;
    BYTE stored[4];
    if (!SeekRaw(file, DescriptionBase + DescriptionCrcOffset) || ReadBufferedFileFully(file, stored, 4) != 4)
        return 0;
    BYTE computed[4];
    PutBigEndian32(computed, static_cast<DWORD>(crc));
    if (std::memcmp(stored, computed, 4) != 0) return 0;
    SeekDescription(file, 0);
    return 1;
}

int SealDescription(BufferedFile* file) {
    // The payload is read back for its CRC: a file opened without read access would be
    // sealed with a wrong length and CRC.
    if (!file || file == INVALID_BUFFERED_FILE || file->tag != BufferedFileTag || !file->canRead)
        return 0;
    if (!SeekRaw(file, DescriptionBase + DescriptionPayloadOffset)) return 0;
    std::vector<BYTE> chunk(SealChunk);
    uLong crc = crc32(0L, Z_NULL, 0);
    DWORD count = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadBufferedFile(file, chunk.data(), SealChunk, &got) || got == 0) break;
        crc = crc32(crc, chunk.data(), got);
        count += got;
    }
    // Length and CRC lie side by side at 0xF8 and 0xFC, so one write fills both. They stand before
    // the payload and therefore do not alter the sum just taken.
    BYTE trailer[8];
    PutBigEndian32(trailer, count);
    PutBigEndian32(trailer + 4, static_cast<DWORD>(crc));
    if (!SeekRaw(file, DescriptionBase + DescriptionLengthOffset)) return 0;
    DWORD took = 0;
    if (!WriteBufferedFile(file, trailer, 8, &took) || took != 8) return 0;
    return FlushBufferedFile(file) ? 1 : 0;
}
