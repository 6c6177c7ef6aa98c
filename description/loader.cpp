// The record loader: reads the record list of a description file into ActionRecord
// nodes in file order and applies the load-time handling of the component, installer
// stamp and uninstall section records.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "compress/gzip.h"
#include "description/container.h"
#include "description/embedded_package.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/paths.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

DWORD LastDataBlockStored = 0;

namespace {

constexpr char UninstallerName[] = "QFUnSetwright.EXE";
constexpr char InstallerKey[] = "Software\\Quillfen\\Setwright";
constexpr char InstallerVersionValue[] = "InstallerVersion";
constexpr char SystemComponentKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
constexpr DWORD FolderBufferSize = 261;

// The one buffer through which every record string of a load is read.
char g_recordBuffer[RecordStringCapacity];

bool IsEmpty(const char* text) { return !text || !*text; }

// Texts equal ignoring case. Runs of ASCII characters are compared here; from the first
// byte above 0x7F on, the rest is compared by the code page's rules.
bool SameText(const char* a, const char* b) {
    a = a ? a : "";
    b = b ? b : "";
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 0x80 || cb >= 0x80) return EqualNoCase(a, b);
        if (ca == cb) {
            if (ca == 0) return true;
            continue;
        }
        if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
        if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
        if (ca != cb) return false;
    }
}

[[noreturn]] void ReportConflict() { ReportFatalError(LoadMessageText(11054), 0, 0, 0); }

// Fixed-size fields; bytes the file does not yield count as 0xFF.
DWORD ReadU32(BufferedFile* file) { return ReadDescriptionU32(file); }
DWORD ReadByte(BufferedFile* file) { return static_cast<BYTE>(ReadDescriptionByte(file)); }

// A text field, read straight into its own heap block.
char* ReadText(BufferedFile* file) { return ReadDescriptionText(file, RecordStringCapacity); }

// The field layouts of every record code at one format version, built at the first
// record read at that version, so that each record costs one table lookup instead of the
// layout rules.
struct LayoutTable {
    bool built = false;
    DWORD version = 0;
    signed char count[256];  // -1: a code that may not appear in a file
    BYTE fields[256][MaxRecordFields];
};
LayoutTable g_layouts;

// The fields of type at version v and their count, or null for a code that may not
// appear in a file. layout is the room for a code outside the table.
const BYTE* FieldLayout(DWORD type, DWORD v, BYTE layout[MaxRecordFields], int* count) {
    if (type >= 256) {
        *count = RecordFieldLayout(type, v, layout);
        return *count >= 0 && RecordCodeInFile(type) ? layout : nullptr;
    }
    if (!g_layouts.built || g_layouts.version != v) {
        for (DWORD t = 0; t < 256; ++t) {
            int n = RecordFieldLayout(t, v, g_layouts.fields[t]);
            g_layouts.count[t] = static_cast<signed char>(n >= 0 && RecordCodeInFile(t) ? n : -1);
        }
        g_layouts.version = v;
        g_layouts.built = true;
    }
    *count = g_layouts.count[type];
    return *count >= 0 ? g_layouts.fields[type] : nullptr;
}

// Reads one field; RecordReadOk, or the reason the record is refused.
int ReadField(BufferedFile* file, ActionRecord* r, BYTE field, char* buffer) {
    switch (field) {
    case FieldOptions: r->Options = static_cast<BYTE>(ReadByte(file)); break;
    case FieldParamByte: r->Param = ReadByte(file); break;
    case FieldParamU32: r->Param = ReadU32(file); break;
    case FieldValueTypeByte: r->ValueType = ReadByte(file); break;
    case FieldValueTypeU32: r->ValueType = ReadU32(file); break;
    case FieldValueSizeByte: r->ValueSize = ReadByte(file); break;
    case FieldValueSizeU32: r->ValueSize = ReadU32(file); break;
    case FieldRoot: r->Root = ReadByte(file); break;
    case FieldDataOffset: r->DataOffset = ReadU32(file); break;
    case FieldDataLength: r->DataLength = ReadU32(file); break;
    case FieldNewSize: r->NewSize = ReadU32(file); break;
    case FieldOldSize: r->OldSize = ReadU32(file); break;
    case FieldChecksum: r->Checksum = ReadU32(file); break;
    case FieldFileTime:
        r->FileTime[0] = ReadU32(file);
        r->FileTime[1] = ReadU32(file);
        break;
    case FieldAttributes: r->Attributes = ReadU32(file); break;
    case FieldDataBlock: {
        // The block is ValueSize + 1 bytes copied out of the read buffer, so a size that
        // the buffer cannot hold is refused before anything is read. Bytes the stored
        // text does not supply are zero, never left-overs of an earlier text.
        if (r->ValueSize >= RecordStringCapacity) return RecordBlockTooLarge;
        DWORD n = ReadDescriptionString(file, buffer, RecordStringCapacity);
        DWORD kept = n < RecordStringCapacity - 1 ? n : RecordStringCapacity - 1;
        char* block = static_cast<char*>(HeapAllocZero(r->ValueSize + 1));
        LastDataBlockStored = kept < r->ValueSize ? kept : r->ValueSize;
        std::memcpy(block, buffer, LastDataBlockStored);
        r->Data = block;
        break;
    }
    case FieldIfOperands: {
        BYTE operands[2];
        int count = IfOperandLayout(r->Param, operands);
        for (int i = 0; i < count; ++i) ReadField(file, r, operands[i], buffer);
        break;
    }
    default:
        if (char** text = RecordTextField(r, field)) *text = ReadText(file);
        break;
    }
    return RecordReadOk;
}

// Text of the registry value HKLM\Software\Quillfen\Setwright "InstallerVersion", or
// false when it cannot be read.
bool ReadInstallerVersion(char* out, DWORD capacity) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, InstallerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = capacity - 1;
    std::memset(out, 0, capacity);
    LONG r = RegQueryValueExA(key, InstallerVersionValue, nullptr, &type, reinterpret_cast<BYTE*>(out),
                              &size);
    RegCloseKey(key);
    out[capacity - 1] = 0;
    return r == ERROR_SUCCESS;
}

// Whether this run places its uninstaller copy at the header's UninstallerPath and stamps
// its version: not when the installed copy is at least as new and present.
int UninstallerStamp(const PackageHeader* header) {
    char installed[MAX_PATH + 1];
    if (!FileExists(header->UninstallerPath)) return 1;
    return ReadInstallerVersion(installed, sizeof installed) &&
                   MatchVersion(DescriptionProgramVersion, installed, VersionOlder)
               ? 0
               : 1;
}

void SetUninstallerPath(PackageHeader* header, const Component* current) {
    const char* root = current && current->RootFolder ? current->RootFolder : "";
    std::string path = std::string(root) + "\\" + UninstallerName;
    HeapFreeBlock(header->UninstallerPath);
    header->UninstallerPath = DuplicateText(path.c_str());
}

void StoreText(char** field, const char* text) {
    HeapFreeBlock(*field);
    *field = DuplicateText(text);
}

// RegisterInstallerVersion: decides whether this run places its uninstaller copy and
// stamps its version, and becomes the stamp or nothing.
void ConvertRegisterInstallerVersion(ActionRecord* r, const Component* current, int* stamp) {
    SetUninstallerPath(r->Header, current);
    *stamp = UninstallerStamp(r->Header);
    if (*stamp == 0) {
        r->Type = Done;
        return;
    }
    r->Type = SetRegistryValueFixed;
    r->Root = 200;
    r->ValueType = REG_SZ;
    r->Options = 0;
    StoreText(&r->Name, InstallerVersionValue);
    StoreText(&r->Data, DescriptionProgramVersion);
    r->ValueSize = static_cast<DWORD>(std::strlen(DescriptionProgramVersion));
}

// InstallUninstaller: the copy of the running program, or nothing. sized: the record's
// NewSize already counts the copy (a conversion done again).
void ConvertInstallUninstaller(ActionRecord* r, int stamp, bool sized) {
    if (stamp == 0) {
        r->Type = Done;
        return;
    }
    r->Type = CopyUninstaller;
    std::string source = ProgramFilePath();
    StoreText(&r->SourcePath, source.c_str());
    StoreText(&r->TargetPath, r->Header->UninstallerPath ? r->Header->UninstallerPath : "");
    if (!FileExists(r->SourcePath))
        ReportFatalError(LoadMessageText(11010), reinterpret_cast<intptr_t>(r->SourcePath), 0, 0);
    // Only the program part of a program that carries a package is copied.
    if (!sized) r->NewSize += StubSize != 0 ? StubSize : GetFileSizeByName(r->SourcePath);
}

// One location text of SetComponentLocation: an empty component field takes it, a
// different one is a conflict.
bool MergeLocation(const char* text, char** field) {
    if (IsEmpty(text)) return false;
    if (IsEmpty(*field)) {
        HeapFreeBlock(*field);
        *field = DuplicateText(text);
        return true;
    }
    if (!SameText(*field, text)) ReportConflict();
    return false;
}

}  // namespace

int ReadRecordFields(BufferedFile* file, ActionRecord* r, char* buffer) {
    const DWORD v = FormatVersion;
    BYTE room[MaxRecordFields];
    int count = 0;
    const BYTE* fields = FieldLayout(r->Type, v, room, &count);
    if (!fields) return RecordCodeNotInFile;

    // The common bytes in stream order: Phase (2.0.1), Scope (2.1.3), Resolved (2.0.4).
    BYTE common[3] = {0xFF, 0xFF, 0xFF};
    const int stored = (v >= PhaseByteFormat) + (v >= ScopeByteFormat) + (v >= ResolvedByteFormat);
    if (stored) ReadDescriptionBlock(file, common, static_cast<DWORD>(stored));
    int next = 0;
    r->Phase = v >= PhaseByteFormat ? static_cast<char>(common[next++]) : 0;
    if (static_cast<signed char>(r->Phase) < 0x20) r->Phase = 'N';
    r->Scope = v >= ScopeByteFormat ? static_cast<char>(common[next++]) : 0;
    r->Resolved = v >= ResolvedByteFormat ? static_cast<char>(common[next++]) : '-';
    if (r->Resolved != 'R') r->Resolved = '-';

    ApplyRecordDefaults(r, v);
    for (int i = 0; i < count; ++i) {
        int result = ReadField(file, r, fields[i], buffer);
        if (result != RecordReadOk) return result;
    }

    // The result slots are the one-digit variables 0 to 9.
    if (r->Type == SetVariable && r->ValueType > 9) return RecordSlotOutOfRange;
    if (r->Type == AskUser && r->Param == 0xFF && (r->ValueType & 0x0F) > 9) return RecordSlotOutOfRange;
    return RecordReadOk;
}

namespace {

// The components of the header last looked up, by folded name (the first of a name wins,
// as a scan of the list would find it), so that a record list naming many components costs
// one lookup per record instead of a scan with a comparison per component.
struct ComponentIndex {
    const PackageHeader* header = nullptr;
    const Component* first = nullptr;  // the list head the index was built from
    Component* last = nullptr;         // the last component indexed
    std::unordered_map<std::string, Component*> byName;
};
ComponentIndex g_componentIndex;

// The index brought up to date with header's list: rebuilt for another header or list,
// extended by components linked since.
ComponentIndex& IndexedComponents(PackageHeader* header) {
    ComponentIndex& index = g_componentIndex;
    if (index.header != header || index.first != header->ComponentList) {
        index = ComponentIndex{};
        index.header = header;
        index.first = header->ComponentList;
    }
    for (Component* c = index.last ? index.last->Next : header->ComponentList; c; c = c->Next) {
        index.byName.emplace(FoldCase(c->Name ? c->Name : ""), c);
        index.last = c;
    }
    return index;
}

}  // namespace

void ForgetComponentIndex(const PackageHeader* header) {
    if (g_componentIndex.header == header) g_componentIndex = ComponentIndex{};
}

Component* FindOrAddComponent(PackageHeader* header, const char* name) {
    if (!name) name = "";
    ComponentIndex& index = IndexedComponents(header);
    std::string key = FoldCase(name);
    auto found = index.byName.find(key);
    if (found != index.byName.end()) return found->second;
    Component* c = static_cast<Component*>(HeapAllocZero(sizeof(Component)));
    (index.last ? index.last->Next : header->ComponentList) = c;
    if (!index.first) index.first = c;
    index.last = c;
    index.byName.emplace(std::move(key), c);
    c->Name = DuplicateText(name);

    const bool windows = SameText(name, "Windows");
    const bool system = SameText(name, "Windows System");
    if (windows || system) {
        char folder[FolderBufferSize] = "";
        UINT n = windows ? GetWindowsDirectoryA(folder, FolderBufferSize)
                         : GetSystemDirectoryA(folder, FolderBufferSize);
        if (n == 0 || n >= FolderBufferSize) folder[0] = 0;
        // A folder at a drive root reads "C:".
        if (folder[0]) {
            char* last = CharPrevA(folder, folder + std::strlen(folder));
            if (*last == '\\' && last[1] == 0) *last = 0;
        }
        c->Key = DuplicateText(SystemComponentKey);
        c->RootFolder = DuplicateText(folder);
    }
    return c;
}

// What the running LoadDescription has read: its own header (until a merge with the
// existing header frees it) and its records.
namespace {
struct LoadInProgress {
    PackageHeader* ownHeader = nullptr;
    ActionRecord* first = nullptr;
};
LoadInProgress g_loading;
}  // namespace

ActionRecord* LoadDescription(BufferedFile* file, PackageHeader* existingHeader, char origin) {
    if (!CheckDescriptionIntegrity(file)) return nullptr;

    PackageHeader* header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    g_loading = LoadInProgress{header, nullptr};
    ReadPackageHeader(file, header, existingHeader ? 11070 : 11007);
    // The level this file's packed data was written at (taken before a merged header
    // replaces this one): a package is always deflated; uninstall data holds backups at
    // its BackupCompression digit.
    int storedLevel = PackageDataLevel;
    if (header->PackageKind == 'U' && header->BackupCompression >= '0' && header->BackupCompression <= '9')
        storedLevel = header->BackupCompression - '0';
    if (existingHeader) {
        if (!SameText(header->PackageName, existingHeader->PackageName) ||
            !SameText(header->ProductName, existingHeader->ProductName) ||
            !MatchVersion(header->ProductVersion, existingHeader->ProductVersion,
                          static_cast<int>(existingHeader->VersionMatch)))
            ReportConflict();
        FreePackageHeader(header);
        header = existingHeader;
        g_loading.ownHeader = nullptr;
    } else {
        header->PendingRenames = ReadPendingRenames();
    }

    int marker = 0;
    Component* current = nullptr;
    int stamp = 0;
    ActionRecord* first = nullptr;
    ActionRecord** tail = &first;

    for (int type = ReadDescriptionByte(file); type > 0; type = ReadDescriptionByte(file)) {
        ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        *tail = r;
        tail = &r->Next;
        g_loading.first = first;
        r->Header = header;
        r->Component = current;
        r->Type = static_cast<DWORD>(type);
        r->LoadedType = r->Type;
        r->AfterMarker = marker;
        r->Origin = origin;
        r->StoredLevel = storedLevel;
        if (ReadRecordFields(file, r, g_recordBuffer) != RecordReadOk) ReportDamagedDescription(file);

        switch (r->Type) {
        case BeginComponent:
            current = FindOrAddComponent(header, r->Text);
            r->Component = current;
            // Records in front of the first BeginComponent belong to the first component.
            for (ActionRecord* p = first; p && !p->Component; p = p->Next) p->Component = current;
            break;
        case SetComponentVersion:
            if (IsEmpty(r->Text)) break;
            if (!current) ReportDamagedDescription(file);
            if (current->Version &&
                !MatchVersion(r->Text, current->Version, static_cast<int>(current->VersionMatch)))
                ReportConflict();
            HeapFreeBlock(current->Version);
            current->Version = DuplicateText(r->Text);
            current->VersionMatch = r->Param;
            break;
        case SetComponentName:
            if (IsEmpty(r->Text)) break;
            if (!current) ReportDamagedDescription(file);
            if (!current->DisplayName) current->DisplayName = DuplicateText(r->Text);
            break;
        case SetComponentLocation:
            if (r->Name && r->Name[0] == '*') {
                std::memmove(r->Name, r->Name + 1, std::strlen(r->Name));
                r->Options = 'O';
            }
            if (IsEmpty(r->Name) && IsEmpty(r->Data) && IsEmpty(r->SourcePath)) break;
            if (!current) ReportDamagedDescription(file);
            if (MergeLocation(r->Name, &current->LocationTemplate)) current->LocationKind = static_cast<char>(r->Options);
            MergeLocation(r->Data, &current->LocationValue);
            MergeLocation(r->SourcePath, &current->RequiredFile);
            break;
        case RegisterInstallerVersion:
            ConvertRegisterInstallerVersion(r, current, &stamp);
            break;
        case InstallUninstaller:
            ConvertInstallUninstaller(r, stamp, false);
            break;
        case BeginUninstallSection:
            r->AfterMarker = 0;
            marker = 1;
            break;
        default:
            break;
        }
    }
    // An empty list is no list; its own header is not kept either.
    if (!first && header != existingHeader) FreePackageHeader(header);
    g_loading = LoadInProgress{};
    return first;
}

void FreeLoadInProgress() {
    const LoadInProgress loading = g_loading;
    g_loading = LoadInProgress{};
    FreeRecordList(loading.first);
    if (loading.ownHeader) FreePackageHeader(loading.ownHeader);
}

void FreeRecordList(ActionRecord* r) {
    while (r) {
        ActionRecord* next = r->Next;
        char* texts[] = {r->Name, r->Data, r->BackupPath, r->SourcePath, r->TargetPath, r->Text};
        for (char* t : texts) HeapFreeBlock(t);
        for (char* t : r->Extra) HeapFreeBlock(t);
        HeapFreeBlock(r);
        r = next;
    }
}

void PlaceUninstallerCopy(ActionRecord* list) {
    int stamp = 0;
    for (ActionRecord* r = list; r; r = r->Next) {
        if (r->LoadedType == RegisterInstallerVersion && r->Origin == 'I') {
            ConvertRegisterInstallerVersion(r, r->Component, &stamp);
        } else if (r->LoadedType == InstallUninstaller && r->Origin == 'I') {
            const bool sized = r->Type == CopyUninstaller;
            ConvertInstallUninstaller(r, stamp, sized);
        }
    }
}
