// The prepare phase: paths below the component folder, backup names, sizes, the type
// switches by uninstall data mode and uninstall mode, registry roots, tool-menu entries,
// and the runs it ends (a missing source, a component without a folder, Cancel).
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;
using engine_test::FatalReport;

namespace {

// Builds action records by hand, runs PrepareActions over them and compares the fields it rewrites
// in place: type, target, source, backup path, sizes and registry root. The records draw on the
// fixture's header and main component and on process globals such as UninstallMode, so a test sets
// these before it calls Prepare. Runs that must end early call PrepareActions directly and catch a
// FatalReport, or watch a child process exit.
class PrepareTest : public EngineTest {
protected:
    ActionRecord* R(DWORD type, const char* data, const char* name = nullptr) {
        ActionRecord* r = Record(type);
        // Null leaves the field as Record made it; the If and IfNot records need this, as they
        // carry their path in Text.
        if (data) r->Data = Dup(data);
        if (name) r->Name = Dup(name);
        return r;
    }
    ActionRecord* Prepare(ActionRecord* r) {
        // The head of the list must stay the same record, even when it changes type or new records
        // are inserted behind it.
        EXPECT_EQ(PrepareActions(r), r);
        return r;
    }
    std::string Pid() {
        char buffer[8];
        // The low 16 bits in lower-case hex, padded to four digits: process id 0x12A4F gives
        // "2a4f". Four digits and the terminator fit the eight bytes.
        std::snprintf(buffer, sizeof buffer, "%04lx", static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFF));
        return buffer;
    }
    void MakeKey(const char* path) {
        HKEY k = nullptr;
        // A failed assertion leaves only this helper, not the calling test, and skips closing a
        // key that was not opened.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
};

TEST_F(PrepareTest, ConsecutiveBackupNamesInTheComponentFolder) {
    PutFile("C:\\SRC.TXT", "source");
    ActionRecord* a = R(InstallFile, "A.TXT", "C:\\SRC.TXT");
    ActionRecord* b = R(InstallFile, "B.TXT", "C:\\SRC.TXT");
    Prepare(Link({a, b}));
    // Neither backup file is on disk yet, so the counter alone keeps the two names apart. It
    // supplies the last four digits, 0000 and then 0001, and stands at 2 afterwards.
    EXPECT_EQ(std::string(a->BackupPath), "C:\\APP\\" + Pid() + "0000.tmp");
    EXPECT_EQ(std::string(b->BackupPath), "C:\\APP\\" + Pid() + "0001.tmp");
    EXPECT_STREQ(a->TargetPath, "C:\\APP\\A.TXT");
    EXPECT_STREQ(a->SourcePath, "C:\\SRC.TXT");
    EXPECT_EQ(a->NewSize, 6u);
    EXPECT_EQ(main->TempNameCounter, 2u);
}

// A backup name that exists, or was given out to a component sharing the folder, is
// passed by.
TEST_F(PrepareTest, BackupNamesNeverMeetAnExistingOrGivenName) {
    PutFile("C:\\SRC.TXT", "s");
    PutFile("C:\\APP\\" + Pid() + "0000.tmp", "someone's file");
    Component* other = FindOrAddComponent(header, "Other");
    other->RootFolder = Dup("C:\\APP");
    ActionRecord* a = R(InstallFile, "A.TXT", "C:\\SRC.TXT");
    ActionRecord* b = R(InstallFile, "B.TXT", "C:\\SRC.TXT");
    b->Component = other;
    // The file on disk takes 0000, so the first record gets 0001. The second record's component
    // has a TempNameCounter of its own but the same folder, so it must also pass by 0001, which is
    // given out but not yet on disk, and gets 0002.
    Prepare(Link({a, b}));
    EXPECT_EQ(std::string(a->BackupPath), "C:\\APP\\" + Pid() + "0001.tmp");
    EXPECT_EQ(std::string(b->BackupPath), "C:\\APP\\" + Pid() + "0002.tmp");
}

TEST_F(PrepareTest, TargetRulesTable) {
    PutFile("C:\\SRC.TXT", "0123456789");
    PutFile("C:\\APP\\OLD.TXT", "old");
    struct Case {
        DWORD type;
        const char* data;
        char resolved;
        const char* target;
        DWORD oldSize;
    };
    // With Resolved 'R' the data is already a full path and is taken as it stands. Without it even
    // "C:\APP\OLD.TXT" is placed below the component folder, where no such file exists, so the old
    // size is 0. A path led by a variable keeps its text, and its old size follows from the record
    // type: 10 is the length of SRC.TXT, 77 the size set below.
    const Case cases[] = {
        {InstallFile, "%ROOTDIR%\\X.TXT", '-', "%ROOTDIR%\\X.TXT", 10},  // rule A: the new size
        {InstallFile, "OLD.TXT", '-', "C:\\APP\\OLD.TXT", 3},
        {InstallFile, "NEW.TXT", '-', "C:\\APP\\NEW.TXT", 0},
        {InstallFile, "C:\\APP\\OLD.TXT", 'R', "C:\\APP\\OLD.TXT", 3},
        {InstallFile, "C:\\APP\\OLD.TXT", '-', "C:\\APP\\C:\\APP\\OLD.TXT", 0},
        {InstallPackedFile, "$ROOTDIR$\\P.TXT", '-', "$ROOTDIR$\\P.TXT", 77},  // rule B
        {RemoveFileToData, "%ROOTDIR%\\OLD.TXT", '-', "%ROOTDIR%\\OLD.TXT", 0},  // rule C
        {RemoveFileToData, "OLD.TXT", '-', "C:\\APP\\OLD.TXT", 3},
    };
    for (const Case& c : cases) {
        ActionRecord* r = R(c.type, c.data, "C:\\SRC.TXT");
        r->Resolved = c.resolved;
        // The size of a packed file comes from the record itself, so it must be set before
        // Prepare; the variable-led row then expects it back as the old size.
        if (c.type == InstallPackedFile) r->NewSize = 77;
        Prepare(r);
        EXPECT_STREQ(r->TargetPath, c.target) << c.data;
        EXPECT_EQ(r->OldSize, c.oldSize) << c.data;
    }
}

TEST_F(PrepareTest, TypeSwitchesByDataModeAndUninstallMode) {
    PutFile("C:\\SRC.TXT", "s");
    PutFile("C:\\APP\\THERE.TXT", "t");
    struct Case {
        char dataMode;
        int uninstallMode, job;
        DWORD type;
        const char* data;
        DWORD becomes;
        bool backup;
    };
    // With data mode 'B' a Replace record keeps its type, while '-' turns it into the matching
    // Install type with a backup. Uninstall mode 3 turns RestoreFile and DeleteFileToBackup into a
    // delete without backup, where modes 1 and 2 keep both types and their backups. THERE.TXT
    // exists and GONE.TXT does not: a delete with nothing to delete becomes Done.
    const Case cases[] = {
        {'B', 0, 0, ReplaceFile, "R.TXT", ReplaceFile, false},
        {'-', 0, 0, ReplaceFile, "R.TXT", InstallFile, true},
        {'-', 0, 0, ReplacePackedFile, "R.TXT", InstallPackedFile, true},
        {'B', 0, 0, ReplaceLocalFile, "R.TXT", ReplaceLocalFile, true},
        {'-', 0, 0, ReplaceLocalFile, "R.TXT", InstallLocalFile, true},
        {'B', 0, 0, RemoveFileToData, "THERE.TXT", RemoveFileToData, false},
        {'B', 1, 1, RemoveFileToData, "THERE.TXT", DeleteFileToBackup, true},
        {'-', 0, 0, RemoveFileToData, "THERE.TXT", DeleteFileToBackup, true},
        {'-', 0, 0, SaveFileToData, "THERE.TXT", Done, false},
        {'B', 3, 3, RestoreFile, "THERE.TXT", DeleteFileNoBackup, false},
        {'B', 1, 1, RestoreFile, "THERE.TXT", RestoreFile, true},
        // A component uninstall that can roll back keeps backups as a package uninstall does.
        {'B', 2, 2, RestoreFile, "THERE.TXT", RestoreFile, true},
        {'B', 2, 2, DeleteFileToBackup, "C:\\APP\\THERE.TXT", DeleteFileToBackup, true},
        {'B', 0, 0, DeleteFileToBackup, "C:\\APP\\GONE.TXT", Done, false},
        {'B', 2, 2, DeleteFileToBackup, "C:\\APP\\GONE.TXT", Done, false},
        {'B', 3, 3, DeleteFileToBackup, "C:\\APP\\THERE.TXT", DeleteFileNoBackup, false},
        {'B', 1, 1, DeleteFileToBackup, "C:\\APP\\THERE.TXT", DeleteFileToBackup, true},
        {'B', 0, 0, RemoveDirectoryLate, "C:\\APP\\DIR", RemoveDirectory, false},
    };
    for (const Case& c : cases) {
        header->UninstallDataMode = c.dataMode;
        UninstallMode = c.uninstallMode;
        UninstallJob = c.job;
        ActionRecord* r = R(c.type, c.data, "C:\\SRC.TXT");
        Prepare(r);
        EXPECT_EQ(r->Type, c.becomes) << RecordTypeName(c.type) << " mode " << c.uninstallMode;
        // Only the presence of a backup name is compared, because its number depends on how many
        // names the earlier rows used up.
        EXPECT_EQ(r->BackupPath != nullptr, c.backup) << RecordTypeName(c.type) << " mode " << c.uninstallMode;
    }
    // The last row already leaves zeros here; the reset keeps that true when rows are added or
    // reordered.
    UninstallMode = 0;
    UninstallJob = 0;
}

TEST_F(PrepareTest, MissingSourcesEndTheRunOrAreAssumed) {
    ActionRecord* local = R(InstallLocalFile, "L.TXT", "MISSING.TXT");
    Prepare(local);
    // A local source that cannot be found does not end the run: its size is assumed to be 0x40000,
    // which is 262144 bytes, and its path is still completed with the component folder.
    EXPECT_EQ(local->NewSize, 0x40000u);
    EXPECT_STREQ(local->SourcePath, "C:\\APP\\MISSING.TXT");
    ActionRecord* copy = R(InstallFile, "X.TXT", "C:\\NO\\SOURCE.TXT");
    try {
        PrepareActions(copy);
        // Reached only if PrepareActions returns, which would mean that the missing source was
        // accepted.
        FAIL() << "no fatal report";
    } catch (const FatalReport& report) {
        EXPECT_EQ(report.exitCode, 2);
        EXPECT_EQ(report.text, "#11010");  // the catalogue's id (no resource module in this test)
    }
}

// A record that needs the folder of a component without one ends the run with 11038
// before anything changes; a path is never placed below "(null)".
TEST_F(PrepareTest, AComponentWithoutFolderEndsTheRunBeforeAnyChange) {
    // Located with an empty folder value: the locator leaves it alone, the folder is empty.
    Component* absent = FindOrAddComponent(header, "Optional");
    absent->RootFolder = Dup("");
    ActionRecord* r = R(CreateDirectory, "SUB");
    r->Component = absent;
    try {
        PrepareActions(r);
        FAIL() << "no fatal report";
    } catch (const FatalReport& report) {
        EXPECT_EQ(report.exitCode, 2);
        EXPECT_EQ(report.text, "#11038");
    }
    // Its variable-led records need no folder.
    ActionRecord* led = R(CreateDirectory, "%WINDIR%\\SUB");
    led->Component = absent;
    // The component still has no folder, so the leading variable is what lets this record through.
    // The variable stays unexpanded in the target.
    Prepare(led);
    EXPECT_STREQ(led->TargetPath, "%WINDIR%\\SUB");
}

TEST_F(PrepareTest, RegistryRootsBecomeAbsolute) {
    struct Case {
        DWORD type, root;
        const char* data;
        const char* target;
    };
    // Roots 202, 203 and 205 stand for keys derived from the product, and 203 adds the component
    // name: "Sub" becomes "Software\Quillfen\Tracer\5.1\Main\Sub". Roots 200 and 201 are absolute
    // already and pass through unchanged.
    const Case cases[] = {
        {OpenRegistryKey, 202, "Sub", "Software\\Quillfen\\Tracer\\5.1\\Sub"},
        {OpenRegistryKey, 203, "Sub", "Software\\Quillfen\\Tracer\\5.1\\Main\\Sub"},
        {OpenRegistryKey, 205, "Sub", "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Sub"},
        {DeleteRegistryKeyTree, 201, "Software\\Mine", "Software\\Mine"},
        {DeleteRegistryKeyIfEmpty, 200, "Software\\Mine", "Software\\Mine"},
    };
    for (const Case& c : cases) {
        ActionRecord* r = R(c.type, c.data);
        r->Root = c.root;
        Prepare(r);
        EXPECT_STREQ(r->TargetPath, c.target);
        // For a derived root the data and the root number must change along with the target. If
        // the number stayed at 202, a later reader would put the product key in front a second
        // time.
        EXPECT_STREQ(r->Data, c.root >= 202 ? c.target : c.data);
        EXPECT_EQ(r->Root, c.root >= 202 ? 200u : c.root);
    }
    ActionRecord* cond = R(If, nullptr);
    // A condition keeps its root in Param and its key in Text, so the same rewrite applies to
    // those two fields.
    cond->Param = 202;
    cond->Text = Dup("Key");
    Prepare(cond);
    EXPECT_STREQ(cond->TargetPath, "Software\\Quillfen\\Tracer\\5.1\\Key");
    EXPECT_STREQ(cond->Text, cond->TargetPath);
    EXPECT_EQ(cond->Param, 200u);
    ActionRecord* file = R(IfNot, nullptr);
    // With this Param the text names a file below the component folder instead of a registry key.
    file->Param = 0x11;
    file->Text = Dup("README.TXT");
    Prepare(file);
    EXPECT_STREQ(file->TargetPath, "C:\\APP\\README.TXT");
}

TEST_F(PrepareTest, ToolMenuEntriesExpandIntoValues) {
    // The entry is placed under this key only because it exists; the last part of the test
    // switches to a product key without one.
    MakeKey("Software\\Quillfen\\Tracer\\5.1\\QFIDE\\Tools");
    struct Case {
        const char* folder;
        const char* arguments;
        const char* help;
        std::vector<std::string> names;
        const char* dir;
    };
    // An empty folder, argument or help text yields no value at all, so the first row leaves just
    // the menu text and the program. A relative folder such as "work" is placed below the
    // component folder, while one with a drive is kept.
    const Case cases[] = {
        {"", "", "", {"Menu", "Exe_"}, nullptr},
        {".\\bin", "-x", "Help", {"Menu", "Dir_", "Exe_", "Arg_", "HelpMenu", "HelpFile"}, "C:\\APP"},
        {"D:\\Work", "", "", {"Menu", "Dir_", "Exe_"}, "D:\\Work"},
        {"work", "", "", {"Menu", "Dir_", "Exe_"}, "C:\\APP\\work"},
    };
    for (const Case& c : cases) {
        ActionRecord* entry = R(AddToolMenuEntry, c.folder, "Trace &Viewer");
        entry->SourcePath = Dup("bin\\TV.EXE");
        // Before preparation TargetPath carries the arguments; afterwards it holds the registry
        // key, and the arguments have moved into the Arg_ value.
        entry->TargetPath = Dup(c.arguments);
        entry->Extra[0] = Dup(c.help);
        entry->Extra[1] = Dup(*c.help ? "TV.HLP" : "");
        // Marks where the inserted values end, and its own target shows that preparation goes on
        // past them.
        ActionRecord* after = R(DeclareReadme, "README.TXT");
        Prepare(Link({entry, after}));
        EXPECT_EQ(entry->Type, static_cast<DWORD>(OpenRegistryKey));
        EXPECT_STREQ(entry->TargetPath, "Software\\Quillfen\\Tracer\\5.1\\QFIDE\\Tools");
        EXPECT_STREQ(entry->Name, "QFSetwright");
        EXPECT_EQ(entry->Options, 1);
        std::vector<std::string> names;
        ActionRecord* v = entry->Next;
        for (; v != after; v = v->Next) {
            names.push_back(v->Name);
            EXPECT_EQ(v->ValueType, 0xF1u);
            // The size leaves out the terminating zero: "C:\APP\bin\TV.EXE" counts 17.
            EXPECT_EQ(v->ValueSize, std::strlen(v->Data));
            if (std::strcmp(v->Name, "Exe_") == 0) {
                EXPECT_STREQ(v->Data, "C:\\APP\\bin\\TV.EXE");
            }
            if (std::strcmp(v->Name, "Dir_") == 0) {
                // The expected folder is null only in the first row, whose list of names has no
                // Dir_, so this comparison is not reached there.
                EXPECT_STREQ(v->Data, c.dir);
            }
        }
        EXPECT_EQ(names, c.names);
        EXPECT_STREQ(after->TargetPath, "C:\\APP\\README.TXT");
    }
    // Without either key the entry is dropped.
    HeapFreeBlock(header->ProductKey);
    header->ProductKey = Dup("Software\\Quillfen\\Other");
    ActionRecord* none = R(AddToolMenuEntry, "", "Menu");
    Prepare(none);
    EXPECT_EQ(none->Type, static_cast<DWORD>(Done));
    // A dropped entry stays in the list as Done and gets no value records behind it.
    EXPECT_EQ(none->Next, nullptr);
}

TEST_F(PrepareTest, CancelEndsTheProcessWithExitCodeFour) {
    ActionRecord* r = R(CreateDirectory, "SUB");
    // The statement runs in a child process, so neither the exit nor the changed button state
    // reaches the other tests. PrepareActions must end that process itself; returning would fail
    // the test.
    EXPECT_EXIT(
        {
            FrameState.lastButton = 2;
            PrepareActions(r);
        },
        ::testing::ExitedWithCode(4), "");
}

}  // namespace
