// The resource data of a module as the layer reads it. A module (an ELF shared object
// named like a DLL) carries its resources as one block of bytes exported under the data
// symbol kResourceBlobSymbol; a module without that symbol has no resources.
//
// Block layout, every number an unsigned 32-bit little-endian value:
//
//   offset 0   magic "SWRS"
//          4   format version (1)
//          8   size of the whole block in bytes
//         12   language id of the texts (1033 English, 1041 Japanese)
//         16   code page of the texts (1252, 932)
//         20   entry count N
//         24   N entries of 16 bytes, sorted by type, then id:
//                type, id, offset of the data from the block start, size of the data
//   then the data of the entries, each starting at a multiple of 4.
//
// Entry types and their data (the numbers are the Windows resource types where one
// exists):
//   2  bitmap     an image (below)
//   3  icon       an image (below)
//   5  dialog     one dialog template in the text form of winapi/ui/dialog_template.h,
//                 in the code page of the block; inside quoted texts every backslash
//                 byte is written as an escape "\\", also where it is the second byte of
//                 a double-byte character, so a byte-wise reader takes the text unchanged
//   6  string     the bytes of one text of the string table (no terminating NUL); the id
//                 is the text's own id, not a block of sixteen as in a PE file
//   256 clip      an animation clip: milliseconds per frame, frame count, then the frames
//                 as images one after the other
// Image: width, height, then width * height pixels 0xAARRGGBB, rows from the top, in
// runs: a number n; when its top bit is set, one pixel follows that stands for
// n & 0x7FFFFFFF equal pixels; otherwise n pixels follow as they are.
//
// The writer (the build's resource compiler) and the readers share the helpers below.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace winapi {
namespace resource_blob {

constexpr const char* kResourceBlobSymbol = "SetwrightResourceData";
constexpr uint32_t kMagic = 0x53525753u;  // "SWRS" read as little-endian
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kEntrySize = 16;

constexpr uint32_t kTypeBitmap = 2;
constexpr uint32_t kTypeIcon = 3;
constexpr uint32_t kTypeDialog = 5;
constexpr uint32_t kTypeString = 6;
constexpr uint32_t kTypeClip = 256;

constexpr uint32_t kRepeatRun = 0x80000000u;

inline uint32_t ReadU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void AppendU32(std::vector<unsigned char>* out, uint32_t v) {
    out->push_back(static_cast<unsigned char>(v));
    out->push_back(static_cast<unsigned char>(v >> 8));
    out->push_back(static_cast<unsigned char>(v >> 16));
    out->push_back(static_cast<unsigned char>(v >> 24));
}

struct Entry {
    uint32_t type = 0;
    uint32_t id = 0;
    const unsigned char* data = nullptr;
    uint32_t size = 0;
};

struct Header {
    uint32_t size = 0;
    uint32_t language = 0;
    uint32_t codePage = 0;
    uint32_t count = 0;
};

// Checks a block: magic, version, size within available (when available is not 0),
// entries inside the block and in order. True with the header filled.
inline bool ValidateBlock(const unsigned char* block, size_t available, Header* header) {
    if (!block) return false;
    if (ReadU32(block) != kMagic || ReadU32(block + 4) != kVersion) return false;
    Header h;
    h.size = ReadU32(block + 8);
    h.language = ReadU32(block + 12);
    h.codePage = ReadU32(block + 16);
    h.count = ReadU32(block + 20);
    if (h.size < kHeaderSize || (available && h.size > available)) return false;
    if (h.count > (h.size - kHeaderSize) / kEntrySize) return false;
    uint64_t previous = 0;
    for (uint32_t i = 0; i < h.count; ++i) {
        const unsigned char* e = block + kHeaderSize + i * kEntrySize;
        uint64_t key = static_cast<uint64_t>(ReadU32(e)) << 32 | ReadU32(e + 4);
        uint64_t offset = ReadU32(e + 8), size = ReadU32(e + 12);
        if (i > 0 && key <= previous) return false;
        if (offset < kHeaderSize + static_cast<uint64_t>(h.count) * kEntrySize || offset + size > h.size)
            return false;
        previous = key;
    }
    *header = h;
    return true;
}

// The i-th entry of a validated block.
inline Entry EntryAt(const unsigned char* block, uint32_t i) {
    const unsigned char* e = block + kHeaderSize + i * kEntrySize;
    Entry entry;
    entry.type = ReadU32(e);
    entry.id = ReadU32(e + 4);
    entry.data = block + ReadU32(e + 8);
    entry.size = ReadU32(e + 12);
    return entry;
}

// Binary search in a validated block; false when there is no such entry.
inline bool FindEntry(const unsigned char* block, const Header& header, uint32_t type, uint32_t id,
                      Entry* out) {
    uint64_t key = static_cast<uint64_t>(type) << 32 | id;
    uint32_t lo = 0, hi = header.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        Entry e = EntryAt(block, mid);
        uint64_t k = static_cast<uint64_t>(e.type) << 32 | e.id;
        if (k == key) {
            *out = e;
            return true;
        }
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

// Builds a block from entries (any order; type and id pairs must be unique).
struct PendingEntry {
    uint32_t type = 0;
    uint32_t id = 0;
    std::vector<unsigned char> data;
};

inline std::vector<unsigned char> BuildBlock(std::vector<PendingEntry> entries, uint32_t language,
                                             uint32_t codePage) {
    std::sort(entries.begin(), entries.end(), [](const PendingEntry& a, const PendingEntry& b) {
        return a.type != b.type ? a.type < b.type : a.id < b.id;
    });
    const uint32_t count = static_cast<uint32_t>(entries.size());
    std::vector<unsigned char> out;
    AppendU32(&out, kMagic);
    AppendU32(&out, kVersion);
    AppendU32(&out, 0);  // size, patched below
    AppendU32(&out, language);
    AppendU32(&out, codePage);
    AppendU32(&out, count);
    uint32_t offset = kHeaderSize + count * kEntrySize;
    for (const PendingEntry& e : entries) {
        AppendU32(&out, e.type);
        AppendU32(&out, e.id);
        AppendU32(&out, offset);
        AppendU32(&out, static_cast<uint32_t>(e.data.size()));
        offset += (static_cast<uint32_t>(e.data.size()) + 3u) & ~3u;
    }
    for (const PendingEntry& e : entries) {
        out.insert(out.end(), e.data.begin(), e.data.end());
        while (out.size() % 4) out.push_back(0);
    }
    const uint32_t size = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<unsigned char>(size >> (8 * i));
    return out;
}

}  // namespace resource_blob
}  // namespace winapi
