// Gzip streams over zlib: one compression or decompression at a time, its input taken
// from memory, a DescriptionStream range or a file, its output going to a file or the
// DescriptionStream.
#include "compress/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "description/container.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/system.h"

using namespace winapi;

int CompressionLevel = 5;

namespace {

constexpr DWORD ChunkSize = 32768;
constexpr BYTE OsCode = 0x0B;
// Flag bits of optional header fields (header CRC, extra field, name, comment).
constexpr BYTE OptionalFieldFlags = 0x02 | 0x04 | 0x08 | 0x10;

enum class SourceKind { Memory, Stream, File };
enum class SinkKind { File, Stream, Compare, Memory };

// The steps of an inflation, in order: a positive count is stream bytes taken (what
// advances the file progress), a negative one bytes written out.
using Steps = std::vector<int32_t>;

struct Source {
    SourceKind kind;
    const BYTE* memory = nullptr;
    DWORD remaining = 0;  // memory block and stream range
    BufferedFile* file = nullptr;
    Steps* steps = nullptr;  // Memory: the bytes taken are noted here
};

struct Sink {
    SinkKind kind;
    BufferedFile* file = nullptr;
    DWORD remaining = 0;  // Compare: stream bytes not yet compared
    std::vector<BYTE>* memory = nullptr;  // Memory: the output, up to limit bytes
    size_t limit = 0;
    Steps* steps = nullptr;  // Memory: the bytes written are noted here
    bool overflow = false;   // Memory: the output would have passed the limit
};

// State of the one operation in progress on this thread (members are inflated ahead on
// a thread of their own).
struct Operation {
    bool error = false;     // set by the first failed output write
    DWORD outputCount = 0;  // bytes written into the DescriptionStream
};
thread_local Operation g_op;

// Up to request bytes of input; 0 at its end or after a failure.
DWORD ReadInput(Source& src, BYTE* dest, DWORD request) {
    if (g_op.error) return 0;
    switch (src.kind) {
    case SourceKind::Memory: {
        DWORD n = std::min(request, src.remaining);
        std::memcpy(dest, src.memory, n);
        src.memory += n;
        src.remaining -= n;
        if (src.steps && n) src.steps->push_back(static_cast<int32_t>(n));
        return n;
    }
    case SourceKind::Stream: {
        DWORD n = ReadDescriptionBlock(OpenDescriptionHandle, dest, std::min(request, src.remaining));
        src.remaining -= n;
        if (n) AdvanceFileProgress(n);
        return n;
    }
    case SourceKind::File: {
        DWORD got = 0;
        if (!ReadBufferedFile(src.file, dest, request, &got)) return 0;
        if (got) AdvanceFileProgress(got);
        return got;
    }
    }
    return 0;
}

bool WriteOutput(Sink& sink, const BYTE* data, DWORD n) {
    if (g_op.error) return false;
    if (n == 0) return true;
    if (sink.kind == SinkKind::Compare) {
        // The output must be the next bytes of the stream; the first difference ends it.
        BYTE stored[ChunkSize];
        while (n > 0) {
            const DWORD k = std::min<DWORD>(n, ChunkSize);
            if (k > sink.remaining || ReadDescriptionBlock(OpenDescriptionHandle, stored, k) != k ||
                std::memcmp(stored, data, k) != 0) {
                g_op.error = true;
                return false;
            }
            sink.remaining -= k;
            data += k;
            n -= k;
        }
        return true;
    }
    if (sink.kind == SinkKind::Memory) {
        if (sink.memory->size() + n > sink.limit) {
            sink.overflow = g_op.error = true;
            return false;
        }
        sink.memory->insert(sink.memory->end(), data, data + n);
        sink.steps->push_back(-static_cast<int32_t>(n));
        return true;
    }
    if (sink.kind == SinkKind::Stream) {
        if (!WriteDescriptionBlock(OpenDescriptionHandle, data, n)) {
            g_op.error = true;
            return false;
        }
        g_op.outputCount += n;
        return true;
    }
    if (!WriteBufferedFileFully(sink.file, data, n)) {
        g_op.error = true;
        return false;
    }
    return true;
}

void PutLe32(BYTE* b, DWORD v) {
    b[0] = static_cast<BYTE>(v);
    b[1] = static_cast<BYTE>(v >> 8);
    b[2] = static_cast<BYTE>(v >> 16);
    b[3] = static_cast<BYTE>(v >> 24);
}

DWORD Le32(const BYTE* b) {
    return DWORD(b[0]) | (DWORD(b[1]) << 8) | (DWORD(b[2]) << 16) | (DWORD(b[3]) << 24);
}

// The stored form: copy in chunks until one comes back short.
int CopyStream(Source& src, Sink& sink) {
    std::vector<BYTE> buffer(ChunkSize);
    for (;;) {
        DWORD n = ReadInput(src, buffer.data(), ChunkSize);
        if (!WriteOutput(sink, buffer.data(), n)) return 1;
        if (n < ChunkSize) return g_op.error ? 1 : 0;
    }
}

// The deflate engine's settings for a level from 1 to 10.
int DeflateInit(z_stream* z, int level) {
    return deflateInit2(z, std::clamp(level, 1, 9), Z_DEFLATED, -MAX_WBITS, level >= 10 ? 9 : 8,
                        Z_DEFAULT_STRATEGY);
}

// One gzip member at level (1 to 10) through an initialised (or reset) deflate state: the
// input taken in chunks of ChunkSize from read(dest, request) (the count, 0 at the end,
// -1 on failure), the output handed to write(bytes, n) (false on failure). The member's
// bytes depend only on the input and the level, never on where they go. 0 on success.
template <typename Read, typename Write>
int DeflateMember(z_stream& z, int level, BYTE* in, BYTE* out, Read read, Write write) {
    BYTE header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, OsCode};
    header[8] = level == 1 ? 4 : level == 9 ? 2 : 0;
    if (!write(header, DWORD(sizeof header))) return 1;

    uLong crc = crc32(0L, Z_NULL, 0);
    DWORD total = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        const long got = read(in, ChunkSize);
        if (got < 0) return 1;
        const DWORD n = static_cast<DWORD>(got);
        if (n == 0) flush = Z_FINISH;
        crc = crc32(crc, in, n);
        total += n;
        z.next_in = in;
        z.avail_in = n;
        int r;
        do {
            z.next_out = out;
            z.avail_out = ChunkSize;
            r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR) return 1;
            if (!write(out, ChunkSize - z.avail_out)) return 1;
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && r != Z_STREAM_END) return 1;
    }
    BYTE trailer[8];
    PutLe32(trailer, static_cast<DWORD>(crc));
    PutLe32(trailer + 4, total);
    return write(trailer, DWORD(sizeof trailer)) ? 0 : 1;
}

// 0 on success, non-zero on any failure.
int CompressStream(Source& src, Sink& sink, int level) {
    g_op = Operation{};
    if (level == 0) return CopyStream(src, sink);

    z_stream z{};
    if (DeflateInit(&z, level) != Z_OK) return 1;
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    std::vector<BYTE> in(ChunkSize), out(ChunkSize);
    return DeflateMember(
        z, level, in.data(), out.data(),
        [&](BYTE* dest, DWORD request) -> long {
            DWORD n = ReadInput(src, dest, request);
            return g_op.error ? -1 : static_cast<long>(n);
        },
        [&](const BYTE* data, DWORD n) { return WriteOutput(sink, data, n); });
}

// The last-write time and attributes of a source file, as CompressIntoDescription gives
// them (0 when they cannot be read).
void ReadSourceStamp(BufferedFile* src, const char* sourcePath, DWORD* timeHighOut, DWORD* timeLowOut,
                     DWORD* attributesOut) {
    FILETIME write{0, 0};
    GetBufferedFileTime(src, nullptr, nullptr, &write);
    if (timeHighOut) *timeHighOut = write.dwHighDateTime;
    if (timeLowOut) *timeLowOut = write.dwLowDateTime;
    if (attributesOut) {
        DWORD a = GetFileAttributesA(sourcePath);
        *attributesOut = a == INVALID_FILE_ATTRIBUTES ? 0 : a;
    }
}

// A deflate state per thread, kept between members and reset for each.
struct ThreadDeflater {
    z_stream z{};
    int level = -1;
    std::vector<BYTE> in, out;
    ~ThreadDeflater() {
        if (level >= 0) deflateEnd(&z);
    }
    bool Ready(int wanted) {
        if (level == wanted) return deflateReset(&z) == Z_OK;
        if (level >= 0) deflateEnd(&z);
        z = z_stream{};
        level = DeflateInit(&z, wanted) == Z_OK ? wanted : -1;
        in.resize(ChunkSize);
        out.resize(ChunkSize);
        return level >= 0;
    }
};

// An inflate state per thread, kept between members and reset for each (its window and
// buffers would otherwise be allocated and cleared again for every small file).
struct ThreadInflater {
    z_stream z{};
    bool ready = false;
    std::vector<BYTE> in, out;
    ~ThreadInflater() {
        if (ready) inflateEnd(&z);
    }
    bool Ready() {
        if (ready) return inflateReset(&z) == Z_OK;
        z = z_stream{};
        ready = inflateInit2(&z, -MAX_WBITS) == Z_OK;
        in.resize(ChunkSize);
        out.resize(ChunkSize);
        return ready;
    }
};

int DecompressStream(Source& src, Sink& sink, int level) {
    g_op = Operation{};
    if (level == 0) return CopyStream(src, sink);

    thread_local ThreadInflater inflater;
    std::vector<BYTE>& in = inflater.in;
    std::vector<BYTE>& out = inflater.out;
    // The 10-byte header, which may arrive in pieces.
    BYTE header[10];
    for (DWORD have = 0; have < sizeof header;) {
        DWORD n = ReadInput(src, header + have, sizeof header - have);
        if (n == 0) return 1;
        have += n;
    }
    // A member with optional header fields cannot be read: its fields would be taken as
    // deflate data.
    if (header[3] & OptionalFieldFlags) return 1;

    if (!inflater.Ready()) return 1;
    z_stream& z = inflater.z;
    z.avail_in = 0;  // what the last member left unread is not this one's

    uLong crc = crc32(0L, Z_NULL, 0);
    DWORD total = 0;
    int r = Z_OK;
    while (r != Z_STREAM_END) {
        if (z.avail_in == 0) {
            DWORD n = ReadInput(src, in.data(), ChunkSize);
            if (n == 0) return 1;  // the input ended inside the deflate data
            z.next_in = in.data();
            z.avail_in = n;
        }
        z.next_out = out.data();
        z.avail_out = ChunkSize;
        r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return 1;
        DWORD produced = ChunkSize - z.avail_out;
        if (r == Z_BUF_ERROR && produced == 0 && z.avail_in != 0) return 1;
        crc = crc32(crc, out.data(), produced);
        total += produced;
        if (!WriteOutput(sink, out.data(), produced)) return 1;
    }
    // The trailer: what is left of the input buffer, then as much more as needed.
    BYTE trailer[8];
    DWORD have = std::min<DWORD>(z.avail_in, sizeof trailer);
    std::memcpy(trailer, z.next_in, have);
    while (have < sizeof trailer) {
        DWORD n = ReadInput(src, trailer + have, sizeof trailer - have);
        if (n == 0) return 1;
        have += n;
    }
    if (Le32(trailer) != static_cast<DWORD>(crc) || Le32(trailer + 4) != total) return 1;
    return g_op.error ? 1 : 0;
}

// ---------------------------------------------------------------- inflation ahead
//
// The members a package's next records will extract are read as stored (one read of the
// file each, on the caller's thread: the layer's handles stay on it) and inflated by a
// few worker threads while the files before them are made and written. Their extraction then
// replays the inflation's steps: the same writes in the same pieces and the same
// progress, so that its files, failures and fault points are those of an inflation in
// place. A member whose stored bytes are damaged, or whose output would pass the limit,
// is inflated in place, as is every member not announced.

// What waits in memory stays bounded (64 members of at most 1 MB): larger members gain
// nothing from it and are inflated in place.
constexpr size_t AheadMembers = 64;              // members announced and not yet extracted, at most
constexpr DWORD AheadStoredLimit = 256u << 10;   // stored size of a member inflated ahead, at most
constexpr size_t AheadOutputLimit = 1u << 20;    // its output, at most

struct AheadMember {
    BufferedFile* file = nullptr;
    HANDLE handle = nullptr;
    DWORD offset = 0, length = 0;  // stream position and length, as extraction asks for them
    std::vector<BYTE> stored;      // the file's bytes from offset: scrambled, fillers included
    // Made by the worker.
    std::vector<BYTE> output;
    Steps steps;
    int status = 1;                // what DecompressStream answered
    bool usable = false;           // the stored bytes were sound and the output within the limit
    DWORD taken = 0;               // stream bytes the inflation took
    DWORD endPosition = 0;         // StreamPosition and StreamKey after them
    BYTE endKey = 0;
    bool done = false;
};

// Where the stream stands once taken stream bytes of the member are read in place: its
// position and key.
void StreamAfter(const AheadMember& m, DWORD taken, DWORD* position, BYTE* key) {
    *key = SeekStreamKey(m.offset);
    *position = m.offset;
    for (size_t i = 0; taken > 0 && i < m.stored.size(); ++i, ++*position) {
        if (!IsFillerPosition(*position)) --taken;
        *key = NextStreamKey(*key, m.stored[i], *position);
    }
}

struct Ahead {
    std::mutex lock;
    std::condition_variable work, finished;
    std::deque<std::shared_ptr<AheadMember>> announced;  // in the order extraction will ask
    std::deque<std::shared_ptr<AheadMember>> waiting;    // not yet taken by the worker
    bool workersStarted = false;
};

// Workers inflating ahead: a few, so that inflation keeps ahead of the writing, leaving
// the machine's other processors to others.
unsigned AheadWorkerCount() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::clamp(processors > 1 ? processors - 1 : 1u, 1u, 3u);
}

Ahead& AheadState() {
    static Ahead* a = new Ahead;  // never destroyed: the worker waits on it until the process ends
    return *a;
}

// Stored bytes holding length stream bytes from position (fillers included), as
// ReadDescriptionBlock walks them.
DWORD StoredLength(DWORD position, DWORD length) {
    DWORD stored = 0;
    while (length > 0) {
        if (IsFillerPosition(position + stored)) ++stored;
        const DWORD segment = std::min(length, 0x1FF - ((position + stored) & 0x1FF));
        stored += segment;
        length -= segment;
    }
    return stored;
}

// The worker's part: the stored bytes descrambled (fillers checked, as the stream reader
// checks them), inflated into memory with the steps noted.
void InflateStored(AheadMember& m) {
    std::vector<BYTE> data;
    data.reserve(m.length);
    BYTE key = SeekStreamKey(m.offset);
    DWORD position = m.offset;
    for (BYTE stored : m.stored) {
        const BYTE plain = static_cast<BYTE>(stored - key);
        if (!IsFillerPosition(position))
            data.push_back(plain);
        else if (plain != 0)
            return;  // damaged: the reader in place reports it
        key = NextStreamKey(key, stored, position);
        ++position;
    }
    if (data.size() != m.length) return;
    Source src{SourceKind::Memory, data.data(), m.length, nullptr, &m.steps};
    Sink sink{SinkKind::Memory};
    sink.memory = &m.output;
    sink.limit = AheadOutputLimit;
    sink.steps = &m.steps;
    m.status = DecompressStream(src, sink, PackageDataLevel);
    if (sink.overflow) return;
    for (int32_t step : m.steps)
        if (step > 0) m.taken += static_cast<DWORD>(step);
    StreamAfter(m, m.taken, &m.endPosition, &m.endKey);
    m.usable = true;
}

void AheadWorker() {
    Ahead& a = AheadState();
    std::unique_lock<std::mutex> g(a.lock);
    for (;;) {
        a.work.wait(g, [&] { return !a.waiting.empty(); });
        std::shared_ptr<AheadMember> m = std::move(a.waiting.front());
        a.waiting.pop_front();
        g.unlock();
        InflateStored(*m);
        g.lock();
        m->done = true;
        a.finished.notify_all();
    }
}

// The member announced for exactly this extraction, inflated; null when there is none
// (members announced before it are dropped: their records did not extract them).
std::shared_ptr<AheadMember> TakeInflatedAhead(BufferedFile* file, DWORD offset, DWORD length) {
    Ahead& a = AheadState();
    std::unique_lock<std::mutex> g(a.lock);
    auto it = std::find_if(a.announced.begin(), a.announced.end(), [&](const std::shared_ptr<AheadMember>& m) {
        return m->file == file && m->handle == file->handle && m->offset == offset && m->length == length;
    });
    if (it == a.announced.end()) return nullptr;
    std::shared_ptr<AheadMember> m = *it;
    a.announced.erase(a.announced.begin(), it + 1);
    a.finished.wait(g, [&] { return m->done; });
    return m->usable ? m : nullptr;
}

// The extraction of a member inflated ahead into sink: its steps again, the stream left
// where reading in place would have left it. 0 on success.
int ReplayInflated(const AheadMember& m, Sink& sink) {
    g_op = Operation{};
    size_t written = 0;
    DWORD taken = 0;
    for (int32_t step : m.steps) {
        if (step > 0) {
            AdvanceFileProgress(static_cast<DWORD>(step));
            taken += static_cast<DWORD>(step);
            continue;
        }
        const DWORD n = static_cast<DWORD>(-step);
        if (!WriteOutput(sink, m.output.data() + written, n)) {
            // Stopped at this write: the bytes after it were never read.
            StreamAfter(m, taken, &StreamPosition, &StreamKey);
            return 1;
        }
        written += n;
    }
    StreamPosition = m.endPosition;
    StreamKey = m.endKey;
    return m.status;
}

// Whether path is an existing file whose attributes refuse its replacement.
bool RefusesReplacing(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
           (a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// Creates (or replaces) a target file. The attributes it is to have (the archive bit and
// any of read-only, hidden, system, temporary) are given at creation: the open handle
// still writes, and no second resolution of the path is needed to set them.
BufferedFile* CreateTarget(const char* path, DWORD attributes) {
    constexpr DWORD kGiven = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
    return OpenBufferedFile(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            (attributes & kGiven) | FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

void SetCompressionLevel(int level) { CompressionLevel = (level >= 0 && level <= 10) ? level : 5; }

int ExtractMemoryToFile(const void* block, DWORD length, const char* targetPath,
                        BufferedFile** openFileOut) {
    if (openFileOut) *openFileOut = INVALID_BUFFERED_FILE;
    BufferedFile* f = CreateTarget(targetPath, FILE_ATTRIBUTE_ARCHIVE);
    if (f == INVALID_BUFFERED_FILE) return 0;
    if (length != 0) {
        Source src{SourceKind::Memory, static_cast<const BYTE*>(block), length, nullptr};
        Sink sink{SinkKind::File, f};
        if (!block || DecompressStream(src, sink, PackageDataLevel) != 0) {
            CloseBufferedFile(f);
            return 0;
        }
    }
    if (openFileOut) {
        if (!FlushBufferedFile(f)) {
            CloseBufferedFile(f);
            return 0;
        }
        *openFileOut = f;
        return 1;
    }
    return CloseBufferedFile(f) ? 1 : 0;
}

int ExtractFromDescription(DWORD offset, DWORD length, DWORD timeHigh, DWORD timeLow,
                           DWORD attributes, const char* targetPath, int storedLevel,
                           bool restoreAttributes) {
    if (OpenDescriptionHandle == INVALID_BUFFERED_FILE || !targetPath) return 0;
    std::shared_ptr<AheadMember> ahead =
        storedLevel != 0 ? TakeInflatedAhead(OpenDescriptionHandle, offset, length) : nullptr;
    if (ahead) {
        // Where SeekDescription would put the stream: the member's bytes are in memory.
        StreamPosition = offset;
        StreamKey = SeekStreamKey(offset);
    } else {
        SeekDescription(OpenDescriptionHandle, offset);
    }
    const bool given = attributes != 0 && attributes != 0xFFFFFFFFu && restoreAttributes;
    const DWORD wanted = given ? attributes : FILE_ATTRIBUTE_ARCHIVE;
    BufferedFile* f = CreateTarget(targetPath, wanted);
    if (f == INVALID_BUFFERED_FILE && GetLastError() == ERROR_ACCESS_DENIED && RefusesReplacing(targetPath)) {
        // An existing file that is read-only, hidden or system is not replaced as it is:
        // its attributes are cleared first (a new file, the common case, needs no call).
        SetFileAttributesA(targetPath, FILE_ATTRIBUTE_NORMAL);
        f = CreateTarget(targetPath, wanted);
    }
    if (f == INVALID_BUFFERED_FILE) return 0;
    Source src{SourceKind::Stream, nullptr, length, nullptr};
    Sink sink{SinkKind::File, f};
    bool ok = (ahead ? ReplayInflated(*ahead, sink) : DecompressStream(src, sink, storedLevel)) == 0;
    if (ok && (timeHigh != 0 || timeLow != 0)) {
        FILETIME t{timeLow, timeHigh};
        ok = SetBufferedFileTime(f, nullptr, nullptr, &t) == 1;
    }
    if (!CloseBufferedFile(f)) ok = false;
    return ok ? 1 : 0;
}

int CompressIntoDescription(DWORD* offsetOut, DWORD* lengthOut, DWORD* timeHighOut,
                            DWORD* timeLowOut, DWORD* attributesOut, const char* sourcePath) {
    if (lengthOut) *lengthOut = 0;
    if (OpenDescriptionHandle == INVALID_BUFFERED_FILE || !sourcePath) return 0;
    // A seek position, so that extraction can later start reading exactly here.
    DWORD p = SeekDescription(OpenDescriptionHandle, TellDescription());
    if (offsetOut) *offsetOut = p;
    g_op.outputCount = 0;
    BufferedFile* src = OpenBufferedFile(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src == INVALID_BUFFERED_FILE) return 0;
    Source in{SourceKind::File, nullptr, 0, src};
    Sink out{SinkKind::Stream, nullptr};
    bool ok = CompressStream(in, out, CompressionLevel) == 0;
    ReadSourceStamp(src, sourcePath, timeHighOut, timeLowOut, attributesOut);
    CloseBufferedFile(src);
    if (!ok) return 0;
    if (lengthOut) *lengthOut = g_op.outputCount;
    return 1;
}

namespace {

// The member check in progress on this thread.
struct MemberCheckState {
    ThreadDeflater deflater;
    const std::vector<BYTE>* stored = nullptr;
    size_t compared = 0;
    uLong crc = 0;
    DWORD total = 0;
    bool same = false;
    BYTE header[10];            // compared once the first stored bytes are there
    bool headerPending = false;
    // The data is deflated in the pieces CompressStream takes it in (ChunkSize bytes), since
    // the fastest levels' output depends on them.
    std::vector<BYTE> staged;
};
thread_local MemberCheckState t_check;

void CompareMade(const BYTE* made, size_t n);

// The member's header, before anything made after it.
void CompareHeader() {
    MemberCheckState& c = t_check;
    if (!c.headerPending) return;
    c.headerPending = false;
    CompareMade(c.header, sizeof c.header);
}

// The next n bytes of the member as made must be the next stored ones.
void CompareMade(const BYTE* made, size_t n) {
    MemberCheckState& c = t_check;
    CompareHeader();
    if (!c.same || n == 0) return;
    if (c.compared + n > c.stored->size() || std::memcmp(c.stored->data() + c.compared, made, n) != 0) c.same = false;
    c.compared += n;
}

// Deflates the staged piece (then empties it) with flush.
void DeflateChecked(int flush) {
    MemberCheckState& c = t_check;
    z_stream& z = c.deflater.z;
    c.crc = crc32(c.crc, c.staged.data(), static_cast<uInt>(c.staged.size()));
    c.total += static_cast<DWORD>(c.staged.size());
    z.next_in = c.staged.data();
    z.avail_in = static_cast<uInt>(c.staged.size());
    int r;
    do {
        z.next_out = c.deflater.out.data();
        z.avail_out = ChunkSize;
        r = deflate(&z, flush);
        if (r == Z_STREAM_ERROR) c.same = false;
        CompareMade(c.deflater.out.data(), ChunkSize - z.avail_out);
    } while (c.same && (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END)));
    c.staged.clear();
}

}  // namespace

void StartMemberCheck(int level, const std::vector<BYTE>* stored) {
    MemberCheckState& c = t_check;
    c.stored = stored;
    c.compared = 0;
    c.crc = crc32(0L, Z_NULL, 0);
    c.total = 0;
    c.same = level >= 1 && level <= 10 && c.deflater.Ready(level);
    c.staged.clear();
    c.staged.reserve(ChunkSize);
    const BYTE header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, static_cast<BYTE>(level == 1 ? 4 : level == 9 ? 2 : 0),
                             OsCode};
    std::memcpy(c.header, header, sizeof header);
    c.headerPending = true;
}

void FeedMemberCheck(const BYTE* data, size_t n) {
    MemberCheckState& c = t_check;
    while (c.same && n > 0) {
        const size_t k = std::min(n, ChunkSize - c.staged.size());
        c.staged.insert(c.staged.end(), data, data + k);
        data += k;
        n -= k;
        if (c.staged.size() == ChunkSize) DeflateChecked(Z_NO_FLUSH);
    }
}

bool MemberCheckMatches() {
    MemberCheckState& c = t_check;
    CompareHeader();
    if (!c.same) return false;
    if (!c.staged.empty()) DeflateChecked(Z_NO_FLUSH);
    DeflateChecked(Z_FINISH);
    BYTE trailer[8];
    PutLe32(trailer, static_cast<DWORD>(c.crc));
    PutLe32(trailer + 4, c.total);
    CompareMade(trailer, sizeof trailer);
    return c.same && c.compared == c.stored->size();
}

bool CompressToMember(const void* data, size_t length, int level, std::vector<BYTE>* member) {
    member->clear();
    const BYTE* next = static_cast<const BYTE*>(data);
    size_t remaining = length;
    if (level == 0) {
        member->assign(next, next + length);
        return true;
    }
    thread_local ThreadDeflater deflater;
    if (!deflater.Ready(level)) return false;
    return DeflateMember(
               deflater.z, level, deflater.in.data(), deflater.out.data(),
               [&](BYTE* dest, DWORD request) -> long {
                   const size_t n = std::min<size_t>(request, remaining);
                   std::memcpy(dest, next, n);
                   next += n;
                   remaining -= n;
                   return static_cast<long>(n);
               },
               [&](const BYTE* bytes, DWORD n) {
                   member->insert(member->end(), bytes, bytes + n);
                   return true;
               }) == 0;
}

int WriteMemberIntoDescription(const std::vector<BYTE>& member, DWORD* offsetOut, DWORD* lengthOut,
                               DWORD* timeHighOut, DWORD* timeLowOut, DWORD* attributesOut,
                               const char* sourcePath) {
    if (lengthOut) *lengthOut = 0;
    if (OpenDescriptionHandle == INVALID_BUFFERED_FILE || !sourcePath) return 0;
    if (member.size() > 0xFFFFFFFFu) return 0;
    DWORD p = SeekDescription(OpenDescriptionHandle, TellDescription());
    if (offsetOut) *offsetOut = p;
    BufferedFile* src = OpenBufferedFile(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src == INVALID_BUFFERED_FILE) return 0;
    ReadSourceStamp(src, sourcePath, timeHighOut, timeLowOut, attributesOut);
    CloseBufferedFile(src);
    const DWORD n = static_cast<DWORD>(member.size());
    if (n && !WriteDescriptionBlock(OpenDescriptionHandle, member.data(), n)) return 0;
    if (lengthOut) *lengthOut = n;
    return 1;
}

bool MemberMatchesLevel(DWORD offset, DWORD length, const char* sourcePath, int level) {
    if (OpenDescriptionHandle == INVALID_BUFFERED_FILE || !sourcePath) return false;
    SeekDescription(OpenDescriptionHandle, offset);
    BufferedFile* src = OpenBufferedFile(sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src == INVALID_BUFFERED_FILE) return false;
    Source in{SourceKind::File, nullptr, 0, src};
    Sink out{SinkKind::Compare, nullptr, length};
    const bool same = CompressStream(in, out, level) == 0 && out.remaining == 0;
    CloseBufferedFile(src);
    return same;
}

size_t InflateAheadRoom() {
    Ahead& a = AheadState();
    std::lock_guard<std::mutex> g(a.lock);
    // Refilled once half of what was announced is extracted: the records are looked
    // through again only then.
    return a.announced.size() > AheadMembers / 2 ? 0 : AheadMembers;
}

void InflateAhead(BufferedFile* file, const std::vector<MemberRange>& members) {
    if (file == INVALID_BUFFERED_FILE || !file) return;
    Ahead& a = AheadState();
    std::vector<std::shared_ptr<AheadMember>> fresh;
    {
        std::lock_guard<std::mutex> g(a.lock);
        auto isAnnounced = [&](const MemberRange& r) {
            return std::any_of(a.announced.begin(), a.announced.end(), [&](const auto& m) {
                return m->file == file && m->offset == r.offset && m->length == r.length;
            });
        };
        // The members are in the order of their records, as those announced before: what
        // follows the last one announced is new.
        auto from = members.begin();
        if (!a.announced.empty()) {
            const AheadMember& last = *a.announced.back();
            auto found = std::find_if(members.begin(), members.end(), [&](const MemberRange& r) {
                return last.file == file && last.offset == r.offset && last.length == r.length;
            });
            if (found != members.end()) from = found + 1;
        }
        for (auto it = from; it != members.end(); ++it) {
            const MemberRange& r = *it;
            if (a.announced.size() + fresh.size() >= AheadMembers) break;
            if (r.length == 0 || r.length > AheadStoredLimit || r.offset < DescriptionBase + DescriptionPayloadOffset)
                continue;
            if (isAnnounced(r)) continue;
            auto m = std::make_shared<AheadMember>();
            m->file = file;
            m->handle = file->handle;
            m->offset = r.offset;
            m->length = r.length;
            fresh.push_back(std::move(m));
        }
    }
    // The stored bytes, read on this thread; a member the file does not hold in full is
    // left to the extraction in place.
    std::vector<std::shared_ptr<AheadMember>> read;
    for (auto& m : fresh) {
        m->stored.resize(StoredLength(m->offset, m->length));
        if (SeekBufferedFile(file, static_cast<LONG>(m->offset), nullptr, FILE_BEGIN) != m->offset ||
            ReadBufferedFileFully(file, m->stored.data(), static_cast<DWORD>(m->stored.size())) != m->stored.size())
            continue;
        read.push_back(std::move(m));
    }
    if (read.empty()) return;
    std::lock_guard<std::mutex> g(a.lock);
    for (auto& m : read) {
        a.announced.push_back(m);
        a.waiting.push_back(std::move(m));
    }
    if (!a.workersStarted) {
        for (unsigned i = 0; i < AheadWorkerCount(); ++i) std::thread(AheadWorker).detach();
        a.workersStarted = true;
    }
    a.work.notify_all();
}

void ForgetInflatedAhead() {
    Ahead& a = AheadState();
    std::lock_guard<std::mutex> g(a.lock);
    a.announced.clear();
    a.waiting.clear();
}
