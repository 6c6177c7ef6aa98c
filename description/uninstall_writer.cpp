// The uninstall data writer: the records an installation keeps, written after the package
// header of its uninstall data file exactly as the loader reads them at the newest format,
// then the terminating type byte 0 and the seal. The records in memory are never changed:
// every rewrite the file needs is made on a copy of the record.
#include <cstring>
#include <string>

#include "description/container.h"
#include "description/records.h"
#include "platform/run_log.h"

using namespace winapi;

namespace {

// ExtractTempFile's ValueSize: bit 0x40000000 marks a kind already rewritten for the file;
// a new file (kind 2) is written as kind 0x80. The top 8 bits are never stored.
constexpr DWORD TempFileKindRewritten = 0x40000000;
constexpr DWORD TempFileNewKind = 0x02;
constexpr DWORD TempFileWrittenKind = 0x80;
constexpr DWORD TempFileStoredBits = 0x00FFFFFF;

// The condition of CleanUninstallData's expansion: no uninstall data file is left.
constexpr DWORD ConditionNoFileMatches = 0x13;

const char* TypeName(DWORD type) {
    const char* name = RecordTypeName(type);
    return name ? name : "unknown";
}

// Writes the head (type, Phase, Scope, Resolved) and the body of r.
int WriteRecordAsStored(BufferedFile* file, const ActionRecord& r) {
    const BYTE head[4] = {static_cast<BYTE>(r.Type), static_cast<BYTE>(r.Phase), static_cast<BYTE>(r.Scope),
                          static_cast<BYTE>(r.Resolved)};
    if (!WriteDescriptionBlock(file, head, sizeof head)) return UninstallDataWriteFailed;
    int result = WriteRecordBody(file, &r, NewestFormatVersion, true);
    if (result == RecordBodyUncodable) {
        LogLine("uninstall data: a text or data block of %s cannot be stored", TypeName(r.Type));
        return UninstallRecordRefused;
    }
    return result == RecordBodyWritten ? UninstallDataWritten : UninstallDataWriteFailed;
}

// A record of CleanUninstallData's expansion: Phase 'N', Scope 0.
ActionRecord ExpansionRecord(DWORD type, char resolved) {
    ActionRecord r{};
    r.Type = type;
    r.Phase = 'N';
    r.Resolved = resolved;
    return r;
}

// CleanUninstallData (Data: the path of the uninstall data file) as the records that close
// and delete the file, and, when no other uninstall data is left in its folder, the
// folder's README.TXT and the folder itself.
int WriteCleanUninstallData(BufferedFile* file, const ActionRecord& clean) {
    std::string path = clean.Data ? clean.Data : "";
    int result = WriteRecordAsStored(file, ExpansionRecord(CloseUninstallData, '-'));
    ActionRecord remove = ExpansionRecord(DeleteFileToBackup, '-');
    remove.Data = path.data();
    if (result == UninstallDataWritten) result = WriteRecordAsStored(file, remove);
    const char* slash = FindLastChar(path.c_str(), '\\');
    if (!slash || result != UninstallDataWritten) return result;

    std::string folder(path.c_str(), static_cast<size_t>(slash - path.c_str()));
    std::string pattern = folder + "\\*.SWU";
    std::string readme = folder + "\\README.TXT";
    ActionRecord ifNone = ExpansionRecord(IfNot, 'R');
    ifNone.Param = ConditionNoFileMatches;
    ifNone.Text = pattern.data();
    ActionRecord deleteReadme = ExpansionRecord(DeleteFileToBackup, 'R');
    deleteReadme.Data = readme.data();
    ActionRecord removeFolder = ExpansionRecord(RemoveDirectoryLate, '-');
    removeFolder.Data = folder.data();
    for (const ActionRecord& r : {ifNone, deleteReadme, ExpansionRecord(EndIf, '-'), removeFolder}) {
        result = WriteRecordAsStored(file, r);
        if (result != UninstallDataWritten) return result;
    }
    return result;
}

// Whether a record type can stand in uninstall data as a record of its own.
bool StoredOnItsOwn(DWORD type) {
    // CloseUninstallData belongs to CleanUninstallData's expansion; of its own it would
    // close the file in the middle of an uninstall.
    return type != CloseUninstallData && RecordCodeInFile(type);
}

// One kept record, in the form the file holds.
int WriteKeptRecord(BufferedFile* file, const ActionRecord* record) {
    if (record->Scope == 'N') return UninstallDataWritten;
    ActionRecord r = *record;
    switch (r.Type) {
    case Done:
    case Placeholder:
        return UninstallDataWritten;
    case CleanUninstallData:
        return WriteCleanUninstallData(file, r);
    case RemoveInstalledFile:
        r.Type = DeleteFile;
        break;
    case ExtractTempFile:
        if (!(r.ValueSize & TempFileKindRewritten)) {
            if ((r.ValueSize & 0xFF) != TempFileNewKind) {
                LogLine("uninstall data: ExtractTempFile of kind %lu cannot be stored",
                        static_cast<unsigned long>(r.ValueSize & 0xFF));
                return UninstallRecordRefused;
            }
            r.ValueSize = (r.ValueSize & ~DWORD{0xFF}) | TempFileWrittenKind | TempFileKindRewritten;
        }
        r.ValueSize &= TempFileStoredBits;
        break;
    case If:
    case IfNot:
        // These conditions test only their target; the file holds an empty text instead.
        if (r.Param == 0x10 || r.Param == ConditionNoFileMatches) r.SourcePath = nullptr;
        break;
    default:
        if (!StoredOnItsOwn(r.Type)) {
            LogLine("uninstall data: a record of type %s (0x%02lX) cannot be stored", TypeName(r.Type),
                    static_cast<unsigned long>(r.Type));
            return UninstallRecordRefused;
        }
        break;
    }
    // The file data records store the time and attributes the file had before the
    // installation where the loader reads those of the file to make.
    r.FileTime[0] = record->SavedTime[0];
    r.FileTime[1] = record->SavedTime[1];
    r.Attributes = record->SavedAttributes;
    return WriteRecordAsStored(file, r);
}

}  // namespace

int WriteUninstallRecords(BufferedFile* file, ActionRecord* first) {
    for (const ActionRecord* r = first; r; r = r->Next) {
        int result = WriteKeptRecord(file, r);
        if (result != UninstallDataWritten) return result;
    }
    if (!WriteDescriptionByte(file, 0)) return UninstallDataWriteFailed;
    return SealDescription(file) ? UninstallDataWritten : UninstallDataWriteFailed;
}
