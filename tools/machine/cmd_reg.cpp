// setwright-machine reg: export, import, query, set and delete registry keys and values.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/machine/commands.h"
#include "winapi/regfile.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace machine_tool {

namespace {

const char kUsage[] =
    "usage: setwright-machine reg export [KEY]\n"
    "       setwright-machine reg import FILE\n"
    "       setwright-machine reg query KEY [VALUE]\n"
    "       setwright-machine reg set KEY NAME DATA [--type sz|expand_sz|dword|binary|multi_sz]\n"
    "       setwright-machine reg delete KEY [VALUE]\n"
    "KEY starts with HKEY_LOCAL_MACHINE (HKLM), HKEY_CURRENT_USER (HKCU), HKEY_USERS (HKU)\n"
    "or HKEY_CLASSES_ROOT (HKCR). NAME \"@\" or \"\" is the key's default value.\n"
    "multi_sz DATA separates its strings with \\0.\n";

// Gives null for a type without a name here; PrintValue then shows the number, as in
// "REG_TYPE(11)".
const char* TypeName(DWORD type) {
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    default: return nullptr;
    }
}

// Turns raw registry bytes into one line of text. Data that does not suit its type, such as a
// dword that is not 4 bytes long, leaves the switch and is dumped as hexadecimal like binary data.
std::string FormatData(DWORD type, const std::string& data) {
    char buf[32];
    switch (type) {
    case REG_SZ:
    // Building the string from c_str() cuts it at the first NUL, which drops the stored
    // terminator.
    case REG_EXPAND_SZ: return AnsiToUtf8(std::string(data.c_str()));
    case REG_DWORD:
        if (data.size() == 4) {
            DWORD v;
            std::memcpy(&v, data.data(), 4);
            std::snprintf(buf, sizeof buf, "0x%x", v);
            return buf;
        }
        break;
    case REG_MULTI_SZ: {
        std::string out;
        size_t pos = 0;
        // An empty string marks the end of the list. For the bytes a,0,b,0,0 the loop takes "a" at
        // 0 and "b" at 2, then stops at 4 and gives a\0b, with the backslash and zero as two
        // visible characters, the form Set accepts.
        while (pos < data.size() && data[pos]) {
            size_t end = data.find('\0', pos);
            // The last string may lack its terminator; it then runs to the end of the data.
            if (end == std::string::npos) end = data.size();
            if (!out.empty()) out += "\\0";
            out += AnsiToUtf8(data.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    }
    default: break;
    }
    std::string out;
    // unsigned char keeps bytes from 0x80 up from being sign-extended, so 0xff prints as "ff" and
    // not "ffffffff".
    for (unsigned char c : data) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

void PrintValue(const std::string& name, DWORD type, const std::string& data) {
    const char* tn = TypeName(type);
    std::string typeText = tn ? tn : "REG_TYPE(" + std::to_string(type) + ")";
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : AnsiToUtf8(name).c_str(),
                typeText.c_str(), FormatData(type, data).c_str());
}

// With a value name it prints that value alone; with null it prints the key, its values and the
// full paths of its direct subkeys. The key is opened, not created, so a query leaves the registry
// unchanged.
int Query(const std::string& keyPath, const char* valueName) {
    HKEY root;
    std::string sub;
    if (!SplitRegistryPath(Utf8ToAnsi(keyPath), &root, &sub)) return Fail("unknown root key in " + keyPath);
    HKEY key;
    LONG r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key);
    if (r != ERROR_SUCCESS) return Fail("cannot open " + keyPath + " (error " + std::to_string(r) + ")");
    int status = 0;
    if (valueName) {
        // The default value has the empty name in the registry; "@" is only its spelling on the
        // command line.
        std::string name = std::strcmp(valueName, "@") == 0 ? "" : Utf8ToAnsi(valueName);
        DWORD type = 0, size = 0;
        // Asks for the size first, so that the buffer fits the data.
        r = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
        std::string data(size, '\0');
        if (r == ERROR_SUCCESS)
            r = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (r != ERROR_SUCCESS) {
            status = Fail("no value " + std::string(valueName) + " in " + keyPath + " (error " + std::to_string(r) + ")");
        } else {
            // Keeps just the bytes the second call reported.
            data.resize(size);
            PrintValue(name, type, data);
        }
    } else {
        std::printf("%s\n", keyPath.c_str());
        std::vector<RegistryValue> values;
        std::vector<std::string> subKeys;
        r = ListRegistryValues(key, &values);
        if (r == ERROR_SUCCESS) r = ListRegistrySubKeys(key, &subKeys);
        if (r != ERROR_SUCCESS) status = Fail("cannot list " + keyPath + " (error " + std::to_string(r) + ")");
        // Runs after a listing error too, so whatever was collected is still shown while status
        // carries the failure.
        for (const auto& v : values) PrintValue(v.name, v.type, v.data);
        for (const auto& k : subKeys) std::printf("%s\\%s\n", keyPath.c_str(), AnsiToUtf8(k).c_str());
    }
    RegCloseKey(key);
    return status;
}

// Commas and blanks are dropped before the digits are paired, so "01,ff", "01 ff" and "01ff" all
// give the two bytes 01 ff. An odd number of digits is refused. Bytes are appended to out, which
// may hold some of them when the result is false.
bool ParseHexBytes(const std::string& text, std::string* out) {
    std::string digits;
    for (char c : text)
        if (c != ',' && c != ' ') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end;
        std::string pair = digits.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(static_cast<char>(v));
    }
    return true;
}

// A dword written in decimal, in hexadecimal after "0x" or in octal after "0": digits
// only (no sign, no blanks) and a value that fits in 32 bits.
bool ParseDword(const std::string& text, DWORD* value) {
    int base = 10;
    size_t i = 0;
    // The length test leaves a bare "0x" to the octal branch, where the x is refused as a digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        // "010" therefore means 8 and "08" is refused, while a lone "0" stays decimal.
        base = 8;
        i = 1;
    }
    if (i >= text.size()) return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        // 99 exceeds every base, so one comparison refuses both foreign characters and digits too
        // large for the base.
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
        if (digit >= base) return false;
        v = v * base + digit;
        // Checking after each digit keeps v within 32 bits between rounds, so the next
        // multiplication cannot overflow 64 bits. 4294967295 passes; 4294967296 fails at its last
        // digit.
        if (v > 0xFFFFFFFFu) return false;
    }
    *value = static_cast<DWORD>(v);
    return true;
}

// Encodes the data completely before it touches the registry, so a bad number, bad bytes or an
// unknown type returns without having created the key.
int Set(const std::string& keyPath, const std::string& nameArg, const std::string& dataArg, const std::string& typeArg) {
    HKEY root;
    std::string sub;
    if (!SplitRegistryPath(Utf8ToAnsi(keyPath), &root, &sub)) return Fail("unknown root key in " + keyPath);
    std::string name = nameArg == "@" ? "" : Utf8ToAnsi(nameArg);
    std::string data;
    DWORD type;
    if (typeArg == "sz" || typeArg == "expand_sz") {
        type = typeArg == "sz" ? REG_SZ : REG_EXPAND_SZ;
        data = Utf8ToAnsi(dataArg);
        // The terminator is part of the stored data and counts in its size.
        data.push_back('\0');
    } else if (typeArg == "dword") {
        type = REG_DWORD;
        DWORD d = 0;
        if (!ParseDword(dataArg, &d)) return Fail("not a number from 0 to 4294967295: " + dataArg);
        data.assign(reinterpret_cast<const char*>(&d), 4);
    } else if (typeArg == "binary") {
        type = REG_BINARY;
        if (!ParseHexBytes(dataArg, &data)) return Fail("not hexadecimal bytes: " + dataArg);
    } else if (typeArg == "multi_sz") {
        type = REG_MULTI_SZ;
        std::string text = Utf8ToAnsi(dataArg);
        size_t pos = 0;
        while (true) {
            // Looks for a typed backslash followed by a zero, not for a NUL byte. From a\0b it
            // makes a,0,b,0, and the push after the loop adds the final 0 that closes the list.
            size_t sep = text.find("\\0", pos);
            data += text.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
            data.push_back('\0');
            if (sep == std::string::npos) break;
            pos = sep + 2;
        }
        data.push_back('\0');
    } else {
        return Usage(kUsage);
    }
    HKEY key;
    // Opens the key if it exists and creates it otherwise.
    LONG r = RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) return Fail("cannot create " + keyPath + " (error " + std::to_string(r) + ")");
    r = RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return Fail("cannot set " + nameArg + " (error " + std::to_string(r) + ")");
    return 0;
}

// Without a value name the key goes with everything below it; with one, only that value is removed
// and the key stays.
int Delete(const std::string& keyPath, const char* valueName) {
    HKEY root;
    std::string sub;
    if (!SplitRegistryPath(Utf8ToAnsi(keyPath), &root, &sub)) return Fail("unknown root key in " + keyPath);
    if (!valueName) {
        // An empty sub means the path named just a root such as HKLM, which must not reach
        // DeleteKeyTree.
        if (sub.empty()) return Fail("a root key cannot be deleted");
        LONG r = DeleteKeyTree(root, sub.c_str());
        if (r != ERROR_SUCCESS) return Fail("cannot delete " + keyPath + " (error " + std::to_string(r) + ")");
        return 0;
    }
    HKEY key;
    LONG r = RegOpenKeyExA(root, sub.c_str(), 0, KEY_SET_VALUE, &key);
    if (r != ERROR_SUCCESS) return Fail("cannot open " + keyPath + " (error " + std::to_string(r) + ")");
    std::string name = std::strcmp(valueName, "@") == 0 ? "" : Utf8ToAnsi(valueName);
    r = RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return Fail("cannot delete " + std::string(valueName) + " (error " + std::to_string(r) + ")");
    return 0;
}

}  // namespace

// argv[0] is the word "reg" and argv[1] the verb, so the counts include both. Each branch also
// tests the number of arguments; a known verb with the wrong count falls through to the usage
// text, just like an unknown verb.
int CmdReg(int argc, char** argv) {
    if (argc < 2) return Usage(kUsage);
    std::string verb = argv[1];
    if (verb == "export" && argc <= 3) {
        std::string text, error;
        // Without KEY an empty path is passed on.
        if (!ExportRegistryText(argc == 3 ? Utf8ToAnsi(argv[2]) : "", &text, &error)) return Fail(error);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (verb == "import" && argc == 3) {
        // Binary mode hands the bytes to ImportRegistryText without line-end conversion.
        std::ifstream f(argv[2], std::ios::binary);
        if (!f) return Fail(std::string("cannot read ") + argv[2]);
        std::ostringstream s;
        s << f.rdbuf();
        std::string error;
        if (!ImportRegistryText(s.str(), &error)) return Fail(std::string(argv[2]) + ": " + error);
        return 0;
    }
    if (verb == "query" && (argc == 3 || argc == 4)) return Query(argv[2], argc == 4 ? argv[3] : nullptr);
    // --type is accepted only after DATA; without it the value is stored as sz.
    if (verb == "set" && (argc == 5 || (argc == 7 && std::strcmp(argv[5], "--type") == 0)))
        return Set(argv[2], argv[3], argv[4], argc == 7 ? argv[6] : "sz");
    if (verb == "delete" && (argc == 3 || argc == 4)) return Delete(argv[2], argc == 4 ? argv[3] : nullptr);
    return Usage(kUsage);
}

}  // namespace machine_tool
