// The action executor: one walk over a record list per call, acting on the records whose
// class and phase match the call, with conditional blocks, progress, cancellation and the
// undo records that a rollback or an uninstall runs; and the calling sequences of the
// install, its rollback and the uninstall.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "description/container.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "uninstall/uninstall.h"
#include "winapi/files.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr char InstallerBaseKey[] = "Software\\Quillfen\\Setwright";
constexpr char KeyClassName[] = "QFSetwright";
constexpr DWORD EnvironmentBufferSize = 4096;
constexpr UINT AskUserFlags = 0x80002000;

// Types that advance the progress bar by one step, also when skipped.
bool IsProgressRecord(DWORD t) {
    // Each type listed here has a case in ExecuteActions that steps ProgressCounter, and the bar's
    // total is counted from this list. A type added here without such a step would leave the bar
    // short of its end.
    switch (t) {
    case InstallFileConfirm: case InstallFile: case CopyUninstaller: case ExtractTempFile:
    case InstallPackedFileConfirm: case InstallPackedFile: case RemoveInstalledFile: case DeleteFile:
    case InstallLocalFileConfirm: case InstallLocalFile: case ReplaceFile: case ReplacePackedFile:
    case ReplaceLocalFile: case RestoreFile: case MoveFile: case RemoveFileToData: case SaveFileToData:
    case DeleteFileNoBackup: case DeleteFileToBackup: case CreateShortcut: case InstallFileReversible:
    case RemoveFileReversible: case RunProgram: case InstallPackage: case InstallPackageQuiet:
    case OpenDocument: case CallDllFunction:
        return true;
    default:
        return false;
    }
}

// File types whose status line is the short form of their target.
bool ShowsTargetPath(DWORD t) {
    // For these types ExecuteActions also copies the short path to ErrorStatusText, where it stays
    // until another status line replaces or clears it.
    switch (t) {
    case InstallFileConfirm: case InstallFile: case CopyUninstaller: case ExtractTempFile:
    case InstallPackedFileConfirm: case InstallPackedFile: case InstallLocalFileConfirm: case InstallLocalFile:
    case ReplaceFile: case ReplacePackedFile: case ReplaceLocalFile: case RestoreFile: case MoveFile:
    case RemoveFileToData: case SaveFileToData: case DeleteFileNoBackup: case DeleteFileToBackup:
    case RemoveInstalledFile: case DeleteFile: case InstallFileReversible: case RemoveFileReversible:
        return true;
    default:
        return false;
    }
}

// The class of a record decides in which passes it acts. ExecuteActions asks ClassOf for it and
// ClassActs whether the current pass serves it; a record whose class is not served keeps its type,
// so a later pass can still run it.
enum RecordClass { ClassAll, ClassFile, ClassRegistry, ClassNone };

// An unlisted type counts as ClassAll and acts in each pass of its phase. A new file or registry
// type has to be added here, or the install, which walks phase N three times, would run its action
// three times.
RecordClass ClassOf(DWORD t) {
    switch (t) {
    case OpenRegistryKey: case SetRegistryValue: case SetUninstallDataValue: case SetRegistryValueFixed:
    case DeleteRegistryValue: case DeleteRegistryKeyIfEmpty: case DeleteRegistryKeyTree:
    case RegisterUninstallCommand: case UnregisterUninstallCommand: case AddSharedDllRef: case ReleaseSharedDllRef:
        return ClassRegistry;
    case BeginComponent: case InstallFileConfirm: case InstallLocalFileConfirm: case InstallFile:
    case InstallLocalFile: case ReplaceFile: case ReplaceLocalFile: case RestoreFile: case RemoveFileToData:
    case MoveFile: case CreateDirectory: case RemoveDirectory: case CreateShortcut: case RemoveInstalledFile:
    case DeleteFile: case CreateUninstallData: case OpenUninstallData: case CloseUninstallData:
    case CleanUninstallData: case DeleteFileToBackup: case RevertRestoredFile: case DeleteFileNoBackup:
    case CopyUninstaller: case InstallPackedFileConfirm: case InstallPackedFile: case ReplacePackedFile:
    case InstallFileReversible: case RemoveFileReversible: case SaveFileToData: case RunProgram:
    case OpenDocument: case CallDllFunction: case InstallPackage: case InstallPackageQuiet: case SetStatusText:
    case ExtractTempFile:
        return ClassFile;
    case DeclareReadme:
        return ClassNone;
    default:
        // The conditional, question and variable records, and every type that only
        // carries data.
        return ClassAll;
    }
}

// A pass that is neither the file pass, the registry pass nor all passes, such as NeutralPass,
// leaves only ClassAll records acting. ClassNone records act in no pass.
bool ClassActs(RecordClass c, int pass) {
    switch (c) {
    case ClassAll: return true;
    case ClassFile: return pass == FilePass || pass == AllPasses;
    case ClassRegistry: return pass == RegistryPass || pass == AllPasses;
    default: return false;
    }
}

// The state of one executor call.
struct Call {
    int pass = 0;
    char phase = 'N';
    // 0 while records act, 1 directly inside a false block, and one more for each If or IfNot
    // opened within it.
    DWORD skipDepth = 0;
    ActionRecord* pending = nullptr;      // BeginComponent or OpenRegistryKey copy
    ActionRecord* pendingData = nullptr;  // OpenUninstallData made by CreateUninstallData
    // Valid only while keyOpen is true; WriteValue and DeleteValue work on it and CloseKey ends
    // it.
    HKEY key = nullptr;
    bool keyOpen = false;
    // The answer lives as long as the call, so an AskUser and the If that tests it must be met in
    // the same walk.
    int userAnswer = 0;
    int menuNumber = 0;  // 0 not looked up; -1 this entry has no free number
    const PackageHeader* lastHeader = nullptr;
    // Set only by a call that counts (phase N in the file pass or all passes); 0 in the others.
    DWORD total = 0;
    // Undo of the record being run: its type (0 none) and, for SetRegistryValue, the
    // saved value.
    DWORD undo = 0;
    // ReadOldValue fills these two with heap blocks. The end of the loop either hands them to the
    // undo record or frees them.
    char* oldName = nullptr;
    char* oldData = nullptr;
    DWORD oldSize = 0;
    DWORD oldType = 0;
};

// The progress page was opened by a counting call and is still open.
bool g_progressOpen = false;

// One zero byte more than n is allocated, so the copy ends in a NUL even when the data has none.
char* DuplicateBytes(const char* data, size_t n) {
    char* block = static_cast<char*>(HeapAllocZero(n + 1));
    if (block && data) std::memcpy(block, data, n);
    return block;
}

bool HasDataBlock(DWORD type) {
    return type == SetRegistryValue || type == SetRegistryValueFixed || type == SetUninstallDataValue;
}

// A whole copy of the record that owns its strings (the record may free and replace its
// own later).
ActionRecord* CopyRecord(const ActionRecord* r) {
    ActionRecord* c = static_cast<ActionRecord*>(HeapAllocBlock(sizeof(ActionRecord)));
    // The copied pointers still belong to r, so each string field must be replaced by a duplicate
    // below. A string field added to ActionRecord needs the same, or two records would own one
    // block. Header and Component stay shared.
    std::memcpy(c, r, sizeof(ActionRecord));
    c->Next = nullptr;
    c->Name = DuplicateText(r->Name);
    // Binary data may hold NULs, so its length comes from ValueSize. For the bytes 01 00 00 00
    // strlen gives 1 and ValueSize 4: four bytes are copied into a block of five.
    c->Data = HasDataBlock(r->Type) && r->Data
                  ? DuplicateBytes(r->Data, std::max<size_t>(r->ValueSize, std::strlen(r->Data)))
                  : DuplicateText(r->Data);
    c->BackupPath = DuplicateText(r->BackupPath);
    c->SourcePath = DuplicateText(r->SourcePath);
    c->TargetPath = DuplicateText(r->TargetPath);
    c->Text = DuplicateText(r->Text);
    for (int i = 0; i < RecordExtraCount; ++i) c->Extra[i] = DuplicateText(r->Extra[i]);
    return c;
}

// The newest record goes to the head, so walking the list undoes the last change first. The
// held-back copies in FlushPending and RunOpenKey rely on this order.
void Push(ActionRecord* r) {
    r->Next = UndoList;
    UndoList = r;
}

void ReplaceText(char** field, const char* text) {
    // The old block is freed before text is read, so text must not point into the field being
    // replaced.
    HeapFreeBlock(*field);
    *field = DuplicateText(text);
}

// Turns a record round for its undo. A move from a to b becomes one from b to a. A set value has
// its name in Name, while DeleteValue looks for the name in Data, so the swap also makes a set
// record fit for deletion.
void Exchange(ActionRecord* c) {
    std::swap(c->SourcePath, c->TargetPath);
    std::swap(c->Name, c->Data);
}

const char* TypeName(DWORD t) {
    const char* n = RecordTypeName(t);
    return n ? n : "?";
}

void LogRecord(const ActionRecord* r, DWORD type, const char* outcome, DWORD undo) {
    if (!RunLogEnabled()) return;
    // The first of target path, name and data that is set stands for the record in the log.
    const char* target = r->TargetPath ? r->TargetPath : r->Name ? r->Name : r->Data ? r->Data : "";
    // Bit 7 of ValueType marks a hidden text entry, which is logged without any of its strings.
    if (type == AskUser && (r->ValueType & 0x80)) target = "";
    LogLine("record %s %s: %s%s%s", TypeName(type), target, outcome, undo ? ", undo " : "", undo ? TypeName(undo) : "");
}

void CloseKey(Call& s) {
    if (s.keyOpen) RegCloseKey(s.key);
    s.keyOpen = false;
    s.key = nullptr;
}

// Pushes the pending copy; a BeginComponent copy is followed by the records that
// re-create its component's name, version and location.
void FlushPending(Call& s) {
    // The copy was held back while the records after it ran. Pushed now, it lands in front of
    // their undo records, so the undo walk meets the component or opens the key before it needs
    // them.
    ActionRecord* n = s.pending;
    s.pending = nullptr;
    if (!n) return;
    Push(n);
    if (n->Type != BeginComponent || !n->Component) return;
    const Component* c = n->Component;
    ActionRecord* tail = n;
    // Inserts behind the last placed record instead of at the head, so the list reads
    // BeginComponent, name, version, location in that order.
    auto place = [&tail](ActionRecord* r) {
        r->Next = tail->Next;
        tail->Next = r;
        tail = r;
    };
    if (c->DisplayName) {
        ActionRecord* r = NewRecordLike(n, SetComponentName, 'U');
        r->Text = DuplicateText(c->DisplayName);
        place(r);
    }
    if (c->Version) {
        ActionRecord* r = NewRecordLike(n, SetComponentVersion, 'U');
        r->Text = DuplicateText(c->Version);
        r->Param = c->VersionMatch;
        place(r);
    }
    if (c->LocationTemplate || c->LocationValue || c->RequiredFile) {
        ActionRecord* r = NewRecordLike(n, SetComponentLocation, 'U');
        r->Options = static_cast<BYTE>(c->LocationKind);
        r->Name = DuplicateText(c->LocationTemplate);
        r->Data = DuplicateText(c->LocationValue ? c->LocationValue : "RootDir");
        r->SourcePath = DuplicateText(c->RequiredFile ? c->RequiredFile : "");
        place(r);
    }
}

// Strings final: resolved unless already, then marked.
void Resolve(ActionRecord* r) {
    // A record marked 'R' holds final text. Expanding it again could change a path or value that
    // merely looks as if it held a variable.
    if (r->Resolved != 'R') ResolveRecordStrings(r);
}
void FinaliseKeepingData(ActionRecord* r) {
    Resolve(r);
    r->Resolved = 'R';
}
void FinaliseFile(ActionRecord* r) {
    FinaliseKeepingData(r);
    // Data then carries the final target path too, and the undo copy made from this record takes
    // it along.
    ReplaceText(&r->Data, r->TargetPath);
}

bool IsFile(const char* path) { return path && *path && FileExists(path); }

// ---------------------------------------------------------------- conditions

bool OsMaskTrue(DWORD mask, bool negated) {
    const DWORD flags = OsVersionFlags ? OsVersionFlags : OsFamilyFlags();
    const DWORD v = mask & 0x0F, l = mask & 0x30;
    // The mask has two groups, bits 0-3 and bits 4-5. Plain, each group that is not empty must
    // match; negated, one match in either group is enough. With mask 0x12 and flags 0x22 the low
    // group matches and the high one does not: If gets false and IfNot gets true, so both skip
    // their block. An empty mask gives true for If and false for IfNot.
    if (negated) return (v && (v & flags)) || (l && (l & flags));
    return (!v || (v & flags)) && (!l || (l & flags));
}

// Whether the condition of an If or IfNot record holds (for code 0x14 under IfNot: whether
// it skips).
bool ConditionHolds(ActionRecord* r, DWORD type, const Call& s) {
    // Param picks the test: 0x10 to 0x14 look at files or the system, 0x20 to 0x25 compare
    // versions, 0x28 to 0x2D compare texts, 200 and up read the registry. What remains is compared
    // with the last answer.
    const DWORD p = r->Param;
    if (p == 0x10) return IsFile(r->TargetPath);
    if (p == 0x11) return IsFile(r->TargetPath) && FileContainsText(r);
    if (p == 0x12) return IsFile(r->TargetPath) && FileChecksumMatches(r);
    if (p == 0x13) {
        WIN32_FIND_DATAA found;
        HANDLE h = r->TargetPath ? FindFirstFileA(r->TargetPath, &found) : INVALID_HANDLE_VALUE;
        // A failed search leaves no handle to close; a found match of any kind, also a folder,
        // makes the condition true.
        if (h == INVALID_HANDLE_VALUE) return false;
        FindClose(h);
        return true;
    }
    if (p == 0x14) return OsMaskTrue(r->ValueType, type == IfNot);
    if (p >= 0x20 && p <= 0x25) {
        int c = CompareVersions(r->Name ? r->Name : "", r->Data ? r->Data : "");
        // The six codes run in the order older, not newer, same, not same, not older, newer. For
        // Name 1.2 and Data 1.3, codes 0x20, 0x21 and 0x23 hold. The text codes from 0x28 follow
        // the same order.
        switch (p) {
        case 0x20: return c == VersionOlder;
        case 0x21: return c != VersionNewer;
        case 0x22: return c == VersionSame;
        case 0x23: return c != VersionSame;
        case 0x24: return c != VersionOlder;
        default: return c == VersionNewer;
        }
    }
    if (p >= 0x28 && p <= 0x2D) {
        // lstrcmpA compares by the rules of the user's locale, not byte by byte, so the order of
        // two texts can differ from that of strcmp.
        int c = lstrcmpA(r->Name ? r->Name : "", r->Data ? r->Data : "");
        switch (p) {
        case 0x28: return c < 0;
        case 0x29: return c <= 0;
        case 0x2A: return c == 0;
        case 0x2B: return c != 0;
        case 0x2C: return c >= 0;
        default: return c > 0;
        }
    }
    if (p >= 200) return RegistryValueMatches(r);
    // A message box leaves the value returned by ShowMessage here; a text entry leaves 1 when it
    // was answered and 2 when it was not.
    return s.userAnswer == static_cast<int>(p);
}

void RunConditional(ActionRecord* r, Call& s) {
    const DWORD type = r->Type;
    if (type == If || type == IfNot) {
        Resolve(r);
        // A conditional is used up the first time its phase is walked. The records of a false
        // block are set to Done in the same walk, so later passes of that phase need not test the
        // condition again.
        r->Type = Done;
        if (s.skipDepth) {
            // Inside a false block the condition is not tested, only the nesting is counted, so
            // that the matching EndIf can be told from an inner one.
            ++s.skipDepth;
            return;
        }
        const bool holds = ConditionHolds(r, type, s);
        if ((type == If && !holds) || (type == IfNot && holds)) s.skipDepth = 1;
        LogLine("record %s 0x%lx: %s", TypeName(type), static_cast<unsigned long>(r->Param),
                holds ? "true" : "false");
    } else if (type == Else) {
        r->Type = Done;
        // Swaps 0 and 1 and leaves deeper levels alone, since the Else of a nested block must not
        // wake a block whose outer condition is false. Example: a false If gives 1, a nested If 2,
        // its Else keeps 2, its EndIf gives 1, and the outer Else then gives 0.
        if (s.skipDepth <= 1) s.skipDepth = 1 - s.skipDepth;
    } else {
        r->Type = Done;
        if (s.skipDepth) --s.skipDepth;
    }
}

// ---------------------------------------------------------------- variables

// The text of a registry value as a SetVariable source, terminated; false when unreadable.
bool ReadRegistryText(const ActionRecord* r, std::string* out) {
    std::string path = r->TargetPath ? r->TargetPath : "";
    // The part after the last separator is the value name and the rest is the key. A path with no
    // separator names a value directly under the root.
    size_t split = path.rfind('\\');
    if (split == std::string::npos) split = path.rfind('/');
    std::string keyPath, name = path;
    if (split != std::string::npos) {
        keyPath = path.substr(0, split);
        name = path.substr(split + 1);
    }
    // "@" stands for the key's default value, which the registry interface addresses by an empty
    // name.
    if (name == "@") name.clear();
    HKEY root = r->Param == 201 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = root;
    if (!keyPath.empty() && RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = 0;
    bool ok = false;
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // One byte more than the value's size, kept zero, ends the text even if the stored data
        // lacks its terminator.
        std::string data(size + 1, '\0');
        DWORD read = size;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read) ==
            ERROR_SUCCESS) {
            *out = data.c_str();  // the bytes up to their first NUL, terminated
            ok = true;
        }
    }
    // With no key part the root itself was used, and that handle was not opened here.
    if (key != root) RegCloseKey(key);
    return ok;
}

void RunSetVariable(ActionRecord* r) {
    Resolve(r);
    PackageHeader* h = r->Header;
    if (!h || r->ValueType >= ResultSlotCount) return;
    char*& slot = h->ResultSlots[r->ValueType];
    // The slot is emptied before the value is looked up, so a source that cannot be read leaves it
    // null and not with an old value.
    HeapFreeBlock(slot);
    slot = nullptr;
    std::string value;
    bool set = true;
    char number[16];
    if (r->Param >= 200) {
        set = ReadRegistryText(r, &value);
    } else if (r->Param == 0x30) {
        const char* version = r->TargetPath ? GetFileVersionText(r->TargetPath) : nullptr;
        set = version != nullptr;
        if (set) value = version;
    } else if (r->Param == 0x31) {
        // The count is stored as decimal text, as is the checksum below, because slots hold only
        // strings.
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(GetSharedDllCount(r->TargetPath)));
        value = number;
    } else if (r->Param == 0x32) {
        DWORD crc = 0;
        FileChecksum(r, &crc);
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(crc));
        value = number;
    } else {
        value = r->Text ? r->Text : "";
    }
    if (!set) return;
    slot = DuplicateText(value.c_str());
    // The value found now becomes the record's own text and Param 0 makes it the source.
    // SetVariable acts in each pass of its phase, so a later pass reuses this text and does not
    // read a registry value or file that the install has changed meanwhile. After a failed read
    // Param stays, and the next pass tries again.
    ReplaceText(&r->Text, value.c_str());
    r->Param = 0;
}

void RunAskUser(ActionRecord* r, Call& s) {
    Resolve(r);
    if (r->Param != 0xFF) {
        s.userAnswer = ShowMessage(MainWindow, r->Text ? r->Text : "", r->Name ? r->Name : "", r->Param | AskUserFlags);
        r->Type = Done;
        return;
    }
    const char* answer = AskText(r);
    if (!answer) {
        // 2 matches the Windows code for Cancel and 1 the one for OK, so an If can test a text
        // entry like a message box.
        s.userAnswer = 2;
        return;
    }
    s.userAnswer = 1;
    if (r->ValueType & 0x80) {
        // A hidden entry keeps its prompt: the answer lives only in its slot.
        r->ValueType &= 0x8F;
        LogLine("text entry answered: (hidden)");
    } else {
        ReplaceText(&r->Text, answer);
        r->ValueType &= 0x0F;
    }
}

// ---------------------------------------------------------------- registry values

// Sets the tool-menu number of a value of ValueType 0xF1 and its numbered name; false
// when its entry has no free number (the value is dropped).
bool NumberMenuValue(ActionRecord* r, Call& s) {
    // An entry consists of several values sharing one number, and the value named "Menu" starts
    // the next entry.
    const bool entryStart = r->Name && std::strcmp(r->Name, "Menu") == 0;
    if (s.menuNumber == 0) {
        s.menuNumber = FirstFreeMenuNumber(r);
    } else if (entryStart) {
        int next = s.menuNumber > 0 ? s.menuNumber + 1 : 0;
        // After entry 7 the next one tries 8, and falls back to a search if 8 is taken or past 99.
        // After an entry that found no number, next is 0 and the search starts afresh.
        s.menuNumber = next > 0 && next <= 99 && !MenuNumberTaken(r, next) ? next : FirstFreeMenuNumber(r);
    }
    if (s.menuNumber <= 0) {
        // Holds for the whole entry: its further values are dropped too, until the next "Menu"
        // tries again.
        s.menuNumber = -1;
        return false;
    }
    char name[300];
    // Two digits at least, so "Menu" with number 7 is written as "Menu07".
    std::snprintf(name, sizeof name, "%s%02d", r->Name ? r->Name : "", s.menuNumber);
    ReplaceText(&r->Name, name);
    r->ValueType = REG_SZ;
    return true;
}

// The value's type, bytes and size as stored; false when it cannot be read.
bool ReadOldValue(HKEY key, const char* name, bool needsName, Call& s) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    // When a value is about to be written, an empty default value counts as absent. Its undo then
    // deletes the value and does not write back an empty one.
    if (needsName && !*name && size <= 1) return false;
    char* data = static_cast<char*>(HeapAllocZero(size + 1));
    DWORD read = size;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &read) != ERROR_SUCCESS) {
        HeapFreeBlock(data);
        return false;
    }
    s.oldName = DuplicateText(name);
    s.oldData = data;
    s.oldSize = read;
    s.oldType = type;
    return true;
}

void WriteValue(ActionRecord* r, Call& s) {
    Resolve(r);
    if (r->Type == SetUninstallDataValue) {
        // Without an uninstall data file there is no path to store, and the record is dropped.
        if (!UninstallDataPath[0]) {
            r->Type = Done;
            r->ValueType = 0;
            return;
        }
        r->ValueType = REG_SZ;
        r->ValueSize = static_cast<DWORD>(std::strlen(UninstallDataPath));
        ReplaceText(&r->Data, UninstallDataPath);
    }
    if (r->ValueType == 0xF1 && !NumberMenuValue(r, s)) {
        LogLine("tool-menu value %s dropped: no free menu number", r->Name ? r->Name : "");
        r->Type = Done;
        return;
    }
    // Reached when RunOpenKey could neither open nor create the key. Its values are dropped one by
    // one and the install goes on.
    if (!s.keyOpen) {
        LogLine("registry value %s dropped: no key open", r->Name ? r->Name : "");
        r->Type = Done;
        return;
    }
    const char* name = r->Name ? r->Name : "";
    // With Options 1 the old value is not read, so the undo deletes the value even if one was
    // there before.
    bool saved = r->Options != 1 && ReadOldValue(s.key, name, true, s);
    static const BYTE empty[1] = {0};
    const BYTE* data = r->Data ? reinterpret_cast<const BYTE*>(r->Data) : empty;
    if (RegSetValueExA(s.key, name, 0, r->ValueType, data, r->Data ? r->ValueSize : 0) != ERROR_SUCCESS) {
        LogLine("registry value %s cannot be set; dropped", name);
        r->Type = Done;
        return;
    }
    // A fixed value stays in place: it gets no undo record, and the end of the loop frees the
    // saved old value.
    if (r->Type == SetRegistryValueFixed) return;
    s.undo = saved ? SetRegistryValue : DeleteRegistryValue;
}

void DeleteValue(ActionRecord* r, Call& s) {
    Resolve(r);
    const char* name = r->Data ? r->Data : "";
    // The old value must be saved before the deletion. If it cannot be read the value is left
    // alone, since its deletion could not be undone. Here the name stands in Data, not in Name.
    if (!s.keyOpen || !ReadOldValue(s.key, name, false, s) || RegDeleteValueA(s.key, name) != ERROR_SUCCESS) {
        LogLine("registry value %s not deleted", name);
        r->Type = Done;
        return;
    }
    s.undo = SetRegistryValue;
}

// The keys above path (from the top down) that do not exist yet.
std::vector<std::string> MissingParentKeys(HKEY root, const char* path) {
    std::vector<std::string> missing;
    std::string parent = path;
    for (;;) {
        const size_t slash = parent.rfind('\\');
        if (slash == std::string::npos || slash == 0) break;
        // Cutting comes before the test, so path itself is not in the result. The search ends at
        // the first key that exists, since the ones above it must exist too.
        parent.resize(slash);
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, parent.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            RegCloseKey(k);
            break;
        }
        missing.insert(missing.begin(), parent);
    }
    return missing;
}

void RunOpenKey(ActionRecord* r, Call& s) {
    Resolve(r);
    // The values of the previous key have been handled, so its copy goes in front of their undo
    // records before the new key takes its place.
    FlushPending(s);
    CloseKey(s);
    HKEY root = r->Root == 201 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const char* path = r->TargetPath ? r->TargetPath : "";
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        // Has to be asked before the creation, because RegCreateKeyExA makes the whole chain at
        // once and afterwards nothing would be missing.
        const std::vector<std::string> made = MissingParentKeys(root, path);
        if (RegCreateKeyExA(root, path, 0, r->Name, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            LogLine("registry key %s can be neither opened nor created; its values are dropped", path);
            r->Type = Done;
            return;
        }
        // The keys above it that the creation made go with it, after it (deepest first).
        for (const std::string& parent : made) {
            ActionRecord* c = CopyRecord(r);
            c->Origin = 'U';
            c->Type = DeleteRegistryKeyIfEmpty;
            c->Resolved = 'R';
            ReplaceText(&c->Data, parent.c_str());
            ReplaceText(&c->TargetPath, parent.c_str());
            Push(c);
        }
    }
    s.key = key;
    s.keyOpen = true;
    // Held back until the next key, a key deletion or the end of the call, so that it stands
    // before the undo records of this key's values, which need the key open.
    s.pending = CopyRecord(r);
    s.pending->Origin = 'U';
    // Recorded also for a key that was there before; the deletion applies only if the key is empty
    // by then.
    s.undo = DeleteRegistryKeyIfEmpty;
}

// ---------------------------------------------------------------- file records

// Stage flags of the reversible records: whether the record acts in this run.
bool StageSelected(BYTE options) { return (options & 0x81) == 0x01 || (options & 0x82) == 0x82; }

// Result of a file operation turned into the call's outcome: 0 go on, else Fail's undo
// (0 for none) through *failUndo and false.
bool Succeeded(int result, DWORD undoOnChange, DWORD* failUndo) {
    if (result == 0) return true;
    *failUndo = result == -2 ? undoOnChange : 0;
    return false;
}

}  // namespace

// The record starts without strings and unresolved. It takes over phase, scope and component, so
// that the executor treats it in the same calls as the record it stems from.
ActionRecord* NewRecordLike(const ActionRecord* from, DWORD type, char origin) {
    ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
    r->Type = type;
    r->Header = from->Header;
    r->Component = from->Component;
    r->Phase = from->Phase;
    r->Scope = from->Scope;
    r->AfterMarker = from->AfterMarker;
    r->Resolved = '-';
    r->Origin = origin;
    return r;
}

// The nodes are linked, not copied: second afterwards belongs to the joined list. Either list may
// be null.
ActionRecord* AppendList(ActionRecord* first, ActionRecord* second) {
    if (!first) return second;
    ActionRecord* last = first;
    while (last->Next) last = last->Next;
    last->Next = second;
    return first;
}

// Returns 0 when the walk reached the end, -1 for an empty list or a failed record, and otherwise
// the code that ended the call early. In each case the undo records made so far are in UndoList,
// which the caller must collect before it is cleared. The list itself is changed on the way: types
// become Done, strings are resolved and stage bits flip, so the order of calls on one list
// matters.
int ExecuteActions(ActionRecord* list, int pass, char phase) {
    if (!list) return -1;
    Call s;
    s.pass = pass;
    s.phase = phase;
    if (phase == 'N' && (pass == FilePass || pass == AllPasses)) {
        ProgressCounter = 0;
        DWORD count = 0;
        for (ActionRecord* r = list; r; r = r->Next)
            if (IsProgressRecord(r->Type) && !(r->Scope == 'U' && r->Origin == 'I')) ++count;
        // The two extra steps are the registry and neutral passes of phase N, which add 1 each
        // below. With five progress records, all in phase N, the total is 7: the file pass ends at
        // 5, the others at 6 and 7.
        s.total = count + 2;
        if (pass == FilePass) CancelState = 1;
        if (!g_progressOpen) {
            // The flag outlives the call, so a second counting call keeps the open page and only
            // sets a new range.
            g_progressOpen = true;
            ShowProgressPage(s.total, true);
        } else {
            SetUpperBarRange(s.total);
        }
    } else {
        if (phase != 'N') {
            g_progressOpen = false;
            CloseProgressPage();
        }
        ProgressCounter += 1;
    }
    ErrorStatusText[0] = 0;
    // Each call starts uncancelled; the value 99 set during the walk ends it before the next
    // record.
    CancelState = 1;

    int result = 0;
    DWORD failUndo = 0;
    ActionRecord* r = list;
    ActionRecord* failed = nullptr;
    while (r) {
        // 1. Uninstall-time records go to the undo list as they are, in their order.
        if (r->Scope == 'U' && r->Origin == 'I') {
            ActionRecord* after = nullptr;
            ActionRecord* run = r;
            for (; run && run->Scope == 'U'; run = run->Next) {
                // In a rollback or an uninstall nothing is copied and the run is only passed over.
                // The copies keep their scope and origin, so a rollback that meets them in the
                // undo list passes them by here as well.
                if (UninstallMode != 0 || run->Phase != phase) continue;
                ActionRecord* c = CopyRecord(run);
                if (!after) {
                    Push(c);
                } else {
                    // Only the first record is pushed; the others follow behind it, so they keep
                    // their order within a list that otherwise runs backwards.
                    c->Next = after->Next;
                    after->Next = c;
                }
                after = c;
                LogRecord(run, run->Type, "kept for uninstall", 0);
                // Phase N is walked several times. Once the original is Done, a copy made in a
                // later pass has no action.
                run->Type = Done;
            }
            r = run;
            continue;
        }
        // 2. The installer's fixed keys.
        if (r->Type == OpenProductKey || r->Type == OpenPackageKey) {
            const PackageHeader* h = r->Header;
            std::string key = std::string(InstallerBaseKey) + "\\" + (h && h->ProductName ? h->ProductName : "");
            if (r->Type == OpenPackageKey) key += std::string("\\") + (h && h->ProductVersionKey ? h->ProductVersionKey : "");
            r->Type = OpenRegistryKey;
            r->Root = 200;
            ReplaceText(&r->Name, KeyClassName);
            ReplaceText(&r->Data, key.c_str());
            ReplaceText(&r->TargetPath, key.c_str());
        }
        // 3. and 4. Header and status lines.
        const char* line1 = nullptr;
        std::string line1Text, line2Text;
        // The first line is set again only when the walk enters another package; otherwise a null
        // line is passed.
        if (r->Header && r->Header != s.lastHeader) {
            s.lastHeader = r->Header;
            DWORD id = UninstallMode == 99 ? 13042 : r->Header->PackageKind == 'I' ? 13040 : 13041;
            char text[600];
            FormatMessageText(text, sizeof text, LoadMessageText(id),
                              reinterpret_cast<intptr_t>(r->Header->PackageDescription), 0, 0);
            line1Text = text;
            line1 = line1Text.c_str();
        }
        const DWORD t = r->Type;
        if (pass == FilePass || pass == AllPasses) {
            DWORD id = 0;
            const char* arg = nullptr;
            if (ShowsTargetPath(t)) {
                line2Text = ShortDisplayPath(r, r->TargetPath);
                std::snprintf(ErrorStatusText, sizeof ErrorStatusText, "%s", line2Text.c_str());
            } else if (t == RunProgram || t == CallDllFunction) {
                id = 11059, arg = r->Text;
            } else if (t == OpenDocument) {
                id = 11060, arg = r->TargetPath;
            } else if (t == InstallPackage || t == InstallPackageQuiet) {
                id = 13040, arg = r->Name;
            }
            if (id) {
                // Shown as it will run (the record's own strings are resolved after this).
                const char* shown = arg ? ExpandToScratch(r, arg) : nullptr;
                const std::string display = shown ? shown : arg ? arg : "";
                char text[600];
                FormatMessageText(text, sizeof text, LoadMessageText(id), reinterpret_cast<intptr_t>(display.c_str()), 0, 0);
                line2Text = text;
                ErrorStatusText[0] = 0;
            }
        }
        if ((pass == RegistryPass || pass == AllPasses) && t == OpenRegistryKey) {
            line2Text = LoadMessageText(11041);
            ErrorStatusText[0] = 0;
        }
        if (StatusOverride && *StatusOverride) line2Text = StatusOverride;
        // 5. Progress.
        SetProgress(static_cast<long>(ProgressCounter), 0, line1, line2Text.empty() ? nullptr : line2Text.c_str());
        // 6. Cancellation.
        if (CancelState == 99) {
            // The record has not started, so failUndo is still 0 and only the records before it
            // are undone.
            failed = r;
            result = ResultCancelled;
            break;
        }
        // 7. Skipping inside a false block.
        if (s.skipDepth) {
            // Skipped records were counted in the total, so they must step the bar too.
            if (IsProgressRecord(t)) ++ProgressCounter;
            if (t == BeginComponent) {
                // A new component ends any false block, so a missing EndIf cannot swallow the next
                // component. Conditionals go on to the switch, because they have to keep count of
                // the nesting.
                s.skipDepth = 0;
            } else if (t != If && t != IfNot && t != Else && t != EndIf) {
                LogRecord(r, t, "skipped", 0);
                r->Type = Done;
                r = r->Next;
                continue;
            }
        }
        // 8. A replace of a file that is not there installs it.
        if (t == ReplaceFile || t == ReplaceLocalFile || t == ReplacePackedFile) {
            // The record's own path is not yet expanded at this point, so the test uses an
            // expanded copy. The change has to come before the action, which picks the undo by the
            // type.
            const char* target = ExpandToScratch(r, r->TargetPath);
            if (!target || !IsFile(target))
                r->Type = t == ReplaceFile ? InstallFile : t == ReplaceLocalFile ? InstallLocalFile : InstallPackedFile;
        }
        // 9. Records of another phase are passed by in this call.
        DWORD parked = 0;
        if (r->Phase != phase && r->Type != Done) {
            parked = r->Type;
            // Done only for the length of this iteration; step 11 restores the type for the call
            // that serves its phase.
            r->Type = Done;
        }
        // 10. The record's action.
        s.undo = 0;
        s.oldName = s.oldData = nullptr;
        const DWORD type = r->Type;
        const bool acts = ClassActs(ClassOf(type), pass);
        int status = 0;  // 0 go on; otherwise the call ends with this result
        failUndo = 0;
        const char* outcome = "done";
        auto fail = [&](DWORD undo) {
            failUndo = undo;
            status = -1;
        };
        // A record of a class this pass does not serve runs as Done but keeps its real type. Only
        // an acting type without a case of its own ends in default and is marked Done for good.
        switch (acts ? type : static_cast<DWORD>(Done)) {
        case BeginComponent:
            FlushPending(s);
            s.pending = CopyRecord(r);
            s.pending->Origin = 'U';
            break;
        case AskUser:
            RunAskUser(r, s);
            break;
        case If: case IfNot: case Else: case EndIf:
            RunConditional(r, s);
            break;
        case SetVariable:
            RunSetVariable(r);
            break;
        case AbortInstall:
            AbortExitCode = r->ValueSize;
            status = ResultAborted;
            break;
        case KeepMarker:
            // The marker is its own undo, so it is carried over into the undo list.
            s.undo = KeepMarker;
            break;
        case SetEnvironmentVariable:
            // The value is expanded once and kept in TargetPath. Later passes of the phase, and
            // the undo record, find it there and set the same text without adding another undo
            // record.
            if (!r->TargetPath || !*r->TargetPath) {
                char buffer[EnvironmentBufferSize] = "";
                DWORD n = ExpandEnvironmentStringsA(r->Data ? r->Data : "", buffer, EnvironmentBufferSize);
                // ExpandEnvironmentStringsA returns the size it needs when the buffer is too
                // small, so a result above the buffer size means that the text is not usable.
                if (n && n <= EnvironmentBufferSize && buffer[0]) {
                    ReplaceText(&r->TargetPath, buffer);
                    ResolveRecordStrings(r);
                    s.undo = SetEnvironmentVariable;
                }
            }
            if (r->TargetPath && *r->TargetPath) SetEnvironmentVariableA(r->Name ? r->Name : "", r->TargetPath);
            break;
        case RequestReboot:
            RebootRequested = 1;
            break;
        case InstallFileConfirm: case InstallLocalFileConfirm: case InstallFile: case InstallLocalFile:
        case InstallPackedFileConfirm: case InstallPackedFile: {
            FinaliseFile(r);
            ++ProgressCounter;
            const bool confirm = type == InstallFileConfirm || type == InstallLocalFileConfirm ||
                                 type == InstallPackedFileConfirm;
            if (confirm) {
                int answer = ConfirmReplace(r);
                // The answers are those of a Windows message box: 2 is Cancel, 6 is Yes. Any other
                // answer keeps the existing file, and as no undo is recorded, a rollback leaves
                // that file alone.
                if (answer == 2) {
                    status = ResultCancelled;
                    break;
                }
                if (answer != 6) {
                    r->Type = Done;
                    outcome = "kept the existing file";
                    break;
                }
            }
            const bool packed = type == InstallPackedFileConfirm || type == InstallPackedFile;
            int result2 = packed ? InstallFromPackage(r) : InstallByCopy(r);
            if (!Succeeded(result2, RemoveInstalledFile, &failUndo)) {
                status = -1;
                break;
            }
            r->Type = packed ? InstallPackedFileConfirm : InstallFileConfirm;
            s.undo = RemoveInstalledFile;
            break;
        }
        case ReplaceFile: case ReplaceLocalFile: case ReplacePackedFile: {
            FinaliseFile(r);
            ++ProgressCounter;
            HeapFreeBlock(r->BackupPath);
            r->BackupPath = nullptr;
            // A replace that finds nothing to save is undone by removing what it installed.
            const DWORD undo = IsFile(r->TargetPath) ? RestoreFile : RemoveInstalledFile;
            int result2 = type == ReplacePackedFile ? ReplaceFromPackage(r) : ReplaceByCopy(r);
            if (!Succeeded(result2, undo, &failUndo)) {
                status = -1;
                break;
            }
            s.undo = undo;
            break;
        }
        case RestoreFile: {
            FinaliseFile(r);
            ++ProgressCounter;
            int result2 = RestoreFromData(r);
            if (UninstallMode == 99) {
                // A rollback must get through to its end, so a file that cannot be restored does
                // not stop the rest.
                if (result2 != 0) outcome = "failed (ignored in a rollback)";
                break;
            }
            if (result2 == -3) {
                outcome = "folder missing";
                break;
            }
            // A restore that failed after the target went to its backup is undone by putting
            // that backup back; restoring again from the same unreadable copy would move
            // the damaged target over the only good one.
            if (!Succeeded(result2, RevertRestoredFile, &failUndo)) {
                status = -1;
                break;
            }
            s.undo = RevertRestoredFile;
            break;
        }
        case RemoveFileToData: case SaveFileToData: {
            FinaliseFile(r);
            ++ProgressCounter;
            int result2 = type == RemoveFileToData ? SaveAndDelete(r) : SaveOnly(r);
            if (result2 == -3) {
                outcome = "file missing";
                break;
            }
            if (!Succeeded(result2, RestoreFile, &failUndo)) {
                status = -1;
                break;
            }
            s.undo = RestoreFile;
            break;
        }
        case MoveFile:
            Resolve(r);
            r->Resolved = 'R';
            // Name and Data take the resolved paths as well; the undo copy then swaps both pairs
            // and moves the file back.
            ReplaceText(&r->Name, r->SourcePath);
            ReplaceText(&r->Data, r->TargetPath);
            ++ProgressCounter;
            if (UninstallMode == 99) {
                if (!MoveFileOp(r)) outcome = "failed (ignored in a rollback)";
            } else if (MoveFileOp(r)) {
                s.undo = MoveFile;
            } else {
                fail(0);
            }
            break;
        case CreateDirectory:
            FinaliseFile(r);
            if (r->TargetPath && DirectoryExists(r->TargetPath)) {
                // No undo here, so a folder that was there before the install is not removed with
                // it.
                outcome = "present";
            } else if (CreateDirectoryRetrying(r)) {
                s.undo = RemoveDirectory;
            } else {
                fail(0);
            }
            break;
        case RemoveDirectory:
            FinaliseFile(r);
            // Checked on the disk too: only a folder that is really gone gets an undo that creates
            // it again.
            if (RemoveDirectoryIfPresent(r) == 0 && !(r->TargetPath && DirectoryExists(r->TargetPath)))
                s.undo = CreateDirectory;
            else
                outcome = "not removed (ignored)";
            break;
        case RemoveInstalledFile:
            Resolve(r);
            ++ProgressCounter;
            RemoveInstalled(r);
            break;
        case DeleteFile: case DeleteFileToBackup:
            if (type == DeleteFile)
                FinaliseFile(r);
            else
                Resolve(r);
            ++ProgressCounter;
            // The type stays the same in the undo record and the mode gives the direction:
            // deletion to a backup in a normal run, putting the backup back in a rollback.
            if (UninstallMode == 99) {
                if (type == DeleteFile)
                    PutBackOrDiscard(r);
                else if (!PutBackBackup(r))
                    outcome = "backup not put back (ignored in a rollback; it is kept)";
            } else if (DeleteToBackup(r)) {
                s.undo = type;
            } else {
                fail(0);
            }
            break;
        case CreateUninstallData:
            CreateUninstallDataFile(r);
            if (OpenDescriptionHandle == INVALID_BUFFERED_FILE) {
                status = ResultNoUninstallData;
                break;
            }
            ReplaceText(&r->Data, UninstallDataPath);
            r->AfterMarker = 1;
            // Pushed as the last record of the call, in front of all its undo records, so the data
            // file is open before a restore reads from it. CleanUninstallData is pushed at this
            // point and therefore runs after the undo of everything that follows.
            s.pendingData = CopyRecord(r);
            s.pendingData->Type = OpenUninstallData;
            s.pendingData->Origin = 'U';
            s.undo = CleanUninstallData;
            break;
        case OpenUninstallData:
            OpenUninstallDataFor(r);
            if (OpenDescriptionHandle == INVALID_BUFFERED_FILE)
                fail(0);
            else
                s.undo = CloseUninstallData;
            break;
        case CloseUninstallData:
            CloseUninstallDataFor(r);
            ReplaceText(&r->Data, UninstallDataPath);
            s.undo = OpenUninstallData;
            break;
        case CleanUninstallData:
            CleanUninstallDataFor(r);
            s.undo = CleanUninstallData;
            break;
        case RevertRestoredFile:
            Resolve(r);
            ++ProgressCounter;
            // A restore where no file was (no backup of one was made) is taken back by
            // removing what it restored; otherwise the file it replaced goes back.
            if (r->BackupPath && !IsFile(r->BackupPath) && IsFile(r->TargetPath)) {
                if (!DeleteNormal(r->TargetPath)) outcome = "not removed (ignored)";
            } else {
                PutBackOrDiscard(r);
            }
            s.undo = RestoreFile;
            break;
        case DeleteFileNoBackup:
            Resolve(r);
            ++ProgressCounter;
            if (IsFile(r->TargetPath) && !DeleteNormal(r->TargetPath)) outcome = "not deleted (ignored)";
            break;
        case OpenRegistryKey:
            RunOpenKey(r, s);
            break;
        case SetRegistryValue: case SetUninstallDataValue: case SetRegistryValueFixed:
            WriteValue(r, s);
            break;
        case DeleteRegistryValue:
            DeleteValue(r, s);
            break;
        case DeleteRegistryKeyIfEmpty: case DeleteRegistryKeyTree:
            Resolve(r);
            // The order counts: the held-back copy is pushed first, then the handle is closed, so
            // the deletion does not meet a key this call still holds open.
            FlushPending(s);
            CloseKey(s);
            DeleteRegistryKey(r);
            break;
        case CopyUninstaller:
            Resolve(r);
            ++ProgressCounter;
            if (CopyUninstallerFile(r))
                r->Type = InstallFileConfirm;
            else
                fail(0);
            break;
        case InstallFileReversible: case RemoveFileReversible: {
            ++ProgressCounter;
            const BYTE options = r->Options;
            int result2 = 0;
            // The removed file goes into the uninstall data only if the package uses mode 'B' and
            // that file is open. Otherwise the file goes to a backup, and no undo record is made.
            const bool saveCase = type == RemoveFileReversible && r->Header && r->Header->UninstallDataMode == 'B' &&
                                  OpenDescriptionHandle != INVALID_BUFFERED_FILE;
            if (StageSelected(options)) {
                FinaliseKeepingData(r);
                if (type == InstallFileReversible) {
                    // Origin 'I' is the install itself, which asks and takes the file from the
                    // package. Origin 'U' is the undo of a removal, which takes it from the
                    // uninstall data.
                    if (r->Origin == 'I') {
                        int answer = ConfirmReplace(r);
                        if (answer == 2) {
                            status = ResultCancelled;
                            break;
                        }
                        result2 = answer == 6 ? InstallFromPackage(r) : 0;
                    } else {
                        result2 = RestoreFromData(r);
                    }
                } else {
                    if (saveCase && r->Origin == 'I' && options != 0xFE)
                        result2 = SaveAndDelete(r);
                    else if (UninstallMode == 99)
                        result2 = PutBackBackup(r) ? 0 : (saveCase ? -1 : 0);
                    else
                        result2 = DeleteToBackup(r) ? 0 : -1;
                }
            }
            // Bit 7 tells that the forward run has happened.
            const bool flips = type == InstallFileReversible ? options != 0xFF : options < 0xF0;
            if (flips) r->Options ^= 0x80;
            if (type == InstallFileReversible) {
                if (result2 != 0 && result2 != -3) {
                    failUndo = result2 == -2 ? static_cast<DWORD>(RemoveFileReversible) : 0;
                    status = -1;
                    break;
                }
                s.undo = RemoveFileReversible;
            } else {
                // The file was missing, so nothing was removed and there is nothing to undo.
                if (result2 == -3) break;
                if (result2 != 0) {
                    failUndo = saveCase && result2 == -2 ? static_cast<DWORD>(InstallFileReversible) : 0;
                    status = -1;
                    break;
                }
                if (saveCase && options != 0xFE) s.undo = InstallFileReversible;
            }
            break;
        }
        case SetStatusText:
            FinaliseKeepingData(r);
            HeapFreeBlock(StatusOverride);
            // A copy of its own, as the text has to outlive the record's later changes. From here
            // on it replaces the status line of the records that follow.
            StatusOverride = DuplicateText(r->Data);
            s.undo = SetStatusText;
            break;
        case ExtractTempFile: {
            ++ProgressCounter;
            const DWORD kind = r->ValueSize & 0xFF;
            if (r->ValueSize & 0x1000000) {
                r->ValueSize |= 0x2000000;
                if (kind == 2) s.undo = ExtractTempFile;
            } else if (kind == 0x80) {
                r->ValueSize |= 0x2000000;
            } else if (UninstallMode == 99) {
                ActionRecord probe = *r;
                // A shallow copy that lends the temporary name as a backup path for the deletion.
                // It shares all its strings with r, so nothing in it may be freed here.
                probe.BackupPath = r->Extra[1];
                DeleteBackupFile(&probe);
            } else if (!r->Extra[1] || !*r->Extra[1]) {
                outcome = "failed: no temporary name (the conflict check names it)";
                fail(0);
            } else if (ExtractToTemporary(r) != 0) {
                fail(0);
            } else {
                if (kind == 2) s.undo = ExtractTempFile;
                r->ValueSize |= 0x2000000;
            }
            break;
        }
        case CreateShortcut: {
            FinaliseFile(r);
            ++ProgressCounter;
            const int saved = MakeShortcut(r);
            if (saved < 0)
                fail(0);
            else
                s.undo = saved ? RestoreFile : RemoveInstalledFile;
            break;
        }
        case RunProgram: case OpenDocument: case CallDllFunction:
            ++ProgressCounter;
            if (StageSelected(r->Options)) {
                if (type == RunProgram) RunProgramRecord(r);
                if (type == OpenDocument) OpenDocumentRecord(r);
                if (type == CallDllFunction) CallDllFunctionRecord(r);
            } else {
                outcome = "not in this run (stage flags)";
                if (type == OpenDocument) PrepareDocumentCommand(r);
            }
            // Flipped whether the record ran or not, so that the undo copy is judged by bit 1.
            // With 0x02 a program does not run now but does from the undo list.
            r->Options ^= 0x80;
            // An OpenDocument also comes back as RunProgram, not as a document.
            s.undo = type == CallDllFunction ? CallDllFunction : RunProgram;
            break;
        case InstallPackage: case InstallPackageQuiet:
            ++ProgressCounter;
            InstallPackageRecord(r);
            break;
        case AddSharedDllRef: case ReleaseSharedDllRef:
            FinaliseKeepingData(r);
            if (type == AddSharedDllRef)
                AddSharedDllReference(r->TargetPath);
            else
                ReleaseSharedDllReference(r->TargetPath);
            s.undo = type == AddSharedDllRef ? ReleaseSharedDllRef : AddSharedDllRef;
            break;
        case RegisterUninstallCommand: case UnregisterUninstallCommand:
            Resolve(r);
            if (type == RegisterUninstallCommand)
                RegisterComponentCommand(r);
            else
                UnregisterComponentCommand(r);
            s.undo = type == RegisterUninstallCommand ? UnregisterUninstallCommand : RegisterUninstallCommand;
            break;
        case DeclareReadme:
            break;
        case Done:
            break;
        default:
            r->Type = Done;
            break;
        }
        // 11. A parked record gets its type back.
        if (parked) r->Type = parked;
        if (acts && type != Done && type != If && type != IfNot && type != Else && type != EndIf)
            LogRecord(r, type, status ? (status == -1 ? "failed" : "ended the call") : outcome,
                      status ? failUndo : s.undo);
        if (status) {
            failed = r;
            result = status;
            break;
        }
        // 12. The undo record.
        if (s.undo) {
            ActionRecord* c = CopyRecord(r);
            c->Origin = 'U';
            c->Type = s.undo;
            // The copy was made after the action, so it has the final strings; these two types
            // need them turned round.
            if (s.undo == MoveFile || s.undo == DeleteRegistryValue) Exchange(c);
            if (s.undo == SetRegistryValue) {
                // The copy's strings hold the new value, so they give way to the saved ones. The
                // record takes over the blocks, and the pointers are cleared so that the release
                // below does not free them.
                HeapFreeBlock(c->Name);
                HeapFreeBlock(c->Data);
                c->Name = s.oldName;
                c->Data = s.oldData;
                c->ValueSize = s.oldSize;
                c->ValueType = s.oldType;
                s.oldName = s.oldData = nullptr;
            }
            // Saved registry data and names are final: never expanded again.
            if (s.undo == SetRegistryValue || s.undo == DeleteRegistryValue) c->Resolved = 'R';
            Push(c);
        }
        HeapFreeBlock(s.oldName);
        HeapFreeBlock(s.oldData);
        r = r->Next;
    }

    if (failed) {
        // The failure exit: the failing record's undo, the key closed, the pending copy kept
        // as it is.
        if (failUndo) {
            // The failing record's own undo goes in first, so the pending copy pushed below still
            // stands in front of it.
            ActionRecord* c = CopyRecord(failed);
            c->Origin = 'U';
            c->Type = failUndo;
            if (failUndo == MoveFile) Exchange(c);
            Push(c);
        }
        CloseKey(s);
        // Value changes already made need their key open when they are undone, so the copy goes to
        // the list even now, but without the component's name, version and location records.
        if (s.pending) Push(s.pending);
        s.pending = nullptr;
        s.pendingData = nullptr;
        ClosePackageFile();
        LogLine("executor pass %d phase %c ended with %d", pass, phase, result);
        return result;
    }
    CloseKey(s);
    FlushPending(s);
    // Last of all, so that it ends up at the head of the list, also before the component copy just
    // pushed.
    if (s.pendingData) Push(s.pendingData);
    ClosePackageFile();
    if (pass == AllPasses) SetProgress(static_cast<long>(s.total), 100, nullptr, nullptr);
    return 0;
}

// ---------------------------------------------------------------- calling sequences

namespace {

struct PassCall {
    int pass;
    char phase;
};
// The order is the install's sequence: start, the files, registry and remaining records of the
// main phase, then the end. ExecuteInstallStep uses the step number as index.
constexpr PassCall InstallCalls[InstallStepCount] = {
    {AllPasses, 'S'}, {FilePass, 'N'}, {RegistryPass, 'N'}, {NeutralPass, 'N'}, {AllPasses, 'E'}};

// Moves the records of UndoList to the end of *collected.
void Collect(ActionRecord** collected) {
    *collected = AppendList(*collected, UndoList);
    UndoList = nullptr;
}

void RunBack(ActionRecord* undo, const char* phases) {
    for (const char* p = phases; *p; ++p) {
        // Results are ignored on purpose of the loop: a failing phase does not keep the next one
        // from being undone. The undo records that a rollback makes itself are dropped after each
        // phase.
        ExecuteActions(undo, AllPasses, *p);
        UndoList = nullptr;
    }
}

}  // namespace

int ExecuteInstallStep(ActionRecord* list, int step, ActionRecord** collected) {
    if (step < 0 || step >= InstallStepCount) return -1;
    int result = ExecuteActions(list, InstallCalls[step].pass, InstallCalls[step].phase);
    // Collected also after a failure, so that the rollback covers what the failing step had
    // already done. *collected must be null or a valid list on entry.
    Collect(collected);
    return result;
}

int ExecuteInstallSequence(ActionRecord* list, ActionRecord** collected) {
    UndoList = nullptr;
    for (int step = 0; step < InstallStepCount; ++step) {
        int result = ExecuteInstallStep(list, step, collected);
        // Stops at the first step that fails or is cancelled and undoes nothing; the caller passes
        // the collected list to RollbackInstall.
        if (result != 0) return result;
    }
    return 0;
}

void RollbackInstall(ActionRecord* collected) {
    LogLine("rollback starts");
    UninstallMode = 99;
    // The phases run in the reverse of the install's order S, N, E, while mode 99 makes the
    // records put things back and tolerate failures.
    RunBack(collected, "ENS");
    RestorePreviousUninstallData();
    UninstallMode = 0;
    LogLine("rollback done");
}

int ExecuteUninstallPasses(ActionRecord* list, ActionRecord** collected) {
    UndoList = nullptr;
    // The uninstall walks the phases backwards, as its list is made of undo records. One pass per
    // phase handles files and registry together.
    for (char phase : {'E', 'N', 'S'}) {
        int result = ExecuteActions(list, AllPasses, phase);
        Collect(collected);
        if (result != 0) return result;
    }
    return 0;
}

void RollbackUninstall(ActionRecord* collected) {
    // The uninstall runs under a mode of its own, which is put back afterwards and not set to 0.
    const int mode = UninstallMode;
    LogLine("uninstall rollback starts");
    UninstallMode = 99;
    RunBack(collected, "SNE");
    UninstallMode = mode;
    LogLine("uninstall rollback done");
}

int ExecuteUninstallSequence(ActionRecord* list, ActionRecord** collected) {
    int result = ExecuteUninstallPasses(list, collected);
    if (result == 0) return 0;
    LogLine("uninstall failed (%d); its changes are undone", result);
    RollbackUninstall(*collected);
    // The code of the failed uninstall is returned, whatever became of its rollback.
    return result;
}
