// The record catalogue at every format gate: each row states the stream items of one
// record at one format version and what the loader must make of them. A sentinel record
// after it proves that exactly those items were read; the writer must produce the same
// bytes from the loaded record.
#include <functional>

#include "description/container.h"
#include "loader/loader_fixture.h"
#include "winapi/winapi.h"

using namespace loader_test;
using namespace winapi;

namespace {

// Type byte and the common bytes the version carries ('S', 'U', 'R').
std::vector<Item> Head(uint32_t type, uint32_t v) {
    // Phase, Scope and Resolved stand in this order although Scope has the highest gate: 0x20003
    // gives the type and 'S', 0x20004 gives the type, 'S' and 'R', and from 0x20103 on 'U' stands
    // between those two.
    std::vector<Item> items = {B(type)};
    if (v >= 0x20001) items.push_back(B('S'));
    if (v >= 0x20103) items.push_back(B('U'));
    if (v >= 0x20004) items.push_back(B('R'));
    return items;
}

// One row of the catalogue. EveryTypeReadsItsFieldsAtItsFormat puts fields behind the common bytes
// from Head, loads the file and hands the resulting record to check, so fields must hold just what
// follows the common bytes, in stream order.
struct GateCase {
    const char* what;
    uint32_t version;
    uint32_t type;
    std::vector<Item> fields;
    std::function<void(const ActionRecord&)> check;
};

// Keeps null apart from an empty text: building a std::string from a null pointer is undefined,
// and some rows expect null where others expect "".
std::string Str(const char* t) { return t ? t : "<null>"; }

const std::string Long245(245, 'q');
const std::string Long4000(4000, 'w');

// Versions pack major, minor and patch into one byte each: 0x2010B is 2.1.11. Several gates are
// pinned by rows directly on both sides, such as 0x20107 and 0x20108 for the ValueType byte of
// AskUser.
std::vector<GateCase> Cases() {
    return {
        {"AskUser before 2.1.8: byte Param, no ValueType", 0x20107, AskUser, {B(0x24), S("cap"), S("ask")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Param, 0x24u);
             EXPECT_EQ(r.ValueType, 0u);
             EXPECT_EQ(Str(r.Name), "cap");
             EXPECT_EQ(Str(r.Text), "ask");
         }},
        {"AskUser 2.1.8: ValueType byte", 0x20108, AskUser, {B(0xFF), B(3), S("cap"), S("ask")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Param, 0xFFu);
             EXPECT_EQ(r.ValueType, 3u);
         }},
        {"AskUser 2.1.11: 32-bit Param", 0x2010B, AskUser, {U(0x1024), B(9), S("cap"), S("ask")},
         [](const ActionRecord& r) {
             // 0x1024 does not fit in a byte, so a loader still using the byte form here would
             // lose its upper part and misread the items after it.
             EXPECT_EQ(r.Param, 0x1024u);
             EXPECT_EQ(r.ValueType, 9u);
         }},
        {"If 0x12 carries a checksum", 0x30002, If, {B(0x12), S("f"), U(0xDEADBEEF)},
         [](const ActionRecord& r) {
             // The Param byte decides what follows Text: a checksum for 0x12, SourcePath for 0x10
             // and 0x13, ValueType for 0x14, Name and Data for 0x2D, Name and SourcePath for 200,
             // and nothing for 0x15 and 0x2E.
             EXPECT_EQ(r.Param, 0x12u);
             EXPECT_EQ(Str(r.Text), "f");
             EXPECT_EQ(r.Checksum, 0xDEADBEEFu);
         }},
        {"If 0x15 carries only its text", 0x30002, If, {B(0x15), S("t")},
         [](const ActionRecord& r) {
             // Fields absent from the stream must stay zero or null, not carry over values of an
             // earlier record.
             EXPECT_EQ(r.Checksum, 0u);
             EXPECT_EQ(r.SourcePath, nullptr);
         }},
        {"IfNot 0x10 carries SourcePath", 0x30002, IfNot, {B(0x10), S("t"), S("src")},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.SourcePath), "src"); }},
        {"If 0x13 carries SourcePath", 0x20000, If, {B(0x13), S("t"), S("src")},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.SourcePath), "src"); }},
        {"If 0x14 carries a 32-bit ValueType", 0x30002, If, {B(0x14), S("t"), U(7)},
         [](const ActionRecord& r) { EXPECT_EQ(r.ValueType, 7u); }},
        {"If 0x2D carries Name and Data", 0x30002, If, {B(0x2D), S("t"), S("n"), S("d")},
         [](const ActionRecord& r) {
             EXPECT_EQ(Str(r.Name), "n");
             EXPECT_EQ(Str(r.Data), "d");
         }},
        {"If 200 carries Name and SourcePath", 0x30002, If, {B(200), S("t"), S("n"), S("s")},
         [](const ActionRecord& r) {
             EXPECT_EQ(Str(r.Name), "n");
             EXPECT_EQ(Str(r.SourcePath), "s");
         }},
        {"If 0x2E carries nothing more", 0x30002, If, {B(0x2E), S("t")},
         [](const ActionRecord& r) { EXPECT_EQ(r.Name, nullptr); }},
        {"SetVariable", 0x30002, SetVariable, {B(4), B(0x30), S("t")},
         [](const ActionRecord& r) {
             // ValueType comes before Param here, the reverse of AskUser; the two bytes differ, so
             // a swap would show.
             EXPECT_EQ(r.ValueType, 4u);
             EXPECT_EQ(r.Param, 0x30u);
         }},
        {"SetComponentVersion", 0x30002, SetComponentVersion, {B(0x97), S("2.0")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Param, 0x97u);
             EXPECT_EQ(Str(r.Text), "2.0");
         }},
        {"SetComponentLocation before 2.0.0: Options '-'", 0x10200, SetComponentLocation, {S("tpl"), S("val"), S("req")},
         [](const ActionRecord& r) {
             // The stream has no flag byte at this version, so the loader itself must supply '-';
             // the last of the three texts lands in SourcePath.
             EXPECT_EQ(r.Options, '-');
             EXPECT_EQ(Str(r.Name), "tpl");
             EXPECT_EQ(Str(r.SourcePath), "req");
         }},
        {"SetComponentLocation 2.0.0: flag byte", 0x20000, SetComponentLocation, {B('X'), S("tpl"), S("val"), S("")},
         [](const ActionRecord& r) { EXPECT_EQ(r.Options, 'X'); }},
        {"AbortInstall before 2.0.5", 0x20004, AbortInstall, {},
         [](const ActionRecord& r) { EXPECT_EQ(r.ValueSize, 0xFFFFu); }},
        {"AbortInstall 2.0.5", 0x20005, AbortInstall, {U(9)}, [](const ActionRecord& r) { EXPECT_EQ(r.ValueSize, 9u); }},
        {"InstallFile before 1.2.0: no time", 0x10100, InstallFile, {S("n"), S("d")},
         [](const ActionRecord& r) {
             EXPECT_EQ(Str(r.Data), "d");
             EXPECT_EQ(r.Text, nullptr);
             EXPECT_EQ(r.FileTime[0] | r.FileTime[1], 0u);
         }},
        {"InstallFile 1.2.0: file time", 0x10200, InstallFile, {S("n"), S("d"), U(0x01D00000), U(0x12345678)},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Text, nullptr);
             EXPECT_EQ(r.FileTime[0], 0x01D00000u);
             EXPECT_EQ(r.FileTime[1], 0x12345678u);
             EXPECT_EQ(r.Attributes, 0u);
         }},
        {"InstallFileConfirm 2.0.2: third text", 0x20002, InstallFileConfirm, {S("n"), S("d"), S("1.2"), U(1), U(2)},
         [](const ActionRecord& r) {
             // At 2.0.2 the third text is stored but the attributes are not, so they must read as
             // 0; the ReplaceFile row at 2.0.3 has both.
             EXPECT_EQ(Str(r.Text), "1.2");
             EXPECT_EQ(r.Attributes, 0u);
         }},
        {"ReplaceFile 2.0.3: attributes", 0x20003, ReplaceFile, {S("n"), S("d"), S("t"), U(1), U(2), U(0x21)},
         [](const ActionRecord& r) { EXPECT_EQ(r.Attributes, 0x21u); }},
        {"RestoreFile before 1.2.0", 0x10100, RestoreFile, {U(0x300), U(40), U(77), S("d")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.DataOffset, 0x300u);
             EXPECT_EQ(r.DataLength, 40u);
             EXPECT_EQ(r.OldSize, 77u);
             EXPECT_EQ(Str(r.Data), "d");
         }},
        {"RestoreFile 2.0.3", 0x20003, RestoreFile, {U(1), U(2), U(3), S("d"), U(4), U(5), U(6)},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.FileTime[1], 5u);
             EXPECT_EQ(r.Attributes, 6u);
         }},
        {"DeleteFile", 0x30002, DeleteFile, {S("d")}, [](const ActionRecord& r) { EXPECT_EQ(Str(r.Data), "d"); }},
        {"MoveFile", 0x30002, MoveFile, {S("n"), S("d")}, [](const ActionRecord& r) { EXPECT_EQ(Str(r.Name), "n"); }},
        {"CreateShortcut before 2.1.2", 0x20101, CreateShortcut, {S("t"), S("n"), S("d")},
         [](const ActionRecord& r) { EXPECT_EQ(r.Extra[0], nullptr); }},
        {"CreateShortcut 2.1.2: two more texts", 0x20102, CreateShortcut, {S("t"), S("n"), S("d"), S("e0"), S("e1")},
         [](const ActionRecord& r) {
             EXPECT_EQ(Str(r.Extra[0]), "e0");
             EXPECT_EQ(Str(r.Extra[1]), "e1");
         }},
        {"OpenRegistryKey", 0x30002, OpenRegistryKey, {B(201), S("n"), S("d")},
         [](const ActionRecord& r) { EXPECT_EQ(r.Root, 201u); }},
        {"SetRegistryValue 2.1.4: byte size, no flag byte", 0x20104, SetRegistryValue, {B(1), B(5), S("nm"), S("abcde")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Options, 0);
             EXPECT_EQ(r.ValueType, 1u);
             EXPECT_EQ(r.ValueSize, 5u);
             // Six bytes are compared for a size of five: a zero must follow the data, outside
             // ValueSize, so that the data can also be used as text.
             EXPECT_EQ(std::string(r.Data, 6), std::string("abcde\0", 6));
         }},
        {"SetRegistryValueFixed 2.1.5: flag byte and 32-bit size", 0x20105, SetRegistryValueFixed,
         {B(2), B(3), U(4), S("nm"), S(std::string("\x01\x00\x02\x03", 4))},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Options, 2);
             EXPECT_EQ(r.ValueSize, 4u);
             // The data holds a zero as its second byte, where a text comparison would stop;
             // building both strings with a length compares the four bytes and the zero added
             // after them.
             EXPECT_EQ(std::string(r.Data, 5), std::string("\x01\x00\x02\x03\x00", 5));
         }},
        {"DeleteRegistryKeyTree", 0x30002, DeleteRegistryKeyTree, {B(200), S("d")},
         [](const ActionRecord& r) { EXPECT_EQ(r.Root, 200u); }},
        {"SetUninstallDataValue", 0x30002, SetUninstallDataValue, {S("nm")},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Name), "nm"); }},
        {"AddToolMenuEntry before 3.0.0: empty extras", 0x2010D, AddToolMenuEntry, {S("n"), S("d"), S("s"), S("t")},
         [](const ActionRecord& r) {
             EXPECT_EQ(Str(r.TargetPath), "t");
             // Before 3.0.0 the extras must be empty texts, not null, which Str would show as
             // "<null>". CreateShortcut before 2.1.2 differs: its Extra[0] stays null.
             EXPECT_EQ(Str(r.Extra[0]), "");
             EXPECT_EQ(Str(r.Extra[1]), "");
         }},
        {"AddToolMenuEntry 3.0.0", 0x30000, AddToolMenuEntry, {S("n"), S("d"), S("s"), S("t"), S("a"), S("b")},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Extra[1]), "b"); }},
        {"InstallPackedFile 2.0.1: no third text, no attributes", 0x20001, InstallPackedFile,
         {U(0x200), U(30), U(99), S("n"), S("d"), U(1), U(2)},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.DataOffset, 0x200u);
             EXPECT_EQ(r.NewSize, 99u);
             EXPECT_EQ(r.Text, nullptr);
             EXPECT_EQ(r.FileTime[0], 1u);
         }},
        {"ReplacePackedFile 3.0.2", 0x30002, ReplacePackedFile, {U(1), U(2), U(3), S("n"), S("d"), S("t"), U(4), U(5), U(6)},
         [](const ActionRecord& r) { EXPECT_EQ(r.Attributes, 6u); }},
        {"InstallFileReversible has no gates", 0x10000, InstallFileReversible,
         {B(7), U(1), U(2), U(3), S("n"), S("d"), S("t"), U(4), U(5), U(6)},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.Options, 7);
             EXPECT_EQ(Str(r.Text), "t");
             EXPECT_EQ(r.Attributes, 6u);
         }},
        {"RunProgram before 2.1.13: ValueSize 5", 0x2010C, RunProgram, {B(1), S("cmd")},
         [](const ActionRecord& r) {
             // 5 is what the loader puts in when the stream has no value; the next row stores 0
             // and must get 0, so a stored zero is not taken as missing.
             EXPECT_EQ(r.ValueSize, 5u);
             EXPECT_EQ(Str(r.Text), "cmd");
         }},
        {"RunProgram 2.1.13", 0x2010D, RunProgram, {B(1), U(0), S("cmd")},
         [](const ActionRecord& r) { EXPECT_EQ(r.ValueSize, 0u); }},
        {"OpenDocument", 0x30002, OpenDocument, {B(3), S("doc")}, [](const ActionRecord& r) { EXPECT_EQ(r.Options, 3); }},
        {"CallDllFunction 3.0.0: two extras", 0x30000, CallDllFunction,
         {B(0), U(1), U(2), S("t"), S("n"), S("d"), S("s"), S("g"), S("x0"), S("x1")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.ValueType, 1u);
             EXPECT_EQ(Str(r.Extra[1]), "x1");
             // 3.0.0 stores two extras, so the third stays null; the next row stores seven and
             // checks the last, which would be wrong if one were skipped.
             EXPECT_EQ(r.Extra[2], nullptr);
         }},
        {"CallDllFunction 3.0.1: seven extras", 0x30001, CallDllFunction,
         {B(0), U(1), U(2), S("t"), S("n"), S("d"), S("s"), S("g"), S("x0"), S("x1"), S("x2"), S("x3"), S("x4"),
          S("x5"), S("x6")},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Extra[6]), "x6"); }},
        {"InstallPackageQuiet", 0x30002, InstallPackageQuiet, {B(1), S("t"), S("n")},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Name), "n"); }},
        {"SpaceHint", 0x30002, SpaceHint, {U(2), U(4096), S("C:\\")},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.ValueSize, 2u);
             EXPECT_EQ(r.NewSize, 4096u);
         }},
        {"ExtractTempFile", 0x30002, ExtractTempFile,
         {U(0x1002), U(1), U(2), U(3), S("n"), S("d"), S("t"), U(4), U(5), U(6)},
         [](const ActionRecord& r) {
             EXPECT_EQ(r.ValueSize, 0x1002u);
             EXPECT_EQ(r.DataLength, 2u);
             EXPECT_EQ(Str(r.Text), "t");
         }},
        {"EndIf has no fields", 0x30002, EndIf, {}, [](const ActionRecord& r) { EXPECT_EQ(r.Text, nullptr); }},
        {"a one-byte length 0xF5 before 2.0.0 means 245 bytes", 0x10000, KeepMarker, {S(Long245)},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Text), Long245); }},
        {"from 2.0.0 a text of 245 bytes has a two-byte length", 0x20000, KeepMarker, {S(Long245)},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Text), Long245); }},
        {"a text of 4000 bytes has a three-byte length", 0x30002, KeepMarker, {S(Long4000)},
         [](const ActionRecord& r) { EXPECT_EQ(Str(r.Text), Long4000); }},
    };
}

class RecordGateTest : public LoaderTest {};

// Each row makes a round trip: written by hand and loaded, then written again by the program's own
// writer and compared byte for byte with the hand-made file. The first half catches a field read
// wrongly, the second a field written at a version that does not carry it.
TEST_F(RecordGateTest, EveryTypeReadsItsFieldsAtItsFormat) {
    for (const GateCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const uint32_t v = c.version;
        // A component must come first, since SetComponentLocation is refused without one; it also
        // makes the record under test the second of three.
        std::vector<Item> items = Head(BeginComponent, v);
        items.push_back(S("Main"));
        for (const Item& i : Head(c.type, v)) items.push_back(i);
        items.insert(items.end(), c.fields.begin(), c.fields.end());
        for (const Item& i : Head(KeepMarker, v)) items.push_back(i);
        items.push_back(S("END"));
        HeaderFields head;
        head.version = v;
        WriteDescription("gate.swi", head, items);

        std::vector<ActionRecord*> records = ToVector(Load("gate.swi"));
        // An ASSERT, because records[1] and records[2] are used below; a failure ends the whole
        // test, not just this row.
        ASSERT_EQ(records.size(), 3u);
        const ActionRecord& r = *records[1];
        EXPECT_EQ(r.Type, c.type);
        // Common bytes stored from 2.0.1 (Phase), 2.1.3 (Scope) and 2.0.4 (Resolved).
        EXPECT_EQ(r.Phase, v >= 0x20001 ? 'S' : 'N');
        EXPECT_EQ(r.Scope, v >= 0x20103 ? 'U' : 0);
        EXPECT_EQ(r.Resolved, v >= 0x20004 ? 'R' : '-');
        EXPECT_EQ(r.Origin, 'I');
        c.check(r);
        EXPECT_EQ(records[2]->Type, static_cast<DWORD>(KeepMarker));
        EXPECT_EQ(Str(records[2]->Text), "END");

        // The writer gives back the very same file.
        BufferedFile* f = OpenBufferedFile(WinPath("written.swi").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, 0, nullptr);
        // The parts must go out in the order WriteDescription uses: start, header, records, the
        // ending 0, and the seal once nothing more is written.
        WriteDescriptionStartFor(f, 'I', InstallationKindText, v);
        WritePackageHeaderFor(f, r.Header, v);
        // The loaded records carry defaults the stream did not have, such as ValueSize 5 of
        // RunProgram at 0x2010C. The writer has to leave these out at version v, or the files
        // differ.
        for (ActionRecord* each : records) ASSERT_EQ(WriteRecordFields(f, each, v), 1);
        WriteDescriptionByte(f, 0);
        ASSERT_EQ(SealDescription(f), 1);
        CloseBufferedFile(f);
        EXPECT_EQ(testing_support::ReadHostFile(HostPath("written.swi")),
                  testing_support::ReadHostFile(HostPath("gate.swi")));
    }
}

// Phase codes below 0x20 become 'N' while 0x20 itself stays, and 0xC1, negative as a signed char,
// becomes 'N' too. Resolved keeps only an exact 'R'; 'r', 'x' and 0 turn into '-'.
TEST_F(RecordGateTest, CommonBytesAreNormalised) {
    const struct {
        int phase;
        int resolved;
        char wantPhase;
        char wantResolved;
    } cases[] = {{0x05, 'R', 'N', 'R'}, {0xC1, 'r', 'N', '-'}, {'S', 'x', 'S', '-'}, {'E', 0, 'E', '-'},
                 {0x1F, '-', 'N', '-'}, {0x20, 'R', 0x20, 'R'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        HeaderFields head;
        WriteDescription("common.swi", head, {B(Done), B(c.phase), B('N'), B(c.resolved)});
        ActionRecord* r = Load("common.swi");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->Phase, c.wantPhase);
        EXPECT_EQ(r->Resolved, c.wantResolved);
        EXPECT_EQ(r->Scope, 'N');
    }
}

TEST_F(RecordGateTest, Format203HasNoScopeByte) {
    HeaderFields head;
    head.version = 0x20003;
    // Type, Phase and then at once the text: a loader that took a Scope byte here would swallow
    // the length of "a" and lose its place before the second record.
    WriteDescription("v203.swi", head, {B(DeleteFile), B('E'), S("a"), B(DeleteFile), B('S'), S("b")});
    std::vector<ActionRecord*> r = ToVector(Load("v203.swi"));
    ASSERT_EQ(r.size(), 2u);
    for (ActionRecord* each : r) {
        EXPECT_EQ(each->Scope, 0);
        EXPECT_EQ(each->Resolved, '-');
    }
    EXPECT_EQ(r[1]->Phase, 'S');
    EXPECT_STREQ(r[1]->Data, "b");
}

TEST_F(RecordGateTest, RegistryDataOf300BytesReadsBackWhole) {
    std::string data;
    // The cast wraps at 256, giving bytes 0 to 255 and then 0 to 43, so the data holds zeros and
    // high bytes, and its size is more than one byte could store.
    for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i));
    HeaderFields head;
    WriteDescription("reg.swi", head, {B(SetRegistryValue), B('N'), B(0), B('R'), B(0), B(3), U(300), S("Blob"), S(data)});
    ActionRecord* r = Load("reg.swi");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ValueSize, 300u);
    EXPECT_EQ(std::string(r->Data, 300), data);
    // Index 300 is one past the data: the ending zero is there but not counted in ValueSize.
    EXPECT_EQ(r->Data[300], 0);
}

TEST_F(RecordGateTest, RegistryDataShorterThanItsSizeIsZeroFilled) {
    // An earlier, longer text in the shared buffer must not show through.
    HeaderFields head;
    WriteDescription("short.swi", head,
                     {B(KeepMarker), B('N'), B(0), B('R'), S(std::string(64, 'z')), B(SetRegistryValue), B('N'), B(0),
                      B('R'), B(0), B(3), U(40), S("Blob"), S("abc")});
    std::vector<ActionRecord*> r = ToVector(Load("short.swi"));
    ASSERT_EQ(r.size(), 2u);
    // 41 bytes: the three stored ones, 37 zeros up to the size of 40, and the ending zero.
    EXPECT_EQ(std::string(r[1]->Data, 41), "abc" + std::string(38, '\0'));
}

TEST_F(RecordGateTest, ListsEndAtZeroOrAtTheEndOfTheFile) {
    HeaderFields head;
    // Without the final 0 the file stops right behind Done; that counts as the end of the list,
    // and both records are kept.
    WriteDescription("open.swi", head, {B(DeleteFile), B('N'), B(0), B('R'), S("a"), B(Done), B('N'), B(0), B('R')},
                     /*terminate=*/false);
    std::vector<ActionRecord*> r = ToVector(Load("open.swi"));
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1]->Type, static_cast<DWORD>(Done));

    // With no records the first type byte is already the final 0, so the list is null even though
    // the file is valid.
    WriteDescription("empty.swi", head, {});
    EXPECT_EQ(Load("empty.swi"), nullptr);
}

// A container that fails its checks gives a null list without a fatal report, unlike bad records
// in a sound container, which end the load with one.
TEST_F(RecordGateTest, DamagedContainerGivesNoList) {
    HeaderFields head;
    WriteDescription("bad.swi", head, {B(DeleteFile), B('N'), B(0), B('R'), S("a")});
    std::string bytes = testing_support::ReadHostFile(HostPath("bad.swi"));
    // Changing one bit breaks the CRC. The same XOR further down restores the byte, so the later
    // steps start from good content.
    bytes[bytes.size() - 3] ^= 0x40;
    testing_support::WriteHostFile(HostPath("bad.swi"), bytes);
    EXPECT_EQ(Load("bad.swi"), nullptr);
    // One byte short of the recorded length.
    bytes[bytes.size() - 3] ^= 0x40;
    testing_support::WriteHostFile(HostPath("bad.swi"), bytes.substr(0, bytes.size() - 1));
    EXPECT_EQ(Load("bad.swi"), nullptr);
    // Extra bytes after the recorded payload are not checked.
    testing_support::WriteHostFile(HostPath("bad.swi"), bytes + "SIGNATURE");
    EXPECT_NE(Load("bad.swi"), nullptr);
}

}  // namespace
