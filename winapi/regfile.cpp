/*
 * Turns registry keys into .reg text and .reg text back into registry changes. Export walks a key
 * depth first inside one read batch and builds the whole text in memory, handing it over only when
 * every key was read. Import runs in two passes: the text is first parsed into an ordered list of
 * operations, then the list is replayed inside one write batch through a single current key
 * handle. The order of that list matters, because a value operation carries no key of its own and
 * applies to the key opened before it. The quoting and hex helpers of the two directions mirror
 * each other, so a change to one side usually needs the same change on the other.
 */
#include "winapi/regfile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "winapi/process_internal.h"
#include "winapi/registry.h"
#include "winapi/registry_db.h"
#include "winapi/system.h"

namespace winapi {
namespace {

// Counted with the comma after the last byte but without the continuation backslash.
constexpr size_t kMaxHexLine = 77;  // regedit wraps hex data when a line reaches this

struct RootName {
    const char* name;
    const char* shortName;
    HKEY key;
};

// The order matters: an export with an empty path takes the first three entries by position.
// HKEY_CLASSES_ROOT stands last because its keys live below HKEY_LOCAL_MACHINE and would otherwise
// be written twice.
const RootName kRoots[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
};

// Lengths are compared first, so a prefix of a root name does not match. The casts to unsigned
// char keep bytes from 0x80 up within the range toupper accepts.
bool AsciiEqualNoCase(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (toupper(static_cast<unsigned char>(a[i])) != toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string ErrorText(LONG code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND: return "not found (error 2)";
    case ERROR_ACCESS_DENIED: return "access denied (error 5)";
    case ERROR_BAD_PATHNAME: return "bad key path (error 161)";
    case ERROR_CANTOPEN: return "the registry database cannot be opened (error 1011)";
    case ERROR_BADDB: return "the registry database is damaged (error 1009)";
    default: return "error " + std::to_string(code);
    }
}

// ---- Export ----

// A text with backslashes and quotes escaped; double-byte characters are copied whole
// (a trail byte 0x5C is no backslash).
std::string Escape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 2);
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // This test comes before the backslash test, and the inner ++i steps over the trail byte
        // so that the loop does not look at it on its own.
        if (IsDoubleByteAt(s, i)) {
            out += s[i];
            out += s[++i];
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A REG_SZ that the quoted form gives back byte for byte. A lone lead byte before a quote
// is not: the backslash that escapes the quote would be taken as its trail byte.
bool QuotedForm(const std::string& data) {
    // Data without a final NUL cannot use quotes, because the import adds one NUL to every quoted
    // text and would give back one byte too many.
    if (data.empty() || data.back() != 0) return false;
    // Stops before the final NUL, so i + 1 is a valid index in the whole loop and a NUL found here
    // is an inner one.
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] == 0 || data[i] == '\r' || data[i] == '\n') return false;
        // With code page 932, the bytes 81 22 are a lone lead byte and a quote. Escape would write
        // 81 5C 22, and reading that back pairs 81 with 5C, so the quote would end the text early.
        if (data[i + 1] == '"' && IsDBCSLeadByte(static_cast<unsigned char>(data[i])) && !IsDoubleByteAt(data, i))
            return false;
        // Skips the trail byte, which could otherwise be taken for a lead byte itself.
        if (IsDoubleByteAt(data, i)) ++i;
    }
    return true;
}

// Writes data of any type as comma-separated hex bytes; lineLength is what the caller has already
// put on the line. The type number is in hex, so REG_EXPAND_SZ gives "hex(2):". Empty data leaves
// the prefix alone, which ParseHexBytes reads back as an empty list.
void AppendHex(std::string* out, DWORD type, const std::string& data, size_t lineLength) {
    char buf[32];
    if (type == REG_BINARY)
        snprintf(buf, sizeof buf, "hex:");
    else
        snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
    *out += buf;
    lineLength += strlen(buf);
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(data[i]));
        *out += buf;
        // Leaving before the comma also means that no continuation is written after the last byte.
        if (i + 1 == data.size()) break;
        *out += ',';
        lineLength += 3;
        // For a value named Blob the head "Blob"= takes 7 characters and hex: 4 more. After 22
        // bytes the count is 11 + 22 * 3 = 77 and the line wraps. A continuation line starts at
        // its 2 blanks and holds 25 bytes, as 2 + 25 * 3 = 77.
        if (lineLength >= kMaxHexLine) {
            *out += "\\\r\n  ";
            lineLength = 2;
        }
    }
}

// Chooses the most readable form that keeps the bytes: quotes, then dword, then hex for all the
// rest. The default value has an empty name and is written as @.
void AppendValue(std::string* out, const RegistryValue& v) {
    std::string head = v.name.empty() ? "@=" : "\"" + Escape(v.name) + "\"=";
    *out += head;
    if (v.type == REG_SZ && QuotedForm(v.data)) {
        *out += '"';
        *out += Escape(v.data.substr(0, v.data.size() - 1));
        *out += '"';
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        // Stored little-endian: 2a 00 00 00 becomes dword:0000002a. Reading through unsigned char
        // avoids sign extension, and the top byte is widened before its shift so that it does not
        // reach the sign bit of an int.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(v.data.data());
        unsigned long d = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<unsigned long>(b[3]) << 24);
        char buf[32];
        snprintf(buf, sizeof buf, "dword:%08lx", d);
        *out += buf;
    } else {
        AppendHex(out, v.type, v.data, head.size());
    }
    *out += "\r\n";
}

// Appends one key block and then, by recursion, the blocks of its subkeys. On failure failedPath
// names the key that failed, and the callers further up pass it on unchanged. Text already
// appended stays in out, so the caller must drop it.
LONG ExportKey(HKEY key, const std::string& path, std::string* out, std::string* failedPath) {
    std::vector<RegistryValue> values;
    std::vector<std::string> subKeys;
    // Both lists are read before anything is written, so a key that cannot be listed leaves no
    // half block.
    LONG r = ListRegistryValues(key, &values);
    if (r == ERROR_SUCCESS) r = ListRegistrySubKeys(key, &subKeys);
    if (r != ERROR_SUCCESS) {
        *failedPath = path;
        return r;
    }
    *out += "[" + path + "]\r\n";
    for (const auto& v : values) AppendValue(out, v);
    *out += "\r\n";
    for (const auto& name : subKeys) {
        HKEY sub = nullptr;
        std::string subPath = path + "\\" + name;
        r = RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, &sub);
        if (r == ERROR_SUCCESS) {
            r = ExportKey(sub, subPath, out, failedPath);
            // Closed before the result is looked at, so a failure deeper down leaks no handle.
            // During the walk one handle per level is open.
            RegCloseKey(sub);
        } else {
            *failedPath = subPath;
        }
        if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

// ---- Import ----

// UTF-16LE bytes to UTF-8 (unpaired surrogates become U+FFFD, an odd last byte is dropped).
std::string Utf16LeToUtf8(const std::string& bytes) {
    // The division drops an odd last byte. Units are built low byte first, so 41 00 becomes
    // U+0041.
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return internal::WideToUtf8(wide);
}

// One parsed step of an import. root and subKey are filled for the two key kinds only; name, type
// and data belong to values. Parse emits a value step only while an OpenKey step is the latest key
// step, which is what lets the import use its current handle without a check.
struct Operation {
    enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue } kind;
    // The line where the entry starts, also for hex data that runs over several lines.
    int line;
    HKEY root = nullptr;
    std::string path;  // the key as written (for messages)
    std::string subKey;
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

std::string TrimLeft(const std::string& s) {
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
}

std::string TrimRight(const std::string& s) {
    size_t i = s.find_last_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(0, i + 1);
}

// The position of the first character at or after pos that is no blank or tab.
size_t SkipBlanks(const std::string& s, size_t pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    // May be s.size(), so callers test the position before they read a character there.
    return pos;
}

// Whether only blanks and perhaps a comment follow pos.
bool OnlyTrailer(const std::string& s, size_t pos) {
    pos = SkipBlanks(s, pos);
    return pos == s.size() || s[pos] == ';';
}

// A quoted text at s[*pos] == '"': \\ and \" are escapes, other backslashes stay as they
// are; double-byte characters are taken whole.
bool ParseQuoted(const std::string& s, size_t* pos, std::string* out) {
    // On success *pos moves just past the closing quote. Without a closing quote the result is
    // false, *pos is unchanged and out holds the part read so far.
    out->clear();
    size_t i = *pos + 1;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Tested before the backslash, so a trail byte 0x5C does not start an escape.
        if (IsDoubleByteAt(s, i)) {
            out->append(s, i, 2);
            i += 2;
        } else if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            *out += s[i + 1];
            // Both characters of the escape are consumed: C:\\Dir in the file gives C:\Dir. A
            // backslash before any other character falls to the last branch and is kept, so \n
            // stays two characters.
            i += 2;
        } else if (c == '"') {
            *pos = i + 1;
            return true;
        } else {
            *out += static_cast<char>(c);
            ++i;
        }
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1 to maxDigits hex digits; pos and value change only on success. The callers pass 8, the
// most that fits 32 bits without losing the top digits.
bool ParseHexNumber(const std::string& s, size_t* pos, size_t maxDigits, uint32_t* value) {
    size_t i = *pos;
    uint32_t v = 0;
    while (i < s.size() && HexDigit(s[i]) >= 0 && i - *pos < maxDigits) v = (v << 4) | HexDigit(s[i++]);
    if (i == *pos) return false;
    if (i < s.size() && HexDigit(s[i]) >= 0) return false;  // too many digits
    *pos = i;
    *value = v;
    return true;
}

// "00,01, ff" (the continuation backslashes already removed).
bool ParseHexBytes(const std::string& s, size_t pos, std::string* out) {
    // Reads bytes of one or two digits with commas between them, up to the end or a ';'. A third
    // digit in a row is refused, since after two digits only a blank, a comma or the end is
    // accepted.
    out->clear();
    while (true) {
        pos = SkipBlanks(s, pos);
        if (pos == s.size() || s[pos] == ';') return true;  // end (an empty list, or after a comma)
        int hi = HexDigit(s[pos]);
        if (hi < 0) return false;
        int v = hi;
        ++pos;
        if (pos < s.size() && HexDigit(s[pos]) >= 0) v = (v << 4) | HexDigit(s[pos++]);
        out->push_back(static_cast<char>(v));
        pos = SkipBlanks(s, pos);
        if (pos == s.size() || s[pos] == ';') return true;
        if (s[pos] != ',') return false;
        ++pos;
    }
}

// Only the text is folded, so prefix must be given in lower case. pos must not be past the end,
// because the unsigned subtraction would wrap around.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
    size_t n = strlen(prefix);
    if (s.size() - pos < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[pos + i])) != prefix[i]) return false;
    return true;
}

std::string LineError(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Decodes the text, splits it into lines, checks the header and then turns each entry into an
// operation. It does not touch the registry. On a syntax error ops may already hold earlier
// entries, which the caller has to discard.
bool Parse(const std::string& input, std::vector<Operation>* ops, std::string* error) {
    std::string text = input;
    bool unicode = false;
    // A UTF-16LE file starts with the bytes FF FE. It goes through UTF-8 first so that splitting
    // and the header check work on one byte form for all encodings.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        text = Utf16LeToUtf8(text.substr(2));
        unicode = true;
    } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = text.substr(3);
        unicode = true;
    }
    std::vector<std::string> lines;
    // The condition allows start to equal the size, so a text that ends in a line feed yields one
    // last empty line, and an empty text yields one line as well. Both are skipped later as blank.
    for (size_t start = 0; start <= text.size();) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }

    // Counts from 0 while messages count from 1. The header must be the first line that is not
    // blank, spelled exactly; even a comment before it is refused.
    size_t i = 0;
    bool v5 = false;
    for (; i < lines.size(); ++i) {
        std::string t = TrimRight(TrimLeft(lines[i]));
        if (t.empty()) continue;
        if (t == "REGEDIT4") break;
        if (t == "Windows Registry Editor Version 5.00") {
            v5 = true;
            break;
        }
        *error = LineError(static_cast<int>(i + 1),
                           "not a registry file (expected REGEDIT4 or Windows Registry Editor Version 5.00)");
        return false;
    }
    if (i == lines.size()) {
        *error = "not a registry file (no REGEDIT4 header)";
        return false;
    }
    // A version 5.00 file without a BOM is taken as UTF-8. From here on the flag decides both how
    // lines are converted and whether hex string data is UTF-16LE.
    unicode = unicode || v5;
    ++i;

    // Tells what a value line belongs to. Values below a deleted key are still checked for syntax
    // but produce no operation.
    enum { NoKey, InKey, InDeletedKey } state = NoKey;
    for (; i < lines.size(); ++i) {
        int lineNo = static_cast<int>(i + 1);
        // Converted only after the split, since a line feed byte cannot be part of a longer UTF-8
        // character. From here on the helpers see machine code page text, which IsDoubleByteAt
        // needs.
        std::string line = TrimLeft(unicode ? Utf8ToAnsi(lines[i]) : lines[i]);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // The last ']' closes the name, so a name may contain one: [HKLM\a]b] names the key
            // a]b.
            size_t close = line.rfind(']');
            if (close == std::string::npos) {
                *error = LineError(lineNo, "key name without closing ]");
                return false;
            }
            Operation op;
            op.line = lineNo;
            std::string path = line.substr(1, close - 1);
            op.kind = Operation::OpenKey;
            if (!path.empty() && path[0] == '-') {
                op.kind = Operation::DeleteKey;
                path.erase(0, 1);
            }
            op.path = path;
            // The registry calls take C strings and would stop at the NUL, so a shorter path and
            // thus another key would be created or deleted.
            if (path.find('\0') != std::string::npos) {
                *error = LineError(lineNo, "NUL inside a key name");
                return false;
            }
            if (!SplitRegistryPath(path, &op.root, &op.subKey)) {
                *error = LineError(lineNo, "unknown root key in [" + path + "]");
                return false;
            }
            // DeleteKeyTree takes an empty subkey as an order to clear everything below the
            // handle, so [-HKLM] and [-HKLM\] are stopped here, before the list is applied.
            if (op.kind == Operation::DeleteKey && op.subKey.find_first_not_of('\\') == std::string::npos) {
                *error = LineError(lineNo, "a root key cannot be deleted: [-" + path + "]");
                return false;
            }
            state = op.kind == Operation::OpenKey ? InKey : InDeletedKey;
            ops->push_back(std::move(op));
            continue;
        }
        if (line[0] != '"' && line[0] != '@') {
            *error = LineError(lineNo, "not a key, value or comment line");
            return false;
        }
        Operation op;
        op.line = lineNo;
        size_t pos = 0;
        // The name stays empty, which is how the registry calls address the default value.
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, &pos, &op.name)) {
            *error = LineError(lineNo, "value name without closing quote");
            return false;
        } else if (op.name.find('\0') != std::string::npos) {
            *error = LineError(lineNo, "NUL inside a value name");
            return false;
        }
        pos = SkipBlanks(line, pos);
        if (pos >= line.size() || line[pos] != '=') {
            *error = LineError(lineNo, "'=' expected after the value name");
            return false;
        }
        pos = SkipBlanks(line, pos + 1);
        if (state == NoKey) {
            *error = LineError(lineNo, "value outside a key");
            return false;
        }
        // The minus must stand alone: "name"=-5 does not match here and ends as unknown value
        // data.
        if (pos < line.size() && line[pos] == '-' && OnlyTrailer(line, pos + 1)) {
            op.kind = Operation::DeleteValue;
        } else if (pos < line.size() && line[pos] == '"') {
            op.kind = Operation::SetValue;
            op.type = REG_SZ;
            if (!ParseQuoted(line, &pos, &op.data)) {
                *error = LineError(lineNo, "string value without closing quote");
                return false;
            }
            if (!OnlyTrailer(line, pos)) {
                *error = LineError(lineNo, "unexpected text after the string value");
                return false;
            }
            // The terminating NUL belongs to the stored data, so an empty pair of quotes gives one
            // byte. AppendValue takes this byte off again on export.
            op.data += '\0';
        } else if (StartsWithNoCase(line, pos, "dword:")) {
            op.kind = Operation::SetValue;
            op.type = REG_DWORD;
            pos += 6;
            uint32_t v = 0;
            if (!ParseHexNumber(line, &pos, 8, &v) || !OnlyTrailer(line, pos)) {
                *error = LineError(lineNo, "dword: needs 1 to 8 hexadecimal digits");
                return false;
            }
            // Lowest byte first, the reverse of AppendValue: dword:2a becomes 2a 00 00 00.
            for (int b = 0; b < 4; ++b) op.data += static_cast<char>((v >> (8 * b)) & 0xFF);
        } else if (StartsWithNoCase(line, pos, "hex")) {
            op.kind = Operation::SetValue;
            pos += 3;
            // The type of a plain hex: entry. A number in parentheses replaces it and is read as
            // hex, so hex(10) means type 16.
            op.type = REG_BINARY;
            if (pos < line.size() && line[pos] == '(') {
                ++pos;
                uint32_t t = 0;
                if (!ParseHexNumber(line, &pos, 8, &t) || pos >= line.size() || line[pos] != ')') {
                    *error = LineError(lineNo, "hex(N): needs a hexadecimal type number");
                    return false;
                }
                ++pos;
                op.type = t;
            }
            if (pos >= line.size() || line[pos] != ':') {
                *error = LineError(lineNo, "':' expected after hex");
                return false;
            }
            ++pos;
            // Continuation lines: a line ending in '\' goes on in the next one.
            std::string data = line.substr(pos);
            while (true) {
                std::string t = TrimRight(data);
                if (t.empty() || t.back() != '\\') break;
                if (i + 1 >= lines.size()) {
                    *error = LineError(lineNo, "hex data continues past the end of the file");
                    return false;
                }
                t.pop_back();
                data = t + TrimLeft(lines[++i]);
            }
            if (!ParseHexBytes(data, 0, &op.data)) {
                *error = LineError(lineNo, "bad hex data");
                return false;
            }
            // In such files 41,00,00,00 is the letter A and its NUL, and is stored as 41 00. Data
            // of odd length cannot be whole UTF-16 units and keeps its bytes, as do all other
            // types.
            if (unicode && (op.type == REG_SZ || op.type == REG_EXPAND_SZ || op.type == REG_MULTI_SZ) &&
                op.data.size() % 2 == 0) {
                op.data = Utf8ToAnsi(Utf16LeToUtf8(op.data));  // the NULs stay as they are
            }
        } else {
            *error = LineError(lineNo, "unknown value data (expected \"text\", dword:, hex: or -)");
            return false;
        }
        if (state == InKey) ops->push_back(std::move(op));  // values of a deleted key are ignored
    }
    return true;
}

}  // namespace

bool SplitRegistryPath(const std::string& path, HKEY* root, std::string* subKey) {
    size_t slash = path.find('\\');
    // Without a backslash slash is npos and the whole path is the root name. For an unknown root
    // neither output is written.
    std::string first = path.substr(0, slash);
    for (const auto& r : kRoots) {
        if (AsciiEqualNoCase(first, r.name) || AsciiEqualNoCase(first, r.shortName)) {
            *root = r.key;
            *subKey = slash == std::string::npos ? std::string() : path.substr(slash + 1);
            return true;
        }
    }
    return false;
}

bool ExportRegistryText(const std::string& keyPath, std::string* text, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    // Cleared at once and filled only at the end, so a failed export leaves an empty text rather
    // than a partial one.
    text->clear();
    std::vector<std::pair<HKEY, std::string>> starts;
    if (keyPath.empty()) {
        for (int i = 0; i < 3; ++i) starts.emplace_back(kRoots[i].key, "");
    } else {
        HKEY root;
        std::string sub;
        if (!SplitRegistryPath(keyPath, &root, &sub)) {
            *error = "unknown root key in " + keyPath;
            return false;
        }
        starts.emplace_back(root, sub);
    }
    LONG r = regdb::BeginBatch(false);  // one consistent snapshot
    if (r != ERROR_SUCCESS) {
        *error = "cannot read the registry: " + ErrorText(r);
        return false;
    }
    std::string out = "REGEDIT4\r\n\r\n";
    for (const auto& [root, sub] : starts) {
        HKEY key = nullptr;
        r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
        if (r != ERROR_SUCCESS) {
            *error = "cannot open " + keyPath + ": " + ErrorText(r);
            break;
        }
        // Declared anew for each root: when failed is still empty after an error, the path lookup
        // itself failed and the message falls back to keyPath.
        std::string path, failed;
        // The written path comes from the database and not from the caller's spelling, so
        // HKLM\software is exported with the full root name and the stored case.
        r = GetRegistryKeyPath(key, &path);
        if (r == ERROR_SUCCESS) r = ExportKey(key, path, &out, &failed);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) {
            *error = "cannot read " + (failed.empty() ? keyPath : failed) + ": " + ErrorText(r);
            break;
        }
    }
    // The loop leaves by break and not by return so that the batch is closed on failure too. r
    // keeps the loop's result, because the one of EndBatch is not stored in it.
    regdb::EndBatch(false);
    if (r != ERROR_SUCCESS) return false;
    *text = std::move(out);
    return true;
}

bool ImportRegistryText(const std::string& text, std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    std::vector<Operation> ops;
    // Parsed before the batch is opened, so a syntax error takes no write access to the registry.
    if (!Parse(text, &ops, error)) return false;
    LONG r = regdb::BeginBatch(true);
    if (r != ERROR_SUCCESS) {
        *error = "cannot write the registry: " + ErrorText(r);
        return false;
    }
    // The key that value operations apply to; null before the first key and after a deletion.
    HKEY current = nullptr;
    bool ok = true;
    for (const Operation& op : ops) {
        switch (op.kind) {
        case Operation::OpenKey:
            if (current) RegCloseKey(current);
            current = nullptr;
            // Opens the key when it exists and otherwise creates it with its missing parents, so a
            // file need not list every level.
            r = RegCreateKeyExA(op.root, op.subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current,
                                nullptr);
            if (r != ERROR_SUCCESS) *error = LineError(op.line, "cannot create [" + op.path + "]: " + ErrorText(r));
            break;
        case Operation::DeleteKey:
            if (current) RegCloseKey(current);
            // Without this the next key operation, or the end of the import, would close the same
            // handle a second time.
            current = nullptr;
            r = DeleteKeyTree(op.root, op.subKey.c_str());
            // Treated as done, so a file with deletions can be imported again.
            if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
            if (r != ERROR_SUCCESS) *error = LineError(op.line, "cannot delete [" + op.path + "]: " + ErrorText(r));
            break;
        case Operation::SetValue:
            // An empty name sets the default value. The size includes the NUL that Parse added to
            // a quoted text.
            r = RegSetValueExA(current, op.name.c_str(), 0, op.type, reinterpret_cast<const BYTE*>(op.data.data()),
                               static_cast<DWORD>(op.data.size()));
            if (r != ERROR_SUCCESS)
                *error = LineError(op.line, "cannot set value \"" + op.name + "\": " + ErrorText(r));
            break;
        case Operation::DeleteValue:
            r = RegDeleteValueA(current, op.name.c_str());
            if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
            if (r != ERROR_SUCCESS)
                *error = LineError(op.line, "cannot delete value \"" + op.name + "\": " + ErrorText(r));
            break;
        }
        // The breaks inside the switch leave only the switch; this one ends the loop, so the first
        // error stops the import and its message is kept.
        if (r != ERROR_SUCCESS) {
            ok = false;
            break;
        }
    }
    if (current) RegCloseKey(current);
    // ok tells the batch whether to keep the changes or drop them all.
    r = regdb::EndBatch(ok);
    // Asked only when every operation succeeded, so that a failure while ending the batch does not
    // replace the message that names the line.
    if (ok && r != ERROR_SUCCESS) {
        *error = "cannot write the registry: " + ErrorText(r);
        ok = false;
    }
    return ok;
}

}  // namespace winapi
