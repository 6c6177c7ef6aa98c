/*
 * Gives package tools a temporary machine to work in and converts the values of package records to
 * and from JSON text. StartPrivateMachine makes the folder, registers its removal at process exit
 * and then brings the machine up inside it. The conversions come in pairs: the writer picks a
 * readable form when it can be read back to the same bytes or ticks, and otherwise falls back to
 * hex or a plain number that the reader also accepts. Readers return false and put a message in
 * *error when the input is refused; the time and character readers hand numeric input to
 * JsonToNumber.
 */
#include "tools/package_tools/tool_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <filesystem>
#include <system_error>

#include "winapi/winapi.h"

namespace package_tools {

using namespace winapi;

namespace {

// Empty until StartPrivateMachine has made the folder and again after removal. An exit handler
// takes no arguments, so the path has to be kept here.
std::string g_machineFolder;

// Exit handler. The registry database is closed before the files are deleted, and failures are
// ignored because nothing is left to report them to.
void RemovePrivateMachine() {
    if (g_machineFolder.empty()) return;
    CloseRegistryDatabase();
    std::error_code ec;
    // Read-only files and folders are given their write bits back first.
    for (auto it = std::filesystem::recursive_directory_iterator(g_machineFolder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Setting permissions follows links, so without this test the target of a link, possibly
        // outside the folder, would be changed. A folder is visited before the iterator enters it,
        // so its restored read bit already counts for the descent.
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(g_machineFolder, ec);
    // An empty name turns a second call into a no-op.
    g_machineFolder.clear();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from 1 March, so January and February belong to the year before and the
    // leap day comes last. 1970-01-01 becomes year 1969 with doy 306, which gives 584388 + 135080
    // - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero; subtracting 399 first makes it round down for negative
    // years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 is the number of days before a month counted from March = 0: 0, 31, 61
    // and so on. The unsigned addition of -3 wraps around to the intended small value.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460 is the leap day ending year 3: 1460
    // / 365 would say 4, while (1460 - 1) / 365 gives 3.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// A FILETIME tick is 100 ns.
constexpr int64_t TicksPerSecond = 10000000;
// 369 years of 365 days plus 89 leap days; 1700, 1800 and 1900 had none.
constexpr int64_t DaysFrom1601To1970 = 134774;

}  // namespace

// Call it once per process, since one folder is remembered for removal. On false, *error holds the
// reason.
bool StartPrivateMachine(unsigned codePage, std::string* error) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/setwright-tool-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy;
    // pattern stays intact for the error message.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) {
        *error = "cannot create a temporary folder under " + pattern;
        return false;
    }
    g_machineFolder = buffer.data();
    // Registered before the machine is initialised, so that a failure further down still gets the
    // folder removed.
    std::atexit(RemovePrivateMachine);

    MachineOptions options;
    options.codePage = codePage;
    const std::string prefix = g_machineFolder + "/machine";
    bool existed = false;
    if (!InitMachine(prefix, options, &existed, error)) return false;
    // The calls that follow take no prefix, so it has to be selected first.
    SetMachinePrefix(prefix);
    std::string settingError;
    if (!SetDriveWritable('Z', true, &settingError)) {
        *error = "cannot configure the private machine: " + settingError;
        return false;
    }
    ReloadMachineConfig();
    return true;
}

// Resolves a relative path against base, or against the current folder if base is empty; an
// absolute path ignores base. Normalising works on the text alone, so the path need not exist and
// links are not resolved: "../a/./b" with base "/x/y" gives "/x/a/b".
std::string AbsoluteHostPath(const std::string& path, const std::string& base) {
    std::filesystem::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        std::filesystem::path root = base.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(base);
        if (root.is_relative()) root = std::filesystem::absolute(root, ec);
        p = root / p;
    }
    return p.lexically_normal().string();
}

std::string HostFolderOf(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent part, and "." keeps the result usable as a folder.
    return parent.empty() ? "." : parent.string();
}

std::string WindowsPathOf(const std::string& hostPath) {
    return HostToWindowsPath(AbsoluteHostPath(hostPath));
}

// The byte and U32 variants of a field share one key, as do the extra fields, so a key alone does
// not tell the width or which extra field is meant. An unknown field gives an empty string.
const char* FieldKey(BYTE field) {
    switch (field) {
    case FieldOptions: return "Options";
    case FieldParamByte:
    case FieldParamU32: return "Param";
    case FieldValueTypeByte:
    case FieldValueTypeU32: return "ValueType";
    case FieldValueSizeByte:
    case FieldValueSizeU32: return "ValueSize";
    case FieldRoot: return "Root";
    case FieldDataOffset: return "DataOffset";
    case FieldDataLength: return "DataLength";
    case FieldNewSize: return "NewSize";
    case FieldOldSize: return "OldSize";
    case FieldChecksum: return "Checksum";
    case FieldFileTime: return "FileTime";
    case FieldAttributes: return "Attributes";
    case FieldText: return "Text";
    case FieldName: return "Name";
    case FieldData:
    case FieldDataBlock: return "Data";
    case FieldSourcePath: return "SourcePath";
    case FieldTargetPath: return "TargetPath";
    default:
        if (field >= FieldExtra0 && field <= FieldExtra6) return "Extra";
        return "";
    }
}

std::vector<BYTE> RecordFields(DWORD type, DWORD version, DWORD param) {
    BYTE fields[MaxRecordFields];
    const int count = RecordFieldLayout(type, version, fields);
    std::vector<BYTE> layout;
    for (int i = 0; i < count; ++i) {
        // This entry is a placeholder: what it stands for depends on param, so it is replaced in
        // place by the operand fields, keeping the order of the record.
        if (fields[i] == FieldIfOperands) {
            BYTE operands[2];
            const int n = IfOperandLayout(param, operands);
            layout.insert(layout.end(), operands, operands + n);
        } else {
            layout.push_back(fields[i]);
        }
    }
    return layout;
}

// Uses the low three bytes, one per part: 0x00010203 gives "1.2.3". The top byte is not shown.
std::string FormatVersionText(DWORD v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

bool ParseFormatVersion(const std::string& text, DWORD* version) {
    unsigned parts[3];
    int used = 0;
    char tail = 0;
    // A result of 3 means that %c found nothing after the last number; "1.2.3x" would give 4. %n
    // is not counted, and comparing its position with the size also refuses text after an embedded
    // NUL.
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u%n%c", &parts[0], &parts[1], &parts[2], &used, &tail) != 3 ||
        static_cast<size_t>(used) != text.size())
        return false;
    for (unsigned p : parts)
        if (p > 255) return false;
    // sscanf skips blanks and takes signs before a number, so " 1.2.3" and "+1.2.3" get this far
    // and are refused here.
    for (char c : text)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    *version = (parts[0] << 16) | (parts[1] << 8) | parts[2];
    return true;
}

std::string BuilderStamp(int level) { return "setwright-pack deflate=" + std::to_string(level); }

// Returns the level, or -1 if the text is null or is not exactly what BuilderStamp writes.
int ParseBuilderStamp(const char* text) {
    if (!text) return -1;
    const std::string prefix = "setwright-pack deflate=";
    std::string t = text;
    if (t.rfind(prefix, 0) != 0) return -1;
    std::string digits = t.substr(prefix.size());
    // At most two digits also means that stoi cannot overflow and throw.
    if (digits.empty() || digits.size() > 2) return -1;
    for (char c : digits)
        if (c < '0' || c > '9') return -1;
    int level = std::stoi(digits);
    // Rebuilding the stamp refuses leading zeros: "09" parses as 9, but the stamp for 9 ends in
    // "=9".
    return BuilderStamp(level) == t ? level : -1;
}

namespace {

// Bytes 1 to 0x7F are the same characters in UTF-8 and in code pages 1252 and 932, so such
// a text needs no conversion either way.
bool IsPlainAscii(const std::string& text) {
    for (char c : text)
        if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

Json TextToJson(const std::string& ansi, unsigned codePage) {
    if (IsPlainAscii(ansi)) return ansi;
    // A text with a NUL goes out as hex, without trying a conversion.
    if (ansi.find('\0') != std::string::npos) return Json{{"hex", ToHex(ansi)}};
    bool lossless = true;
    std::string utf8 = ConvertCodePage(ansi, codePage, 65001, &lossless);
    if (lossless) {
        bool back = true;
        // A code page may hold several byte sequences for one character, as 932 does, so a
        // lossless conversion to UTF-8 is not enough. The text form is used only if converting
        // back yields the very same bytes.
        if (ConvertCodePage(utf8, 65001, codePage, &back) == ansi && back) return utf8;
    }
    return Json{{"hex", ToHex(ansi)}};
}

// Reverses TextToJson. The hex form is taken as raw bytes and skips the code page. *out may
// already have been changed when false is returned.
bool JsonToText(const Json& value, unsigned codePage, std::string* out, std::string* error, bool allowNul) {
    if (value.is_string()) {
        const std::string& utf8 = value.get_ref<const std::string&>();
        bool lossless = true;
        *out = IsPlainAscii(utf8) ? utf8 : ConvertCodePage(utf8, 65001, codePage, &lossless);
        if (!lossless) {
            *error = "the text cannot be written in code page " + std::to_string(codePage);
            return false;
        }
    } else if (value.is_object() && value.size() == 1 && value.contains("hex") && value["hex"].is_string()) {
        if (!FromHex(value["hex"].get<std::string>(), out)) {
            *error = "\"hex\" must hold pairs of hexadecimal digits";
            return false;
        }
    } else {
        *error = "expected a text (a string or {\"hex\": \"...\"})";
        return false;
    }
    // Checked after both branches, because a NUL can come from an escape in a JSON string as well
    // as from "00" in hex.
    if (!allowNul && out->find('\0') != std::string::npos) {
        *error = "a text cannot hold a NUL byte";
        return false;
    }
    return true;
}

// For example, 116444736000000000 ticks are 11644473600 seconds or 134774 days, giving
// "1970-01-01T00:00:00Z".
Json FileTimeToJson(DWORD high, DWORD low) {
    const uint64_t ticks = (static_cast<uint64_t>(high) << 32) | low;
    const int64_t seconds = static_cast<int64_t>(ticks / TicksPerSecond);
    const int64_t fraction = static_cast<int64_t>(ticks % TicksPerSecond);
    int64_t year;
    unsigned month, day;
    CivilFromDays(seconds / 86400 - DaysFrom1601To1970, &year, &month, &day);
    // A year above 9999 does not fit the four-digit form that JsonToFileTime reads, so the tick
    // count is written as a number.
    if (year < 1601 || year > 9999) return ticks;
    const int64_t secondOfDay = seconds % 86400;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                          static_cast<long long>(year), month, day,
                          static_cast<long long>(secondOfDay / 3600),
                          static_cast<long long>(secondOfDay / 60 % 60),
                          static_cast<long long>(secondOfDay % 60));
    // Padded to seven digits so that no tick is lost: a fraction of 5 becomes ".0000005".
    if (fraction) std::snprintf(text + n, sizeof text - n, ".%07lld", static_cast<long long>(fraction));
    std::strcat(text, "Z");
    return std::string(text);
}

bool JsonToFileTime(const Json& value, DWORD* high, DWORD* low, std::string* error) {
    uint64_t ticks = 0;
    if (value.is_number_unsigned() || value.is_number_integer()) {
        if (!JsonToNumber(value, UINT64_MAX, &ticks, error)) return false;
    } else if (value.is_string()) {
        const std::string& t = value.get_ref<const std::string&>();
        // Every field is its exact count of digits: no signs, no blanks.
        static const char layout[] = "dddd-dd-ddTdd:dd:dd";
        bool shaped = t.size() >= 19;
        for (size_t i = 0; shaped && i < 19; ++i)
            shaped = layout[i] == 'd' ? t[i] >= '0' && t[i] <= '9' : t[i] == layout[i];
        // stoi and substr can throw on short or non-numeric input, so this is called only once the
        // shape has been checked.
        const auto field = [&t](size_t at, size_t digits) { return std::stoi(t.substr(at, digits)); };
        const int year = shaped ? field(0, 4) : 0, month = shaped ? field(5, 2) : 0, day = shaped ? field(8, 2) : 0;
        const int hour = shaped ? field(11, 2) : 0, minute = shaped ? field(14, 2) : 0;
        const int second = shaped ? field(17, 2) : 0;
        if (!shaped || year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
            second > 59) {
            *error = "expected a time \"YYYY-MM-DDThh:mm:ss[.fffffff]Z\" (UTC) or a FILETIME number";
            return false;
        }
        int64_t fraction = 0;
        size_t pos = 19;
        if (pos < t.size() && t[pos] == '.') {
            size_t digits = 0;
            for (++pos; pos < t.size() && t[pos] >= '0' && t[pos] <= '9'; ++pos, ++digits) {
                // Digits past the seventh are still counted, so they are refused below, but not
                // added, so a long run cannot overflow.
                if (digits < 7) fraction = fraction * 10 + (t[pos] - '0');
            }
            if (digits == 0 || digits > 7) {
                *error = "a time has 1 to 7 fractional digits (100 ns units)";
                return false;
            }
            // Scales to ticks: ".5" is read as 5 and becomes 5000000.
            for (; digits < 7; ++digits) fraction *= 10;
        }
        if (pos + 1 != t.size() || t[pos] != 'Z') {
            *error = "a time ends in \"Z\" (UTC)";
            return false;
        }
        int64_t y;
        unsigned m, d;
        // The checks above let day 31 through for any month. Converting to days and back exposes a
        // false date: 2023-02-30 returns as 2023-03-02.
        const int64_t days = DaysFromCivil(year, month, day);
        CivilFromDays(days, &y, &m, &d);
        if (y != year || m != static_cast<unsigned>(month) || d != static_cast<unsigned>(day)) {
            *error = "no such date: " + t;
            return false;
        }
        const int64_t seconds = (days + DaysFrom1601To1970) * 86400 + hour * 3600 + minute * 60 + second;
        ticks = static_cast<uint64_t>(seconds) * TicksPerSecond + static_cast<uint64_t>(fraction);
    } else {
        *error = "expected a time \"YYYY-MM-DDThh:mm:ss[.fffffff]Z\" (UTC) or a FILETIME number";
        return false;
    }
    *high = static_cast<DWORD>(ticks >> 32);
    *low = static_cast<DWORD>(ticks);
    return true;
}

// Blanks, control bytes and bytes above 0x7E are written as numbers: 'A' gives "A", a space gives
// 32.
Json CharToJson(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u <= 0x7E) return std::string(1, c);
    return static_cast<unsigned>(u);
}

// A string is a character and a number is a byte value, so "7" gives 0x37 while 7 gives 0x07.
bool JsonToChar(const Json& value, char* out, std::string* error) {
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        if (s.size() != 1 || static_cast<unsigned char>(s[0]) >= 0x80) {
            *error = "expected one ASCII character or a number 0 to 255";
            return false;
        }
        *out = s[0];
        return true;
    }
    uint64_t n = 0;
    if (!JsonToNumber(value, 255, &n, error)) return false;
    *out = static_cast<char>(n);
    return true;
}

bool JsonToNumber(const Json& value, uint64_t limit, uint64_t* out, std::string* error) {
    uint64_t n = 0;
    // Tested first because is_number_integer is also true for unsigned values, and reading those
    // above INT64_MAX as signed would turn them negative.
    if (value.is_number_unsigned()) {
        n = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        if (value.get<int64_t>() < 0) {
            *error = "a negative number is not allowed here";
            return false;
        }
        n = static_cast<uint64_t>(value.get<int64_t>());
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        // The base is chosen here rather than detected by strtoull, which would read "010" as
        // octal 8 instead of 10.
        n = std::strtoull(s.c_str(), &end, s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? 16 : 10);
        // strtoull accepts a minus sign and wraps, turning "-1" into the largest value, so signs
        // are refused explicitly.
        if (s.empty() || *end || errno || s[0] == '-' || s[0] == '+' || s[0] == ' ') {
            *error = "expected a number, got \"" + s + "\"";
            return false;
        }
    } else {
        *error = "expected a number";
        return false;
    }
    if (n > limit) {
        *error = "the number " + std::to_string(n) + " is above " + std::to_string(limit);
        return false;
    }
    *out = n;
    return true;
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, so that the shift for bytes from 0x80 up gives an index of 8 to 15 and not a
    // negative one.
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// Accepts both letter cases; an empty string gives empty bytes. An odd length leaves *bytes
// untouched, while a bad digit leaves the bytes decoded before it.
bool FromHex(const std::string& hex, std::string* bytes) {
    if (hex.size() % 2) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

}  // namespace package_tools
