// The installed-package registry: how the uninstaller copy is named in command lines, the
// registration records of a package, and the take-over of the product's own entry in the
// Add/Remove Programs list.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/run_log.h"
#include "uninstall/registry_values.h"
#include "uninstall/uninstall.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// Callers build std::string from header fields that may be null, and constructing one from a null
// pointer is undefined, so such fields pass through here first.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Only a space or a tab counts as a blank; this one test decides both whether a path or argument
// needs quotes and whether an unquoted program does.
bool HasBlank(const std::string& text) { return text.find_first_of(" \t") != std::string::npos; }

// The values a taken-over entry carries beside the command, in writing order.
constexpr const char* WrapperValueNames[] = {"SetwrightProductName", "SetwrightProductVersion",
                                             "SetwrightProductDisplayName", "SetwrightUninstallString"};
// Same text as the last of WrapperValueNames, and the two must stay equal. The presence of this
// value marks an entry as taken over: TakeOverWrapperEntry stops when it finds it, and
// ReleaseWrapperEntry restores nothing without it.
constexpr char SavedCommandName[] = "SetwrightUninstallString";
constexpr int MaxUninstallChecks = 100;

// A registration record: appended after last, acting in the remainder phase and always
// written to the uninstall data; its strings are final.
ActionRecord* AppendRecord(ActionRecord** last, DWORD type) {
    // *last must not be null: the new record is modelled on it and linked behind it. *last then
    // moves to the new record, so successive calls keep their order.
    ActionRecord* r = NewRecordLike(*last, type, 'I');
    r->Phase = 'N';
    r->Scope = 0;
    r->AfterMarker = 1;
    r->Resolved = 'R';
    r->Root = 200;
    (*last)->Next = r;
    *last = r;
    return r;
}

void AppendOpenKey(ActionRecord** last, const std::string& path) {
    ActionRecord* r = AppendRecord(last, OpenRegistryKey);
    r->Name = DuplicateText(SetwrightKeyClass);
    // Data and TargetPath both get the finished path, since AppendRecord has already marked the
    // record with Resolved 'R'.
    r->Data = DuplicateText(path.c_str());
    r->TargetPath = DuplicateText(path.c_str());
}

void AppendTextValue(ActionRecord** last, const char* name, const std::string& text) {
    ActionRecord* r = AppendRecord(last, SetRegistryValue);
    r->Options = 1;  // no old value kept: the undo deletes the value
    r->ValueType = REG_SZ;
    // The size leaves out the terminating NUL.
    r->ValueSize = static_cast<DWORD>(text.size());
    r->Name = DuplicateText(name);
    r->Data = DuplicateText(text.c_str());
}

// Fourteen digits of local time, year first and each part zero padded, so the texts compare in
// calendar order; 7:08:09 in the morning ends the text with 070809.
std::string LocalTimeText() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

// Whether command already starts this program in wrapper mode (an earlier take-over whose
// saved command is gone): it must never be kept as the product's own.
bool IsWrapperCommand(const std::string& command) { return CommandHasSwitch(command, "-WrapperMode", nullptr); }

// ProductUninstallKey is appended without a null check; UpdateWrapperEntry tests it before it
// calls either user of this function. Null is returned when the entry is missing or full access is
// refused. The caller closes the key.
HKEY OpenWrapperEntry(const PackageHeader* header) {
    std::string path = std::string(ArpUninstallKey) + "\\" + header->ProductUninstallKey;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

// Take-over and release both get their value names here, so the numbers written are the numbers
// deleted: 0 gives SetwrightUninstallCheck0.
std::string CheckName(int number) {
    char name[48];
    std::snprintf(name, sizeof name, "SetwrightUninstallCheck%d", number);
    return name;
}

}  // namespace

// ---------------------------------------------------------------- registry values

bool ReadValue(HKEY key, const char* name, std::string* bytes, DWORD* type) {
    // The first query asks only for the size, the second fetches the data. The extra byte keeps
    // the buffer non-empty for a value of size 0. A value that grows between the two calls makes
    // the second one fail, and the result is false.
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    std::vector<BYTE> data(size + 1, 0);
    if (RegQueryValueExA(key, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS) return false;
    bytes->assign(reinterpret_cast<const char*>(data.data()), size);
    return true;
}

// Neither type nor data is asked for, so an empty value of whatever type also counts as existing.
bool ValueExists(HKEY key, const char* name) {
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// c_str() guarantees a NUL behind the text, so counting one byte more is valid: "abc" is stored as
// 4 bytes with withNul and as 3 without.
bool WriteText(HKEY key, const char* name, DWORD type, const std::string& text, bool withNul) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + (withNul ? 1 : 0))) == ERROR_SUCCESS;
}

bool EnumValueWhole(HKEY key, DWORD index, std::string* name, std::string* data, DWORD* type) {
    DWORD longestName = 0, longestData = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    // The longest name is reported without its NUL, so the buffer and the size passed in need one
    // more. On success nameSize comes back without the NUL, which is the length that assign needs.
    std::vector<char> nameBuffer(longestName + 1, 0);
    std::vector<BYTE> dataBuffer(longestData + 1, 0);
    DWORD nameSize = longestName + 1, dataSize = longestData;
    if (RegEnumValueA(key, index, nameBuffer.data(), &nameSize, nullptr, type, dataBuffer.data(), &dataSize) !=
        ERROR_SUCCESS)
        return false;
    name->assign(nameBuffer.data(), nameSize);
    data->assign(reinterpret_cast<const char*>(dataBuffer.data()), dataSize);
    return true;
}

// ---------------------------------------------------------------- commands

std::string CommandWithQuotedProgram(const std::string& command) {
    size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos || command[start] == '"') return command;
    // The program part grows blank by blank until it names a file (with ".EXE" added when
    // its last element has no extension), as the process start looks for it.
    for (size_t end = start;;) {
        // Skipping the blanks at the old end first makes each round take in one more word;
        // searching from the blank itself would find the same end again and loop forever.
        end = command.find_first_of(" \t", command.find_first_not_of(" \t", end));
        const std::string program = command.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t lastElement = program.find_last_of("\\/:");
        const bool hasExtension = program.find('.', lastElement == std::string::npos ? 0 : lastElement) != std::string::npos;
        if (FileExists(program.c_str()) || (!hasExtension && FileExists((program + ".EXE").c_str()))) {
            if (end == std::string::npos || !HasBlank(program)) return command;
            return command.substr(0, start) + "\"" + program + "\"" + command.substr(end);
        }
        if (end == std::string::npos) return command;
    }
}

bool CommandHasSwitch(const std::string& command, const char* switchText, const char* argument) {
    std::vector<std::string> args = CommandLineToArgs(CommandWithQuotedProgram(command));
    // args[0] is the program, so the switch counts only as the first argument, in either case of
    // letters. With a null argument the switch alone decides; otherwise the second argument must
    // match too.
    if (args.size() < 2 || lstrcmpiA(args[1].c_str(), switchText) != 0) return false;
    return !argument || (args.size() >= 3 && lstrcmpiA(args[2].c_str(), argument) == 0);
}

std::string QuoteProgramPath(const char* path) {
    std::string text = TextOrEmpty(path);
    return HasBlank(text) ? "\"" + text + "\"" : text;
}

std::string QuoteCommandArgument(const std::string& argument, bool force) {
    // An empty argument is quoted even without force, as it would otherwise vanish from the
    // command line.
    if (!force && !HasBlank(argument) && argument.find('"') == std::string::npos && !argument.empty())
        return argument;
    // Backslashes count only in front of a quote: those are doubled, and the quote escaped.
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // The count of backslashes is held back until the next character shows what they mean.
        // Before a quote, one backslash becomes three: two for itself and one to escape the quote.
        // Before another character they go out as they were.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string FormatUninstallCommand(const char* uninstallerPath, const char* switchText, const std::string& argument,
                                   bool forceQuotes) {
    return QuoteProgramPath(uninstallerPath) + " " + switchText + " " + QuoteCommandArgument(argument, forceQuotes);
}

// The uninstall drivers split this text at its last backslash and put InstalledPackagesName
// between the halves, which must give the path InstalledPackageKeyPath builds. A change to one
// form has to be made in the other.
std::string PackageKeyArgument(const PackageHeader* h) {
    return std::string(TextOrEmpty(h->ProductName)) + "\\" + TextOrEmpty(h->ProductVersionKey) + "\\" +
           TextOrEmpty(h->PackageName);
}

std::string InstalledPackageKeyPath(const PackageHeader* h) {
    return std::string(InstallerKey) + "\\" + TextOrEmpty(h->ProductName) + "\\" + TextOrEmpty(h->ProductVersionKey) +
           "\\" + InstalledPackagesName + "\\" + TextOrEmpty(h->PackageName);
}

std::string ArpEntryName(const PackageHeader* h) {
    const char* product = TextOrEmpty(h->ProductName);
    // The product name enters the entry name only as its checksum, printed as eight lowercase hex
    // digits with leading zeros. It is computed over the exact bytes, so a name that differs only
    // in case gives another entry.
    uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(product), std::strlen(product));
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc & 0xFFFFFFFFu));
    return std::string("Quillfen Setwright ") + text + " " + TextOrEmpty(h->ProductVersion) + " " +
           TextOrEmpty(h->PackageName);
}

// ---------------------------------------------------------------- registration records

void AppendRegistrationRecords(ActionRecord* list) {
    if (!list) return;
    ActionRecord* last = list;
    while (last->Next) last = last->Next;
    const PackageHeader* h = list->Header;
    // Only mode 'R' gets registration records; otherwise the list stays as it is.
    if (!h || h->UninstallEntryMode != 'R') return;
    const std::string key = PackageKeyArgument(h);
    const std::string display = TextOrEmpty(h->PackageDisplayName);
    // The values go into the installed-package key itself, whatever key the package's own
    // records left open.
    AppendOpenKey(&last, InstalledPackageKeyPath(h));
    AppendTextValue(&last, "InstallDate", LocalTimeText());
    // AddInstalledPackageEntries reads DisplayName and UninstallString from this key as REG_SZ and
    // passes over a package that lacks either.
    AppendTextValue(&last, "DisplayName", display);
    AppendTextValue(&last, "UninstallString", FormatUninstallCommand(h->UninstallerPath, "-s", key, false));
    if (h->UninstallEntryKind == 'U') {
        // This second open record must come after the three values above and before the two below,
        // as it changes the key that later values go into.
        AppendOpenKey(&last, std::string(ArpUninstallKey) + "\\" + ArpEntryName(h));
        AppendTextValue(&last, "DisplayName", display);
        AppendTextValue(&last, "UninstallString", FormatUninstallCommand(h->UninstallerPath, "-u", key, false));
    }
}

// ---------------------------------------------------------------- wrapper entry

int UpdateWrapperEntry(const PackageHeader* h) {
    if (!h) return 0;
    if (!h->ProductUninstallKey || !*h->ProductUninstallKey || !h->ProductName || !h->ProductVersionKey) return 1;
    std::string path = std::string(InstallerKey) + "\\" + h->ProductName + "\\" + h->ProductVersionKey + "\\" +
                       InstalledPackagesName;
    HKEY key = nullptr;
    // Stays 0 when the installed-packages key cannot be opened, which then counts as no package
    // left and leads to the release.
    DWORD subKeys = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(key);
    }
    return subKeys > 0 ? TakeOverWrapperEntry(h) : ReleaseWrapperEntry(h);
}

int TakeOverWrapperEntry(const PackageHeader* h) {
    HKEY key = OpenWrapperEntry(h);
    if (!key) return 0;
    // An earlier package has already taken the entry over. Going on would save our own command
    // over the product's.
    if (ValueExists(key, SavedCommandName)) {
        RegCloseKey(key);
        return 1;
    }
    std::string command;
    DWORD type = 0;
    if (!ReadValue(key, "UninstallString", &command, &type) || IsWrapperCommand(command.c_str())) {
        LogLine("wrapper entry %s not taken over: no product uninstall command", h->ProductUninstallKey);
        RegCloseKey(key);
        return 0;
    }
    // The product's command is kept as text; its type and whether it ended with a NUL
    // travel on our own command, so that the release writes back what was there.
    const bool terminated = !command.empty() && command.back() == '\0';
    const size_t textLength = strnlen(command.c_str(), command.size());
    if (textLength < command.size() && !terminated) LogLine("product uninstall command holds a NUL inside");
    const std::string saved(command.c_str(), textLength);
    const DWORD ownType = type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
    // The order must match WrapperValueNames, as both are walked with one index. The saved command
    // comes last.
    const std::string texts[] = {TextOrEmpty(h->ProductName), TextOrEmpty(h->ProductVersion),
                                 TextOrEmpty(h->ProductTitle), saved};
    int written = 0;
    bool ok = true;
    for (; written < 4 && ok; ++written) ok = WriteText(key, WrapperValueNames[written], REG_SZ, texts[written], true);
    // Our command replaces the product's only after all four values are stored, so a failure
    // before this point leaves the product's command in place.
    if (ok)
        ok = WriteText(key, "UninstallString", ownType,
                       FormatUninstallCommand(h->UninstallerPath, "-WrapperMode", h->ProductUninstallKey, true),
                       terminated);
    if (!ok) {
        // The loop above also counts the value whose write failed, so that one is deleted too.
        for (int i = 0; i < written; ++i) RegDeleteValueA(key, WrapperValueNames[i]);
        LogLine("wrapper entry %s not taken over: a value cannot be written", h->ProductUninstallKey);
        RegCloseKey(key);
        return 0;
    }
    int checks = 0;
    for (const RunningProgram* p = h->RunningProgramList; p; p = p->Next) {
        const char* strings[] = {p->TitlePattern, p->ClassPattern, p->DisplayName};
        char buffer[1024];
        DWORD length = BuildMultiString(strings, 3, buffer, sizeof buffer);
        // Three empty strings give three NULs and the closing one, 4 bytes in all, and hold
        // nothing to check for. One string of three letters gives 5 and is kept.
        if (length <= 4) continue;
        // The number advances only after a successful write, so the numbers have no gaps;
        // ReleaseWrapperEntry relies on this. A failed write here does not undo the take-over.
        if (RegSetValueExA(key, CheckName(checks).c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(buffer),
                           length) == ERROR_SUCCESS)
            ++checks;
    }
    RegCloseKey(key);
    return 1;
}

int ReleaseWrapperEntry(const PackageHeader* h) {
    HKEY key = OpenWrapperEntry(h);
    if (!key) return 0;
    std::string saved, own;
    DWORD savedType = 0, ownType = REG_SZ;
    if (ReadValue(key, SavedCommandName, &saved, &savedType)) {
        // Written back with the type of our command, and without a NUL when the product's
        // own had none (our command carried both).
        bool withNul = true;
        // Our command has to be read before the write below replaces it, since its type and ending
        // are the only record of the product's.
        if (ReadValue(key, "UninstallString", &own, &ownType)) withNul = !own.empty() && own.back() == '\0';
        if (ownType != REG_EXPAND_SZ) ownType = REG_SZ;
        const std::string text(saved.c_str(), strnlen(saved.c_str(), saved.size()));
        WriteText(key, "UninstallString", ownType, text, withNul);
        for (const char* name : WrapperValueNames) RegDeleteValueA(key, name);
        // The checks are numbered from 0 without gaps, so the first number that cannot be deleted
        // ends the search.
        for (int n = 0; n < MaxUninstallChecks; ++n)
            if (RegDeleteValueA(key, CheckName(n).c_str()) != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return 1;
}

// Packs the strings one after another, each with its NUL, and closes with one more: "ab" and "c"
// take 3 and 2 bytes, and the result is 6. A null pointer ends the list early. The return value is
// the byte count to store, closing NUL included.
DWORD BuildMultiString(const char* const* strings, int count, char* buffer, DWORD capacity) {
    if (capacity >= 2) buffer[0] = buffer[1] = 0;
    if (capacity < 16) return 2;
    DWORD used = 0;
    for (int i = 0; i < count && strings[i]; ++i) {
        const DWORD length = static_cast<DWORD>(std::strlen(strings[i]));
        // The 2 keeps room for this string's NUL and the closing one. A string that does not fit
        // is left out whole, with those after it.
        if (used + length + 2 > capacity) break;
        std::memcpy(buffer + used, strings[i], length + 1);
        used += length + 1;
    }
    // Nothing was copied, so the two NULs set at the start still stand as an empty list.
    if (used == 0) return 2;
    buffer[used] = 0;
    return used + 1;
}
