// The BufferedFile: an 8192-byte buffer over a Win32 file with its own logical position.
//
// Invariants between the logical position and the operating-system position of the
// handle: in read mode the handle stands at position + (bufferEnd - bufferPos), the end
// of the buffered input; in write mode it stands at position - bufferPos, the start of
// the buffered output.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// The flag sits above the low byte, so a pushed-back byte 0 is stored as 0x10000 and still differs
// from 0, which means nothing is pushed back.
constexpr int32_t PushbackFlag = 0x10000;

// Null and INVALID_BUFFERED_FILE are ruled out before the tag is read, so the result of a failed
// open can be passed to the functions below and they report failure.
bool Live(const BufferedFile* f) {
    return f && f != INVALID_BUFFERED_FILE && f->tag == BufferedFileTag &&
           f->handle != INVALID_HANDLE_VALUE && f->handle != nullptr;
}

// Moves the handle to an absolute 32-bit position.
bool SetOsPosition(BufferedFile* f, DWORD position) {
    // Passing a high part makes the low part unsigned: position 0x80000000 would otherwise be a
    // negative distance. The last error is cleared first because 0xFFFFFFFF can also be a valid
    // low part of the result.
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD r = SetFilePointer(f->handle, static_cast<LONG>(position), &high, FILE_BEGIN);
    return !(r == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// Only forgets the contents; the handle does not move. It must already stand at the logical
// position, or be moved there, before the next read.
void EmptyBuffer(BufferedFile* f) {
    f->bufferPos = 0;
    f->bufferEnd = 0;
}

// The mode test is needed because in write mode bufferPos counts pending output and bufferEnd is
// the buffer size, which would look like unread input.
bool HasUnreadInput(const BufferedFile* f) { return !f->writeMode && f->bufferPos < f->bufferEnd; }

// Writes the whole of [data, data + n) at the handle's position.
bool WriteAll(HANDLE h, const BYTE* data, DWORD n) {
    while (n > 0) {
        DWORD written = 0;
        // A write that succeeds with 0 bytes counts as a failure, or the loop would never end.
        if (!WriteFile(h, data, n, &written, nullptr) || written == 0) return false;
        data += written;
        n -= written;
    }
    return true;
}

}  // namespace

BufferedFile* OpenBufferedFile(const char* path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
    HANDLE h = CreateFileA(path, access, share, security, disposition, flags, templateFile);
    if (h == INVALID_HANDLE_VALUE) return INVALID_BUFFERED_FILE;
    // The fields not set below rely on the zeroed block: position 0, read mode, an empty buffer
    // and no pushback.
    auto* f = static_cast<BufferedFile*>(HeapAllocZero(sizeof(BufferedFile)));
    if (!f) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_BUFFERED_FILE;
    }
    f->tag = BufferedFileTag;
    f->handle = h;
    f->chunk = BufferedFileFirstChunk;
    f->canRead = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    f->canWrite = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    return f;
}

// The logical position already includes the buffered bytes and stays as it is. With position 100
// and bufferPos 30 the handle stands at 70, and writing the 30 bytes brings it to 100. In read
// mode this does nothing and succeeds.
bool FlushBufferedFile(BufferedFile* f) {
    if (!Live(f)) return false;
    if (f->writeMode && f->dirty) {
        if (!WriteAll(f->handle, f->buffer, f->bufferPos)) return false;
        f->dirty = false;
        f->bufferPos = 0;
    }
    return true;
}

// Once past the Live check the block is freed even when the flush or the close fails, so f must
// not be used again; false then means that output may be lost.
bool CloseBufferedFile(BufferedFile* f) {
    if (!Live(f)) return false;
    bool flushed = FlushBufferedFile(f);
    bool closed = CloseHandle(f->handle) != FALSE;
    f->tag = 0;
    f->handle = INVALID_HANDLE_VALUE;
    HeapFreeBlock(f);
    return flushed && closed;
}

// May deliver fewer bytes than asked and still return true. False with a count of 0 covers both
// the end of the file and an error.
bool ReadBufferedFile(BufferedFile* f, void* destination, DWORD n, DWORD* count) {
    if (count) *count = 0;
    if (!Live(f) || !f->canRead) return false;
    if (f->writeMode) {
        // The flush brings the handle to the logical position, so reading can go on from there.
        // The buffer must then be emptied, since its write-mode bufferEnd would pass for input.
        if (!FlushBufferedFile(f)) return false;
        f->writeMode = false;
        EmptyBuffer(f);
    }
    BYTE* dest = static_cast<BYTE*>(destination);
    DWORD delivered = 0;
    // A pushed-back character comes first; it is not part of the logical position.
    if (f->pushback && n > 0) {
        *dest++ = static_cast<BYTE>(f->pushback & 0xFF);
        // From here on a failure or the end of the file still returns true with a count of 1, so
        // the pushed-back byte is not lost.
        f->pushback = 0;
        --n;
        delivered = 1;
        if (n == 0) {
            if (count) *count = delivered;
            return true;
        }
    }
    if (n > BufferedFileDirectLimit) {
        // Unread input means the handle is ahead of the logical position. It goes back and those
        // bytes are read again, straight into the destination.
        if (HasUnreadInput(f) && !SetOsPosition(f, f->position)) {
            if (count) *count = delivered;
            return delivered != 0;
        }
        EmptyBuffer(f);
        DWORD got = 0;
        if (!ReadFile(f->handle, dest, n, &got, nullptr) || got == 0) {
            if (count) *count = delivered;
            return delivered != 0;
        }
        f->position += got;
        if (count) *count = delivered + got;
        return true;
    }
    // For example, at position 100 with 3 bytes left and 10 wanted, the handle stands at 103; it
    // returns to 100 and the 3 bytes are read again together with those after them.
    DWORD available = f->bufferEnd - f->bufferPos;
    if (available < n) {
        // Not enough buffered: read again from the logical position.
        if (available > 0 && !SetOsPosition(f, f->position)) {
            if (count) *count = delivered;
            return delivered != 0;
        }
        EmptyBuffer(f);
        DWORD got = 0;
        if (!ReadFile(f->handle, f->buffer, f->chunk, &got, nullptr) || got == 0) {
            if (count) *count = delivered;
            return delivered != 0;
        }
        f->bufferEnd = got;
        // Only the first fill after an open or a completed seek uses the first chunk size; later
        // ones ask for the whole buffer.
        f->chunk = BufferedFileBufferSize;
        available = got;
    }
    DWORD take = std::min(n, available);
    std::memcpy(dest, f->buffer + f->bufferPos, take);
    f->bufferPos += take;
    f->position += take;
    if (count) *count = delivered + take;
    return true;
}

bool WriteBufferedFile(BufferedFile* f, const void* source, DWORD n, DWORD* count) {
    if (count) *count = 0;
    if (!Live(f) || !f->canWrite) return false;
    if (!f->writeMode) {
        // Buffered output always lands at the logical position.
        if (!SetOsPosition(f, f->position)) return false;
        f->writeMode = true;
        f->dirty = false;
        f->pushback = 0;
        f->bufferPos = 0;
        f->bufferEnd = BufferedFileBufferSize;
    }
    const BYTE* src = static_cast<const BYTE*>(source);
    if (n > BufferedFileDirectLimit || f->bufferPos + n > BufferedFileBufferSize) {
        // Earlier output must reach the file before a direct write, to keep the order. It also
        // makes room: with bufferPos 8190, 4 more bytes would end at 8194, past 8192, so they
        // start an empty buffer.
        if (!FlushBufferedFile(f)) return false;
        if (n > BufferedFileDirectLimit) {
            DWORD written = 0;
            BOOL ok = WriteFile(f->handle, src, n, &written, nullptr);
            // Counted even when the write failed, so that the position follows whatever part
            // reached the file.
            f->position += written;
            if (count) *count = written;
            return ok != FALSE;
        }
    }
    DWORD take = std::min(n, BufferedFileBufferSize - f->bufferPos);
    std::memcpy(f->buffer + f->bufferPos, src, take);
    f->bufferPos += take;
    f->position += take;
    if (take) f->dirty = true;
    if (count) *count = take;
    return true;
}

// Repeats short reads until n bytes are there; a result below n means the end of the file or an
// error, without telling which.
DWORD ReadBufferedFileFully(BufferedFile* f, void* destination, DWORD n) {
    BYTE* dest = static_cast<BYTE*>(destination);
    DWORD done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!ReadBufferedFile(f, dest + done, n - done, &got) || got == 0) break;
        done += got;
    }
    return done;
}

// True means the bytes were accepted, perhaps only into the buffer; a later flush or close can
// still fail. False can leave a first part written.
bool WriteBufferedFileFully(BufferedFile* f, const void* source, DWORD n) {
    const BYTE* src = static_cast<const BYTE*>(source);
    while (n > 0) {
        DWORD took = 0;
        if (!WriteBufferedFile(f, src, n, &took) || took == 0) return false;
        src += took;
        n -= took;
    }
    return true;
}

DWORD SeekBufferedFile(BufferedFile* f, LONG offset, LONG* high, DWORD method) {
    if (!Live(f)) return INVALID_SET_FILE_POINTER;
    const LONG highPart = high ? *high : 0;
    // A pure query: buffer, pushback and *high stay untouched. A pushed-back byte counts as not
    // yet read, so position 10 is reported as 9.
    if (method == FILE_CURRENT && offset == 0 && highPart == 0)
        return f->position - (f->pushback ? 1 : 0);
    if (method == FILE_BEGIN && highPart == 0 && static_cast<DWORD>(offset) == f->position) {
        f->pushback = 0;
        return f->position;
    }
    // Pending output belongs at the old place, so it must be written before the handle moves.
    if (f->writeMode && !FlushBufferedFile(f)) return INVALID_SET_FILE_POINTER;
    // As in SetFilePointer: without a high part the offset is a signed 32-bit distance.
    int64_t distance = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(highPart)) << 32) |
                                                   static_cast<DWORD>(offset))
                            : static_cast<int64_t>(offset);
    DWORD osMethod = method;
    if (method == FILE_CURRENT) {
        // Relative to the logical position, not to where the handle stands.
        distance += f->position;
        // At position 100 an offset of -30 becomes the absolute 70, while -101 gives -1 and is
        // refused.
        if (distance < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        }
        osMethod = FILE_BEGIN;
    }
    // The high part is passed along to carry the sign: a distance of -1 from the end goes as high
    // -1 and low 0xFFFFFFFF.
    LONG newHigh = static_cast<LONG>(distance >> 32);
    SetLastError(ERROR_SUCCESS);
    DWORD result = SetFilePointer(f->handle, static_cast<LONG>(distance & 0xFFFFFFFF), &newHigh,
                                  osMethod);
    if (result == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        return INVALID_SET_FILE_POINTER;
    if (high) *high = newHigh;
    // State changes only after the handle has moved, so a failed seek keeps the logical position
    // and any buffered input.
    f->position = result;
    EmptyBuffer(f);
    f->writeMode = false;
    f->dirty = false;
    f->chunk = BufferedFileFirstChunk;
    f->pushback = 0;
    return result;
}

// Returns 0 to 255, so a byte 0xFF is not mistaken for the -1 that stands for the end of the file
// or an error.
int GetChar(BufferedFile* f) {
    if (!Live(f)) return -1;
    if (f->pushback) {
        int c = f->pushback & 0xFF;
        f->pushback = 0;
        return c;
    }
    if (HasUnreadInput(f)) {  // the common case, without a call
        ++f->position;
        return f->buffer[f->bufferPos++];
    }
    BYTE b = 0;
    DWORD got = 0;
    if (!ReadBufferedFile(f, &b, 1, &got) || got != 1) return -1;
    return b;
}

// There is one slot: a second call fails until the first byte is read. Refusing negative values
// lets a -1 from GetChar be passed in harmlessly. Neither the buffer nor the logical position
// changes.
bool UngetChar(BufferedFile* f, int c) {
    if (!Live(f) || f->pushback || c < 0) return false;
    f->pushback = (c & 0xFF) | PushbackFlag;
    return true;
}

// Excess characters of a long line are read and dropped, so the next call starts on the next line;
// the '\n' is dropped too when there is no room. Null means that nothing could be read.
char* ReadLineBufferedFile(BufferedFile* f, char* buffer, DWORD capacity) {
    if (!buffer || capacity == 0) return nullptr;
    DWORD stored = 0;
    const DWORD limit = capacity - 1;
    bool any = false;
    for (;;) {
        int c = GetChar(f);
        if (c < 0) {
            if (!any) return nullptr;
            break;  // the last line, without LF
        }
        any = true;
        if (c == '\n' || c == '\r') {
            // CR LF and LF CR count as one line end, but a repeated character does not: in
            // "\r\r\n" the second CR is pushed back and begins the end of an empty line.
            int next = GetChar(f);
            int other = c == '\n' ? '\r' : '\n';
            if (next >= 0 && next != other) UngetChar(f, next);
            if (stored < limit) buffer[stored++] = '\n';
            break;
        }
        if (c == '\t') {
            // Fills with at least one space up to the next multiple of 8: from column 3 to 8, from
            // 8 to 16. When the buffer is full only this inner loop ends, and the line is still
            // read on.
            do {
                if (stored < limit) buffer[stored++] = ' ';
                else break;
            } while (stored % 8 != 0);
            continue;
        }
        if (stored < limit) buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = 0;
    return buffer;
}

// Returns the characters of text consumed, not the bytes written: "A\nB" puts 4 bytes in the file
// and returns 3. A result shorter than the text means a write failed.
DWORD WriteTextBufferedFile(BufferedFile* f, const char* text) {
    if (!text) return 0;
    DWORD done = 0;
    const char* p = text;
    while (*p) {
        const char* lf = std::strchr(p, '\n');
        DWORD run = lf ? static_cast<DWORD>(lf - p) : static_cast<DWORD>(std::strlen(p));
        DWORD written = 0;
        while (written < run) {
            DWORD took = 0;
            if (!WriteBufferedFile(f, p + written, run - written, &took) || took == 0)
                return done + written;
            written += took;
        }
        done += run;
        p += run;
        if (!lf) break;
        DWORD took = 0;
        if (!WriteBufferedFile(f, "\r\n", 2, &took) || took != 2) return done;
        ++done;
        ++p;
    }
    return done;
}

int GetBufferedFileTime(BufferedFile* f, FILETIME* creation, FILETIME* access, FILETIME* write) {
    // Cleared before the Live check, so the caller's times are defined even when the result is -1.
    if (creation) *creation = FILETIME{0, 0};
    if (access) *access = FILETIME{0, 0};
    if (write) *write = FILETIME{0, 0};
    if (!Live(f)) return -1;
    return GetFileTime(f->handle, creation, access, write) ? 1 : 0;
}

// Returns 1 on success, 0 when the flush or the setting fails, and -1 for a file that is not open.
int SetBufferedFileTime(BufferedFile* f, const FILETIME* creation, const FILETIME* access,
                        const FILETIME* write) {
    if (!Live(f)) return -1;
    // Output written after the time is set would move the last-write time again.
    if (!FlushBufferedFile(f)) return 0;
    return SetFileTime(f->handle, creation, access, write) ? 1 : 0;
}
