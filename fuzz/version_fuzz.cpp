// libFuzzer target: version resources of program files. The first input byte chooses the
// code page (bit 0: 932, else 1252) and the use of the rest (bit 1):
//   clear: the rest is a program file: GetFileVersionInfoSizeA, GetFileVersionInfoA and
//          VerQueryValueA read what they can of it, and a size they report is one the
//          block can be read with;
//   set:   the rest, cut at NUL bytes, gives a string table (its key, then names and
//          texts in turns, ASCII without "\" and "/", which separate the names of a
//          query) and a translation: written into a PE file, every text is found again
//          under its name, and the translation as it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/platform/pe_fixture.h"
#include "winapi/version.h"
#include "winapi/winapi.h"

using namespace winapi;
using fuzz_support::Check;
using fuzz_support::CheckSame;

namespace {

const char ProgramPath[] = "C:\\DATA\\FUZZ.DLL";

void WriteProgram(const std::string& bytes) {
    HANDLE h = CreateFileA(ProgramPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) std::abort();
    DWORD written = 0;
    if (!bytes.empty() && (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                           written != bytes.size()))
        std::abort();
    CloseHandle(h);
}

// The version block of the program, or "" when it has none.
std::string ReadBlock(std::string_view input) {
    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeA(ProgramPath, &handle);
    Check(handle == 0, "the handle is set to 0", input);
    if (size == 0) return "";
    std::string block(size, '\0');
    Check(GetFileVersionInfoA(ProgramPath, 0, size, block.data()), "a block of the size reported is read", input);
    return block;
}

std::string Query(const std::string& block, const std::string& path, bool text) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || !value) return "(none)";
    if (text) return length ? std::string(static_cast<const char*>(value), length - 1) : "";
    return std::string(static_cast<const char*>(value), length);
}

bool IsAsciiText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

void TableRoundTrip(const std::string& rest) {
    const std::vector<std::string> parts = fuzz_support::SplitAtNul(rest);
    pe_fixture::VersionInfo info;
    pe_fixture::StringTable table;
    table.key = parts[0].substr(0, 8);
    if (!IsAsciiText(table.key) || table.key.find_first_of("\\/") != std::string::npos || table.key.empty()) return;
    std::vector<std::string> folded;
    for (size_t i = 1; i + 1 < parts.size() && table.values.size() < 16; i += 2) {
        const std::string &name = parts[i], &text = parts[i + 1];
        if (name.empty() || !IsAsciiText(name) || !IsAsciiText(text) || name.find_first_of("\\/") != std::string::npos) continue;
        const std::string fold = FoldCase(name);
        if (std::find(folded.begin(), folded.end(), fold) != folded.end()) continue;  // names without case
        folded.push_back(fold);
        table.values.emplace_back(name, text.substr(0, 200));
    }
    info.tables.push_back(table);
    const std::string& last = parts.back();
    if (last.size() >= 4)
        info.translations.emplace_back(static_cast<uint16_t>(static_cast<uint8_t>(last[0]) | (static_cast<uint8_t>(last[1]) << 8)),
                                       static_cast<uint16_t>(static_cast<uint8_t>(last[2]) | (static_cast<uint8_t>(last[3]) << 8)));
    WriteProgram(pe_fixture::PeFile(pe_fixture::VersionBlock(info)));
    const std::string block = ReadBlock(rest);
    Check(!block.empty(), "a program with a version resource has a block", rest);
    for (const auto& [name, text] : table.values)
        CheckSame(text, Query(block, "\\StringFileInfo\\" + table.key + "\\" + name, true), "a text of the table", rest);
    if (!info.translations.empty())
        CheckSame(last.substr(0, 4), Query(block, "\\VarFileInfo\\Translation", false), "the translation", rest);
}

}  // namespace

void FuzzOneInput(uint8_t mode, const std::string& rest) {
    if (mode & 2) {
        TableRoundTrip(rest);
        return;
    }
    WriteProgram(rest);
    const std::string block = ReadBlock(rest);
    if (block.empty()) return;
    for (const char* path : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion",
                             "\\StringFileInfo\\040904E4\\ProductName", "\\StringFileInfo", "\\\\x\\"})
        Query(block, path, std::strstr(path, "StringFileInfo\\0") != nullptr);
}
