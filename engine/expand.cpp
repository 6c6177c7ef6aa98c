// Variable expansion in record strings: $NAME$, %NAME%, $(NAME), ${NAME} and their
// escapes, with values from the package header, the component, process state, Windows
// folders, the registry, the environment and the ten result slots.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/shared_blocks.h"
#include "ui/ui.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/shell.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

namespace {

// Counts characters, not bytes, so a double-byte character uses one unit. Characters past the
// limit are still consumed from the text but dropped from the name, and the lookup goes ahead with
// the first 31.
constexpr size_t MaxNameLength = 31;
constexpr DWORD ValueBufferSize = 4096;
constexpr char InstallerBaseKey[] = "Software\\Quillfen\\Setwright";
constexpr char WindowsVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

bool IsLead(char c) { return c == '$' || c == '%'; }
// The second test keeps a lead byte that sits right before the terminator from being taken as half
// of a pair, which would step over the NUL.
bool IsDoubleByteLead(const char* p) { return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]; }
bool IsNameCharacter(const char* p) {
    unsigned char c = static_cast<unsigned char>(*p);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || IsDoubleByteLead(p);
}

// Removes one trailing backslash (a folder at a drive root reads "C:").
std::string FolderForm(std::string text) {
    if (text.empty()) return text;
    // Stepping back with CharPrevA keeps a double-byte character whose second byte equals a
    // backslash from being cut in half. The check on last[1] confirms that the match is a single
    // byte.
    const char* last = CharPrevA(text.c_str(), text.c_str() + text.size());
    if (*last == '\\' && last[1] == 0) text.pop_back();
    return text;
}

// Constructing a std::string from a null pointer is undefined, so unset record fields become empty
// text here.
std::string Text(const char* text) { return text ? text : ""; }

std::string ShellFolder(int csidl) {
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(MainWindow, csidl, &list) < 0 || !list) return "";
    char path[MAX_PATH] = "";
    BOOL ok = SHGetPathFromIDListA(list, path);
    // The shell allocated the item list, so it is released before the result is examined, on
    // success and failure alike.
    ILFree(list);
    return ok ? FolderForm(path) : "";
}
// The all-users folder may not exist or resolve; the per-user folder given as fallback is then
// used.
std::string ShellFolderOr(int csidl, int fallback) {
    std::string s = ShellFolder(csidl);
    return s.empty() ? ShellFolder(fallback) : s;
}

std::string WindowsVersionValue(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WindowsVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    char buffer[ValueBufferSize + 1] = "";
    DWORD size = ValueBufferSize;
    DWORD type = 0;
    // Data longer than the buffer makes the query fail, so an oversized value reads as empty and
    // never as a truncated path.
    LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return "";
    // Registry strings need not be stored with a terminator. The buffer has one byte more than the
    // size offered to the query, so even a full 4096 bytes leaves room for this NUL.
    buffer[size < ValueBufferSize ? size : ValueBufferSize] = 0;
    return FolderForm(buffer);
}

std::string Number(const char* format, unsigned long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The comparison is exact. It works for mixed-case references because ExpandText has already
// upper-cased the name and removed '-' and '_', so $Product_Name$ arrives as PRODUCTNAME. Names
// added to these lists must therefore be upper case without those two characters.
bool Is(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The value of an upper-case variable name that is not a one-digit slot.
std::string VariableValue(const ActionRecord* record, const std::string& name) {
    const PackageHeader* h = record ? record->Header : nullptr;
    const Component* c = record ? record->Component : nullptr;
    // Takes a pointer to member so that one null check covers every header field; a missing record
    // or header gives empty text. The next lambda does the same for the component.
    auto header = [h](char* PackageHeader::*field) { return h ? Text(h->*field) : std::string(); };
    auto component = [c](char* Component::*field) { return c ? Text(c->*field) : std::string(); };

    if (Is(name, {"P", "PRODUCT", "PRODUCTNAME"})) return header(&PackageHeader::ProductName);
    if (Is(name, {"V", "VERSION", "PRODUCTVERSION"})) return header(&PackageHeader::ProductVersion);
    if (Is(name, {"N", "COMPONENT", "COMPONENTNAME"})) return component(&Component::Name);
    if (Is(name, {"C", "COMPONENTVERSION"})) return component(&Component::Version);
    if (name == "PRODUCTKEY") return header(&PackageHeader::ProductKey);
    if (Is(name, {"PACKAGE", "PACKAGENAME", "SHORTNAME"})) return header(&PackageHeader::PackageName);
    if (Is(name, {"PACKAGEDESCRIPTION", "LONGNAME"})) return header(&PackageHeader::PackageDescription);
    if (name == "COMPONENTKEY") return component(&Component::Key);
    if (name == "SETWRIGHTKEY" || name == "PACKAGEKEY") {
        // With product "App", version key "1.0" and package "Core", PACKAGEKEY gives
        // Software\Quillfen\Setwright\App\1.0\Installed Packages\Core, and SETWRIGHTKEY stops
        // after 1.0. No root key is included. Empty fields leave their backslashes in place.
        std::string key = std::string(InstallerBaseKey) + "\\" + header(&PackageHeader::ProductName) + "\\" +
                          header(&PackageHeader::ProductVersionKey);
        if (name == "PACKAGEKEY") key += "\\Installed Packages\\" + header(&PackageHeader::PackageName);
        return key;
    }
    if (name == "INSTALLSTATE") return Number("%lu", InstallState);
    if (name == "SILENTMODE") return Number("%lu", SilentMode ? 1 : 0);
    if (name == "MULTIINSTALL") return Number("%lu", ChildRequestCopy ? 1 : 0);
    if (name == "ERRORSTATUS") return std::to_string(static_cast<int32_t>(LastExitCode));  // "%d" of 32 bits
    if (name == "ERRORSTATUSTEXT") return ChildErrorText;
    if (Is(name, {"FILEPATH", "ROOTDIR"})) return component(&Component::RootFolder);
    if (name == "HMAIN") return Number("%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(MainWindow)));
    if (name == "WINDIR" || name == "WINSYSDIR") {
        char buffer[ValueBufferSize] = "";
        UINT n = name == "WINDIR" ? GetWindowsDirectoryA(buffer, ValueBufferSize)
                                  : GetSystemDirectoryA(buffer, ValueBufferSize);
        // Both calls return 0 on failure and the required size when the buffer is too small, so
        // only a count below the buffer size means the text is complete.
        return n && n < ValueBufferSize ? FolderForm(buffer) : "";
    }
    if (Is(name, {"TEMPDIR", "TMPDIR", "TEMP", "TMP"})) {
        // The process's own temporary folder takes precedence and is returned as stored; the
        // system's answer is used only while it is empty.
        if (TempFolder[0]) return TempFolder;
        char buffer[ValueBufferSize] = "";
        DWORD n = GetTempPathA(ValueBufferSize, buffer);
        return n && n < ValueBufferSize ? FolderForm(buffer) : "";
    }
    if (Is(name, {"DESKTOP", "DESKTOPDIR"})) return ShellFolder(CSIDL_DESKTOPDIRECTORY);
    if (Is(name, {"STARTMENU", "STARTMENUDIR"})) return ShellFolder(CSIDL_STARTMENU);
    if (Is(name, {"PROGRAMS", "PROGRAMSDIR"})) return ShellFolder(CSIDL_PROGRAMS);
    if (Is(name, {"COMMONDESKTOP", "COMMONDESKTOPDIR"}))
        return ShellFolderOr(CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY);
    if (Is(name, {"COMMONSTARTMENU", "COMMONSTARTMENUDIR"}))
        return ShellFolderOr(CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU);
    if (Is(name, {"COMMONPROGRAMS", "COMMONPROGRAMSDIR"}))
        return ShellFolderOr(CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS);
    if (Is(name, {"PERSONAL", "PERSONALDIR"})) return ShellFolder(CSIDL_PERSONAL);
    if (Is(name, {"PROGRAMFILES", "PROGRAMFILESDIR"})) return WindowsVersionValue("ProgramFilesDir");
    if (Is(name, {"COMMONFILES", "COMMONFILESDIR"})) return WindowsVersionValue("CommonFilesDir");
    // The mask limits the result to exactly six hex digits: process 4660 gives "001234".
    if (name == "PID") return Number("%06lx", GetCurrentProcessId() & 0xFFFFFF);

    char buffer[ValueBufferSize] = "";
    // Names not matched above fall through to the environment, in their stripped form: $MY_VAR$
    // asks for MYVAR. An unset variable expands to nothing.
    DWORD n = GetEnvironmentVariableA(name.c_str(), buffer, ValueBufferSize);
    return n && n < ValueBufferSize ? buffer : "";
}

// Expands text[0..length) into out. false when a one-digit variable is met while the
// executor has not started (the expansion is deferred). *seen tells whether a reference
// was met at all.
bool ExpandText(const ActionRecord* record, const char* text, const char* end, int keepNames,
                std::string* out, bool* seen) {
    const char* p = text;
    while (p < end) {
        if (!IsLead(*p)) {
            // A double-byte character is copied as a pair so that its second byte is never
            // examined as the start of a reference.
            size_t n = IsDoubleByteLead(p) && p + 1 < end ? 2 : 1;
            out->append(p, n);
            p += n;
            continue;
        }
        *seen = true;
        const char lead = *p;
        const char* start = p;
        const char* q = p + 1;
        char close = 0;
        if (q < end && (*q == '(' || *q == '{')) {
            close = *q == '(' ? ')' : '}';
            ++q;
        }
        std::string name;
        size_t kept = 0;
        while (q < end && IsNameCharacter(q)) {
            size_t n = IsDoubleByteLead(q) && q + 1 < end ? 2 : 1;
            // Separators are skipped without counting towards the length limit.
            if (*q != '-' && *q != '_') {
                if (kept < MaxNameLength) name.append(q, n);
                ++kept;
            }
            q += n;
        }
        // Both closers are optional, so $NAME, $(NAME) and $(NAME)$ all work. Only the same lead
        // character ends a reference: in "$P%", the '%' is left to start the next one.
        if (close && q < end && *q == close) ++q;
        if (q < end && *q == lead) ++q;
        // CharUpperA changes its argument in place and needs a terminated, writable buffer, hence
        // the copy.
        std::vector<char> upper(name.begin(), name.end());
        upper.push_back(0);
        CharUpperA(upper.data());
        name = upper.data();

        // A lead with no name stands for itself: "$$" gives "$", and the '%' in "50% off" stays as
        // it is.
        if (name.empty()) {
            out->push_back(lead);
        } else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
            // Result slots have no usable values yet, so the whole text is given up. out may
            // already hold a partial expansion, which callers must discard.
            if (CancelState == 0) return false;
            const PackageHeader* h = record ? record->Header : nullptr;
            if (h && h->ResultSlots[name[0] - '0']) *out += h->ResultSlots[name[0] - '0'];
        } else if (keepNames) {
            // Only the lead is emitted and scanning resumes right behind it, so "%PATH%;x" comes
            // out unchanged: PATH is copied as plain text and the second '%' has no name. Slots
            // are handled in the branch above and expand even in this mode.
            out->push_back(lead);
            q = start + 1;
        } else {
            *out += VariableValue(record, name);
        }
        // Continuing behind the reference means inserted values are not scanned again; a '$'
        // inside a product name stays literal.
        p = q;
    }
    return true;
}

// Replaces *field by a heap copy of the bytes of value (and a NUL).
void StoreField(char** field, const std::string& value) {
    char* block = static_cast<char*>(HeapAllocBlock(value.size() + 1));
    // When allocation fails the field keeps its old block, so it never ends up null or dangling.
    if (!block) return;
    // Copies by length because multi-string values contain NULs that a string copy would stop at.
    std::memcpy(block, value.data(), value.size());
    block[value.size()] = 0;
    HeapFreeBlock(*field);
    *field = block;
}

// REG_MULTI_SZ data: each string of the block expanded on its own, terminators kept; the
// size grows by the growth. 1 when the block was replaced, 0 when deferred or unchanged.
int ExpandMultiString(ActionRecord* record) {
    if (!record->Data) return 0;
    const char* data = record->Data;
    const DWORD size = record->ValueSize;
    std::string out;
    bool seen = false;
    DWORD i = 0;
    // With product name "Setup", the 7 bytes a\0$P$\0\0 become the 9 bytes a\0Setup\0\0. The
    // closing empty string takes a pass of its own that adds just its NUL.
    while (i < size) {
        const char* s = data + i;
        const char* e = static_cast<const char*>(std::memchr(s, 0, size - i));
        const char* stop = e ? e : data + size;
        // One deferred string defers the block; the record is untouched because the results so far
        // are only in out.
        if (!ExpandText(record, s, stop, 0, &out, &seen)) return 0;
        i = static_cast<DWORD>(stop - data);
        if (e) {
            out.push_back(0);
            ++i;
        }
    }
    if (!seen) return 0;
    StoreField(&record->Data, out);
    record->ValueSize = static_cast<DWORD>(out.size());
    return 1;
}

// For these record types the named references in Data are left as written, while digit slots are
// still replaced.
bool DataKeepsNames(DWORD type) {
    return type == SetEnvironmentVariable || type == InstallFileReversible || type == RemoveFileReversible ||
           type == InstallPackage || type == InstallPackageQuiet;
}

// Backs the pointer returned by ExpandToScratch, which stays valid until the next call. g_display
// is separate because ShortDisplayPath calls ExpandToScratch itself.
std::string g_scratch;
std::string g_display;

}  // namespace

// Returns 0 for a missing field or a deferred one, which keeps its original text so that a later
// call can try again. Returns 1 otherwise, including when the text holds no reference and the
// block stays the same.
int ExpandField(ActionRecord* record, char** field, int keepNames) {
    if (!field || !*field) return 0;
    std::string out;
    bool seen = false;
    const char* text = *field;
    if (!ExpandText(record, text, text + std::strlen(text), keepNames, &out, &seen)) return 0;
    if (!seen) return 1;
    StoreField(field, out);
    return 1;
}

// Each field is expanded independently, so a deferred one does not hold back the rest. Calling
// this again rescans text that is already expanded: "$$P" becomes "$P" the first time and the
// product name the second.
void ResolveRecordStrings(ActionRecord* r) {
    ExpandField(r, &r->Text, 0);
    ExpandField(r, &r->Name, 0);
    if (r->Type == SetRegistryValue) {
        // Data of other value types, such as binary, is left alone, since its bytes may equal a
        // lead character by chance.
        if (r->ValueType == REG_MULTI_SZ) {
            ExpandMultiString(r);
        } else if (r->ValueType == REG_SZ || r->ValueType == REG_EXPAND_SZ) {
            // StoreField allocates the new block before freeing the old one, so a changed address
            // reliably shows a replacement. Only then is ValueSize recomputed, without the
            // terminator; otherwise the stored size stands.
            char* before = r->Data;
            if (ExpandField(r, &r->Data, 0) && r->Data != before)
                r->ValueSize = static_cast<DWORD>(std::strlen(r->Data));
        }
    } else {
        ExpandField(r, &r->Data, DataKeepsNames(r->Type) ? 1 : 0);
    }
    ExpandField(r, &r->SourcePath, 0);
    ExpandField(r, &r->TargetPath, 0);
    // Iterating by reference gives ExpandField the address of the array element, so a new block is
    // stored in the record itself.
    for (char*& extra : r->Extra) ExpandField(r, &extra, 0);
}

// Without a record the text is returned verbatim, references included. Null means the expansion
// was deferred. text must not point into an earlier result, because the scratch string is cleared
// before text is read.
const char* ExpandToScratch(ActionRecord* record, const char* text) {
    if (!text) text = "";
    g_scratch.clear();
    if (!record) {
        g_scratch = text;
        return g_scratch.c_str();
    }
    bool seen = false;
    if (!ExpandText(record, text, text + std::strlen(text), 0, &g_scratch, &seen)) return nullptr;
    return g_scratch.c_str();
}

const char* ShortDisplayPath(ActionRecord* record, const char* text) {
    const char* expanded = ExpandToScratch(record, text);
    // A deferred expansion falls back to the raw text, so callers always get a string to show.
    const std::string s = expanded ? expanded : (text ? text : "");
    // The shortened form is never longer than the text: a buffer of the text's size
    // takes it whole.
    g_display.assign(s.size() + 1, '\0');
    ShortenDisplayPath(s.c_str(), g_display.data(), g_display.size());
    // Trims the string to the part before the first NUL, so that its length matches the shortened
    // path.
    g_display.resize(std::strlen(g_display.c_str()));
    return g_display.c_str();
}
