// File actions against a throw-away machine: moves and copies with attributes, installs
// with backups, saves into uninstall data and restores from it, put-backs that keep the
// only copy, folders, the uninstaller copy and the uninstall data file.
#include <cstring>
#include <string>

#include "compress/gzip.h"
#include "description/container.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/faults.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;

namespace {

// Calls the file actions one by one on records built here and checks the result code together with
// what is left on disk. MakePackage supplies packed members whose offset and length go into the
// record. Actions that save need StartUninstallData first and leave the place of the saved copy in
// the record, where RestoreFromData reads it. Results come in two styles: some actions give 1 for
// done and 0 for failed, others 0 for done and a negative number for failed. UninstallMode,
// StubSize and PackagePath are shared state that changes what the actions do.
constexpr DWORD ReadOnlyArchive = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;

class FileActionsTest : public EngineTest {
protected:
    // Sets Resolved by hand, as the paths are given in final form and no test here runs
    // ResolveRecordStrings. Without a backup argument BackupPath is left alone, and an install
    // then overwrites the old file instead of moving it aside.
    ActionRecord* FileRecord(DWORD type, const char* target, const char* backup = nullptr) {
        ActionRecord* r = Record(type);
        r->TargetPath = Dup(target);
        if (backup) r->BackupPath = Dup(backup);
        r->Resolved = 'R';
        return r;
    }
    // A missing path gives INVALID_FILE_ATTRIBUTES, which equals none of the expected masks, so an
    // attribute check also proves that the file exists.
    DWORD Attributes(const char* path) { return GetFileAttributesA(path); }
};

TEST_F(FileActionsTest, MoveReplacingKeepsAttributesAndPutsThemBackAfterAFailedMove) {
    PutFile("C:\\APP\\A.TXT", "a");
    SetFileAttributesA("C:\\APP\\A.TXT", ReadOnlyArchive);
    PutFile("C:\\APP\\B.TXT", "old b");
    ASSERT_EQ(MoveReplacing("C:\\APP\\A.TXT", "C:\\APP\\B.TXT"), 1);
    EXPECT_EQ(FileText("C:\\APP\\B.TXT"), "a");
    EXPECT_EQ(Attributes("C:\\APP\\B.TXT"), ReadOnlyArchive);
    EXPECT_FALSE(Exists("C:\\APP\\A.TXT"));

    // Into a folder that does not exist: the move fails and the source keeps read-only.
    EXPECT_EQ(MoveReplacing("C:\\APP\\B.TXT", "C:\\NOWHERE\\B.TXT"), 0);
    EXPECT_EQ(Attributes("C:\\APP\\B.TXT"), ReadOnlyArchive);
    // Onto a folder: refused, nothing touched.
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\DIR", nullptr));
    EXPECT_EQ(MoveReplacing("C:\\APP\\B.TXT", "C:\\APP\\DIR"), 0);
    EXPECT_EQ(FileText("C:\\APP\\B.TXT"), "a");
}

TEST_F(FileActionsTest, CopyKeepsTheSourceAttributesOnBothFiles) {
    PutFile("C:\\APP\\SRC.TXT", "source");
    SetFileAttributesA("C:\\APP\\SRC.TXT", ReadOnlyArchive);
    PutFile("C:\\APP\\DST.TXT", "old");
    // CopyFile refuses a read-only destination, so this attribute has to go before the copy.
    // Afterwards the file carries the source's attributes, not its own.
    SetFileAttributesA("C:\\APP\\DST.TXT", FILE_ATTRIBUTE_READONLY);
    ASSERT_EQ(CopyKeepingAttributes("C:\\APP\\SRC.TXT", "C:\\APP\\DST.TXT"), 1);
    EXPECT_EQ(FileText("C:\\APP\\DST.TXT"), "source");
    EXPECT_EQ(Attributes("C:\\APP\\DST.TXT"), ReadOnlyArchive);
    EXPECT_EQ(Attributes("C:\\APP\\SRC.TXT"), ReadOnlyArchive);
    // A failed copy still gives the source its attributes back.
    EXPECT_EQ(CopyKeepingAttributes("C:\\APP\\SRC.TXT", "C:\\NOWHERE\\X.TXT"), 0);
    EXPECT_EQ(Attributes("C:\\APP\\SRC.TXT"), ReadOnlyArchive);
}

TEST_F(FileActionsTest, InstallByCopyOverAReadOnlyTargetMovesItToTheBackup) {
    PutFile("C:\\APP\\NEW.TXT", "new");
    PutFile("C:\\APP\\T.TXT", "old");
    SetFileAttributesA("C:\\APP\\T.TXT", ReadOnlyArchive);
    ActionRecord* r = FileRecord(InstallFile, "C:\\APP\\T.TXT", "C:\\APP\\0000BAK.tmp");
    r->SourcePath = Dup("C:\\APP\\NEW.TXT");
    // The new file takes its attributes from the record, not from the file it replaces: hidden
    // with the archive bit added, and no read-only. The old attributes travel with the old file to
    // the backup and come back with it.
    r->Attributes = FILE_ATTRIBUTE_HIDDEN;
    ASSERT_EQ(InstallByCopy(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\T.TXT"), "new");
    EXPECT_EQ(Attributes("C:\\APP\\T.TXT"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(FileText("C:\\APP\\0000BAK.tmp"), "old");
    EXPECT_EQ(Attributes("C:\\APP\\0000BAK.tmp"), ReadOnlyArchive);
    // Removing the installed file puts the old one back.
    RemoveInstalled(r);
    EXPECT_EQ(FileText("C:\\APP\\T.TXT"), "old");
    EXPECT_EQ(Attributes("C:\\APP\\T.TXT"), ReadOnlyArchive);
    EXPECT_FALSE(Exists("C:\\APP\\0000BAK.tmp"));
    // A missing source: -2 after the backup was made.
    r->SourcePath = Dup("C:\\APP\\MISSING.TXT");
    EXPECT_EQ(InstallByCopy(r), -2);
}

TEST_F(FileActionsTest, InstallFromPackageWithAndWithoutBackup) {
    auto members = MakePackage({"packed content", "second"});
    PutFile("C:\\APP\\P.TXT", "old");
    ActionRecord* r = FileRecord(InstallPackedFile, "C:\\APP\\P.TXT");
    r->DataOffset = members[0].offset;
    r->DataLength = members[0].length;
    ASSERT_EQ(InstallFromPackage(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\P.TXT"), "packed content");

    // The first install had no backup and wrote over the old text, which is lost. From here the
    // packed content it left is what the backup must receive.
    r->BackupPath = Dup("C:\\APP\\0001BAK.tmp");
    r->DataOffset = members[1].offset;
    r->DataLength = members[1].length;
    ASSERT_EQ(InstallFromPackage(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\P.TXT"), "second");
    EXPECT_EQ(FileText("C:\\APP\\0001BAK.tmp"), "packed content");
}

TEST_F(FileActionsTest, PackedContentOutsideThePackageFails) {
    auto members = MakePackage({"x"});
    const DWORD size = GetFileSizeByName("C:\\PACKAGE.DAT");
    // In order: an offset at the end of the file, a length that runs past the end, a place inside
    // the file where the member does not start, and 0xFFFFFFF0 + 0x20, which wraps to 0x10 in 32
    // bits and would pass a check of the plain sum.
    const struct {
        DWORD offset, length;
    } cases[] = {{size, 10}, {members[0].offset, size}, {0, members[0].length}, {0xFFFFFFF0u, 0x20}};
    for (const auto& c : cases) {
        ActionRecord* r = FileRecord(InstallPackedFile, "C:\\APP\\OUT.TXT");
        r->DataOffset = c.offset;
        r->DataLength = c.length;
        EXPECT_EQ(InstallFromPackage(r), -2) << c.offset << " " << c.length;
    }
    PackagePath[0] = 0;
    std::strcpy(PackagePath, "C:\\NO-SUCH-PACKAGE");
    ActionRecord* r = FileRecord(InstallPackedFile, "C:\\APP\\OUT.TXT");
    r->DataOffset = members[0].offset;
    r->DataLength = members[0].length;
    EXPECT_EQ(InstallFromPackage(r), -2);
}

// Replacing from the package saves the old file at the backup level and keeps the
// member's place; the saved copy restores the old content, time and attributes, at every
// backup level including the stored form.
TEST_F(FileActionsTest, ReplaceFromPackageSavesAndRestoresAtEveryBackupLevel) {
    for (char digit : {'0', '1', '9'}) {
        SCOPED_TRACE(digit);
        // Set before the replace, which stores the old file at this level. The digit character
        // becomes a number in StoredLevel, '9' giving 9.
        header->BackupCompression = digit;
        auto members = MakePackage({"replacement text"});
        StartUninstallData();
        PutFile("C:\\APP\\R.TXT", std::string(5000, 'o') + "old content");
        SetFileAttributesA("C:\\APP\\R.TXT", ReadOnlyArchive);
        // The time is taken now because the replace and the restore both write the file. Only a
        // time kept with the saved copy can make the two match at the end.
        FILETIME before{};
        GetFileTimesByName("C:\\APP\\R.TXT", nullptr, nullptr, &before);

        ActionRecord* r = FileRecord(ReplacePackedFile, "C:\\APP\\R.TXT");
        r->DataOffset = members[0].offset;
        r->DataLength = members[0].length;
        ASSERT_EQ(ReplaceFromPackage(r), 0);
        EXPECT_EQ(FileText("C:\\APP\\R.TXT"), "replacement text");
        // The record now points at the saved copy in the uninstall data and no longer at the
        // package member, which is what lets a restore record be made from it.
        EXPECT_NE(r->DataOffset, members[0].offset);
        EXPECT_EQ(r->StoredLevel, digit - '0');

        // The saved copy, read through RestoreFile as a rollback would.
        ActionRecord* restore = Record(RestoreFile);
        *restore = *r;
        // The copied record carries DataOffset, DataLength and StoredLevel, which RestoreFromData
        // needs to find and unpack the saved bytes; only the type differs.
        restore->Type = RestoreFile;
        ASSERT_EQ(RestoreFromData(restore), 0);
        EXPECT_EQ(FileText("C:\\APP\\R.TXT"), std::string(5000, 'o') + "old content");
        EXPECT_EQ(Attributes("C:\\APP\\R.TXT"), ReadOnlyArchive);
        FILETIME after{};
        GetFileTimesByName("C:\\APP\\R.TXT", nullptr, nullptr, &after);
        EXPECT_EQ(after.dwLowDateTime, before.dwLowDateTime);
        EXPECT_EQ(after.dwHighDateTime, before.dwHighDateTime);
        CloseUninstallDataFile();
        // DeleteFile refuses read-only files, and the restore has just put that attribute back.
        // Both files must go so that the next level starts without leftovers.
        SetFileAttributesA("C:\\APP\\R.TXT", FILE_ATTRIBUTE_NORMAL);
        DeleteFileA("C:\\APP\\R.TXT");
        SetFileAttributesA(UninstallDataPath, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(UninstallDataPath);
    }
}

TEST_F(FileActionsTest, ReplaceFromPackageOfAMissingTargetOnlyUnpacks) {
    auto members = MakePackage({"fresh"});
    StartUninstallData();
    ActionRecord* r = FileRecord(ReplacePackedFile, "C:\\APP\\FRESH.TXT");
    r->DataOffset = members[0].offset;
    r->DataLength = members[0].length;
    ASSERT_EQ(ReplaceFromPackage(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\FRESH.TXT"), "fresh");
    // With no old file there is nothing to save, so the offset still names the package member. The
    // stage ends at 2 all the same.
    EXPECT_EQ(r->DataOffset, members[0].offset);
    EXPECT_EQ(FileProgress.stage, 2u);
}

TEST_F(FileActionsTest, RestoreFromDataCases) {
    // Nothing saved: the existing target goes to its backup, result 0.
    PutFile("C:\\APP\\X.TXT", "x");
    ActionRecord* r = FileRecord(RestoreFile, "C:\\APP\\X.TXT", "C:\\APP\\0002BAK.tmp");
    EXPECT_EQ(RestoreFromData(r), 0);
    EXPECT_FALSE(Exists("C:\\APP\\X.TXT"));
    EXPECT_EQ(FileText("C:\\APP\\0002BAK.tmp"), "x");
    // Its folder gone: -3.
    ActionRecord* gone = FileRecord(RestoreFile, "C:\\GONE\\X.TXT");
    // A non-zero offset says that something was saved, so the action goes past the nothing-saved
    // case and meets the missing folder. No uninstall data has been started yet, and the result is
    // still -3.
    gone->DataOffset = 0x200;
    EXPECT_EQ(RestoreFromData(gone), -3);
    // A damaged saved copy: -2, and success under a component uninstall.
    StartUninstallData();
    ActionRecord* damaged = FileRecord(RestoreFile, "C:\\APP\\D.TXT");
    damaged->DataOffset = 0x100;
    damaged->DataLength = 40;
    damaged->StoredLevel = 9;
    EXPECT_EQ(RestoreFromData(damaged), -2);
    // Mode 2 turns the same failure into 0, so a caller cannot tell from the result that the saved
    // copy was bad.
    UninstallMode = 2;
    EXPECT_EQ(RestoreFromData(damaged), 0);
}

TEST_F(FileActionsTest, SaveAndDeleteAndSaveOnly) {
    StartUninstallData();
    ActionRecord* missing = FileRecord(RemoveFileToData, "C:\\APP\\NONE.TXT");
    EXPECT_EQ(SaveAndDelete(missing), -3);
    EXPECT_EQ(SaveOnly(missing), -3);
    PutFile("C:\\APP\\S.TXT", "keep me");
    ActionRecord* r = FileRecord(SaveFileToData, "C:\\APP\\S.TXT");
    EXPECT_EQ(SaveOnly(r), 0);
    EXPECT_TRUE(Exists("C:\\APP\\S.TXT"));
    // Offset 0 stands for nothing saved, so a real save must give another value.
    EXPECT_NE(r->DataOffset, 0u);
    EXPECT_EQ(SaveAndDelete(r), 0);
    EXPECT_FALSE(Exists("C:\\APP\\S.TXT"));
    ASSERT_EQ(RestoreFromData(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\S.TXT"), "keep me");
}

TEST_F(FileActionsTest, MoveAndDeleteResultsByMode) {
    ActionRecord* move = FileRecord(MoveFile, "C:\\APP\\TO.TXT");
    move->SourcePath = Dup("C:\\APP\\FROM.TXT");
    EXPECT_EQ(MoveFileOp(move), 1);  // a missing source counts as done
    PutFile("C:\\APP\\FROM.TXT", "m");
    EXPECT_EQ(MoveFileOp(move), 1);
    EXPECT_EQ(FileText("C:\\APP\\TO.TXT"), "m");

    // The backup folder does not exist, so the move aside fails and the file stays. Mode 2 reports
    // this as 1 although TO.TXT is still there, and the later delete and put-back with a good
    // backup path depend on that.
    ActionRecord* del = FileRecord(DeleteFile, "C:\\APP\\TO.TXT", "C:\\NOWHERE\\BAK.tmp");
    EXPECT_EQ(DeleteToBackup(del), 0);
    UninstallMode = 2;
    EXPECT_EQ(DeleteToBackup(del), 1);
    UninstallMode = 0;
    HeapFreeBlock(del->BackupPath);
    del->BackupPath = Dup("C:\\APP\\0003BAK.tmp");
    EXPECT_EQ(DeleteToBackup(del), 1);
    EXPECT_FALSE(Exists("C:\\APP\\TO.TXT"));
    EXPECT_EQ(PutBackBackup(del), 1);
    EXPECT_EQ(FileText("C:\\APP\\TO.TXT"), "m");
    EXPECT_EQ(PutBackBackup(del), 1);  // nothing to do
}

// A backup that cannot be moved back is the only copy of the old file: it stays.
TEST_F(FileActionsTest, PutBacksThatFailKeepTheBackup) {
    PutFile("C:\\APP\\0004BAK.tmp", "the only copy");
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\BLOCKED", nullptr));
    ActionRecord* r = FileRecord(RemoveInstalledFile, "C:\\APP\\BLOCKED", "C:\\APP\\0004BAK.tmp");
    RemoveInstalled(r);
    EXPECT_EQ(FileText("C:\\APP\\0004BAK.tmp"), "the only copy");
    // The same record under another type goes through PutBackOrDiscard, whose discarding side must
    // not delete the backup here either.
    r->Type = RevertRestoredFile;
    PutBackOrDiscard(r);
    EXPECT_EQ(FileText("C:\\APP\\0004BAK.tmp"), "the only copy");
    EXPECT_TRUE(DirectoryExists("C:\\APP\\BLOCKED"));
    // Without a backup the installed file is deleted.
    PutFile("C:\\APP\\INST.TXT", "i");
    ActionRecord* plain = FileRecord(RemoveInstalledFile, "C:\\APP\\INST.TXT");
    RemoveInstalled(plain);
    EXPECT_FALSE(Exists("C:\\APP\\INST.TXT"));
}

TEST_F(FileActionsTest, DeleteBackupFileResults) {
    ActionRecord* r = FileRecord(ExtractTempFile, "C:\\APP\\T.DLL", "C:\\APP\\NONE.tmp");
    EXPECT_EQ(DeleteBackupFile(r), 1);
    PutFile("C:\\APP\\0005BAK.tmp", "b");
    // DeleteFile refuses a read-only file, so the attribute must be cleared first to reach the 1
    // below.
    SetFileAttributesA("C:\\APP\\0005BAK.tmp", FILE_ATTRIBUTE_READONLY);
    HeapFreeBlock(r->BackupPath);
    r->BackupPath = Dup("C:\\APP\\0005BAK.tmp");
    EXPECT_EQ(DeleteBackupFile(r), 1);
    EXPECT_FALSE(Exists("C:\\APP\\0005BAK.tmp"));
}

TEST_F(FileActionsTest, AFailedUnpackingOfAStagedCopyLeavesNoPartialFile) {
    auto members = MakePackage({std::string(100000, 's')});
    ActionRecord* r = FileRecord(ExtractTempFile, "C:\\APP\\T.DLL");
    r->Extra[1] = Dup("C:\\APP\\STAGED.tmp");
    r->ValueSize = 2;
    r->DataOffset = members[0].offset;
    r->DataLength = members[0].length;
    setenv("SETWRIGHT_FAULT", "file-write:1", 1);
    // A change of the variable takes effect through this call, so setting and unsetting each need
    // one. The fault is taken away before the checks, as it would otherwise reach later writes and
    // tests.
    ReloadFaultInjection();
    const int failed = ExtractToTemporary(r);
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
    EXPECT_EQ(failed, -1);
    EXPECT_FALSE(Exists("C:\\APP\\STAGED.tmp"));
    // The same record works on a second try, so a failed one must leave neither a partial file nor
    // a changed offset or length.
    ASSERT_EQ(ExtractToTemporary(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\STAGED.tmp"), std::string(100000, 's'));
}

TEST_F(FileActionsTest, CreateDirectoryRetriesAfterAFailedTry) {
    setenv("SETWRIGHT_FAULT", "dir-create:1", 1);
    ReloadFaultInjection();
    ActionRecord* r = FileRecord(CreateDirectory, "C:\\APP\\NEWDIR");
    // The injected fault hits one creation, so 1 here means that a later try inside the same call
    // made the folder.
    EXPECT_EQ(CreateDirectoryRetrying(r), 1);
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
    EXPECT_TRUE(DirectoryExists("C:\\APP\\NEWDIR"));
    EXPECT_EQ(CreateDirectoryRetrying(r), 1);  // present
    EXPECT_EQ(RemoveDirectoryIfPresent(r), 0);
    EXPECT_EQ(RemoveDirectoryIfPresent(r), -3);
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\FULL", nullptr));
    PutFile("C:\\APP\\FULL\\F.TXT", "f");
    ActionRecord* full = FileRecord(RemoveDirectory, "C:\\APP\\FULL");
    EXPECT_EQ(RemoveDirectoryIfPresent(full), -1);
    // A folder that still holds a file gives -1 in a normal run. Under mode 3 the result is 0, but
    // the folder stays.
    UninstallMode = 3;
    EXPECT_EQ(RemoveDirectoryIfPresent(full), 0);
    EXPECT_TRUE(DirectoryExists("C:\\APP\\FULL"));
}

TEST_F(FileActionsTest, UninstallerCopyTakesStubSizeBytes) {
    std::string program(10000, '\0');
    // Steps of 7 run through all 256 byte values before they repeat, so lost or shifted bytes show
    // up in the comparison.
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7);
    PutFile("C:\\PROGRAM.EXE", program);
    ActionRecord* r = FileRecord(CopyUninstaller, "C:\\APP\\QFUnSetwright.EXE");
    r->SourcePath = Dup("C:\\PROGRAM.EXE");
    const DWORD saved = StubSize;
    // 4096 + 3, so the copy cannot get by with whole 4 KiB blocks and has to stop inside one.
    StubSize = 4099;
    EXPECT_EQ(CopyUninstallerFile(r), 1);
    EXPECT_EQ(FileText("C:\\APP\\QFUnSetwright.EXE"), program.substr(0, 4099));
    // Zero means the whole file, which also has to replace the shorter copy already there.
    StubSize = 0;
    EXPECT_EQ(CopyUninstallerFile(r), 1);
    EXPECT_EQ(FileText("C:\\APP\\QFUnSetwright.EXE"), program);
    StubSize = 20000;  // longer than the file: a short read, no copy left behind
    EXPECT_EQ(CopyUninstallerFile(r), 0);
    EXPECT_FALSE(Exists("C:\\APP\\QFUnSetwright.EXE"));
    StubSize = saved;
}

TEST_F(FileActionsTest, CreateUninstallDataMakesFolderReadmeAndFile) {
    StartUninstallData();
    EXPECT_STREQ(UninstallDataPath, "C:\\APP\\Backups\\PKG.SWU");
    EXPECT_EQ(Attributes("C:\\APP\\Backups\\README.TXT"), ReadOnlyArchive);
    EXPECT_EQ(FileText("C:\\APP\\Backups\\README.TXT"), LoadMessageText(14000));
    EXPECT_TRUE(Exists("C:\\APP\\Backups\\PKG.SWU"));
}

// An uninstall data file already at the path is moved aside, never truncated; a rollback
// puts it back, a committed run deletes it.
TEST_F(FileActionsTest, AnEarlierUninstallDataFileIsMovedAsideAndPutBack) {
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\Backups", nullptr));
    PutFile("C:\\APP\\Backups\\PKG.SWU", "earlier saved copies");
    StartUninstallData();
    CloseUninstallDataFile();
    EXPECT_NE(FileText("C:\\APP\\Backups\\PKG.SWU"), "earlier saved copies");
    ActionRecord* clean = Record(CleanUninstallData);
    // A copy of the path, because the clean-up empties the global one. It deletes the new file
    // before the put-back, which needs the name free.
    clean->Data = Dup(UninstallDataPath);
    CleanUninstallDataFor(clean);
    // The moved file is still an uninstall data file of the folder: readme and folder stay.
    EXPECT_TRUE(Exists("C:\\APP\\Backups\\README.TXT"));
    RestorePreviousUninstallData();
    EXPECT_EQ(FileText("C:\\APP\\Backups\\PKG.SWU"), "earlier saved copies");

    StartUninstallData();
    CloseUninstallDataFile();
    DiscardPreviousUninstallData();
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("C:\\APP\\Backups\\*.SWU", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(found.cFileName, "PKG.SWU");
    // The first match is PKG.SWU and no second one may follow; an earlier file still lying aside
    // under an .SWU name would show here.
    EXPECT_FALSE(FindNextFileA(find, &found));
    FindClose(find);
}

TEST_F(FileActionsTest, CreateUninstallDataFailuresLeaveNoFileOpen) {
    // A backup component without a folder.
    HeapFreeBlock(header->BackupComponent);
    // No folder is known for this component, so no path can be formed, and the handle must stay at
    // its closed value.
    header->BackupComponent = Dup("Elsewhere");
    ActionRecord* r = Record(CreateUninstallData);
    CreateUninstallDataFile(r);
    EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
    // A Backups folder that cannot be made (a file stands in its place).
    HeapFreeBlock(header->BackupComponent);
    header->BackupComponent = Dup("Main");
    PutFile("C:\\APP\\Backups", "not a folder");
    CreateUninstallDataFile(r);
    EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
}

TEST_F(FileActionsTest, CleanUninstallDataKeepsTheReadmeWhileOtherDataRemains) {
    StartUninstallData();
    // The readme serves every package that keeps data in this folder, so it goes with the last
    // .SWU file, and the folder goes with it.
    PutFile("C:\\APP\\Backups\\OTHER.SWU", "other package");
    ActionRecord* clean = Record(CleanUninstallData);
    clean->Data = Dup(UninstallDataPath);
    CleanUninstallDataFor(clean);
    EXPECT_FALSE(Exists("C:\\APP\\Backups\\PKG.SWU"));
    EXPECT_TRUE(Exists("C:\\APP\\Backups\\README.TXT"));
    EXPECT_STREQ(UninstallDataPath, "");
    HeapFreeBlock(clean->Data);
    clean->Data = Dup("C:\\APP\\Backups\\OTHER.SWU");
    CleanUninstallDataFor(clean);
    EXPECT_FALSE(Exists("C:\\APP\\Backups\\README.TXT"));
    EXPECT_FALSE(DirectoryExists("C:\\APP\\Backups"));
}

}  // namespace

namespace {

// The save comes first and the copy second. With a missing source the save is already done when
// the copy fails; with nothing to save into, the target is left as it was.
TEST_F(FileActionsTest, ReplaceByCopySavesTheOldFileFirst) {
    StartUninstallData();
    PutFile("C:\\APP\\NEWVER.TXT", "new version");
    PutFile("C:\\APP\\LOCAL.TXT", "old version");
    ActionRecord* r = FileRecord(ReplaceLocalFile, "C:\\APP\\LOCAL.TXT");
    r->SourcePath = Dup("C:\\APP\\NEWVER.TXT");
    ASSERT_EQ(ReplaceByCopy(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\LOCAL.TXT"), "new version");
    EXPECT_NE(r->DataOffset, 0u);
    ASSERT_EQ(RestoreFromData(r), 0);
    EXPECT_EQ(FileText("C:\\APP\\LOCAL.TXT"), "old version");
    // A source that is gone: the save happened, the copy fails (-2).
    r->SourcePath = Dup("C:\\APP\\GONE.TXT");
    EXPECT_EQ(ReplaceByCopy(r), -2);
    // Without uninstall data to save into, nothing is touched (-1).
    CloseUninstallDataFile();
    PutFile("C:\\APP\\LOCAL.TXT", "untouched");
    r->SourcePath = Dup("C:\\APP\\NEWVER.TXT");
    EXPECT_EQ(ReplaceByCopy(r), -1);
    EXPECT_EQ(FileText("C:\\APP\\LOCAL.TXT"), "untouched");
}

}  // namespace
