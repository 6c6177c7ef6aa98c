// The package header: every item and version gate, the refusals, and the writers.
#include <cstring>

#include "description/container.h"
#include "loader/loader_fixture.h"
#include "platform/process_state.h"
#include "winapi/winapi.h"

using namespace loader_test;
using namespace winapi;

namespace {

// Equals what OneRecordAt gives from format 0x20103 on. It serves the tests that keep the default
// format or go no lower than 0x30002.
const std::vector<Item> OneRecord = {B(KeepMarker), B('N'), B(0), B('R'), S("x")};
// Builds one record with just the bytes its format stores, because a byte too many would shift the
// text after it. Format 0x20002 gives marker, 'N', "x"; 0x20004 adds 'R' before the text; 0x20103
// puts the 0 between 'N' and 'R', so the order here is that of the file and not that of the gates.
std::vector<Item> OneRecordAt(uint32_t v) {
    std::vector<Item> items = {B(KeepMarker)};
    if (v >= 0x20001) items.push_back(B('N'));
    if (v >= 0x20103) items.push_back(B(0));
    if (v >= 0x20004) items.push_back(B('R'));
    items.push_back(S("x"));
    return items;
}

// What a load must yield at one format. The values are spelled out here and not computed from
// HeaderItems, so a gate moved there by mistake makes the test fail.
struct HeaderGate {
    // Major, minor and patch in one byte each: 0x2010A is format 2.1.10.
    uint32_t version;
    bool title;        // ProductTitle stored (else a copy of ProductName)
    bool restore;      // RestoreAttributes stored (else 'R')
    bool uninstallKey; // ProductUninstallKey stored (else empty)
    // Entries from this index up to PackageTableSize must load as empty strings, not as null
    // pointers.
    int tableSize;     // entries stored per table
};

// The gates of the header items, format by format.
const HeaderGate HeaderGates[] = {
    {0x10000, false, false, false, 8}, {0x20001, false, false, false, 8}, {0x20002, true, false, false, 8},
    {0x20106, true, false, false, 8},  {0x20107, true, true, false, 8},   {0x20109, true, true, false, 8},
    {0x2010A, true, true, true, 8},    {0x30000, true, true, true, 8},    {0x30001, true, true, true, 64},
    {0x30002, true, true, true, 64},
};

class HeaderTest : public LoaderTest {};

// Writes the same header at each format and checks every field against either its stored value or
// its fallback. Neighbouring formats such as 0x20106 and 0x20107 stand on both sides of a gate, so
// a gate that is off by one shows up.
TEST_F(HeaderTest, EveryItemIsReadAtEveryFormatGate) {
    for (const HeaderGate& g : HeaderGates) {
        SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << g.version);
        HeaderFields head;
        head.version = g.version;
        // Differs from the fallback 'R', so a stored byte can be told from a missing one.
        head.restore = '-';
        // The 37 filler bytes before the fields make the load fail unless the reader follows the
        // stored offset.
        WriteDescription("gate.swi", head, OneRecordAt(g.version), true, 37);
        ActionRecord* first = Load("gate.swi");
        ASSERT_NE(first, nullptr);
        PackageHeader* h = first->Header;
        EXPECT_EQ(FormatVersion, g.version);
        EXPECT_EQ(h->PackageKind, 'I');
        // HeaderItems writes no such value; the load itself has to set it.
        EXPECT_EQ(h->StagedNameCounter, 0xF000u);
        EXPECT_EQ(h->VersionMatch, 0x96u);
        // Six different characters in file order, so two swapped fields cannot pass unnoticed. The
        // 'R' here is UninstallEntryMode, not the restore byte that follows it in newer formats.
        EXPECT_EQ(std::string({h->UninstallEntryKind, h->UninstallDataMode, h->OptionByte3, h->UninstallEntryMode,
                               h->BackupCompression, h->OptionByte6}),
                  "UB3R96");
        EXPECT_EQ(h->RestoreAttributes, g.restore ? '-' : 'R');
        EXPECT_EQ(LoadedRestoreAttributes, h->RestoreAttributes);
        EXPECT_STREQ(h->HeaderText1, "builder");
        EXPECT_STREQ(h->ProductName, "Tracer");
        EXPECT_STREQ(h->ProductTitle, g.title ? "Quillfen Tracer" : "Tracer");
        EXPECT_STREQ(h->ProductVersion, "5.1");
        EXPECT_STREQ(h->PackageName, "PKG");
        EXPECT_STREQ(h->PackageDescription, "Description");
        EXPECT_STREQ(h->PackageDisplayName, "Display");
        EXPECT_STREQ(h->PackageText4, "Text4");
        EXPECT_STREQ(h->PackageVersion, "1.0");
        EXPECT_STREQ(h->PackageKindWord, "Extrakit");
        EXPECT_STREQ(h->BuildDate, "2026-01-01");
        EXPECT_STREQ(h->BackupComponent, "Main");
        EXPECT_STREQ(h->HeaderText2, "Text2");
        EXPECT_STREQ(h->ProductUninstallKey, g.uninstallKey ? "Tracer 5.1" : "");
        for (int i = 0; i < PackageTableSize; ++i) {
            const bool stored = i < g.tableSize;
            // Checked before the std::string below is built, which must not be given a null
            // pointer. At 0x30000 entry 8 is empty, at 0x30001 it is "A8".
            ASSERT_NE(h->ExemptPackagesA[i], nullptr);
            EXPECT_EQ(std::string(h->ExemptPackagesA[i]), stored ? "A" + std::to_string(i) : "");
            EXPECT_EQ(std::string(h->ExemptPackagesB[i]), stored ? "B" + std::to_string(i) : "");
            EXPECT_EQ(std::string(h->PackageListC[i]), stored ? "C" + std::to_string(i) : "");
        }
        // The count byte 2 must give exactly two nodes in file order, each taking three strings:
        // title pattern, class pattern, display name.
        ASSERT_NE(h->RunningProgramList, nullptr);
        ASSERT_NE(h->RunningProgramList->Next, nullptr);
        EXPECT_EQ(h->RunningProgramList->Next->Next, nullptr);
        EXPECT_STREQ(h->RunningProgramList->TitlePattern, "Tracer*");
        EXPECT_STREQ(h->RunningProgramList->ClassPattern, "QFTracer");
        EXPECT_STREQ(h->RunningProgramList->Next->DisplayName, "Notepad");
        // The record after the header proves that exactly the header's bytes were read.
        EXPECT_EQ(first->Type, static_cast<DWORD>(KeepMarker));
        EXPECT_STREQ(first->Text, "x");
        EXPECT_EQ(first->Next, nullptr);
    }
}

// The whole word has to match, without regard to case: "Mendkits" and "mendk" rule out a
// comparison by prefix in either direction.
TEST_F(HeaderTest, KindWordSetsMendkitOnlyForMendOrMendkit) {
    const struct {
        const char* word;
        int mendkit;
    } cases[] = {{"mendkit", 1}, {"MENDKIT", 1}, {"Mend", 1}, {"Mendkits", 0}, {"Extrakit", 0}, {"mendk", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // SetUp clears the flag once per test, not per case, so a 1 left by "Mend" could otherwise
        // reach the "Mendkits" case.
        MendkitPackage = 0;
        HeaderFields head;
        head.kindWord = c.word;
        WriteDescription("kind.swi", head, OneRecord);
        ASSERT_NE(Load("kind.swi"), nullptr);
        EXPECT_EQ(MendkitPackage, c.mendkit);
    }
}

// The kind must fit the mode ('I' for installing, 'U' for uninstalling) and the format may not
// exceed 0x30002. Both refusals share message 11007 and exit code 2.
TEST_F(HeaderTest, RefusalsEndWithTheirMessages) {
    struct Case {
        const char* what;
        char kind;
        uint32_t version;
        int uninstallMode;
        uint32_t message;
    } cases[] = {
        {"uninstall data given to the installer", 'U', 0x30002, 0, 11007},
        {"a package given to the uninstaller", 'I', 0x30002, 1, 11007},
        {"format 3.0.3", 'I', 0x30003, 0, 11007},
        {"format 4.0.0", 'I', 0x40000, 0, 11007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for each case, so that the two format cases run with mode 0 again and fail by their
        // version, not by their kind.
        UninstallMode = c.uninstallMode;
        HeaderFields head;
        head.kind = c.kind;
        head.version = c.version;
        WriteDescription("refused.swi", head, OneRecord);
        FatalReport report = LoadExpectingFatal("refused.swi");
        EXPECT_EQ(report.exitCode, 2);
        EXPECT_TRUE(IsReportOf(report, c.message)) << report.text;
    }
}

TEST_F(HeaderTest, WrongMagicIsNotAPackage) {
    // A container whose first payload string is not the magic.
    BufferedFile* f = OpenBufferedFile(WinPath("magic.swi").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, 0, nullptr);
    WriteDescriptionTextHeader(f, InstallationKindText);
    // As long as the real magic and different in the last letter alone, so a check of the length
    // or of a shorter prefix would miss it.
    WriteDescriptionBytesForVersion(f, "QFSetwrightPackagX", 18, 0);
    WriteDescriptionByte(f, 'I');
    WriteDescriptionByte(f, 0);
    // Sealed like a proper description, which leaves the magic as the thing to refuse.
    ASSERT_EQ(SealDescription(f), 1);
    CloseBufferedFile(f);
    FatalReport report = LoadExpectingFatal("magic.swi");
    EXPECT_EQ(report.exitCode, 2);
    EXPECT_TRUE(IsReportOf(report, 11037)) << report.text;
}

// Passing an existing header to the load changes the message for a format that is too new: 11070
// here, where a first load reports 11007.
TEST_F(HeaderTest, ReadingTheInstalledVersionUsesItsOwnRefusal) {
    HeaderFields head;
    WriteDescription("new.swi", head, OneRecord);
    ActionRecord* package = Load("new.swi");
    ASSERT_NE(package, nullptr);
    // Mode and kind agree, so the format 3.0.3 is what gets refused.
    UninstallMode = 1;
    head.kind = 'U';
    head.version = 0x30003;
    WriteDescription("old.swu", head, OneRecord);
    FatalReport report = LoadExpectingFatal("old.swu", package->Header);
    EXPECT_TRUE(IsReportOf(report, 11070)) << report.text;
}

// Follows a header from an old package into uninstall data and back. Format 2.0.1 stores no title,
// restore byte or uninstall key and 8 entries per table; the data written from it is format 3.0.2,
// so the fallbacks filled in by the first load are now stored values.
TEST_F(HeaderTest, WrittenUninstallDataReadsBackAsFormat302KindU) {
    // A header as a package of format 2.0.1 gave it, written into uninstall data.
    HeaderFields head;
    head.version = 0x20001;
    WriteDescription("pkg.swi", head, OneRecordAt(0x20001));
    ActionRecord* first = Load("pkg.swi");
    ASSERT_NE(first, nullptr);
    PackageHeader* h = first->Header;
    // The header owns its entries, and TearDown frees it, so the old text is released and a heap
    // copy takes its place. Index 40 lies beyond the 8 entries that format 2.0.1 stores, which
    // proves that the writer puts out the full tables.
    HeapFreeBlock(h->ExemptPackagesA[40]);
    h->ExemptPackagesA[40] = DuplicateText("Late entry");

    BufferedFile* f = OpenBufferedFile(WinPath("data.swu").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, 0, nullptr);
    OpenDescriptionHandle = f;
    WriteDescriptionStart(f, h);
    // Backup data between the placeholder and the header fields is skipped by the reader.
    SeekDescription(f, TellDescription());
    for (int i = 0; i < 700; ++i) WriteDescriptionByte(f, static_cast<uint8_t>(i * 7));
    WritePackageHeader(f, h);
    // Lives on the stack and is not passed to FreeRecordList, so its text may point to a literal.
    ActionRecord r{};
    r.Type = KeepMarker;
    r.Phase = 'E';
    r.Scope = 'U';
    r.Resolved = 'R';
    r.Text = const_cast<char*>("kept");
    ASSERT_EQ(WriteRecordFields(f, &r, 0x30002), 1);
    // A zero in place of a record type ends the list.
    WriteDescriptionByte(f, 0);
    ASSERT_EQ(SealDescription(f), 1);
    CloseBufferedFile(f);
    // TearDown closes whatever handle is still set here, so it must not keep one that is already
    // closed.
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;

    UninstallMode = 1;
    // The origin passed here is not in the file; it must turn up in the Origin of the loaded
    // record.
    ActionRecord* back = Load("data.swu", nullptr, 'U');
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(FormatVersion, 0x30002u);
    EXPECT_EQ(back->Header->PackageKind, 'U');
    EXPECT_STREQ(back->Header->ProductTitle, "Tracer");
    EXPECT_STREQ(back->Header->ExemptPackagesA[7], "A7");
    EXPECT_STREQ(back->Header->ExemptPackagesA[40], "Late entry");
    EXPECT_STREQ(back->Header->ProductUninstallKey, "");
    EXPECT_EQ(back->Header->RestoreAttributes, 'R');
    EXPECT_EQ(back->Phase, 'E');
    EXPECT_EQ(back->Scope, 'U');
    EXPECT_EQ(back->Origin, 'U');
    EXPECT_STREQ(back->Text, "kept");
}

// Loads a hand-made file and writes it again from memory at the same format. Values that the load
// filled in must be left out: at 0x10000 the header holds a title and 64 entries per table, but no
// title and 8 entries may be written.
TEST_F(HeaderTest, HeaderWriterEmitsTheItemsOfEachFormat) {
    // The writer's bytes equal the hand-made items of the same format, byte for byte.
    for (const HeaderGate& g : HeaderGates) {
        SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << g.version);
        HeaderFields head;
        head.version = g.version;
        WriteDescription("hand.swi", head, OneRecordAt(g.version));
        ActionRecord* first = Load("hand.swi");
        ASSERT_NE(first, nullptr);

        BufferedFile* f = OpenBufferedFile(WinPath("written.swi").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, 0, nullptr);
        WriteDescriptionStartFor(f, 'I', InstallationKindText, g.version);
        WritePackageHeaderFor(f, first->Header, g.version);
        // The record has gates of its own, so it needs the same version as the header.
        ASSERT_EQ(WriteRecordFields(f, first, g.version), 1);
        WriteDescriptionByte(f, 0);
        ASSERT_EQ(SealDescription(f), 1);
        CloseBufferedFile(f);
        // Compares the complete files, so the text header, the field offset and the results of
        // sealing must agree too. Both are closed by now.
        EXPECT_EQ(testing_support::ReadHostFile(HostPath("written.swi")),
                  testing_support::ReadHostFile(HostPath("hand.swi")));
    }
}

}  // namespace
