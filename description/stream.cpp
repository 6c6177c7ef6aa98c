// The DescriptionStream: scrambled payload bytes with fillers, integers and counted
// strings.
#include <algorithm>
#include <cstring>

#include "description/container.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/files.h"

using namespace winapi;

DWORD DescriptionBase = 0;
DWORD StreamPosition = 0;
BYTE StreamKey = 0;
DWORD FormatVersion = 0x30002;
char DescriptionFileName[MAX_PATH] = "";
BufferedFile* OpenDescriptionHandle = INVALID_BUFFERED_FILE;
char UninstallDataPath[MAX_PATH] = "";

namespace {

DWORD PayloadStart() { return DescriptionBase + DescriptionPayloadOffset; }

// Whether the file's buffered input holds the next stored byte, to be taken without a
// call to ReadBufferedFile.
inline bool HoldsInput(const BufferedFile* f) {
    return f != INVALID_BUFFERED_FILE && f && f->tag == BufferedFileTag && !f->writeMode && !f->pushback &&
           f->bufferPos < f->bufferEnd;
}

// The next stored byte of buffered input (HoldsInput is true).
inline BYTE TakeInputByte(BufferedFile* f) {
    ++f->position;
    return f->buffer[f->bufferPos++];
}

// Plain bytes of n stored bytes at StreamPosition, none of them a filler: from src into
// dest (which may be src). Moves StreamKey and StreamPosition past them.
inline void Descramble(const BYTE* src, BYTE* dest, DWORD n) {
    BYTE key = StreamKey;
    DWORD pos = StreamPosition;
    for (DWORD i = 0; i < n; ++i, ++pos) {
        const BYTE s = src[i];
        dest[i] = static_cast<BYTE>(s - key);
        key = NextStreamKey(key, s, pos);
    }
    StreamKey = key;
    StreamPosition = pos;
}

}  // namespace

void ReportDamagedDescription(BufferedFile* file) {
    CloseBufferedFile(file);
    if (OpenDescriptionHandle == file) OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    if (DescriptionFileName[0] == 0)
        ReportFatalError(LoadMessageText(11008), 0, 0, 0);
    ReportFatalErrorWithCode(SilentMode ? 0 : 2, LoadMessageText(13008), -1,
                             reinterpret_cast<intptr_t>(DescriptionFileName), 0);
}

int EncodeLengthCode(DWORD n, DWORD formatVersion, BYTE out[3]) {
    if (formatVersion < LengthCodeFormat) {
        if (n > 0xFF) return 0;
        out[0] = static_cast<BYTE>(n);
        return 1;
    }
    if (n <= 0xEF) {
        out[0] = static_cast<BYTE>(n);
        return 1;
    }
    if (n <= 0xDEF) {
        DWORD v = n - 0xF0;
        out[0] = static_cast<BYTE>(0xF0 + (v >> 8));
        out[1] = static_cast<BYTE>(v & 0xFF);
        return 2;
    }
    if (n >= 0xEF0 && n <= MaxDescriptionStringLength) {
        DWORD v = n - 0xEF0;
        out[0] = static_cast<BYTE>(0xFD + (v >> 16));
        out[1] = static_cast<BYTE>((v >> 8) & 0xFF);
        out[2] = static_cast<BYTE>(v & 0xFF);
        return 3;
    }
    return 0;  // 3568..3823 (no reader decodes them) and above 0x30EEF
}

int LengthCodeSize(BYTE first, DWORD formatVersion) {
    if (formatVersion < LengthCodeFormat || first <= 0xEF) return 1;
    return first <= 0xFC ? 2 : 3;
}

DWORD DecodeLengthCode(const BYTE* b, DWORD formatVersion) {
    switch (LengthCodeSize(b[0], formatVersion)) {
    case 1: return b[0];
    case 2: return (DWORD(b[0]) - 0xF0) * 256 + b[1] + 0xF0;
    default: return (DWORD(b[0]) - 0xFD) * 65536 + DWORD(b[1]) * 256 + b[2] + 0xEF0;
    }
}

DWORD SeekDescription(BufferedFile* file, DWORD position) {
    DWORD p = std::max(position, PayloadStart());
    StreamPosition = p;
    SeekBufferedFile(file, static_cast<LONG>(p), nullptr, FILE_BEGIN);
    StreamKey = SeekStreamKey(p);
    return p;
}

DWORD TellDescription() { return StreamPosition; }

namespace {

// ReadDescriptionBlock in full: the payload start, fillers, refills of the buffer and the
// end of the file.
DWORD ReadBlockThroughFillers(BufferedFile* file, BYTE* dest, DWORD n) {
    DWORD done = 0;
    while (done < n) {
        if (StreamPosition < PayloadStart()) SeekDescription(file, PayloadStart());
        if (IsFillerPosition(StreamPosition)) {
            BYTE s;
            if (HoldsInput(file)) {
                s = TakeInputByte(file);
            } else if (ReadBufferedFileFully(file, &s, 1) != 1) {
                return done;
            }
            if (static_cast<BYTE>(s - StreamKey) != 0) ReportDamagedDescription(file);
            StreamKey = NextStreamKey(StreamKey, s, StreamPosition);
            ++StreamPosition;
        }
        // Data bytes up to the next filler.
        DWORD segment = std::min(n - done, 0x1FF - (StreamPosition & 0x1FF));
        if (HoldsInput(file)) {
            // Descrambled straight out of the file's buffered input; what it does not hold
            // is read on the next turn.
            DWORD take = std::min(segment, file->bufferEnd - file->bufferPos);
            Descramble(file->buffer + file->bufferPos, dest + done, take);
            file->bufferPos += take;
            file->position += take;
            done += take;
            continue;
        }
        DWORD got = ReadBufferedFileFully(file, dest + done, segment);
        Descramble(dest + done, dest + done, got);
        done += got;
        if (got < segment) break;
    }
    return done;
}

}  // namespace

DWORD ReadDescriptionBlock(BufferedFile* file, void* destination, DWORD n) {
    BYTE* dest = static_cast<BYTE*>(destination);
    // The common case of the fields of a record: data bytes that the buffered input holds,
    // with no filler position among them.
    if (HoldsInput(file) && n <= file->bufferEnd - file->bufferPos && StreamPosition >= PayloadStart() &&
        (StreamPosition & 0x1FF) + n <= 0x1FF) {
        Descramble(file->buffer + file->bufferPos, dest, n);
        file->bufferPos += n;
        file->position += n;
        return n;
    }
    return ReadBlockThroughFillers(file, dest, n);
}

int ReadDescriptionByte(BufferedFile* file) {
    // The common case, a data byte the buffered input holds, without the block loop.
    if (StreamPosition >= PayloadStart() && !IsFillerPosition(StreamPosition) && HoldsInput(file)) {
        const BYTE s = TakeInputByte(file);
        const BYTE plain = static_cast<BYTE>(s - StreamKey);
        StreamKey = NextStreamKey(StreamKey, s, StreamPosition);
        ++StreamPosition;
        return plain;
    }
    BYTE b;
    return ReadDescriptionBlock(file, &b, 1) == 1 ? b : -1;
}

int WriteDescriptionBlock(BufferedFile* file, const void* source, DWORD n) {
    const BYTE* src = static_cast<const BYTE*>(source);
    BYTE stored[0x200];
    DWORD done = 0;
    while (done < n) {
        if (StreamPosition < PayloadStart()) SeekDescription(file, 0);
        if (IsFillerPosition(StreamPosition)) {
            // A filler carries a plain 0: the key itself.
            BYTE s = StreamKey;
            if (!WriteBufferedFileFully(file, &s, 1)) return 0;
            StreamKey = NextStreamKey(StreamKey, s, StreamPosition);
            ++StreamPosition;
        }
        // Data bytes up to the next filler.
        DWORD segment = std::min(n - done, 0x1FF - (StreamPosition & 0x1FF));
        BYTE key = StreamKey;
        DWORD pos = StreamPosition;
        for (DWORD k = 0; k < segment; ++k, ++pos) {
            BYTE s = static_cast<BYTE>(src[done + k] + key);
            stored[k] = s;
            key = NextStreamKey(key, s, pos);
        }
        if (!WriteBufferedFileFully(file, stored, segment)) return 0;
        StreamKey = key;
        StreamPosition = pos;
        done += segment;
    }
    return 1;
}

int WriteDescriptionByte(BufferedFile* file, BYTE b) { return WriteDescriptionBlock(file, &b, 1); }

DWORD ReadDescriptionU32(BufferedFile* file) {
    // Read as one block; bytes the file does not yield count as 0xFF, as for single-byte
    // reads.
    BYTE b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ReadDescriptionBlock(file, b, 4);
    return (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | DWORD(b[3]);
}

int WriteDescriptionU32(BufferedFile* file, DWORD value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        if (!WriteDescriptionByte(file, static_cast<BYTE>(value >> shift))) return 0;
    return 1;
}

namespace {

// The length code at the stream position, decoded. A byte the file does not yield reads
// as 0xFF here; the integrity check has already vouched for the bytes of a complete file.
DWORD ReadLengthCode(BufferedFile* file) {
    BYTE code[3];
    code[0] = static_cast<BYTE>(ReadDescriptionByte(file));
    if (code[0] <= 0xEF || FormatVersion < LengthCodeFormat) return code[0];  // one byte
    int size = LengthCodeSize(code[0], FormatVersion);
    for (int i = 1; i < size; ++i) code[i] = static_cast<BYTE>(ReadDescriptionByte(file));
    return DecodeLengthCode(code, FormatVersion);
}

// Reads and drops n bytes, stopping at the end of the file.
void DropDescriptionBytes(BufferedFile* file, DWORD n) {
    BYTE scratch[1024];
    while (n > 0) {
        DWORD k = std::min<DWORD>(n, sizeof scratch);
        if (ReadDescriptionBlock(file, scratch, k) != k) break;
        n -= k;
    }
}

}  // namespace

namespace {

// The text of a length code n into dest, which holds keep + 1 bytes (keep <= n): the
// first keep bytes (zero where the file yields none) and NUL; the rest of the text is
// read and dropped.
inline void ReadKeptText(BufferedFile* file, char* dest, DWORD n, DWORD keep) {
    DWORD got = ReadDescriptionBlock(file, dest, keep);
    if (got == keep) {
        dest[keep] = 0;
        if (n > keep) DropDescriptionBytes(file, n - keep);
    } else {
        std::memset(dest + got, 0, keep - got + 1);
    }
}

}  // namespace

DWORD ReadDescriptionString(BufferedFile* file, char* buffer, DWORD capacity) {
    if (capacity == 0 || !buffer) return 0;
    DWORD n = ReadLengthCode(file);
    ReadKeptText(file, buffer, n, std::min(n, capacity - 1));
    return n;
}

char* ReadDescriptionText(BufferedFile* file, DWORD capacity) {
    if (capacity == 0) return nullptr;
    DWORD n = ReadLengthCode(file);
    DWORD keep = std::min(n, capacity - 1);
    // The bytes are descrambled straight into the block; the block is all written here.
    char* text = static_cast<char*>(HeapAllocBlock(keep + 1));
    if (!text) {
        DropDescriptionBytes(file, n);
        return nullptr;
    }
    ReadKeptText(file, text, n, keep);
    return text;
}

int WriteDescriptionBytesForVersion(BufferedFile* file, const void* bytes, DWORD n,
                                    DWORD formatVersion) {
    BYTE code[3];
    int size = EncodeLengthCode(n, formatVersion, code);
    if (size == 0) return 0;
    if (!WriteDescriptionBlock(file, code, static_cast<DWORD>(size))) return 0;
    if (n > 0 && !WriteDescriptionBlock(file, bytes, n)) return 0;
    return 1;
}

int WriteDescriptionBytes(BufferedFile* file, const void* bytes, DWORD n) {
    return WriteDescriptionBytesForVersion(file, bytes, n, LengthCodeFormat);
}

int WriteDescriptionStringForVersion(BufferedFile* file, const char* text, DWORD formatVersion) {
    if (!text) text = "";
    return WriteDescriptionBytesForVersion(file, text, static_cast<DWORD>(std::strlen(text)), formatVersion);
}

int WriteDescriptionString(BufferedFile* file, const char* text) {
    return WriteDescriptionStringForVersion(file, text, LengthCodeFormat);
}

DWORD WriteRawText(BufferedFile* file, const char* text) {
    if (!text) return 0;
    DWORD n = static_cast<DWORD>(std::strlen(text));
    return WriteBufferedFileFully(file, text, n) ? n : 0;
}
