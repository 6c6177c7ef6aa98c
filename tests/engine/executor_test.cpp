// The executor: calls and phases, conditional blocks with every condition code, undo
// list shapes, registry values and their exact restore, tool-menu numbers, key trees,
// aborts, and a rollback that leaves the machine as it was.
#include <cstring>
#include <string>
#include <vector>

#include "description/container.h"
#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "winapi/faults.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;

namespace {

// Builds short record lists, runs them through the executor and checks both the machine and the
// undo list. A run changes its records, often to Done, so most tests make new ones for each case.
class ExecutorTest : public EngineTest {
protected:
    // A record of the type with Data (and Name) texts.
    ActionRecord* R(DWORD type, const char* data = nullptr, const char* name = nullptr, char phase = 'N') {
        ActionRecord* r = Record(type);
        if (data) r->Data = Dup(data);
        if (name) r->Name = Dup(name);
        r->Phase = phase;
        return r;
    }
    // Sets the code alone; the fields it is compared with (paths, Name, Data, ValueType) are
    // filled in by the caller.
    ActionRecord* Condition(DWORD type, DWORD code) {
        ActionRecord* r = R(type);
        r->Param = code;
        return r;
    }
    // The path goes into Data, as the text of the record, and into TargetPath. The executor makes
    // the folder named by TargetPath, as SetVariableSourcesFillTheSlots shows with a Data of "x".
    ActionRecord* Directory(const char* path, char phase = 'N') {
        ActionRecord* r = R(CreateDirectory, path, nullptr, phase);
        r->TargetPath = Dup(path);
        return r;
    }
    ActionRecord* Key(const char* path) {
        ActionRecord* r = R(OpenRegistryKey, path, "Class");
        // Root 200 selects HKEY_LOCAL_MACHINE, where ReadValue and SetValue look as well.
        r->Root = 200;
        r->TargetPath = Dup(path);
        return r;
    }
    // A registry value record with data bytes (size without any NUL).
    ActionRecord* Value(const char* name, DWORD type, const std::string& bytes, BYTE options = 0) {
        ActionRecord* r = Record(SetRegistryValue);
        r->Name = Dup(name);
        r->ValueType = type;
        r->ValueSize = static_cast<DWORD>(bytes.size());
        // One byte more than ValueSize is allocated and left zero, so text data ends in a NUL that
        // the size does not count. The copy uses memcpy because the bytes may contain zeros, at
        // which Dup would stop.
        r->Data = static_cast<char*>(HeapAllocZero(bytes.size() + 1));
        std::memcpy(r->Data, bytes.data(), bytes.size());
        r->Options = options;
        return r;
    }
    // The undo list of the calls run since the last take, from its head.
    std::vector<ActionRecord*> TakeUndo() {
        // New undo records go in at the head, so the vector runs from the latest action to the
        // earliest. Clearing the global makes the next call start a list of its own instead of
        // adding to this one.
        std::vector<ActionRecord*> v = ToVector(UndoList);
        UndoList = nullptr;
        return v;
    }
    static std::vector<DWORD> Types(const std::vector<ActionRecord*>& v) {
        std::vector<DWORD> t;
        for (ActionRecord* r : v) t.push_back(r->Type);
        return t;
    }
    bool ReadValue(const char* key, const char* name, DWORD* type, std::string* data) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        DWORD size = 0;
        // The first query passes no buffer and gives the size, the second reads the bytes. The
        // text therefore has the stored length, with a NUL at its end just when one was stored.
        bool ok = RegQueryValueExA(k, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS;
        if (ok) {
            data->assign(size, '\0');
            ok = RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size) ==
                 ERROR_SUCCESS;
        }
        RegCloseKey(k);
        return ok;
    }
    void SetValue(const char* key, const char* name, DWORD type, const std::string& bytes) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
};

TEST_F(ExecutorTest, NullListAndOtherPhases) {
    // A null list is an error (-1), not an empty run (0).
    EXPECT_EQ(ExecuteActions(nullptr, AllPasses, 'N'), -1);
    ActionRecord* keep = R(KeepMarker, nullptr, nullptr, 'E');
    keep->Scope = 'U';
    ActionRecord* list = Link({Directory("C:\\APP\\E1", 'E'), keep});
    // A run for phase 'S' must leave both 'E' records active. The same list is then run for 'E',
    // which would make no folder if the first run had used its records up.
    EXPECT_EQ(ExecuteActions(list, AllPasses, 'S'), 0);
    EXPECT_EQ(UndoList, nullptr);
    EXPECT_FALSE(DirectoryExists("C:\\APP\\E1"));
    EXPECT_EQ(ExecuteActions(list, AllPasses, 'E'), 0);
    EXPECT_TRUE(DirectoryExists("C:\\APP\\E1"));
}

// Blocks: which of the numbered folders are made.
TEST_F(ExecutorTest, NestedBlocksTable) {
    PutFile("C:\\APP\\YES.TXT", "y");
    // Each call makes a new record, because a record can stand at one place in one list only and
    // the run changes it.
    auto yes = [&] {
        ActionRecord* c = Condition(If, 0x10);
        c->TargetPath = Dup("C:\\APP\\YES.TXT");
        return c;
    };
    auto no = [&] {
        ActionRecord* c = Condition(If, 0x10);
        c->TargetPath = Dup("C:\\APP\\NO.TXT");
        return c;
    };
    // If(false) D1 If(true) D2 Else D3 EndIf D4 EndIf D5
    ActionRecord* list = Link({no(), Directory("C:\\APP\\D1"), yes(), Directory("C:\\APP\\D2"), R(Else),
                               Directory("C:\\APP\\D3"), R(EndIf), Directory("C:\\APP\\D4"), R(EndIf),
                               Directory("C:\\APP\\D5")});
    ASSERT_EQ(ExecuteActions(list, FilePass, 'N'), 0);
    for (const char* d : {"D1", "D2", "D3", "D4"}) EXPECT_FALSE(DirectoryExists(("C:\\APP\\" + std::string(d)).c_str())) << d;
    EXPECT_TRUE(DirectoryExists("C:\\APP\\D5"));
    // If(true) D6 Else D7 EndIf: the second part is dropped for good.
    ActionRecord* second = Link({yes(), Directory("C:\\APP\\D6"), R(Else), Directory("C:\\APP\\D7"), R(EndIf)});
    ASSERT_EQ(ExecuteActions(second, FilePass, 'N'), 0);
    EXPECT_TRUE(DirectoryExists("C:\\APP\\D6"));
    EXPECT_FALSE(DirectoryExists("C:\\APP\\D7"));
    // The fourth record is D7. As Done it stays without effect if the same list is run again for
    // another phase or pass.
    EXPECT_EQ(second->Next->Next->Next->Type, static_cast<DWORD>(Done));
}

// A false block in the start phase drops the records of later phases inside it; records
// after the block keep their phase and run in it.
TEST_F(ExecutorTest, FalseBlockDropsRecordsOfOtherPhases) {
    // The condition and its end belong to phase 'S' while the folder between them belongs to 'N'.
    // The 'N' run does not ask the condition again, so the 'S' run has to drop the inner record
    // itself.
    ActionRecord* c = Condition(If, 0x10);
    c->Phase = 'S';
    c->TargetPath = Dup("C:\\APP\\NO.TXT");
    ActionRecord* end = R(EndIf, nullptr, nullptr, 'S');
    ActionRecord* inner = Directory("C:\\APP\\INNER", 'N');
    ActionRecord* after = Directory("C:\\APP\\AFTER", 'N');
    ActionRecord* list = Link({c, inner, end, after});
    ASSERT_EQ(ExecuteActions(list, AllPasses, 'S'), 0);
    EXPECT_EQ(inner->Type, static_cast<DWORD>(Done));
    EXPECT_EQ(after->Type, static_cast<DWORD>(CreateDirectory));
    // This run uses the same list, in which INNER is Done by now and AFTER is untouched.
    ASSERT_EQ(ExecuteActions(list, FilePass, 'N'), 0);
    EXPECT_FALSE(DirectoryExists("C:\\APP\\INNER"));
    EXPECT_TRUE(DirectoryExists("C:\\APP\\AFTER"));
}

TEST_F(ExecutorTest, ConditionCodesTable) {
    // The text starts at offset 2040 and its last character stands at 2048. A search in blocks of
    // 2048 bytes that do not overlap would miss it.
    PutFile("C:\\APP\\V.TXT", std::string(2040, 'x') + "Version 3" + std::string(10, 'y'));
    // The same text in UTF-16LE, nine characters in 18 bytes. The zero before the 3 is written
    // with three octal digits, since a shorter form would take the 3 into the escape.
    PutFile("C:\\APP\\W.TXT", std::string("V\0e\0r\0s\0i\0o\0n\0 \0003\0", 18));
    PutFile("C:\\APP\\EMPTY.TXT", "");
    SetValue("Software\\Test", "Text", REG_SZ, std::string("Hello\0", 6));
    SetValue("Software\\Test", "Number", REG_DWORD, std::string("\x2a\0\0\0", 4));
    // The test sets the system flags itself, so the mask cases do not depend on the machine. They
    // are put back to 0 at the end because SetUp does not reset them.
    OsVersionFlags = 0x04 | 0x20;
    // In each case skips says that the block is passed over, so that its folder must be missing.
    // For IfNot this is the case when the condition holds.
    struct Case {
        DWORD type, code;
        const char *target, *source, *name, *data;
        DWORD checksum, mask;
        bool skips;
    };
    // With the flags at 0x24, mask 0x15 shares bit 0x04 and If still skips, so one common bit is
    // not enough for it. Mask 0x28 shares 0x20 and that alone makes IfNot skip. A mask of 0 lets
    // both through. Codes 0x20 to 0x25 compare by version: 1.2 with 1.10 answers like a with b
    // under 0x28, though as text 1.10 would sort first. Registry text is compared without regard
    // to case, a DWORD as decimal text (0x2a is "42"), and an empty text asks just whether the
    // value exists.
    const Case cases[] = {
        {If, 0x10, "C:\\APP\\V.TXT", "", "", "", 0, 0, false},
        {If, 0x10, "C:\\APP", "", "", "", 0, 0, true},  // a folder is no file
        {If, 0x11, "C:\\APP\\V.TXT", "Version 3", "", "", 0, 0, false},
        {If, 0x11, "C:\\APP\\W.TXT", "Version 3", "", "", 0, 0, false},
        {If, 0x11, "C:\\APP\\V.TXT", "Version 4", "", "", 0, 0, true},
        {IfNot, 0x11, "C:\\APP\\NONE.TXT", "Version 3", "", "", 0, 0, false},
        {IfNot, 0x11, "C:\\APP\\V.TXT", "Version 3", "", "", 0, 0, true},
        {If, 0x12, "C:\\APP\\EMPTY.TXT", "", "", "", 0, 0, false},
        {IfNot, 0x12, "C:\\APP\\NONE.TXT", "", "", "", 0, 0, false},
        {If, 0x13, "C:\\APP\\*.TXT", "", "", "", 0, 0, false},
        {If, 0x13, "C:\\APP\\*.DLL", "", "", "", 0, 0, true},
        {If, 0x14, "", "", "", "", 0, 0, false},
        {IfNot, 0x14, "", "", "", "", 0, 0, false},
        {If, 0x14, "", "", "", "", 0, 0x04, false},
        {If, 0x14, "", "", "", "", 0, 0x01, true},
        {If, 0x14, "", "", "", "", 0, 0x05 | 0x10, true},
        {IfNot, 0x14, "", "", "", "", 0, 0x08 | 0x20, true},
        {IfNot, 0x14, "", "", "", "", 0, 0x08 | 0x10, false},
        {If, 0x20, "", "", "1.2", "1.10", 0, 0, false},
        {If, 0x21, "", "", "1.10", "1.2", 0, 0, true},
        {If, 0x22, "", "", "2.0", "2.0", 0, 0, false},
        {If, 0x23, "", "", "2.0", "2.0", 0, 0, true},
        {If, 0x24, "", "", "1.2", "1.10", 0, 0, true},
        {If, 0x25, "", "", "1.10", "1.2", 0, 0, false},
        {If, 0x28, "", "", "a", "b", 0, 0, false},
        {If, 0x29, "", "", "b", "a", 0, 0, true},
        {If, 0x2A, "", "", "a", "a", 0, 0, false},
        {If, 0x2B, "", "", "a", "a", 0, 0, true},
        {If, 0x2C, "", "", "a", "b", 0, 0, true},
        {If, 0x2D, "", "", "b", "a", 0, 0, false},
        {If, 200, "Software\\Test", "hello", "Text", "", 0, 0, false},
        {If, 200, "Software\\Test", "", "Text", "", 0, 0, false},
        {If, 200, "Software\\Test", "42", "Number", "", 0, 0, false},
        {If, 200, "Software\\Test", "", "Missing", "", 0, 0, true},
        {If, 201, "Software\\Test", "", "Text", "", 0, 0, true},
        {If, 0, "", "", "", "", 0, 0, false},  // no question asked yet: answer 0
        {If, 6, "", "", "", "", 0, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        ActionRecord* cond = Condition(c.type, c.code);
        cond->TargetPath = Dup(c.target);
        cond->SourcePath = Dup(c.source);
        cond->Name = Dup(c.name);
        cond->Data = Dup(c.data);
        cond->Checksum = c.checksum;
        cond->ValueType = c.mask;
        cond->Resolved = 'R';
        // Each case has its own folder, so one made by an earlier case cannot hide a skipped
        // block. The counter is already raised here, which is why the message prints n - 1.
        std::string folder = "C:\\APP\\C" + std::to_string(n++);
        ActionRecord* list = Link({cond, Directory(folder.c_str()), R(EndIf)});
        ASSERT_EQ(ExecuteActions(list, FilePass, 'N'), 0);
        EXPECT_EQ(!DirectoryExists(folder.c_str()), c.skips) << "case " << n - 1 << " code 0x" << std::hex << c.code;
    }
    OsVersionFlags = 0;
}

TEST_F(ExecutorTest, ComponentAndKeyGroupsOfTheUndoList) {
    // The second component gets a folder but no display name and no version. Its group in the undo
    // list is therefore the copy of its begin record alone, against three records for the first.
    Component* second = FindOrAddComponent(header, "Second");
    second->RootFolder = Dup("C:\\APP");
    main->DisplayName = Dup("Main program");
    ActionRecord* begin1 = R(BeginComponent);
    begin1->Text = Dup("Main");
    ActionRecord* begin2 = R(BeginComponent);
    begin2->Text = Dup("Second");
    begin2->Component = second;
    ActionRecord* list = Link({begin1, Directory("C:\\APP\\G1"), begin2, Directory("C:\\APP\\G2")});
    ASSERT_EQ(ExecuteActions(list, FilePass, 'N'), 0);
    // From the head: the second component's copy, its action's undo, then the first
    // component's group (copy, name, version) and its action's undo.
    auto v = TakeUndo();
    // Uninstalling reads from the head, so each group begins with the component its actions belong
    // to. G2 is undone under Second and then G1 under Main, the reverse of the install.
    std::vector<DWORD> expected = {BeginComponent, RemoveDirectory, BeginComponent, SetComponentName,
                                   SetComponentVersion, RemoveDirectory};
    EXPECT_EQ(Types(v), expected);
    EXPECT_EQ(v[2]->Component, main);
    EXPECT_STREQ(v[3]->Text, "Main program");
    EXPECT_STREQ(v[4]->Text, "5.1.2");
    for (ActionRecord* u : v) EXPECT_EQ(u->Origin, 'U');

    // A key: its copy in front of the undo records of its values, its own undo behind, and
    // behind that the undo of the key above it that its creation made.
    ActionRecord* keys = Link({Key("Software\\Quillfen\\G"), Value("A", REG_SZ, "a"), Value("B", REG_SZ, "b")});
    ASSERT_EQ(ExecuteActions(keys, RegistryPass, 'N'), 0);
    auto k = TakeUndo();
    // The copy of the key record must come first, because the value records act on the key opened
    // before them. The two key deletions come last, child before parent, when the values are gone.
    std::vector<DWORD> keyExpected = {OpenRegistryKey, DeleteRegistryValue, DeleteRegistryValue,
                                      DeleteRegistryKeyIfEmpty, DeleteRegistryKeyIfEmpty};
    EXPECT_EQ(Types(k), keyExpected);
    EXPECT_STREQ(k[1]->Data, "B");
    EXPECT_STREQ(k[2]->Data, "A");
    EXPECT_STREQ(k[3]->TargetPath, "Software\\Quillfen\\G");
    // This parent was created in passing and has no record of its own in the list, yet its removal
    // is recorded too. No such entry exists for Software, which the expected list ends before.
    EXPECT_STREQ(k[4]->Data, "Software\\Quillfen");
    EXPECT_EQ(k[4]->Origin, 'U');
}

TEST_F(ExecutorTest, UninstallTimeRunsKeepTheirOrder) {
    ActionRecord* a = R(KeepMarker, nullptr, nullptr, 'N');
    a->Text = Dup("first");
    ActionRecord* b = Directory("C:\\APP\\U1", 'N');
    ActionRecord* c = R(KeepMarker, nullptr, nullptr, 'E');
    c->Text = Dup("other phase");
    ActionRecord* d = R(KeepMarker, nullptr, nullptr, 'N');
    d->Text = Dup("last");
    // Scope 'U' marks records that are meant for the uninstall. The install does not carry them
    // out but copies them into the undo list, which is why U1 must not appear on the disk.
    for (ActionRecord* r : {a, b, c, d}) r->Scope = 'U';
    ActionRecord* list = Link({a, b, c, d, Directory("C:\\APP\\U2")});
    ASSERT_EQ(ExecuteActions(list, FilePass, 'N'), 0);
    // Pushing the records one by one at the head would turn them round to last, U1, first. A run
    // of neighbouring uninstall records keeps its written order, so the uninstall does them as
    // listed.
    auto v = TakeUndo();
    // The run's records of this phase (copies keep Origin 'I'), after the later action's undo.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0]->Type, static_cast<DWORD>(RemoveDirectory));
    EXPECT_STREQ(v[1]->Text, "first");
    EXPECT_EQ(v[2]->Type, static_cast<DWORD>(CreateDirectory));
    EXPECT_STREQ(v[3]->Text, "last");
    EXPECT_EQ(v[1]->Origin, 'I');
    EXPECT_FALSE(DirectoryExists("C:\\APP\\U1"));
    EXPECT_TRUE(DirectoryExists("C:\\APP\\U2"));
    // The record of phase 'E' stands inside the run but is left for its own phase. Those of phase
    // 'N' are Done and cannot be copied twice.
    EXPECT_EQ(c->Type, static_cast<DWORD>(KeepMarker));
    EXPECT_EQ(a->Type, static_cast<DWORD>(Done));
}

// Values written over existing ones come back exactly at rollback: the bytes and size
// as stored (text without NUL, expandable text never expanded), and new values go.
TEST_F(ExecutorTest, ValueWritingAndDeletionRollBackExactly) {
    const char* key = "Software\\Quillfen\\Vals";
    // Three bytes are stored, without a NUL. A restore that added the usual terminator would store
    // four and change the snapshot.
    SetValue(key, "NoNul", REG_SZ, "abc");
    // 12 characters of variable, 2 of path and the NUL make 15 bytes.
    SetValue(key, "Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15));
    SetValue(key, "Gone", REG_BINARY, std::string("\x01\x02\x03", 3));
    SetValue(key, "Dword", REG_DWORD, std::string("\x05\0\0\0", 4));
    const std::string before = Snapshot();
    ActionRecord* del = R(DeleteRegistryValue, "Gone");
    // The list covers a longer text, a change from expandable to plain text, a new value, a change
    // from DWORD to text and a deletion. The key stands first because the records after it act on
    // the key it opens.
    ActionRecord* list = Link({Key(key), Value("NoNul", REG_SZ, "a much longer text"),
                               Value("Expand", REG_SZ, "short"), Value("New", REG_DWORD, std::string("\x07\0\0\0", 4)),
                               Value("Dword", REG_SZ, "%ROOTDIR%"), del});
    ActionRecord* collected = nullptr;
    ASSERT_EQ(ExecuteInstallStep(list, 2, &collected), 0);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(ReadValue(key, "Dword", &type, &data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The variable is replaced before the value is written. The six bytes compared here also show
    // that no NUL was stored, as the record's size did not count one.
    EXPECT_EQ(data, "C:\\APP");
    EXPECT_FALSE(ReadValue(key, "Gone", &type, &data));
    RollbackInstall(collected);
    // The key existed before, so it has to survive as well: its undo removes a key only if it is
    // empty.
    EXPECT_EQ(Snapshot(), before);
    ASSERT_TRUE(ReadValue(key, "Expand", &type, &data));
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(data, std::string("%SystemRoot%\\x\0", 15));
}

TEST_F(ExecutorTest, ValuesWithoutOpenKeyOrWithOptionOneAreNotSaved) {
    // With no key opened before it in the list, the value has no place to go. The record is
    // dropped without an error and without an undo record.
    ActionRecord* dropped = Value("X", REG_SZ, "x");
    ASSERT_EQ(ExecuteActions(dropped, RegistryPass, 'N'), 0);
    EXPECT_EQ(dropped->Type, static_cast<DWORD>(Done));
    EXPECT_EQ(UndoList, nullptr);
    SetValue("Software\\Quillfen\\Opt", "Y", REG_SZ, "old");
    ActionRecord* list = Link({Key("Software\\Quillfen\\Opt"), Value("Y", REG_SZ, "new", 1)});
    ASSERT_EQ(ExecuteActions(list, RegistryPass, 'N'), 0);
    auto v = TakeUndo();
    ASSERT_EQ(v.size(), 3u);
    // Option 1 turns the saving off: Y held "old", yet its undo deletes the value instead of
    // writing "old" back.
    EXPECT_EQ(v[1]->Type, static_cast<DWORD>(DeleteRegistryValue));
}

TEST_F(ExecutorTest, ToolMenuNumbersTable) {
    const char* tools = "Software\\Quillfen\\Tracer\\5.1\\IDE\\Tools";
    struct Case {
        std::vector<int> present;
        int first, second;
    };
    // The numbers continue above the highest one present, so {1, 7} gives 8 and 9 and the gaps
    // stay unused. Names have two digits, so with 99 taken the search goes back to the free gaps:
    // {2, 99} gives 1 and 3, {1, 3, 99} gives 2 and 4.
    const Case cases[] = {
        {{}, 1, 2}, {{1, 7}, 8, 9}, {{4}, 5, 6}, {{2, 99}, 1, 3}, {{1, 3, 99}, 2, 4},
    };
    for (const Case& c : cases) {
        // Removes the numbers of the case before, which would otherwise count as taken.
        DeleteKeyTree(HKEY_LOCAL_MACHINE, tools);
        // A value without a menu number must not disturb the search for the highest one.
        SetValue(tools, "Keep", REG_SZ, "k");
        for (int n : c.present) {
            char name[16];
            std::snprintf(name, sizeof name, "Menu%02d", n);
            SetValue(tools, name, REG_SZ, "taken");
        }
        auto menu = [&](const char* name, const char* text) {
            // Type 0xF1 asks for the numbering: the name is a stem to which two digits are added.
            ActionRecord* r = Value(name, 0xF1, text, 1);
            return r;
        };
        // A "Menu" record takes a new number and the "Exe_" record after it gets the same one. The
        // order of the records is thus what ties a title to its program.
        ActionRecord* list = Link({Key(tools), menu("Menu", "First tool"), menu("Exe_", "C:\\APP\\A.EXE"),
                                   menu("Menu", "Second tool"), menu("Exe_", "C:\\APP\\B.EXE")});
        ASSERT_EQ(ExecuteActions(list, RegistryPass, 'N'), 0);
        UndoList = nullptr;
        char first[16], second[16], exe[16];
        std::snprintf(first, sizeof first, "Menu%02d", c.first);
        std::snprintf(exe, sizeof exe, "Exe_%02d", c.first);
        std::snprintf(second, sizeof second, "Menu%02d", c.second);
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(ReadValue(tools, first, &type, &data)) << first;
        EXPECT_EQ(data, "First tool");
        ASSERT_TRUE(ReadValue(tools, exe, &type, &data)) << exe;
        // 0xF1 exists in the record only; in the registry the value is plain text.
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        ASSERT_TRUE(ReadValue(tools, second, &type, &data)) << second;
        EXPECT_EQ(data, "Second tool");
    }
}

TEST_F(ExecutorTest, KeyTreeDeletionSavesRecordsThatRecreateIt) {
    const char* top = "Software\\Quillfen\\Tree";
    SetValue(top, "Text", REG_SZ, "top");
    SetValue(top, "Count", REG_DWORD, std::string("\x09\0\0\0", 4));
    // An empty name addresses the default value of the key, which the saved records have to bring
    // back too.
    SetValue("Software\\Quillfen\\Tree\\Sub1", "", REG_SZ, std::string("default\0", 8));
    SetValue("Software\\Quillfen\\Tree\\Sub2", "Raw", REG_BINARY, std::string("\0\1\2", 3));
    const std::string before = Snapshot();
    ActionRecord* del = R(DeleteRegistryKeyTree, top);
    del->TargetPath = Dup(top);
    del->Root = 200;
    // The mark is handed on to each saved record, as the loop below checks.
    del->AfterMarker = 1;
    ASSERT_EQ(ExecuteActions(del, RegistryPass, 'N'), 0);
    HKEY k = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, top, 0, KEY_READ, &k), ERROR_SUCCESS);
    auto v = ToVector(UndoList);
    // The top key's record first, each key's values after it, one record per key.
    ASSERT_GE(v.size(), 7u);
    EXPECT_EQ(v[0]->Type, static_cast<DWORD>(OpenRegistryKey));
    EXPECT_STREQ(v[0]->TargetPath, top);
    int keys = 0;
    for (ActionRecord* r : v) {
        keys += r->Type == OpenRegistryKey;
        // The saved records carry finished paths and are marked 'R', so they can be run again as
        // they stand.
        EXPECT_EQ(r->Resolved, 'R');
        EXPECT_EQ(r->AfterMarker, 1);
        if (r->Type == SetRegistryValue && std::strcmp(r->Name, "Count") == 0) {
            EXPECT_EQ(r->ValueType, static_cast<DWORD>(REG_DWORD));
            EXPECT_EQ(r->ValueSize, 4u);
        }
    }
    EXPECT_EQ(keys, 3);
    // Running the saved records re-creates the tree exactly.
    ActionRecord* saved = UndoList;
    UndoList = nullptr;
    ASSERT_EQ(ExecuteActions(saved, RegistryPass, 'N'), 0);
    UndoList = nullptr;
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ExecutorTest, DeleteKeyIfEmptyCountsALoneEmptyDefaultAsEmpty) {
    // Both values are empty, but one is the default value and the other has a name. A named value
    // counts as content whatever it holds, so E2 must stay.
    SetValue("Software\\Quillfen\\E1", "", REG_SZ, "");
    SetValue("Software\\Quillfen\\E2", "Named", REG_SZ, "");
    for (const char* path : {"Software\\Quillfen\\E1", "Software\\Quillfen\\E2"}) {
        ActionRecord* del = R(DeleteRegistryKeyIfEmpty, path);
        del->TargetPath = Dup(path);
        ASSERT_EQ(ExecuteActions(del, RegistryPass, 'N'), 0);
    }
    HKEY k = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\E1", 0, KEY_READ, &k), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\E2", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(ExecutorTest, AbortEndsTheRunWithItsCode) {
    ActionRecord* abort = R(AbortInstall);
    // An abort record has its exit code in ValueSize; it arrives in AbortExitCode, while the call
    // itself returns ResultAborted.
    abort->ValueSize = 3;
    ActionRecord* list = Link({Directory("C:\\APP\\BEFORE"), abort, Directory("C:\\APP\\AFTER")});
    ActionRecord* collected = nullptr;
    EXPECT_EQ(ExecuteInstallStep(list, 1, &collected), ResultAborted);
    EXPECT_EQ(AbortExitCode, 3u);
    EXPECT_FALSE(DirectoryExists("C:\\APP\\AFTER"));
    // The undo records collected before the abort are handed over in spite of it. Without them
    // BEFORE would stay behind.
    RollbackInstall(collected);
    EXPECT_FALSE(DirectoryExists("C:\\APP\\BEFORE"));
}

TEST_F(ExecutorTest, SetVariableSourcesFillTheSlots) {
    PutFile("C:\\APP\\SUM.TXT", "123456789");
    SetValue("Software\\Quillfen\\Var", "Path", REG_SZ, "C:\\From Registry");
    SetValue("Software\\Quillfen\\Var", "", REG_SZ, "default");
    SetValue("Software\\Quillfen\\Var", "Raw", REG_BINARY, "abc");
    struct Case {
        DWORD param;
        const char* target;
        const char* text;
        const char* expected;
    };
    // For source 200 the last part of the path is the value name, with @ for the default value;
    // binary data is taken as text. Checksums become decimal text. Source 0x40 takes the record's
    // own text and replaces its variables.
    const Case cases[] = {
        {200, "Software\\Quillfen\\Var\\Path", "", "C:\\From Registry"},
        {200, "Software\\Quillfen\\Var\\@", "", "default"},
        {200, "Software\\Quillfen\\Var\\Raw", "", "abc"},
        {0x32, "C:\\APP\\SUM.TXT", "", "3421780262"},  // CRC-32 of "123456789"
        {0x31, "C:\\APP\\SUM.TXT", "", "0"},
        {0x40, "", "%ROOTDIR%\\lit", "C:\\APP\\lit"},
    };
    int slot = 0;
    for (const Case& c : cases) {
        ActionRecord* r = R(SetVariable);
        r->Param = c.param;
        r->TargetPath = Dup(c.target);
        r->Text = Dup(c.text);
        // ValueType gives the number of the slot, so the six cases fill slots 0 to 5.
        r->ValueType = static_cast<DWORD>(slot);
        ASSERT_EQ(ExecuteActions(r, AllPasses, 'N'), 0);
        ASSERT_NE(header->ResultSlots[slot], nullptr) << slot;
        EXPECT_STREQ(header->ResultSlots[slot], c.expected) << slot;
        // The source code is cleared once the slot is filled.
        EXPECT_EQ(r->Param, 0u);
        ++slot;
    }
    // A slot used in a later record's target.
    ActionRecord* use = R(CreateDirectory, "x");
    // %5% is replaced by slot 5 when the record runs. The last case left a path there, so the slot
    // is set to a plain name first.
    use->TargetPath = Dup("C:\\APP\\%5%");
    header->ResultSlots[5] = Dup("FromSlot");
    ASSERT_EQ(ExecuteActions(use, FilePass, 'N'), 0);
    EXPECT_TRUE(DirectoryExists("C:\\APP\\FromSlot"));
}

// The file pass of a 'B' package and its rollback: new folder, an install over a
// read-only file, a replace and a delete with saved copies, a move, values; the rollback
// leaves the machine as it was.
TEST_F(ExecutorTest, FilePassRollsBackToTheSnapshot) {
    // Made before the snapshot, so the package and its source files are part of both digests and
    // do not count as a change.
    auto members = MakePackage({"new one", "replacement"});
    PutFile("C:\\APP\\RO.TXT", "read-only old");
    SetFileAttributesA("C:\\APP\\RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    PutFile("C:\\APP\\REP.TXT", "to be replaced");
    PutFile("C:\\APP\\DEL.TXT", "to be deleted");
    PutFile("C:\\APP\\MOVE.TXT", "to be moved");
    SetValue("Software\\Quillfen\\Tracer", "Product", REG_SZ, "p");
    const std::string before = Snapshot();

    // Phase 'S' runs ahead of the file records of phase 'N'. The replace and the delete save their
    // old files in the data file, so it has to be open by then.
    ActionRecord* create = R(CreateUninstallData, nullptr, nullptr, 'S');
    ActionRecord* install = R(InstallPackedFile, "C:\\APP\\RO.TXT");
    install->TargetPath = Dup("C:\\APP\\RO.TXT");
    // This install keeps the old file as a backup of its own, while the replace and the delete put
    // theirs into the uninstall data. Both ways of saving are thus rolled back in one run.
    install->BackupPath = TemporaryBackupName(install);
    install->DataOffset = members[0].offset;
    install->DataLength = members[0].length;
    ActionRecord* replace = R(ReplacePackedFile, "C:\\APP\\REP.TXT");
    replace->TargetPath = Dup("C:\\APP\\REP.TXT");
    replace->DataOffset = members[1].offset;
    replace->DataLength = members[1].length;
    ActionRecord* remove = R(RemoveFileToData, "C:\\APP\\DEL.TXT");
    remove->TargetPath = Dup("C:\\APP\\DEL.TXT");
    // The move goes into SUB, which the folder record made earlier in the list. The rollback has
    // to move the file out before it can remove that folder.
    ActionRecord* move = R(MoveFile, "C:\\APP\\SUB\\MOVED.TXT", "C:\\APP\\MOVE.TXT");
    move->SourcePath = Dup("C:\\APP\\MOVE.TXT");
    move->TargetPath = Dup("C:\\APP\\SUB\\MOVED.TXT");
    ActionRecord* list = Link({create, Directory("C:\\APP\\SUB"), install, replace, remove, move,
                               Key("Software\\Quillfen\\Tracer\\New"), Value("V", REG_SZ, "v")});
    ActionRecord* collected = nullptr;
    ASSERT_EQ(ExecuteInstallSequence(list, &collected), 0);
    EXPECT_EQ(FileText("C:\\APP\\RO.TXT"), "new one");
    EXPECT_EQ(FileText("C:\\APP\\REP.TXT"), "replacement");
    EXPECT_FALSE(Exists("C:\\APP\\DEL.TXT"));
    EXPECT_EQ(FileText("C:\\APP\\SUB\\MOVED.TXT"), "to be moved");
    RollbackInstall(collected);
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace

namespace {

// A reinstall whose start phase makes the uninstall data file anew while records of the
// installed copy still restore from the old one: the old file is moved aside, not
// truncated, the old records then find nothing readable, and the run rolls back with
// nothing lost, the old uninstall data included.
TEST_F(ExecutorTest, ReinstallOverLiveUninstallDataFailsAndLosesNothing) {
    auto members = MakePackage({"first install", "second install"});
    PutFile("C:\\APP\\REP.TXT", "the original file");
    ActionRecord* replace = R(ReplacePackedFile, "C:\\APP\\REP.TXT");
    replace->TargetPath = Dup("C:\\APP\\REP.TXT");
    replace->DataOffset = members[0].offset;
    replace->DataLength = members[0].length;
    ActionRecord* first = Link({R(CreateUninstallData, nullptr, nullptr, 'S'), replace});
    ActionRecord* collected = nullptr;
    ASSERT_EQ(ExecuteInstallSequence(first, &collected), 0);
    const std::string data = UninstallDataPath;
    // Ends the first install as a finished one: the data file is closed and the new sequence below
    // starts without an open handle.
    CloseUninstallDataFile();
    DiscardPreviousUninstallData();
    ASSERT_EQ(FileText("C:\\APP\\REP.TXT"), "first install");
    const std::string installed = Snapshot();

    // The installed copy's records as its uninstall data holds them: open the data, then
    // restore the saved original (its time and attributes where the loader puts them).
    ActionRecord* restore = nullptr;
    for (ActionRecord* u = collected; u; u = u->Next)
        if (u->Type == RestoreFile) restore = u;
    ASSERT_NE(restore, nullptr);
    ActionRecord* open = R(OpenUninstallData, data.c_str(), nullptr, 'S');
    open->Origin = 'U';
    // A copy of all fields leaves the collected list as it is. It shares the texts with the
    // original, and its Next is cleared so that it does not carry the rest of that list along.
    ActionRecord* old = Record(RestoreFile);
    *old = *restore;
    old->Next = nullptr;
    // In the undo record the time and attributes of the original are in the Saved fields. A loaded
    // record has them in the plain ones, so they are moved over and the Saved fields set to 0.
    old->FileTime[0] = restore->SavedTime[0];
    old->FileTime[1] = restore->SavedTime[1];
    old->Attributes = restore->SavedAttributes;
    old->SavedTime[0] = old->SavedTime[1] = old->SavedAttributes = 0;
    // The mode is needed for the preparation alone. The records are then run as part of an
    // install, so it is put back at once.
    UninstallMode = 1;
    ASSERT_EQ(PrepareActions(Link({open, old})), open);
    UninstallMode = 0;
    ASSERT_NE(old->BackupPath, nullptr);

    ActionRecord* again = R(ReplacePackedFile, "C:\\APP\\REP.TXT");
    again->TargetPath = Dup("C:\\APP\\REP.TXT");
    again->DataOffset = members[1].offset;
    again->DataLength = members[1].length;
    // The old records stand first, as in a real reinstall. Within phase 'S' the old data is opened
    // before the new data file takes its name, and the restore follows in phase 'N' when that has
    // happened.
    ActionRecord* list = AppendList(open, Link({R(CreateUninstallData, nullptr, nullptr, 'S'), again}));
    ActionRecord* second = nullptr;
    EXPECT_EQ(ExecuteInstallSequence(list, &second), -1);
    RollbackInstall(second);
    // A data file that is still open is closed before the snapshot, which another process takes.
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseUninstallDataFile();
    EXPECT_EQ(FileText("C:\\APP\\REP.TXT"), "first install");
    EXPECT_EQ(Snapshot(), installed);
}

}  // namespace

namespace {

// A Cancel answer to the replace confirmation ends the call with -98 in every pass and
// phase that runs file records (without a window the question answers Cancel); what the
// call did before is on the undo list and the rollback takes it away.
TEST_F(ExecutorTest, CancelPerPass) {
    const struct {
        int pass;
        char phase;
    } cases[] = {{FilePass, 'N'}, {AllPasses, 'S'}, {AllPasses, 'E'}};
    PutFile("C:\\SRC.TXT", "new");
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = "C:\\APP\\CANCEL" + std::to_string(n++);
        const std::string target = folder + "\\C.TXT";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        PutFile(target, "existing");
        const std::string before = Snapshot();
        ActionRecord* confirm = R(InstallFileConfirm, target.c_str(), nullptr, c.phase);
        confirm->TargetPath = Dup(target.c_str());
        confirm->SourcePath = Dup("C:\\SRC.TXT");
        // The confirmation stands between two folders: SUB shows what was done before the Cancel
        // and LATER that nothing runs after it.
        ActionRecord* list = Link({Directory((folder + "\\SUB").c_str(), c.phase), confirm,
                                   Directory((folder + "\\LATER").c_str(), c.phase)});
        // In silent mode the question would not be asked at all. The mode is set back directly
        // after the call, so the rollback runs without questions.
        SilentMode = 0;
        ActionRecord* collected = nullptr;
        EXPECT_EQ(ExecuteActions(list, c.pass, c.phase), ResultCancelled) << c.pass << c.phase;
        SilentMode = 1;
        EXPECT_EQ(FileText(target), "existing");
        EXPECT_FALSE(DirectoryExists((folder + "\\LATER").c_str()));
        // ExecuteActions leaves its undo records in the global, unlike ExecuteInstallStep, which
        // hands them over. The test takes them and clears the global before the rollback.
        collected = UndoList;
        UndoList = nullptr;
        ASSERT_NE(collected, nullptr);
        EXPECT_EQ(collected->Type, static_cast<DWORD>(RemoveDirectory));
        RollbackInstall(collected);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(ExecutorTest, UninstallDataThatCannotBeMadeEndsTheCallWithMinus97) {
    const std::string before = Snapshot();
    // 1. a backup component without folder; 2. a file where the Backups folder goes;
    // 3. a folder where the uninstall data file goes.
    for (int c = 1; c <= 3; ++c) {
        // The names are heap blocks, so the old one is released before another takes its place. In
        // the second and third cases the component has a folder again, and just the disk stands in
        // the way.
        HeapFreeBlock(header->BackupComponent);
        header->BackupComponent = Dup(c == 1 ? "Nowhere" : "Main");
        if (c == 2) PutFile("C:\\APP\\Backups", "a file");
        if (c == 3) {
            // The file of the second case goes first, its attributes set to normal because a
            // read-only file cannot be deleted. The root folder then moves to OTHER, where the
            // Backups folder exists and the data file's own name is taken by a folder.
            SetFileAttributesA("C:\\APP\\Backups", FILE_ATTRIBUTE_NORMAL);
            DeleteFileA("C:\\APP\\Backups");
            ASSERT_TRUE(CreateDirectoryA("C:\\APP\\OTHER", nullptr));
            HeapFreeBlock(main->RootFolder);
            main->RootFolder = Dup("C:\\APP\\OTHER");
            ASSERT_TRUE(CreateDirectoryA("C:\\APP\\OTHER\\Backups", nullptr));
            ASSERT_TRUE(CreateDirectoryA("C:\\APP\\OTHER\\Backups\\PKG.SWU", nullptr));
        }
        // The folder after the failing record must not be made, as the call ends at the first
        // record that fails in this way.
        ActionRecord* list = Link({R(CreateUninstallData, nullptr, nullptr, 'S'), Directory("C:\\APP\\NEVER", 'S')});
        EXPECT_EQ(ExecuteActions(list, AllPasses, 'S'), ResultNoUninstallData) << c;
        EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
        EXPECT_EQ(UndoList, nullptr) << c;
        EXPECT_FALSE(DirectoryExists("C:\\APP\\NEVER"));
    }
    // Nothing was left behind: no readme beside the blocked file.
    EXPECT_FALSE(Exists("C:\\APP\\OTHER\\Backups\\README.TXT"));
    // From the inside out, because RemoveDirectoryA removes empty folders only. If one of the
    // three calls had left a file there, its folder would stay and the snapshot would differ.
    RemoveDirectoryA("C:\\APP\\OTHER\\Backups\\PKG.SWU");
    RemoveDirectoryA("C:\\APP\\OTHER\\Backups");
    RemoveDirectoryA("C:\\APP\\OTHER");
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace

namespace {

// Stage flags: a reversible record acts in the forward run when bit 0 is set and bit 7
// clear; bit 7 flips after the visit; its undo record carries the flipped value.
TEST_F(ExecutorTest, ReversibleRecordsFollowTheirStageFlags) {
    auto members = MakePackage({"reversible content"});
    struct Case {
        BYTE options;
        bool acts;
        BYTE after;
    };
    // 0x01 acts and becomes 0x81; 0x02 lacks bit 0, does nothing and still becomes 0x82. 0xFF is a
    // case of its own: it acts although bit 7 is set, and it keeps its value.
    const Case cases[] = {{0x01, true, 0x81}, {0x02, false, 0x82}, {0x03, true, 0x83}, {0xFF, true, 0xFF}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string target = "C:\\APP\\REV" + std::to_string(n++) + ".TXT";
        ActionRecord* r = R(InstallFileReversible, target.c_str());
        r->TargetPath = Dup(target.c_str());
        r->Options = c.options;
        r->DataOffset = members[0].offset;
        r->DataLength = members[0].length;
        ASSERT_EQ(ExecuteActions(r, FilePass, 'N'), 0);
        EXPECT_EQ(Exists(target), c.acts) << int(c.options);
        EXPECT_EQ(r->Options, c.after) << int(c.options);
        auto v = TakeUndo();
        // An undo record is made even when the forward run did nothing, because the reverse run
        // may have to act on it.
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0]->Type, static_cast<DWORD>(RemoveFileReversible));
        EXPECT_EQ(v[0]->Options, c.after);
        // The undo acts in the reverse run exactly when bit 1 is set.
        EXPECT_EQ((v[0]->Options & 0x82) == 0x82, (c.options & 0x02) != 0);
    }
}

TEST_F(ExecutorTest, ExtractTempFileFlagsTable) {
    auto members = MakePackage({"staged copy"});
    struct Case {
        DWORD flags;
        const char* temporary;
        int result;
        bool extracted;
        DWORD undo;
    };
    // Bit 0x1000000 and bit 0x80 both mean that no copy is written. An undo record is made for
    // kind 2 whether or not a copy was needed, since its reference has to be taken back; kind 1
    // leaves none.
    const Case cases[] = {
        {0x1000002, "C:\\APP\\T0.tmp", 0, false, ExtractTempFile},  // not needed; kind 2 keeps its reference
        {0x1000001, "C:\\APP\\T1.tmp", 0, false, 0},
        {0x80, "C:\\APP\\T2.tmp", 0, false, 0},
        {0x01, "C:\\APP\\T3.tmp", 0, true, 0},
        {0x02, "C:\\APP\\T4.tmp", 0, true, ExtractTempFile},
        {0x01, "", -1, false, 0},  // no temporary name: the conflict check has not named one
    };
    for (const Case& c : cases) {
        ActionRecord* r = R(ExtractTempFile, "C:\\APP\\T.DLL");
        r->TargetPath = Dup("C:\\APP\\T.DLL");
        r->Extra[1] = Dup(c.temporary);
        r->ValueSize = c.flags;
        r->DataOffset = members[0].offset;
        r->DataLength = members[0].length;
        EXPECT_EQ(ExecuteActions(r, FilePass, 'N'), c.result) << std::hex << c.flags;
        if (*c.temporary) {
            EXPECT_EQ(Exists(c.temporary), c.extracted) << std::hex << c.flags;
        }
        if (c.result == 0) {
            // The waiting bit is set in each case that succeeds, also without a copy, so that the
            // commit still sees the record and can settle its reference count.
            EXPECT_TRUE(r->ValueSize & 0x2000000) << std::hex << c.flags;
        }
        auto v = TakeUndo();
        EXPECT_EQ(v.empty() ? 0u : v[0]->Type, c.undo) << std::hex << c.flags;
    }
    // A rollback deletes the staged copy.
    UninstallMode = 99;
    ActionRecord* undo = R(ExtractTempFile, "C:\\APP\\T.DLL");
    undo->Extra[1] = Dup("C:\\APP\\T4.tmp");
    undo->ValueSize = 0x02;
    EXPECT_EQ(ExecuteActions(undo, AllPasses, 'N'), 0);
    EXPECT_FALSE(Exists("C:\\APP\\T4.tmp"));
    EXPECT_EQ(UndoList, nullptr);
    UninstallMode = 0;
}

TEST_F(ExecutorTest, RollbackModeMovesBackAndRecordsNothing) {
    PutFile("C:\\APP\\MOVED.TXT", "m");
    PutFile("C:\\APP\\0009BAK.tmp", "backup");
    UninstallMode = 99;
    // In mode 99 source and target have already been exchanged by whoever made the record, so the
    // executor moves from SourcePath to TargetPath as in an install.
    ActionRecord* move = R(MoveFile, "C:\\APP\\BACK.TXT", "C:\\APP\\MOVED.TXT");
    move->SourcePath = Dup("C:\\APP\\MOVED.TXT");
    move->TargetPath = Dup("C:\\APP\\BACK.TXT");
    // In this mode the delete record works backwards and brings the backup to its target.
    ActionRecord* del = R(DeleteFileToBackup, "C:\\APP\\DELETED.TXT");
    del->TargetPath = Dup("C:\\APP\\DELETED.TXT");
    del->BackupPath = Dup("C:\\APP\\0009BAK.tmp");
    ASSERT_EQ(ExecuteActions(Link({move, del}), AllPasses, 'N'), 0);
    UninstallMode = 0;
    EXPECT_EQ(FileText("C:\\APP\\BACK.TXT"), "m");
    EXPECT_EQ(FileText("C:\\APP\\DELETED.TXT"), "backup");
    // A rollback must not record its own steps, or undoing would itself leave something to undo.
    EXPECT_EQ(UndoList, nullptr);
}

TEST_F(ExecutorTest, StateRecordsTable) {
    // The variable must not exist before the run, whatever the environment of the test process
    // holds.
    SetEnvironmentVariableA("SWENGINE", nullptr);
    SetEnvironmentVariableA("SWSOURCE", "from the environment");
    ActionRecord* env = R(SetEnvironmentVariable, "%SWSOURCE%;x", "SWENGINE");
    ActionRecord* reboot = R(RequestReboot);
    ActionRecord* status = R(SetStatusText, "Copying %N% files");
    ActionRecord* marker = R(KeepMarker);
    marker->Text = Dup("kept");
    RebootRequested = 0;
    ActionRecord* list = Link({env, reboot, status, marker});
    ASSERT_EQ(ExecuteActions(list, FilePass, 'N'), 0);
    char value[64] = "";
    GetEnvironmentVariableA("SWENGINE", value, sizeof value);
    EXPECT_STREQ(value, "from the environment;x");
    EXPECT_EQ(RebootRequested, 1);
    ASSERT_NE(StatusOverride, nullptr);
    // %N% becomes the name of the record's component, here Main.
    EXPECT_STREQ(StatusOverride, "Copying Main files");
    // Latest first. The reboot request is missing because it has no undo record.
    std::vector<DWORD> expected = {KeepMarker, SetStatusText, SetEnvironmentVariable};
    EXPECT_EQ(Types(TakeUndo()), expected);
    // Records that stay active act again in a later call: the marker pushes another copy,
    // the environment variable is set again without a new undo record.
    ASSERT_EQ(ExecuteActions(list, RegistryPass, 'N'), 0);
    std::vector<DWORD> again = {KeepMarker};
    EXPECT_EQ(Types(TakeUndo()), again);
    // The text is a heap block in a global that SetUp does not reset, so it is released here and
    // not left for the next test.
    HeapFreeBlock(StatusOverride);
    StatusOverride = nullptr;
}

TEST_F(ExecutorTest, FixedKeysAndProgressCount) {
    ActionRecord* product = R(OpenProductKey);
    ActionRecord* package = R(OpenPackageKey);
    ASSERT_EQ(ExecuteActions(Link({product, package}), RegistryPass, 'N'), 0);
    UndoList = nullptr;
    // The record turns into an ordinary key record once its path is known. The path is built from
    // the product name and, for the package key, the version as one more level.
    EXPECT_EQ(product->Type, static_cast<DWORD>(OpenRegistryKey));
    EXPECT_STREQ(product->TargetPath, "Software\\Quillfen\\Setwright\\Tracer");
    EXPECT_STREQ(package->TargetPath, "Software\\Quillfen\\Setwright\\Tracer\\5.1");
    EXPECT_STREQ(package->Name, "QFSetwright");
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Setwright\\Tracer\\5.1", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);

    // The file pass counts its progress records; folder records are no steps.
    PutFile("C:\\APP\\GONE.TXT", "g");
    ActionRecord* del = R(DeleteFileNoBackup, "C:\\APP\\GONE.TXT");
    del->TargetPath = Dup("C:\\APP\\GONE.TXT");
    ActionRecord* missing = R(DeleteFileNoBackup, "C:\\APP\\NONE.TXT");
    missing->TargetPath = Dup("C:\\APP\\NONE.TXT");
    ASSERT_EQ(ExecuteActions(Link({Directory("C:\\APP\\P1"), del, missing}), FilePass, 'N'), 0);
    // Both delete records count, also the one whose file is missing, so the progress reaches its
    // end whatever is found. The folder record adds nothing.
    EXPECT_EQ(ProgressCounter, 2u);
    EXPECT_FALSE(Exists("C:\\APP\\GONE.TXT"));
    UndoList = nullptr;
}

TEST_F(ExecutorTest, InterimLocationRefusesAComponentWithoutFolder) {
    // The component has a name but no root folder, so a relative path such as X has no place to
    // start from.
    Component* c = FindOrAddComponent(header, "Unlocated");
    ActionRecord* r = R(CreateDirectory, "X");
    r->Component = c;
    try {
        PrepareActions(r);
        // Reached only if PrepareActions returns. The handler set by SetUp throws out of the call,
        // so a normal return means that nothing was reported.
        FAIL() << "no fatal report";
    } catch (const engine_test::FatalReport& report) {
        EXPECT_EQ(report.exitCode, 2);
        EXPECT_EQ(report.text, "#11011");
    }
}

}  // namespace

namespace {

// A put-back that fails during the rollback (a fault set in this process) keeps the
// backup: it is the only copy of the old file.
TEST_F(ExecutorTest, AFailedPutBackKeepsTheBackup) {
    auto members = MakePackage({"installed over"});
    PutFile("C:\\APP\\OLD.TXT", "the old content");
    ActionRecord* install = R(InstallPackedFile, "C:\\APP\\OLD.TXT");
    install->TargetPath = Dup("C:\\APP\\OLD.TXT");
    install->BackupPath = TemporaryBackupName(install);
    install->DataOffset = members[0].offset;
    install->DataLength = members[0].length;
    const std::string backup = install->BackupPath;
    ActionRecord* collected = nullptr;
    ASSERT_EQ(ExecuteInstallStep(install, 1, &collected), 0);
    // Shows that the backup holds the old content before the rollback, so that the last check
    // compares with a known state.
    ASSERT_EQ(FileText(backup), "the old content");
    // Set after the install, so its own moves are not hit. The first move of the rollback is then
    // the one that brings the backup home.
    setenv("SETWRIGHT_FAULT", "file-move:1", 1);
    ReloadFaultInjection();
    RollbackInstall(collected);
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
    EXPECT_EQ(FileText(backup), "the old content");
}

}  // namespace

namespace {

// The undo records of an install, run as an uninstall, take it away.
TEST_F(ExecutorTest, UninstallSequenceTakesTheInstallAway) {
    auto members = MakePackage({"installed"});
    PutFile("C:\\APP\\KEEP.TXT", "old");
    const std::string before = Snapshot();
    ActionRecord* install = R(InstallPackedFile, "C:\\APP\\KEEP.TXT");
    install->TargetPath = Dup("C:\\APP\\KEEP.TXT");
    install->BackupPath = TemporaryBackupName(install);
    install->DataOffset = members[0].offset;
    install->DataLength = members[0].length;
    ActionRecord* collected = nullptr;
    // The collected undo list serves below as the record list of the uninstall, without being
    // written to a file and loaded again.
    ASSERT_EQ(ExecuteInstallSequence(Link({Directory("C:\\APP\\NEWDIR"), install}), &collected), 0);
    // Tells the executor that the records are run to uninstall. The sequence does not set it by
    // itself, so the caller sets and clears it.
    UninstallMode = 1;
    ActionRecord* done = nullptr;
    EXPECT_EQ(ExecuteUninstallSequence(collected, &done), 0);
    UninstallMode = 0;
    EXPECT_TRUE(Snapshot() == before);
}

// An uninstall that fails half way runs its own undo records back: the folder it removed
// comes back, and UninstallMode is what it was.
TEST_F(ExecutorTest, AFailedUninstallIsRunBack) {
    ASSERT_TRUE(CreateDirectoryA("C:\\APP\\INSTALLED", nullptr));
    // A shortcut over an existing file fails while no uninstall data is open to save it.
    PutFile("C:\\APP\\LINK.LNK", "existing");
    const std::string installed = Snapshot();
    ActionRecord* remove = R(RemoveDirectory, "C:\\APP\\INSTALLED");
    remove->TargetPath = Dup("C:\\APP\\INSTALLED");
    // Origin 'U' is what undo records carry, so this one looks as if an earlier install had
    // produced it.
    remove->Origin = 'U';
    ActionRecord* failing = R(CreateShortcut, "C:\\APP\\LINK.LNK");
    failing->TargetPath = Dup("C:\\APP\\LINK.LNK");
    UninstallMode = 1;
    ActionRecord* back = nullptr;
    // The removal succeeds first and the shortcut then fails, so there is a finished step that has
    // to be run back.
    EXPECT_EQ(ExecuteUninstallSequence(Link({remove, failing}), &back), -1);
    EXPECT_EQ(UninstallMode, 1);
    // The removal was done and recorded before the failure.
    ASSERT_NE(back, nullptr);
    // The undo of the removal is handed over as well as carried out: the record is on the list and
    // the folder is back on the disk.
    EXPECT_EQ(back->Type, static_cast<DWORD>(CreateDirectory));
    UninstallMode = 0;
    EXPECT_TRUE(DirectoryExists("C:\\APP\\INSTALLED"));
    EXPECT_TRUE(Snapshot() == installed);
}

}  // namespace
