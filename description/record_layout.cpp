// Names of the record types and the fields each type carries at each format version.
#include <cstring>
#include <initializer_list>

#include "description/records.h"

using namespace winapi;

namespace {

// Ties a record's numeric type to its name and to the ordered list of fields it carries at a given
// format version. RecordFieldLayout is the centre: WriteRecordBody asks it for the field codes and
// writes them one by one, in the order given. An If record's last code is expanded by
// IfOperandLayout, and RecordTextField turns a text code into the record's member.
// ApplyRecordDefaults supplies some values that older layouts leave out, so its version limits
// must match those in RecordFieldLayout.
struct TypeName {
    DWORD type;
    const char* name;
};

// Each type must be below 256, because NameTable uses it as an array index. Names and types must
// both be unique: a repeated type would keep its last name, while a repeated name would find its
// first type.
constexpr TypeName TypeNames[] = {
    {BeginComponent, "BeginComponent"},
    {AskUser, "AskUser"},
    {If, "If"},
    {IfNot, "IfNot"},
    {Else, "Else"},
    {EndIf, "EndIf"},
    {SetVariable, "SetVariable"},
    {SetComponentVersion, "SetComponentVersion"},
    {SetComponentName, "SetComponentName"},
    {SetComponentLocation, "SetComponentLocation"},
    {AbortInstall, "AbortInstall"},
    {RegisterInstallerVersion, "RegisterInstallerVersion"},
    {InstallUninstaller, "InstallUninstaller"},
    {BeginUninstallSection, "BeginUninstallSection"},
    {KeepMarker, "KeepMarker"},
    {SetEnvironmentVariable, "SetEnvironmentVariable"},
    {RequestReboot, "RequestReboot"},
    {InstallFileConfirm, "InstallFileConfirm"},
    {InstallFile, "InstallFile"},
    {ReplaceFile, "ReplaceFile"},
    {RestoreFile, "RestoreFile"},
    {RemoveFileToData, "RemoveFileToData"},
    {MoveFile, "MoveFile"},
    {CreateDirectory, "CreateDirectory"},
    {RemoveDirectory, "RemoveDirectory"},
    {DeclareReadme, "DeclareReadme"},
    {CreateShortcut, "CreateShortcut"},
    {RemoveInstalledFile, "RemoveInstalledFile"},
    {DeleteFile, "DeleteFile"},
    {CreateUninstallData, "CreateUninstallData"},
    {OpenUninstallData, "OpenUninstallData"},
    {CloseUninstallData, "CloseUninstallData"},
    {CleanUninstallData, "CleanUninstallData"},
    {DeleteFileToBackup, "DeleteFileToBackup"},
    {RemoveDirectoryLate, "RemoveDirectoryLate"},
    {RevertRestoredFile, "RevertRestoredFile"},
    {DeleteFileNoBackup, "DeleteFileNoBackup"},
    {OpenRegistryKey, "OpenRegistryKey"},
    {SetRegistryValue, "SetRegistryValue"},
    {DeleteRegistryValue, "DeleteRegistryValue"},
    {Placeholder, "Placeholder"},
    {DeleteRegistryKeyIfEmpty, "DeleteRegistryKeyIfEmpty"},
    {DeleteRegistryKeyTree, "DeleteRegistryKeyTree"},
    {SetUninstallDataValue, "SetUninstallDataValue"},
    {OpenProductKey, "OpenProductKey"},
    {OpenPackageKey, "OpenPackageKey"},
    {AddToolMenuEntry, "AddToolMenuEntry"},
    {RegisterUninstallCommand, "RegisterUninstallCommand"},
    {UnregisterUninstallCommand, "UnregisterUninstallCommand"},
    {AddSharedDllRef, "AddSharedDllRef"},
    {ReleaseSharedDllRef, "ReleaseSharedDllRef"},
    {CopyUninstaller, "CopyUninstaller"},
    {SetRegistryValueFixed, "SetRegistryValueFixed"},
    {InstallPackedFileConfirm, "InstallPackedFileConfirm"},
    {InstallPackedFile, "InstallPackedFile"},
    {ReplacePackedFile, "ReplacePackedFile"},
    {InstallFileReversible, "InstallFileReversible"},
    {RemoveFileReversible, "RemoveFileReversible"},
    {SaveFileToData, "SaveFileToData"},
    {RunProgram, "RunProgram"},
    {OpenDocument, "OpenDocument"},
    {CallDllFunction, "CallDllFunction"},
    {InstallPackage, "InstallPackage"},
    {SpaceHint, "SpaceHint"},
    {InstallPackageQuiet, "InstallPackageQuiet"},
    {SetStatusText, "SetStatusText"},
    {ExtractTempFile, "ExtractTempFile"},
    {InstallLocalFileConfirm, "InstallLocalFileConfirm"},
    {InstallLocalFile, "InstallLocalFile"},
    {ReplaceLocalFile, "ReplaceLocalFile"},
    {Done, "Done"},
};

// Appends fields to a layout under construction.
struct Layout {
    // The caller's array, not owned. add does no bounds check, so the array must have room for the
    // longest layout.
    BYTE* fields;
    int count = 0;
    void add(BYTE f) { fields[count++] = f; }
    void add(std::initializer_list<BYTE> list) {
        for (BYTE f : list) add(f);
    }
};

// What a record says of the file it makes: the file time from 1.2.0, the attributes
// from 2.0.3.
void AddFileStamp(Layout& l, DWORD v) {
    // Versions compare as one number with a byte each for minor and patch: 0x10200 is 1.2.0. At
    // 0x20000 a record gets the file time but no attributes; at 0x20003 it gets both.
    if (v >= 0x10200) l.add(FieldFileTime);
    if (v >= 0x20003) l.add(FieldAttributes);
}

// The tail that the file data records share: Name, Data, the third text from 2.0.2, then
// the file stamp.
void AddFileTail(Layout& l, DWORD v) {
    l.add({FieldName, FieldData});
    if (v >= 0x20002) l.add(FieldText);
    AddFileStamp(l, v);
}

// Names by code, for the one lookup per record of a load.
struct NameTable {
    // Codes without a name stay null, which RecordTypeName passes on as "no such type".
    const char* byCode[256] = {};
    NameTable() {
        for (const TypeName& t : TypeNames) byCode[t.type] = t.name;
    }
};

const NameTable& Names() {
    // Built on the first call and shared by later ones, so the list is walked once and not for
    // every lookup.
    static const NameTable table;
    return table;
}

}  // namespace

// The range test must come before the index, since type is a full DWORD and the table ends at 255.
const char* RecordTypeName(DWORD type) { return type < 256 ? Names().byCode[type] : nullptr; }

// Exact, case-sensitive match by linear search; a null or unknown name gives 0.
DWORD RecordTypeFromName(const char* name) {
    if (!name) return 0;
    for (const TypeName& t : TypeNames)
        if (std::strcmp(t.name, name) == 0) return t.type;
    return 0;
}

// The five types refused here have names but no layout either, so RecordFieldLayout returns -1 for
// them. WriteRecordFields tests this first, before it writes the type byte.
bool RecordCodeInFile(DWORD type) {
    switch (type) {
    case RemoveInstalledFile:
    case CleanUninstallData:
    case RevertRestoredFile:
    case DeleteFileNoBackup:
    case CopyUninstaller:
        return false;
    default:
        return RecordTypeName(type) != nullptr;
    }
}

// These are the types whose layout holds FieldDataOffset and FieldDataLength. A new type with that
// pair must be added here too.
bool IsPackedFileRecord(DWORD type) {
    switch (type) {
    case RestoreFile:
    case InstallPackedFileConfirm:
    case InstallPackedFile:
    case ReplacePackedFile:
    case InstallFileReversible:
    case RemoveFileReversible:
    case ExtractTempFile:
        return true;
    default:
        return false;
    }
}

// Fills fields in file order and returns how many were set; entries past the count are untouched.
// Zero is a valid result, a record with no body, while -1 means the type has no layout. Reordering
// codes or moving a version limit changes the file format.
int RecordFieldLayout(DWORD type, DWORD v, BYTE fields[MaxRecordFields]) {
    Layout l{fields};
    switch (type) {
    case BeginComponent:
    case SetComponentName:
    case KeepMarker:
        l.add(FieldText);
        break;
    case AskUser:
        // Param grows from one byte to four at 2.1.11, and the value type joins at 2.1.8. So
        // 0x20109 gives a byte Param, a value type byte, Name and Text.
        l.add(v >= 0x2010B ? FieldParamU32 : FieldParamByte);
        if (v >= 0x20108) l.add(FieldValueTypeByte);
        l.add({FieldName, FieldText});
        break;
    case If:
    case IfNot:
        // FieldIfOperands is a single code standing for zero to two fields chosen by Param, so
        // Param has to come earlier in the record. With Param 0x12 the body is the Param byte,
        // Text and a checksum.
        l.add({FieldParamByte, FieldText, FieldIfOperands});
        break;
    case Else:
    case EndIf:
    case RegisterInstallerVersion:
    case InstallUninstaller:
    case BeginUninstallSection:
    case RequestReboot:
    case CreateUninstallData:
    case CloseUninstallData:
    case Placeholder:
    case OpenProductKey:
    case OpenPackageKey:
    case Done:
        break;
    case SetVariable:
        l.add({FieldValueTypeByte, FieldParamByte, FieldText});
        break;
    case SetComponentVersion:
        l.add({FieldParamByte, FieldText});
        break;
    case SetComponentLocation:
        if (v >= 0x20000) l.add(FieldOptions);
        l.add({FieldName, FieldData, FieldSourcePath});
        break;
    case AbortInstall:
        if (v >= 0x20005) l.add(FieldValueSizeU32);
        break;
    case SetEnvironmentVariable:
    case MoveFile:
    case InstallLocalFileConfirm:
    case InstallLocalFile:
    case ReplaceLocalFile:
        l.add({FieldName, FieldData});
        break;
    case InstallFileConfirm:
    case InstallFile:
    case ReplaceFile:
        AddFileTail(l, v);
        break;
    case RestoreFile:
        // Carries the old size where the other packed records carry the new one, and has no Name
        // or Text, so AddFileTail does not fit.
        l.add({FieldDataOffset, FieldDataLength, FieldOldSize, FieldData});
        AddFileStamp(l, v);
        break;
    case RemoveFileToData:
    case CreateDirectory:
    case RemoveDirectory:
    case DeclareReadme:
    case DeleteFile:
    case OpenUninstallData:
    case DeleteFileToBackup:
    case RemoveDirectoryLate:
    case DeleteRegistryValue:
    case RegisterUninstallCommand:
    case UnregisterUninstallCommand:
    case AddSharedDllRef:
    case ReleaseSharedDllRef:
    case SaveFileToData:
    case SetStatusText:
        l.add(FieldData);
        break;
    case CreateShortcut:
        l.add({FieldText, FieldName, FieldData});
        if (v >= 0x20102) l.add({FieldExtra0, BYTE(FieldExtra0 + 1)});
        break;
    case OpenRegistryKey:
        l.add({FieldRoot, FieldName, FieldData});
        break;
    case SetRegistryValue:
    case SetRegistryValueFixed:
        // The size must precede the data block, whose length it gives. Before 2.1.5 it is a single
        // byte, which can express at most 255, and no options are stored.
        if (v >= 0x20105) l.add({FieldOptions, FieldValueTypeByte, FieldValueSizeU32});
        else l.add({FieldValueTypeByte, FieldValueSizeByte});
        // FieldDataBlock uses the same member as FieldData but is counted by ValueSize instead of
        // up to the first NUL, so binary values keep their zero bytes.
        l.add({FieldName, FieldDataBlock});
        break;
    case DeleteRegistryKeyIfEmpty:
    case DeleteRegistryKeyTree:
        l.add({FieldRoot, FieldData});
        break;
    case SetUninstallDataValue:
        l.add(FieldName);
        break;
    case AddToolMenuEntry:
        l.add({FieldName, FieldData, FieldSourcePath, FieldTargetPath});
        if (v >= 0x30000) l.add({FieldExtra0, BYTE(FieldExtra0 + 1)});
        break;
    case InstallPackedFileConfirm:
    case InstallPackedFile:
    case ReplacePackedFile:
        l.add({FieldDataOffset, FieldDataLength, FieldNewSize});
        AddFileTail(l, v);
        break;
    case InstallFileReversible:
    case RemoveFileReversible:
        // No version test here: text, file time and attributes are present at every version,
        // unlike in AddFileTail.
        l.add({FieldOptions, FieldDataOffset, FieldDataLength, FieldNewSize, FieldName, FieldData,
               FieldText, FieldFileTime, FieldAttributes});
        break;
    case RunProgram:
        l.add(FieldOptions);
        if (v >= 0x2010D) l.add(FieldValueSizeU32);
        l.add(FieldText);
        break;
    case OpenDocument:
        l.add({FieldOptions, FieldText});
        break;
    case CallDllFunction:
        l.add({FieldOptions, FieldValueTypeU32, FieldValueSizeU32, FieldText, FieldName, FieldData,
               FieldSourcePath, FieldTargetPath});
        // The longest layout: eight fields and then the extras, two before 3.0.1 and
        // RecordExtraCount from then on. MaxRecordFields has to cover that sum.
        for (int i = 0; i < (v >= 0x30001 ? RecordExtraCount : 2); ++i)
            l.add(static_cast<BYTE>(FieldExtra0 + i));
        break;
    case InstallPackage:
    case InstallPackageQuiet:
        l.add({FieldOptions, FieldText, FieldName});
        break;
    case SpaceHint:
        l.add({FieldValueSizeU32, FieldNewSize, FieldText});
        break;
    case ExtractTempFile:
        l.add({FieldValueSizeU32, FieldDataOffset, FieldDataLength, FieldNewSize});
        AddFileTail(l, v);
        break;
    default:
        return -1;
    }
    return l.count;
}

// Returns how many operand codes were set, 0 to 2. A Param outside the tested values has no
// operands, and fields is then left unset.
int IfOperandLayout(DWORD param, BYTE fields[2]) {
    if (param == 0x10 || param == 0x11 || param == 0x13) {
        fields[0] = FieldSourcePath;
        return 1;
    }
    if (param == 0x12) {
        fields[0] = FieldChecksum;
        return 1;
    }
    if (param == 0x14) {
        fields[0] = FieldValueTypeU32;
        return 1;
    }
    if (param >= 0x20 && param <= 0x2D) {
        fields[0] = FieldName;
        fields[1] = FieldData;
        return 2;
    }
    // Decimal, unlike the tests above, and without an upper limit; an If record stores Param in
    // one byte, so a file can hold 200 to 255.
    if (param >= 200) {
        fields[0] = FieldName;
        fields[1] = FieldSourcePath;
        return 2;
    }
    return 0;
}

// Sets members that the layout at version v does not carry. Other types, and records at newer
// versions, are left as they are.
void ApplyRecordDefaults(ActionRecord* r, DWORD v) {
    switch (r->Type) {
    case SetComponentLocation:
        if (v < 0x20000) r->Options = '-';
        break;
    case AbortInstall:
        if (v < 0x20005) r->ValueSize = 0xFFFF;
        break;
    case RunProgram:
        // Below 2.1.13 the layout has only Options and Text, so ValueSize gets 5 here.
        if (v < 0x2010D) r->ValueSize = 5;
        break;
    case AddToolMenuEntry:
        if (v < 0x30000) {
            // Each slot gets its own DuplicateText result, and the old pointer is overwritten
            // without being freed, so call this once, on a record whose slots are still empty.
            r->Extra[0] = DuplicateText("");
            r->Extra[1] = DuplicateText("");
        }
        break;
    default:
        break;
    }
}

// Returns the address of the member, so a caller can read or replace the pointer. Null means the
// code is not a text field; WriteField handles numeric codes first and reports what remains as
// uncodable.
char** RecordTextField(ActionRecord* r, BYTE field) {
    switch (field) {
    case FieldText: return &r->Text;
    case FieldName: return &r->Name;
    case FieldData:
    case FieldDataBlock: return &r->Data;
    case FieldSourcePath: return &r->SourcePath;
    case FieldTargetPath: return &r->TargetPath;
    default:
        // Relies on the extra codes being consecutive: FieldExtra0 + 3 selects Extra[3].
        if (field >= FieldExtra0 && field <= FieldExtra6) return &r->Extra[field - FieldExtra0];
        return nullptr;
    }
}
