// The space and conflict check against a throw-away machine: drive nodes and their
// figures, the shortfall texts, the refusals (in use, owned, drive gone, too little
// space, cancel) with their exit codes and messages, and the staged copies it readies.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "message_module.h"
#include "platform/pe_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;
using engine_test::FatalReport;

namespace {

constexpr char DriveSettings[] = "Software\\Setwright\\Machine\\Drives\\C";

class SpaceCheckTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        messages = new engine_test::MessageModule();
    }
    void TearDown() override {
        delete messages;
        RollupkitPackage = 0;
        EngineTest::TearDown();
    }

    // Drive C: with this many free bytes in clusters of clusterSize.
    void SetDriveC(uint64_t freeBytes, DWORD clusterSize = 4096) {
        SetRegistryBytes(DriveSettings, "FreeBytes", REG_SZ, std::to_string(freeBytes) + '\0');
        SetRegistryBytes(DriveSettings, "ClusterSize", REG_SZ, std::to_string(clusterSize) + '\0');
    }
    ActionRecord* FileRecord(DWORD type, const char* data, DWORD oldSize, DWORD newSize) {
        ActionRecord* r = Record(type);
        r->Data = Dup(data);
        r->TargetPath = Dup(std::string("C:\\APP\\") + data);
        r->Resolved = 'R';
        r->OldSize = oldSize;
        r->NewSize = newSize;
        return r;
    }
    // The report the check ended with; exit code -1 when it returned.
    FatalReport Check(ActionRecord* list) {
        try {
            CheckSpaceAndConflicts(list);
        } catch (const FatalReport& report) {
            return report;
        }
        return FatalReport{-1, ""};
    }
    // A PE file at path whose FileVersion is version.
    void PutVersioned(const std::string& path, const std::string& version) {
        pe_fixture::VersionInfo info;
        info.tables = {{"040904b0", {{"FileVersion", version}}}};
        info.translations = {{0x0409, 0x04B0}};
        PutFile(path, pe_fixture::PeFile(pe_fixture::VersionBlock(info)));
    }
    ActionRecord* Staged(const char* target, DWORD valueSize, const char* version) {
        ActionRecord* r = Record(ExtractTempFile);
        r->TargetPath = Dup(target);
        r->Resolved = 'R';
        r->ValueSize = valueSize;
        r->Text = Dup(version);
        r->BackupPath = Dup("C:\\APP\\OLDNAME.tmp");
        return r;
    }
    std::string PidDigits() const {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04lX", static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFF));
        return digits;
    }

    engine_test::MessageModule* messages = nullptr;
};

TEST_F(SpaceCheckTest, DriveNodesAndTheirFigures) {
    SetDriveC(1 << 30);
    ASSERT_TRUE(CreateDirectoryA("C:\\B", nullptr));
    DriveUsage* drives = AddDriveUsage(nullptr, "C:\\APP\\ONE.DLL", 1, UsagePermanent, nullptr);
    drives = AddDriveUsage(drives, "c:\\B\\TWO.DLL", 4097, UsagePermanent, nullptr);
    ASSERT_NE(drives, nullptr);
    EXPECT_EQ(drives->Next, nullptr) << "C:\\APP and c:\\B share one node";
    EXPECT_STREQ(drives->Root, "C:\\");
    EXPECT_EQ(drives->ClusterSize, 4096u);
    EXPECT_EQ(drives->FreeClusters, (1u << 30) / 4096);
    EXPECT_EQ(drives->PermanentClusters, 1u + 2u) << "1 byte takes one cluster, 4097 bytes two";

    // Backup data is counted in bytes, never below 524288 per drive.
    drives = AddDriveUsage(drives, "C:\\APP", 1000, UsageBackup, nullptr);
    EXPECT_EQ(drives->BackupBytes, 524288u + 1000u);
    drives = AddDriveUsage(drives, "C:\\APP", 10, UsageBackup, nullptr);
    EXPECT_EQ(drives->BackupBytes, 524288u + 1010u);

    // Transient growth and shrink: the peak stays, the level never drops below 0.
    drives = AddDriveUsage(drives, "C:\\APP", 3 * 4096, UsageGrowth, nullptr);
    drives = AddDriveUsage(drives, "C:\\APP", 5 * 4096, UsageShrink, nullptr);
    drives = AddDriveUsage(drives, "C:\\APP", 4096, UsageGrowth, nullptr);
    EXPECT_EQ(drives->TransientClusters, 1u);
    EXPECT_EQ(drives->PeakClusters, 3u);

    // A network share gets its own node, at the front, whose root ends after the share.
    ASSERT_EQ(system(("mkdir -p '" + machine->host("unc/server/share/dir") + "'").c_str()), 0);
    drives = AddDriveUsage(drives, "\\\\SERVER\\SHARE\\DIR\\X.DLL", 1, UsagePermanent, nullptr);
    EXPECT_STREQ(drives->Root, "\\\\SERVER\\SHARE\\");
    ASSERT_NE(drives->Next, nullptr);
    EXPECT_STREQ(drives->Next->Root, "C:\\");

    uint64_t shortfall = 0;
    EXPECT_EQ(FindDriveShort(drives, &shortfall), nullptr);
    while (drives) {
        DriveUsage* next = drives->Next;
        HeapFreeBlock(drives);
        drives = next;
    }
}

TEST_F(SpaceCheckTest, ShortfallTexts) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {1, "1 kilobytes"},
        {1048575, "1024 kilobytes"},
        {1048576, "1.0 megabytes"},
        {1572864, "1.5 megabytes"},
        {5ull << 30, "5120.0 megabytes"},  // beyond 32 bits
    };
    for (const auto& c : cases) {
        char text[64];
        FormatShortfall(c.bytes, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.bytes;
    }
}

// The rules of the check, each case a list of records on a drive C: of given free space.
TEST_F(SpaceCheckTest, RulesTable) {
    // A replacement of 100 MiB over 10 MiB with 50 MiB packed: the backup estimate needs
    // 64-bit figures (DataLength x 100 passes 4 GiB). Permanent: 94371840 bytes = 23040
    // clusters; estimate x = ((52428800 x 100 / 104857600 + 2) x 94371840) / 100 =
    // 49073356, (52428800 + x) x 11 / 10 = 111652371 bytes, + 524288 = 27387 clusters.
    const uint64_t bigReplacementClusters = 23040 + 27387;
    struct Case {
        const char* name;
        uint64_t freeBytes;
        int records;  // which list (below)
        int exitCode;
        const char* text;
    };
    const Case cases[] = {
        {"replacement fits exactly", bigReplacementClusters * 4096, 0, -1, ""},
        {"replacement one cluster short", (bigReplacementClusters - 1) * 4096, 0, 3,
         "To install this Extrakit, you need to free 4 kilobytes of space on drive C:"},
        {"two 3 GiB files on 5 GiB", 5ull << 30, 1, 3,
         "To install this Extrakit, you need to free 1024.0 megabytes of space on drive C:"},
        {"two 3 GiB files on 6 GiB", 6ull << 30, 1, -1, ""},
        {"a file count on a small drive", 10 * 4096, 2, 3,
         "To install this Extrakit, you need to free 232 kilobytes of space on drive C:"},
        // A replacement after a RestoreFile of the same target counts that record's old
        // size: 10 clusters restored, nothing more, and the 524288 bytes of backup data.
        {"replacement after a restore fits", 138 * 4096, 3, -1, ""},
        {"replacement after a restore short", 137 * 4096, 3, 3,
         "To install this Extrakit, you need to free 4 kilobytes of space on drive C:"},
    };
    for (const Case& c : cases) {
        SetDriveC(c.freeBytes);
        ActionRecord* list = nullptr;
        if (c.records == 0) {
            ActionRecord* r = FileRecord(InstallFile, "BIG.DAT", 10 << 20, 100 << 20);
            r->SourcePath = Dup("C:\\SRC\\BIG.DAT");
            r->DataLength = 50 << 20;
            list = r;
        } else if (c.records == 1) {
            list = Link({FileRecord(InstallPackedFile, "ONE.DAT", 0, 3u << 30),
                         FileRecord(InstallPackedFile, "TWO.DAT", 0, 3u << 30)});
        } else if (c.records == 3) {
            ActionRecord* restore = FileRecord(RestoreFile, "R.DAT", 40960, 0);
            ActionRecord* replace = FileRecord(InstallFile, "r.dat", 0, 40960);
            HeapFreeBlock(replace->TargetPath);
            replace->TargetPath = Dup("c:\\app\\r.dat");
            list = Link({restore, replace});
        } else {
            // 20 files of 8 KiB: 20 clusters for the files, 40 for their bytes, and the
            // uninstall data's 32768 bytes: 68 clusters, 10 free: 58 short.
            ActionRecord* hint = Record(SpaceHint);
            hint->Text = Dup("C:\\APP");
            hint->ValueSize = 20;
            hint->NewSize = 20 * 8192;
            ActionRecord* data = Record(CreateUninstallData);
            data->TargetPath = Dup("C:\\APP\\Backups\\PKG.SWU");
            list = Link({hint, data});
        }
        FatalReport report = Check(list);
        EXPECT_EQ(report.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(report.text, c.text) << c.name;
    }
}

TEST_F(SpaceCheckTest, ANetworkShareShortOfSpaceIsNamedAsANetworkDrive) {
    ASSERT_EQ(system(("mkdir -p '" + machine->host("unc/server/share") + "'").c_str()), 0);
    // More files than any drive has clusters (the cluster count passes 32 bits).
    ActionRecord* hint = Record(SpaceHint);
    hint->Text = Dup("\\\\server\\share\\dir");
    hint->ValueSize = 0xFFFFFFFFu;
    hint->NewSize = 0xFFFFFFFFu;
    FatalReport report = Check(hint);
    EXPECT_EQ(report.exitCode, 3);
    EXPECT_EQ(report.text.rfind("To install this Extrakit, you need to free ", 0), 0u) << report.text;
    EXPECT_NE(report.text.find(" megabytes of space on the \\\\SERVER\\SHARE network drive."), std::string::npos)
        << report.text;
}

TEST_F(SpaceCheckTest, RefusalsEndTheRunWithTheirCodes) {
    SetDriveC(1 << 30);
    PutFile("C:\\APP\\HELD.DLL", "held");
    SetRegistryBytes("Software\\Quillfen\\Setwright\\Tracer\\5.1\\Updated Files\\Main\\SUB", "OWNED.DLL", REG_BINARY,
                     std::string("\x01\x00\x00\x00\x00\x00\x00\x00OTHER\0", 14));
    SetRegistryBytes("Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages\\OTHER", "DisplayName", REG_SZ,
                     std::string("Other Mendkit\0", 14));
    struct Case {
        const char* name;
        DWORD type;
        const char* data;
        int uninstallMode;
        int exitCode;
        const char* text;
    };
    const Case cases[] = {
        {"in use", InstallPackedFile, "HELD.DLL", 0, 6,
         "Unable to open the file C:\\APP\\HELD.DLL because it is in use by another application.\n\n"
         "Please close any applications that are using this file and then try installing this Extrakit again."},
        {"in use, uninstall wording", DeleteFile, "HELD.DLL", 1, 6,
         "Unable to open the file C:\\APP\\HELD.DLL because it is in use by another application.\n\n"
         "Please close any applications that are using this file and then try uninstalling this Extrakit again."},
        {"owned", InstallPackedFile, "SUB\\OWNED.DLL", 0, 2,
         "The file C:\\APP\\SUB\\OWNED.DLL, included in this Extrakit, has already been installed or updated by "
         "Other Mendkit.\n\nIf you want to install this Extrakit, you must uninstall Other Mendkit first."},
        {"drive gone", InstallPackedFile, "Q:\\X.DLL", 0, 3,
         "Setwright is unable to access Q:\\.\n\nIf this is on a local drive, please check that the drive is "
         "connected, working, and (if appropriate) has a disk inserted.\n\nIf this is on a network drive, please "
         "check that the server is functioning correctly."},
        {"drive gone, uninstall wording", DeleteFile, "Q:\\X.DLL", 1, 3,
         "The Main Files component of Quillfen Tracer is installed on a drive that is not currently available."},
    };
    main->DisplayName = Dup("Main Files");
    HANDLE held = CreateFileA("C:\\APP\\HELD.DLL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        ActionRecord* r = FileRecord(c.type, c.data, 0, 10);
        if (c.data[1] == ':') {
            HeapFreeBlock(r->TargetPath);
            r->TargetPath = Dup(c.data);
        }
        UninstallMode = c.uninstallMode;
        FatalReport report = Check(r);
        UninstallMode = 0;
        EXPECT_EQ(report.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(report.text, c.text) << c.name;
    }
    CloseHandle(held);
    EXPECT_EQ(Check(FileRecord(InstallPackedFile, "HELD.DLL", 0, 10)).exitCode, -1) << "released";
}

TEST_F(SpaceCheckTest, OwnershipExemptions) {
    SetDriveC(1 << 30);
    const std::string key = "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Updated Files\\Main";
    SetRegistryBytes(key, "MINE.DLL", REG_BINARY, std::string("12345678PKG\0", 12));
    SetRegistryBytes(key, "FRIEND.DLL", REG_BINARY, std::string("12345678friend\0", 15));
    SetRegistryBytes(key, "SHORT.DLL", REG_BINARY, std::string("12345678", 8));
    SetRegistryBytes(key, "OTHER.DLL", REG_BINARY, std::string("12345678OTHER\0", 14));
    header->ExemptPackagesA[3] = Dup("FRIEND");
    const struct {
        const char* data;
        bool rollup;
        int exitCode;
    } cases[] = {
        {"MINE.DLL", false, -1},    // this very package
        {"FRIEND.DLL", false, -1},  // an exempt package, any case
        {"SHORT.DLL", false, -1},   // no name after byte 8
        {"OTHER.DLL", true, -1},    // a Rollupkit checks no ownership
        {"OTHER.DLL", false, 2},    // named by its own name: no display name is registered
        {"$APP\\OTHER.DLL", false, -1},  // not relative: no ownership check
    };
    for (const auto& c : cases) {
        RollupkitPackage = c.rollup ? 1 : 0;
        ActionRecord* r = FileRecord(InstallPackedFile, c.data, 0, 1);
        FatalReport report = Check(r);
        EXPECT_EQ(report.exitCode, c.exitCode) << c.data << " " << c.rollup;
        if (c.exitCode == 2) {
            EXPECT_NE(report.text.find("updated by OTHER."), std::string::npos) << report.text;
        }
    }
}

TEST_F(SpaceCheckTest, CancelEndsTheProcessWithExitCodeFour) {
    SetDriveC(1 << 30);
    ActionRecord* r = FileRecord(CreateDirectory, "SUB", 0, 0);
    EXPECT_EXIT(
        {
            FrameState.lastButton = 2;
            CheckSpaceAndConflicts(r);
        },
        ::testing::ExitedWithCode(4), "");
}

TEST_F(SpaceCheckTest, StagedCopiesNeededOrNot) {
    PutVersioned("C:\\APP\\SAME.DLL", "2.0");
    PutVersioned("C:\\APP\\OLDER.DLL", "1.5");
    PutFile("C:\\APP\\GOING.DLL", "removed at the restart");
    PutVersioned("C:\\APP\\NEWSRC.DLL", "3.0");
    PutVersioned("C:\\APP\\COMING.DLL", "1.0");
    SetRegistryBytes("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", "C:\\APP\\SHARED2.DLL", REG_DWORD,
                     std::string("\x02\x00\x00\x00", 4));
    SetRegistryBytes("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDlls", "C:\\APP\\SHARED1.DLL", REG_DWORD,
                     std::string("\x01\x00\x00\x00", 4));
    // Pending renames: GOING.DLL is deleted, COMING.DLL becomes what NEWSRC.DLL is.
    PendingRename* del = static_cast<PendingRename*>(HeapAllocZero(sizeof(PendingRename)));
    del->Source = Dup("\\??\\C:\\APP\\GOING.DLL");
    PendingRename* move = static_cast<PendingRename*>(HeapAllocZero(sizeof(PendingRename)));
    move->Source = Dup("\\??\\C:\\APP\\NEWSRC.DLL");
    move->Destination = Dup("\\??\\C:\\APP\\COMING.DLL");
    del->Next = move;
    header->PendingRenames = del;

    const struct {
        const char* target;
        DWORD valueSize;
        const char* version;
        bool needed;
        DWORD fileTimeHigh = 0;
    } cases[] = {
        {"C:\\APP\\MISSING.DLL", 1, "2.0", false},  // an update of a file that is not there
        {"C:\\APP\\MISSING.DLL", 2, "2.0", true},   // a new file
        {"C:\\APP\\SAME.DLL", 2, "2.0", false},     // the same version is installed
        {"C:\\APP\\OLDER.DLL", 2, "2.0", true},
        {"C:\\APP\\OLDER.DLL", 1, "1.4", false},
        {"C:\\APP\\SAME.DLL", 0x0401, "1.0", true},  // 0x04: no version test
        {"C:\\APP\\GOING.DLL", 1, "9.0", false},   // removed at the restart: counts as missing
        {"C:\\APP\\COMING.DLL", 1, "2.0", false},  // judged by NEWSRC.DLL (3.0), not by its own 1.0
        {"C:\\APP\\SHARED2.DLL", 0x80, "", false},
        {"C:\\APP\\SHARED1.DLL", 0x80, "", true},
        {"C:\\APP\\OLDER.DLL", 0x07, "2.0", false},  // an unknown kind
        {"C:\\APP\\OLDER.DLL", 0x0801, "2.0", false, 0},  // 0x08: the copy is not later than the file
        {"C:\\APP\\OLDER.DLL", 0x0801, "2.0", true, 0x7FFFFFFF},
        {"C:\\APP\\OLDER.DLL", 0x0801, "1.0", false, 0x7FFFFFFF},  // later, but older by version
    };
    for (const auto& c : cases) {
        ActionRecord* r = Staged(c.target, c.valueSize, c.version);
        r->FileTime[0] = c.fileTimeHigh;
        PrepareStagedFile(r);
        const bool notNeeded = (r->ValueSize & 0x1000000) != 0;
        EXPECT_EQ(!notNeeded, c.needed) << c.target << " " << std::hex << c.valueSize;
        ASSERT_NE(r->Extra[0], nullptr);
        EXPECT_EQ(lstrcmpiA(r->Extra[0], c.target), 0) << r->Extra[0];
        if (c.needed) {
            ASSERT_NE(r->Extra[1], nullptr);
            EXPECT_EQ(r->BackupPath, nullptr);
        } else {
            EXPECT_STREQ(r->BackupPath, "C:\\APP\\OLDNAME.tmp");
        }
    }
}

TEST_F(SpaceCheckTest, StagedNamesPassByEveryNameOfTheRun) {
    // The first staged name of a fresh header ends in f000, in the target's folder.
    header->StagedNameCounter = 0xF000;
    ActionRecord* first = Staged("C:\\APP\\NEW1.DLL", 2, "1.0");
    PrepareStagedFile(first);
    ASSERT_NE(first->Extra[1], nullptr);
    EXPECT_EQ(lstrcmpiA(first->Extra[1], ("C:\\APP\\" + PidDigits() + "F000.tmp").c_str()), 0) << first->Extra[1];

    // A backup name the prepare phase gave out (not on disk yet) and a file on disk are
    // passed by, also when the backup name spells the folder differently.
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\Long Folder Name", nullptr));
    char shortForm[MAX_PATH];
    ASSERT_EQ(CanonicalizePath("C:\\APP\\Long Folder Name", shortForm, sizeof shortForm), 1);
    ASSERT_STRNE(shortForm, "C:\\APP\\LONG FOLDER NAME");
    main->RootFolder = Dup("C:\\APP\\Long Folder Name");
    main->TempNameCounter = 0xF001;
    ActionRecord* backup = Record(InstallFile);
    char* backupName = TemporaryBackupName(backup);
    ASSERT_NE(backupName, nullptr);
    PutFile("C:\\APP\\Long Folder Name\\" + PidDigits() + "F002.tmp", "on disk");
    header->StagedNameCounter = 0xF001;
    ActionRecord* second = Staged("C:\\APP\\Long Folder Name\\NEW2.DLL", 2, "1.0");
    PrepareStagedFile(second);
    ASSERT_NE(second->Extra[1], nullptr);
    EXPECT_EQ(lstrcmpiA(second->Extra[1], (std::string(shortForm) + "\\" + PidDigits() + "F003.tmp").c_str()), 0)
        << second->Extra[1] << " after the backup name " << backupName;
    EXPECT_EQ(header->StagedNameCounter, 0xF004u);
}

TEST_F(SpaceCheckTest, NoStagedNameLeftRefusesTheRun) {
    // Every name of the folder is given out: the run is refused before anything changes.
    const std::string folder = "C:\\APP\\" + PidDigits();
    for (DWORD n = 0; n < 0x10000; ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%04lX.TMP", static_cast<unsigned long>(n));
        ASSERT_TRUE(ClaimTemporaryName((folder + suffix).c_str())) << suffix;
    }
    SetDriveC(1 << 30);
    const std::string before = Snapshot();
    ActionRecord* r = Staged("C:\\APP\\NEW.DLL", 2, "1.0");
    FatalReport report = Check(r);
    EXPECT_EQ(report.exitCode, 2);
    EXPECT_NE(report.text.find("C:\\APP\\NEW.DLL"), std::string::npos) << report.text;
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace
