// The data model of a loaded description file: the package header, the record list and
// the components the records name, with the readers that build them (header and record
// loader), the header writers of uninstall data, and the field layout of every record
// type at every format version (shared by the loader, the package builder and the
// inspector, so that what is written is exactly what is read).
#pragma once
#include <cstdint>

#include "platform/platform.h"
#include "winapi/types.h"

// ---------------------------------------------------------------- record types

// The 8-bit record code. 0 ends a record list. The codes marked "memory only" are made
// by the loader, the prepare phase or the executor and never appear in a file.
enum RecordType : winapi::DWORD {
    BeginComponent = 0x82,
    AskUser = 0x8C,
    If = 0x8D,
    IfNot = 0x8E,
    Else = 0x8F,
    EndIf = 0x90,
    SetVariable = 0x91,
    SetComponentVersion = 0x9B,
    SetComponentName = 0x9C,
    SetComponentLocation = 0x9D,
    AbortInstall = 0x9E,
    RegisterInstallerVersion = 0xA0,
    InstallUninstaller = 0xA1,
    BeginUninstallSection = 0xA5,
    KeepMarker = 0xA6,
    SetEnvironmentVariable = 0xA7,
    RequestReboot = 0xA8,
    InstallFileConfirm = 0xAA,
    InstallFile = 0xAB,
    ReplaceFile = 0xAC,
    RestoreFile = 0xAD,
    RemoveFileToData = 0xAE,
    MoveFile = 0xAF,
    CreateDirectory = 0xB0,
    RemoveDirectory = 0xB1,
    DeclareReadme = 0xB2,
    CreateShortcut = 0xB3,
    RemoveInstalledFile = 0xB4,  // memory only
    DeleteFile = 0xB5,
    CreateUninstallData = 0xB6,
    OpenUninstallData = 0xB7,
    CloseUninstallData = 0xB8,
    CleanUninstallData = 0xB9,   // memory only
    DeleteFileToBackup = 0xBA,
    RemoveDirectoryLate = 0xBB,
    RevertRestoredFile = 0xBC,   // memory only
    DeleteFileNoBackup = 0xBD,   // memory only
    OpenRegistryKey = 0xBE,
    SetRegistryValue = 0xBF,
    DeleteRegistryValue = 0xC0,
    Placeholder = 0xC1,
    DeleteRegistryKeyIfEmpty = 0xC2,
    DeleteRegistryKeyTree = 0xC3,
    SetUninstallDataValue = 0xC4,
    OpenProductKey = 0xC5,
    OpenPackageKey = 0xC6,
    AddToolMenuEntry = 0xC7,
    RegisterUninstallCommand = 0xD2,
    UnregisterUninstallCommand = 0xD3,
    AddSharedDllRef = 0xD4,
    ReleaseSharedDllRef = 0xD5,
    CopyUninstaller = 0xDD,      // memory only
    SetRegistryValueFixed = 0xDE,
    InstallPackedFileConfirm = 0xDF,
    InstallPackedFile = 0xE0,
    ReplacePackedFile = 0xE2,
    InstallFileReversible = 0xE3,
    RemoveFileReversible = 0xE4,
    SaveFileToData = 0xE5,
    RunProgram = 0xE6,
    OpenDocument = 0xE7,
    CallDllFunction = 0xE8,
    InstallPackage = 0xE9,
    SpaceHint = 0xEA,
    InstallPackageQuiet = 0xEB,
    SetStatusText = 0xF0,
    ExtractTempFile = 0xF1,
    InstallLocalFileConfirm = 0xF2,
    InstallLocalFile = 0xF3,
    ReplaceLocalFile = 0xF4,
    Done = 0xFA,
};

// Name of a record type ("InstallPackedFile"), or null for a code without one.
const char* RecordTypeName(winapi::DWORD type);
// Code of a record type name (exact spelling), or 0 when there is none.
winapi::DWORD RecordTypeFromName(const char* name);

// ---------------------------------------------------------------- components

struct Component {
    Component* Next;             // next in the header's list, in order of first mention
    char* Name;                  // from BeginComponent
    char* DisplayName;           // from SetComponentName
    char* Version;               // required version, from SetComponentVersion
    char* Key;                   // registry key (product locator, or fixed for system components)
    char* RootFolder;            // root folder (product locator, or fixed for system components)
    char* LocationTemplate;      // from SetComponentLocation
    char* LocationValue;         // value name holding the folder
    char* RequiredFile;          // file that must exist in the folder found
    char LocationKind;           // Options of the SetComponentLocation that set the template
    winapi::DWORD VersionMatch;  // relation code for Version
    int32_t Absent;              // an optional component that is not installed
    winapi::DWORD TempNameCounter;  // temporary names made for this component in this run
};

// ---------------------------------------------------------------- package header

struct RunningProgram {
    RunningProgram* Next;
    char* TitlePattern;   // window title pattern ("*" accepts any title)
    char* ClassPattern;   // window class pattern
    char* DisplayName;    // name shown in the "close this application" message
};

// One boot-time rename already pending on the machine.
struct PendingRename {
    PendingRename* Next;
    winapi::DWORD Unused;     // always 0
    char* Source;
    char* Destination;        // null when the operation deletes Source
    int32_t ReplaceExisting;  // the NT entry carried the "!" marker of a replacing move
};

constexpr int PackageTableSize = 64;
constexpr int ResultSlotCount = 10;

struct PackageHeader {
    char* PackageName;
    char* PackageDescription;
    char* PackageDisplayName;
    char* PackageText4;
    char* PackageVersion;
    char* ExemptPackagesA[PackageTableSize];
    char* ExemptPackagesB[PackageTableSize];
    char* PackageListC[PackageTableSize];
    char* HeaderText1;
    char* ProductName;
    char* ProductTitle;
    char* ProductVersion;
    char* PackageKindWord;
    char* UninstallerPath;     // set by the loader (RegisterInstallerVersion)
    char* BackupComponent;
    char* ProductKey;          // set by the product locator
    char* ProductVersionKey;   // set by the product locator
    char* BuildDate;
    char* HeaderText2;
    char* ResultSlots[ResultSlotCount];  // run time only
    char* ProductUninstallKey;
    char UninstallEntryKind;
    char UninstallDataMode;
    char OptionByte3;
    char UninstallEntryMode;
    char BackupCompression;
    char OptionByte6;
    char PackageKind;
    char RestoreAttributes;
    winapi::DWORD VersionMatch;
    winapi::DWORD StagedNameCounter;  // run time only; 0xF000 when the header is read
    RunningProgram* RunningProgramList;
    Component* ComponentList;
    PendingRename* PendingRenames;
};

// The RestoreAttributes byte of the header read last, for the file extraction code.
extern char LoadedRestoreAttributes;

// ---------------------------------------------------------------- records

constexpr int RecordExtraCount = 7;

struct ActionRecord {
    ActionRecord* Next;
    PackageHeader* Header;
    struct Component* Component;
    winapi::BYTE Options;
    char Phase;     // 'S', 'N' or 'E'
    char Scope;     // 'U' uninstall time, 'N' not written to uninstall data, else ordinary
    char Resolved;  // 'R' final strings, '-' strings still need expansion
    char Origin;    // 'I' package, 'U' uninstall data or undo record
    winapi::DWORD Type;
    winapi::DWORD LoadedType;  // the type code as read from the file, before any conversion
    winapi::DWORD Param;
    int32_t AfterMarker;
    winapi::DWORD OldSize;
    winapi::DWORD NewSize;
    winapi::DWORD DataOffset;   // relative to DescriptionBase
    winapi::DWORD DataLength;
    // Compression level the packed data of this record was written at, set by the loader:
    // package content is always deflated; an uninstall data file's backups carry the
    // level of its header's BackupCompression. Extraction reads at this level, never at
    // the process's current writing level.
    int StoredLevel;
    winapi::DWORD Checksum;
    winapi::DWORD FileTime[2];  // high 32 bits, then low 32 bits
    winapi::DWORD Attributes;
    winapi::DWORD SavedTime[2];  // high, low
    winapi::DWORD SavedAttributes;
    winapi::DWORD Root;          // 200 local machine, 201 current user
    winapi::DWORD ValueType;
    winapi::DWORD ValueSize;
    char* Name;
    char* Data;
    char* BackupPath;
    char* SourcePath;
    char* TargetPath;
    char* Text;
    char* Extra[RecordExtraCount];
};

// ---------------------------------------------------------------- field layout

// The fields a record carries after its common bytes, in stream order.
enum RecordField : winapi::BYTE {
    FieldOptions,         // Byte
    FieldParamByte,       // Byte
    FieldParamU32,        // U32
    FieldValueTypeByte,   // Byte
    FieldValueTypeU32,    // U32
    FieldValueSizeByte,   // Byte
    FieldValueSizeU32,    // U32
    FieldRoot,            // Byte
    FieldDataOffset,      // U32
    FieldDataLength,      // U32
    FieldNewSize,         // U32
    FieldOldSize,         // U32
    FieldChecksum,        // U32
    FieldFileTime,        // U32 high, U32 low
    FieldAttributes,      // U32
    FieldText,            // Str
    FieldName,
    FieldData,
    FieldSourcePath,
    FieldTargetPath,
    FieldExtra0,          // Str Extra[0]; FieldExtra0 + i is Extra[i]
    FieldExtra6 = FieldExtra0 + RecordExtraCount - 1,
    FieldDataBlock,       // Str of ValueSize bytes into Data (registry data)
    FieldIfOperands,      // the operands of a condition, by its Param (IfOperandLayout)
};

constexpr int MaxRecordFields = 20;

// Format versions that the readers test.
constexpr winapi::DWORD NewestFormatVersion = 0x30002;
constexpr winapi::DWORD OldestFormatVersion = 0x10000;

// Common bytes: Phase from 2.0.1, Scope from 2.1.3, Resolved from 2.0.4.
constexpr winapi::DWORD PhaseByteFormat = 0x20001;
constexpr winapi::DWORD ScopeByteFormat = 0x20103;
constexpr winapi::DWORD ResolvedByteFormat = 0x20004;

// The fields of a record of this type at formatVersion, in stream order; their count,
// or -1 for a code that may not appear in a file.
int RecordFieldLayout(winapi::DWORD type, winapi::DWORD formatVersion,
                      winapi::BYTE fields[MaxRecordFields]);
// The operands that follow the Text of If and IfNot with condition code param.
int IfOperandLayout(winapi::DWORD param, winapi::BYTE fields[2]);
// Whether a record code may appear in a file.
bool RecordCodeInFile(winapi::DWORD type);
// Is this a record whose DataOffset and DataLength name packed content of the file.
bool IsPackedFileRecord(winapi::DWORD type);
// Sets the values that fields missing at formatVersion take (SetComponentLocation
// Options '-', AbortInstall ValueSize 0xFFFF, RunProgram ValueSize 5, empty AddToolMenuEntry
// extras); other missing fields stay 0 or absent.
void ApplyRecordDefaults(ActionRecord* record, winapi::DWORD formatVersion);
// The text field of a string RecordField (Extra included); null for other fields.
char** RecordTextField(ActionRecord* record, winapi::BYTE field);

// ---------------------------------------------------------------- reading

// Buffer capacities of the readers.
constexpr winapi::DWORD HeaderStringCapacity = 0x1400;    // 5120
constexpr winapi::DWORD RecordStringCapacity = 0x32000;   // 204800

// Outcome of reading one record.
enum RecordReadResult {
    RecordReadOk = 0,
    RecordCodeNotInFile,       // a code that may not appear in a file
    RecordBlockTooLarge,       // registry data of 204800 bytes or more
    RecordSlotOutOfRange,      // SetVariable or text-entry AskUser slot above 9
};

// Reads the common bytes and the fields of a record whose Type is set, at FormatVersion,
// through buffer (RecordStringCapacity bytes). Phase, Scope and Resolved are normalised
// ('N' for a Phase below 0x20 as a signed byte, '-' for a Resolved other than 'R').
// Nothing of a refused record's fields is read past the point of refusal.
int ReadRecordFields(BufferedFile* file, ActionRecord* record, char* buffer);
// How many bytes of its Data the last registry data block read stored (at most its
// ValueSize; the rest of the ValueSize bytes are zero).
extern winapi::DWORD LastDataBlockStored;

// Fills a zero-filled header from the stream at its start. refusalMessage is the message
// id for a wrong kind or version (11007, or 11070 for the uninstall data of the installed
// version). Every refusal ends the process through the fatal report.
void ReadPackageHeader(BufferedFile* file, PackageHeader* header, winapi::DWORD refusalMessage);

// Checks the container, reads the header and the record list. existingHeader: null, or
// the header in memory whose package this file must belong to; origin 'I' or 'U'.
// The first record, or null (integrity failure or an empty list).
ActionRecord* LoadDescription(BufferedFile* file, PackageHeader* existingHeader, char origin);

// The Component of that name (case-insensitive), appended when absent; "Windows" and
// "Windows System" get their fixed Key and RootFolder.
Component* FindOrAddComponent(PackageHeader* header, const char* name);
// Drops the lookup index of FindOrAddComponent for a header whose components are freed.
void ForgetComponentIndex(const PackageHeader* header);

// Finds the product and the component of every record (root folders, registry keys,
// versions). The list, or null when the user cancelled a choice.
ActionRecord* LocateComponents(ActionRecord* list);

// Decides again, once location has given the components their folders, where the
// uninstaller copy goes and whether this run places it and stamps its version: the
// header's UninstallerPath from the folder of the RegisterInstallerVersion record's
// component, the CopyUninstaller target from it, and both converted records Done when
// the installed copy is as new and present, else the stamp and the copy.
void PlaceUninstallerCopy(ActionRecord* list);

// The boot-time renames pending on the machine (NT registry value, 9x WININIT.INI), in
// schedule order; null when there are none.
PendingRename* ReadPendingRenames();

// Frees a list and its texts (for programs that load many descriptions in one process;
// the installer itself keeps its lists to the end).
void FreeRecordList(ActionRecord* first);
void FreePackageHeader(PackageHeader* header);
// Frees what a LoadDescription that a fatal report ends has read so far: its records and
// its own header (never the existing header it was given). Called by the fatal report
// before it ends the run, so that what is still allocated after it is what no list holds.
void FreeLoadInProgress();

// ---------------------------------------------------------------- writing

// Writes the text header of kindText, the magic, kind, format version (major, minor,
// patch of formatVersion) and a FieldsOffset placeholder, whose place is remembered.
int WriteDescriptionStartFor(BufferedFile* file, char kind, const char* kindText,
                             winapi::DWORD formatVersion);
// Patches FieldsOffset (relative to DescriptionBase) with the current stream position,
// then writes header items 5 to 22 as a reader of formatVersion reads them.
int WritePackageHeaderFor(BufferedFile* file, const PackageHeader* header,
                          winapi::DWORD formatVersion);

// The uninstall data forms: kind 'U', format 3.0.2.
// The writers of the header give 1, or 0 when a write failed or a text has no length code.
int WriteDescriptionStart(BufferedFile* file, const PackageHeader* header);
int WritePackageHeader(BufferedFile* file, const PackageHeader* header);

// Writes a record (type byte, common bytes, fields) as a reader of formatVersion reads
// it. 1 on success; 0 when the code may not appear in a file, a text has no length code
// at that version, or a write failed.
int WriteRecordFields(BufferedFile* file, const ActionRecord* record, winapi::DWORD formatVersion);

// Results of WriteRecordBody.
constexpr int RecordBodyWritten = 1;
constexpr int RecordBodyWriteFailed = 0;
constexpr int RecordBodyUncodable = -1;   // a code, text or data block the format cannot hold
// Writes the fields of a record after its common bytes, as a reader of formatVersion reads
// them. padLengths: a text or block of 3568 to 3823 bytes, which has no length code, is
// written as 3824 bytes ending in zeros (it reads back unchanged).
int WriteRecordBody(BufferedFile* file, const ActionRecord* record, winapi::DWORD formatVersion,
                    bool padLengths);

// Results of WriteUninstallRecords.
constexpr int UninstallDataWritten = 1;
constexpr int UninstallDataWriteFailed = 0;   // a write or the seal failed
constexpr int UninstallRecordRefused = -1;    // a record the uninstall data format cannot hold
// Writes the uninstall records of the list (Scope 'N' skipped), the terminating type byte
// 0, and seals the file. The records in memory are not changed.
int WriteUninstallRecords(BufferedFile* file, ActionRecord* first);
