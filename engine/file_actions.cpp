// The file operations behind the executor's file records: installing by copy or from
// the package's packed members, replacing while saving the old file into the uninstall
// data, restoring saved content, moving and deleting with backups beside the target and
// putting them back, folders, the uninstaller copy, and the uninstall data file itself.
#include <cstdio>
#include <cstring>
#include <string>

#include "compress/gzip.h"
#include "description/container.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/process.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

constexpr DWORD UninstallerCopyBlock = 256;
constexpr UINT StopMessageStyle = 0x2010;  // OK, stop icon, task-modal

bool IsFile(const char* path) { return path && *path && FileExists(path); }
bool IsFolder(const char* path) { return path && *path && DirectoryExists(path); }

// Attributes are given back to moved and copied files unless a non-install run of a
// package that asked not to restore them.
bool KeepsAttributes(char restoreAttributes) { return UninstallMode == 0 || restoreAttributes != '-'; }
bool KeepsAttributes() { return KeepsAttributes(LoadedRestoreAttributes); }

// Attributes worth putting back: valid and not 0.
bool Remembered(DWORD attributes) { return attributes != INVALID_FILE_ATTRIBUTES && attributes != 0; }

void SetStage(DWORD size, DWORD stages, DWORD stage) {
    FileProgress.size = size;
    FileProgress.done = 0;
    FileProgress.stages = stages;
    FileProgress.stage = stage;
}

// Runs f with DescriptionBase 0 (uninstall data positions are absolute), restored after.
template <typename F>
auto AtBaseZero(F f) {
    DWORD saved = DescriptionBase;
    DescriptionBase = 0;
    auto result = f();
    DescriptionBase = saved;
    return result;
}

// The package file, kept open across records: opening it per packed member costs as much
// as the extraction of a small file. Reopened when PackagePath names another file.
BufferedFile* g_package = INVALID_BUFFERED_FILE;
std::string g_packageName;

BufferedFile* PackageFile() {
    if (g_package != INVALID_BUFFERED_FILE && g_packageName == PackagePath) return g_package;
    ForgetInflatedAhead();
    if (g_package != INVALID_BUFFERED_FILE) CloseBufferedFile(g_package);
    g_package = OpenBufferedFile(PackagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    g_packageName = g_package != INVALID_BUFFERED_FILE ? PackagePath : "";
    return g_package;
}

std::string FolderOf(const char* path) {
    const char* last = FindLastChar(path, '\\');
    return last ? std::string(path, static_cast<size_t>(last - path)) : std::string(path);
}

void ShowStop(DWORD id, const char* arg1, const char* arg2) {
    char text[1024];
    FormatMessageText(text, sizeof text, LoadMessageText(id), reinterpret_cast<intptr_t>(arg1),
                      reinterpret_cast<intptr_t>(arg2), 0);
    ShowMessage(MainWindow, text, LoadMessageText(11003), StopMessageStyle);
}

// An uninstall data file that CreateUninstallDataFile found at its path and moved aside.
std::string g_previousData;
std::string g_previousDataAside;

}  // namespace

void ClosePackageFile() {
    ForgetInflatedAhead();
    if (g_package != INVALID_BUFFERED_FILE) CloseBufferedFile(g_package);
    g_package = INVALID_BUFFERED_FILE;
    g_packageName.clear();
}

// ---------------------------------------------------------------- shared steps

int MoveReplacing(const char* from, const char* to) {
    if (IsFolder(to)) return 0;
    if (IsFile(to)) DeleteNormal(to);
    DWORD attributes = IsFolder(from) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(from);
    if (Remembered(attributes)) SetFileAttributesA(from, FILE_ATTRIBUTE_NORMAL);
    BOOL moved = MoveFileA(from, to);
    if (Remembered(attributes)) {
        // A failed move leaves from as it was; a done one gives to the old attributes.
        if (!moved)
            SetFileAttributesA(from, attributes);
        else if (KeepsAttributes())
            SetFileAttributesA(to, attributes);
    }
    return moved ? 1 : 0;
}

int CopyKeepingAttributes(const char* from, const char* to) {
    DWORD attributes = GetFileAttributesA(from);
    if (Remembered(attributes)) SetFileAttributesA(from, FILE_ATTRIBUTE_NORMAL);
    if (IsFile(to)) SetFileAttributesA(to, FILE_ATTRIBUTE_NORMAL);
    BOOL copied = CopyFileA(from, to, FALSE);
    if (Remembered(attributes)) {
        // The source is the package author's file: it keeps what it had.
        SetFileAttributesA(from, attributes);
        if (copied && KeepsAttributes()) SetFileAttributesA(to, attributes);
    }
    return copied ? 1 : 0;
}

int DeleteNormal(const char* path) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    return DeleteFileA(path) ? 1 : 0;
}

void FinishInstalledFile(ActionRecord* r) {
    if (r->FileTime[0] || r->FileTime[1]) {
        HANDLE h = CreateFileA(r->TargetPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            FILETIME t{r->FileTime[1], r->FileTime[0]};
            SetFileTime(h, nullptr, nullptr, &t);
            CloseHandle(h);
        }
    }
    const char restore = r->Header ? r->Header->RestoreAttributes : LoadedRestoreAttributes;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (r->Attributes != 0 && r->Attributes != 0xFFFFFFFFu && KeepsAttributes(restore))
        attributes |= r->Attributes;
    SetFileAttributesA(r->TargetPath, attributes);
}

int SaveToData(ActionRecord* r) {
    if (!IsFile(r->TargetPath)) return 1;
    const DWORD size = GetFileSizeByName(r->TargetPath);
    const char digit = r->Header ? r->Header->BackupCompression : '5';
    SetCompressionLevel(digit - '0');
    FileProgress.size = size;
    FileProgress.done = 0;
    int ok = AtBaseZero([r] {
        return CompressIntoDescription(&r->DataOffset, &r->DataLength, &r->SavedTime[0], &r->SavedTime[1],
                                       &r->SavedAttributes, r->TargetPath);
    });
    // A saved copy counts only once it is written out: a failed write must fail the save
    // (and so the record) before the file is changed.
    if (!ok || !FlushBufferedFile(OpenDescriptionHandle)) return 0;
    // The saved copy is read back at the level it was written at.
    r->StoredLevel = CompressionLevel;
    return 1;
}

// Announces the packed members of the records after r for inflation ahead (see gzip.h),
// unless enough of them are waiting. The records looked through are bounded, so that a
// long list without packed files is not walked again for every file.
static void AnnounceFollowingMembers(ActionRecord* r, BufferedFile* package, DWORD packageSize) {
    constexpr int RecordsLookedAt = 256;
    const size_t room = InflateAheadRoom();
    if (room == 0) return;
    std::vector<MemberRange> members;
    int looked = 0;
    for (ActionRecord* next = r->Next; next && members.size() < room && looked < RecordsLookedAt;
         next = next->Next, ++looked) {
        const DWORD t = next->Type;
        if (t != InstallPackedFile && t != InstallPackedFileConfirm && t != ReplacePackedFile) continue;
        const unsigned long long end =
            static_cast<unsigned long long>(DescriptionBase) + next->DataOffset + next->DataLength;
        if (next->DataOffset >= DescriptionPayloadOffset && end <= packageSize)
            members.push_back({DescriptionBase + next->DataOffset, next->DataLength});
    }
    InflateAhead(package, members);
}

int ExtractFromPackage(ActionRecord* r, DWORD offset, DWORD length, const char* target) {
    BufferedFile* package = PackageFile();
    if (package == INVALID_BUFFERED_FILE) {
        LogLine("package %s cannot be opened", PackagePath);
        return 0;
    }
    // Packed content outside the package is refused before anything is written.
    DWORD packageSize = GetFileSize(package->handle, nullptr);
    unsigned long long end = static_cast<unsigned long long>(DescriptionBase) + offset + length;
    if (end > packageSize || offset < DescriptionPayloadOffset) {
        LogLine("packed content of %s lies outside the package (offset %lu, length %lu)", target,
                static_cast<unsigned long>(offset), static_cast<unsigned long>(length));
        return 0;
    }
    char savedName[MAX_PATH];
    std::memcpy(savedName, DescriptionFileName, MAX_PATH);
    BufferedFile* savedHandle = OpenDescriptionHandle;
    DWORD savedPosition = StreamPosition;
    DescriptionFileName[0] = 0;
    OpenDescriptionHandle = package;
    FileProgress.size = length;
    FileProgress.done = 0;
    const char restore = r->Header ? r->Header->RestoreAttributes : LoadedRestoreAttributes;
    int ok = ExtractFromDescription(DescriptionBase + offset, length, r->FileTime[0], r->FileTime[1], r->Attributes,
                                    target, PackageDataLevel, KeepsAttributes(restore));
    AnnounceFollowingMembers(r, package, packageSize);
    OpenDescriptionHandle = savedHandle;
    std::memcpy(DescriptionFileName, savedName, MAX_PATH);
    if (savedHandle != INVALID_BUFFERED_FILE) AtBaseZero([&] { return SeekDescription(savedHandle, savedPosition); });
    return ok;
}

// ---------------------------------------------------------------- operations

int InstallByCopy(ActionRecord* r) {
    if (r->BackupPath && IsFile(r->TargetPath) && !MoveReplacing(r->TargetPath, r->BackupPath)) return -1;
    if (!CopyKeepingAttributes(r->SourcePath, r->TargetPath)) return -2;
    FinishInstalledFile(r);
    return 0;
}

int InstallFromPackage(ActionRecord* r) {
    if (IsFile(r->TargetPath)) {
        if (r->BackupPath && !MoveReplacing(r->TargetPath, r->BackupPath)) return -1;
    } else {
        DeleteFileA(r->TargetPath);
    }
    SetStage(r->DataLength, 1, 1);
    return ExtractFromPackage(r, r->DataOffset, r->DataLength, r->TargetPath) ? 0 : -2;
}

int ExtractToTemporary(ActionRecord* r) {
    if (r->ValueSize & (0x80 | 0x1000000)) return 0;
    SetStage(r->DataLength, 1, 1);
    if (ExtractFromPackage(r, r->DataOffset, r->DataLength, r->Extra[1])) return 0;
    // The temporary name was free when the check gave it out: what a failed unpacking
    // left there is only its own partial copy.
    if (IsFile(r->Extra[1])) DeleteNormal(r->Extra[1]);
    return -1;
}

int ReplaceByCopy(ActionRecord* r) {
    if (IsFile(r->TargetPath)) {
        SetStage(GetFileSizeByName(r->TargetPath), 1, 1);
        if (!SaveToData(r)) return -1;
    }
    if (!CopyKeepingAttributes(r->SourcePath, r->TargetPath)) return -2;
    FinishInstalledFile(r);
    return 0;
}

int ReplaceFromPackage(ActionRecord* r) {
    // The new content's place in the package; a save overwrites the record's fields.
    const DWORD offset = r->DataOffset, length = r->DataLength;
    if (IsFile(r->TargetPath)) {
        SetStage(GetFileSizeByName(r->TargetPath), 2, 1);
        if (!SaveToData(r)) return -1;
    }
    SetStage(length, 2, 2);
    return ExtractFromPackage(r, offset, length, r->TargetPath) ? 0 : -2;
}

int RestoreFromData(ActionRecord* r) {
    if (!IsFolder(FolderOf(r->TargetPath).c_str())) return -3;
    if (r->BackupPath && IsFile(r->TargetPath) && !MoveReplacing(r->TargetPath, r->BackupPath) && UninstallMode < 2)
        return -1;
    if (r->DataOffset == 0) return 0;
    SetStage(r->DataLength, 1, 1);
    // A copy saved in this run carries the old file's time and attributes in SavedTime and
    // SavedAttributes; one read back from uninstall data has them in FileTime and
    // Attributes (the writer stores them there).
    const bool savedNow = r->SavedTime[0] || r->SavedTime[1] || r->SavedAttributes;
    const DWORD timeHigh = savedNow ? r->SavedTime[0] : r->FileTime[0];
    const DWORD timeLow = savedNow ? r->SavedTime[1] : r->FileTime[1];
    const DWORD attributes = savedNow ? r->SavedAttributes : r->Attributes;
    const char restore = r->Header ? r->Header->RestoreAttributes : LoadedRestoreAttributes;
    int ok = AtBaseZero([&] {
        return ExtractFromDescription(r->DataOffset, r->DataLength, timeHigh, timeLow, attributes, r->TargetPath,
                                      r->StoredLevel, KeepsAttributes(restore));
    });
    // The restored file gets exactly the attributes it had (the extraction adds the
    // archive bit to whatever it sets).
    if (ok && Remembered(attributes) && attributes != 0xFFFFFFFFu && KeepsAttributes(restore))
        SetFileAttributesA(r->TargetPath, attributes);
    if (ok) return 0;
    LogLine("saved copy of %s cannot be read back", r->TargetPath);
    return UninstallMode < 2 ? -2 : 0;
}

int SaveAndDelete(ActionRecord* r) {
    if (!IsFile(r->TargetPath)) return -3;
    SetStage(GetFileSizeByName(r->TargetPath), 1, 1);
    if (!SaveToData(r)) return -1;
    return DeleteNormal(r->TargetPath) ? 0 : -2;
}

int SaveOnly(ActionRecord* r) {
    if (!IsFile(r->TargetPath)) return -3;
    SetStage(GetFileSizeByName(r->TargetPath), 1, 1);
    return SaveToData(r) ? 0 : -1;
}

int MoveFileOp(ActionRecord* r) {
    if (!IsFile(r->SourcePath) && !IsFolder(r->SourcePath)) return 1;
    return MoveReplacing(r->SourcePath, r->TargetPath) || UninstallMode >= 2 ? 1 : 0;
}

int DeleteToBackup(ActionRecord* r) {
    if (!IsFile(r->TargetPath)) return 1;
    int ok = r->BackupPath ? MoveReplacing(r->TargetPath, r->BackupPath) : DeleteNormal(r->TargetPath);
    return ok || UninstallMode >= 2 ? 1 : 0;
}

int PutBackBackup(ActionRecord* r) {
    if (!IsFile(r->BackupPath)) return 1;
    return MoveReplacing(r->BackupPath, r->TargetPath) ? 1 : 0;
}

// A backup that cannot be moved back is the only copy of the old file: it stays.
static void PutBackKeeping(ActionRecord* r) {
    if (!MoveReplacing(r->BackupPath, r->TargetPath))
        LogLine("backup %s of %s cannot be put back; it is kept", r->BackupPath, r->TargetPath);
}

void PutBackOrDiscard(ActionRecord* r) {
    if (IsFile(r->BackupPath)) PutBackKeeping(r);
}

void RemoveInstalled(ActionRecord* r) {
    if (IsFile(r->BackupPath))
        PutBackKeeping(r);
    else
        DeleteNormal(r->TargetPath);
}

int DeleteBackupFile(ActionRecord* r) {
    if (!IsFile(r->BackupPath)) return 1;
    return DeleteNormal(r->BackupPath) || UninstallMode >= 2 ? 1 : 0;
}

int CreateDirectoryRetrying(ActionRecord* r) {
    if (IsFolder(r->TargetPath)) return 1;
    for (int tries = 1;; ++tries) {
        CreateFolder(r->TargetPath);
        if (IsFolder(r->TargetPath)) return 1;
        if (tries >= DirectoryCreateTries) return 0;
        Sleep(DirectoryRetryPause);
        PumpMessages();
    }
}

int RemoveDirectoryIfPresent(ActionRecord* r) {
    if (!IsFolder(r->TargetPath)) return -3;
    RemoveFolder(r->TargetPath);
    if (!IsFolder(r->TargetPath)) return 0;
    return UninstallMode < 2 ? -1 : 0;
}

int CopyUninstallerFile(ActionRecord* r) {
    BufferedFile* source = OpenBufferedFile(r->SourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_BUFFERED_FILE) return 0;
    DeleteNormal(r->TargetPath);
    BufferedFile* target =
        OpenBufferedFile(r->TargetPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (target == INVALID_BUFFERED_FILE) {
        CloseBufferedFile(source);
        return 0;
    }
    DWORD count = StubSize;
    if (count == 0) {
        count = SeekBufferedFile(source, 0, nullptr, FILE_END);
        SeekBufferedFile(source, 0, nullptr, FILE_BEGIN);
    }
    char block[UninstallerCopyBlock];
    bool ok = true;
    for (DWORD left = count; left && ok;) {
        DWORD n = left < UninstallerCopyBlock ? left : UninstallerCopyBlock;
        ok = ReadBufferedFileFully(source, block, n) == n && WriteBufferedFileFully(target, block, n);
        left -= n;
    }
    CloseBufferedFile(source);
    if (!CloseBufferedFile(target)) ok = false;
    if (!ok) DeleteNormal(r->TargetPath);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------- uninstall data

void CreateUninstallDataFile(ActionRecord* r) {
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
    PackageHeader* h = r->Header;
    Component* comp = FindOrAddComponent(h, h->BackupComponent);
    if (!r->Component) r->Component = comp;
    if (!comp->RootFolder || !comp->RootFolder[0]) {
        ShowStop(11038, h->ProductName ? h->ProductName : "", h->BackupComponent ? h->BackupComponent : "");
        return;
    }
    const std::string folder = std::string(comp->RootFolder) + "\\Backups";
    const bool madeFolder = !IsFolder(folder.c_str());
    if (madeFolder) CreateFolder(folder.c_str());
    if (!IsFolder(folder.c_str())) {
        ShowStop(11039, folder.c_str(), nullptr);
        return;
    }
    const std::string readme = folder + "\\README.TXT";
    const bool madeReadme = !IsFile(readme.c_str());
    if (madeReadme) {
        BufferedFile* f = OpenBufferedFile(readme.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                           nullptr);
        if (f != INVALID_BUFFERED_FILE) {
            const char* text = LoadMessageText(14000);
            bool written = WriteBufferedFileFully(f, text, static_cast<DWORD>(std::strlen(text)));
            written = CloseBufferedFile(f) && written;
            // A readme that could not be written is not left half made.
            if (written)
                SetFileAttributesA(readme.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
            else
                DeleteNormal(readme.c_str());
        }
    }
    SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::string path = folder + "\\" + (h->PackageName ? h->PackageName : "") + ".SWU";
    // A failure from here on leaves no undo record: what this call made is taken away.
    auto fail = [&](const char* shown) {
        ShowStop(11039, shown, nullptr);
        if (madeReadme) DeleteNormal(readme.c_str());
        if (madeFolder) RemoveFolder(folder.c_str());
    };

    // An uninstall data file already at the path holds the saved copies of an earlier
    // installation, which records of this run may still restore: it is moved aside (a
    // rollback puts it back, a committed run deletes it), never truncated.
    if (IsFile(path.c_str())) {
        char aside[MAX_PATH * 2] = "";
        for (DWORD n = 0; n < 0x10000; ++n) {
            std::snprintf(aside, sizeof aside, "%s\\%04lx%04lx.SWU", folder.c_str(),
                          static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFF), static_cast<unsigned long>(n));
            if (!IsFile(aside)) break;
        }
        if (!MoveReplacing(path.c_str(), aside)) {
            fail(path.c_str());
            return;
        }
        LogLine("earlier uninstall data %s kept as %s for this run", path.c_str(), aside);
        g_previousData = path;
        g_previousDataAside = aside;
    }
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    BufferedFile* f =
        OpenBufferedFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_BUFFERED_FILE) {
        RestorePreviousUninstallData();
        fail(path.c_str());
        return;
    }
    const int started = AtBaseZero([&] { return WriteDescriptionStart(f, h); });
    // The start of the file must be on disk: a write that fails here would otherwise go
    // unseen until the saved copies it should hold are needed.
    if (!started || !FlushBufferedFile(f)) {
        CloseBufferedFile(f);
        DeleteNormal(path.c_str());
        RestorePreviousUninstallData();
        fail(path.c_str());
        return;
    }
    OpenDescriptionHandle = f;
    DescriptionFileName[0] = 0;
    std::snprintf(UninstallDataPath, MAX_PATH, "%s", path.c_str());
}

void RestorePreviousUninstallData() {
    if (g_previousDataAside.empty()) return;
    CreateFolder(FolderOf(g_previousData.c_str()).c_str());
    if (MoveReplacing(g_previousDataAside.c_str(), g_previousData.c_str()))
        LogLine("earlier uninstall data %s put back", g_previousData.c_str());
    else
        LogLine("earlier uninstall data cannot be put back; it stays as %s", g_previousDataAside.c_str());
    g_previousData.clear();
    g_previousDataAside.clear();
}

void DiscardPreviousUninstallData() {
    if (g_previousDataAside.empty()) return;
    DeleteNormal(g_previousDataAside.c_str());
    g_previousData.clear();
    g_previousDataAside.clear();
}

void OpenUninstallDataFor(ActionRecord* r) {
    const char* root = nullptr;
    if (r->Header && r->Header->BackupComponent) {
        Component* comp = FindOrAddComponent(r->Header, r->Header->BackupComponent);
        root = comp->RootFolder;
    }
    OpenUninstallDataFile(r->Data, root);
}

void CloseUninstallDataFor(ActionRecord*) {
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
}

void CleanUninstallDataFor(ActionRecord* r) {
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
    DescriptionFileName[0] = 0;
    if (!r->Data) return;
    DeleteNormal(r->Data);
    const std::string folder = FolderOf(r->Data);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((folder + "\\*.SWU").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    else
        DeleteNormal((folder + "\\README.TXT").c_str());
    RemoveFolder(folder.c_str());
    UninstallDataPath[0] = 0;
}
