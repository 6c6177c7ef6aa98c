// REGEDIT4 export and import of the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/machine.h"
#include "winapi/regfile.h"
#include "winapi/registry.h"

using namespace winapi;
using testing_support::TempFolder;
using testing_support::TempMachine;

namespace {

// Checks that registry keys written through the Reg* calls can be turned into REGEDIT4 text and
// read back without loss. A test usually builds keys with Create and Set, takes the text from
// Export, removes the keys or moves to an empty prefix folder, and feeds the text to Import before
// reading the result with Values or KeyExists. The registry behind these calls is process-wide and
// follows the machine prefix, so the fixture sets the prefix before a test body runs and closes
// the database afterwards. The last two tests skip the fixture and set up a code page 932 machine,
// where a backslash byte can be half of a character.
class RegFileTest : public ::testing::Test {
protected:
    // The prefix selects which registry.db is used. Pointing it at a fresh folder keeps the tests
    // from seeing each other's keys.
    void SetUp() override { SetMachinePrefix(folder_.path()); }
    // Runs before folder_ is destroyed, so the database file is no longer open when its folder
    // goes away.
    void TearDown() override { CloseRegistryDatabase(); }

    // Uses EXPECT and not ASSERT because a fatal assertion can't be used in a function that
    // returns a value. If the call fails, the test is marked failed but goes on with the handle as
    // the call left it.
    static HKEY Create(HKEY root, const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        return k;
    }
    // Stores exactly data.size() bytes and adds no NUL, so callers spell out the terminator of a
    // text themselves. A null name writes the default value. The ASSERT leaves this helper on
    // failure, not the calling test.
    static void Set(HKEY k, const char* name, DWORD type, const std::string& data) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                                static_cast<DWORD>(data.size())));
    }
    // Returns the values in the order the registry lists them, which is creation order. A key that
    // can't be opened gives an empty list, just as a key without values does, so a size of 0
    // doesn't tell the two apart.
    static std::vector<RegistryValue> Values(HKEY root, const char* path) {
        std::vector<RegistryValue> out;
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
        EXPECT_EQ(ERROR_SUCCESS, ListRegistryValues(k, &out));
        RegCloseKey(k);
        return out;
    }
    // Counts a failed open as absence, whatever the error code was. The handle is closed at once
    // because an open one isn't needed for the answer.
    static bool KeyExists(HKEY root, const char* path) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
    // On failure the error text is added to the test output and whatever the call left in text is
    // returned, so a later comparison fails too.
    static std::string Export(const std::string& path) {
        std::string text, error;
        EXPECT_TRUE(ExportRegistryText(path, &text, &error)) << error;
        return text;
    }
    static void Import(const std::string& text) {
        std::string error;
        EXPECT_TRUE(ImportRegistryText(text, &error)) << error;
    }

    // As a member it outlives TearDown, which still needs the folder for closing the database.
    TempFolder folder_;
};

TEST_F(RegFileTest, ExportWritesRegedit4) {
    HKEY k = Create(HKEY_CURRENT_USER, "Software\\Golden");
    // The length is passed explicitly because building a std::string from a plain literal stops at
    // the first NUL. Here 8 is the seven letters of "default" plus the terminator, which the
    // exported text leaves out.
    Set(k, nullptr, REG_SZ, std::string("default\0", 8));
    Set(k, "Path", REG_SZ, std::string("C:\\Program Files\\X\0", 19));
    Set(k, "Say", REG_SZ, std::string("say \"hi\"\0", 9));
    // DWORD data is little-endian: the bytes 2a 00 00 00 are the number 0x0000002a, so the export
    // has to reverse them to print dword:0000002a.
    Set(k, "Count", REG_DWORD, std::string("\x2a\0\0\0", 4));
    Set(k, "Blob", REG_BINARY, std::string("\x00\x01\xff", 3));
    Set(k, "Expand", REG_EXPAND_SZ, std::string("%windir%\0", 9));
    Set(k, "Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
    // Type 11 has no form of its own in the text, so it is expected as hex with the type number in
    // hexadecimal: hex(b).
    Set(k, "Q", 11, std::string("\x01\0\0\0\0\0\0\0", 8));
    Set(k, "Empty", REG_BINARY, "");
    // "beta" is made before "Alpha" but expected after it, because subkeys are written in
    // case-insensitive order while values keep their creation order.
    HKEY s = Create(k, "beta");  // an empty key
    RegCloseKey(s);
    s = Create(k, "Alpha");
    Set(s, "x", REG_SZ, std::string("y\0", 2));
    RegCloseKey(s);
    RegCloseKey(k);

    // The path is asked for with a short root name and different case, yet the headers must show
    // the full root name and the stored spelling. An empty line closes each key, including beta,
    // which has no values, and data of zero bytes is a bare hex: with nothing behind it.
    EXPECT_EQ(
        "REGEDIT4\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Golden]\r\n"
        "@=\"default\"\r\n"
        "\"Path\"=\"C:\\\\Program Files\\\\X\"\r\n"
        "\"Say\"=\"say \\\"hi\\\"\"\r\n"
        "\"Count\"=dword:0000002a\r\n"
        "\"Blob\"=hex:00,01,ff\r\n"
        "\"Expand\"=hex(2):25,77,69,6e,64,69,72,25,00\r\n"
        "\"Multi\"=hex(7):61,00,62,00,00\r\n"
        "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"Empty\"=hex:\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Golden\\Alpha]\r\n"
        "\"x\"=\"y\"\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Golden\\beta]\r\n"
        "\r\n",
        Export("hkcu\\software\\GOLDEN"));
}

TEST_F(RegFileTest, LongHexDataIsWrappedAsRegeditDoes) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Wrap");
    std::string data;
    // The bytes run from 0x00 to 0x2b. The count is chosen to fill two lines exactly, 19 + 25 =
    // 44, so the second line must end without a comma or a continuation backslash.
    for (int i = 0; i < 44; ++i) data += static_cast<char>(i);
    Set(k, "FailureActions", REG_BINARY, data);
    RegCloseKey(k);
    // 19 bytes after "FailureActions"=hex:, then 25 a line (no line longer than 80).
    std::string expected =
        "\"FailureActions\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,\\\r\n"
        "  13,14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b\r\n";
    std::string text = Export("HKEY_LOCAL_MACHINE\\Software\\Wrap");
    // The name and hex: take 21 characters, 19 bytes of three characters make 78, and the
    // backslash makes 79. One more byte would give 82, over the limit of 80.
    EXPECT_NE(std::string::npos, text.find(expected)) << text;
}

// The label is also the name of the registry value, so labels must differ by more than case. Two
// equal ones would overwrite each other and the count check would fail.
struct RoundTripCase {
    const char* label;
    DWORD type;
    std::string data;
};

TEST_F(RegFileTest, EveryValueTypeSurvivesExportAndImport) {
    // Several cases differ only in length and must stay apart: a REG_SZ of zero bytes and one
    // holding just its NUL, or a REG_DWORD of three bytes, which eight hex digits alone couldn't
    // tell from one of four. The explicit sizes keep the NULs inside the literals.
    const std::vector<RoundTripCase> cases = {
        {"sz", REG_SZ, std::string("plain text\0", 11)},
        {"sz escapes", REG_SZ, std::string("back\\slash \"quoted\" ;semi [br]\0", 31)},
        {"sz empty", REG_SZ, std::string("\0", 1)},
        {"sz zero bytes", REG_SZ, ""},
        {"sz no nul", REG_SZ, "unterminated"},
        {"sz inner nul", REG_SZ, std::string("a\0b\0", 4)},
        {"sz newline", REG_SZ, std::string("line1\r\nline2\0", 13)},
        {"sz latin1", REG_SZ, std::string("caf\xE9\0", 5)},
        {"expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\system32\0", 22)},
        {"binary", REG_BINARY, std::string("\x00\x80\xff\x7f", 4)},
        {"binary empty", REG_BINARY, ""},
        {"binary long", REG_BINARY, std::string(1000, '\x5a')},
        {"dword", REG_DWORD, std::string("\xef\xbe\xad\xde", 4)},
        {"dword short", REG_DWORD, std::string("\x01\x02\x03", 3)},
        {"dword be", REG_DWORD_BIG_ENDIAN, std::string("\x00\x00\x01\x00", 4)},
        {"link", REG_LINK, std::string("l\0n\0k\0", 6)},
        {"multi", REG_MULTI_SZ, std::string("one\0two\0three\0\0", 15)},
        {"multi empty", REG_MULTI_SZ, std::string("\0", 1)},
        {"none", REG_NONE, ""},
        {"none data", REG_NONE, std::string("\x01", 1)},
        {"qword", 11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"big type", 0x12345678, std::string("xyz", 3)},
        {"", REG_SZ, std::string("the default value\0", 18)},
        {"name \"with\" \\ quotes", REG_SZ, std::string("v\0", 2)},
    };
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\RoundTrip");
    // The values are created in table order. As enumeration follows creation order, the later loop
    // can compare case i with value i.
    for (const auto& c : cases) Set(k, c.label, c.type, c.data);
    RegCloseKey(k);
    std::string text = Export("HKEY_LOCAL_MACHINE\\Software\\RoundTrip");

    // The key has to be gone before the import. Otherwise values left from the first write would
    // make the comparison pass even if the import did nothing.
    ASSERT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\RoundTrip"));
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\RoundTrip"));
    Import(text);

    std::vector<RegistryValue> values = Values(HKEY_LOCAL_MACHINE, "Software\\RoundTrip");
    // Stops the test when a value was lost or added, because the loop below indexes values by the
    // size of cases.
    ASSERT_EQ(cases.size(), values.size()) << text;
    for (size_t i = 0; i < cases.size(); ++i) {
        // The case with the empty label is the default value, which the listing reports under an
        // empty name.
        EXPECT_EQ(cases[i].label, values[i].name);
        EXPECT_EQ(cases[i].type, values[i].type) << cases[i].label;
        EXPECT_EQ(cases[i].data, values[i].data) << cases[i].label;
    }
    // A second export that matches the first shows that order and spelling came back too, not just
    // names, types and data.
    EXPECT_EQ(text, Export("HKEY_LOCAL_MACHINE\\Software\\RoundTrip"));
}

TEST_F(RegFileTest, WholeMachineRoundTrip) {
    // Declared outside the block so that the text outlives the machine it was taken from.
    std::string text;
    {
        TempMachine machine;
        HKEY k = Create(HKEY_CLASSES_ROOT, ".swt");
        Set(k, nullptr, REG_SZ, std::string("SwtFile\0", 8));
        RegCloseKey(k);
        // An empty path exports the whole registry, beginning with the roots themselves.
        text = Export("");
    }
    // A position of 0 means the text starts with this, so HKEY_LOCAL_MACHINE must be the first
    // root written.
    EXPECT_EQ(0u, text.find("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE]\r\n"));
    EXPECT_NE(std::string::npos, text.find("[HKEY_CURRENT_USER]\r\n"));
    EXPECT_NE(std::string::npos, text.find("[HKEY_USERS]\r\n"));
    // The key was made through HKEY_CLASSES_ROOT but is stored under
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes, and that is where the export has to show it.
    EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.swt]\r\n@=\"SwtFile\"\r\n"));
    // Into an empty registry: the same export again.
    TempFolder other;
    // From here on the registry calls work on a different database, so what the next export finds
    // came from the import or is made with a new database.
    SetMachinePrefix(other.path());
    Import(text);
    EXPECT_EQ(text, Export(""));
    // The local folder is destroyed when the body ends, which is before TearDown runs, so the
    // database in it is closed here.
    CloseRegistryDatabase();
}

TEST_F(RegFileTest, ImportAcceptsRegeditSyntax) {
    // The text mixes CRLF with bare LF and puts an empty line before the header. It also has
    // blanks around the equals sign and between hex bytes, and indents the continued lines. None
    // of this may change the result: the three pieces of "Bin" join to 01 02 03 04 05.
    Import(
        "\r\n"
        "REGEDIT4\n"
        "; a comment\r\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Imported]\r\n"
        "\"Text\"=\"a \\\"b\\\" c:\\\\d\"   ; trailing comment\r\n"
        "@=\"dflt\"\n"
        "\"Num\" = dword:FF\r\n"
        "\"Bin\"=hex:01,02,\\\r\n"
        "    03,04,\\\n"
        "  05\r\n"
        "\"Multi\"=hex(7):61,00,00\r\n"
        "\"Odd\"=hex(1f):aa, bb ,cc\r\n"
        "\r\n"
        "[HKEY_CLASSES_ROOT\\.imp]\r\n"
        "@=\"ImpFile\"\r\n"
        "[HKCU\\Software\\Short]\r\n");
    std::vector<RegistryValue> v = Values(HKEY_LOCAL_MACHINE, "Software\\Imported");
    // Six values are expected, in the order of their lines, and the checks below rely on that
    // order when they index v.
    ASSERT_EQ(6u, v.size());
    EXPECT_EQ("Text", v[0].name);
    // Unescaping leaves the ten characters a "b" c:\d and the import adds the NUL, hence 11 bytes.
    // The trailing comment isn't part of the value.
    EXPECT_EQ(std::string("a \"b\" c:\\d\0", 11), v[0].data);
    EXPECT_EQ("", v[1].name);
    // dword:FF has two digits instead of eight. It is read as 0x000000ff and stored little-endian
    // as ff 00 00 00.
    EXPECT_EQ(std::string("\xff\0\0\0", 4), v[2].data);
    EXPECT_EQ(REG_DWORD, v[2].type);
    EXPECT_EQ(std::string("\x01\x02\x03\x04\x05", 5), v[3].data);
    EXPECT_EQ(REG_BINARY, v[3].type);
    EXPECT_EQ(REG_MULTI_SZ, v[4].type);
    // The number in brackets is hexadecimal, so hex(1f) is type 31.
    EXPECT_EQ(0x1fu, v[5].type);
    EXPECT_EQ("\xaa\xbb\xcc", v[5].data);
    EXPECT_EQ(std::string("ImpFile\0", 8), Values(HKEY_LOCAL_MACHINE, "Software\\Classes\\.imp")[0].data);
    // A header without values still creates its key, and short root names are accepted in a
    // header.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Short"));
}

TEST_F(RegFileTest, ImportDeletesKeysAndValues) {
    // The subkeys matter: RegDeleteKeyA refuses a key that has some, so one [-key] line has to
    // take the whole tree.
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\Doomed\\Sub\\Deeper");
    RegCloseKey(k);
    k = Create(HKEY_LOCAL_MACHINE, "Software\\Kept");
    Set(k, "a", REG_SZ, std::string("1\0", 2));
    Set(k, "b", REG_SZ, std::string("2\0", 2));
    Set(k, nullptr, REG_SZ, std::string("3\0", 2));
    RegCloseKey(k);
    // Deleting a key or value that doesn't exist is no error. Values under a [-key] header are
    // passed over and must not create the key again.
    Import(
        "REGEDIT4\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Doomed]\r\n"
        "\"ignored\"=\"values of a deleted key are skipped\"\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\NeverWas]\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Kept]\r\n"
        "\"a\"=-\r\n"
        "@=-\r\n"
        "\"missing\"=-\r\n"
        "\"c\"=\"new\"\r\n");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Doomed"));
    std::vector<RegistryValue> v = Values(HKEY_LOCAL_MACHINE, "Software\\Kept");
    // Kept starts with a, b and the default value. The text removes a and the default value and
    // appends c, which leaves b and c in that order.
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ("b", v[0].name);
    EXPECT_EQ("c", v[1].name);
}

TEST_F(RegFileTest, ImportOfVersion5FilesConvertsFromUnicode) {
    // UTF-16LE with BOM, as regedit writes it; e-acute (U+00E9) becomes 0xE9 in 1252.
    std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Caf\u00e9]\r\n"
        u"\"Name\u00e9\"=\"Value \u00e9\"\r\n"
        u"\"Exp\"=hex(2):25,00,e9,00,25,00,00,00\r\n"
        u"\"Multi\"=hex(7):61,00,00,00,e9,00,00,00,00,00\r\n"
        u"\"Bin\"=hex:e9,00\r\n";
    // FF FE is the little-endian byte order mark, so the loop below appends the low byte of each
    // unit before the high byte.
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    Import(bytes);
    std::vector<RegistryValue> v = Values(HKEY_CURRENT_USER, "Software\\Caf\xE9");
    ASSERT_EQ(4u, v.size());
    EXPECT_EQ("Name\xE9", v[0].name);
    EXPECT_EQ(std::string("Value \xE9\0", 8), v[0].data);
    // The eight bytes of hex(2) are four UTF-16 units: percent, e-acute, percent and NUL.
    // Converted to the code page they take one byte each, so four bytes are stored. The ten bytes
    // of "Multi" become five in the same way.
    EXPECT_EQ(std::string("%\xE9%\0", 4), v[1].data);
    EXPECT_EQ(std::string("a\0\xE9\0\0", 5), v[2].data);
    EXPECT_EQ(std::string("\xE9\0", 2), v[3].data);  // binary stays as it is

    // The same as UTF-8 text.
    Import("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Software\\Utf8]\n\"t\"=\"\xC3\xA9\"\n");
    // Without a byte order mark the version 5 text is taken as UTF-8 here: C3 A9 is one e-acute
    // and is stored as the single byte E9.
    EXPECT_EQ(std::string("\xE9\0", 2), Values(HKEY_CURRENT_USER, "Software\\Utf8")[0].data);
}

// The line is the 1-based number that the error message has to begin with.
struct BadCase {
    std::string text;
    int line;
};

TEST_F(RegFileTest, ErrorsNameTheLineAndChangeNothing) {
    using namespace std::string_literals;
    const std::vector<BadCase> cases = {
        {"not a reg file\r\n", 1},
        {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"=hex:01,zz\r\n", 4},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"=dword:123456789\r\n", 3},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"=\"unterminated\r\n", 3},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"=unknown:1\r\n", 3},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"\r\n", 3},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad\r\n", 2},
        {"REGEDIT4\r\n[HKEY_NOWHERE\\Software\\Bad]\r\n", 2},
        {"REGEDIT4\r\n\"x\"=\"outside a key\"\r\n", 2},
        {"REGEDIT4\r\n[-HKEY_LOCAL_MACHINE]\r\n", 2},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\nrandom text\r\n", 3},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"=hex:01,\\", 3},  // continues past the end
        // A NUL inside a value or key name would cut the name there (and overwrite the value
        // of the shorter name): refused.
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"a\"=\"1\"\r\n\"a\0b\"=\"2\"\r\n"s, 4},
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad\\a\0b]\r\n"s, 3},
        // An error found while applying (a bad key path) undoes the lines before it.
        {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\Bad]\r\n\"x\"=\"1\"\r\n[HKEY_LOCAL_MACHINE\\\\Lead]\r\n", 4},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ImportRegistryText(c.text, &error)) << c.text;
        EXPECT_EQ(0u, error.find("line " + std::to_string(c.line) + ":")) << c.text << " -> " << error;
        // Many of these texts open the key in a line before the faulty one, so finding it here
        // would mean that part of a refused import stayed. The cases share one registry, so a
        // leftover would also show up in later rounds.
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Bad")) << c.text;
    }
}

TEST_F(RegFileTest, ReadOnlyDatabaseExportsButDoesNotImport) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, "Software\\RO");
    RegCloseKey(k);
    // Closed so that the next call opens the file again, now with the read-only mode set below.
    CloseRegistryDatabase();
    std::string db = folder_.path() + "/registry.db";
    ASSERT_EQ(0, chmod(db.c_str(), 0444));
    std::string text, error;
    EXPECT_TRUE(ExportRegistryText("HKLM\\Software\\RO", &text, &error)) << error;
    // The text itself is valid, so the failure must come from the database, and the message has to
    // say so.
    EXPECT_FALSE(ImportRegistryText("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Software\\RO2]\r\n", &error));
    EXPECT_NE(std::string::npos, error.find("access denied")) << error;
    chmod(db.c_str(), 0644);
}

TEST_F(RegFileTest, ExportOfMissingKeyOrRootFails) {
    std::string text, error;
    EXPECT_FALSE(ExportRegistryText("HKEY_LOCAL_MACHINE\\Software\\Missing", &text, &error));
    // The message must contain the part of the path that wasn't found, so a user can tell which
    // key was meant.
    EXPECT_NE(std::string::npos, error.find("Missing")) << error;
    EXPECT_FALSE(ExportRegistryText("HKEY_NOWHERE\\X", &text, &error));
}

TEST_F(RegFileTest, SplitRegistryPath) {
    HKEY root = nullptr;
    std::string sub;
    ASSERT_TRUE(SplitRegistryPath("HKEY_CURRENT_USER\\Software\\X", &root, &sub));
    EXPECT_EQ(HKEY_CURRENT_USER, root);
    EXPECT_EQ("Software\\X", sub);
    // A root alone is a valid path and gives an empty subkey. Short root names are accepted in
    // lower case as well.
    ASSERT_TRUE(SplitRegistryPath("hkcr", &root, &sub));
    EXPECT_EQ(HKEY_CLASSES_ROOT, root);
    EXPECT_EQ("", sub);
    ASSERT_TRUE(SplitRegistryPath("HKU\\.DEFAULT", &root, &sub));
    EXPECT_EQ(HKEY_USERS, root);
    ASSERT_TRUE(SplitRegistryPath("HKEY_LOCAL_MACHINE", &root, &sub));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, root);
    // An unknown root name and an empty path are both refused, even though Export takes an empty
    // path to mean the whole registry.
    EXPECT_FALSE(SplitRegistryPath("HKEY_CURRENT_CONFIG\\X", &root, &sub));
    EXPECT_FALSE(SplitRegistryPath("", &root, &sub));
}

TEST(RegFileMachineTest, DoubleByteTextsInCodePage932) {
    TempMachine machine({"--codepage", "932", "--locale", "japanese"});
    // Makes the process read the settings of the machine just made, so that the calls below treat
    // text as code page 932.
    ReloadMachineConfig();
    // Trail bytes 0x5C must not be escaped or taken as escapes.
    const std::string name = "\x83\x5C\x83\x74\x83\x67";  // katakana "sofuto"
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, ("Software\\" + name).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    // Three bytes: one double-byte character, whose second byte equals a backslash, and the NUL.
    const std::string data("\x83\x5C\0", 3);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                            static_cast<DWORD>(data.size())));
    RegCloseKey(k);
    std::string text, error;
    ASSERT_TRUE(ExportRegistryText("HKEY_CURRENT_USER\\Software\\" + name, &text, &error)) << error;
    // The 5C bytes must appear once. Doubling them as escapes would add a stray backslash after
    // each such character.
    EXPECT_NE(std::string::npos, text.find("\"" + name + "\"=\"\x83\x5C\"\r\n")) << text;
    // Removes the original so that the second export shows what the import wrote.
    ASSERT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_CURRENT_USER, ("Software\\" + name).c_str()));
    ASSERT_TRUE(ImportRegistryText(text, &error)) << error;
    std::string again;
    ASSERT_TRUE(ExportRegistryText("HKEY_CURRENT_USER\\Software\\" + name, &again, &error)) << error;
    EXPECT_EQ(text, again);
}

// Code page 932: texts that end in a lone lead byte, or hold one before a quote or a
// backslash, come back from an export byte for byte (the export is a backup).
TEST(RegFileMachineTest, LoneLeadBytesSurviveExportAndImport) {
    TempMachine machine({"--codepage", "932", "--locale", "japanese"});
    ReloadMachineConfig();
    // 0x81 and 0xFC are lead bytes, which normally take the next byte with them. The texts place
    // one at the end, before another lead byte, or before a byte that can't complete a character,
    // such as a quote or a tab. Two texts hold the complete character 83 5C to show that it is
    // still kept whole.
    const std::vector<std::string> texts = {"\x81", "a\x81", "\x81\"", "\x81\\", "\x81\\\"", "\x83\x5C\x81",
                                            "\x81\x81", "\x81 \x81", "\x81\x7F", "\xFC\t", "\x83\x5C\""};
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Lone\x81", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &k, nullptr));
    for (size_t i = 0; i < texts.size(); ++i) {
        // Names: every text that has no lone lead byte right before a quote.
        const std::string name = texts[i].find("\x81\"") == std::string::npos ? texts[i] : "n" + std::to_string(i);
        // The list holds bare texts, so the terminator is added here and counted in the size. The
        // name is passed without it.
        const std::string data = texts[i] + '\0';
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                                static_cast<DWORD>(data.size())));
    }
    // The stored values are read back and used as the reference, so the comparison also covers the
    // order of the values and the one replaced name, n2.
    std::vector<RegistryValue> before;
    ASSERT_EQ(ERROR_SUCCESS, ListRegistryValues(k, &before));
    RegCloseKey(k);
    std::string text, error;
    ASSERT_TRUE(ExportRegistryText("HKEY_CURRENT_USER\\Software\\Lone\x81", &text, &error)) << error;
    EXPECT_NE(std::string::npos, text.find("\"\x81\"=\"\x81\"\r\n")) << text;  // one lone byte, quoted
    // With the key gone, what is listed afterwards can only come from the import.
    ASSERT_EQ(ERROR_SUCCESS, DeleteKeyTree(HKEY_CURRENT_USER, "Software\\Lone\x81"));
    ASSERT_TRUE(ImportRegistryText(text, &error)) << error << "\n" << text;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Lone\x81", 0, KEY_READ, &k));
    std::vector<RegistryValue> after;
    ASSERT_EQ(ERROR_SUCCESS, ListRegistryValues(k, &after));
    RegCloseKey(k);
    // Guards the loop, which indexes both lists with the size of the first.
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].name, after[i].name);
        EXPECT_EQ(before[i].type, after[i].type) << before[i].name;
        EXPECT_EQ(before[i].data, after[i].data) << before[i].name;
    }
}

}  // namespace
