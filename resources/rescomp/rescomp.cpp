// setwright-rescomp: the build's resource compiler (a host program run during the build).
//
//   setwright-rescomp module --language ID --codepage CP --strings FILE --dialogs FILE
//                            --output FILE.c
//       Turns one language's sources into the resource block of resource_blob.h and
//       writes it as a C source that defines nothing but the block, exported under the
//       block's symbol; compiled and linked without start files or libraries it becomes
//       the code-less resource module.
//   setwright-rescomp embed --symbol NAME --input FILE --output FILE.c
//       Compresses FILE into one gzip member (the framing the program's gzip reader
//       takes: no optional header fields) and writes a C source defining
//       `const unsigned char NAME[]` and `const unsigned long NAME_size`.
//
// Sources are UTF-8; texts are converted to the module's code page with iconv and the
// build fails when a character has no form in it.
//
// String table: one text per line, "id<TAB>text"; the escapes \n, \r, \t and \\ stand
// for line feed, carriage return, tab and backslash; empty lines and lines starting
// with "#" are ignored.
//
// Dialogs: the text form of winapi/ui/dialog_template.h. Each dialog starts at a line
// "<id> DIALOG" (or DIALOGEX) and runs to the next one. Comments are dropped; quoted
// texts are converted, and a backslash byte that a conversion produces inside a
// double-byte character is written as "\\" so that the layer's byte-wise reader of the
// text form gives the character back unchanged. Outside texts only ASCII is allowed.
#include <iconv.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/artwork/artwork.h"
#include "winapi/resource_blob.h"

namespace {

namespace blob = winapi::resource_blob;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "setwright-rescomp: %s\n", message.c_str());
    std::exit(1);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(content.data(), static_cast<std::streamsize>(content.size())))
        Fail("cannot write " + path);
}

std::string IconvName(unsigned codePage) {
    switch (codePage) {
    case 1252: return "CP1252";
    case 932: return "CP932";
    default: Fail("unknown code page " + std::to_string(codePage));
    }
}

// UTF-8 to the code page; fails the build on anything that cannot be represented.
std::string Convert(const std::string& utf8, unsigned codePage, const std::string& where) {
    iconv_t cd = iconv_open(IconvName(codePage).c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) Fail("iconv cannot convert to code page " + std::to_string(codePage));
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || inLeft != 0)
        Fail(where + ": text cannot be written in code page " + std::to_string(codePage));
    out.resize(out.size() - outLeft);
    return out;
}

bool IsLeadByte(unsigned codePage, unsigned char c) {
    return codePage == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------- string table

std::map<uint32_t, std::string> ReadStrings(const std::string& path, unsigned codePage) {
    std::map<uint32_t, std::string> texts;
    std::vector<std::string> lines = Lines(ReadFile(path));
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::string where = path + ":" + std::to_string(n + 1);
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) Fail(where + ": expected id, tab, text");
        uint32_t id = 0;
        for (size_t i = 0; i < tab; ++i) {
            if (line[i] < '0' || line[i] > '9') Fail(where + ": the id is not a number");
            id = id * 10 + static_cast<uint32_t>(line[i] - '0');
            if (id > 0xFFFF) Fail(where + ": id above 65535");
        }
        std::string text;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c != '\\') {
                text += c;
                continue;
            }
            if (++i >= line.size()) Fail(where + ": backslash at the end of the line");
            switch (line[i]) {
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case '\\': text += '\\'; break;
            default: Fail(where + ": unknown escape \\" + std::string(1, line[i]));
            }
        }
        if (text.empty()) Fail(where + ": empty text (an absent id is simply left out)");
        if (!texts.emplace(id, Convert(text, codePage, where)).second)
            Fail(where + ": id " + std::to_string(id) + " given twice");
    }
    return texts;
}

// ---------------------------------------------------------------- dialogs

// Converts one line of the text form: comments dropped, texts converted and escaped.
std::string ConvertDialogLine(const std::string& line, unsigned codePage, const std::string& where) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') break;  // comment
        if (c != '"') {
            if (static_cast<unsigned char>(c) >= 0x80) Fail(where + ": non-ASCII character outside a text");
            out += c;
            ++i;
            continue;
        }
        // A quoted text, with "" and backslash escapes kept as they are (both ASCII).
        size_t j = i + 1;
        std::string content;
        while (true) {
            if (j >= line.size()) Fail(where + ": text without closing quote");
            if (line[j] == '"') {
                if (j + 1 < line.size() && line[j + 1] == '"') {
                    content += "\"\"";
                    j += 2;
                    continue;
                }
                break;
            }
            if (line[j] == '\\' && j + 1 < line.size()) {
                content += line.substr(j, 2);
                j += 2;
                continue;
            }
            content += line[j++];
        }
        std::string converted = Convert(content, codePage, where);
        out += '"';
        for (size_t k = 0; k < converted.size(); ++k) {
            unsigned char b = static_cast<unsigned char>(converted[k]);
            if (IsLeadByte(codePage, b) && k + 1 < converted.size()) {
                out += converted[k];
                out += converted[k + 1];
                if (converted[k + 1] == '\\') out += '\\';
                ++k;
                continue;
            }
            out += converted[k];
        }
        out += '"';
        i = j + 1;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    return out;
}

std::map<uint32_t, std::string> ReadDialogs(const std::string& path, unsigned codePage) {
    static const std::regex start(R"(^\s*(\d+)\s+DIALOG(EX)?\b.*)");
    std::map<uint32_t, std::string> dialogs;
    std::vector<std::string> lines = Lines(ReadFile(path));
    uint32_t current = 0;
    bool inDialog = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string where = path + ":" + std::to_string(n + 1);
        std::string converted = ConvertDialogLine(lines[n], codePage, where);
        std::smatch m;
        if (std::regex_match(lines[n], m, start)) {
            current = static_cast<uint32_t>(std::stoul(m[1].str()));
            if (current > 0xFFFF) Fail(where + ": dialog id above 65535");
            if (dialogs.count(current)) Fail(where + ": dialog " + std::to_string(current) + " given twice");
            dialogs[current];
            inDialog = true;
        }
        if (converted.find_first_not_of(" \t") == std::string::npos) continue;
        if (!inDialog) Fail(where + ": text before the first dialog");
        dialogs[current] += converted + "\n";
    }
    if (dialogs.empty()) Fail(path + ": no dialog");
    return dialogs;
}

// ---------------------------------------------------------------- images

// Width, height, then the pixels in runs (see resource_blob.h).
void AppendImage(std::vector<unsigned char>* out, const artwork::Image& image) {
    blob::AppendU32(out, static_cast<uint32_t>(image.width));
    blob::AppendU32(out, static_cast<uint32_t>(image.height));
    const std::vector<uint32_t>& p = image.pixels;
    size_t i = 0;
    while (i < p.size()) {
        size_t same = 1;
        while (i + same < p.size() && p[i + same] == p[i]) ++same;
        if (same >= 3) {
            blob::AppendU32(out, blob::kRepeatRun | static_cast<uint32_t>(same));
            blob::AppendU32(out, p[i]);
            i += same;
            continue;
        }
        // Literal pixels up to the next run of three equal ones.
        size_t n = 0;
        while (i + n < p.size() &&
               !(i + n + 2 < p.size() && p[i + n] == p[i + n + 1] && p[i + n] == p[i + n + 2]))
            ++n;
        blob::AppendU32(out, static_cast<uint32_t>(n));
        for (size_t k = 0; k < n; ++k) blob::AppendU32(out, p[i + k]);
        i += n;
    }
}

// ---------------------------------------------------------------- C output

std::string CArray(const std::string& declaration, const unsigned char* data, size_t size) {
    std::string out = declaration + " = {\n";
    char hex[8];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%u,", static_cast<unsigned>(data[i]));
        out += hex;
        if (i % 24 == 23) out += '\n';
    }
    out += "\n};\n";
    return out;
}

std::string Gzip(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) Fail("deflateInit2 failed");
    std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\x02', '\x0b'};
    std::vector<unsigned char> buffer(deflateBound(&z, data.size()) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) Fail("deflate failed");
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    deflateEnd(&z);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                               static_cast<uInt>(data.size())));
    uint32_t length = static_cast<uint32_t>(data.size());
    for (uint32_t v : {crc, length})
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

std::map<std::string, std::string> Options(int argc, char** argv, const std::set<std::string>& known) {
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; i += 2) {
        std::string key = argv[i];
        if (!known.count(key) || i + 1 >= argc) Fail("unknown option or missing value: " + key);
        options[key] = argv[i + 1];
    }
    for (const std::string& k : known)
        if (!options.count(k)) Fail("missing option " + k);
    return options;
}

int Module(int argc, char** argv) {
    auto o = Options(argc, argv, {"--language", "--codepage", "--strings", "--dialogs", "--output"});
    const unsigned language = static_cast<unsigned>(std::stoul(o["--language"]));
    const unsigned codePage = static_cast<unsigned>(std::stoul(o["--codepage"]));
    std::vector<blob::PendingEntry> entries;
    for (const auto& [id, text] : ReadStrings(o["--strings"], codePage))
        entries.push_back({blob::kTypeString, id, std::vector<unsigned char>(text.begin(), text.end())});
    for (const auto& [id, text] : ReadDialogs(o["--dialogs"], codePage))
        entries.push_back({blob::kTypeDialog, id, std::vector<unsigned char>(text.begin(), text.end())});
    artwork::Artwork art = artwork::Draw();
    for (const auto& [id, image] : art.icons) {
        entries.push_back({blob::kTypeIcon, static_cast<uint32_t>(id), {}});
        AppendImage(&entries.back().data, image);
    }
    for (const auto& [id, image] : art.bitmaps) {
        entries.push_back({blob::kTypeBitmap, static_cast<uint32_t>(id), {}});
        AppendImage(&entries.back().data, image);
    }
    for (const auto& [id, clip] : art.clips) {
        entries.push_back({blob::kTypeClip, static_cast<uint32_t>(id), {}});
        std::vector<unsigned char>& data = entries.back().data;
        blob::AppendU32(&data, clip.frameMilliseconds);
        blob::AppendU32(&data, static_cast<uint32_t>(clip.frames.size()));
        for (const artwork::Image& frame : clip.frames) AppendImage(&data, frame);
    }
    std::vector<unsigned char> block = blob::BuildBlock(std::move(entries), language, codePage);
    std::string source =
        "/* Generated by setwright-rescomp from the resource sources: the resource block of a\n"
        "   code-less resource module. */\n";
    source += CArray(std::string("__attribute__((visibility(\"default\"), aligned(16))) const unsigned char ") +
                         blob::kResourceBlobSymbol + "[" + std::to_string(block.size()) + "]",
                     block.data(), block.size());
    WriteFile(o["--output"], source);
    return 0;
}

int Embed(int argc, char** argv) {
    auto o = Options(argc, argv, {"--symbol", "--input", "--output"});
    const std::string& name = o["--symbol"];
    std::string packed = Gzip(ReadFile(o["--input"]));
    std::string source = "/* Generated by setwright-rescomp: " + o["--input"].substr(o["--input"].find_last_of('/') + 1) +
                         " as one gzip member. */\n";
    source += CArray("const unsigned char " + name + "[" + std::to_string(packed.size()) + "]",
                     reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
    source += "const unsigned long " + name + "_size = " + std::to_string(packed.size()) + "UL;\n";
    WriteFile(o["--output"], source);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "module") return Module(argc, argv);
    if (command == "embed") return Embed(argc, argv);
    std::fprintf(stderr,
                 "usage: setwright-rescomp module --language ID --codepage CP --strings FILE "
                 "--dialogs FILE --output FILE.c\n"
                 "       setwright-rescomp embed --symbol NAME --input FILE --output FILE.c\n");
    return 1;
}
