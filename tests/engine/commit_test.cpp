// The commit of staged copies against throw-away machines: the newest copy placed, the
// forms of scheduling on Windows NT (delayed moves, the swap of an in-use image, the
// move back after a failed swap) and on Windows 98 (WININIT.INI), SharedDlls counts, a
// copy that can be neither placed nor scheduled, and the deletion of backups, each
// completed by `setwright-machine reboot`.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "winapi/faults.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;

namespace {

// Both bits live in ValueSize, which in an ExtractTempFile record holds flags and not a size. The
// tests mask with the two together (0x6000000) and compare with Committed, so a record that gained
// the second bit but kept the first is caught as well.
constexpr DWORD Waiting = 0x2000000;
constexpr DWORD Committed = 0x4000000;
// The path names no root, because SetRegistryBytes creates and opens it below HKEY_LOCAL_MACHINE.
constexpr char SharedDlls[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";

// Builds records in the state the executor leaves them in, so that CommitStagedFiles can be tested
// without an extraction before it. What the commit puts off is read back through Pending, and
// Reboot then carries it out.
class CommitTest : public EngineTest {
protected:
    // A staged copy of target in temporary, handled by the executor and waiting.
    ActionRecord* Staged(const char* target, const char* temporary, const std::string& content, DWORD kind,
                         const char* version = "1.0") {
        ActionRecord* r = Record(ExtractTempFile);
        r->TargetPath = Dup(target);
        r->Resolved = 'R';
        r->Extra[1] = Dup(temporary);
        r->Text = Dup(version);
        // The low bits say what the record wants: 1 and 2 are the kinds used here, and a caller
        // can add 0x1000. Kind 1 with 0x1000 gives 0x2001001 once Waiting is added.
        r->ValueSize = kind | Waiting;
        PutFile(temporary, content);
        return r;
    }
    // The pending boot-time operations as "source>destination" ("source>" deletes).
    std::vector<std::string> Pending() const {
        // The list order is kept, because the operations run in that order and the tests compare
        // entries by index. A null destination becomes an empty text, since std::string cannot be
        // made from a null pointer.
        std::vector<std::string> all;
        for (PendingRename* p = ReadPendingRenames(); p; p = p->Next)
            all.push_back(std::string(p->Source) + ">" + (p->Destination ? p->Destination : ""));
        return all;
    }
    // The restart is played by a separate process on the same machine folder, so a handle this
    // process still holds has to be closed before the call. A failed ASSERT here leaves this
    // helper, not the test that called it.
    void Reboot() const {
        auto r = testing_support::RunProgram(testing_support::BinFolder() + "/setwright-machine", {"reboot"},
                                             machine->prefix());
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
    }
    // The result is 0 for a path without an entry too, so a test cannot tell a missing entry from
    // a count of 0 by it.
    DWORD SharedCount(const char* path) const { return GetSharedDllCount(path); }
    // Files of the folder matching pattern.
    int CountFiles(const std::string& pattern) const {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) return 0;
        int n = 0;
        // FindFirstFileA has already delivered the first match, so it is counted before the next
        // one is asked for. With three matches the body runs three times and the third
        // FindNextFileA ends the loop.
        do ++n;
        while (FindNextFileA(find, &data));
        FindClose(find);
        return n;
    }
};

// A Windows 98 machine in place of the fixture's NT machine.
class CommitWin98Test : public CommitTest {
protected:
    // The base class builds the header and the component first; they live in this process and
    // outlast the change of machine. The folder C:\APP does not, so it is made again on the new
    // one.
    void SetUp() override {
        CommitTest::SetUp();
        delete machine;
        machine = new testing_support::TempMachine({"--os", "win98"});
        // The process has already taken up the settings of the NT machine. Without this reload the
        // system family checked on the next line would still be the old one.
        ReloadMachineConfig();
        ASSERT_EQ(OsFamilyFlags() & 0x03, 0x02u);
        ASSERT_TRUE(CreateDirectoryA("C:\\APP", nullptr));
    }
    std::string WinInit() const { return FileText("C:\\WINDOWS\\WININIT.INI"); }
};

// The newest version stands in the middle of the list, so neither "first wins" nor "last wins"
// would pass. Its target is written in lower case, which makes the test fail if records of one
// file are grouped by exact spelling.
TEST_F(CommitTest, TheNewestCopyIsPlacedAndTheOthersDeleted) {
    PutFile("C:\\APP\\T.DLL", "old");
    ActionRecord* older = Staged("C:\\APP\\T.DLL", "C:\\APP\\S20.tmp", "version 2.0", 1, "2.0");
    ActionRecord* newer = Staged("c:\\app\\t.dll", "C:\\APP\\S31.tmp", "version 3.1", 1, "3.1");
    ActionRecord* oldest = Staged("C:\\APP\\T.DLL", "C:\\APP\\S10.tmp", "version 1.0", 1, "1.0");
    // A new file (kind 2) whose target is not there yet goes in place at once.
    ActionRecord* fresh = Staged("C:\\APP\\NEW.DLL", "C:\\APP\\SNEW.tmp", "new file", 2);
    ActionRecord* list = Link({older, newer, oldest, fresh});
    EXPECT_EQ(CommitStagedFiles(list), nullptr);
    EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "version 3.1");
    EXPECT_EQ(FileText("C:\\APP\\NEW.DLL"), "new file");
    for (const char* gone : {"C:\\APP\\S20.tmp", "C:\\APP\\S31.tmp", "C:\\APP\\S10.tmp", "C:\\APP\\SNEW.tmp"})
        EXPECT_FALSE(Exists(gone)) << gone;
    // The losing copies are settled as well: each record of the list leaves the waiting state,
    // whether its file was placed or deleted.
    for (ActionRecord* r : ToVector(list)) EXPECT_EQ(r->ValueSize & (Waiting | Committed), Committed);
    EXPECT_TRUE(Pending().empty());
}

// How a target that cannot be replaced now ends on Windows NT.
TEST_F(CommitTest, ScheduledFormsOnNtCompletedByTheRestart) {
    enum Hold { NoHold, Plain, Image };
    struct Case {
        const char* name;
        Hold hold;
        DWORD flags;
        const char* rightAway;  // the target's content before the restart
        size_t pending;
    };
    // Two pending operations mean a delete of the target and a rename of the staged copy. One
    // means that the new file is already in place and just the old file, moved aside, waits for
    // its deletion.
    const Case cases[] = {
        {"bit 0x1000: delete and rename at the restart", NoHold, 0x1000, "old", 2},
        {"held without sharing: no swap", Plain, 0, "old", 2},
        {"held as image: swapped now, the old file goes at the restart", Image, 0, "new", 1},
    };
    for (const Case& c : cases) {
        PutFile("C:\\APP\\T.DLL", "old");
        // Share mode 0 refuses other openers, so the target can be neither deleted nor renamed. A
        // file mapped as an image cannot be deleted or overwritten but can be renamed on Windows
        // NT, and the swap depends on that.
        HANDLE held = c.hold == Plain  ? CreateFileA("C:\\APP\\T.DLL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                      : c.hold == Image ? MapImageFile("C:\\APP\\T.DLL")
                                        : nullptr;
        if (c.hold != NoHold) {
            ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
        }
        ActionRecord* r = Staged("C:\\APP\\T.DLL", "C:\\APP\\STAGED.TMP", "new", 1 | c.flags);
        EXPECT_EQ(CommitStagedFiles(r), nullptr) << c.name;
        EXPECT_EQ(FileText("C:\\APP\\T.DLL"), c.rightAway) << c.name;
        const auto pending = Pending();
        EXPECT_EQ(pending.size(), c.pending) << c.name;
        if (c.pending == 2) {
            EXPECT_EQ(pending[0], "\\??\\C:\\APP\\T.DLL>") << c.name;
            EXPECT_EQ(pending[1], "\\??\\C:\\APP\\STAGED.TMP>\\??\\C:\\APP\\T.DLL") << c.name;
        }
        if (held) CloseHandle(held);
        Reboot();
        EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "new") << c.name;
        EXPECT_TRUE(Pending().empty()) << c.name;
        EXPECT_EQ(CountFiles("C:\\APP\\*.tmp"), 0) << c.name << ": no staged or swapped-out copy is left";
    }
}

TEST_F(CommitTest, AFailedMoveAfterTheSwapPutsTheOldFileBackAndSchedules) {
    PutFile("C:\\APP\\T.DLL", "old");
    HANDLE image = MapImageFile("C:\\APP\\T.DLL");
    ASSERT_NE(image, INVALID_HANDLE_VALUE);
    ActionRecord* r = Staged("C:\\APP\\T.DLL", "C:\\APP\\STAGED.TMP", "new", 1);
    // The second move is the new file's: the old one was moved aside by the first.
    setenv("SETWRIGHT_FAULT", "file-move:2", 1);
    // The variable takes effect at a reload, so setting it and removing it are each followed by
    // one. The result of the commit is kept in a variable and tested after the removal, so no
    // assertion can leave with the fault active.
    ReloadFaultInjection();
    const char* unplaced = CommitStagedFiles(r);
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
    // A copy that is scheduled counts as handled, so no path is returned although the target still
    // has its old content.
    EXPECT_EQ(unplaced, nullptr);
    EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "old") << "the old file is back in its place";
    // Two operations, not the single one of a completed swap: after the move back the case is the
    // same as for a target that could not be swapped at all.
    EXPECT_EQ(Pending().size(), 2u);
    CloseHandle(image);
    Reboot();
    EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "new");
    EXPECT_EQ(CountFiles("C:\\APP\\*.tmp"), 0);
}

TEST_F(CommitTest, SharedDllCountsFollowTheStagedRecords) {
    // The bytes are a little-endian DWORD of 3. The explicit length is needed because a
    // std::string made from the literal alone would end at the first zero byte.
    SetRegistryBytes(SharedDlls, "C:\\APP\\SHARED.DLL", REG_DWORD, std::string("\x03\x00\x00\x00", 4));
    // Two records adding a reference raise an existing count by 2; without an entry
    // nothing is written.
    ActionRecord* list = Link({Staged("C:\\APP\\SHARED.DLL", "C:\\APP\\A1.tmp", "shared", 2),
                               Staged("C:\\APP\\SHARED.DLL", "C:\\APP\\A2.tmp", "shared", 2),
                               Staged("C:\\APP\\UNCOUNTED.DLL", "C:\\APP\\A3.tmp", "uncounted", 2)});
    EXPECT_EQ(CommitStagedFiles(list), nullptr);
    // 3 from the registry plus one for each of the two kind 2 records gives 5. Both records name
    // the same target, so the copy is placed once while the references are counted twice.
    EXPECT_EQ(SharedCount("C:\\APP\\SHARED.DLL"), 5u);
    EXPECT_EQ(SharedCount("C:\\APP\\UNCOUNTED.DLL"), 0u);
    EXPECT_EQ(FileText("C:\\APP\\SHARED.DLL"), "shared");

    // A release that brings the count to 0 stops the install: the other copies go.
    SetRegistryBytes(SharedDlls, "C:\\APP\\LAST.DLL", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
    PutFile("C:\\APP\\LAST.DLL", "installed");
    // Kind 1 adds no reference, so the count of 1 is changed by the release record alone: 1 - 1 =
    // 0.
    ActionRecord* update = Staged("C:\\APP\\LAST.DLL", "C:\\APP\\B1.tmp", "update", 1);
    // Built by hand and not by Staged, because a release has no copy: no temporary name, no
    // version and no file on the disk.
    ActionRecord* release = Record(ExtractTempFile);
    release->TargetPath = Dup("C:\\APP\\LAST.DLL");
    release->Resolved = 'R';
    release->ValueSize = 0x80 | Waiting;
    // A copy dropped because of a release is no failure, so the result is null although the update
    // never reached its target.
    EXPECT_EQ(CommitStagedFiles(Link({update, release})), nullptr);
    EXPECT_EQ(SharedCount("C:\\APP\\LAST.DLL"), 0u);
    EXPECT_EQ(FileText("C:\\APP\\LAST.DLL"), "installed");
    EXPECT_FALSE(Exists("C:\\APP\\B1.tmp"));
    EXPECT_EQ(release->ValueSize & (Waiting | Committed), Committed);
}

TEST_F(CommitTest, AnUndeletableBackupIsDeletedAtTheRestart) {
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\Backups", nullptr));
    PutFile("C:\\APP\\Backups\\HELD.tmp", "held backup");
    PutFile("C:\\APP\\Backups\\FREE.tmp", "free backup");
    HANDLE image = MapImageFile("C:\\APP\\Backups\\HELD.tmp");
    ASSERT_NE(image, INVALID_HANDLE_VALUE);
    // The three records cover a backup that cannot be deleted now, one that can, and one whose
    // file does not exist. The last must be passed over without a pending entry.
    ActionRecord* held = Record(InstallFile);
    held->BackupPath = Dup("C:\\APP\\Backups\\HELD.tmp");
    ActionRecord* loose = Record(InstallFile);
    loose->BackupPath = Dup("C:\\APP\\Backups\\FREE.tmp");
    ActionRecord* none = Record(InstallFile);
    none->BackupPath = Dup("C:\\APP\\Backups\\NEVER.tmp");
    DeleteBackups(Link({held, loose, none}));
    EXPECT_FALSE(Exists("C:\\APP\\Backups\\FREE.tmp"));
    EXPECT_TRUE(Exists("C:\\APP\\Backups\\HELD.tmp"));
    // The scheduled path is written in upper case although the record has it in mixed case. The
    // comparison with the whole list also shows that neither the deleted nor the missing backup
    // was scheduled.
    EXPECT_EQ(Pending(), std::vector<std::string>{"\\??\\C:\\APP\\BACKUPS\\HELD.TMP>"});
    EXPECT_TRUE(DirectoryExists("C:\\APP\\Backups")) << "not empty yet";
    CloseHandle(image);
    Reboot();
    EXPECT_FALSE(Exists("C:\\APP\\Backups\\HELD.tmp"));

    // Once the folder of the last backup is empty, it goes too.
    PutFile("C:\\APP\\Backups\\LAST.tmp", "last");
    ActionRecord* last = Record(InstallFile);
    last->BackupPath = Dup("C:\\APP\\Backups\\LAST.tmp");
    // The restart has already removed HELD.tmp, so LAST.tmp is the only file left and the folder
    // can go with it.
    DeleteBackups(last);
    EXPECT_FALSE(DirectoryExists("C:\\APP\\Backups"));
}

TEST_F(CommitWin98Test, WinInitSectionRules) {
    // WININIT.INI lines read destination=source, and NUL as the destination deletes the source.
    // The target is therefore removed first and the staged copy renamed to it after that; the last
    // empty line closes the group.
    const std::string lines = "NUL=C:\\APP\\T.DLL\r\nC:\\APP\\T.DLL=C:\\APP\\S.TMP\r\n\r\n";
    // The lines go into an existing rename section, whatever the case of its name, if an empty
    // line or the end of the file closes it. Otherwise a new section is put at the front of the
    // file and the old text follows unchanged. In the second case the added group brings its own
    // closing empty line, so two stand before [other].
    const struct {
        const char* name;
        bool exists;
        std::string before, after;
    } cases[] = {
        {"no file", false, "", "\r\n\r\n[rename]\r\n" + lines},
        {"rename section ended by an empty line", true, "[rename]\r\nX=Y\r\n\r\n[other]\r\nk=v\r\n",
         "[rename]\r\nX=Y\r\n" + lines + "\r\n[other]\r\nk=v\r\n"},
        {"other sections only", true, "[other]\r\nk=v\r\n", "\r\n\r\n[rename]\r\n" + lines + "[other]\r\nk=v\r\n"},
        {"rename section ended by a section header", true, "[Rename]\r\nX=Y\r\n[other]\r\n",
         "\r\n\r\n[rename]\r\n" + lines + "[Rename]\r\nX=Y\r\n[other]\r\n"},
        {"the file ends inside the rename section", true, "[RENAME]\r\nX=Y\r\n", "[RENAME]\r\nX=Y\r\n" + lines},
        {"the last line has no line end", true, "[rename]\r\nX=Y", "[rename]\r\nX=Y\r\n" + lines},
    };
    for (const auto& c : cases) {
        DeleteFileA("C:\\WINDOWS\\WININIT.INI");
        if (c.exists) PutFile("C:\\WINDOWS\\WININIT.INI", c.before);
        EXPECT_EQ(ScheduleReplaceWinInit(header, "C:\\APP\\T.DLL", "C:\\APP\\T.DLL", "C:\\APP\\S.TMP", 1, 1), 1)
            << c.name;
        EXPECT_EQ(WinInit(), c.after) << c.name;
        EXPECT_EQ(CountFiles("C:\\WINDOWS\\*.tmp"), 0) << c.name << ": the swap leaves nothing behind";
    }
    // A path that would break its line is never written there.
    PutFile("C:\\WINDOWS\\WININIT.INI", "[rename]\r\n");
    // An equals sign would split the line at the wrong place and a CR or LF would start a new one.
    // Each form is tried as the target and as the source; the call returns 0 and the file keeps
    // its bytes.
    for (const char* bad : {"C:\\APP\\A=B.DLL", "C:\\APP\\A\nB.DLL", "C:\\APP\\A\rB.DLL"}) {
        EXPECT_EQ(ScheduleReplaceWinInit(header, bad, bad, "C:\\APP\\S.TMP", 1, 1), 0) << bad;
        EXPECT_EQ(ScheduleReplaceWinInit(header, "C:\\APP\\T.DLL", "C:\\APP\\T.DLL", bad, 0, 1), 0) << bad;
    }
    EXPECT_EQ(WinInit(), "[rename]\r\n");
}

TEST_F(CommitWin98Test, AHeldTargetEndsInWinInitAndTheRestartCompletesIt) {
    PutFile("C:\\APP\\T.DLL", "old");
    PutFile("C:\\APP\\I.DLL", "old image");
    // One target is held without sharing and one as an image. On NT the second would be swapped at
    // once; here both must wait for the restart.
    HANDLE plain = CreateFileA("C:\\APP\\T.DLL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE image = MapImageFile("C:\\APP\\I.DLL");
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    ASSERT_NE(image, INVALID_HANDLE_VALUE);
    ActionRecord* list = Link({Staged("C:\\APP\\T.DLL", "C:\\APP\\ST.TMP", "new", 1),
                               Staged("C:\\APP\\I.DLL", "C:\\APP\\SI.TMP", "new image", 1)});
    EXPECT_EQ(CommitStagedFiles(list), nullptr);
    EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "old");
    EXPECT_EQ(FileText("C:\\APP\\I.DLL"), "old image");
    // The first target makes the section; the second goes before its closing empty line.
    EXPECT_EQ(WinInit(), "\r\n\r\n[rename]\r\nNUL=C:\\APP\\T.DLL\r\nC:\\APP\\T.DLL=C:\\APP\\ST.TMP\r\n"
                         "NUL=C:\\APP\\I.DLL\r\nC:\\APP\\I.DLL=C:\\APP\\SI.TMP\r\n\r\n\r\n");
    // Pending covers WININIT.INI on this system: a delete and a rename for each of two targets
    // make 4.
    EXPECT_EQ(Pending().size(), 4u);
    CloseHandle(plain);
    CloseHandle(image);
    Reboot();
    EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "new");
    EXPECT_EQ(FileText("C:\\APP\\I.DLL"), "new image");
    EXPECT_EQ(CountFiles("C:\\APP\\*.tmp"), 0);
}

TEST_F(CommitWin98Test, ACopyNeitherPlacedNorScheduledIsReturned) {
    PutFile("C:\\APP\\T.DLL", "old");
    PutFile("C:\\WINDOWS\\WININIT.INI", "[rename]\r\n");
    HANDLE target = CreateFileA("C:\\APP\\T.DLL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // With WININIT.INI itself held without sharing it cannot be replaced, which closes the last
    // way to schedule the copy.
    HANDLE ini = CreateFileA("C:\\WINDOWS\\WININIT.INI", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(target, INVALID_HANDLE_VALUE);
    ASSERT_NE(ini, INVALID_HANDLE_VALUE);
    ActionRecord* placed = Staged("C:\\APP\\FREE.DLL", "C:\\APP\\SF.tmp", "free", 2);
    ActionRecord* stuck = Staged("C:\\APP\\T.DLL", "C:\\APP\\ST.TMP", "new", 1);
    const char* unplaced = CommitStagedFiles(Link({placed, stuck}));
    CloseHandle(ini);
    CloseHandle(target);
    ASSERT_NE(unplaced, nullptr);
    // The result names the target, not the temporary file that still holds the copy.
    EXPECT_STREQ(unplaced, "C:\\APP\\T.DLL");
    EXPECT_EQ(FileText("C:\\APP\\FREE.DLL"), "free");
    EXPECT_EQ(FileText("C:\\APP\\T.DLL"), "old");
    EXPECT_EQ(FileText("C:\\APP\\ST.TMP"), "new") << "the copy stays in its temporary file";
    EXPECT_EQ(WinInit(), "[rename]\r\n");
    // The record counts as committed even here, so the flag does not tell whether the file was
    // placed. That is known from the returned path.
    EXPECT_EQ(stuck->ValueSize & (Waiting | Committed), Committed);
}

TEST_F(CommitWin98Test, AnUndeletableBackupGoesThroughWinInit) {
    PutFile("C:\\APP\\HELD.TMP", "held backup");
    HANDLE image = MapImageFile("C:\\APP\\HELD.TMP");
    ASSERT_NE(image, INVALID_HANDLE_VALUE);
    ActionRecord* held = Record(InstallFile);
    held->BackupPath = Dup("C:\\APP\\HELD.TMP");
    DeleteBackups(held);
    EXPECT_TRUE(Exists("C:\\APP\\HELD.TMP"));
    // A deletion on its own writes one NUL line and no closing empty line, unlike a replacement.
    EXPECT_EQ(WinInit(), "\r\n\r\n[rename]\r\nNUL=C:\\APP\\HELD.TMP\r\n");
    CloseHandle(image);
    Reboot();
    EXPECT_FALSE(Exists("C:\\APP\\HELD.TMP"));
}

}  // namespace
