// The installed-package registry: uninstaller commands that split back into their
// arguments, the Add/Remove Programs entry name, the registration records and what they
// leave in the registry (and take away again), and the take-over and release of a
// product's own entry with the exact bytes of its command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "engine/engine_fixture.h"
#include "support/test_support.h"
#include "uninstall/registry_value.h"
#include "uninstall/uninstall.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

// Its last part, Tracer51, is the text SetUp puts into ProductUninstallKey, so the wrapper tests
// write to the very entry the code under test looks up; change the two together.
constexpr char ProductEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tracer51";
// Parent of the package keys, built as product name, version, then "Installed Packages". PKG, the
// fixture's package name, hangs directly below it.
constexpr char InstalledPackages[] = "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages";

class RegistrationTest : public engine_test::EngineTest {
protected:
    // The base SetUp has to run first because it provides the header that is filled in here. Entry
    // mode R with kind U switches on both groups of registration records; tests that need fewer
    // change these two fields.
    void SetUp() override {
        EngineTest::SetUp();
        header->PackageDisplayName = Dup("Tracer Mendkit 2");
        header->UninstallerPath = Dup("C:\\Program Files\\Tracer\\QFUnSetwright.EXE");
        header->ProductUninstallKey = Dup("Tracer51");
        header->UninstallEntryMode = 'R';
        header->UninstallEntryKind = 'U';
    }
    // The value's type and exact bytes; type 0 when it is missing.
    std::pair<DWORD, std::string> Value(const char* key, const char* name) {
        return uninstall_test::RegistryValue(key, name);
    }
    // Cuts the value at its first NUL, so a text stored with or without its terminator compares
    // equal. Where the terminator, the type or a multi-string matters, use Value instead.
    std::string Text(const char* key, const char* name) {
        std::string bytes = Value(key, name).second;
        return std::string(bytes.c_str());
    }
    // Appends at the tail, so the order of the calls is the order in which the checks are numbered
    // in the product's entry.
    void AddRunningProgram(const char* title, const char* cls, const char* name) {
        RunningProgram* p = static_cast<RunningProgram*>(HeapAllocZero(sizeof(RunningProgram)));
        p->TitlePattern = Dup(title);
        p->ClassPattern = Dup(cls);
        p->DisplayName = Dup(name);
        // Walking the links rather than the nodes lets an empty list and a filled one end the same
        // way: end points at the null link to overwrite. The zeroed allocation leaves the new
        // node's own Next null.
        RunningProgram** end = &header->RunningProgramList;
        while (*end) end = &(*end)->Next;
        *end = p;
    }
};

// ---------------------------------------------------------------- commands

TEST_F(RegistrationTest, CommandsQuoteWhatHoldsABlankAndSplitBack) {
    struct Case {
        const char* uninstaller;
        const char* switchText;
        std::string key;
        bool force;
        std::string command;
    };
    const Case cases[] = {
        {"C:\\Program Files\\Tracer\\QFUnSetwright.EXE", "-s", "My Product\\5.1\\PKG", false,
         "\"C:\\Program Files\\Tracer\\QFUnSetwright.EXE\" -s \"My Product\\5.1\\PKG\""},
        {"C:\\TRACER\\QFUNSE~1.EXE", "-u", "Tracer\\5.1\\PKG", false, "C:\\TRACER\\QFUNSE~1.EXE -u Tracer\\5.1\\PKG"},
        // A blank in the version key or the package name quotes the key as well.
        {"C:\\TRACER\\QFUnSetwright.EXE", "-s", "Tracer\\5 1\\PKG", false,
         "C:\\TRACER\\QFUnSetwright.EXE -s \"Tracer\\5 1\\PKG\""},
        {"C:\\TRACER\\QFUnSetwright.EXE", "-cc", "Tracer\\5.1\\Main Part", false,
         "C:\\TRACER\\QFUnSetwright.EXE -cc \"Tracer\\5.1\\Main Part\""},
        {"C:\\Program Files\\Tracer\\QFUnSetwright.EXE", "-WrapperMode", "Tracer51", true,
         "\"C:\\Program Files\\Tracer\\QFUnSetwright.EXE\" -WrapperMode \"Tracer51\""},
        // A key that ends with a backslash or holds a quote still splits back whole.
        {"C:\\T\\U.EXE", "-s", "A \"B\"\\", false, "C:\\T\\U.EXE -s \"A \\\"B\\\"\\\\\""},
    };
    for (const Case& c : cases) {
        const std::string command = FormatUninstallCommand(c.uninstaller, c.switchText, c.key, c.force);
        EXPECT_EQ(command, c.command);
        const std::vector<std::string> args = CommandLineToArgs(command);
        // Stops here on a wrong count, since the checks below index the three arguments directly.
        ASSERT_EQ(args.size(), 3u) << command;
        EXPECT_EQ(args[0], c.uninstaller);
        EXPECT_EQ(args[1], c.switchText);
        EXPECT_EQ(args[2], c.key);
    }
}

TEST_F(RegistrationTest, EntryNamesCarryTheCrcOfTheProductName) {
    header->ProductName = Dup("123456789");  // the CRC-32 check value is cbf43926
    // Only the product name is hashed, as eight lower-case hex digits; version and package name
    // stay readable, so two packages of one product differ in the last word.
    EXPECT_EQ(ArpEntryName(header), "Quillfen Setwright cbf43926 5.1 PKG");
    header->ProductVersion = Dup("5.2");
    header->PackageName = Dup("PKG2");
    EXPECT_EQ(ArpEntryName(header), "Quillfen Setwright cbf43926 5.2 PKG2");
    // Unlike the entry name, the key path carries the product name in clear, so it also works as
    // the parent for listing a product's packages.
    EXPECT_EQ(InstalledPackageKeyPath(header),
              "Software\\Quillfen\\Setwright\\123456789\\5.1\\Installed Packages\\PKG2");
}

// The returned length counts every NUL, including the closing one: ab, c and def take 3 + 2 + 4
// bytes plus 1, which is 10. With capacity 16, abcdefgh uses 9, and the second text needs 10 more,
// so it is dropped whole and the list closes at 10. An empty list still gives two NULs.
TEST_F(RegistrationTest, MultiStringsTable) {
    struct Case {
        std::vector<const char*> texts;
        int count;
        DWORD capacity;
        DWORD length;
        std::string bytes;
    };
    const Case cases[] = {
        {{"ab", "c", "def"}, 3, 64, 10, std::string("ab\0c\0def\0\0", 10)},
        {{"ab", nullptr, "def"}, 3, 64, 4, std::string("ab\0\0", 4)},   // stops at a missing text
        {{"ab", "c", "def"}, 2, 64, 6, std::string("ab\0c\0\0", 6)},
        {{"abcdefgh", "ijklmnopq"}, 2, 16, 10, std::string("abcdefgh\0\0", 10)},  // no room for the second
        {{"ab"}, 1, 15, 2, std::string("\0\0", 2)},                      // below 16 bytes nothing is copied
        {{"", "", ""}, 3, 64, 4, std::string("\0\0\0\0", 4)},
        {{}, 0, 64, 2, std::string("\0\0", 2)},
    };
    for (const Case& c : cases) {
        // Filled with z so that a terminator the function failed to write shows up as a difference
        // instead of passing as a leftover zero.
        std::vector<char> buffer(c.capacity, 'z');
        DWORD length = BuildMultiString(c.texts.data(), c.count, buffer.data(), c.capacity);
        EXPECT_EQ(length, c.length) << c.capacity;
        EXPECT_EQ(std::string(buffer.data(), c.length), c.bytes);
    }
}

// ---------------------------------------------------------------- registration records

TEST_F(RegistrationTest, RegistrationRecordsActOnTheirOwnKeysAndAlwaysReachTheUninstallData) {
    // The package's last record: another key, left open, in a record not written to the
    // uninstall data.
    ActionRecord* last = Record(OpenRegistryKey);
    // Scope and phase are set unlike those expected of the appended records, so values copied from
    // this record would be noticed.
    last->TargetPath = Dup("Software\\Quillfen\\Other");
    last->Root = 200;
    last->Scope = 'N';
    last->Phase = 'S';
    AppendRegistrationRecords(last);
    std::vector<ActionRecord*> v = ToVector(last);
    ASSERT_EQ(v.size(), 8u);
    const DWORD types[] = {OpenRegistryKey, OpenRegistryKey, SetRegistryValue, SetRegistryValue, SetRegistryValue,
                           OpenRegistryKey, SetRegistryValue, SetRegistryValue};
    // Starts at 1 because record 0 is the package's own. The seven after it are one key with three
    // values, then one key with two.
    for (size_t i = 1; i < v.size(); ++i) {
        EXPECT_EQ(v[i]->Type, types[i]) << i;
        EXPECT_EQ(v[i]->Phase, 'N');
        EXPECT_EQ(v[i]->Scope, 0);
        EXPECT_EQ(v[i]->AfterMarker, 1);
        EXPECT_EQ(v[i]->Resolved, 'R');
        if (v[i]->Type == SetRegistryValue) {
            EXPECT_EQ(v[i]->Options, 1);
            EXPECT_EQ(v[i]->ValueType, static_cast<DWORD>(REG_SZ));
            // ValueSize is the text length without the terminating NUL.
            EXPECT_EQ(v[i]->ValueSize, std::strlen(v[i]->Data));
        } else {
            EXPECT_STREQ(v[i]->Name, "QFSetwright");
        }
    }
    EXPECT_EQ(std::string(v[1]->TargetPath), std::string(InstalledPackages) + "\\PKG");
    EXPECT_STREQ(v[5]->TargetPath,
                 ("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + ArpEntryName(header)).c_str());

    // The package's own records make the keys above the installed-package key.
    SetRegistryBytes(InstalledPackages, "", REG_SZ, "");
    // Taken after the parent key is made, so the final comparison covers just what the sequence
    // itself adds.
    const std::string before = Snapshot();
    ActionRecord* collected = nullptr;
    // Execution begins at the package's own record, so its key is already open when the
    // registration records run; they must open theirs before writing values.
    ASSERT_EQ(ExecuteInstallSequence(last, &collected), 0);
    const std::string key = std::string(InstalledPackages) + "\\PKG";
    const std::string arp = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + ArpEntryName(header);
    EXPECT_EQ(Text(key.c_str(), "DisplayName"), "Tracer Mendkit 2");
    // The package key stores the silent switch -s, while the Add/Remove Programs entry checked
    // below stores -u. Only the program path needs quotes, as this key holds no blank.
    EXPECT_EQ(Text(key.c_str(), "UninstallString"),
              "\"C:\\Program Files\\Tracer\\QFUnSetwright.EXE\" -s Tracer\\5.1\\PKG");
    // The value changes from run to run, so just its form is checked: fourteen characters, all
    // digits.
    const std::string date = Text(key.c_str(), "InstallDate");
    EXPECT_EQ(date.size(), 14u);
    EXPECT_EQ(date.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(Text(arp.c_str(), "UninstallString"),
              "\"C:\\Program Files\\Tracer\\QFUnSetwright.EXE\" -u Tracer\\5.1\\PKG");
    // Nothing landed in the key the package left open.
    EXPECT_EQ(Value("Software\\Quillfen\\Other", "DisplayName").first, 0u);
    // The undo records of the registration go to the uninstall data and take it all away.
    int registrationUndo = 0;
    // AfterMarker carries over from the registration records to their undo records, which is how
    // they are told apart from the package's own undo here.
    for (ActionRecord* u : ToVector(collected)) registrationUndo += u->AfterMarker == 1;
    // At least one undo record for each of the seven appended records; more are allowed.
    EXPECT_GE(registrationUndo, 7);
    RollbackInstall(collected);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(RegistrationTest, OnlyModeRAppendsAndOnlyKindUAddsTheListEntry) {
    struct Case {
        char mode, kind;
        size_t records;
    };
    // Counts include the starting record: 1 + 4 for the package key and its three values, + 3 for
    // the list entry and its two. Without mode R the kind has no effect and the record stays
    // alone.
    const Case cases[] = {{'R', 'U', 8}, {'R', '-', 5}, {'-', 'U', 1}, {0, 0, 1}};
    for (const Case& c : cases) {
        header->UninstallEntryMode = c.mode;
        header->UninstallEntryKind = c.kind;
        // A fresh record for each case, because appending changes the list it is given.
        ActionRecord* first = Record(Done);
        AppendRegistrationRecords(first);
        EXPECT_EQ(ToVector(first).size(), c.records) << c.mode << c.kind;
    }
}

// ---------------------------------------------------------------- wrapper entry

TEST_F(RegistrationTest, TakeOverAndReleaseGiveBackTheProductCommandExactly) {
    struct Case {
        DWORD type;
        std::string bytes;
    };
    const Case cases[] = {
        {REG_SZ, std::string("C:\\Tracer\\setup.exe /remove\0", 28)},
        {REG_SZ, "C:\\Tracer\\setup.exe /remove"},  // stored without its NUL
        {REG_EXPAND_SZ, std::string("%ProgramFiles%\\Tracer\\setup.exe -x\0", 35)},
        {REG_SZ, std::string(300, 'c') + std::string(1, '\0')},  // longer than 256 bytes
    };
    // The three programs give two numbered values: the blank one takes no number, so the viewer
    // becomes check 1 and check 2 does not exist.
    AddRunningProgram("Tracer*", "TracerMain", "Tracer");
    AddRunningProgram("", "", "");  // a check of nothing is not written
    AddRunningProgram("*Viewer", "*", "Tracer Viewer");
    for (const Case& c : cases) {
        SetRegistryBytes(ProductEntry, "UninstallString", c.type, c.bytes);
        SetRegistryBytes(ProductEntry, "DisplayName", REG_SZ, std::string("Tracer 5.1\0", 11));
        SetRegistryBytes(InstalledPackages, "", REG_SZ, "");
        // Includes the empty parent key but not yet the package key, as that is the state expected
        // once the packages are gone.
        const std::string before = Snapshot();
        // A package key with uninstall data below the parent is what makes UpdateWrapperEntry take
        // the entry over; with none left, the same call gives it back.
        SetRegistryBytes((std::string(InstalledPackages) + "\\PKG").c_str(), "UninstallData", REG_SZ, "C:\\X.SWU");

        ASSERT_EQ(UpdateWrapperEntry(header), 1);
        // The saved copy is always REG_SZ with one NUL, even for the case stored without one or as
        // REG_EXPAND_SZ. That value alone therefore can't tell the original form, which the
        // release has to restore.
        const std::string saved(c.bytes.c_str());
        EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallString"),
                  std::make_pair(static_cast<DWORD>(REG_SZ), saved + std::string(1, '\0')));
        EXPECT_EQ(Value(ProductEntry, "SetwrightProductName").second, std::string("Tracer\0", 7));
        EXPECT_EQ(Text(ProductEntry, "SetwrightProductVersion"), "5.1");
        EXPECT_EQ(Text(ProductEntry, "SetwrightProductDisplayName"), "Quillfen Tracer");
        const auto own = Value(ProductEntry, "UninstallString");
        // The wrapper command keeps the type of the command it replaces.
        EXPECT_EQ(own.first, c.type);
        EXPECT_EQ(std::string(own.second.c_str()),
                  "\"C:\\Program Files\\Tracer\\QFUnSetwright.EXE\" -WrapperMode \"Tracer51\"");
        // Each check is a multi-string of title, class and display name: 8 + 11 + 7 bytes and a
        // closing NUL make 27.
        EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallCheck0").second,
                  std::string("Tracer*\0TracerMain\0Tracer\0\0", 27));
        EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallCheck1").second,
                  std::string("*Viewer\0*\0Tracer Viewer\0\0", 25));
        EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallCheck2").first, 0u);

        // A second package of the product changes nothing in the entry.
        const std::string taken = Snapshot();
        SetRegistryBytes((std::string(InstalledPackages) + "\\PKG2").c_str(), "UninstallData", REG_SZ, "C:\\Y.SWU");
        // Taken after the second package's key is added, so any difference found next comes from
        // UpdateWrapperEntry itself.
        const std::string second = Snapshot();
        ASSERT_EQ(UpdateWrapperEntry(header), 1);
        EXPECT_EQ(Snapshot(), second);
        // Shows that a snapshot does notice a registry change, so the equality above means
        // something.
        EXPECT_NE(taken, second);

        // After the last package the product's entry is as it was, byte for byte.
        for (const char* name : {"\\PKG", "\\PKG2"})
            ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(InstalledPackages) + name).c_str()),
                      ERROR_SUCCESS);
        ASSERT_EQ(UpdateWrapperEntry(header), 1);
        EXPECT_EQ(Value(ProductEntry, "UninstallString"), std::make_pair(c.type, c.bytes));
        // Also proves that none of the added Setwright values remain in the entry.
        EXPECT_EQ(Snapshot(), before);
    }
}

// Take-over numbers the checks from 0 without gaps, so release may count up until one is missing.
// Here check 0 is deleted, check 1 is absent, and check 2 is never reached.
TEST_F(RegistrationTest, ReleaseStopsAtTheFirstMissingCheck) {
    SetRegistryBytes(ProductEntry, "UninstallString", REG_SZ, std::string("old\0", 4));
    SetRegistryBytes(ProductEntry, "SetwrightUninstallString", REG_SZ, std::string("product\0", 8));
    SetRegistryBytes(ProductEntry, "SetwrightUninstallCheck0", REG_MULTI_SZ, std::string("a\0b\0c\0\0", 7));
    SetRegistryBytes(ProductEntry, "SetwrightUninstallCheck2", REG_MULTI_SZ, std::string("d\0e\0f\0\0", 7));
    ASSERT_EQ(ReleaseWrapperEntry(header), 1);
    EXPECT_EQ(Text(ProductEntry, "UninstallString"), "product");
    EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallString").first, 0u);
    EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallCheck0").first, 0u);
    EXPECT_EQ(Value(ProductEntry, "SetwrightUninstallCheck2").first, static_cast<DWORD>(REG_MULTI_SZ));
}

TEST_F(RegistrationTest, EntriesThatCannotBeTakenOverAreLeftAlone) {
    struct Case {
        const char* name;
        std::string command;  // empty: no UninstallString
        int result;
    };
    // The wrapper command is recognised with a short program name that differs from the header's
    // path, with its switch in another letter case, and with or without quotes. Were it saved as
    // the product's command, a later release would put the wrapper back.
    const Case cases[] = {
        {"no command", "", 0},
        // Our own command left without the saved one is never kept as the product's.
        {"own command", "C:\\TRACER\\QFUNSE~1.EXE -WrapperMode \"Tracer51\"", 0},
        {"own command, quoted", "\"C:\\Program Files\\Tracer\\QFUnSetwright.EXE\" -wrappermode Tracer51", 0},
    };
    // With a package installed, each call below goes the take-over way and is refused there.
    SetRegistryBytes((std::string(InstalledPackages) + "\\PKG").c_str(), "UninstallData", REG_SZ, "C:\\X.SWU");
    for (const Case& c : cases) {
        SetRegistryBytes(ProductEntry, "DisplayName", REG_SZ, "Tracer");
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ProductEntry, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
        // Clears the command left by the case before. The result is ignored because the first case
        // has none to delete; writing DisplayName beforehand ensures the key can be opened.
        RegDeleteValueA(k, "UninstallString");
        RegCloseKey(k);
        if (!c.command.empty()) SetRegistryBytes(ProductEntry, "UninstallString", REG_SZ, c.command);
        const std::string before = Snapshot();
        EXPECT_EQ(UpdateWrapperEntry(header), c.result) << c.name;
        EXPECT_EQ(Snapshot(), before) << c.name;
    }
    // No entry at all, or nothing to take over.
    header->ProductUninstallKey = Dup("NoSuchEntry");
    // A named entry that doesn't exist gives 0, whereas a header naming no entry gives 1, since
    // there is nothing to do. A null header is accepted and gives 0.
    EXPECT_EQ(UpdateWrapperEntry(header), 0);
    header->ProductUninstallKey = nullptr;
    EXPECT_EQ(UpdateWrapperEntry(header), 1);
    EXPECT_EQ(UpdateWrapperEntry(nullptr), 0);
}

}  // namespace
