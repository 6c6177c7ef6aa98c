/*
 * Builds in memory the bytes of a small PE32 file with a version resource. VersionBlock nests
 * length-prefixed blocks from the inside out, strings into tables and those with the translation
 * list into one root. PeFile puts that root behind a three-level resource directory in a single
 * .rsrc section and sets the headers in front. The offsets are fixed by hand, so moving one part
 * means changing the values that point to it.
 */
#include "pe_fixture.h"

namespace pe_fixture {
namespace {

void Put16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Append16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void Pad4(std::string& s) {
    while (s.size() % 4) s.push_back(0);
}
std::string Utf16z(const std::string& ascii) {
    std::string out;
    for (char c : ascii) Append16(out, static_cast<unsigned char>(c));
    Append16(out, 0);
    return out;
}

// wLength, wValueLength, wType, key, padding, value, padding, children.
std::string Block(const std::string& key, uint16_t type, const std::string& value,
                  uint16_t valueLength, const std::vector<std::string>& children) {
    std::string b(6, '\0');
    b += Utf16z(key);
    Pad4(b);
    b += value;
    for (const std::string& c : children) {
        // Padding counts from this block's own start, which holds in the file too because children
        // start at multiples of four and the root at 0x58.
        Pad4(b);
        b += c;
    }
    // The length is known only now. Translation with one pair gives 6 header + 24 key + 2 padding
    // + 4 value bytes = 36.
    Put16(b, 0, static_cast<uint16_t>(b.size()));
    Put16(b, 2, valueLength);
    Put16(b, 4, type);
    return b;
}

}  // namespace

std::string VersionBlock(const VersionInfo& info) {
    std::vector<std::string> tables;
    for (const StringTable& t : info.tables) {
        std::vector<std::string> strings;
        for (const auto& [name, text] : t.values)
            strings.push_back(Block(name, 1, Utf16z(text), static_cast<uint16_t>(text.size() + 1), {}));
        tables.push_back(Block(t.key, 1, "", 0, strings));
    }
    std::string translation;
    for (auto [lang, cp] : info.translations) {
        Append16(translation, lang);
        Append16(translation, cp);
    }
    std::string var = Block("Translation", 0, translation, static_cast<uint16_t>(translation.size()), {});
    std::string fixed(52, '\0');
    Put32(fixed, 0, 0xFEEF04BD);
    Put32(fixed, 4, 0x00010000);
    return Block("VS_VERSION_INFO", 0, fixed, 52,
                 {Block("StringFileInfo", 1, "", 0, tables), Block("VarFileInfo", 1, "", 0, {var})});
}

std::string PeFile(const std::string& versionBlock) {
    const uint32_t rsrcRva = 0x1000, rawPointer = 0x200;
    std::string rsrc;
    if (!versionBlock.empty()) {
        // Three directories of 16 + 8 bytes start at 0, 0x18 and 0x30; the 16-byte data entry at
        // 0x48 ends where the version block begins.
        rsrc.assign(0x58, '\0');
        // type directory: one id entry, RT_VERSION -> name directory at 0x18
        Put16(rsrc, 14, 1);
        Put32(rsrc, 16, 16);
        // The high bit marks an offset to another directory, counted from the section start. The
        // data entry holds an image address instead, 0x1058.
        Put32(rsrc, 20, 0x80000000u | 0x18);
        // name directory: id 1 -> language directory at 0x30
        Put16(rsrc, 0x18 + 14, 1);
        Put32(rsrc, 0x18 + 16, 1);
        Put32(rsrc, 0x18 + 20, 0x80000000u | 0x30);
        // language directory: 0x409 -> data entry at 0x48
        Put16(rsrc, 0x30 + 14, 1);
        Put32(rsrc, 0x30 + 16, 0x409);
        Put32(rsrc, 0x30 + 20, 0x48);
        // data entry
        Put32(rsrc, 0x48, rsrcRva + 0x58);
        Put32(rsrc, 0x48 + 4, static_cast<uint32_t>(versionBlock.size()));
        rsrc += versionBlock;
    }
    std::string f(rawPointer, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    Put32(f, 0x3C, 0x40);
    f.replace(0x40, 4, std::string("PE\0\0", 4));
    size_t coff = 0x44;
    Put16(f, coff, 0x14C);
    Put16(f, coff + 2, 1);        // sections
    Put16(f, coff + 16, 0xE0);    // optional header size
    Put16(f, coff + 18, 0x0102);
    size_t opt = coff + 20;
    Put16(f, opt, 0x10B);
    Put32(f, opt + 92, 16);       // data directories
    if (!rsrc.empty()) {
        Put32(f, opt + 96 + 16, rsrcRva);
        Put32(f, opt + 96 + 20, static_cast<uint32_t>(rsrc.size()));
    }
    size_t sec = opt + 0xE0;
    f.replace(sec, 6, ".rsrc\0", 6);
    // Rounds up to a multiple of 0x200: 0x158 becomes 0x200 and 0 stays 0. The virtual size needs
    // the unpadded length, so rsrc is resized only after it is written.
    uint32_t raw = static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t(0x1FF));
    Put32(f, sec + 8, static_cast<uint32_t>(rsrc.size()));
    Put32(f, sec + 12, rsrcRva);
    Put32(f, sec + 16, raw);
    Put32(f, sec + 20, rawPointer);
    rsrc.resize(raw, '\0');
    return f + rsrc;
}

}  // namespace pe_fixture
