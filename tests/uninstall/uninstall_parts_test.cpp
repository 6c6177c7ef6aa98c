// The pieces of the uninstall drivers, in process: the split of a stored multi-string,
// stored commands read back whatever their quoting, the take-over of a component's command
// by the executor's records and its release, and where the records of an uninstall data
// file are put for its removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "support/test_support.h"
#include "uninstall/registry_value.h"
#include "uninstall/driver_steps.h"
#include "uninstall/uninstall.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

constexpr char SetupKey[] = "Software\\Quillfen\\Tracer\\5.1\\Wrapper\\Setup\\Main";
constexpr char Uninstaller[] = "C:\\Program Files\\Tracer\\QFUnSetwright.EXE";

class UninstallPartsTest : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        header->UninstallerPath = Dup(Uninstaller);
    }
    HKEY Key(const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    void SetText(const char* name, DWORD type, const std::string& text) {
        HKEY k = Key(SetupKey);
        RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
        RegCloseKey(k);
    }
    void SetCount(DWORD count) {
        HKEY k = Key(SetupKey);
        RegSetValueExA(k, "InstalledPackages", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
        RegCloseKey(k);
    }
    // The value's type and bytes; type 0 when it is missing.
    std::pair<DWORD, std::string> Value(const char* name) { return uninstall_test::RegistryValue(SetupKey, name); }
    DWORD Count() {
        auto v = Value("InstalledPackages");
        return v.first == REG_DWORD && v.second.size() == 4 ? *reinterpret_cast<const DWORD*>(v.second.data()) : 0;
    }
    ActionRecord* CommandRecord(DWORD type) {
        ActionRecord* r = Record(type);
        r->Data = Dup("Main");
        r->Resolved = 'R';
        return r;
    }
    std::string OwnCommand() const { return std::string("\"") + Uninstaller + "\" -cc Tracer\\5.1\\Main"; }
};

// ---------------------------------------------------------------- multi-strings

TEST_F(UninstallPartsTest, MultiStringsSplitWithinTheirBytes) {
    struct Case {
        std::string bytes;  // the value's data
        int maxCount;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {std::string("Tracer*\0QFTracerMain\0Quillfen Tracer\0\0", 38), 4, {"Tracer*", "QFTracerMain", "Quillfen Tracer"}},
        {std::string("a\0b\0c\0d\0\0", 9), 4, {"a", "b", "c", "d"}},
        {std::string("a\0b\0c\0d\0\0", 9), 2, {"a", "b"}},
        {std::string("a\0b\0c\0d\0e\0\0", 11), 0, {"a", "b", "c", "d", "e"}},
        {std::string("a\0\0b\0\0", 6), 4, {"a", "", "b"}},
        // Written without the final NUL: the last text ends at the value's end.
        {std::string("a\0bc\0", 5), 4, {"a", "bc"}},
        // Not ended by a NUL at all: nothing is taken from it.
        {std::string("abc", 3), 4, {}},
        {std::string("\0", 1), 4, {}},
    };
    for (const Case& c : cases) {
        const char* pieces[8] = {};
        const int n = SplitMultiString(pieces, c.maxCount, c.bytes.data(), static_cast<DWORD>(c.bytes.size() - 1));
        ASSERT_EQ(n, static_cast<int>(c.pieces.size())) << testing::PrintToString(c.bytes);
        for (int i = 0; i < n; ++i) EXPECT_EQ(pieces[i], c.pieces[i]);
    }
    // What the take-over writes splits back into exactly its three texts.
    const char* texts[] = {"Tracer*", "QFTracerMain", "Quillfen Tracer"};
    char buffer[1024];
    const DWORD length = BuildMultiString(texts, 3, buffer, sizeof buffer);
    const char* pieces[4] = {};
    EXPECT_EQ(SplitMultiString(pieces, 4, buffer, length - 1), 3);
}

// ---------------------------------------------------------------- stored commands

TEST_F(UninstallPartsTest, StoredCommandsGetTheirProgramQuotedAsTheProcessStartFindsIt) {
    CreateDirectoryA("C:\\Program Files", nullptr);  // a fresh machine may have it
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Tracer", nullptr));
    PutFile(Uninstaller, "the uninstaller");
    PutFile("C:\\Program Files\\Tracer\\SETUP.EXE", "the product's set-up");
    struct Case {
        std::string stored;
        std::string run;
    };
    const Case cases[] = {
        {std::string(Uninstaller) + " -s \"My Product\\5.1\\PKG\"",
         std::string("\"") + Uninstaller + "\" -s \"My Product\\5.1\\PKG\""},
        // Already quoted, or without a blank in the program: as stored.
        {OwnCommand(), OwnCommand()},
        {"C:\\APP\\X.EXE -s Tracer\\5.1\\PKG", "C:\\APP\\X.EXE -s Tracer\\5.1\\PKG"},
        // The extension is found as the process start finds it.
        {"C:\\Program Files\\Tracer\\SETUP /remove Main", "\"C:\\Program Files\\Tracer\\SETUP\" /remove Main"},
        // A program that is not there: nothing to find, left as it is.
        {"C:\\Program Files\\Gone\\X.EXE -s K", "C:\\Program Files\\Gone\\X.EXE -s K"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandWithQuotedProgram(c.stored), c.run) << c.stored;

    EXPECT_TRUE(CommandHasSwitch(std::string(Uninstaller) + " -WrapperMode \"Tracer 5.1\"", "-WrapperMode", nullptr));
    EXPECT_TRUE(CommandHasSwitch(OwnCommand(), "-cc", "TRACER\\5.1\\main"));
    EXPECT_FALSE(CommandHasSwitch(OwnCommand(), "-cc", "Tracer\\5.1\\Other"));
    EXPECT_FALSE(CommandHasSwitch("C:\\Program Files\\Tracer\\SETUP /remove Main", "-cc", nullptr));
}

// ---------------------------------------------------------------- component commands

TEST_F(UninstallPartsTest, TwoPackagesTakeTheCommandOverAndTheLastOneGivesItBack) {
    SetText("UninstallCommand", REG_SZ, "C:\\Program Files\\Tracer\\SETUP.EXE /remove Main");
    const std::string product = Value("UninstallCommand").second;
    RegisterComponentCommand(CommandRecord(RegisterUninstallCommand));
    RegisterComponentCommand(CommandRecord(RegisterUninstallCommand));
    EXPECT_EQ(Count(), 2u);
    EXPECT_EQ(Value("UninstallCommand"), std::make_pair(static_cast<DWORD>(REG_SZ), OwnCommand() + '\0'));
    EXPECT_EQ(Value("SetwrightUninstallCommand"), std::make_pair(static_cast<DWORD>(REG_SZ), product));

    UnregisterComponentCommand(CommandRecord(UnregisterUninstallCommand));
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(Value("UninstallCommand").second, OwnCommand() + '\0');
    UnregisterComponentCommand(CommandRecord(UnregisterUninstallCommand));
    EXPECT_EQ(Value("UninstallCommand"), std::make_pair(static_cast<DWORD>(REG_SZ), product));
    EXPECT_EQ(Value("InstalledPackages").first, 0u);
    EXPECT_EQ(Value("SetwrightUninstallCommand").first, 0u);
}

TEST_F(UninstallPartsTest, ReleaseAtACountOfOneOrLessAndTheSavedCommandKeptWhole) {
    struct Case {
        int count;  // -1: no count stored
        bool released;
    };
    const std::string longCommand = "C:\\Program Files\\Tracer\\SETUP.EXE /remove " + std::string(400, 'x');
    for (const Case& c : {Case{-1, true}, Case{0, true}, Case{1, true}, Case{2, false}}) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, SetupKey);
        SetText("UninstallCommand", REG_EXPAND_SZ, longCommand);
        RegisterComponentCommand(CommandRecord(RegisterUninstallCommand));
        // The product's command of more than 256 bytes is kept whole, with its type.
        ASSERT_EQ(Value("SetwrightUninstallCommand"),
                  std::make_pair(static_cast<DWORD>(REG_EXPAND_SZ), longCommand + '\0'));
        if (c.count < 0) {
            HKEY k = Key(SetupKey);
            RegDeleteValueA(k, "InstalledPackages");
            RegCloseKey(k);
        } else {
            SetCount(static_cast<DWORD>(c.count));
        }
        // A second take-over does not save our own command over the product's.
        if (c.count == 2) RegisterComponentCommand(CommandRecord(RegisterUninstallCommand));
        UnregisterComponentCommand(CommandRecord(UnregisterUninstallCommand));
        if (c.released) {
            EXPECT_EQ(Value("UninstallCommand"), std::make_pair(static_cast<DWORD>(REG_EXPAND_SZ), longCommand + '\0'))
                << c.count;
            EXPECT_EQ(Value("InstalledPackages").first, 0u) << c.count;
            EXPECT_EQ(Value("SetwrightUninstallCommand").first, 0u) << c.count;
        } else {
            EXPECT_EQ(Count(), 2u);
            EXPECT_EQ(Value("UninstallCommand").second, OwnCommand() + '\0');
            EXPECT_EQ(Value("SetwrightUninstallCommand").second, longCommand + '\0');
        }
    }
}

TEST_F(UninstallPartsTest, WithoutASetupKeyNothingIsWrittenAndTheRecordsUndoEachOther) {
    const std::string before = Snapshot();
    ActionRecord* r = CommandRecord(RegisterUninstallCommand);
    EXPECT_EQ(ExecuteActions(r, AllPasses, 'N'), 0);
    EXPECT_EQ(Snapshot(), before);
    ASSERT_NE(UndoList, nullptr);
    EXPECT_EQ(UndoList->Type, static_cast<DWORD>(UnregisterUninstallCommand));

    // With the key, the executor's record takes over and its undo record gives back.
    SetText("UninstallCommand", REG_SZ, "SETUP.EXE /remove Main");
    UndoList = nullptr;
    EXPECT_EQ(ExecuteActions(CommandRecord(RegisterUninstallCommand), AllPasses, 'N'), 0);
    EXPECT_EQ(Count(), 1u);
    ActionRecord* undo = UndoList;
    UndoList = nullptr;
    EXPECT_EQ(ExecuteActions(undo, AllPasses, 'N'), 0);
    EXPECT_EQ(Value("UninstallCommand").second, std::string("SETUP.EXE /remove Main") + '\0');
    EXPECT_EQ(Value("InstalledPackages").first, 0u);
    HKEY opened = OpenComponentSetupKey("Tracer\\5.1", "Main");
    EXPECT_NE(opened, nullptr);
    if (opened) RegCloseKey(opened);
    EXPECT_EQ(OpenComponentSetupKey("Tracer\\5.1", "Other"), nullptr);
}

// ---------------------------------------------------------------- uninstall data records

TEST_F(UninstallPartsTest, TheDataFileIsOpenedFirstAndCleanedAwayLast) {
    struct Case {
        std::vector<DWORD> types;  // the list as the uninstall data holds it
        std::vector<int> placed;   // the positions of the records after placing
    };
    // The opening in the start phase, the clean-up first among the remainder records: the
    // data file, then its folder's readme and the folder itself (a RemoveDirectoryLate as
    // written, a RemoveDirectory after the prepare phase), when they are there.
    const Case cases[] = {
        {{OpenUninstallData, CloseUninstallData, DeleteFileToBackup, IfNot, DeleteFileToBackup, EndIf,
          RemoveDirectoryLate, RestoreFile, DeleteFileToBackup},
         {0, 7, 8, 1, 2, 3, 4, 5, 6}},
        {{CloseUninstallData, DeleteFileToBackup, IfNot, DeleteFileToBackup, EndIf, RemoveDirectory, RestoreFile},
         {6, 0, 1, 2, 3, 4, 5}},
        {{CloseUninstallData, DeleteFileToBackup, RestoreFile}, {2, 0, 1}},
        {{RestoreFile}, {0}},
    };
    for (const Case& c : cases) {
        std::vector<ActionRecord*> records;
        for (DWORD type : c.types) {
            records.push_back(Record(type));
            records.back()->Phase = type == OpenUninstallData ? 'S' : 'N';
        }
        std::vector<ActionRecord*> expected;
        for (int at : c.placed) expected.push_back(records[at]);
        EXPECT_EQ(ToVector(PlaceDataFileRecords(Link(records))), expected) << c.types.size();
        // All of them in the remainder phase, the opening included.
        for (ActionRecord* r : records) EXPECT_EQ(r->Phase, 'N');
    }
}

}  // namespace
