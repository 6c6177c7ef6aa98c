// What the package builder and the package inspector share: a private machine for the
// run (the description stream works on Windows paths, and the tools must not depend on
// or change the user's machine), the manifest's names of header and record fields, and
// the conversions between manifest JSON and the texts, times and versions of a package.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "description/records.h"
#include "winapi/types.h"

namespace package_tools {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------- private machine

// Creates a throw-away machine (ANSI code page codePage) in a temporary folder, makes it
// the process's machine with every host file reachable as Z:\... (writable), and removes
// it when the process exits. False with *error on failure.
bool StartPrivateMachine(unsigned codePage, std::string* error);
// The Windows path of a host path (made absolute first).
std::string WindowsPathOf(const std::string& hostPath);
// Absolute form of a host path, resolved against base when relative.
std::string AbsoluteHostPath(const std::string& path, const std::string& base = "");
// Folder part of a host path ("." for a bare name).
std::string HostFolderOf(const std::string& path);

// ---------------------------------------------------------------- names

// The manifest key of a record field ("Name", "ValueSize"); the Extra fields share "Extra".
const char* FieldKey(winapi::BYTE field);

// The fields a record of this type carries at the format version, in stream order, with the
// operands of If and IfNot spelled out by their condition code param.
std::vector<winapi::BYTE> RecordFields(winapi::DWORD type, winapi::DWORD version, winapi::DWORD param);

// The header's texts and option characters under their manifest keys, in manifest order,
// with the first format version that stores each (0: every one) and, for the characters,
// the value of a manifest that leaves it out.
struct HeaderTextField {
    const char* key;
    char* PackageHeader::*field;
    winapi::DWORD from;
};

inline constexpr HeaderTextField HeaderTextFields[] = {
    {"HeaderText1", &PackageHeader::HeaderText1, 0},
    {"ProductName", &PackageHeader::ProductName, 0},
    {"ProductTitle", &PackageHeader::ProductTitle, 0x20002},
    {"ProductVersion", &PackageHeader::ProductVersion, 0},
    {"PackageName", &PackageHeader::PackageName, 0},
    {"PackageDescription", &PackageHeader::PackageDescription, 0},
    {"PackageDisplayName", &PackageHeader::PackageDisplayName, 0},
    {"PackageText4", &PackageHeader::PackageText4, 0},
    {"PackageVersion", &PackageHeader::PackageVersion, 0},
    {"PackageKindWord", &PackageHeader::PackageKindWord, 0},
    {"BuildDate", &PackageHeader::BuildDate, 0},
    {"BackupComponent", &PackageHeader::BackupComponent, 0},
    {"HeaderText2", &PackageHeader::HeaderText2, 0},
    {"ProductUninstallKey", &PackageHeader::ProductUninstallKey, 0x2010A},
};

struct HeaderCharField {
    const char* key;
    char PackageHeader::*field;
    char initial;
    winapi::DWORD from;
};

inline constexpr HeaderCharField HeaderCharFields[] = {
    {"UninstallEntryKind", &PackageHeader::UninstallEntryKind, '-', 0},
    {"UninstallDataMode", &PackageHeader::UninstallDataMode, 'B', 0},
    {"OptionByte3", &PackageHeader::OptionByte3, '-', 0},
    {"UninstallEntryMode", &PackageHeader::UninstallEntryMode, 'R', 0},
    {"BackupCompression", &PackageHeader::BackupCompression, '9', 0},
    {"OptionByte6", &PackageHeader::OptionByte6, '-', 0},
    {"RestoreAttributes", &PackageHeader::RestoreAttributes, 'R', 0x20107},
};

// The header's package name tables, and the texts of a running program entry.
struct HeaderTableField {
    const char* key;
    char* (PackageHeader::*field)[PackageTableSize];
};

inline constexpr HeaderTableField HeaderTableFields[] = {
    {"ExemptPackagesA", &PackageHeader::ExemptPackagesA},
    {"ExemptPackagesB", &PackageHeader::ExemptPackagesB},
    {"PackageListC", &PackageHeader::PackageListC},
};

struct RunningProgramField {
    const char* key;
    char* RunningProgram::*field;
};

inline constexpr RunningProgramField RunningProgramFields[] = {
    {"TitlePattern", &RunningProgram::TitlePattern},
    {"ClassPattern", &RunningProgram::ClassPattern},
    {"DisplayName", &RunningProgram::DisplayName},
};

// "3.0.2" <-> 0x30002. Parse gives false for anything but three decimal numbers 0..255.
std::string FormatVersionText(winapi::DWORD version);
bool ParseFormatVersion(const std::string& text, winapi::DWORD* version);

// The level the builder deflates packed files at, as it records it in HeaderText1, so that
// a package can be rebuilt from its parts: "setwright-pack deflate=9".
std::string BuilderStamp(int deflateLevel);
// The level of a stamp, or -1 when the text is no stamp of the builder.
int ParseBuilderStamp(const char* text);

// ---------------------------------------------------------------- values

// A text of the package as JSON: a string when it holds no NUL and converts from the code
// page to UTF-8 and back unchanged, else {"hex": "..."} with its bytes.
Json TextToJson(const std::string& ansi, unsigned codePage);
// A manifest text (string or {"hex"}) as bytes of the code page; false with *error.
// A NUL byte is refused unless allowNul (texts end at their first NUL once loaded).
bool JsonToText(const Json& value, unsigned codePage, std::string* out, std::string* error,
                bool allowNul = false);

// A FILETIME (high, low) as "YYYY-MM-DDThh:mm:ss[.fffffff]Z" when it lies in the years 1601
// to 9999, else as the 64-bit number.
Json FileTimeToJson(winapi::DWORD high, winapi::DWORD low);
bool JsonToFileTime(const Json& value, winapi::DWORD* high, winapi::DWORD* low, std::string* error);

// A one-character option byte: the character when printable, else the number.
Json CharToJson(char c);
bool JsonToChar(const Json& value, char* out, std::string* error);

// An unsigned number in range 0..limit (numbers, or strings "0x..."/decimal).
bool JsonToNumber(const Json& value, uint64_t limit, uint64_t* out, std::string* error);

// Lower-case hexadecimal of bytes, and back (false for odd length or other characters).
std::string ToHex(const std::string& bytes);
bool FromHex(const std::string& hex, std::string* bytes);

}  // namespace package_tools
