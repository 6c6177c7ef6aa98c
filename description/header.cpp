// The package header record: magic, kind, format version, FieldsOffset, then the header
// fields, read into a PackageHeader and written back into uninstall data.
#include <cstring>

#include "description/container.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/system.h"

using namespace winapi;

char LoadedRestoreAttributes = 'R';

namespace {

constexpr DWORD MagicCapacity = 32;

// Gates of the header items.
constexpr DWORD RestoreAttributesFormat = 0x20107;
constexpr DWORD ProductTitleFormat = 0x20002;
constexpr DWORD ProductUninstallKeyFormat = 0x2010A;
constexpr DWORD FullTablesFormat = 0x30001;
constexpr int ShortTableSize = 8;

// Where the FieldsOffset placeholder stands, and the key it was written with.
DWORD g_placeholderPosition = 0;
BYTE g_placeholderKey = 0;

char* ReadHeaderText(BufferedFile* file, char* buffer) {
    ReadDescriptionString(file, buffer, HeaderStringCapacity);
    return DuplicateText(buffer);
}

char ReadHeaderByte(BufferedFile* file) { return static_cast<char>(ReadDescriptionByte(file)); }

int TableSize(DWORD formatVersion) {
    return formatVersion >= FullTablesFormat ? PackageTableSize : ShortTableSize;
}

}  // namespace

void ReadPackageHeader(BufferedFile* file, PackageHeader* header, DWORD refusalMessage) {
    std::memset(header, 0, sizeof *header);
    header->StagedNameCounter = 0xF000;
    FormatVersion = 0;  // the magic has a one-byte length

    char magic[MagicCapacity];
    DWORD n = ReadDescriptionString(file, magic, MagicCapacity);
    if (n != DescriptionMagicLength || std::memcmp(magic, DescriptionMagic, DescriptionMagicLength) != 0)
        ReportFatalError(LoadMessageText(11037), 0, 0, 0);

    int kind = ReadDescriptionByte(file);
    if (kind != (UninstallMode ? 'U' : 'I')) ReportFatalError(LoadMessageText(refusalMessage), 0, 0, 0);
    header->PackageKind = static_cast<char>(kind);

    DWORD version = 0;
    for (int i = 0; i < 3; ++i) version = (version << 8) | static_cast<BYTE>(ReadDescriptionByte(file));
    if (version > NewestFormatVersion) ReportFatalError(LoadMessageText(refusalMessage), 0, 0, 0);
    FormatVersion = version;

    DWORD fieldsOffset = ReadDescriptionU32(file);
    SeekDescription(file, DescriptionBase + fieldsOffset);

    // Items 5 to 8: the match code and the option bytes.
    header->VersionMatch = static_cast<BYTE>(ReadDescriptionByte(file));
    header->UninstallEntryKind = ReadHeaderByte(file);
    header->UninstallDataMode = ReadHeaderByte(file);
    header->OptionByte3 = ReadHeaderByte(file);
    header->UninstallEntryMode = ReadHeaderByte(file);
    header->BackupCompression = ReadHeaderByte(file);
    header->OptionByte6 = ReadHeaderByte(file);
    header->RestoreAttributes = version >= RestoreAttributesFormat ? ReadHeaderByte(file) : 'R';
    LoadedRestoreAttributes = header->RestoreAttributes;

    // Items 9 to 19: the texts.
    // The reading buffer stays allocated across calls: a refusal ends the read anywhere.
    static char* const buffer = static_cast<char*>(HeapAllocZero(HeaderStringCapacity));
    header->HeaderText1 = ReadHeaderText(file, buffer);
    header->ProductName = ReadHeaderText(file, buffer);
    header->ProductTitle = version >= ProductTitleFormat ? ReadHeaderText(file, buffer)
                                                         : DuplicateText(header->ProductName);
    header->ProductVersion = ReadHeaderText(file, buffer);
    header->PackageName = ReadHeaderText(file, buffer);
    header->PackageDescription = ReadHeaderText(file, buffer);
    header->PackageDisplayName = ReadHeaderText(file, buffer);
    header->PackageText4 = ReadHeaderText(file, buffer);
    header->PackageVersion = ReadHeaderText(file, buffer);
    header->PackageKindWord = ReadHeaderText(file, buffer);
    if (!MendkitPackage && (EqualNoCase(header->PackageKindWord, "mendkit") ||
                            EqualNoCase(header->PackageKindWord, "mend")))
        MendkitPackage = 1;
    header->BuildDate = ReadHeaderText(file, buffer);
    header->BackupComponent = ReadHeaderText(file, buffer);
    header->HeaderText2 = ReadHeaderText(file, buffer);
    header->ProductUninstallKey = version >= ProductUninstallKeyFormat ? ReadHeaderText(file, buffer)
                                                                      : DuplicateText("");

    // Item 20: the three tables; entries the file does not hold are empty texts.
    char** tables[3] = {header->ExemptPackagesA, header->ExemptPackagesB, header->PackageListC};
    const int stored = TableSize(version);
    for (char** table : tables)
        for (int i = 0; i < PackageTableSize; ++i)
            table[i] = i < stored ? ReadHeaderText(file, buffer) : DuplicateText("");

    // Items 21 and 22: the running programs, in file order.
    int count = static_cast<BYTE>(ReadDescriptionByte(file));
    RunningProgram** tail = &header->RunningProgramList;
    for (int i = 0; i < count; ++i) {
        RunningProgram* node = static_cast<RunningProgram*>(HeapAllocZero(sizeof(RunningProgram)));
        node->TitlePattern = ReadHeaderText(file, buffer);
        node->ClassPattern = ReadHeaderText(file, buffer);
        node->DisplayName = ReadHeaderText(file, buffer);
        *tail = node;
        tail = &node->Next;
    }
}

void WriteDescriptionStartFor(BufferedFile* file, char kind, const char* kindText, DWORD formatVersion) {
    WriteDescriptionTextHeader(file, kindText);
    WriteDescriptionBytesForVersion(file, DescriptionMagic, DescriptionMagicLength, 0);
    WriteDescriptionByte(file, static_cast<BYTE>(kind));
    WriteDescriptionByte(file, static_cast<BYTE>(formatVersion >> 16));
    WriteDescriptionByte(file, static_cast<BYTE>(formatVersion >> 8));
    WriteDescriptionByte(file, static_cast<BYTE>(formatVersion));
    g_placeholderKey = StreamKey;
    g_placeholderPosition = StreamPosition;
    WriteDescriptionU32(file, 0);
}

void WritePackageHeaderFor(BufferedFile* file, const PackageHeader* h, DWORD v) {
    // The placeholder was written in sequence, so its key is the remembered one, not the
    // key of a seek to its position. Whatever followed it started at a seek position,
    // so rewriting it changes no later byte.
    const DWORD fields = TellDescription();
    SeekDescription(file, g_placeholderPosition);
    StreamKey = g_placeholderKey;
    WriteDescriptionU32(file, fields - DescriptionBase);
    SeekDescription(file, fields);

    WriteDescriptionByte(file, static_cast<BYTE>(h->VersionMatch));
    const char options[] = {h->UninstallEntryKind, h->UninstallDataMode, h->OptionByte3,
                            h->UninstallEntryMode, h->BackupCompression, h->OptionByte6};
    for (char c : options) WriteDescriptionByte(file, static_cast<BYTE>(c));
    if (v >= RestoreAttributesFormat) WriteDescriptionByte(file, static_cast<BYTE>(h->RestoreAttributes));

    WriteDescriptionStringForVersion(file, h->HeaderText1, v);
    WriteDescriptionStringForVersion(file, h->ProductName, v);
    if (v >= ProductTitleFormat) WriteDescriptionStringForVersion(file, h->ProductTitle, v);
    WriteDescriptionStringForVersion(file, h->ProductVersion, v);
    WriteDescriptionStringForVersion(file, h->PackageName, v);
    WriteDescriptionStringForVersion(file, h->PackageDescription, v);
    WriteDescriptionStringForVersion(file, h->PackageDisplayName, v);
    WriteDescriptionStringForVersion(file, h->PackageText4, v);
    WriteDescriptionStringForVersion(file, h->PackageVersion, v);
    WriteDescriptionStringForVersion(file, h->PackageKindWord, v);
    WriteDescriptionStringForVersion(file, h->BuildDate, v);
    WriteDescriptionStringForVersion(file, h->BackupComponent, v);
    WriteDescriptionStringForVersion(file, h->HeaderText2, v);
    if (v >= ProductUninstallKeyFormat) WriteDescriptionStringForVersion(file, h->ProductUninstallKey, v);

    char* const* tables[3] = {h->ExemptPackagesA, h->ExemptPackagesB, h->PackageListC};
    const int stored = TableSize(v);
    for (char* const* table : tables)
        for (int i = 0; i < stored; ++i) WriteDescriptionStringForVersion(file, table[i], v);

    // The count is one byte: at most 255 programs are written.
    int count = 0;
    for (const RunningProgram* p = h->RunningProgramList; p && count < 255; p = p->Next) ++count;
    WriteDescriptionByte(file, static_cast<BYTE>(count));
    const RunningProgram* p = h->RunningProgramList;
    for (int i = 0; i < count; ++i, p = p->Next) {
        WriteDescriptionStringForVersion(file, p->TitlePattern, v);
        WriteDescriptionStringForVersion(file, p->ClassPattern, v);
        WriteDescriptionStringForVersion(file, p->DisplayName, v);
    }
}

void WriteDescriptionStart(BufferedFile* file, const PackageHeader*) {
    WriteDescriptionStartFor(file, 'U', UninstallationKindText, NewestFormatVersion);
}

void WritePackageHeader(BufferedFile* file, const PackageHeader* header) {
    WritePackageHeaderFor(file, header, NewestFormatVersion);
}

void FreePackageHeader(PackageHeader* h) {
    ForgetComponentIndex(h);
    if (!h) return;
    char* texts[] = {h->PackageName, h->PackageDescription, h->PackageDisplayName, h->PackageText4,
                     h->PackageVersion, h->HeaderText1, h->ProductName, h->ProductTitle,
                     h->ProductVersion, h->PackageKindWord, h->UninstallerPath, h->BackupComponent,
                     h->ProductKey, h->ProductVersionKey, h->BuildDate, h->HeaderText2,
                     h->ProductUninstallKey};
    for (char* t : texts) HeapFreeBlock(t);
    for (int i = 0; i < PackageTableSize; ++i) {
        HeapFreeBlock(h->ExemptPackagesA[i]);
        HeapFreeBlock(h->ExemptPackagesB[i]);
        HeapFreeBlock(h->PackageListC[i]);
    }
    for (char* t : h->ResultSlots) HeapFreeBlock(t);
    for (RunningProgram* p = h->RunningProgramList; p;) {
        RunningProgram* next = p->Next;
        HeapFreeBlock(p->TitlePattern);
        HeapFreeBlock(p->ClassPattern);
        HeapFreeBlock(p->DisplayName);
        HeapFreeBlock(p);
        p = next;
    }
    for (Component* c = h->ComponentList; c;) {
        Component* next = c->Next;
        char* ctexts[] = {c->Name, c->DisplayName, c->Version, c->Key, c->RootFolder,
                          c->LocationTemplate, c->LocationValue, c->RequiredFile};
        for (char* t : ctexts) HeapFreeBlock(t);
        HeapFreeBlock(c);
        c = next;
    }
    for (PendingRename* r = h->PendingRenames; r;) {
        PendingRename* next = r->Next;
        HeapFreeBlock(r->Source);
        HeapFreeBlock(r->Destination);
        HeapFreeBlock(r);
        r = next;
    }
    HeapFreeBlock(h);
}
