// The space and conflict check that runs after the prepare phase and before anything is
// changed: files in use, files that another installed package owns, the space every drive
// needs, and for every staged copy (ExtractTempFile) whether it is needed and where it
// is unpacked. Every problem ends the process with its message and exit code.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// The path parts below this key are joined by hand as product, version and then "Updated Files" or
// "Installed Packages", so both lookups in CheckOwnership must keep the same order.
constexpr char InstallerBaseKey[] = "Software\\Quillfen\\Setwright";
// With fewer records than this, each record refreshes the progress display. From this count on,
// only each multiple of UpdateEvery does.
constexpr DWORD EveryRecordBelow = 500;
constexpr DWORD UpdateEvery = 32;
constexpr DWORD OwnerValueCapacity = 256;
constexpr DWORD OwnerNameOffset = 8;
// Equals the number of values the 16-bit counter in a staged name can take, so one claim tries
// each possible suffix once before it gives up.
constexpr DWORD StagedNameTries = 0x10000;
constexpr uint64_t UninstallDataBytes = 32768;

// What a record type asks of the check.
constexpr unsigned CheckSource = 1;   // the source file must not be in use
constexpr unsigned CheckTarget = 2;   // the target must not be in use nor owned by another package
// Decides which figures of a record are charged to a drive and whether they count as permanent,
// transient or backup use. CheckSpaceAndConflicts turns each rule into AddDriveUsage calls.
enum SpaceRule { NoSpace, OldAndNew, ReplaceWithBackup, Growth, Shrink, UninstallData, OneByte, FileCount, Staged };

// The two answers are independent: MoveFile has its files tested for use but is charged no space,
// while CreateDirectory is charged space but tests no file.
struct CheckClass {
    unsigned inUse;
    SpaceRule space;
};

// A record type without a case here passes the check with no test and no space, so a new type that
// writes files needs its own entry.
CheckClass ClassOf(const ActionRecord* r) {
    switch (r->Type) {
    case InstallFileConfirm: case InstallFile: case ReplacePackedFile:
        return {CheckTarget, ReplaceWithBackup};
    case ReplaceLocalFile:
        return {CheckSource | CheckTarget, ReplaceWithBackup};
    case InstallLocalFileConfirm: case InstallLocalFile:
        return {CheckSource | CheckTarget, OldAndNew};
    case ReplaceFile: case RestoreFile: case RemoveFileToData: case CreateShortcut: case DeleteFile:
    case CopyUninstaller: case InstallPackedFileConfirm: case InstallPackedFile: case SaveFileToData:
        return {CheckTarget, OldAndNew};
    case InstallFileReversible:
        return {CheckTarget, Growth};
    case RemoveFileReversible:
        return {CheckTarget, Shrink};
    case MoveFile:
        return {CheckSource | CheckTarget, NoSpace};
    case OpenUninstallData: case DeleteFileToBackup:
        return {CheckTarget, NoSpace};
    // Conditions and variables touch a file only for certain Param values. For the others
    // TargetPath is not tested, as it need not name a file.
    case If: case IfNot:
        return {r->Param == 0x11 || r->Param == 0x12 ? CheckTarget : 0u, NoSpace};
    case SetVariable:
        return {r->Param == 0x30 || r->Param == 0x32 ? CheckTarget : 0u, NoSpace};
    case CreateUninstallData:
        return {0, UninstallData};
    case CreateDirectory:
        return {0, OneByte};
    case SpaceHint:
        return {0, FileCount};
    case ExtractTempFile:
        return {0, Staged};
    default:
        return {0, NoSpace};
    }
}

// The result is copied into a string of its own, so the caller may expand a second text without
// depending on the pointer the first call returned. If expansion gives null the raw text is used,
// and a null text becomes "".
std::string Expanded(ActionRecord* r, const char* text) {
    const char* e = ExpandToScratch(r, text);
    return e ? e : (text ? text : "");
}

// CharUpperA changes a NUL-terminated buffer in place, hence the writable copy with its own NUL.
// The result serves as a map key, so paths that differ only in case meet in one entry.
std::string Upper(std::string text) {
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back(0);
    CharUpperA(copy.data());
    return copy.data();
}

// The drive root of path: up to and including its first backslash, or for a path that
// begins with a backslash its fourth (\\SERVER\SHARE\); with fewer, up to the last found.
std::string DriveRoot(const char* path) {
    // For example, "C:\Apps\a.dll" stops at its first backslash and gives "C:\", while
    // "\\SRV\DOCS\x\a.dll" stops at its fourth and gives "\\SRV\DOCS\".
    const int wanted = path[0] == '\\' ? 4 : 1;
    int seen = 0;
    const char* cut = nullptr;
    // Stepping by CharNextA skips the second byte of double-byte characters, which can have the
    // same value as a backslash and would cut the path in the wrong place.
    for (const char* p = path; *p; p = CharNextA(p)) {
        if (*p != '\\') continue;
        cut = p;
        if (++seen == wanted) break;
    }
    return cut ? std::string(path, cut + 1) : std::string(path);
}

// Compares without regard to case, so "c:\" and "C:\" share one entry and their needs add up.
DriveUsage* FindDrive(DriveUsage* drives, const std::string& root) {
    for (DriveUsage* d = drives; d; d = d->Next)
        if (lstrcmpiA(d->Root, root.c_str()) == 0) return d;
    return nullptr;
}

// Callers go on as if the drive's figures were valid, so this must not return. The error number is
// read while the log arguments are built, before logging can change it.
[[noreturn]] void ReportDriveMissing(const std::string& root, const ActionRecord* record) {
    LogLine("free space of %s cannot be read (error %lu)", root.c_str(), static_cast<unsigned long>(GetLastError()));
    // An uninstall words it by the component and the product whose drive is gone.
    if (UninstallMode != 0) {
        const Component* c = record ? record->Component : nullptr;
        const PackageHeader* h = record ? record->Header : nullptr;
        // The display name is preferred and the internal name is the fallback. A record without
        // component or header still gives a message, with empty texts in those places.
        const char* component = c ? (c->DisplayName ? c->DisplayName : c->Name) : nullptr;
        const char* product = h ? (h->ProductTitle ? h->ProductTitle : h->ProductName) : nullptr;
        ReportBlockingError(LoadMessageText(11015), reinterpret_cast<intptr_t>(component ? component : ""),
                            reinterpret_cast<intptr_t>(product ? product : ""), 0);
    }
    ReportBlockingError(LoadMessageText(11015), reinterpret_cast<intptr_t>(root.c_str()), 0, 0);
}

// ---------------------------------------------------------------- ownership

// A path the package names relative to its component folder.
bool IsRelativeData(const char* data) {
    if (!data) return false;
    const BYTE first = static_cast<BYTE>(data[0]);
    // Tested first because the second byte of a double-byte character may equal a backslash, and
    // the drive test below would then take a relative name for an absolute one.
    if (IsDBCSLeadByte(first)) return true;
    if (first == '$' || first == '%' || first == '\\' || first == '/') return false;
    // The test of first keeps data[1] from being read when the text is empty. "C:\x" and "a\x" are
    // both refused here, since their second character is a colon or a slash.
    return !(first && (data[1] == '\\' || data[1] == '/' || data[1] == ':'));
}

// Scans the full table and skips null slots, so a gap does not hide the names after it.
bool NamedIn(const char* name, char* const* table) {
    for (int i = 0; i < PackageTableSize; ++i)
        if (table[i] && lstrcmpiA(table[i], name) == 0) return true;
    return false;
}

// Ends the run when the file Data of the record was installed or updated by another
// package that is still installed (its name stands in "Updated Files" from byte 8 on).
void CheckOwnership(ActionRecord* r) {
    if (RollupkitPackage || !IsRelativeData(r->Data)) return;
    const PackageHeader* h = r->Header;
    if (!h) return;
    const std::string product = h->ProductName ? h->ProductName : "";
    const std::string version = h->ProductVersionKey ? h->ProductVersionKey : "";
    const std::string component = r->Component && r->Component->Name ? r->Component->Name : "";
    // Data may hold folders itself, which is why the split comes after joining: Data "sub\a.dll"
    // opens the key ending in component\sub and reads the value "a.dll". The joined text holds
    // backslashes of its own, so a split point exists.
    const std::string full = std::string(InstallerBaseKey) + "\\" + product + "\\" + version + "\\Updated Files\\" +
                             component + "\\" + r->Data;
    const char* split = FindLastChar(full.c_str(), '\\');
    const std::string keyPath(full.c_str(), split);
    const std::string valueName(split + 1);

    // One byte larger than the size given to the query, so the NUL written below fits even when
    // the value fills all 256 bytes.
    BYTE value[OwnerValueCapacity + 1] = {};
    DWORD size = OwnerValueCapacity, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    const LONG read = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, value, &size);
    RegCloseKey(key);
    // A value of 8 bytes or fewer has no room for an owner name, so the file counts as unowned.
    if (read != ERROR_SUCCESS || size <= OwnerNameOffset) return;
    value[size < OwnerValueCapacity ? size : OwnerValueCapacity] = 0;
    const char* owner = reinterpret_cast<const char*>(value + OwnerNameOffset);
    // The package may replace its own files and those of packages named in either exempt table.
    // The comparison ignores case.
    if ((h->PackageName && lstrcmpiA(owner, h->PackageName) == 0) || NamedIn(owner, h->ExemptPackagesA) ||
        NamedIn(owner, h->ExemptPackagesB))
        return;

    // The owner by its display name, or its own name when it has none.
    std::string display = owner;
    const std::string packageKey = std::string(InstallerBaseKey) + "\\" + product + "\\" + version +
                                   "\\Installed Packages\\" + owner;
    // A failed open or read is no error here: display keeps the owner's plain name. The zeroed
    // extra byte in name ends the text even if the stored value has no NUL.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, packageKey.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        char name[OwnerValueCapacity + 1] = {};
        DWORD nameSize = OwnerValueCapacity;
        if (RegQueryValueExA(key, "DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(name), &nameSize) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && name[0])
            display = name;
        RegCloseKey(key);
    }
    const std::string target = Expanded(r, r->TargetPath);
    LogLine("%s belongs to the installed package %s", target.c_str(), owner);
    ReportFatalError(LoadMessageText(11061), reinterpret_cast<intptr_t>(target.c_str()),
                     reinterpret_cast<intptr_t>(display.c_str()), reinterpret_cast<intptr_t>(display.c_str()));
}

// ---------------------------------------------------------------- pending renames

// The boot-time renames of a header, by the canonical form of the file they name: the
// last entry naming it, as source (the file goes away) or as destination (the file
// that entry's source becomes). Filled once per header and run.
struct PendingMatch {
    bool asSource;
    std::string source;  // canonical source of the entry (the file judged for a destination)
};
// Remembers the list head it was built from, so PendingIndexOf can tell whether the map still
// belongs to the header's current list.
struct PendingIndex {
    const PendingRename* list = nullptr;
    std::unordered_map<std::string, PendingMatch> byPath;
};
std::unordered_map<const PackageHeader*, PendingIndex> g_pendingIndexes;

// Gives two forms of one path: key is upper-cased for lookups, canonical keeps its case for file
// access. On failure neither output is written.
bool CanonicalKey(const char* path, std::string* key, std::string* canonical) {
    char out[MAX_PATH * 2];
    if (!path || !CanonicalizePath(path, out, MAX_PATH)) return false;
    if (canonical) *canonical = out;
    *key = Upper(out);
    return true;
}

// Builds the index at first use and again when the list head changes. Entries changed behind the
// same head go unnoticed until CheckSpaceAndConflicts clears the map. The returned reference stays
// valid while other headers are added, but not after that clear.
const PendingIndex& PendingIndexOf(const PackageHeader* h) {
    PendingIndex& index = g_pendingIndexes[h];
    const PendingRename* list = h ? h->PendingRenames : nullptr;
    if (index.list == list && (list || index.byPath.empty())) return index;
    index.list = list;
    index.byPath.clear();
    // List order matters because later entries overwrite earlier ones. With A to B followed by B
    // to C, B is first a destination and then a source, so it ends as a file that goes away.
    for (const PendingRename* p = list; p; p = p->Next) {
        std::string source, sourceKey, destinationKey;
        const bool sourceKnown = CanonicalKey(p->Source, &sourceKey, &source);
        if (sourceKnown) index.byPath[sourceKey] = PendingMatch{true, source};
        // An unknown source is stored as an empty string, which StagedCopyNeeded treats as a file
        // that does not exist.
        if (CanonicalKey(p->Destination, &destinationKey, nullptr))
            index.byPath[destinationKey] = PendingMatch{false, sourceKnown ? source : std::string()};
    }
    return index;
}

// ---------------------------------------------------------------- staged copies

// Whether an existing file is to be replaced by the staged copy of the record.
bool ReplacesExisting(const ActionRecord* r, const char* file) {
    // ValueSize is packed for staged records: the second byte selects the tests and the low byte
    // the kind of copy, which StagedCopyNeeded reads.
    const DWORD tests = (r->ValueSize >> 8) & 0xFF;
    if (tests == StagedTestFileTime) {
        FILETIME written{};
        if (!GetFileTimesByName(file, nullptr, nullptr, &written)) return false;
        const uint64_t fileTime = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
        // The record holds the high half first, the reverse of FILETIME. Equal times keep the
        // existing file, and a newer record time does not decide alone, as the version test below
        // still follows.
        const uint64_t recordTime = (static_cast<uint64_t>(r->FileTime[0]) << 32) | r->FileTime[1];
        if (recordTime <= fileTime) return false;
    }
    if (tests != StagedSkipVersionTest && MatchVersion(GetFileVersionText(file), r->Text, VersionNewer)) return false;
    return true;
}

bool StagedCopyNeeded(ActionRecord* r, const std::string& canonical, const std::string& longForm) {
    // The file the target will be after the restart: pending renames decide.
    std::string judged = canonical;
    // Set when a pending rename takes the target away. The file may still be on disk now, so this
    // overrides FileExists.
    bool missing = false;
    std::string key;
    // Without a canonical key the pending renames cannot be searched, and the file now on disk is
    // judged.
    if (CanonicalKey(canonical.c_str(), &key, nullptr)) {
        const PendingIndex& index = PendingIndexOf(r->Header);
        auto match = index.byPath.find(key);
        if (match != index.byPath.end()) {
            if (match->second.asSource)
                missing = true;
            else
                judged = match->second.source;
        }
    }
    const bool exists = !missing && !judged.empty() && FileExists(judged.c_str());
    switch (r->ValueSize & 0xFF) {
    // An update only replaces: with no file at the target nothing is staged. The next kind differs
    // in that it also stages when the file is absent.
    case StagedKindUpdate:
        return exists && ReplacesExisting(r, judged.c_str());
    case StagedKindNew:
        return !exists || ReplacesExisting(r, judged.c_str());
    // The count may stand under either spelling of the path, so the canonical one is tried when
    // the long form gives 0. Counts 0 and 1 need the copy; 2 or more means another holder remains.
    case StagedKindRelease: {
        DWORD count = GetSharedDllCount(longForm.c_str());
        if (count == 0) count = GetSharedDllCount(canonical.c_str());
        return count < 2;
    }
    default:
        return false;
    }
}

// The old text is freed before the new one is copied, so text must not point into the field being
// replaced.
void StoreText(char** field, const char* text) {
    HeapFreeBlock(*field);
    *field = text ? DuplicateText(text) : nullptr;
}

// ---------------------------------------------------------------- progress

void AdvanceProgress(DWORD done, DWORD total) {
    // With 600 records the display moves at 32, 64 and so on up to 576, and the caller sets the
    // final position after its loop. The cancel button is looked at only at these same points.
    if (total >= EveryRecordBelow && done % UpdateEvery != 0) return;
    SetProgress(static_cast<long>(done), -1, nullptr, nullptr);
    if (LastFrameButton() != 2) return;
    LogLine("space and conflict check cancelled");
    if (SmsMode) ReportStatus(nullptr, 4, LoadMessageText(11048));
    ExitProcess(4);
}

}  // namespace

// ---------------------------------------------------------------- interface

void CheckFileInUse(const char* path) {
    // A null path counts as not in use, so records without a path pass.
    if (!path || !IsFileInUse(path)) return;
    LogLine("%s is in use", path);
    ReportBlockingErrorWithCode(6, LoadMessageText(11053), reinterpret_cast<intptr_t>(path), 0, 0);
}

// May put a new entry at the head, so the caller must keep the returned pointer. The entries are
// heap blocks that CheckSpaceAndConflicts frees.
DriveUsage* AddDriveUsage(DriveUsage* drives, const char* path, uint64_t bytes, int flags,
                          const ActionRecord* record) {
    const std::string root = DriveRoot(path ? path : "");
    DriveUsage* d = FindDrive(drives, root);
    if (!d) {
        DWORD sectors = 0, sectorBytes = 0, freeClusters = 0, totalClusters = 0;
        // Zero sectors or sector bytes count as a failed query, because the cluster size is a
        // divisor further down.
        if (!GetDiskFreeSpaceA(root.c_str(), &sectors, &sectorBytes, &freeClusters, &totalClusters) || sectors == 0 ||
            sectorBytes == 0)
            ReportDriveMissing(root, record);
        d = static_cast<DriveUsage*>(HeapAllocZero(sizeof(DriveUsage)));
        std::snprintf(d->Root, sizeof d->Root, "%s", root.c_str());
        d->FreeClusters = freeClusters;
        d->ClusterSize = static_cast<uint64_t>(sectors) * sectorBytes;
        d->Next = drives;
        drives = d;
    }
    if (flags == UsageBackup) {
        // The first backup lifts the sum to the minimum before adding: estimates of 1000 and 500
        // give the minimum plus 1500. The sum stays in bytes and is rounded to clusters once, in
        // FindDriveShort.
        d->BackupBytes = (d->BackupBytes > MinimumBackupBytes ? d->BackupBytes : MinimumBackupBytes) + bytes;
        return drives;
    }
    // Rounds up to whole clusters: with 4096-byte clusters, 5000 bytes give 9095 / 4096 = 2, and 0
    // bytes give 0.
    const uint64_t clusters = (bytes + d->ClusterSize - 1) / d->ClusterSize;
    // Transient use follows the order of the records. Growth of 10, shrink of 6 and growth of 3
    // clusters leave 7 in use with a peak of 10, and the peak is what the drive must hold.
    // Shrinking stops at 0, since the unsigned difference would wrap.
    if (flags == UsageGrowth)
        d->TransientClusters += clusters;
    else if (flags == UsageShrink)
        d->TransientClusters = d->TransientClusters > clusters ? d->TransientClusters - clusters : 0;
    else
        d->PermanentClusters += clusters;
    if (d->TransientClusters > d->PeakClusters) d->PeakClusters = d->TransientClusters;
    return drives;
}

// Returns the first drive in the list that is short, which is the one added last, as new entries
// go to the head. The shortfall is written only when a drive is returned.
const DriveUsage* FindDriveShort(const DriveUsage* drives, uint64_t* shortfall) {
    for (const DriveUsage* d = drives; d; d = d->Next) {
        const uint64_t needed =
            (d->BackupBytes + d->ClusterSize - 1) / d->ClusterSize + d->PeakClusters + d->PermanentClusters;
        // Exactly enough space passes. Needing 120 clusters with 100 free at 4096 bytes each gives
        // a shortfall of 81920 bytes.
        if (needed <= d->FreeClusters) continue;
        *shortfall = (needed - d->FreeClusters) * d->ClusterSize;
        return d;
    }
    return nullptr;
}

void FormatShortfall(uint64_t bytes, char* out, size_t capacity) {
    // Below one megabyte the amount is rounded up, so a shortage of 1 byte reads "1 kilobytes" and
    // not 0.
    if (bytes < 1048576) {
        std::snprintf(out, capacity, "%llu kilobytes", static_cast<unsigned long long>((bytes + 1023) / 1024));
        return;
    }
    // Counts tenths of a megabyte in whole numbers, 104857 bytes being one tenth. The added 10485
    // lifts only amounts close to the next tenth: 1572864 bytes give 15, shown as "1.5", and
    // 1500000 give 14, shown as "1.4".
    const uint64_t tenths = (bytes + 10485) / 104857;
    std::snprintf(out, capacity, "%llu.%llu megabytes", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
}

// The folder must be empty or end with a backslash, because the name is appended directly. The
// returned text is a heap copy that the caller owns; null means that no try succeeded.
char* ClaimStagedName(PackageHeader* header, const char* folder, DWORD tries) {
    const DWORD pid = GetCurrentProcessId() & 0xFFFF;
    for (DWORD i = 0; i < tries; ++i) {
        // The counter lives in the header and moves on even when a claim fails, so the next file
        // starts behind the names already tried. Process 0x1a2b with counter 3 gives
        // "1a2b0003.tmp".
        const DWORD counter = header->StagedNameCounter++;
        char name[MAX_PATH * 2];
        std::snprintf(name, sizeof name, "%s%04lx%04lx.tmp", folder, static_cast<unsigned long>(pid),
                      static_cast<unsigned long>(counter & 0xFFFF));
        char canonical[MAX_PATH * 2];
        const char* path = CanonicalizePath(name, canonical, MAX_PATH) ? canonical : name;
        if (ClaimTemporaryName(path)) return DuplicateText(path);
    }
    return nullptr;
}

// Works in three steps: it settles the target's path, decides whether a copy is needed, then
// claims a name for it. The results go into the record: Extra[0] holds the final path and Extra[1]
// the staged one.
void PrepareStagedFile(ActionRecord* r) {
    const std::string target = Expanded(r, r->TargetPath);
    char buffer[MAX_PATH * 2];
    // Canonical is a string of its own because the next call writes its long form into the same
    // buffer.
    const std::string canonical = CanonicalizePath(target.c_str(), buffer, MAX_PATH) ? buffer : target;
    const std::string longForm = LongPathForm(canonical.c_str(), buffer, MAX_PATH) ? buffer : canonical;
    if (canonical[0] == '\\') CheckFileInUse(longForm.c_str());
    StoreText(&r->Extra[0], canonical.c_str());

    if (!StagedCopyNeeded(r, canonical, longForm)) {
        // The caller reads this flag to leave the copy out of the space sums. Extra[0] is already
        // set by then, but no temporary name is claimed.
        r->ValueSize |= StagedNotNeeded;
        LogLine("staged copy of %s not needed", canonical.c_str());
        return;
    }
    // The staged copy goes beside its target, under a name no other file of this run has.
    const char* slash = FindLastChar(canonical.c_str(), '\\');
    const std::string folder = slash ? std::string(canonical.c_str(), slash + 1) : std::string();
    char* staged = r->Header ? ClaimStagedName(r->Header, folder.c_str(), StagedNameTries) : nullptr;
    if (!staged) {
        LogLine("no free temporary name is left in %s for %s", folder.c_str(), canonical.c_str());
        ReportFatalError(LoadMessageText(11039), reinterpret_cast<intptr_t>(canonical.c_str()), 0, 0);
    }
    // The claimed name is already a heap copy, so the record takes it over directly; StoreText
    // would make a second copy and lose the first.
    HeapFreeBlock(r->Extra[1]);
    r->Extra[1] = staged;
    StoreText(&r->BackupPath, nullptr);
}

// Walks the list once in execution order, which matters: a CreateUninstallData record sets where
// later backups are charged, and a RestoreFile record sets the old size for later replacements.
// Conflicts end the run during the walk, while space is compared only after all needs are summed.
void CheckSpaceAndConflicts(ActionRecord* list) {
    DWORD total = 0;
    for (ActionRecord* r = list; r; r = r->Next) ++total;
    ShowProgressPage(total, false);
    SetProgress(0, -1, LoadMessageText(11062), nullptr);
    SetFrameButtons(1, true);
    // Headers are known by address and lists by their head, so entries from an earlier check could
    // match by chance and give old renames.
    g_pendingIndexes.clear();

    DriveUsage* drives = nullptr;
    std::string backupPlace;  // the folder of the uninstall data, once a record names it
    // The OldSize of the last RestoreFile met so far, by its target (upper-cased).
    std::unordered_map<std::string, DWORD> restoredSizes;
    DWORD done = 0;
    for (ActionRecord* r = list; r; r = r->Next) {
        const CheckClass c = ClassOf(r);
        bool counts = c.space != NoSpace;
        if (c.space == Staged) {
            // Must run before counts is settled, as it sets the flag read in the next line.
            PrepareStagedFile(r);
            counts = !(r->ValueSize & StagedNotNeeded);
        }
        if (c.inUse & CheckSource) CheckFileInUse(Expanded(r, r->SourcePath).c_str());
        if (c.inUse & CheckTarget) {
            CheckFileInUse(Expanded(r, r->TargetPath).c_str());
            CheckOwnership(r);
        }
        if (counts) {
            // A SpaceHint keeps its path in Text. If the path is empty, the component's root
            // folder stands in, so the need is still charged to a drive.
            std::string path = Expanded(r, r->Type == SpaceHint ? r->Text : r->TargetPath);
            if (path.empty() && r->Component && r->Component->RootFolder) path = r->Component->RootFolder;
            if (r->Type == CreateUninstallData) backupPlace = path;
            switch (c.space) {
            case OldAndNew: case Staged:
                // Both sizes are charged in full and rounded separately: with 4096-byte clusters,
                // 100 old and 5000 new bytes take 1 + 2 = 3 clusters.
                drives = AddDriveUsage(drives, path.c_str(), r->OldSize, UsagePermanent, r);
                drives = AddDriveUsage(drives, path.c_str(), r->NewSize, UsagePermanent, r);
                break;
            case ReplaceWithBackup: {
                uint64_t old = r->OldSize;
                // A record without an old size takes that of the file on disk. The value
                // 0xFFFFFFFF means the size could not be read and counts as 0.
                if (old == 0) {
                    const DWORD size = GetFileSizeByName(Expanded(r, r->TargetPath).c_str());
                    old = size == 0xFFFFFFFFu ? 0 : size;
                }
                // For these forms the old size is dropped, so the whole new size is charged and no
                // restored size is looked up.
                if ((r->TargetPath && r->TargetPath[0] == '$') || (r->SourcePath && r->SourcePath[0] == '%')) {
                    old = 0;
                } else if (r->TargetPath) {
                    // An earlier restore will have changed the file by the time this record runs,
                    // so its size replaces the one on disk. The key is the unexpanded path, so
                    // both records must spell it alike.
                    auto restored = restoredSizes.find(Upper(r->TargetPath));
                    if (restored != restoredSizes.end()) old = restored->second;
                }
                const uint64_t newSize = r->NewSize;
                drives = AddDriveUsage(drives, path.c_str(), newSize > old ? newSize - old : 0, UsagePermanent, r);
                uint64_t estimate = old;
                // With backup compression the estimate comes from DataLength plus a share of the
                // growth, plus a tenth. For 100000 data bytes and growth from 300000 to 500000: 20
                // + 2 = 22 percent of 200000 is 44000, and 144000 * 11 / 10 = 158400. Without
                // compression the old size stands. A new size above old cannot be 0, so the
                // division holds.
                if (!r->Header || r->Header->BackupCompression != '0') {
                    const uint64_t dataLength = r->DataLength;
                    const uint64_t x =
                        newSize > old ? ((dataLength * 100 / newSize + 2) * (newSize - old)) / 100 : 0;
                    estimate = (dataLength + x) * 11 / 10;
                }
                // Until a record names the uninstall data folder, the backup is charged to the
                // drive of the target.
                drives = AddDriveUsage(drives, backupPlace.empty() ? path.c_str() : backupPlace.c_str(), estimate,
                                       UsageBackup, r);
                break;
            }
            case Growth: case Shrink:
                drives = AddDriveUsage(drives, path.c_str(), r->NewSize, c.space == Growth ? UsageGrowth : UsageShrink,
                                       r);
                break;
            case UninstallData: case OneByte:
                // One byte rounds up to one cluster, the charge for a new directory.
                drives = AddDriveUsage(drives, path.c_str(), c.space == OneByte ? 1 : UninstallDataBytes,
                                       UsagePermanent, r);
                break;
            case FileCount:
                // One cluster per file: ValueSize one-byte files, counted at once.
                drives = AddDriveUsage(drives, path.c_str(), 0, UsagePermanent, r);
                // The call before adds no clusters but makes sure the drive has an entry, so the
                // lookup finds one. Adding 0 bytes there keeps the count from being charged twice.
                FindDrive(drives, DriveRoot(path.c_str()))->PermanentClusters += r->ValueSize;
                drives = AddDriveUsage(drives, path.c_str(), r->NewSize, UsagePermanent, r);
                break;
            case NoSpace:
                break;
            }
        }
        // Stored after the switch so that it affects only the records that follow. A later restore
        // of the same target overwrites it.
        if (r->Type == RestoreFile && r->TargetPath) restoredSizes[Upper(r->TargetPath)] = r->OldSize;
        AdvanceProgress(++done, total);
    }
    SetFrameButtons(1, false);
    SetProgress(static_cast<long>(total), -1, nullptr, nullptr);

    uint64_t shortfall = 0;
    const DriveUsage* shortDrive = FindDriveShort(drives, &shortfall);
    // The root is copied before the list is freed, since shortDrive points into it. Afterwards
    // shortDrive may only be compared with null.
    std::string root = shortDrive ? shortDrive->Root : "";
    while (drives) {
        DriveUsage* next = drives->Next;
        HeapFreeBlock(drives);
        drives = next;
    }
    if (!shortDrive) return;
    char amount[64];
    FormatShortfall(shortfall, amount, sizeof amount);
    std::string drive = Upper(root);
    // "C:\" is shown as "C:" and "\\SRV\DOCS\" as "\\SRV\DOCS".
    if (!drive.empty() && drive.back() == '\\') drive.pop_back();
    LogLine("drive %s is short of %s", drive.c_str(), amount);
    // The choice of message uses the uncut root: a leading backslash means a network share,
    // anything else a drive letter.
    ReportBlockingError(LoadMessageText(root[0] == '\\' ? 11036 : 11016), reinterpret_cast<intptr_t>(amount),
                        reinterpret_cast<intptr_t>(drive.c_str()), 0);
}
