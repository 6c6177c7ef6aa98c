// The string tables of the two modules and LoadStringA / FindResourceA over them.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "resource_fixture.h"
#include "winapi/resource_blob.h"
#include "winapi/resources.h"
#include "winapi/system.h"

using namespace winapi;
using resource_test::CatalogueIds;
using resource_test::Hex;

namespace {

// Checks the string tables of both modules through LoadStringA (ids, wording, code pages, cutting
// to the buffer, errors), then the raw bytes behind FindResourceA, and last the resource block
// format by itself. Text serves most string tests: it builds its result from the returned length,
// so a failed load reads as an empty text. StringTableTest runs on a code page 1252 machine and
// JapaneseMachineTest on a 932 one, which decides how the same Japanese string arrives. The block
// tests need neither machine nor modules: SampleBlock builds a small block in memory and PutU32
// damages one field of it.
std::string Text(HMODULE module, UINT id) {
    char buffer[1024];
    int n = LoadStringA(module, id, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(n));
}

// The placeholders of a format text, in order.
std::vector<std::string> Placeholders(const std::string& text) {
    // Takes an optional width into the match: text 13020 gives %d, %d, %s, %04d, %02d, %02d, %02d.
    static const std::regex placeholder("%[0-9]*[sd]");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

// Works on copies, so the caller's texts keep their case. The cast to unsigned char is needed
// because tolower is undefined for negative values, which bytes above 7F can be.
bool ContainsNoCase(std::string text, std::string word) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find(word) != std::string::npos;
}

class StringTableTest : public resource_test::ModulesTest {};

class JapaneseMachineTest : public resource_test::ModulesTest {
protected:
    // The options go through the constructor because the machine is made there, before SetUp loads
    // the modules.
    JapaneseMachineTest() : ModulesTest({"--codepage", "932", "--locale", "japanese"}) {}
};

// Collects ids: the name argument is a number in pointer form and param is the vector to fill.
// Returning TRUE keeps the enumeration going. Each string has its own id here, whereas Windows
// enumerates bundles of sixteen.
BOOL CountString(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    reinterpret_cast<std::vector<unsigned>*>(param)->push_back(static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)));
    return TRUE;
}

TEST_F(StringTableTest, BothModulesCarryExactlyTheCatalogueIds) {
    for (HMODULE module : {english_, japanese_}) {
        std::vector<unsigned> ids;
        ASSERT_TRUE(EnumResourceNamesA(module, RT_STRING, CountString, reinterpret_cast<LONG_PTR>(&ids)));
        // The comparison covers order as well, so the enumeration has to run by ascending id. The
        // total is 75 install texts, 35 twins, 9 + 19 + 16 shared texts and the README: 155.
        EXPECT_EQ(ids, CatalogueIds());
        EXPECT_EQ(ids.size(), 155u);
        for (unsigned id : ids) EXPECT_FALSE(Text(module, id).empty()) << id;
    }
}

TEST_F(StringTableTest, EnglishTextsAreTheCatalogueWording) {
    struct Case {
        UINT id;
        const char* text;
    };
    const Case cases[] = {
        {11002, "Extrakit Installation Error"},
        {11024, "An error was detected while updating the registryy.\n\nThe installer will now attempt to undo any "
                "changes that it has made to your system."},
        {11074, "All Files (*.*)|*.*||"},
        {12015, "The %s component of %s is installed on a drive that is not currently available."},
        {13020, "%d bytes\nmodified on %d %s %04d, %02d:%02d:%02d"},
        {13033, "ENU"},
        {13049, "E&xit"},
        {14000, "This directory contains information which is needed to uninstall Mendkits and\r\nExtrakits.\r\n\r\n"
                "If you delete the files in this directory, you will no longer be able to\r\nuninstall some installed "
                "Mendkits or Extrakits, and you may experience problems\r\nif you try to upgrade an installed Mendkit "
                "or Extrakit.\r\n\r\nPLEASE DO NOT DELETE THE FILES IN THIS DIRECTORY.\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(english_, c.id), c.text) << c.id;
    // The ownership line takes the end of the year range.
    EXPECT_EQ(Placeholders(Text(english_, 11026)), std::vector<std::string>{"%s"});
}

// Both languages are formatted with the same arguments, so a translation must keep the
// placeholders in the same order. The Japanese texts must also spell the kind words exactly so,
// while the English ones may vary in case.
TEST_F(StringTableTest, JapaneseTextsKeepPlaceholdersAndKindWord) {
    for (unsigned id : CatalogueIds()) {
        std::string en = Text(english_, id), ja = Text(japanese_, id);
        EXPECT_EQ(Placeholders(en), Placeholders(ja)) << id;
        EXPECT_EQ(ContainsNoCase(en, "extrakit"), ja.find("Extrakit") != std::string::npos) << id;
        EXPECT_EQ(ContainsNoCase(en, "mendkit"), ja.find("Mendkit") != std::string::npos) << id;
    }
    EXPECT_EQ(Text(japanese_, 13033), "ENU");
}

TEST_F(StringTableTest, ModulesNameTheirLanguage) {
    UINT language = 0, codePage = 0;
    ASSERT_TRUE(GetModuleResourceLanguage(english_, &language, &codePage));
    EXPECT_EQ(language, 1033u);
    EXPECT_EQ(codePage, 1252u);
    ASSERT_TRUE(GetModuleResourceLanguage(japanese_, &language, &codePage));
    EXPECT_EQ(language, 1041u);
    EXPECT_EQ(codePage, 932u);
}

TEST_F(JapaneseMachineTest, JapaneseTextsComeInCodePage932) {
    // 11045 "確認" (confirmation); 11027 "バージョン %s".
    EXPECT_EQ(Hex(Text(japanese_, 11045)), "8a6d9446");
    EXPECT_EQ(Hex(Text(japanese_, 11027)), "836f815b835783878393202573");
}

TEST_F(StringTableTest, OnAnotherCodePageTextsAreConverted) {
    // The machine's code page is 1252: Japanese characters have no form there.
    EXPECT_EQ(Text(japanese_, 11045), "??");
    EXPECT_EQ(Text(japanese_, 11027), "????? %s");
}

// The size includes the terminator, while the result does not: 28 bytes hold all 27 characters, 27
// bytes hold 26, and 1 byte holds only the terminator, with result 0.
TEST_F(StringTableTest, LoadStringCutsToTheBuffer) {
    struct Case {
        int size;
        int result;
        const char* text;
    };
    // 11002 "Extrakit Installation Error" (27 characters).
    const Case cases[] = {{28, 27, "Extrakit Installation Error"}, {27, 26, "Extrakit Installation Erro"},
                          {9, 8, "Extrakit"}, {2, 1, "E"}, {1, 0, ""}};
    for (const Case& c : cases) {
        char buffer[64];
        // The filling makes a write past the given size visible at buffer[c.size].
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(LoadStringA(english_, 11002, buffer, c.size), c.result) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote beyond the buffer at size " << c.size;
    }
}

TEST_F(JapaneseMachineTest, LoadStringNeverEndsInsideADoubleByteCharacter) {
    // "確認" is four bytes; a buffer of 4 takes three bytes, i.e. one whole character.
    char buffer[8];
    EXPECT_EQ(LoadStringA(japanese_, 11045, buffer, 4), 2);
    EXPECT_EQ(Hex(buffer), "8a6d");
    EXPECT_EQ(LoadStringA(japanese_, 11045, buffer, 3), 2);
    // One byte remains beside the terminator, too little for a character, so the text is empty and
    // not half a character.
    EXPECT_EQ(LoadStringA(japanese_, 11045, buffer, 2), 0);
    EXPECT_STREQ(buffer, "");
}

// A missing id still empties the buffer. The error code separates the causes: no such id, a bad
// argument, a module without resources, and a handle that is no module. It has to be read before
// the next call can change it.
TEST_F(StringTableTest, MissingTextsAndBadArguments) {
    char buffer[16] = "unchanged";
    EXPECT_EQ(LoadStringA(english_, 11075, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(LoadStringA(english_, 11002, nullptr, 16), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadStringA(english_, 11002, buffer, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A built-in system library has no resources; an unknown handle is no module.
    HMODULE richEdit = LoadLibraryA("RICHED32.DLL");
    ASSERT_NE(richEdit, nullptr);
    EXPECT_EQ(LoadStringA(richEdit, 11002, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    FreeLibrary(richEdit);
    EXPECT_EQ(LoadStringA(reinterpret_cast<HMODULE>(0x12345678), 11002, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// Loading the same file twice gives the same handle with two references, so only the second
// FreeLibrary unloads it. The handle is then cleared to keep TearDown from freeing it again.
TEST_F(StringTableTest, AFreedModuleHasNoTextsAnyMore) {
    HMODULE again = resource_test::LoadBuiltModule(SWRES_EN_DLL);  // a second reference
    ASSERT_EQ(again, english_);
    ASSERT_EQ(Text(english_, 13045), "OK");
    FreeLibrary(again);
    EXPECT_EQ(Text(english_, 13045), "OK");  // still loaded once
    FreeLibrary(english_);
    char buffer[8];
    EXPECT_EQ(LoadStringA(english_, 13045, buffer, sizeof buffer), 0);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    english_ = nullptr;
}

TEST_F(StringTableTest, FindResourceGivesTheRawBytes) {
    HRSRC dialog = FindResourceA(english_, reinterpret_cast<LPCSTR>(104), RT_DIALOG);
    ASSERT_NE(dialog, nullptr);
    // Resource data has no terminator to rely on, so its length comes from SizeofResource.
    std::string text(static_cast<const char*>(LockResource(LoadResource(english_, dialog))),
                     SizeofResource(english_, dialog));
    EXPECT_EQ(text.rfind("104 DIALOG 0, 0, 280, 141\n", 0), 0u) << text;
    HRSRC string = FindResourceA(english_, reinterpret_cast<LPCSTR>(13045), RT_STRING);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(english_, string))),
                          SizeofResource(english_, string)),
              "OK");

    // Ids are looked up per type: 108 exists as a clip but not as a dialog.
    EXPECT_EQ(FindResourceA(english_, reinterpret_cast<LPCSTR>(108), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(english_, "NAMED", RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(english_, reinterpret_cast<LPCSTR>(1), ResourceTypeId(16)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// ---- the block format ----

namespace blob = winapi::resource_blob;

// The entries are handed over unsorted on purpose, so that the tests can see BuildBlock order them
// by type and then by id.
std::vector<unsigned char> SampleBlock() {
    return blob::BuildBlock({{blob::kTypeString, 7, {'b'}}, {blob::kTypeString, 3, {'a', 'a'}},
                             {blob::kTypeDialog, 100, {'x', 'y', 'z'}}},
                            1033, 1252);
}

// Writes the lowest byte first: 0x12345678 is stored as 78 56 34 12. The caller must leave four
// bytes from the offset on.
void PutU32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

TEST(ResourceBlockTest, BuiltBlocksAreSortedAndFound) {
    std::vector<unsigned char> b = SampleBlock();
    blob::Header h;
    ASSERT_TRUE(blob::ValidateBlock(b.data(), b.size(), &h));
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.size, b.size());
    blob::Entry e;
    ASSERT_TRUE(blob::FindEntry(b.data(), h, blob::kTypeString, 3, &e));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), e.size), "aa");
    // Entry data starts at a multiple of four from the block start, although the sample lengths 1,
    // 2 and 3 are not.
    EXPECT_EQ((e.data - b.data()) % 4, 0);
    EXPECT_FALSE(blob::FindEntry(b.data(), h, blob::kTypeString, 4, &e));
    EXPECT_EQ(blob::EntryAt(b.data(), 0).id, 100u);  // dialogs (type 5) before strings (type 6)
}

// Each case damages one field of a fresh block, so a refusal has a single cause. Writing 7 over
// the type of the first entry puts it after the strings of type 6. The last case rewrites the
// right magic and instead claims that only 30 bytes are available.
TEST(ResourceBlockTest, DamagedBlocksAreRefused) {
    struct Case {
        const char* what;
        size_t at;      // offset of the 32-bit field to change
        uint32_t value;
        size_t available;  // 0: the whole block
    };
    const size_t firstEntry = blob::kHeaderSize;
    const Case cases[] = {
        {"magic", 0, 0x12345678, 0},
        {"version", 4, 2, 0},
        {"size beyond the symbol", 8, 0x10000, 0},
        {"too many entries", 20, 1000, 0},
        {"entry data beyond the block", firstEntry + 12, 0x1000, 0},
        {"entry data inside the index", firstEntry + 8, 8, 0},
        {"entries out of order", firstEntry, 7, 0},
        {"available shorter than the block", 0, blob::kMagic, 30},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> b = SampleBlock();
        PutU32(&b, c.at, c.value);
        blob::Header h;
        EXPECT_FALSE(blob::ValidateBlock(b.data(), c.available ? c.available : b.size(), &h)) << c.what;
    }
}

}  // namespace
