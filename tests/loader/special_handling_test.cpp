// The load-time handling: components and their conflicts, the installer stamp and the
// uninstaller copy, the uninstall section marker, the two system components, loading
// uninstall data against the installed header, and the refusals of damaged files.
#include <cstring>

#include "compress/gzip.h"
#include "description/container.h"
#include "loader/loader_fixture.h"
#include "platform/process_state.h"
#include "winapi/winapi.h"

using namespace loader_test;
using namespace winapi;

namespace {

// A record of format 3.0.2 with Phase 'N', Scope 0, Resolved 'R'.
std::vector<Item> Rec(uint32_t type, std::vector<Item> fields = {}) {
    std::vector<Item> items = {B(type), B('N'), B(0), B('R')};
    items.insert(items.end(), fields.begin(), fields.end());
    return items;
}

std::vector<Item> Join(std::initializer_list<std::vector<Item>> parts) {
    std::vector<Item> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

int CountComponents(const PackageHeader* h) {
    int n = 0;
    for (const Component* c = h->ComponentList; c; c = c->Next) ++n;
    return n;
}

// Loads hand-made 3.0.2 descriptions for the tests below. LoadItems and LoadItemsExpectingFatal
// write the same file name anew at each call, yet records from an earlier load stay usable, since
// Load frees its lists when the test ends. MakeProgram and SetInstallerVersion set up what the
// loader looks at and must run before the load.
class SpecialHandlingTest : public LoaderTest {
protected:
    std::vector<ActionRecord*> LoadItems(const std::vector<Item>& items) {
        WriteDescription("special.swi", HeaderFields{}, items);
        return ToVector(Load("special.swi"));
    }
    FatalReport LoadItemsExpectingFatal(const std::vector<Item>& items) {
        WriteDescription("special.swi", HeaderFields{}, items);
        return LoadExpectingFatal("special.swi");
    }
    void SetInstallerVersion(const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Setwright", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "InstallerVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(key);
    }
    // The running program: a file of size bytes at C:\PROG\SETUP (no extension, so the
    // loader names it SETUP.EXE).
    void MakeProgram(size_t size) {
        CreateDirectoryA("C:\\PROG", nullptr);
        testing_support::WriteHostFile(HostPath("PROG/SETUP.EXE"), std::string(size, 'p'));
        std::strcpy(ModulePath, "C:\\PROG\\SETUP");
    }
    // The last two records are rewritten while loading: into SetRegistryValueFixed and
    // CopyUninstaller when a stamp is due, otherwise both into Done.
    std::vector<Item> StampRecords() {
        return Join({Rec(BeginComponent, {S("Windows")}), Rec(RegisterInstallerVersion), Rec(InstallUninstaller)});
    }
};

// Records before the first component are given to it afterwards, so r[0] and r[1] belong to Main.
// MAIN reopens Main rather than adding a third component, and the record after it belongs to Main
// again, not to Help.
TEST_F(SpecialHandlingTest, ComponentsAreNamedWithoutCaseAndEarlierRecordsTakeTheFirst) {
    auto r = LoadItems(Join({Rec(DeleteFile, {S("a")}), Rec(DeleteFile, {S("b")}), Rec(BeginComponent, {S("Main")}),
                             Rec(DeleteFile, {S("c")}), Rec(BeginComponent, {S("Help")}), Rec(BeginComponent, {S("MAIN")}),
                             Rec(DeleteFile, {S("d")})}));
    ASSERT_EQ(r.size(), 7u);
    Component* main = r[2]->Component;
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->Name, "Main");
    EXPECT_EQ(r[0]->Component, main);
    EXPECT_EQ(r[1]->Component, main);
    EXPECT_EQ(r[3]->Component, main);
    EXPECT_STREQ(r[4]->Component->Name, "Help");
    EXPECT_EQ(r[5]->Component, main);
    EXPECT_EQ(r[6]->Component, main);
    EXPECT_EQ(CountComponents(r[0]->Header), 2);
    EXPECT_EQ(r[0]->Header->ComponentList, main);
}

TEST_F(SpecialHandlingTest, ComponentNameVersionAndLocationAreMerged) {
    auto r = LoadItems(Join({Rec(BeginComponent, {S("Main")}), Rec(SetComponentName, {S("")}),
                             Rec(SetComponentName, {S("Main program")}), Rec(SetComponentName, {S("Other")}),
                             Rec(SetComponentVersion, {B(0x96), S("5.1")}), Rec(SetComponentVersion, {B(0x98), S("5.2")}),
                             Rec(SetComponentLocation, {B('-'), S("*Software\\Tracer"), S(""), S("")}),
                             Rec(SetComponentLocation, {B('-'), S("SOFTWARE\\TRACER"), S("RootDir"), S("TRACER.EXE")})}));
    ASSERT_EQ(r.size(), 8u);
    Component* c = r[0]->Component;
    // Empty texts change nothing, and the first name that is not empty stays: Other is ignored
    // without a conflict.
    EXPECT_STREQ(c->DisplayName, "Main program");
    // A version that satisfies the relation held so far replaces both Version and VersionMatch:
    // 5.2 is accepted against 5.1 under 0x96. Under 0x97, as in the conflict test, the same pair
    // is refused.
    EXPECT_STREQ(c->Version, "5.2");
    EXPECT_EQ(c->VersionMatch, 0x98u);
    // The leading '*' is cut off and kept as LocationKind 'O', and the record's own Name and
    // Options change likewise. The second template differs only in letter case, so it is no
    // conflict and the first spelling stays, while its value and required file fill the fields the
    // first left empty.
    EXPECT_STREQ(c->LocationTemplate, "Software\\Tracer");
    EXPECT_EQ(c->LocationKind, 'O');
    EXPECT_STREQ(c->LocationValue, "RootDir");
    EXPECT_STREQ(c->RequiredFile, "TRACER.EXE");
    EXPECT_STREQ(r[6]->Name, "Software\\Tracer");
    EXPECT_EQ(r[6]->Options, 'O');
    EXPECT_EQ(r[7]->Options, '-');
}

// A second value that differs from the one held stops the load, while an empty text counts as no
// value. The second case reopens the component as main, so the clash is found across sections, not
// just between neighbouring records.
TEST_F(SpecialHandlingTest, ConflictingComponentDataStopsTheLoad) {
    const struct {
        const char* what;
        std::vector<Item> records;
    } cases[] = {
        {"two location templates", Join({Rec(BeginComponent, {S("Main")}),
                                          Rec(SetComponentLocation, {B('-'), S("A\\B"), S(""), S("")}),
                                          Rec(SetComponentLocation, {B('-'), S("A\\C"), S(""), S("")})})},
        {"two location values", Join({Rec(BeginComponent, {S("Main")}),
                                       Rec(SetComponentLocation, {B('-'), S(""), S("RootDir"), S("")}),
                                       Rec(BeginComponent, {S("main")}),
                                       Rec(SetComponentLocation, {B('-'), S(""), S("Folder"), S("")})})},
        {"two required files", Join({Rec(BeginComponent, {S("Main")}),
                                      Rec(SetComponentLocation, {B('-'), S(""), S(""), S("A.EXE")}),
                                      Rec(SetComponentLocation, {B('-'), S(""), S(""), S("B.EXE")})})},
        {"a version outside the first one's relation",
         Join({Rec(BeginComponent, {S("Main")}), Rec(SetComponentVersion, {B(0x97), S("5.1")}),
               Rec(SetComponentVersion, {B(0x97), S("5.2")})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatalReport report = LoadItemsExpectingFatal(c.records);
        EXPECT_EQ(report.exitCode, 2);
        EXPECT_TRUE(IsReportOf(report, 11054)) << report.text;
    }
}

TEST_F(SpecialHandlingTest, UninstallSectionMarksTheRecordsAfterIt) {
    auto r = LoadItems(Join({Rec(DeleteFile, {S("a")}), Rec(BeginUninstallSection), Rec(DeleteFile, {S("b")}),
                             Rec(BeginUninstallSection), Rec(EndIf)}));
    ASSERT_EQ(r.size(), 5u);
    // The markers themselves stay 0, and a second marker does not switch the state back: EndIf
    // after it is still 1.
    const int want[] = {0, 0, 1, 0, 1};
    for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]->AfterMarker, want[i]) << i;
}

TEST_F(SpecialHandlingTest, SystemComponentsHaveFixedKeyAndFolder) {
    auto r = LoadItems(Join({Rec(BeginComponent, {S("windows")}), Rec(BeginComponent, {S("WINDOWS SYSTEM")})}));
    ASSERT_EQ(r.size(), 2u);
    char windows[MAX_PATH], system[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    GetSystemDirectoryA(system, MAX_PATH);
    for (int i = 0; i < 2; ++i) {
        Component* c = r[i]->Component;
        EXPECT_STREQ(c->Key, "Software\\Microsoft\\Windows\\CurrentVersion");
        EXPECT_STREQ(c->RootFolder, i == 0 ? windows : system);
        EXPECT_NE(c->RootFolder[std::strlen(c->RootFolder) - 1], '\\');
    }
    // An ordinary component gets neither.
    PackageHeader* h = r[0]->Header;
    // A name that merely starts with Windows is not a system component. The lookup after it in
    // other case adds nothing, so the two loaded components and this one make three.
    Component* other = FindOrAddComponent(h, "Windows Help");
    EXPECT_EQ(other->Key, nullptr);
    EXPECT_EQ(other->RootFolder, nullptr);
    EXPECT_EQ(FindOrAddComponent(h, "windows help"), other);
    EXPECT_EQ(CountComponents(h), 3);
}

// The lookup by folded name gives what a scan of the list gives: the first component of a
// name in any case, new ones appended in order, also for lists changed behind its back
// (a header read again, a component linked by hand) and for headers freed and made anew.
TEST_F(SpecialHandlingTest, ComponentLookupMatchesAScanOfTheList) {
    // The plain reference: the first match in list order, found without the folded-name lookup.
    auto scan = [](PackageHeader* h, const char* name) -> Component* {
        for (Component* c = h->ComponentList; c; c = c->Next)
            if (EqualNoCase(c->Name, name)) return c;
        return nullptr;
    };
    // Repeating the round frees a header and makes a new one, which may get the same address;
    // nothing remembered for the old one may then be used.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        PackageHeader* h = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
        std::vector<std::string> names;
        // 7 and 3000 share no factor, so i * 7 % 3000 takes each value from 0 to 2999 once, in
        // mixed order. The names are thus distinct even when case is ignored.
        for (int i = 0; i < 3000; ++i) names.push_back("Part " + std::to_string(i * 7 % 3000) + (i % 2 ? "x" : "X"));
        for (size_t i = 0; i < names.size(); ++i) {
            std::string other = names[i];
            // Every third name is put in upper case, the others in lower, so the component is
            // stored under a spelling that differs from names[i], and the second lookup below has
            // to match across case.
            for (char& ch : other) ch = static_cast<char>(i % 3 ? std::tolower(ch) : std::toupper(ch));
            Component* before = scan(h, other.c_str());
            Component* got = FindOrAddComponent(h, other.c_str());
            if (before) EXPECT_EQ(got, before) << other;
            else EXPECT_STREQ(got->Name, other.c_str());
            EXPECT_EQ(FindOrAddComponent(h, names[i].c_str()), got);
        }
        EXPECT_EQ(CountComponents(h), 3000);
        // A component linked by hand is found; a list emptied (a header read again) starts over.
        Component* extra = static_cast<Component*>(HeapAllocZero(sizeof(Component)));
        // A heap copy rather than a literal, because the component joins a list that
        // FreePackageHeader frees.
        extra->Name = DuplicateText("Linked By Hand");
        Component* tail = h->ComponentList;
        while (tail->Next) tail = tail->Next;
        // Linked directly to the tail, bypassing FindOrAddComponent, so a lookup that trusts only
        // what it added itself would miss it and append a second one.
        tail->Next = extra;
        EXPECT_EQ(FindOrAddComponent(h, "linked by hand"), extra);
        EXPECT_EQ(CountComponents(h), 3001);
        Component* kept = h->ComponentList;
        h->ComponentList = nullptr;
        // This name is in the list just set aside. Returning that old component would be wrong:
        // the header's list is empty now, so a new one has to become its head.
        Component* fresh = FindOrAddComponent(h, "Part 0X");
        EXPECT_EQ(h->ComponentList, fresh);
        EXPECT_EQ(CountComponents(h), 1);
        h->ComponentList = kept;
        FreePackageHeader(h);
    }
}

TEST_F(SpecialHandlingTest, InstallerStampWithoutARecordedVersion) {
    MakeProgram(5000);
    auto r = LoadItems(StampRecords());
    ASSERT_EQ(r.size(), 3u);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string uninstaller = std::string(windows) + "\\QFUnSetwright.EXE";
    EXPECT_STREQ(r[0]->Header->UninstallerPath, uninstaller.c_str());

    const ActionRecord& stamp = *r[1];
    EXPECT_EQ(stamp.Type, static_cast<DWORD>(SetRegistryValueFixed));
    EXPECT_EQ(stamp.Root, 200u);
    EXPECT_EQ(stamp.ValueType, 1u);
    EXPECT_EQ(stamp.Options, 0);
    EXPECT_STREQ(stamp.Name, "InstallerVersion");
    EXPECT_STREQ(stamp.Data, "3.0.11");
    // 3.0.11 has six characters: this size leaves out the ending zero.
    EXPECT_EQ(stamp.ValueSize, 6u);

    const ActionRecord& copy = *r[2];
    EXPECT_EQ(copy.Type, static_cast<DWORD>(CopyUninstaller));
    EXPECT_STREQ(copy.SourcePath, "C:\\PROG\\SETUP.EXE");
    EXPECT_STREQ(copy.TargetPath, uninstaller.c_str());
    EXPECT_EQ(copy.NewSize, 5000u);
}

// Only a recorded version of at least 3.0.11 together with an existing uninstaller makes the stamp
// unnecessary. 3.1.0 with the file present is left alone, 3.0.11 without the file is stamped, and
// 3.0.10 is stamped despite the file.
TEST_F(SpecialHandlingTest, InstallerStampDependsOnRecordedVersionAndUninstallerCopy) {
    MakeProgram(100);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string uninstallerHost = HostPath("WINDOWS/QFUnSetwright.EXE");
    const struct {
        const char* recorded;
        bool uninstallerPresent;
        bool stamped;
    } cases[] = {{"3.0.11", true, false}, {"3.1.0", true, false}, {"3.0.11", false, true}, {"3.0.10", true, true},
                 {"2.9", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recorded << (c.uninstallerPresent ? " present" : " missing"));
        SetInstallerVersion(c.recorded);
        // The rows share one machine, so the file of an earlier row has to be removed for the
        // missing case.
        if (c.uninstallerPresent) testing_support::WriteHostFile(uninstallerHost, "old copy");
        else std::remove(uninstallerHost.c_str());
        auto r = LoadItems(StampRecords());
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[1]->Type, static_cast<DWORD>(c.stamped ? SetRegistryValueFixed : Done));
        EXPECT_EQ(r[2]->Type, static_cast<DWORD>(c.stamped ? CopyUninstaller : Done));
    }
}

TEST_F(SpecialHandlingTest, UninstallerCopyOfAProgramThatCarriesAPackageIsItsStub) {
    MakeProgram(200000);
    // A nonzero StubSize is taken in place of the file size of 200000, so the size of the copy
    // leaves out the package.
    StubSize = 167936;
    auto r = LoadItems(StampRecords());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2]->NewSize, 167936u);
}

TEST_F(SpecialHandlingTest, MissingProgramFileStopsTheLoad) {
    // A missing program file is fatal, with a message of its own; the copy record is not quietly
    // turned into Done.
    std::strcpy(ModulePath, "C:\\NOWHERE\\SETUP.EXE");
    FatalReport report = LoadItemsExpectingFatal(StampRecords());
    EXPECT_EQ(report.exitCode, 2);
    EXPECT_TRUE(IsReportOf(report, 11010)) << report.text;
}

// The installed package is loaded first and its header passed to the second load, which must
// extend that header instead of making one: main meets the existing Main, and Extra raises the
// count from one to two.
TEST_F(SpecialHandlingTest, UninstallDataJoinsTheInstalledHeader) {
    auto package = LoadItems(Join({Rec(BeginComponent, {S("Main")}), Rec(DeleteFile, {S("a")})}));
    ASSERT_EQ(package.size(), 2u);
    PackageHeader* installed = package[0]->Header;
    UninstallMode = 1;

    HeaderFields old;
    old.kind = 'U';
    old.packageName = "pkg";       // same package in other letter case
    old.productName = "TRACER";
    old.productVersion = "5.1";
    WriteDescription("old.swu", old, Join({Rec(BeginComponent, {S("main")}), Rec(BeginComponent, {S("Extra")})}));
    auto r = ToVector(Load("old.swu", installed, 'U'));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]->Header, installed);
    EXPECT_EQ(r[0]->Component, package[0]->Component);
    EXPECT_EQ(r[0]->Origin, 'U');
    EXPECT_EQ(CountComponents(installed), 2);

    // Each row changes one field and leaves the others matching, so the refusal has one possible
    // cause. 5.0 fails against the installed 5.1 under the default match 0x96.
    const struct {
        const char* what;
        std::string packageName, productName, productVersion;
    } conflicts[] = {{"another package", "OTHER", "Tracer", "5.1"},
                     {"another product", "PKG", "Viewer", "5.1"},
                     {"a product version outside the relation", "PKG", "Tracer", "5.0"}};
    for (const auto& c : conflicts) {
        SCOPED_TRACE(c.what);
        HeaderFields h;
        h.kind = 'U';
        h.packageName = c.packageName;
        h.productName = c.productName;
        h.productVersion = c.productVersion;
        WriteDescription("other.swu", h, Rec(Done));
        FatalReport report = LoadExpectingFatal("other.swu", installed);
        EXPECT_TRUE(IsReportOf(report, 11054)) << report.text;
    }
}

// Packed data is read at the level it was written with: package content always
// inflates; uninstall data at its header's BackupCompression (the fixture writes '9'),
// whatever level the process last set for writing backups.
TEST_F(SpecialHandlingTest, RecordsCarryTheLevelTheirDataWasWrittenAt) {
    // 0 differs from the 9 expected for uninstall data, so a record that took the process level
    // would show.
    SetCompressionLevel(0);
    auto package = LoadItems(Rec(DeleteFile, {S("a")}));
    ASSERT_EQ(package.size(), 1u);
    EXPECT_EQ(package[0]->StoredLevel, PackageDataLevel);
    UninstallMode = 1;
    HeaderFields data;
    data.kind = 'U';
    WriteDescription("data.swu", data, Rec(DeleteFile, {S("b")}));
    auto undo = ToVector(Load("data.swu"));
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0]->StoredLevel, 9);
    SetCompressionLevel(5);
}

// Each case follows a good record, so the refusal comes in the middle of a list: the records
// already read do not save the load.
TEST_F(SpecialHandlingTest, DamagedRecordsAreRefused) {
    const struct {
        const char* what;
        std::vector<Item> records;
    } cases[] = {
        {"a code below the catalogue", Rec(0x81)},
        {"a code in a gap", Rec(0x83)},
        {"a code above the catalogue", Rec(0xFB)},
        {"a code that exists only in memory", Rec(CopyUninstaller)},
        {"registry data of 204800 bytes", Rec(SetRegistryValue, {B(0), B(3), U(204800), S("big"), S("abc")})},
        {"registry data of 4 GiB", Rec(SetRegistryValueFixed, {B(0), B(3), U(0xFFFFFFFF), S("big"), S("abc")})},
        {"a SetVariable slot above 9", Rec(SetVariable, {B(10), B(0), S("t")})},
        {"a text-entry AskUser slot above 9", Rec(AskUser, {U(0xFF), B(0x0A), S("n"), S("t")})},
        {"a component name before any component", Rec(SetComponentName, {S("Name")})},
        {"a component location before any component", Rec(SetComponentLocation, {B('-'), S("A"), S(""), S("")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatalReport report = LoadItemsExpectingFatal(Join({Rec(DeleteFile, {S("first")}), c.records}));
        EXPECT_EQ(report.exitCode, 2);
        EXPECT_TRUE(IsReportOf(report, 11008)) << report.text;
        EXPECT_EQ(OpenDescriptionHandle, INVALID_BUFFERED_FILE);  // closed before the report
    }
}

// The limits from the inside: size 204799 is one below the refused 204800, and slot 9 one below
// 10. For AskUser with 0xFF, 0x79 passes although the whole byte is above 9; its low four bits are
// 9. With Param 0x24 even 0x0F passes, so the limit does not hold there. An empty component name
// passes without a component, where a real one is refused.
TEST_F(SpecialHandlingTest, AcceptedNeighboursOfTheRefusals) {
    auto r = LoadItems(Join({Rec(SetRegistryValue, {B(0), B(3), U(204799), S("big"), S("abc")}),
                             Rec(SetVariable, {B(9), B(0), S("t")}), Rec(AskUser, {U(0xFF), B(0x79), S("n"), S("t")}),
                             Rec(AskUser, {U(0x24), B(0x0F), S("n"), S("t")}), Rec(SetComponentName, {S("")})}));
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(std::string(r[0]->Data, 4), std::string("abc\0", 4));
    // One past the data: there is room for the ending zero even at the largest accepted size.
    EXPECT_EQ(r[0]->Data[204799], 0);
}

// A record that is refused with message 11008 in a package gives 13008 when uninstall data is
// loaded in uninstall mode. In silent mode the exit code is 0, otherwise 2.
TEST_F(SpecialHandlingTest, DamagedUninstallDataOffersItsDeletion) {
    for (int silent : {0, 1}) {
        SCOPED_TRACE(silent);
        SilentMode = silent;
        UninstallMode = 1;
        HeaderFields head;
        head.kind = 'U';
        WriteDescription("damaged.swu", head, Rec(0x92));
        std::strcpy(DescriptionFileName, "C:\\damaged.swu");
        FatalReport report = LoadExpectingFatal("damaged.swu");
        EXPECT_EQ(report.exitCode, silent ? 0 : 2);
        EXPECT_TRUE(IsReportOf(report, 13008)) << report.text;
        DescriptionFileName[0] = 0;
    }
}

TEST_F(SpecialHandlingTest, DamagedFillerByteIsReported) {
    // A text long enough to cross the filler at file offset 511.
    WriteDescription("filler.swi", HeaderFields{}, Rec(KeepMarker, {S(std::string(900, 'k'))}));
    std::string bytes = testing_support::ReadHostFile(HostPath("filler.swi"));
    bytes[511] ^= 0x01;
    // The CRC must still match for the stream to be read at all.
    testing_support::WriteHostFile(HostPath("filler.swi"), bytes);
    BufferedFile* f = OpenBufferedFile(WinPath("filler.swi").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    // Sealing again recomputes the CRC over the changed byte; without it the load would give a
    // null list, as for a damaged container, and the filler check would not be reached.
    ASSERT_EQ(SealDescription(f), 1);
    CloseBufferedFile(f);
    FatalReport report = LoadExpectingFatal("filler.swi");
    EXPECT_TRUE(IsReportOf(report, 11008)) << report.text;
}

TEST_F(SpecialHandlingTest, PendingRenamesAreGatheredForANewHeader) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char data[] = "\\??\\C:\\A.TMP\0\\??\\C:\\A.DLL\0";
    // sizeof counts the literal's own ending zero, which here closes the list after the zero of
    // the last string.
    RegSetValueExA(key, "PendingFileRenameOperations", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
    RegCloseKey(key);
    auto r = LoadItems(Rec(Done));
    ASSERT_EQ(r.size(), 1u);
    PendingRename* p = r[0]->Header->PendingRenames;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->Source, "\\??\\C:\\A.TMP");
    EXPECT_STREQ(p->Destination, "\\??\\C:\\A.DLL");
    EXPECT_EQ(p->Next, nullptr);
}

}  // namespace
