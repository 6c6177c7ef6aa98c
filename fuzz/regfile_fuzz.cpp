// libFuzzer target: .reg files. The first input byte chooses the code page (bit 0: 932,
// else 1252) and the use of the rest (bit 1):
//   clear: the rest is a .reg file. When it imports, the export of HKCU\Software\Fuzz
//          imported into an empty tree exports again to the same text;
//   set:   the rest, cut at NUL bytes, gives values of a key (a type byte, a name and
//          the data, in turns): set, exported, deleted and imported, they come back as
//          they were. Names that the format cannot hold (CR or LF, a lone lead byte
//          before a quote) are left out.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "winapi/regfile.h"
#include "winapi/winapi.h"

using namespace winapi;
using fuzz_support::Check;
using fuzz_support::CheckSame;

namespace {

const char FuzzKey[] = "Software\\Fuzz";
const char FuzzKeyPath[] = "HKEY_CURRENT_USER\\Software\\Fuzz";

std::string Export(std::string_view input) {
    std::string text, error;
    Check(ExportRegistryText(FuzzKeyPath, &text, &error), "export", input);
    return text;
}

// Imports text into an empty fuzz tree.
void ImportFresh(const std::string& text, std::string_view input) {
    DeleteKeyTree(HKEY_CURRENT_USER, FuzzKey);
    std::string error;
    if (!ImportRegistryText(text, &error)) fuzz_support::RoundTripFailed("import of an export", input, text, error);
}

bool NameFitsTheFormat(const std::string& name) {
    if (name.find_first_of("\r\n") != std::string::npos) return false;
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        if (IsDoubleByteAt(name, i)) ++i;
        else if (IsDBCSLeadByte(static_cast<BYTE>(name[i])) && name[i + 1] == '"') return false;
    }
    return true;
}

std::string Listed(HKEY key) {
    std::vector<RegistryValue> values;
    if (ListRegistryValues(key, &values) != ERROR_SUCCESS) return "(cannot list)";
    std::string out;
    for (const RegistryValue& v : values)
        out += "[" + v.name + "] " + std::to_string(v.type) + " [" + v.data + "]\n";
    return out;
}

void ValuesRoundTrip(const std::string& rest) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, FuzzKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const std::vector<std::string> parts = fuzz_support::SplitAtNul(rest);
    for (size_t i = 0; i + 2 < parts.size(); i += 3) {
        const DWORD type = parts[i].empty() ? REG_SZ : static_cast<BYTE>(parts[i][0]) % 12;
        const std::string& name = parts[i + 1];
        if (!NameFitsTheFormat(name)) continue;
        std::string value = parts[i + 2];
        if (type == REG_SZ || type == REG_EXPAND_SZ) value += '\0';
        RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size()));
    }
    const std::string before = Listed(key);
    RegCloseKey(key);
    ImportFresh(Export(rest), rest);
    Check(RegOpenKeyExA(HKEY_CURRENT_USER, FuzzKey, 0, KEY_READ, &key) == ERROR_SUCCESS, "the key comes back", rest);
    CheckSame(before, Listed(key), "values exported and imported", rest);
    RegCloseKey(key);
}

}  // namespace

void FuzzOneInput(uint8_t mode, const std::string& rest) {
    DeleteKeyTree(HKEY_CURRENT_USER, FuzzKey);
    if (mode & 2) {
        ValuesRoundTrip(rest);
        return;
    }
    std::string error;
    if (!ImportRegistryText(rest, &error)) return;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, FuzzKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    RegCloseKey(key);
    const std::string first = Export(rest);
    ImportFresh(first, rest);
    CheckSame(first, Export(rest), "export, import and export again", rest);
}
