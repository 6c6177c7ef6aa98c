// Version resources: finds the RT_VERSION resource in the .rsrc data of a PE file and
// answers VerQueryValue paths over its VS_VERSIONINFO tree. Every offset read from the
// file is checked against what was read, so a damaged or foreign file only yields
// "no version resource".
//
// The block handed out by GetFileVersionInfoA is twice the resource's size: the resource
// itself, then an equally long area that receives the ANSI form of each text value at
// the same offset as its UTF-16 form (an ANSI text never needs more bytes than UTF-16).
#include "winapi/version.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/system.h"

namespace winapi {
namespace {

constexpr DWORD RtVersion = 16;
constexpr DWORD MaxResourceSize = 16u << 20;

uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly n bytes at offset of an open file (ReadFile reads all it is asked for
// unless the file ends first).
bool ReadAt(HANDLE h, DWORD offset, void* buffer, DWORD n) {
    LONG high = 0;
    SetLastError(ERROR_SUCCESS);
    if (SetFilePointer(h, static_cast<LONG>(offset), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return false;
    DWORD got = 0;
    return ReadFile(h, buffer, n, &got, nullptr) && got == n;
}

struct Section {
    DWORD virtualAddress, virtualSize, rawPointer, rawSize;
};

// Reads the version resource of a PE file; false (with the last error set) when it has
// none or the file is not a PE file.
bool ReadVersionResource(LPCSTR path, std::vector<BYTE>* out) {
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{h};
    DWORD error = ERROR_BAD_EXE_FORMAT;
    auto fail = [&](DWORD e) {
        SetLastError(e);
        return false;
    };

    BYTE dos[64];
    if (!ReadAt(h, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return fail(error);
    DWORD peOffset = Le32(dos + 0x3C);
    BYTE coff[24];
    if (peOffset > 0x10000000 || !ReadAt(h, peOffset, coff, sizeof coff) ||
        std::memcmp(coff, "PE\0\0", 4) != 0)
        return fail(error);
    DWORD sectionCount = Le16(coff + 6);
    DWORD optionalSize = Le16(coff + 20);
    if (sectionCount == 0 || sectionCount > 96 || optionalSize < 2 || optionalSize > 4096)
        return fail(error);
    std::vector<BYTE> optional(optionalSize);
    if (!ReadAt(h, peOffset + 24, optional.data(), optionalSize)) return fail(error);
    uint16_t magic = Le16(optional.data());
    DWORD countAt, dirsAt;
    if (magic == 0x10B) {
        countAt = 92;
        dirsAt = 96;
    } else if (magic == 0x20B) {
        countAt = 108;
        dirsAt = 112;
    } else {
        return fail(error);
    }
    if (optionalSize < dirsAt + 3 * 8 || Le32(optional.data() + countAt) < 3)
        return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    DWORD rsrcRva = Le32(optional.data() + dirsAt + 2 * 8);
    DWORD rsrcSize = Le32(optional.data() + dirsAt + 2 * 8 + 4);
    if (rsrcRva == 0 || rsrcSize == 0) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);

    std::vector<Section> sections(sectionCount);
    std::vector<BYTE> table(sectionCount * 40);
    if (!ReadAt(h, peOffset + 24 + optionalSize, table.data(), static_cast<DWORD>(table.size())))
        return fail(error);
    for (DWORD i = 0; i < sectionCount; ++i) {
        const BYTE* s = table.data() + i * 40;
        sections[i] = Section{Le32(s + 12), Le32(s + 8), Le32(s + 20), Le32(s + 16)};
    }
    // File offset of an RVA range [rva, rva + n), or false when no section holds it.
    auto fileOffset = [&](DWORD rva, DWORD n, DWORD* offset) {
        for (const Section& s : sections) {
            uint64_t extent = std::max(s.virtualSize, s.rawSize);
            uint64_t rawExtent = s.rawSize;
            if (rva >= s.virtualAddress && uint64_t(rva) + n <= uint64_t(s.virtualAddress) + extent) {
                if (uint64_t(rva - s.virtualAddress) + n > rawExtent) return false;
                *offset = s.rawPointer + (rva - s.virtualAddress);
                return true;
            }
        }
        return false;
    };

    // The resource tree: type, then name, then language. Each level takes the first
    // entry (for the type level: the entry whose id is RT_VERSION).
    DWORD rsrcFile = 0;
    if (rsrcSize > MaxResourceSize || !fileOffset(rsrcRva, rsrcSize, &rsrcFile))
        return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::vector<BYTE> rsrc(rsrcSize);
    if (!ReadAt(h, rsrcFile, rsrc.data(), rsrcSize)) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    auto entryOf = [&](DWORD dirOffset, bool wantType, DWORD* target) {
        if (uint64_t(dirOffset) + 16 > rsrc.size()) return false;
        DWORD named = Le16(rsrc.data() + dirOffset + 12);
        DWORD ids = Le16(rsrc.data() + dirOffset + 14);
        for (DWORD i = 0; i < named + ids; ++i) {
            uint64_t e = uint64_t(dirOffset) + 16 + i * 8;
            if (e + 8 > rsrc.size()) return false;
            DWORD name = Le32(rsrc.data() + e);
            DWORD data = Le32(rsrc.data() + e + 4);
            if (wantType && ((name & 0x80000000u) || name != RtVersion)) continue;
            *target = data;
            return true;
        }
        return false;
    };
    DWORD entry = 0;
    if (!entryOf(0, true, &entry) || !(entry & 0x80000000u)) return fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (!entryOf(entry & 0x7FFFFFFFu, false, &entry) || !(entry & 0x80000000u))
        return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    if (!entryOf(entry & 0x7FFFFFFFu, false, &entry) || (entry & 0x80000000u))
        return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    if (uint64_t(entry) + 16 > rsrc.size()) return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    DWORD dataRva = Le32(rsrc.data() + entry);
    DWORD dataSize = Le32(rsrc.data() + entry + 4);
    DWORD dataFile = 0;
    if (dataSize < 6 || dataSize > MaxResourceSize || !fileOffset(dataRva, dataSize, &dataFile))
        return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    out->resize(dataSize);
    if (!ReadAt(h, dataFile, out->data(), dataSize)) return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    // The root block's own length bounds everything that is read from it.
    DWORD rootLength = Le16(out->data());
    if (rootLength < 6 || rootLength > dataSize) return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    out->resize(rootLength);
    return true;
}

DWORD Align4(DWORD v) { return (v + 3) & ~3u; }

// One block of the VS_VERSIONINFO tree, with bounds already checked against its parent.
struct Block {
    DWORD start = 0;   // offset of the block in the resource
    DWORD end = 0;     // start + wLength, within the parent
    DWORD valueLength = 0;
    DWORD type = 0;
    std::u16string key;
    DWORD valueStart = 0;   // offset of the value
    DWORD valueBytes = 0;   // bytes of the value, within the block
    DWORD childrenStart = 0;
};

bool ParseBlock(const BYTE* res, DWORD start, DWORD limit, Block* b) {
    if (start + 6 > limit) return false;
    DWORD length = Le16(res + start);
    if (length < 6 || start + length > limit) return false;
    b->start = start;
    b->end = start + length;
    b->valueLength = Le16(res + start + 2);
    b->type = Le16(res + start + 4);
    b->key.clear();
    DWORD p = start + 6;
    for (;;) {
        if (p + 2 > b->end) return false;
        char16_t c = static_cast<char16_t>(Le16(res + p));
        p += 2;
        if (c == 0) break;
        b->key.push_back(c);
    }
    b->valueStart = std::min(Align4(p), b->end);
    DWORD bytes = b->type == 1 ? b->valueLength * 2 : b->valueLength;
    b->valueBytes = std::min(bytes, b->end - b->valueStart);
    b->childrenStart = std::min(Align4(b->valueStart + b->valueBytes), b->end);
    return true;
}

char16_t FoldAscii(char16_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool KeyEquals(const std::u16string& key, const std::string& name) {
    if (key.size() != name.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (FoldAscii(key[i]) != FoldAscii(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    if (handle) *handle = 0;
    std::vector<BYTE> res;
    if (!path || !ReadVersionResource(path, &res)) return 0;
    return 2 * Align4(static_cast<DWORD>(res.size()));
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD len, LPVOID data) {
    std::vector<BYTE> res;
    if (!path || !data || !ReadVersionResource(path, &res)) return FALSE;
    DWORD half = Align4(static_cast<DWORD>(res.size()));
    if (len < 2 * half) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(data, 0, 2 * half);
    std::memcpy(data, res.data(), res.size());
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID blockData, LPCSTR subBlock, LPVOID* buffer, UINT* len) {
    if (buffer) *buffer = nullptr;
    if (len) *len = 0;
    if (!blockData || !subBlock || !buffer) return FALSE;
    auto* res = static_cast<BYTE*>(const_cast<void*>(blockData));
    DWORD total = Le16(res);
    Block b;
    if (!ParseBlock(res, 0, total, &b)) return FALSE;
    DWORD half = Align4(total);

    // Walk the path's names down the tree.
    std::string rest = subBlock;
    size_t pos = 0;
    for (;;) {
        while (pos < rest.size() && (rest[pos] == '\\' || rest[pos] == '/')) ++pos;
        if (pos >= rest.size()) break;
        size_t next = rest.find_first_of("\\/", pos);
        std::string name = rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? rest.size() : next;
        Block child;
        bool found = false;
        for (DWORD c = b.childrenStart; c + 6 <= b.end;) {
            if (!ParseBlock(res, c, b.end, &child)) break;
            if (KeyEquals(child.key, name)) {
                found = true;
                break;
            }
            DWORD nextChild = Align4(child.end);
            if (nextChild <= c) break;
            c = nextChild;
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return FALSE;
        }
        b = child;
    }
    if (b.type != 1) {
        *buffer = res + b.valueStart;
        if (len) *len = b.valueBytes;
        return TRUE;
    }
    // A text: convert its UTF-16 form into the ANSI area at the same offset.
    std::string utf16;
    for (DWORD p = b.valueStart; p + 2 <= b.valueStart + b.valueBytes; p += 2) {
        if (Le16(res + p) == 0) break;
        utf16.push_back(static_cast<char>(res[p]));
        utf16.push_back(static_cast<char>(res[p + 1]));
    }
    std::string ansi = ConvertCodePage(utf16, 1200, GetACP());
    DWORD room = b.valueBytes;
    DWORD at = b.valueStart;
    if (room < 1) {  // an empty value: its key's room holds the terminator
        at = b.start + 6;
        room = 1;
    }
    if (ansi.size() + 1 > room) ansi.resize(room - 1);
    BYTE* dest = res + half + at;
    std::memcpy(dest, ansi.data(), ansi.size());
    dest[ansi.size()] = 0;
    *buffer = dest;
    if (len) *len = static_cast<UINT>(ansi.size() + 1);
    return TRUE;
}

}  // namespace winapi
