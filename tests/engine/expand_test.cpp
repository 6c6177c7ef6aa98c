// Variable expansion: reference syntax, the variable table, deferral of the result
// slots, kept names, registry data re-measured, and the display form of paths.
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "winapi/winapi.h"

using namespace winapi;
using engine_test::EngineTest;

namespace {

// Feeds text with variable references through ExpandField, ExpandToScratch, ShortDisplayPath and
// ResolveRecordStrings and compares the strings that come back. The helper Expand wraps one text
// in a fresh record, while the tests about deferral, kept names and data sizes build their own.
// CancelState and the environment belong to the whole process, so SetUp fixes them before each
// test. Tracer, Main and C:\APP in the expected strings are not set here but come from the base
// fixture.
class ExpandTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // With 0 here a text that refers to a result slot would not expand, as the deferral test
        // shows.
        CancelState = 1;
        // The table reads the B in C:\A$B\c as a name and expects nothing in its place, so B must
        // not exist in the environment.
        SetEnvironmentVariableA("B", nullptr);
        SetEnvironmentVariableA("SWTESTVAR", "env-value");
        header->ResultSlots[1] = Dup("C:\\Slot One");
    }
    // ExpandField gets the address of the field because it may put another block there, so the
    // result is read back from the record.
    std::string Expand(const std::string& text, int keepNames = 0) {
        ActionRecord* r = Record(InstallFile);
        r->Text = Dup(text);
        EXPECT_EQ(ExpandField(r, &r->Text, keepNames), 1) << text;
        return r->Text;
    }
    std::string WindowsFolder() {
        char buffer[MAX_PATH];
        GetWindowsDirectoryA(buffer, MAX_PATH);
        std::string s = buffer;
        if (!s.empty() && s.back() == '\\') s.pop_back();
        return s;
    }
};

// A doubled lead gives one character, a lead that starts no name stays as it is, and an unknown
// name or an empty slot gives nothing: %NOSUCHVARIABLEHERE%x becomes x.
TEST_F(ExpandTest, ReferenceSyntaxTable) {
    const std::string windows = WindowsFolder();
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"%%", "%"},
        {"$$", "$"},
        {"100%", "100%"},
        {"a % b", "a % b"},
        {"C:\\A$B\\c", "C:\\A\\c"},
        {"%windir%", windows},
        {"$(WinDir)", windows},
        {"${WINDIR}\\x", windows + "\\x"},
        {"$WINDIR\\x", windows + "\\x"},
        {"%(WINDIR)%\\x", windows + "\\x"},
        {"%PROGRAM_FILES%", "C:\\Program Files"},
        {"%PROGRAM-FILES%", "C:\\Program Files"},
        {"%P% %V% %N% %C%", "Tracer 5.1 Main 5.1.2"},
        {"%PRODUCTNAME%/%PRODUCTVERSION%/%COMPONENTNAME%/%COMPONENTVERSION%", "Tracer/5.1/Main/5.1.2"},
        {"%PACKAGE%|%SHORTNAME%|%LONGNAME%", "PKG|PKG|Tracer Test Extrakit"},
        {"%PRODUCTKEY%", "Software\\Quillfen\\Tracer\\5.1"},
        {"%COMPONENTKEY%", "Software\\Quillfen\\Tracer\\5.1\\Main"},
        {"%SETWRIGHTKEY%", "Software\\Quillfen\\Setwright\\Tracer\\5.1"},
        {"%PACKAGEKEY%", "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages\\PKG"},
        {"%ROOTDIR%\\bin", "C:\\APP\\bin"},
        {"%FILEPATH%", "C:\\APP"},
        {"%SILENTMODE%", "1"},
        {"%MULTIINSTALL%", "0"},
        {"%SWTESTVAR%", "env-value"},
        {"%swtestvar%", "env-value"},
        {"%NOSUCHVARIABLEHERE%x", "x"},
        {"%1%\\readme.txt", "C:\\Slot One\\readme.txt"},
        {"%2%", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.in), c.out) << c.in;
}

TEST_F(ExpandTest, NumbersOfTheRun) {
    // All bits set must print as -1, so the exit code is written as a signed number.
    LastExitCode = 0xFFFFFFFFu;
    InstallState = 2;
    EXPECT_EQ(Expand("%ERRORSTATUS%/%INSTALLSTATE%"), "-1/2");
    LastExitCode = 0;
    InstallState = 0;
    char pid[16];
    // Low 24 bits of the process id as six lower-case hex digits: 0x1A2B gives 001a2b.
    std::snprintf(pid, sizeof pid, "%06lx", static_cast<unsigned long>(GetCurrentProcessId() & 0xFFFFFF));
    EXPECT_EQ(Expand("%PID%"), pid);
}

TEST_F(ExpandTest, NamesAreCutAtThirtyOneCharacters) {
    // This name has 26 + 5 = 31 characters, the reference below 26 + 14 = 40. The last nine are
    // dropped, yet the closing percent sign is still consumed.
    SetEnvironmentVariableA("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE", "cut");
    EXPECT_EQ(Expand("%ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN%"), "cut");
}

TEST_F(ExpandTest, ValuesAreNotExpandedAgain) {
    SetEnvironmentVariableA("SWTESTVAR", "%TEMP%\\x");
    EXPECT_EQ(Expand("%SWTESTVAR%"), "%TEMP%\\x");
}

TEST_F(ExpandTest, KeptNamesExpandOnlyEscapesAndSlots) {
    EXPECT_EQ(Expand("%PATH%;%1%", 1), "%PATH%;C:\\Slot One");
    EXPECT_EQ(Expand("%%x", 1), "%x");
}

TEST_F(ExpandTest, FieldWithoutLeadIsNeverReplaced) {
    ActionRecord* r = Record(InstallFile);
    r->Text = Dup("C:\\plain\\path");
    char* before = r->Text;
    EXPECT_EQ(ExpandField(r, &r->Text, 0), 1);
    EXPECT_EQ(r->Text, before);
    // Name was left unset, which gives 0 instead of 1.
    EXPECT_EQ(ExpandField(r, &r->Name, 0), 0);
}

TEST_F(ExpandTest, SlotsAreDeferredBeforeTheExecutorRuns) {
    CancelState = 0;
    ActionRecord* r = Record(InstallFile);
    r->TargetPath = Dup("%1%\\readme.txt");
    char* before = r->TargetPath;
    EXPECT_EQ(ExpandField(r, &r->TargetPath, 0), 0);
    EXPECT_EQ(r->TargetPath, before);
    // A deferred slot shows differently in each form: ExpandField gives 0 and leaves the field,
    // the scratch form gives null, and the display form falls back to the raw text.
    EXPECT_EQ(ExpandToScratch(r, r->TargetPath), nullptr);
    EXPECT_STREQ(ShortDisplayPath(r, r->TargetPath), "%1%\\readme.txt");
    // A field holding only named references still expands.
    r->Text = Dup("%ROOTDIR%");
    EXPECT_EQ(ExpandField(r, &r->Text, 0), 1);
    EXPECT_STREQ(r->Text, "C:\\APP");
    CancelState = 1;
    EXPECT_EQ(ExpandField(r, &r->TargetPath, 0), 1);
    EXPECT_STREQ(r->TargetPath, "C:\\Slot One\\readme.txt");
}

TEST_F(ExpandTest, ResolveKeepsNamesInDataOfTheFiveTypes) {
    // In the Data of these types a named reference stays as text while %1% is filled in. Their
    // Name expands in full, as does the Data of InstallFile further down.
    const DWORD keeping[] = {SetEnvironmentVariable, InstallFileReversible, RemoveFileReversible, InstallPackage,
                             InstallPackageQuiet};
    for (DWORD type : keeping) {
        ActionRecord* r = Record(type);
        r->Data = Dup("%ROOTDIR%;%1%");
        r->Name = Dup("%ROOTDIR%");
        ResolveRecordStrings(r);
        EXPECT_STREQ(r->Data, "%ROOTDIR%;C:\\Slot One") << type;
        EXPECT_STREQ(r->Name, "C:\\APP") << type;
    }
    ActionRecord* r = Record(InstallFile);
    r->Data = Dup("%ROOTDIR%");
    for (char*& e : r->Extra) e = Dup("%N%");
    ResolveRecordStrings(r);
    EXPECT_STREQ(r->Data, "C:\\APP");
    for (char* e : r->Extra) EXPECT_STREQ(e, "Main");
}

TEST_F(ExpandTest, RegistryTextDataIsMeasuredAgain) {
    const DWORD stringTypes[] = {REG_SZ, REG_EXPAND_SZ};
    for (DWORD type : stringTypes) {
        ActionRecord* r = Record(SetRegistryValue);
        r->ValueType = type;
        r->Data = Dup("%ROOTDIR%\\x");
        // Length of the unexpanded text without its NUL: 9 for %ROOTDIR% plus 2. After expansion
        // C:\APP\x must count 8.
        r->ValueSize = 11;
        ResolveRecordStrings(r);
        EXPECT_STREQ(r->Data, "C:\\APP\\x");
        EXPECT_EQ(r->ValueSize, 8u);
    }
    ActionRecord* binary = Record(SetRegistryValue);
    binary->ValueType = REG_BINARY;
    binary->Data = Dup("%ROOTDIR%");
    binary->ValueSize = 9;
    char* before = binary->Data;
    ResolveRecordStrings(binary);
    EXPECT_EQ(binary->Data, before);
    EXPECT_EQ(binary->ValueSize, 9u);
}

TEST_F(ExpandTest, MultiStringDataIsExpandedStringByString) {
    ActionRecord* r = Record(SetRegistryValue);
    r->ValueType = REG_MULTI_SZ;
    // Each string counts with its NUL: 10 + 6 + 6 = 22 bytes go in and 7 + 6 + 7 = 20 come out.
    const char data[] = "%ROOTDIR%\0plain\0%N%\\y\0";  // three strings and the list end
    const DWORD size = sizeof data - 1;                 // without the loader's extra NUL
    r->Data = static_cast<char*>(HeapAllocZero(size + 1));
    std::memcpy(r->Data, data, size);
    r->ValueSize = size;
    ResolveRecordStrings(r);
    const char expected[] = "C:\\APP\0plain\0Main\\y\0";
    // Asserted, since the comparison below reads that many bytes. It uses memcmp because a string
    // compare would stop at the first NUL.
    ASSERT_EQ(r->ValueSize, sizeof expected - 1);
    EXPECT_EQ(std::memcmp(r->Data, expected, sizeof expected - 1), 0);
    EXPECT_EQ(r->Data[r->ValueSize], 0);
}

TEST_F(ExpandTest, ScratchIsNeverCut) {
    std::string longPath = "%ROOTDIR%\\" + std::string(400, 'a');
    ActionRecord* r = Record(InstallFile);
    // The result has 407 characters, well past MAX_PATH, so a path buffer of that size would cut
    // it.
    EXPECT_EQ(std::string(ExpandToScratch(r, longPath.c_str())), "C:\\APP\\" + std::string(400, 'a'));
    EXPECT_STREQ(ExpandToScratch(nullptr, "%ROOTDIR%"), "%ROOTDIR%");
}

// Middle folders give way to dots depending on the expanded length: the 66 characters of the
// English case stay whole, the 75 of the United States case shrink to 55. Paths with no folder or
// just one between drive and name are left alone.
TEST_F(ExpandTest, DisplayPathTable) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Program Files\\Tools\\Version 3\\Binaries\\x86\\utilities\\convert.exe",
         "C:\\Program Files\\Tools\\Version 3\\Binaries\\...\\convert.exe"},
        {"C:\\short\\path.txt", "C:\\short\\path.txt"},
        {"C:\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.txt",
         "C:\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.txt"},
        {"C:\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.txt",
         "C:\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.txt"},
        {"%ROOTDIR%\\Viewer\\Resources\\Language\\English\\a-very-long-file-name.dat",
         "C:\\APP\\Viewer\\Resources\\Language\\English\\a-very-long-file-name.dat"},
        {"%ROOTDIR%\\Viewer\\Resources\\Language Files\\English (United States)\\messages.dat",
         "C:\\APP\\Viewer\\Resources\\Language Files\\...\\messages.dat"},
    };
    ActionRecord* r = Record(InstallFile);
    for (const auto& c : cases) EXPECT_STREQ(ShortDisplayPath(r, c.in), c.out) << c.in;
}

}  // namespace
