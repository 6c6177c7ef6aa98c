// Small PE files with a version resource, made by the tests themselves.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pe_fixture {

struct StringTable {
    std::string key;  // "040904b0"
    std::vector<std::pair<std::string, std::string>> values;  // name, text (ASCII)
};

struct VersionInfo {
    std::vector<StringTable> tables;
    std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
};

// The VS_VERSIONINFO block.
std::string VersionBlock(const VersionInfo& info);
// A PE32 file whose .rsrc section holds the given version block (no resource at all
// when versionBlock is empty).
std::string PeFile(const std::string& versionBlock);

}  // namespace pe_fixture
