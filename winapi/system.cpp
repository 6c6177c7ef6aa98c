// Process-wide services of the layer: last error, version, code page texts, locale,
// computer name, the Windows environment, time, the error mode.
#include "winapi/system.h"

#include <iconv.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/process_internal.h"
#include "winapi/registry.h"

extern char** environ;

namespace winapi {

namespace {
// Each thread has its own last error, so a failure in one thread does not overwrite the code
// another is about to read.
thread_local DWORD g_lastError = 0;
}

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD error) { g_lastError = error; }

// ---------------------------------------------------------------- version

namespace {
struct VersionFacts {
    DWORD major, minor, build, platform;
    const char* servicePack;
};

VersionFacts FactsFor(OsKind os) {
    switch (os) {
    case OsKind::Win95: return {4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""};
    case OsKind::Win98: return {4, 10, 1998, VER_PLATFORM_WIN32_WINDOWS, ""};
    case OsKind::NT4: return {4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"};
    case OsKind::NT5: break;
    }
    // NT5 leaves the switch and lands here, as does a value outside the enumeration, so there is a
    // result for whatever MachineOs returns.
    return {5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"};
}
}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    // The caller must set dwOSVersionInfoSize first. A larger size is accepted, so an extended
    // structure that starts with the same fields can be passed; only those common fields are
    // filled.
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionFacts f = FactsFor(MachineOs());
    info->dwMajorVersion = f.major;
    info->dwMinorVersion = f.minor;
    // On Windows 95/98 the high word of the build number repeats the version.
    info->dwBuildNumber = f.platform == VER_PLATFORM_WIN32_WINDOWS
                              ? ((f.major << 24) | (f.minor << 16) | f.build)
                              : f.build;
    info->dwPlatformId = f.platform;
    // Zeroing the array and copying at most one byte less than its size keeps the text terminated.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, f.servicePack, sizeof info->szCSDVersion - 1);
    return TRUE;
}

DWORD GetVersion() {
    VersionFacts f = FactsFor(MachineOs());
    // The major version is in the lowest byte and the minor in the next. NT puts the build above
    // them with the top bit clear, so NT4 gives 0x05650004; 95 and 98 set the top bit and leave
    // the build out, so Windows 98 gives 0x80000A04.
    DWORD v = f.major | (f.minor << 8);
    if (f.platform == VER_PLATFORM_WIN32_NT) v |= (f.build & 0x7FFF) << 16;
    else v |= 0x80000000u;
    return v;
}

// ---------------------------------------------------------------- code page texts

UINT GetACP() { return MachineCodePage(); }

namespace {
bool IsLeadByteIn(UINT cp, BYTE c) {
    // Only page 932 has double-byte characters here. The gap between the two ranges holds its
    // single-byte characters, which must not swallow the byte after them.
    return cp == 932 && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
}

// Upper-case of one single-byte character in the given code page.
BYTE UpperByte(UINT cp, BYTE c) {
    if (c >= 'a' && c <= 'z') return static_cast<BYTE>(c - 32);
    if (cp == 1252) {
        // In page 1252 the accented letters lie 32 apart like the ASCII ones, except that 0xF7 is
        // the division sign and has no upper case. The pairs below do not follow that distance
        // rule and are listed one by one.
        if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<BYTE>(c - 32);
        switch (c) {
        case 0x9A: return 0x8A;
        case 0x9C: return 0x8C;
        case 0x9E: return 0x8E;
        case 0xFF: return 0x9F;
        default: break;
        }
    }
    return c;
}

// The reverse of UpperByte, pair for pair; a change to one table needs the same change in the
// other. 0xD7, the multiplication sign, is left alone here.
BYTE LowerByte(UINT cp, BYTE c) {
    if (c >= 'A' && c <= 'Z') return static_cast<BYTE>(c + 32);
    if (cp == 1252) {
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<BYTE>(c + 32);
        switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x8E: return 0x9E;
        case 0x9F: return 0xFF;
        default: break;
        }
    }
    return c;
}

// Applies map to each single-byte character up to the NUL and steps over double-byte ones. A trail
// byte can have the value of a letter: in page 932, changing the second byte of 0x83 0x61 to 0x41
// would make a different character. The length stays the same, so the text can be changed where it
// lies, but it must be writable.
template <typename F>
void MapCharsInPlace(char* p, F map) {
    UINT cp = MachineCodePage();
    while (*p) {
        BYTE c = static_cast<BYTE>(*p);
        // A lead byte right before the NUL is handled as a single byte; stepping two bytes there
        // would jump over the terminator.
        if (IsLeadByteIn(cp, c) && p[1]) {
            p += 2;
            continue;
        }
        *p = static_cast<char>(map(cp, c));
        ++p;
    }
}
}  // namespace

BOOL IsDBCSLeadByte(BYTE c) {
    // No code page of a machine has lead bytes below 0x81: ASCII never asks for the page.
    if (c < 0x81) return FALSE;
    return IsLeadByteIn(MachineCodePage(), c) ? TRUE : FALSE;
}

// Stricter than CharNextA: the second byte must also be in the trail range. A lead byte followed
// by '.', or one at the very end, counts as a single byte.
bool IsDoubleByteAt(std::string_view text, size_t i) {
    if (i + 1 >= text.size() || !IsDBCSLeadByte(static_cast<BYTE>(text[i]))) return false;
    const BYTE trail = static_cast<BYTE>(text[i + 1]);
    return trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
}

LPSTR CharNextA(LPCSTR p) {
    // At the terminator the pointer does not move, so a caller's loop cannot run past the end of
    // the string.
    if (!*p) return const_cast<LPSTR>(p);
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) return const_cast<LPSTR>(p + 2);
    return const_cast<LPSTR>(p + 1);
}

// Walks forward from start, because a byte seen on its own may be a trail byte that looks like a
// letter or a lead byte. If p points into the middle of a double-byte character, the result is the
// start of that character.
LPSTR CharPrevA(LPCSTR start, LPCSTR p) {
    if (p <= start) return const_cast<LPSTR>(start);
    LPCSTR q = start, prev = start;
    while (q < p) {
        prev = q;
        q = CharNextA(q);
        // CharNextA stands still at the NUL, so a p beyond the end of the string would otherwise
        // keep this loop running for good.
        if (q == prev) break;
    }
    return const_cast<LPSTR>(prev);
}

LPSTR CharUpperA(LPSTR text) {
    uintptr_t v = reinterpret_cast<uintptr_t>(text);
    // A value up to 0xFFFF is not an address but a character in the low byte, and the result goes
    // back the same way: 0x61 returns 0x41. Null comes back as null through this path too.
    if (v <= 0xFFFF) return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(UpperByte(MachineCodePage(), static_cast<BYTE>(v))));
    MapCharsInPlace(text, UpperByte);
    return text;
}

LPSTR CharLowerA(LPSTR text) {
    uintptr_t v = reinterpret_cast<uintptr_t>(text);
    if (v <= 0xFFFF) return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(LowerByte(MachineCodePage(), static_cast<BYTE>(v))));
    MapCharsInPlace(text, LowerByte);
    return text;
}

std::string FoldCase(std::string_view ansi) {
    std::string s(ansi);
    // The mapping stops at the first NUL, so bytes after an embedded one are copied without being
    // folded.
    MapCharsInPlace(s.data(), UpperByte);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Folding does not change the length, so texts of different sizes can be told apart without
    // making the two copies.
    if (a.size() != b.size()) return false;
    return FoldCase(a) == FoldCase(b);
}

int lstrcmpA(LPCSTR a, LPCSTR b) {
    int r = std::strcmp(a ? a : "", b ? b : "");
    // strcmp promises only the sign of its result; callers get exactly -1, 0 or 1. A null text
    // compares as an empty one.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Orders by the byte values of the upper-cased texts, not by the sorting rules of a language.
int lstrcmpiA(LPCSTR a, LPCSTR b) {
    std::string fa = FoldCase(a ? a : ""), fb = FoldCase(b ? b : "");
    int r = std::strcmp(fa.c_str(), fb.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) { return std::strcpy(dst, src); }

LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max) {
    // With no room even for the terminator, dst is left untouched. Otherwise max includes the NUL:
    // max 4 copies "abcdef" as "abc".
    if (max <= 0) return dst;
    int i = 0;
    for (; i < max - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

LPSTR lstrcatA(LPSTR dst, LPCSTR src) { return std::strcat(dst, src); }

// Always returns a text. If no converter can be opened the input comes back unchanged, and what
// cannot be converted becomes '?'; lossless, when given, is false in both cases. Pages other than
// 65001, 932 and 1200 are handled as 1252.
std::string ConvertCodePage(std::string_view text, UINT from, UINT to, bool* lossless) {
    if (lossless) *lossless = true;
    // Equal pages return the bytes as they are, without checking that they are valid in that page.
    if (from == to) return std::string(text);
    auto name = [](UINT cp) -> const char* {
        switch (cp) {
        case 65001: return "UTF-8";
        case 932: return "CP932";
        case 1200: return "UTF-16LE";
        default: return "CP1252";
        }
    };
    iconv_t cd = iconv_open(name(to), name(from));
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (lossless) *lossless = false;
        return std::string(text);
    }
    std::string out;
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    // Resizing can move the buffer, so the write position is kept as an offset and o and outLeft
    // are worked out again afterwards.
    auto grow = [&] {
        size_t used = static_cast<size_t>(o - out.data());
        out.resize(out.size() * 2);
        o = out.data() + used;
        outLeft = out.size() - used;
    };
    while (inLeft > 0) {
        // iconv moves in, o and both counts itself, even when it fails. After an error in points
        // at the sequence that stopped it, and the next round carries on from there.
        size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // An unrepresentable or invalid sequence: emit '?' and skip one input byte.
        if (lossless) *lossless = false;
        // The lead byte decides how much to skip, so that a whole source character gives one '?'
        // and not one for each of its bytes: a UTF-8 lead of 0xE3 skips three.
        size_t skip = 1;
        BYTE lead = static_cast<BYTE>(*in);
        if (from == 65001) skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        else if (from == 1200) skip = 2;
        else if (IsLeadByteIn(from, lead)) skip = 2;
        // A character cut off at the end of the text claims more bytes than are left; without this
        // limit inLeft would wrap around to a huge count.
        skip = std::min(skip, inLeft);
        in += skip;
        inLeft -= skip;
        // The '?' is written without iconv, so nothing else would report a full buffer here.
        if (outLeft < 4) grow();
        // UTF-16LE needs two bytes for '?', the low one first.
        if (to == 1200) {
            *o++ = '?';
            *o++ = 0;
            outLeft -= 2;
        } else {
            *o++ = '?';
            --outLeft;
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    iconv_close(cd);
    return out;
}

std::string AnsiToUtf8(std::string_view ansi, bool* lossless) {
    bool plain = std::all_of(ansi.begin(), ansi.end(), [](char c) { return static_cast<BYTE>(c) < 0x80; });
    // ASCII text is taken over as it is, which spares opening a converter for most ordinary names.
    if (plain) {
        if (lossless) *lossless = true;
        return std::string(ansi);
    }
    return ConvertCodePage(ansi, MachineCodePage(), 65001, lossless);
}

std::string Utf8ToAnsi(std::string_view utf8, bool* lossless) {
    bool plain = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<BYTE>(c) < 0x80; });
    if (plain) {
        if (lossless) *lossless = true;
        return std::string(utf8);
    }
    return ConvertCodePage(utf8, 65001, MachineCodePage(), lossless);
}

// ---------------------------------------------------------------- locale

LCID GetUserDefaultLCID() { return MachineJapaneseLocale() ? 0x0411 : 0x0409; }
// This follows the code page, while the user's locale follows MachineJapaneseLocale, so the two
// can differ on one machine.
LCID GetSystemDefaultLCID() { return MachineCodePage() == 932 ? 0x0411 : 0x0409; }

int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
    LCID id = locale;
    if (locale == LOCALE_USER_DEFAULT || locale == 0) id = GetUserDefaultLCID();
    else if (locale == LOCALE_SYSTEM_DEFAULT) id = GetSystemDefaultLCID();
    // The low ten bits hold the primary language: 0x0411 gives 0x11 and 0x0409 gives 0x09. The
    // sublanguage plays no part in the answer.
    bool japanese = (id & 0x3FF) == 0x11;
    if ((id & 0x3FF) != 0x11 && (id & 0x3FF) != 0x09) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string value;
    // The mask drops the option flags that callers may combine with the type in the high word.
    switch (type & 0xFFFF) {
    case LOCALE_SENGLANGUAGE: value = japanese ? "Japanese" : "English"; break;
    case LOCALE_SLANGUAGE: value = japanese ? "Japanese" : "English (United States)"; break;
    case LOCALE_SABBREVLANGNAME: value = japanese ? "JPN" : "ENU"; break;
    case LOCALE_ILANGUAGE: value = japanese ? "0411" : "0409"; break;
    case LOCALE_IDEFAULTANSICODEPAGE: value = japanese ? "932" : "1252"; break;
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
    }
    int needed = static_cast<int>(value.size()) + 1;
    // Size 0 asks for the room needed, terminator included, and does not touch data.
    if (size == 0) return needed;
    if (!data || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, value.c_str(), static_cast<size_t>(needed));
    return needed;
}

// ---------------------------------------------------------------- computer

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    std::string name = MachineComputerName();
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // *size means two things: on failure the room needed with the NUL, on success the length
    // without it. For "PC" that is 3 and 2.
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

// ---------------------------------------------------------------- environment

namespace {
// The process-wide set of Windows variables. It is built on first use, and built and vars may be
// touched only while lock is held.
struct Environment {
    std::mutex lock;
    bool built = false;
    std::vector<std::pair<std::string, std::string>> vars;  // in insertion order
};

Environment& Env() {
    // The object is not deleted, so it can still be used by code that runs while static objects
    // are being destroyed at exit.
    static Environment* e = new Environment;
    return *e;
}

// A null value removes the variable. Names match without regard to case, and a variable that
// exists keeps its place and first spelling: setting "path" changes the value of "PATH".
void SetVar(std::vector<std::pair<std::string, std::string>>& vars, const std::string& name,
            const std::string* value) {
    auto it = std::find_if(vars.begin(), vars.end(),
                           [&](const auto& v) { return EqualNoCase(v.first, name); });
    if (!value) {
        if (it != vars.end()) vars.erase(it);
        return;
    }
    if (it != vars.end()) it->second = *value;
    else vars.emplace_back(name, *value);
}

// The pointer leads into vars and is good only until vars next changes.
const std::string* FindVar(const std::vector<std::pair<std::string, std::string>>& vars, const std::string& name) {
    for (const auto& v : vars)
        if (EqualNoCase(v.first, name)) return &v.second;
    return nullptr;
}

// text with every %NAME% that lookup(name) finds (a pointer to its value, or null)
// replaced; a reference to an unknown variable stays as written, percent signs included.
template <typename Lookup>
std::string ExpandReferences(const char* p, Lookup lookup) {
    std::string out;
    while (*p) {
        if (*p == '%') {
            const char* end = std::strchr(p + 1, '%');
            // A lone '%' or "%%" is not a reference. When a lookup fails only the first '%' is
            // copied, so the closing one can still open the next reference: with X unknown,
            // "%X%TEMP%" becomes "%X" followed by the value of TEMP. Inserted values are not
            // searched again.
            if (end && end > p + 1) {
                if (const std::string* value = lookup(std::string(p + 1, static_cast<size_t>(end - p - 1)))) {
                    out += *value;
                    p = end + 1;
                    continue;
                }
            }
        }
        out += *p++;
    }
    return out;
}

// A value that names a place on the Windows side: "C:\...", "C:" or "\\server\share".
bool IsWindowsPathValue(const std::string& value) {
    const bool drive = value.size() >= 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
    return drive || value.rfind("\\\\", 0) == 0;
}

// The variables of a registry key (HKLM ...\Session Manager\Environment, HKCU\Environment)
// laid over vars in their order; REG_EXPAND_SZ values are expanded against vars as they
// stand, so the user's values can build on the system's.
void LayRegistryVariables(std::vector<std::pair<std::string, std::string>>& vars, HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    std::vector<char> name(16384), data(65536);
    for (DWORD i = 0;; ++i) {
        // RegEnumValueA overwrites both sizes with the lengths it found, so they are set anew for
        // each value. One byte of data is held back for the NUL added below.
        DWORD nameSize = static_cast<DWORD>(name.size()), dataSize = static_cast<DWORD>(data.size() - 1), type = 0;
        LONG r = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                               &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || nameSize == 0) continue;
        data[dataSize] = 0;
        std::string value(data.data());  // up to the first NUL
        if (type == REG_EXPAND_SZ)
            value = ExpandReferences(value.c_str(), [&](const std::string& n) { return FindVar(vars, n); });
        // Storing at once lets a later value of the same key refer to this one.
        SetVar(vars, std::string(name.data(), nameSize), &value);
    }
    RegCloseKey(key);
}

// The SET lines of C:\AUTOEXEC.BAT (Windows 95 and 98) laid over vars in their order:
// "SET NAME=VALUE" with %NAME% references expanded as they stand; an empty value removes
// the variable, as the command interpreter does.
void LayAutoexecVariables(std::vector<std::pair<std::string, std::string>>& vars) {
    HANDLE f = CreateFileA("C:\\AUTOEXEC.BAT", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(f, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(f);
    size_t start = 0;
    while (start < text.size()) {
        // Either character ends a line, so CR LF produces an extra empty line, which the test
        // below skips.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t p = line.find_first_not_of(" \t@");
        // The length test comes first because line[p + 3] is read next. That character must be a
        // blank or tab, so "SETUP.EXE" is not taken for a SET line.
        if (p == std::string::npos || line.size() < p + 4 || !EqualNoCase(line.substr(p, 3), "SET") ||
            (line[p + 3] != ' ' && line[p + 3] != '\t'))
            continue;
        const size_t nameStart = line.find_first_not_of(" \t", p + 3);
        const size_t eq = nameStart == std::string::npos ? nameStart : line.find('=', nameStart);
        // Lines such as "SET" or "SET =X" name no variable and are passed over.
        if (eq == std::string::npos || eq == nameStart) continue;
        const std::string name = line.substr(nameStart, eq - nameStart);
        std::string value =
            ExpandReferences(line.c_str() + eq + 1, [&](const std::string& n) { return FindVar(vars, n); });
        SetVar(vars, name, value.empty() ? nullptr : &value);
    }
}

// The variables the machine fixes itself: windir, SystemRoot and OS (NT), PATH, COMSPEC,
// COMPUTERNAME.
void SetMachineVariables(std::vector<std::pair<std::string, std::string>>& vars) {
    const std::string windows = "C:\\WINDOWS";
    const std::string system = windows + (MachineIsNT() ? "\\SYSTEM32" : "\\SYSTEM");
    const std::string computer = MachineComputerName();
    const std::string path = system + ";" + windows;
    // On 95 and 98 the shell is in the Windows folder, one level above SYSTEM, so the path
    // resolves to C:\WINDOWS\COMMAND.COM.
    const std::string comspec = system + (MachineIsNT() ? "\\cmd.exe" : "\\..\\COMMAND.COM");
    SetVar(vars, "windir", &windows);
    if (MachineIsNT()) {
        const std::string os = "Windows_NT";
        SetVar(vars, "SystemRoot", &windows);
        SetVar(vars, "OS", &os);
    }
    SetVar(vars, "PATH", &path);
    SetVar(vars, "COMSPEC", &comspec);
    SetVar(vars, "COMPUTERNAME", &computer);
}

// The Windows environment, built as Windows builds it, in layers: the defaults
// TEMP = TMP = C:\WINDOWS\TEMP and the machine's fixed variables; the machine's own
// settings (NT: the system's, then the user's variables in the registry; 95 and 98: the
// SET lines of C:\AUTOEXEC.BAT), which may refer to those; the host variables the process
// inherits, except those whose values are host paths and PATH (TEMP and TMP come over
// only when they hold a Windows path); last the fixed variables again, which nothing
// replaces.
void BuildEnvironment(Environment& e) {
    // The caller holds e.lock. That mutex is not recursive, so nothing reached from here may call
    // the public environment functions; references are therefore looked up with FindVar directly.
    e.vars.clear();
    const std::string temp = "C:\\WINDOWS\\TEMP";
    SetVar(e.vars, "TEMP", &temp);
    SetVar(e.vars, "TMP", &temp);
    SetMachineVariables(e.vars);
    if (MachineIsNT()) {
        LayRegistryVariables(e.vars, HKEY_LOCAL_MACHINE,
                             "System\\CurrentControlSet\\Control\\Session Manager\\Environment");
        LayRegistryVariables(e.vars, HKEY_CURRENT_USER, "Environment");
    } else {
        LayAutoexecVariables(e.vars);
    }
    for (char** p = environ; p && *p; ++p) {
        const char* eq = std::strchr(*p, '=');
        // Skips entries with no '=' and those whose name would be empty.
        if (!eq || eq == *p) continue;
        std::string name(*p, static_cast<size_t>(eq - *p));
        std::string value(eq + 1);
        // Host paths mean nothing on the Windows side (TMPDIR=/tmp, HOME, PATH, ...).
        if (!value.empty() && value[0] == '/') continue;
        if (name == "PATH") continue;
        if ((name == "TMP" || name == "TEMP") && !IsWindowsPathValue(value)) continue;
        std::string ansi = Utf8ToAnsi(value);
        SetVar(e.vars, name, &ansi);
    }
    SetMachineVariables(e.vars);
    e.built = true;
}

}  // namespace

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    Environment& e = Env();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.built) BuildEnvironment(e);
    for (const auto& v : e.vars) {
        if (EqualNoCase(v.first, name ? name : "")) {
            // A missing or too small buffer returns the size needed with the NUL; a successful
            // copy returns the length without it. "C:\WINDOWS" gives 11 and 10. A caller can tell
            // them apart by comparing the result with size.
            DWORD needed = static_cast<DWORD>(v.second.size() + 1);
            if (!buffer || size < needed) return needed;
            std::memcpy(buffer, v.second.c_str(), needed);
            // An empty value also returns 0, but without ERROR_ENVVAR_NOT_FOUND being set.
            return needed - 1;
        }
    }
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
}

BOOL SetEnvironmentVariableA(LPCSTR name, LPCSTR value) {
    // '=' separates name and value in an environment entry, so it cannot be part of a name.
    if (!name || !*name || std::strchr(name, '=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Environment& e = Env();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.built) BuildEnvironment(e);
    // A null value removes the variable, while an empty string is stored as an empty value, unlike
    // an empty SET line in AUTOEXEC.BAT.
    std::string v = value ? value : "";
    SetVar(e.vars, name, value ? &v : nullptr);
    return TRUE;
}

DWORD ExpandEnvironmentStringsA(LPCSTR src, LPSTR dst, DWORD size) {
    // Holds the value of the latest lookup. The pointer handed back stays good because
    // ExpandReferences copies the text before it looks up the next name.
    std::string found;
    const std::string out = ExpandReferences(src ? src : "", [&](const std::string& name) -> const std::string* {
        char buf[32768];
        DWORD n = GetEnvironmentVariableA(name.c_str(), buf, sizeof buf);
        if (n == 0 || n >= sizeof buf) return nullptr;
        found.assign(buf, n);
        return &found;
    });
    // The size needed, NUL included, is returned whether or not anything was copied. If size is
    // too small dst stays untouched, so the caller has to compare the two.
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (dst && size >= needed) std::memcpy(dst, out.c_str(), needed);
    return needed;
}

std::vector<std::pair<std::string, std::string>> EnvironmentVariables() {
    Environment& e = Env();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.built) BuildEnvironment(e);
    // Returns a copy made under the lock; later changes do not show in it.
    return e.vars;
}

// The next access builds the set again from the machine's settings, so changes made through
// SetEnvironmentVariableA are lost.
void ResetEnvironment() {
    Environment& e = Env();
    std::lock_guard<std::mutex> g(e.lock);
    e.built = false;
    e.vars.clear();
}

// ---------------------------------------------------------------- time

namespace {
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
}

uint64_t FileTimeToU64(const FILETIME& ft) {
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME U64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

FILETIME TimespecToFileTime(int64_t seconds, int64_t nanoseconds) {
    // Ticks are 100 ns long and the rest is cut off: 1 second and 550 ns make 10000005 ticks.
    int64_t ticks = seconds * 10000000 + nanoseconds / 100;
    return U64ToFileTime(static_cast<uint64_t>(static_cast<int64_t>(kUnixEpochAsFileTime) + ticks));
}

void FileTimeToTimespec(const FILETIME& ft, int64_t* seconds, int64_t* nanoseconds) {
    int64_t ticks = static_cast<int64_t>(FileTimeToU64(ft)) - static_cast<int64_t>(kUnixEpochAsFileTime);
    int64_t s = ticks / 10000000;
    int64_t rem = ticks % 10000000;
    // Division truncates toward zero, so times before 1970 need a correction to keep nanoseconds
    // from being negative. One tick before the epoch has s = 0 and rem = -1, which becomes -1
    // second and 999999900 ns.
    if (rem < 0) {
        rem += 10000000;
        --s;
    }
    *seconds = s;
    *nanoseconds = rem * 100;
}

DWORD GetTickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and then cut to 32, so the count returns to 0 after about 49.7
    // days. Differences taken as DWORD stay right across that point. The monotonic clock does not
    // jump when the system time is set.
    return static_cast<DWORD>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *ft = TimespecToFileTime(ts.tv_sec, ts.tv_nsec);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    // With the top bit set the value would turn negative in the signed arithmetic of
    // FileTimeToTimespec.
    if (!ft || !st || (ft->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t s, ns;
    FileTimeToTimespec(*ft, &s, &ns);
    time_t t = static_cast<time_t>(s);
    struct tm tmv;
    if (!gmtime_r(&t, &tmv)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // struct tm counts years from 1900 and months from 0.
    st->wYear = static_cast<WORD>(tmv.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tmv.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tmv.tm_wday);
    st->wDay = static_cast<WORD>(tmv.tm_mday);
    st->wHour = static_cast<WORD>(tmv.tm_hour);
    st->wMinute = static_cast<WORD>(tmv.tm_min);
    st->wSecond = static_cast<WORD>(tmv.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ns / 1000000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    // wDayOfWeek is neither checked nor used; the date alone decides the result.
    if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 ||
        st->wYear < 1601) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct tm tmv {};
    tmv.tm_year = st->wYear - 1900;
    tmv.tm_mon = st->wMonth - 1;
    tmv.tm_mday = st->wDay;
    tmv.tm_hour = st->wHour;
    tmv.tm_min = st->wMinute;
    tmv.tm_sec = st->wSecond;
    // timegm reads the fields as UTC, whereas mktime would apply the host's time zone.
    time_t t = timegm(&tmv);
    *ft = TimespecToFileTime(static_cast<int64_t>(t), static_cast<int64_t>(st->wMilliseconds) * 1000000);
    return TRUE;
}

namespace {
int64_t LocalOffsetSeconds(time_t at) {
    struct tm local;
    localtime_r(&at, &local);
    // Seconds to add to UTC, positive to the east, with daylight saving as it applies at that
    // moment: nine hours ahead gives 32400.
    return local.tm_gmtoff;
}
}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* ft, FILETIME* local) {
    int64_t s, ns;
    FileTimeToTimespec(*ft, &s, &ns);
    // The offset is looked up for the time being converted, not for now, so a summer date gets
    // summer time even in winter. A negative offset wraps when cast to unsigned, and the addition
    // then subtracts it.
    int64_t off = LocalOffsetSeconds(static_cast<time_t>(s));
    *local = U64ToFileTime(FileTimeToU64(*ft) + static_cast<uint64_t>(off * 10000000));
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* ft) {
    int64_t s, ns;
    FileTimeToTimespec(*local, &s, &ns);
    int64_t off = LocalOffsetSeconds(static_cast<time_t>(s));
    *ft = U64ToFileTime(FileTimeToU64(*local) - static_cast<uint64_t>(off * 10000000));
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* st) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(SYSTEMTIME* st) {
    FILETIME ft, local;
    GetSystemTimeAsFileTime(&ft);
    // The zone shift has to happen on the FILETIME, because FileTimeToSystemTime only splits a
    // time into fields.
    FileTimeToLocalFileTime(&ft, &local);
    FileTimeToSystemTime(&local, st);
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    uint64_t x = FileTimeToU64(*a), y = FileTimeToU64(*b);
    // Compares instead of subtracting, since a 64-bit difference would not fit in a LONG.
    return x < y ? -1 : x > y ? 1 : 0;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------- error mode

namespace {
UINT g_errorMode = 0;
}

// Hands back the mode it replaces, so a caller can change it for a while and then restore it. The
// value is shared by all threads.
UINT SetErrorMode(UINT mode) {
    UINT previous = g_errorMode;
    g_errorMode = mode;
    return previous;
}


int MultiByteToWideChar(UINT, DWORD, LPCSTR text, int length, LPWSTR out, int capacity) {
    if (!text) return 0;
    // A negative length means the text ends at its NUL, and that NUL is then converted and counted
    // too. "abc" gives 4 with length -1, but 3 and no terminator with length 3.
    std::string_view ansi = length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
    std::u16string wide = internal::AnsiToWide(ansi);
    if (length < 0) wide.push_back(0);
    // Capacity 0 only asks for the size, counted in wide characters rather than bytes.
    if (capacity == 0) return static_cast<int>(wide.size());
    if (!out || static_cast<int>(wide.size()) > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

}  // namespace winapi
