// LoadMessageText over the English module and over a module of test texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/process_state.h"
#include "resource_fixture.h"
#include "ui/message_text.h"
#include "winapi/resources.h"

using resource_test::Hex;

namespace {

// Keeps the process-wide state the texts depend on, and puts it back.
class MessageTextState {
public:
    MessageTextState()
        : module_(ResourceModule), uninstall_(UninstallMode), mendkit_(MendkitPackage), rollupkit_(RollupkitPackage) {}
    ~MessageTextState() {
        ResourceModule = module_;
        UninstallMode = uninstall_;
        MendkitPackage = mendkit_;
        RollupkitPackage = rollupkit_;
    }

private:
    winapi::HMODULE module_;
    int uninstall_, mendkit_, rollupkit_;
};

class MessageTextTest : public resource_test::ModulesTest {
protected:
    void SetUp() override {
        ModulesTest::SetUp();
        ResourceModule = english_;
        UninstallMode = 0;
        MendkitPackage = 0;
        RollupkitPackage = 0;
    }
    // Built with the fixture object, before SetUp changes the globals, and destroyed after
    // TearDown, so what it puts back is the state from before the test.
    MessageTextState saved_;
};

// Copies the text at once, because the pointer from LoadMessageText leads into a slot that the
// fourth call after it overwrites.
std::string Text(winapi::DWORD id) { return LoadMessageText(id); }

TEST_F(MessageTextTest, AnExtrakitGetsTheTextsAsStored) {
    EXPECT_EQ(Text(11002), "Extrakit Installation Error");
    EXPECT_EQ(Text(13001), "The Extrakit(s) named above are about to be uninstalled.");
    EXPECT_EQ(Text(13045), "OK");
}

TEST_F(MessageTextTest, KindWordReplacesExtrakit) {
    struct Case {
        int mendkit, rollupkit;
        winapi::DWORD id;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, 11002, "Mendkit Installation Error"},
        {1, 0, 13001, "The Mendkit(s) named above are about to be uninstalled."},
        {1, 0, 11037, "The specified file is not a Mendkit installation file, or is not compatible with this "
                      "version of Setwright."},
        {1, 0, 13005, "The %s Mendkit is not installed. Please supply a valid Mendkit name."},
        {0, 1, 11002, "Rollupkit Installation Error"},
        {1, 1, 11002, "Rollupkit Installation Error"},  // Rollupkit wins
        {1, 1, 13035, "Installation aborted by Rollupkit."},
    };
    for (const Case& c : cases) {
        MendkitPackage = c.mendkit;
        RollupkitPackage = c.rollupkit;
        EXPECT_EQ(Text(c.id), c.text) << c.id << " mendkit " << c.mendkit << " rollupkit " << c.rollupkit;
    }
}

// The expected texts come straight from LoadStringA, past the substitution. The README has to stay
// whole because it speaks of Mendkits and Extrakits side by side.
TEST_F(MessageTextTest, TextsWithoutExtrakitAndTheReadmeStayAsTheyAre) {
    winapi::HMODULE module = english_;
    char readme[600], mendkits[600];
    ASSERT_GT(winapi::LoadStringA(module, 14000, readme, sizeof readme), 0);
    ASSERT_GT(winapi::LoadStringA(module, 13055, mendkits, sizeof mendkits), 0);
    for (int rollupkit : {0, 1}) {
        MendkitPackage = 1;
        RollupkitPackage = rollupkit;
        EXPECT_EQ(Text(14000), readme);
        // Shows that the README does hold the word, so the equality above proves an exemption and
        // not a lack of matches.
        EXPECT_NE(Text(14000).find("Extrakits"), std::string::npos);
        EXPECT_EQ(Text(13055), mendkits);
    }
}

// Any nonzero mode turns an 11xxx id into its twin 1000 higher, and the install text serves where
// there is no twin. Ids from 12000 up are left alone: shifting 12002 would give 13002, "Do you
// wish to continue?".
TEST_F(MessageTextTest, UninstallModesServeTheTwins) {
    struct Case {
        winapi::DWORD id;
        const char* text;
    };
    const Case cases[] = {
        {11002, "Extrakit Uninstallation Error"},  // 12002
        {11048, "Uninstallation Cancelled"},       // 12048
        {11019, "File Already Exists"},            // no 12019: the install text serves
        {12002, "Extrakit Uninstallation Error"},  // never shifted
        {13002, "Do you wish to continue?"},
        {13040, "Installing %s..."},
    };
    for (int mode : {1, 2, 3, 99}) {
        UninstallMode = mode;
        for (const Case& c : cases) EXPECT_EQ(Text(c.id), c.text) << c.id << " in mode " << mode;
    }
    UninstallMode = 0;
    EXPECT_EQ(Text(11002), "Extrakit Installation Error");
    EXPECT_EQ(Text(11048), "Installation Cancelled");
}

// The kind word is replaced after the twin has been chosen: 11003 leads to 12003, and the Extrakit
// in that text becomes Mendkit.
TEST_F(MessageTextTest, UninstallTwinsAreSubstitutedToo) {
    UninstallMode = 99;
    MendkitPackage = 1;
    EXPECT_EQ(Text(11003), "Mendkit Uninstallation Failed");
    EXPECT_EQ(Text(11006), "Unable to locate the uninstallation data file %s.\n\nThis Mendkit cannot be uninstalled "
                           "without this file.");
}

TEST_F(MessageTextTest, AMissingIdGivesAnEmptyText) {
    // One id just past the install texts, one gap among the twins, zero, and one too large for 16
    // bits.
    for (winapi::DWORD id : {11075u, 12004u, 0u, 99999u}) {
        const char* text = LoadMessageText(id);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "") << id;
    }
    // Here both lookups fail, the twin 12075 and then 11075 itself.
    UninstallMode = 1;
    EXPECT_STREQ(LoadMessageText(11075), "");
}

// Keeps the raw pointers instead of copies, to show that a result stays valid for three more
// calls. The fifth call returns the first slot again, so first then reads "Close", the text of
// 13047.
TEST_F(MessageTextTest, FourSlotsRotate) {
    const char* first = LoadMessageText(13043);
    const char* second = LoadMessageText(13044);
    const char* third = LoadMessageText(13045);
    const char* fourth = LoadMessageText(13046);
    EXPECT_NE(first, second);
    EXPECT_NE(first, third);
    EXPECT_NE(first, fourth);
    EXPECT_NE(second, third);
    EXPECT_NE(third, fourth);
    const char* fifth = LoadMessageText(13047);
    EXPECT_EQ(fifth, first);
    EXPECT_STREQ(first, "Close");
    EXPECT_STREQ(second, "&No");
    EXPECT_STREQ(third, "OK");
    EXPECT_STREQ(fourth, "Cancel");
    // A missing id reuses a slot as well and empties it.
    const char* sixth = LoadMessageText(11075);
    EXPECT_EQ(sixth, second);
    EXPECT_STREQ(second, "");
}

// With no module loaded the id itself becomes the text, so a message can still be told apart.
TEST(MessageTextWithoutModule, NamesTheId) {
    MessageTextState saved;
    ResourceModule = nullptr;
    MendkitPackage = 1;
    EXPECT_STREQ(LoadMessageText(11008), "#11008");
}

// The module of test texts on a Japanese machine (code page 932).
class TestTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = resource_test::LoadBuiltModule(SWRES_FIXTURE_DLL);
        ASSERT_NE(module_, nullptr);
        ResourceModule = module_;
        UninstallMode = 0;
        MendkitPackage = 1;
        RollupkitPackage = 0;
    }
    // Clears the global before the module is freed, so that it never holds a dead handle; saved_
    // restores the earlier value afterwards.
    void TearDown() override {
        ResourceModule = nullptr;
        if (module_) winapi::FreeLibrary(module_);
    }
    // Code page 932 is needed for the Japanese test texts to arrive as double-byte characters.
    testing_support::TempMachine machine_{{"--codepage", "932", "--locale", "japanese"}};
    MessageTextState saved_;
    winapi::HMODULE module_ = nullptr;
};

// In 83 45 78 74 the bytes from 45 on read "Ext", so a search by single bytes would find a false
// Extrakit, replace it and leave 83 without its second byte. The search has to step by whole
// characters.
TEST_F(TestTextsTest, NoReplacementStartsInsideADoubleByteCharacter) {
    // "ウ" is 83 45: its second byte is "E". "ウxtrakit" holds no Extrakit; "ウExtrakit" does.
    EXPECT_EQ(Hex(Text(11090)), Hex("\x83\x45xtrakit \x83\x45Mendkit"));
    // "確認" and "ソ" (83 5C) stay whole around the replacements.
    EXPECT_EQ(Hex(Text(11094)), Hex("\x8a\x6d\x94\x46 Mendkit \x83\x5cMendkit"));
}

// A match in any letter case gets the one spelling "Mendkit". Word ends do not matter, so "s" and
// "(s)" stay attached, while the space in "Extra kit" prevents a match.
TEST_F(TestTextsTest, AnyLetterCaseInsideLongerWords) {
    EXPECT_EQ(Text(11093), "Mendkit Mendkit Mendkit Mendkits Mendkit(s) Extra kit");
}

TEST_F(TestTextsTest, LongTextsAreCutWithoutOverrun) {
    // 600 letters: the loader keeps 511.
    EXPECT_EQ(Text(11092), std::string(511, 'a'));
    // 63 times "Extrakit" (504 bytes) becomes 56 whole "Rollupkit" (504 bytes): the 57th
    // would pass 511.
    RollupkitPackage = 1;
    std::string expected;
    for (int i = 0; i < 56; ++i) expected += "Rollupkit";
    EXPECT_EQ(Text(11091), expected);
    MendkitPackage = 1;
    RollupkitPackage = 0;
    expected.clear();
    // The shorter word leaves room for all 63: 63 times 7 is 441 bytes.
    for (int i = 0; i < 63; ++i) expected += "Mendkit";
    EXPECT_EQ(Text(11091), expected);
}

}  // namespace
