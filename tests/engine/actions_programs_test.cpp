// SharedDlls counts, shortcuts, the status report and the program records: counts that
// change only while live, links read back from their files, a shortcut over an existing
// file that a rollback gives back, status files, programs and nested installs run as
// real child processes with their exit codes, texts, progress and titles.
#include <filesystem>
#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;

namespace {

constexpr char SharedDlls[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDlls";
constexpr DWORD NoEntry = 0xFFFFFFFFu - 1;  // stands for "no value" in the tables below

class ActionsTest : public EngineTest {
protected:
    ActionRecord* WithTarget(DWORD type, const std::string& target) {
        ActionRecord* r = Record(type);
        r->TargetPath = Dup(target);
        return r;
    }
    // The SharedDlls value of path: its count, or NoEntry.
    DWORD Count(const char* path) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SharedDlls, 0, KEY_READ, &key) != ERROR_SUCCESS) return NoEntry;
        DWORD value = 0, size = sizeof value, type = 0;
        LONG r = RegQueryValueExA(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        return r == ERROR_SUCCESS && type == REG_DWORD ? value : NoEntry;
    }
    void SetCount(const char* path, DWORD count) {
        if (count == NoEntry) return;
        SetRegistryBytes(SharedDlls, path, REG_DWORD, std::string(reinterpret_cast<char*>(&count), 4));
    }
    // A copy of the block-playing child inside the machine, under a folder with a blank.
    std::string ChildInMachine() {
        const std::string windowsPath = "C:\\Program Files\\Kits\\KIT.EXE";
        std::filesystem::create_directories(Host("C:\\Program Files\\Kits"));
        std::filesystem::copy_file(ENGINE_BLOCK_CHILD, Host(windowsPath),
                                   std::filesystem::copy_options::overwrite_existing);
        return windowsPath;
    }
    // A nested install of the block child (its script productKey) and a DLL call (its
    // first argument firstArgument): neither starts, both read as children that could not.
    void ExpectNothingStarted(const std::string& productKey, const std::string& firstArgument) {
        const std::string kit = ChildInMachine();
        LastExitCode = 0;
        ChildErrorText[0] = 0;
        header->ProductVersionKey = Dup(productKey);
        ASSERT_EQ(ExecuteActions(WithTarget(InstallPackage, kit), FilePass, 'N'), 0);
        EXPECT_EQ(LastExitCode, 0xFFu);
        EXPECT_STREQ(ChildErrorText, "Error #255 - no additional information available.");
        LastExitCode = 0;
        ActionRecord* call = Record(CallDllFunction);
        call->Options = 1;
        call->Text = Dup("C:\\APP\\X.DLL");
        call->Data = Dup("Function");
        call->Name = Dup(firstArgument);
        ASSERT_EQ(ExecuteActions(call, FilePass, 'N'), 0);
        EXPECT_EQ(LastExitCode, 0xFFu);
        UndoList = nullptr;
    }
    std::string LogPath() const { return machine->prefix() + "/run.log"; }
    void StartLog() {
        setenv("SETWRIGHT_LOG", LogPath().c_str(), 1);
        OpenRunLog();
    }
    std::string Log() const { return testing_support::ReadHostFile(LogPath()); }
};

// ---------------------------------------------------------------- SharedDlls

TEST_F(ActionsTest, SharedDllCountsChangeOnlyWhileLive) {
    struct Case {
        DWORD before;
        DWORD type;
        DWORD after;
    };
    const Case cases[] = {
        {3, AddSharedDllRef, 4},
        {NoEntry, AddSharedDllRef, NoEntry},          // none is never created
        {0, AddSharedDllRef, 0},                      // nor is a zero count revived
        {1, ReleaseSharedDllRef, 0},                  // 1 becomes 0, the value stays
        {0, ReleaseSharedDllRef, 0},
        {NoEntry, ReleaseSharedDllRef, NoEntry},
        {0x7FFFFFFE, AddSharedDllRef, 0x7FFFFFFE},    // the highest count stays
        {0xFFFFFFFF, ReleaseSharedDllRef, 0xFFFFFFFF},  // a foreign negative count is left alone
        {0x80000001, ReleaseSharedDllRef, 0x80000001},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "C:\\APP\\LIB" + std::to_string(n++) + ".DLL";
        SetCount(path.c_str(), c.before);
        ActionRecord* r = WithTarget(c.type, path);
        ASSERT_EQ(ExecuteActions(r, RegistryPass, 'N'), 0);
        EXPECT_EQ(Count(path.c_str()), c.after) << path << " from " << c.before;
        // The undo is the other record of the pair, for the same file.
        ASSERT_NE(UndoList, nullptr);
        const DWORD other = c.type == AddSharedDllRef ? ReleaseSharedDllRef : AddSharedDllRef;
        EXPECT_EQ(UndoList->Type, other);
        EXPECT_STREQ(UndoList->TargetPath, path.c_str());
        UndoList = nullptr;
    }
}

TEST_F(ActionsTest, SetSharedDllCountAnswersWhetherItWrote) {
    SetCount("C:\\APP\\A.DLL", 2);
    SetCount("C:\\APP\\Z.DLL", 0);
    EXPECT_EQ(SetSharedDllCount("C:\\APP\\A.DLL", 7), 1);
    EXPECT_EQ(Count("C:\\APP\\A.DLL"), 7u);
    EXPECT_EQ(SetSharedDllCount("C:\\APP\\A.DLL", 0x80000000u), 0);
    EXPECT_EQ(Count("C:\\APP\\A.DLL"), 7u);
    EXPECT_EQ(SetSharedDllCount("C:\\APP\\Z.DLL", 5), 0);
    EXPECT_EQ(Count("C:\\APP\\Z.DLL"), 0u);
    EXPECT_EQ(SetSharedDllCount("C:\\APP\\NONE.DLL", 5), 0);
    EXPECT_EQ(Count("C:\\APP\\NONE.DLL"), NoEntry);
}

// ---------------------------------------------------------------- shortcuts

TEST_F(ActionsTest, ShortcutHoldsTargetArgumentsFolderAndDescription) {
    ActionRecord* r = WithTarget(CreateShortcut, "C:\\APP\\Tool link.lnk");
    r->SourcePath = Dup("C:\\Program Files\\Tool\\tool.exe");
    r->Text = Dup("The tool, with options");
    r->Extra[0] = Dup("C:\\Program Files\\Tool");
    r->Extra[1] = Dup("-open \"C:\\My Files\\a b.txt\"");
    ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
    ShellLinkData link;
    ASSERT_TRUE(ReadShellLinkFile("C:\\APP\\Tool link.lnk", &link));
    EXPECT_EQ(link.target, "C:\\Program Files\\Tool\\tool.exe");
    EXPECT_EQ(link.description, "The tool, with options");
    EXPECT_EQ(link.workingFolder, "C:\\Program Files\\Tool");
    EXPECT_EQ(link.arguments, "-open \"C:\\My Files\\a b.txt\"");
    // Nothing stood at the link path: the undo removes the link.
    ASSERT_NE(UndoList, nullptr);
    EXPECT_EQ(UndoList->Type, static_cast<DWORD>(RemoveInstalledFile));
    EXPECT_FALSE(ComInitialised());
}

TEST_F(ActionsTest, ShortcutOverAnExistingFileIsRolledBackAtEveryBackupLevel) {
    for (char level : {'0', '9'}) {
        header->BackupCompression = level;
        PutFile("C:\\APP\\START.LNK", std::string("an older link, level ") + level + std::string(3000, 'x'));
        const std::string before = Snapshot();
        ActionRecord* create = Record(CreateUninstallData);
        create->Phase = 'S';
        ActionRecord* link = WithTarget(CreateShortcut, "C:\\APP\\START.LNK");
        link->SourcePath = Dup("C:\\APP\\NEW.EXE");
        ActionRecord* abort = Record(AbortInstall);
        ActionRecord* collected = nullptr;
        ASSERT_NE(ExecuteInstallSequence(Link({create, link, abort}), &collected), 0);
        ShellLinkData written;
        EXPECT_TRUE(ReadShellLinkFile("C:\\APP\\START.LNK", &written)) << level;
        bool restores = false;
        for (ActionRecord* u : ToVector(collected)) restores |= u->Type == RestoreFile;
        EXPECT_TRUE(restores) << level;
        RollbackInstall(collected);
        EXPECT_EQ(Snapshot(), before) << level;
        ResetBackupNames();
    }
}

// ---------------------------------------------------------------- status report

TEST_F(ActionsTest, StatusReportWritesTheStatusFileOnlyInSmsModeWithTheAgent) {
    std::snprintf(ModulePath, sizeof ModulePath, "%s", "C:\\PKG\\SETUP.EXE");
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string mif = std::string(windows) + "\\SETUP.MIF";
    ActionRecord* first = Record(Done);
    header->PackageVersion = Dup("5.1.7");
    struct Case {
        int sms;
        const ActionRecord* record;
        int code;
        std::vector<std::string> expected;  // texts the file holds; empty: no file
    };
    const Case cases[] = {
        {0, first, 0, {}},
        {1, first, 0, {"Quillfen", "Tracer Test Extrakit", "5.1.7", "0000", "all done", "Success"}},
        {1, first, 4, {"Tracer Test Extrakit", "all done", "Failed"}},
        {1, nullptr, 2, {"SETUP", "1.0.00", "Failed"}},
    };
    for (const Case& c : cases) {
        DeleteFileA(mif.c_str());
        SmsMode = c.sms;
        ReportStatus(c.record, c.code, "all done");
        if (c.expected.empty()) {
            EXPECT_FALSE(Exists(mif)) << c.sms;
            continue;
        }
        ASSERT_TRUE(Exists(mif)) << c.code;
        const std::string text = FileText(mif);
        for (const std::string& t : c.expected) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    }
    // Without the agent's library there is no report, and no error.
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    ASSERT_TRUE(DeleteFileA((std::string(system) + "\\ismif32.dll").c_str()));
    DeleteFileA(mif.c_str());
    ReportStatus(first, 0, "all done");
    EXPECT_FALSE(Exists(mif));
    SmsMode = 0;
}

// ---------------------------------------------------------------- programs

TEST_F(ActionsTest, RunProgramFollowsStageFlagsAndKeepsTheExitCode) {
    // The block child exits with 90 when it is not started as a child.
    const std::string child = "\"" + ChildInMachine() + "\"";
    struct Case {
        BYTE options;
        std::string command;
        DWORD exitCode;  // 77: not run
        BYTE flipped;
    };
    const Case cases[] = {
        {0x05, child, 90, 0x85},             // forward run, waiting
        {0x01, child, 0, 0x81},              // forward run, not waiting: 0 once started
        {0x02, child, 77, 0x82},             // reverse run only: not now
        {0x86, child + " x", 90, 0x06},      // reverse run after the forward run
        {0x05, "C:\\NO\\SUCH.EXE", 0xFF, 0x85},  // cannot be started
    };
    for (const Case& c : cases) {
        LastExitCode = 77;
        ActionRecord* r = Record(RunProgram);
        r->Text = Dup(c.command);
        r->Options = c.options;
        r->ValueSize = 5;
        ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
        EXPECT_EQ(LastExitCode, c.exitCode) << c.command << " " << int(c.options);
        ASSERT_NE(UndoList, nullptr);
        EXPECT_EQ(UndoList->Type, static_cast<DWORD>(RunProgram));
        EXPECT_EQ(UndoList->Options, c.flipped);
        UndoList = nullptr;
    }
}

TEST_F(ActionsTest, OpenDocumentLeavesTheQuotedPathAsItsUndoCommand) {
    for (BYTE options : {BYTE(0x09), BYTE(0x02)}) {
        ActionRecord* r = WithTarget(OpenDocument, "C:\\My Docs\\read me.txt");
        r->Options = options;
        ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
        ASSERT_NE(UndoList, nullptr);
        EXPECT_EQ(UndoList->Type, static_cast<DWORD>(RunProgram));
        EXPECT_STREQ(UndoList->Text, "\"C:\\My Docs\\read me.txt\"") << int(options);
        UndoList = nullptr;
    }
}

TEST_F(ActionsTest, OpenDocumentWaitsForTheProgramUnlessBitThree) {
    const std::string program = ChildInMachine();
    ASSERT_EQ(SetFileAssociation(".kdoc", ("\"" + program + "\" touch \"%1\"").c_str()), ERROR_SUCCESS);
    PutFile("C:\\APP\\Notes.kdoc", "notes");
    ActionRecord* r = WithTarget(OpenDocument, "C:\\APP\\Notes.kdoc");
    r->Options = 0x01;
    LastExitCode = 77;
    ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
    // Waited: the program has made its file before the record returned.
    EXPECT_TRUE(Exists("C:\\APP\\Notes.kdoc.done"));
    // Opening a document does not change the exit code of the last program.
    EXPECT_EQ(LastExitCode, 77u);
}

TEST_F(ActionsTest, NestedInstallResultsAndTexts) {
    const std::string kit = ChildInMachine();
    const std::string longText(1022, 'L');
    struct Case {
        std::string script;
        DWORD exitCode;
        std::string text;
    };
    const Case cases[] = {
        {"exit=0", 0, ""},
        {"exit=4", 4, LoadMessageText(11049)},
        {"exit=5", 5, LoadMessageText(13035)},
        {"exit=7", 7, "Error #7 - no additional information available."},
        {"text=The disk is full.;exit=2", 2, "The disk is full."},
        {"longtext;exit=3", 3, longText},  // a text without NUL is read within its field
    };
    const char* key = "Software\\Quillfen\\Tracer\\Outcome";
    for (const Case& c : cases) {
        std::snprintf(ChildErrorText, sizeof ChildErrorText, "%s", "stale");
        header->ProductVersionKey = Dup(c.script);
        ActionRecord* r = WithTarget(InstallPackage, kit);
        r->Name = Dup("Kit");
        // The outcome reaches the package through its variables, in the registry pass.
        ActionRecord* open = WithTarget(OpenRegistryKey, key);
        open->Root = 200;
        ActionRecord* value = Record(SetRegistryValue);
        value->Name = Dup("Outcome");
        value->Data = Dup("%ERRORSTATUS%:%ERRORSTATUSTEXT%");
        value->ValueType = REG_SZ;
        value->Options = 1;
        ActionRecord* collected = nullptr;
        ASSERT_EQ(ExecuteInstallSequence(Link({r, open, value}), &collected), 0) << c.script;
        EXPECT_EQ(LastExitCode, c.exitCode) << c.script;
        EXPECT_EQ(std::string(ChildErrorText), c.text) << c.script;
        // A nested install leaves no undo record.
        for (ActionRecord* u : ToVector(collected)) EXPECT_NE(u->Type, static_cast<DWORD>(InstallPackage));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k), ERROR_SUCCESS);
        char data[1200] = "";
        DWORD size = sizeof data - 1;
        EXPECT_EQ(RegQueryValueExA(k, "Outcome", nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        EXPECT_EQ(std::string(data), std::to_string(c.exitCode) + ":" + c.text) << c.script;
    }
}

TEST_F(ActionsTest, NestedInstallPassesNineComponentsAndRelaysProgressAndTitle) {
    StartLog();
    CreatePackStateBlock("C:\\PKG\\SETUP.EXE");
    ASSERT_NE(PackStateView, nullptr);
    const std::string kit = ChildInMachine();
    const std::string out = machine->prefix() + "/block.txt";
    setenv("BLOCK_CHILD_OUT", out.c_str(), 1);
    for (int i = 1; i < 12; ++i) {
        Component* c = FindOrAddComponent(header, ("Part" + std::to_string(i)).c_str());
        if (i % 2) c->Version = Dup(("1." + std::to_string(i)).c_str());
    }
    header->ProductVersionKey = Dup("range=50;title=Nested Kit 2;steps=3;exit=0");
    ActionRecord* r = WithTarget(InstallPackageQuiet, kit);
    ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
    unsetenv("BLOCK_CHILD_OUT");
    EXPECT_EQ(LastExitCode, 0u);
    // Command 0x41, protocol 3, the key in slot 0, slot 1 empty, nine (name, version) pairs.
    std::vector<std::string> expected = {"command=65", "protocol=3", "range=50;title=Nested Kit 2;steps=3;exit=0", "",
                                         "Main", "5.1.2"};
    for (int i = 1; i <= 8; ++i) {
        expected.push_back("Part" + std::to_string(i));
        expected.push_back(i % 2 ? "1." + std::to_string(i) : "");
    }
    std::string lines;
    for (const std::string& e : expected) lines += e + "\n";
    EXPECT_EQ(testing_support::ReadHostFile(out), lines);
    // The relay saw the child's range and at least one of its positions.
    EXPECT_NE(Log().find("nested install progress"), std::string::npos) << Log();
    EXPECT_NE(Log().find("of 50"), std::string::npos);
    EXPECT_NE(Log().find("nested install title Nested Kit 2"), std::string::npos);
    // Once the child is done, the title of the package being installed is the parent's.
    EXPECT_STREQ(reinterpret_cast<const char*>(PackStateView + PackStateCurrentTitleOffset), "Tracer Test Extrakit");
    ReleasePackStateBlock();
    unsetenv("SETWRIGHT_LOG");  // children of later tests in this process log nowhere
}

TEST_F(ActionsTest, TextsThatDoNotFitTheBlockStartNothing) {
    ExpectNothingStarted(std::string(256, 'k'), std::string(300, 'a'));
}

TEST_F(ActionsTest, DllCallRunsInSetwrightStartedFromAFolderWithABlank) {
    // The program under "C:\Program Files": an unquoted path would start C:\Program.
    std::filesystem::create_directories(Host("C:\\Program Files\\Setwright"));
    std::filesystem::copy_file(ENGINE_SETWRIGHT, Host("C:\\Program Files\\Setwright\\Setwright.exe"));
    std::snprintf(ModulePath, sizeof ModulePath, "%s", "C:\\Program Files\\Setwright\\Setwright.exe");
    const std::string trace = machine->prefix() + "/trace.txt";
    SetEnvironmentVariableA("SWTEST_TRACE", trace.c_str());
    const std::string dll = HostToWindowsPath(ENGINE_TEST_DLL);
    struct Case {
        std::string dll;
        const char* function;
        DWORD count;
        DWORD exitCode;
        std::string trace;
    };
    const Case cases[] = {
        {dll, "TwoTexts", 2, 11, "two first|second\n"},  // the length of both texts
        {dll, "TenTexts", 10, 10, "ten first,second,third,e0,e1,e2,e3,e4,e5,e6\n"},
        {dll, "NoSuchFunction", 0, 253, ""},
        {"C:\\APP\\MISSING.DLL", "TwoTexts", 2, 254, ""},
    };
    for (const Case& c : cases) {
        std::remove(trace.c_str());
        ActionRecord* r = Record(CallDllFunction);
        r->Options = 1;
        r->Text = Dup(c.dll);
        r->Data = Dup(c.function);
        r->Name = Dup("first");
        r->SourcePath = Dup("second");
        r->TargetPath = Dup("third");
        for (int i = 0; i < RecordExtraCount; ++i) r->Extra[i] = Dup("e" + std::to_string(i));
        r->ValueSize = c.count;
        ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
        EXPECT_EQ(LastExitCode, c.exitCode) << c.function;
        EXPECT_EQ(testing_support::HostFileExists(trace) ? testing_support::ReadHostFile(trace) : "", c.trace)
            << c.function;
        ASSERT_NE(UndoList, nullptr);
        EXPECT_EQ(UndoList->Type, static_cast<DWORD>(CallDllFunction));
        UndoList = nullptr;
    }
}

}  // namespace

namespace {

// A key tree deleted by a package comes back exactly in a rollback: every value type and
// form, a class longer than 64 characters on both levels, data with variable marks that
// must not be expanded again.
TEST_F(ActionsTest, DeletedKeyTreeComesBackExactly) {
    const std::string top = "Software\\Quillfen\\Tracer\\Plugins";
    const std::string sub = top + "\\Viewer";
    const std::string longClass(100, 'C');
    for (const std::string& path : {top, sub}) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, const_cast<char*>(longClass.c_str()), 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    SetRegistryBytes(top, "WithNul", REG_SZ, std::string("text\0", 5));
    SetRegistryBytes(top, "WithoutNul", REG_SZ, "text");
    SetRegistryBytes(top, "Empty", REG_SZ, "");
    SetRegistryBytes(top, "Path", REG_EXPAND_SZ, std::string("%SystemRoot%\\$Tracer$\0", 22));
    SetRegistryBytes(sub, "Count", REG_DWORD, std::string("\x07\0\0\0", 4));
    SetRegistryBytes(sub, "List", REG_MULTI_SZ, std::string("a\0%b%\0\0", 7));
    SetRegistryBytes(sub, "Raw", REG_BINARY, std::string("\0\xff\0", 3));
    const std::string before = Snapshot();

    ActionRecord* marker = Record(KeepMarker);
    ActionRecord* del = WithTarget(DeleteRegistryKeyTree, top);
    del->Root = 200;
    del->AfterMarker = 1;  // after the start of the uninstall section
    ActionRecord* abort = Record(AbortInstall);
    abort->Phase = 'E';  // after the registry pass
    ActionRecord* collected = nullptr;
    ASSERT_NE(ExecuteInstallSequence(Link({marker, del, abort}), &collected), 0);
    HKEY k = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, top.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    // Every saved record reaches the uninstall data, final as saved.
    int keys = 0;
    for (ActionRecord* u : ToVector(collected)) {
        if (u->Type != OpenRegistryKey && u->Type != SetRegistryValue) continue;
        EXPECT_EQ(u->AfterMarker, 1);
        EXPECT_EQ(u->Resolved, 'R');
        if (u->Type == OpenRegistryKey) {
            ++keys;
            EXPECT_EQ(std::string(u->Name), longClass);
        }
    }
    EXPECT_EQ(keys, 2);
    RollbackInstall(collected);
    EXPECT_EQ(Snapshot(), before);
    for (const std::string& path : {top, sub}) {
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
        char cls[200] = "";
        DWORD size = sizeof cls;
        ASSERT_EQ(RegQueryInfoKeyA(k, cls, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(std::string(cls), longClass) << path;
        RegCloseKey(k);
    }
}

}  // namespace

namespace {

// The links as an independent reader of the format sees them, also a Japanese
// description written on a code-page-932 machine.
TEST_F(ActionsTest, ShortcutsReadBackByLnkinfo) {
    if (system("command -v lnkinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "lnkinfo is not installed";
    struct Case {
        const char* codePage;
        std::string description;  // in the machine's code page
        std::string shown;        // as lnkinfo prints it (UTF-8)
    };
    const Case cases[] = {
        {"1252", "Start the tool", "Start the tool"},
        {"932", "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x63\x81\x5b\x83\x8b", "日本語のツール"},
    };
    for (const Case& c : cases) {
        delete machine;
        machine = new testing_support::TempMachine({"--codepage", c.codePage});
        ASSERT_TRUE(CreateDirectoryA("C:\\APP", nullptr));
        ActionRecord* r = WithTarget(CreateShortcut, "C:\\APP\\My Tool.lnk");
        r->SourcePath = Dup("C:\\Program Files\\My Tool\\tool.exe");
        r->Text = Dup(c.description);
        r->Extra[0] = Dup("C:\\Program Files\\My Tool");
        r->Extra[1] = Dup("-open \"C:\\My Files\\a b.txt\"");
        ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
        UndoList = nullptr;
        const std::string command = std::string("lnkinfo -c windows-") + c.codePage + " '" +
                                    Host("C:\\APP\\My Tool.lnk") + "' 2>&1";
        std::string output;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, p)) output += buffer;
            pclose(p);
        }
        for (const std::string& text : {c.shown, std::string("C:\\Program Files\\My Tool\\tool.exe"),
                                        std::string("C:\\Program Files\\My Tool"),
                                        std::string("-open \"C:\\My Files\\a b.txt\"")})
            EXPECT_NE(output.find(text), std::string::npos) << c.codePage << ": " << text << "\n" << output;
    }
}

}  // namespace

namespace {

std::string Utf16(const std::u16string& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Condition tests on a code-page-932 machine: texts found in either form at any place
// and length, also across the borders of the blocks read; registry values of any size.
TEST_F(ActionsTest, ConditionTextsOfAnyLengthAndForm) {
    delete machine;
    machine = new testing_support::TempMachine({"--codepage", "932"});
    ASSERT_TRUE(CreateDirectoryA("C:\\APP", nullptr));
    const std::string japanese = "\x93\xfa\x96\x7b\x8c\xea\x94\xc5";  // 日本語版
    const std::u16string japanese16 = u"\u65e5\u672c\u8a9e\u7248";
    std::string longText;
    std::u16string longText16;
    for (int i = 0; i < 150; ++i) {
        longText += "Ver" + std::to_string(i % 10);
        longText16 += u"Ver" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
    }
    struct Case {
        std::string file;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {std::string(100, 'x') + Utf16(japanese16) + "tail", japanese, true},
        {std::string(100, 'x') + japanese, japanese, true},
        {std::string(100, 'x') + Utf16(u"\u65e5\u672c"), japanese, false},
        {std::string(2048 - 5, 'x') + Utf16(japanese16), japanese, true},
        {std::string(32768 - 601, 'x') + Utf16(longText16) + "end", longText, true},  // 1200 bytes across a border
        {std::string(65536 - 300, 'x') + longText, longText, true},
        {std::string(65536 - 300, 'x') + longText.substr(0, 599), longText, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = "C:\\APP\\T" + std::to_string(n++) + ".TXT";
        PutFile(path, c.file);
        ActionRecord* r = WithTarget(If, path);
        r->SourcePath = Dup(c.text);
        EXPECT_EQ(FileContainsText(r), c.found) << "case " << n - 1;
    }

    const std::string key = "Software\\Quillfen\\Tracer\\Values";
    const std::string longValue(300, 'v'), exact(256, 'w');
    SetRegistryBytes(key, "Long", REG_SZ, longValue + std::string(1, '\0'));
    SetRegistryBytes(key, "NoNul", REG_SZ, exact);
    SetRegistryBytes(key, "Path", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15));
    struct ValueCase {
        const char* name;
        std::string text;
        bool matches;
    };
    const ValueCase values[] = {
        {"Long", "", true},  // a value above 256 bytes exists
        {"Long", longValue, true},
        {"Long", longValue.substr(0, 255), false},
        {"NoNul", exact, true},
        {"NoNul", exact + "w", false},
        {"Path", "%systemroot%\\X", true},
        {"Missing", "", false},
    };
    for (const ValueCase& v : values) {
        ActionRecord* r = WithTarget(If, key);
        r->Param = 200;
        r->Name = Dup(v.name);
        r->SourcePath = Dup(v.text);
        EXPECT_EQ(RegistryValueMatches(r), v.matches) << v.name << " " << v.text.size();
    }
}

}  // namespace

namespace {

// A request block that cannot be mapped whole (a smaller section of the same name is in
// the way): nothing is started, and the package sees a child that could not start rather
// than the outcome of an earlier one.
TEST_F(ActionsTest, ABlockThatCannotBeMadeStartsNothing) {
    const std::string out = machine->prefix() + "/block.txt";
    setenv("BLOCK_CHILD_OUT", out.c_str(), 1);
    char name[64];
    FormatChildRequestName(GetCurrentProcessId(), name, sizeof name);
    HANDLE small = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, name);
    ASSERT_NE(small, nullptr);
    ExpectNothingStarted("exit=0", "first");
    EXPECT_FALSE(testing_support::HostFileExists(out));
    CloseHandle(small);
    unsetenv("BLOCK_CHILD_OUT");
}

}  // namespace
