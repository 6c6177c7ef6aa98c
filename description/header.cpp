// The package header record: magic, kind, format version, FieldsOffset, then the header
// fields, read into a PackageHeader and written back into uninstall data.
#include <cstring>

#include "description/container.h"
#include "description/records.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/system.h"

using namespace winapi;

// Reads the header record into a PackageHeader, writes it back and frees it. The record has a
// short start (magic, kind, version, offset) and a block of fields that the offset points to. A
// writer calls WriteDescriptionStartFor first, which remembers where the offset stands, and later
// WritePackageHeaderFor, which places the fields at the current stream position and fills the
// offset in. That memory is shared by the whole process, so only one file can be between the two
// calls. Reader and writer must keep the same field order and version gates, because the fields
// carry no tags.
char LoadedRestoreAttributes = 'R';

namespace {

constexpr DWORD MagicCapacity = 32;

// Gates of the header items.
constexpr DWORD RestoreAttributesFormat = 0x20107;
// Versions are packed one byte per part, so 0x2010A means 2.1.10 and a plain number comparison
// puts them in order. Moving a gate changes how existing files are read.
constexpr DWORD ProductTitleFormat = 0x20002;
constexpr DWORD ProductUninstallKeyFormat = 0x2010A;
constexpr DWORD FullTablesFormat = 0x30001;
constexpr int ShortTableSize = 8;

// Where the FieldsOffset placeholder stands, and the key it was written with.
DWORD g_placeholderPosition = 0;
BYTE g_placeholderKey = 0;

// The shared buffer is overwritten by the next text, so the header gets its own copy. A text too
// long for the buffer is cut, but the stream still passes all of it and the next field is read
// from the right place.
char* ReadHeaderText(BufferedFile* file, char* buffer) {
    ReadDescriptionString(file, buffer, HeaderStringCapacity);
    return DuplicateText(buffer);
}

char ReadHeaderByte(BufferedFile* file) { return static_cast<char>(ReadDescriptionByte(file)); }

int TableSize(DWORD formatVersion) {
    return formatVersion >= FullTablesFormat ? PackageTableSize : ShortTableSize;
}

}  // namespace

// Expects the stream at the first payload byte. The header is cleared without freeing anything, so
// blocks it still owns would be lost.
void ReadPackageHeader(BufferedFile* file, PackageHeader* header, DWORD refusalMessage) {
    std::memset(header, 0, sizeof *header);
    header->StagedNameCounter = 0xF000;
    FormatVersion = 0;  // the magic has a one-byte length

    char magic[MagicCapacity];
    DWORD n = ReadDescriptionString(file, magic, MagicCapacity);
    // n is the full stored length, so a longer string that merely begins with the magic is refused
    // as well.
    if (n != DescriptionMagicLength || std::memcmp(magic, DescriptionMagic, DescriptionMagicLength) != 0)
        ReportFatalError(LoadMessageText(11037), 0, 0, 0);

    int kind = ReadDescriptionByte(file);
    if (kind != (UninstallMode ? 'U' : 'I')) ReportFatalError(LoadMessageText(refusalMessage), 0, 0, 0);
    header->PackageKind = static_cast<char>(kind);

    DWORD version = 0;
    // The highest part comes first: bytes 2, 1, 7 give 0x20107, the first version that stores
    // RestoreAttributes.
    for (int i = 0; i < 3; ++i) version = (version << 8) | static_cast<BYTE>(ReadDescriptionByte(file));
    if (version > NewestFormatVersion) ReportFatalError(LoadMessageText(refusalMessage), 0, 0, 0);
    // Set only after the version is accepted, and before the first header text, because it selects
    // how string lengths are decoded.
    FormatVersion = version;

    DWORD fieldsOffset = ReadDescriptionU32(file);
    // The offset counts from the container start, so it holds for a package appended to the
    // program too. The seek also sets the key with which the fields were begun.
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
    // An older file gets a second copy of the name, not the same pointer, because
    // FreePackageHeader frees both fields.
    header->ProductTitle = version >= ProductTitleFormat ? ReadHeaderText(file, buffer)
                                                         : DuplicateText(header->ProductName);
    header->ProductVersion = ReadHeaderText(file, buffer);
    header->PackageName = ReadHeaderText(file, buffer);
    header->PackageDescription = ReadHeaderText(file, buffer);
    header->PackageDisplayName = ReadHeaderText(file, buffer);
    header->PackageText4 = ReadHeaderText(file, buffer);
    header->PackageVersion = ReadHeaderText(file, buffer);
    header->PackageKindWord = ReadHeaderText(file, buffer);
    // The flag is only ever raised here; a value set earlier survives a package of another kind.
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
    // Each slot gets a block of its own, even when the file is too old to hold it. Before 3.0.1,
    // entries 0 to 7 are read and the others become empty texts.
    for (char** table : tables)
        for (int i = 0; i < PackageTableSize; ++i)
            table[i] = i < stored ? ReadHeaderText(file, buffer) : DuplicateText("");

    // Items 21 and 22: the running programs, in file order.
    int count = static_cast<BYTE>(ReadDescriptionByte(file));
    // tail points at the link to fill next, so nodes are appended without walking the list. The
    // zeroed node already ends it.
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

// Each step runs only if those before it succeeded. The magic is written with the length rule of
// version 0, since a reader meets it before it knows the version.
int WriteDescriptionStartFor(BufferedFile* file, char kind, const char* kindText, DWORD formatVersion) {
    int ok = WriteDescriptionTextHeader(file, kindText);
    ok = ok && WriteDescriptionBytesForVersion(file, DescriptionMagic, DescriptionMagicLength, 0);
    ok = ok && WriteDescriptionByte(file, static_cast<BYTE>(kind));
    ok = ok && WriteDescriptionByte(file, static_cast<BYTE>(formatVersion >> 16));
    ok = ok && WriteDescriptionByte(file, static_cast<BYTE>(formatVersion >> 8));
    ok = ok && WriteDescriptionByte(file, static_cast<BYTE>(formatVersion));
    g_placeholderKey = StreamKey;
    // Taken before the four offset bytes are written, as writing moves both values. The start
    // takes 1 + 18 + 1 + 3 = 23 bytes, so the offset stands at DescriptionBase + 0x117.
    g_placeholderPosition = StreamPosition;
    return ok && WriteDescriptionU32(file, 0);
}

// Must follow WriteDescriptionStartFor on the same file and with the same version, because the
// version stored there tells the reader which fields to expect.
int WritePackageHeaderFor(BufferedFile* file, const PackageHeader* h, DWORD v) {
    // The placeholder was written in sequence, so its key is the remembered one, not the
    // key of a seek to its position. Whatever followed it started at a seek position,
    // so rewriting it changes no later byte.
    // A seek writes out what is buffered: the writes before it are checked here, the
    // rewritten placeholder by the position the seek back reaches.
    const DWORD fields = TellDescription();
    int ok = FlushBufferedFile(file);
    SeekDescription(file, g_placeholderPosition);
    StreamKey = g_placeholderKey;
    // Fields at 0x8400 in a container based at 0x8000 are recorded as 0x400; the reader adds the
    // base again.
    ok = ok && WriteDescriptionU32(file, fields - DescriptionBase);
    // Besides returning to the fields, this sets the key a reader will have after its own seek
    // there.
    SeekDescription(file, fields);
    ok = ok && SeekBufferedFile(file, 0, nullptr, FILE_CURRENT) == fields;

    // Both helpers share ok, so after the first failed write nothing more is written and the
    // result is 0.
    auto text = [&](const char* t) { ok = ok && WriteDescriptionStringForVersion(file, t, v); };
    auto byte = [&](char c) { ok = ok && WriteDescriptionByte(file, static_cast<BYTE>(c)); };
    byte(static_cast<char>(h->VersionMatch));
    const char options[] = {h->UninstallEntryKind, h->UninstallDataMode, h->OptionByte3,
                            h->UninstallEntryMode, h->BackupCompression, h->OptionByte6};
    for (char c : options) byte(c);
    // A field the version lacks is left out entirely; even an empty one would shift everything
    // after it for the reader.
    if (v >= RestoreAttributesFormat) byte(h->RestoreAttributes);

    text(h->HeaderText1);
    text(h->ProductName);
    if (v >= ProductTitleFormat) text(h->ProductTitle);
    text(h->ProductVersion);
    text(h->PackageName);
    text(h->PackageDescription);
    text(h->PackageDisplayName);
    text(h->PackageText4);
    text(h->PackageVersion);
    text(h->PackageKindWord);
    text(h->BuildDate);
    text(h->BackupComponent);
    text(h->HeaderText2);
    if (v >= ProductUninstallKeyFormat) text(h->ProductUninstallKey);

    char* const* tables[3] = {h->ExemptPackagesA, h->ExemptPackagesB, h->PackageListC};
    const int stored = TableSize(v);
    for (char* const* table : tables)
        for (int i = 0; i < stored; ++i) text(table[i]);

    // The count is one byte: at most 255 programs are written.
    int count = 0;
    // The list is cut to what the count byte can state: of 300 programs the first 255 are written,
    // and the loop below stops at the same number.
    for (const RunningProgram* p = h->RunningProgramList; p && count < 255; p = p->Next) ++count;
    byte(static_cast<char>(count));
    const RunningProgram* p = h->RunningProgramList;
    for (int i = 0; i < count; ++i, p = p->Next) {
        text(p->TitlePattern);
        text(p->ClassPattern);
        text(p->DisplayName);
    }
    return ok ? 1 : 0;
}

// Pairs with WritePackageHeader, which uses the same version. The kind 'U' is accepted by
// ReadPackageHeader only in UninstallMode.
int WriteDescriptionStart(BufferedFile* file, const PackageHeader*) {
    return WriteDescriptionStartFor(file, 'U', UninstallationKindText, NewestFormatVersion);
}

int WritePackageHeader(BufferedFile* file, const PackageHeader* header) {
    return WritePackageHeaderFor(file, header, NewestFormatVersion);
}

// Releases the header together with all it owns, so h must itself be a heap block and no pointer
// taken from it may be used afterwards. The component index is dropped first, while the components
// still exist.
void FreePackageHeader(PackageHeader* h) {
    ForgetComponentIndex(h);
    if (!h) return;
    // Every text must be a separate block: two fields sharing one pointer would free it twice.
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
        // The link is saved first, since the node holding it is freed before the loop moves on;
        // the two lists below do the same.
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
