// Product and component location over registries built in throw-away machines: the
// template walk, the versions kept and their order, the choice among several, the
// optional and required kinds, and the reports that end a run whose product is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "description/location.h"
#include "platform/process_state.h"
#include "platform/shared_blocks.h"
#include "resources/resources.h"
#include "support/test_support.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::TempMachine;

namespace {

// Carries a fatal report out of the location as an exception, so a test can check its exit code
// and text.
struct FatalReport {
    int exitCode;
    std::string text;
};

// Throwing leaves LocateComponents at the point of the report, where a return would let it carry
// on. The text is copied first, so it survives the unwinding.
void ThrowFatal(int exitCode, const char* text) { throw FatalReport{exitCode, text ? text : ""}; }

// Null and empty compare alike here; tests that must tell them apart compare the pointer with
// nullptr.
std::string Str(const char* t) { return t ? t : ""; }

constexpr char ProductBase[] = "SOFTWARE\\Quillfen\\Tracer";

// Each test gets a new fixture object and so its own machine and registry. The defaults are a
// silent install of Tracer 5.1 or later with one component, Main, so several matches are settled
// without a page.
class LocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(HostToWindowsPath(SWRES_EN_DLL).c_str());
        ASSERT_NE(module_, nullptr);
        std::string error;
        // A failed ASSERT here ends SetUp and skips the test body, so no location runs without its
        // resources.
        ASSERT_TRUE(RegisterModuleResources(module_, &error)) << error;
        ResourceModule = module_;
        FatalReportHandler = ThrowFatal;
        // Silent mode makes the location take the newest match by itself. The tests that need a
        // cancelled choice or other exit codes change this and the globals below, which is why
        // TearDown sets them back.
        SilentMode = 1;
        UninstallMode = 0;
        UninstallJob = 0;
        ChainedSetup = 0;
        header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
        header->ProductName = DuplicateText("Tracer");
        header->ProductTitle = DuplicateText("Quillfen Tracer");
        header->ProductVersion = DuplicateText("5.1");
        header->VersionMatch = VersionNewer;
        main = FindOrAddComponent(header, "Main");
    }
    void TearDown() override {
        // The records hold pointers to the header and its components, so they go first.
        FreeRecordList(list_);
        FreePackageHeader(header);
        FatalReportHandler = nullptr;
        // The child install test points this global at a buffer local to its body, which is gone
        // by now.
        ChildRequestCopy = nullptr;
        ResourceModule = nullptr;
        UnregisterModuleResources(module_);
        FreeLibrary(module_);
        SilentMode = 0;
        UninstallMode = 0;
        UninstallJob = 0;
        ChainedSetup = 0;
    }

    // A record of component c, appended to the list the test locates.
    ActionRecord* Record(Component* c, DWORD type = CreateDirectory) {
        ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
        // The type shows the outcome: location turns the records of an absent component into Done
        // and leaves those of a located one as they were.
        r->Type = type;
        r->Phase = 'N';
        r->Origin = 'I';
        r->Header = header;
        r->Component = c;
        ActionRecord** tail = &list_;
        while (*tail) tail = &(*tail)->Next;
        *tail = r;
        return r;
    }
    // Adds a record for Main when the test made none. The list stays afterwards, so another call
    // without Reset locates the same records. Null means the location was cancelled; otherwise the
    // head of the list comes back.
    ActionRecord* Locate() {
        if (!list_) Record(main);
        return LocateComponents(list_);
    }
    // The fatal report a location ends with; fails the test when there is none.
    FatalReport LocateExpectingReport() {
        try {
            Locate();
        } catch (const FatalReport& report) {
            return report;
        }
        // A nonfatal failure, so that the function can still return a value; -1 and the empty text
        // match no expected report.
        ADD_FAILURE() << "no report";
        return {-1, ""};
    }

    // A value below root (keys made as needed) with exactly these bytes.
    static void SetValue(const std::string& key, const char* name, DWORD type, const std::string& bytes,
                         HKEY root = HKEY_LOCAL_MACHINE) {
        // The size passed is that of bytes, with no NUL added, so a test can store text without
        // its terminator or data of another type.
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    static void SetText(const std::string& key, const char* name, const std::string& text,
                        HKEY root = HKEY_LOCAL_MACHINE) {
        // The NUL is added as a one-character string, since appending the literal "\0" would
        // append nothing.
        SetValue(key, name, REG_SZ, text + std::string(1, '\0'), root);
    }
    // An installed version under the default template: product version pv, component
    // version cv of Main, its RootDir folder.
    static void Install(const std::string& pv, const std::string& cv, const std::string& folder,
                        const std::string& component = "Main", const std::string& product = "Tracer") {
        // Install("5.1", "2.0", "C:\\TRACER\\") stores RootDir in
        // SOFTWARE\Quillfen\Tracer\5.1\Main\2.0\Setup. RegCreateKeyExA makes the missing keys on
        // the way.
        SetText("SOFTWARE\\Quillfen\\" + product + "\\" + pv + "\\" + component + "\\" + cv + "\\Setup", "RootDir",
                folder);
    }
    static void MakeFile(const std::string& windowsPath) {
        // The folder is the text before the last backslash: "C:\WITHFILE\TRACER.EXE" gives
        // "C:\WITHFILE". One level is made, and a folder already there is no failure.
        std::string folder = windowsPath.substr(0, windowsPath.rfind('\\'));
        CreateDirectoryA(folder.c_str(), nullptr);
        HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    static void SetField(char** field, const char* text) {
        // The old text is freed before the new one is copied, so text must not point into the
        // field being set.
        HeapFreeBlock(*field);
        *field = text ? DuplicateText(text) : nullptr;
    }
    // A new case: the list gone, the product named product at version (match code), and
    // component c not located.
    void Reset(const char* product, const char* version, DWORD match, Component* c) {
        // Frees the records, so pointers from earlier Record calls are dead and new records must
        // be added after this call. The component's template, value name, kind, required file and
        // display name are not touched and carry over to the next case. One component is reset per
        // call.
        FreeRecordList(list_);
        list_ = nullptr;
        SetField(&header->ProductName, product);
        SetField(&header->ProductVersion, version);
        SetField(&header->ProductKey, nullptr);
        SetField(&header->ProductVersionKey, nullptr);
        header->VersionMatch = match;
        SetField(&c->RootFolder, nullptr);
        SetField(&c->Key, nullptr);
        SetField(&c->Version, nullptr);
        c->VersionMatch = 0;
        c->Absent = 0;
    }
    void UseTemplate(Component* c, const char* locationTemplate, const char* value = nullptr, char kind = 0) {
        SetField(&c->LocationTemplate, locationTemplate);
        SetField(&c->LocationValue, value);
        c->LocationKind = kind;
    }

    TempMachine machine;
    HMODULE module_ = nullptr;
    PackageHeader* header = nullptr;
    Component* main = nullptr;
    ActionRecord* list_ = nullptr;
};

TEST_F(LocationTest, TheDefaultTemplateFindsProductAndComponent) {
    Install("5.1", "2.0", "C:\\TRACER\\");
    // This key is complete down to its RootDir value; what keeps it out is that "Beta" is not a
    // version.
    SetText(std::string(ProductBase) + "\\Beta\\Main\\2.0\\Setup", "RootDir", "C:\\BETA");
    ActionRecord* r = Record(main);
    ASSERT_EQ(Locate(), r);
    EXPECT_EQ(Str(main->RootFolder), "C:\\TRACER");  // without its final backslash
    // The value was read from the Setup key below, but Key ends at the component version, just as
    // ProductKey ends at the product version.
    EXPECT_EQ(Str(main->Key), "SOFTWARE\\Quillfen\\Tracer\\5.1\\Main\\2.0");
    EXPECT_EQ(Str(main->Version), "2.0");
    // The component had no version wanted; the one found is now recorded as an exact match.
    EXPECT_EQ(main->VersionMatch, static_cast<DWORD>(VersionSame));
    EXPECT_EQ(Str(main->DisplayName), "Main");
    EXPECT_EQ(Str(main->LocationValue), "RootDir");
    EXPECT_EQ(Str(header->ProductKey), "SOFTWARE\\Quillfen\\Tracer\\5.1");
    EXPECT_EQ(Str(header->ProductVersion), "5.1");
    EXPECT_EQ(Str(header->ProductVersionKey), "5.1");
    EXPECT_EQ(header->VersionMatch, static_cast<DWORD>(VersionSame));
    EXPECT_EQ(r->Type, static_cast<DWORD>(CreateDirectory));
}

// Shows the spellings a template name may have and where the search starts: the root named in
// front, in either case, or HKEY_LOCAL_MACHINE when none is. A doubled percent sign stands for
// one, so "%%Odd" is the key "%Odd". A name must fill its whole level, so "%P%x" does not find
// "T5x".
TEST_F(LocationTest, TemplateFormsAndRoots) {
    const struct {
        const char* locationTemplate;
        HKEY root;
        const char* key;  // where the value stands
        // Empty when the template has no product version level, since there is then no key to
        // name.
        const char* productKey;
        // "1.0" is also what a component gets when the template has no level for its version.
        const char* componentVersion;
        bool found;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\${PRODUCTNAME}\\%(COMPONENT)%", HKEY_CURRENT_USER, "Software\\T0\\Main", "",
         "1.0", true},
        {"hkey_local_machine\\Apps\\$P$\\$N", HKEY_LOCAL_MACHINE, "Apps\\T1\\Main", "", "1.0", true},
        {"Apps\\%P%\\%VERSION%\\%C%", HKEY_LOCAL_MACHINE, "Apps\\T2\\5.2\\3.1", "Apps\\T2\\5.2", "3.1", true},
        {"Apps\\%%Odd\\%P%", HKEY_LOCAL_MACHINE, "Apps\\%Odd\\T3", "", "1.0", true},
        {"Apps\\%P%\\%ROOTDIR%", HKEY_LOCAL_MACHINE, "Apps\\T4\\x", "", "1.0", false},  // not a template name
        {"Apps\\%P%x", HKEY_LOCAL_MACHINE, "Apps\\T5x", "", "1.0", false},
        {"HKEY_CURRENT_USER\\Apps\\$P$\\$N", HKEY_CURRENT_USER, "Apps\\T6\\Other", "", "1.0", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locationTemplate);
        // The registry keeps the keys of earlier cases, so each case has its own product. The
        // number is the case's position and also stands in its key (T0 to T6), so cases moved or
        // inserted need their keys renumbered.
        const std::string product = "T" + std::to_string(n++);
        Reset(product.c_str(), "5.1", VersionNewer, main);
        SetText(c.key, "Where", "C:\\FOUND", c.root);
        // Kind 'O' makes a failed search mark the component absent, where a required one would end
        // in a fatal report.
        UseTemplate(main, c.locationTemplate, "Where", 'O');
        ActionRecord* r = Record(main);
        ASSERT_NE(Locate(), nullptr);
        EXPECT_EQ(main->Absent, c.found ? 0 : 1);
        EXPECT_EQ(r->Type, static_cast<DWORD>(c.found ? CreateDirectory : Done));
        if (!c.found) continue;
        EXPECT_EQ(Str(main->RootFolder), "C:\\FOUND");
        EXPECT_EQ(Str(header->ProductKey), c.productKey);
        EXPECT_EQ(Str(main->Version), c.componentVersion);
    }
}

// With 2.0, 3.0, 3.1 and 9.0 installed, "3.0 or earlier" leaves 2.0 and 3.0 and takes 3.0, and
// "2.5 or earlier" leaves 2.0 alone. An empty wanted version admits all four, even with
// VersionSame, so 9.0 is taken.
TEST_F(LocationTest, VersionKeysQualifyByTheirMatchAndSilentTakesTheNewest) {
    const struct {
        const char* wanted;
        DWORD match;
        const char* chosen;  // the newest that qualifies
    } cases[] = {
        {"3.0", VersionNewer, "9.0"}, {"3.0", VersionOlder, "3.0"}, {"3.1", VersionSame, "3.1"},
        {"", VersionSame, "9.0"},     {"2.5", VersionOlder, "2.0"},
    };
    // Installed out of order, with "Beta" among them, so neither the order of creation nor a name
    // that is no version can give the expected answer.
    for (const char* v : {"3.0", "3.1", "9.0", "Beta", "2.0"}) Install(v, "1.0", std::string("C:\\V") + v);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wanted) + " " + std::to_string(c.match));
        Reset("Tracer", c.wanted, c.match, main);
        ASSERT_NE(Locate(), nullptr);
        EXPECT_EQ(Str(header->ProductVersion), c.chosen);
        EXPECT_EQ(Str(main->RootFolder), std::string("C:\\V") + c.chosen);
        EXPECT_EQ(Str(header->ProductKey), std::string(ProductBase) + "\\" + c.chosen);
    }
}

// Outside silent mode two matches need a page, and there is no frame to show it. Null comes back,
// and the wanted version and its match stay as they were, so nothing is half chosen.
TEST_F(LocationTest, AChoiceWithoutAFrameIsACancelThatChangesNothing) {
    SilentMode = 0;
    Install("3.0", "1.0", "C:\\A");
    Install("3.1", "1.0", "C:\\B");
    Reset("Tracer", "3.0", VersionNewer, main);
    EXPECT_EQ(Locate(), nullptr);
    EXPECT_EQ(main->RootFolder, nullptr);
    EXPECT_EQ(Str(header->ProductVersion), "3.0");
    EXPECT_EQ(header->VersionMatch, static_cast<DWORD>(VersionNewer));
}

// Both matches have product version 5.1, so the product leaves nothing to choose and the component
// version decides: 2.0 over 1.0.
TEST_F(LocationTest, EqualProductVersionsOfferTheComponentVersions) {
    Install("5.1", "1.0", "C:\\ONE");
    Install("5.1", "2.0", "C:\\TWO");
    Reset("Tracer", "5.1", VersionSame, main);
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(Str(main->Version), "2.0");
    EXPECT_EQ(Str(main->RootFolder), "C:\\TWO");
    EXPECT_EQ(Str(main->Key), std::string(ProductBase) + "\\5.1\\Main\\2.0");
}

// In silent mode the last match is taken. Of two equal versions that is the longer spelling,
// "3.00" after "3.0" or "1.00" after "1.0". In the third case 4.0 is newer than both and the
// choice narrows as usual.
TEST_F(LocationTest, AChoiceThatNarrowsNothingTakesTheMatchChosen) {
    // "3.0" and "3.00" are the same version: fixing either keeps both.
    const struct {
        std::vector<std::pair<const char*, const char*>> installed;  // product, component version
        const char* folder;
        const char* key;
    } cases[] = {
        {{{"3.0", "1.0"}, {"3.00", "1.0"}}, "C:\\P3.00C1.0", "\\3.00\\Main\\1.0"},
        {{{"5.1", "1.0"}, {"5.1", "1.00"}}, "C:\\P5.1C1.00", "\\5.1\\Main\\1.00"},
        {{{"3.0", "1.0"}, {"3.00", "1.0"}, {"4.0", "1.0"}}, "C:\\P4.0C1.0", "\\4.0\\Main\\1.0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string product = "N" + std::to_string(n++);
        SCOPED_TRACE(product);
        // The folder spells out both versions, so "C:\P3.00C1.0" tells which of two equal versions
        // was taken.
        for (const auto& [pv, cv] : c.installed)
            Install(pv, cv, std::string("C:\\P") + pv + "C" + cv, "Main", product);
        Reset(product.c_str(), "1.0", VersionNewer, main);
        ASSERT_NE(Locate(), nullptr);
        EXPECT_EQ(Str(main->RootFolder), c.folder);
        EXPECT_EQ(Str(main->Key), "SOFTWARE\\Quillfen\\" + product + c.key);
    }
}

// Which matches are kept depends on the order found, but their order in the result depends on the
// version: the name order puts "10.0" right after "1.0", while the result has 2.0 there.
TEST_F(LocationTest, ThirtyTwoMatchesAreKeptOldestFirst) {
    // Subkeys are enumerated by name ("1.0", "10.0", ..., "9.0"): the 33rd found is not kept.
    for (int v = 1; v <= 33; ++v) Install(std::to_string(v) + ".0", "1.0", "C:\\V" + std::to_string(v));
    Reset("Tracer", "", VersionSame, main);
    // SearchLocationTemplate is called directly below, so the name of the value to read is set
    // here.
    SetField(&main->LocationValue, "RootDir");
    LocationSearch s{};
    s.root = HKEY_LOCAL_MACHINE;
    ActionRecord* r = Record(main);
    EXPECT_EQ(SearchLocationTemplate(&s, r, "SOFTWARE\\Quillfen\\%P\\%V\\%N\\%C\\Setup", nullptr, nullptr), 1);
    // Must hold before the loop, which uses the count to index want, itself 32 entries long.
    ASSERT_EQ(s.count, MaxLocationMatches);
    std::vector<std::string> want;
    // Leaves out 9.0, the last by name. want[7] is "8.0" and want[8] is "10.0".
    for (int v = 1; v <= 33; ++v)
        if (v != 9) want.push_back(std::to_string(v) + ".0");
    for (int i = 0; i < s.count; ++i) {
        EXPECT_EQ(s.matches[i].productVersion, want[i]) << i;
        // Cuts the final ".0" to get the folder Install was given: "10.0" becomes "C:\V10".
        EXPECT_EQ(s.matches[i].folder, "C:\\V" + want[i].substr(0, want[i].size() - 2));
        EXPECT_EQ(s.matches[i].productKey, std::string(ProductBase) + "\\" + want[i]);
    }
    EXPECT_EQ(s.levels, 3);
    // Located silently: the last, the newest.
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(Str(header->ProductVersion), "33.0");
    EXPECT_EQ(Str(main->RootFolder), "C:\\V33");
}

// The value must be REG_SZ or REG_EXPAND_SZ, and its text must fit a folder buffer. Variables in
// an expandable text stay as written, a missing NUL is accepted, and a final backslash is dropped
// even from "C:\", which leaves "C:".
TEST_F(LocationTest, OnlyTextValuesThatFitAFolderMatch) {
    // The longest folder that matches: 259 characters and a NUL make 260, the value of MAX_PATH.
    const std::string fits(259, 'f');
    const struct {
        DWORD type;
        std::string bytes;
        const char* folder;  // null: no match
    } cases[] = {
        {REG_SZ, std::string("C:\\APP\\") + '\0', "C:\\APP"},
        {REG_EXPAND_SZ, std::string("%ProgramFiles%\\App") + '\0', "%ProgramFiles%\\App"},
        {REG_SZ, "C:\\NONUL", "C:\\NONUL"},  // stored without its NUL
        {REG_SZ, std::string("C:\\") + '\0', "C:"},
        {REG_SZ, fits + '\0', fits.c_str()},
        {REG_SZ, fits + "g" + '\0', nullptr},  // 260 characters
        {REG_SZ, fits + "g", nullptr},
        {REG_DWORD, std::string("\x01\x00\x00\x00", 4), nullptr},
        {REG_BINARY, "C:\\BIN", nullptr},
        {REG_MULTI_SZ, std::string("C:\\M") + '\0' + '\0', nullptr},
        {REG_SZ, std::string(513, 'x'), nullptr},  // more than the value buffer
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string product = "V" + std::to_string(n++);
        SCOPED_TRACE(product);
        SetValue("SOFTWARE\\Quillfen\\" + product + "\\5.1\\Main\\1.0\\Setup", "RootDir", c.type, c.bytes);
        Reset(product.c_str(), "5.1", VersionNewer, main);
        // Optional, so that a value that does not match shows as an absent component and Done
        // records, not as a report.
        main->LocationKind = 'O';
        ActionRecord* r = Record(main);
        ASSERT_NE(Locate(), nullptr);
        EXPECT_EQ(main->Absent, c.folder ? 0 : 1);
        EXPECT_EQ(r->Type, static_cast<DWORD>(c.folder ? CreateDirectory : Done));
        if (c.folder) EXPECT_EQ(Str(main->RootFolder), c.folder);
    }
}

// A folder read from the registry counts as a match when the required file is in it. Both versions
// satisfy "5.1 or later", but C:\NOFILE lacks TRACER.EXE.
TEST_F(LocationTest, TheRequiredFileChoosesTheFolder) {
    Install("5.1", "1.0", "C:\\NOFILE");
    Install("5.2", "1.0", "C:\\WITHFILE\\");
    MakeFile("C:\\WITHFILE\\TRACER.EXE");
    // The folder itself exists, so the missing file is what rules it out.
    CreateDirectoryA("C:\\NOFILE", nullptr);
    main->RequiredFile = DuplicateText("TRACER.EXE");
    Reset("Tracer", "5.1", VersionNewer, main);
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(Str(main->RootFolder), "C:\\WITHFILE");
    EXPECT_EQ(Str(header->ProductVersion), "5.2");

    // Missing in every folder: an optional component is absent, a required one reported.
    SetField(&main->RequiredFile, "MISSING.EXE");
    Reset("Tracer", "5.1", VersionNewer, main);
    main->LocationKind = 'O';
    // Two records of different types, to show that both records of an absent component become
    // Done.
    ActionRecord* first = Record(main, SetRegistryValue);
    ActionRecord* second = Record(main, InstallPackedFile);
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(first->Type, static_cast<DWORD>(Done));
    EXPECT_EQ(second->Type, static_cast<DWORD>(Done));
    Reset("Tracer", "5.1", VersionNewer, main);
    // Set after Reset, which clears the component's version.
    SetField(&main->Version, "1.0");
    main->VersionMatch = VersionSame;
    // Reset leaves the kind at 'O' from the case before; '-' makes the component required again,
    // so the same missing file now ends in a report.
    main->LocationKind = '-';
    FatalReport report = LocateExpectingReport();
    EXPECT_EQ(report.exitCode, 2);
    EXPECT_EQ(report.text,
              "To install this Extrakit, you must have version 1.0 of the Main component of Quillfen Tracer installed.");
}

// Components are located in record order, and the first one searched fixes the product version for
// those after it.
TEST_F(LocationTest, LaterComponentsAreSearchedUnderTheProductVersionFound) {
    Install("5.1", "1.0", "C:\\MAIN51");
    Install("5.2", "1.0", "C:\\MAIN52");
    for (const char* v : {"5.1", "5.2", "5.3"}) Install(v, "1.0", std::string("C:\\TOOLS") + v, "Tools");
    Component* tools = FindOrAddComponent(header, "Tools");

    // A component with a folder keeps it and fixes nothing.
    Reset("Tracer", "5.2", VersionOlder, tools);
    SetField(&main->RootFolder, "C:\\PRESET");
    Record(main);
    Record(tools);
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(Str(main->RootFolder), "C:\\PRESET");
    EXPECT_EQ(main->Key, nullptr);
    EXPECT_EQ(Str(tools->RootFolder), "C:\\TOOLS5.2");

    // Main, searched first, fixes the product version that binds Tools.
    Reset("Tracer", "5.0", VersionNewer, main);
    // The second call is for the component; the header fields are just set to the same values
    // again. Both calls come before the records, since each frees the list.
    Reset("Tracer", "5.0", VersionNewer, tools);
    Record(main);
    Record(tools);
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(Str(main->RootFolder), "C:\\MAIN52");
    // Tools 5.3 is installed and would satisfy "5.0 or later", but Main was found under 5.2 and
    // its match made that exact.
    EXPECT_EQ(Str(tools->RootFolder), "C:\\TOOLS5.2");
    EXPECT_EQ(Str(header->ProductVersion), "5.2");
}

TEST_F(LocationTest, AChildInstallTakesTheVersionsItsParentNamed) {
    // Zeroed, so the slots not written below read as empty texts.
    std::vector<BYTE> block(ChildRequestBlockSize, 0);
    auto slot = [&](int i, const char* text) {
        // Slot i starts i slot sizes after the first. The copy is unchecked, so the text and its
        // NUL must fit in one slot.
        std::strcpy(reinterpret_cast<char*>(block.data() + RequestTextSlotsOffset + i * RequestTextSlotSize), text);
    };
    block[RequestCommandOffset] = RequestInstall;
    slot(0, "3.0");
    // Slots 4 and 5 form a pair, a component name and its version. The name is matched without
    // regard to case: "main" is the component Main.
    slot(4, "main");
    slot(5, "1.0");
    // The location reads this same buffer, so the later change to slot 5 takes effect without
    // setting the pointer again.
    ChildRequestCopy = block.data();
    for (const char* pv : {"3.0", "3.1"})
        for (const char* cv : {"1.0", "2.0"}) Install(pv, cv, std::string("C:\\P") + pv + "C" + cv);
    // "3.0 or later" would admit 3.1 as well, and silent mode would take it; the parent's versions
    // narrow the four installed pairs to 3.0 with 1.0.
    Reset("Tracer", "3.0", VersionNewer, main);
    ASSERT_NE(Locate(), nullptr);
    EXPECT_EQ(Str(main->RootFolder), "C:\\P3.0C1.0");
    // A pair with no version leaves the component's versions open.
    slot(5, "");
    Reset("Tracer", "3.0", VersionNewer, main);
    ASSERT_NE(Locate(), nullptr);
    // The product version is still the parent's 3.0, but the component is free, so its newest
    // version, 2.0, is taken.
    EXPECT_EQ(Str(main->RootFolder), "C:\\P3.0C2.0");
}

// No product named "Nowhere" is installed, so the folder would have to be asked for. Without a
// page the location is cancelled: null comes back, no record that makes a folder is added, and the
// component stays without one.
TEST_F(LocationTest, APromptingComponentWithoutAFolderPageIsACancel) {
    Reset("Nowhere", "5.1", VersionNewer, main);
    main->LocationKind = 'P';
    ActionRecord* r = Record(main);
    EXPECT_EQ(Locate(), nullptr);
    EXPECT_EQ(r->Next, nullptr);
    EXPECT_EQ(main->RootFolder, nullptr);
}

// The report names the product when that is missing, and the component when the product is there
// without it. In these cases the exit code is 2, except for a chained install or a silent
// uninstall, which give 0; a silent install that is not chained still gives 2.
TEST_F(LocationTest, MissingProductOrComponentReportsAndExitCodes) {
    Install("5.1", "1.0", "C:\\APP");  // product present, component 2.0 not
    const struct {
        const char* product;
        DWORD match;
        const char* componentVersion;  // null: the product is missing
        // All four are assigned in each case, so no mode carries over from the case before.
        int uninstallMode, job, silent, chained;
        int exitCode;
        const char* text;
    } cases[] = {
        {"Gone", VersionNewer, nullptr, 0, 0, 0, 0, 2,
         "To install this Extrakit, you must have version 5.1 or later of Quillfen Tracer installed."},
        {"Gone", VersionOlder, nullptr, 0, 0, 0, 0, 2,
         "To install this Extrakit, you must have version 5.1 or earlier of Quillfen Tracer installed."},
        {"Gone", VersionSame, nullptr, 0, 0, 1, 0, 2,
         "To install this Extrakit, you must have version 5.1 of Quillfen Tracer installed."},
        {"Gone", VersionNewer, nullptr, 0, 0, 0, 1, 0,
         "To install this Extrakit, you must have version 5.1 or later of Quillfen Tracer installed."},
        {"Gone", VersionSame, nullptr, 1, 1, 1, 0, 0,
         "This Extrakit cannot be uninstalled because version 5.1 of Quillfen Tracer is no longer installed."},
        {"Gone", VersionSame, nullptr, 1, 1, 0, 0, 2,
         "This Extrakit cannot be uninstalled because version 5.1 of Quillfen Tracer is no longer installed."},
        {"Tracer", VersionNewer, "2.0", 0, 0, 0, 0, 2,
         "To install this Extrakit, you must have version 2.0 or later of the Main Part component of Quillfen Tracer "
         "installed."},
        {"Tracer", VersionSame, "2.0", 2, 2, 1, 0, 0,
         "This Extrakit cannot be uninstalled because version 2.0 of the Main Part component of Quillfen Tracer is no "
         "longer installed."},
    };
    // The reports use this name in place of "Main". Reset does not clear it, so it is set once for
    // all cases.
    SetField(&main->DisplayName, "Main Part");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // For a missing component the product is wanted as exactly 5.1, which is installed, and
        // the case's match goes to the component instead. It decides the wording: "or later", "or
        // earlier" or nothing after the version.
        Reset(c.product, "5.1", c.componentVersion ? VersionSame : c.match, main);
        if (c.componentVersion) {
            SetField(&main->Version, c.componentVersion);
            main->VersionMatch = c.match;
        }
        UninstallMode = c.uninstallMode;
        UninstallJob = c.job;
        SilentMode = c.silent;
        ChainedSetup = c.chained;
        FatalReport report = LocateExpectingReport();
        EXPECT_EQ(report.exitCode, c.exitCode);
        EXPECT_EQ(report.text, c.text);
    }
}

}  // namespace
