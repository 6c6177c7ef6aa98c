// Dialog templates, icons, bitmap and clips of the modules as the windowing layer gets
// them, and the embedded compressed copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compress/gzip.h"
#include "resource_fixture.h"
#include "resources/resources.h"
#include "winapi/ui/dialog_template.h"
#include "winapi/ui/windows.h"

using namespace winapi;
using resource_test::Hex;

namespace {

// Checks what registering the English and Japanese modules yields: dialog templates, icons, a
// bitmap and animation clips, looked up by resource number. The fixture keeps one parsed set per
// module in en_ and ja_, and the layout, style and picture tests read those sets. Registration
// must follow the base SetUp, which loads the modules, and withdrawal must precede the base
// TearDown, which frees them. A second fixture needs only a machine: it unpacks the embedded gzip
// copies and compares them byte for byte with the built files.
class ModuleResourcesTest : public resource_test::ModulesTest {
protected:
    void SetUp() override {
        ModulesTest::SetUp();
        std::string error;
        ASSERT_TRUE(RegisterModuleResources(english_, &error)) << error;
        ASSERT_TRUE(RegisterModuleResources(japanese_, &error)) << error;
        en_ = GetModuleResources(english_);
        ja_ = GetModuleResources(japanese_);
        ASSERT_TRUE(en_ && ja_);
    }
    // gtest runs this even after a failed SetUp, and one test withdraws the English module itself,
    // so unregistering has to cope with a module that is not registered.
    void TearDown() override {
        UnregisterModuleResources(english_);
        UnregisterModuleResources(japanese_);
        ModulesTest::TearDown();
    }
    std::shared_ptr<const ModuleResources> en_, ja_;
};

// Returns the first item with this id in template order, or null. The pointer leads into the
// dialog passed in and must not outlive it. The layout test checks for null; the other tests
// follow the result at once, so they may only ask for ids the dialog has.
const DialogItem* Item(const DialogTemplate& dialog, int id) {
    for (const DialogItem& item : dialog.items)
        if (item.id == id) return &item;
    return nullptr;
}

// One expected control: where to find it, its kind, and its rectangle in template units. In dialog
// 100, button 1 covers x 204 to 254 and button 2 starts at 260, a gap of 6.
struct ControlCase {
    int dialog;
    int id;
    ControlKind kind;
    int x, y, cx, cy;
};

// Every control with an id, as the frame, the pages and the boxes lay them out.
const ControlCase kControls[] = {
    {100, 1, ControlKind::Button, 204, 144, 50, 14},
    {100, 2, ControlKind::Button, 260, 144, 50, 14},
    {100, 1000, ControlKind::Static, 60, 3, 220, 8},
    {100, 1001, ControlKind::Static, 60, 11, 220, 8},
    {100, 1002, ControlKind::Static, 60, 19, 220, 8},
    {100, 1003, ControlKind::Static, 60, 27, 220, 8},
    {100, 1010, ControlKind::Animation, 288, 8, 20, 20},
    {100, 1009, ControlKind::Static, 10, 52, 20, 20},
    {100, 1005, ControlKind::Static, 44, 48, 268, 88},
    {100, 1006, ControlKind::Static, 4, 144, 124, 8},
    {100, 1008, ControlKind::Static, 112, 152, 86, 8},
    {100, 1007, ControlKind::Static, 4, 151, 104, 8},
    {100, 1011, ControlKind::Animation, 4, 6, 48, 28},
    {101, 1100, ControlKind::Static, 0, 4, 264, 8},
    {101, 1101, ControlKind::ProgressBar, 0, 14, 264, 12},
    {101, 1102, ControlKind::Static, 0, 48, 264, 8},
    {101, 1103, ControlKind::ProgressBar, 0, 58, 264, 8},
    {102, 1700, ControlKind::Edit, 3, 0, 257, 84},
    {102, 1701, ControlKind::Static, 3, 0, 257, 84},
    {102, 1702, ControlKind::RichEdit, 3, 0, 257, 84},
    {103, 1303, ControlKind::Static, 0, 4, 261, 8},
    {103, 1300, ControlKind::ListBox, 0, 20, 266, 48},
    {103, 1301, ControlKind::Button, 160, 73, 50, 14},
    {103, 1302, ControlKind::Button, 216, 73, 50, 14},
    {104, 6, ControlKind::Button, 46, 120, 53, 14},
    {104, 1405, ControlKind::Button, 104, 120, 53, 14},
    {104, 7, ControlKind::Button, 161, 120, 53, 14},
    {104, 2, ControlKind::Button, 219, 120, 53, 14},
    {104, 1400, ControlKind::Static, 41, 10, 225, 16},
    {104, 1402, ControlKind::Static, 51, 49, 20, 20},
    {104, 1401, ControlKind::Static, 79, 51, 179, 17},
    {104, 1404, ControlKind::Static, 51, 89, 20, 20},
    {104, 1403, ControlKind::Static, 79, 91, 179, 17},
    {105, 1503, ControlKind::Static, 0, 4, 264, 24},
    {105, 1500, ControlKind::Edit, 0, 36, 192, 14},
    {105, 1501, ControlKind::Button, 204, 36, 58, 14},
    {106, 1601, ControlKind::Static, 0, 4, 261, 8},
    {106, 1600, ControlKind::ListBox, 0, 20, 261, 60},
    {107, 1, ControlKind::Button, 217, 124, 55, 14},
    {107, 1801, ControlKind::Static, 68, 3, 204, 8},
    {107, 1802, ControlKind::Static, 68, 11, 204, 8},
    {107, 1808, ControlKind::Static, 68, 27, 204, 8},
    {107, 1804, ControlKind::Static, 68, 52, 204, 8},
    {107, 1805, ControlKind::Static, 68, 60, 204, 8},
    {107, 1806, ControlKind::Static, 68, 68, 204, 8},
    {107, 1807, ControlKind::Static, 68, 76, 204, 8},
    {107, 1809, ControlKind::Static, 68, 84, 204, 8},
    {107, 1803, ControlKind::Static, 6, 121, 186, 35},
    {107, 1800, ControlKind::Button, 216, 142, 55, 14},
};

// The check runs from the table to the templates, so a new control is covered only once it has a
// row in kControls. Both languages are held to the same rectangles: a translation may not move or
// resize a control.
TEST_F(ModuleResourcesTest, BothModulesLayOutEveryControl) {
    for (const auto& resources : {en_, ja_}) {
        std::vector<int> ids;
        // The list is compared in order, so the container has to hand out its dialogs by ascending
        // number.
        for (const auto& [id, dialog] : resources->dialogs) ids.push_back(id);
        EXPECT_EQ(ids, (std::vector<int>{100, 101, 102, 103, 104, 105, 106, 107}));
        for (const ControlCase& c : kControls) {
            const DialogItem* item = Item(resources->dialogs.at(c.dialog), c.id);
            ASSERT_NE(item, nullptr) << c.dialog << "/" << c.id;
            EXPECT_EQ(ControlKindOfClass(item->className), c.kind) << c.dialog << "/" << c.id;
            EXPECT_EQ((std::vector<int>{item->x, item->y, item->cx, item->cy}),
                      (std::vector<int>{c.x, c.y, c.cx, c.cy}))
                << c.dialog << "/" << c.id;
        }
    }
}

TEST_F(ModuleResourcesTest, DialogsHaveTheirFrameAndStyles) {
    struct Size {
        int id, cx, cy;
        bool child;
    };
    const Size sizes[] = {{100, 316, 170, false}, {101, 268, 88, true}, {102, 264, 87, true},
                          {103, 268, 88, true},   {104, 280, 141, false}, {105, 268, 88, true},
                          {106, 268, 88, true},   {107, 276, 162, false}};
    for (const Size& s : sizes) {
        const DialogTemplate& d = en_->dialogs.at(s.id);
        EXPECT_EQ(d.cx, s.cx) << s.id;
        EXPECT_EQ(d.cy, s.cy) << s.id;
        EXPECT_EQ((d.style & WS_CHILD) != 0, s.child) << s.id;
        // Without WS_EX_CONTROLPARENT the dialog manager would not step into a page when the user
        // tabs through the frame.
        if (s.child) {
            EXPECT_TRUE(d.exStyle & WS_EX_CONTROLPARENT) << s.id;
        }
    }
    const DialogTemplate& frame = en_->dialogs.at(100);
    EXPECT_EQ(frame.caption, "Quillfen Setwright");
    EXPECT_EQ(ja_->dialogs.at(100).caption, "Quillfen Setwright");  // the second-copy check compares it
    EXPECT_FALSE(frame.style & WS_VISIBLE);
    EXPECT_TRUE(frame.style & WS_MINIMIZEBOX);
    // The text names a picture by resource number: 203 is one of the icons that
    // IconsBitmapAndClips checks.
    EXPECT_EQ(Item(frame, 1009)->text, "#203");
    EXPECT_TRUE(Item(frame, 1008)->style & SS_NOTIFY);
    EXPECT_TRUE(Item(frame, 1)->style & BS_DEFPUSHBUTTON);
    EXPECT_TRUE(en_->dialogs.at(102).exStyle & WS_EX_STATICEDGE);
    EXPECT_EQ(en_->dialogs.at(104).caption, "Confirm File Replace");
    EXPECT_TRUE(Item(en_->dialogs.at(104), 6)->style & BS_DEFPUSHBUTTON);
    EXPECT_TRUE(Item(en_->dialogs.at(103), 1300)->style & LBS_MULTIPLESEL);
    const DialogTemplate& about = en_->dialogs.at(107);
    EXPECT_EQ(about.caption, "About Quillfen Setwright");
    const DialogItem* certificate = Item(about, 1800);
    EXPECT_EQ(certificate->text, "&Certificate...");
    // The button starts both hidden and disabled, so code that offers it has to show and enable
    // it.
    EXPECT_FALSE(certificate->style & WS_VISIBLE);
    EXPECT_TRUE(certificate->style & WS_DISABLED);
    // The picture control has no row in kControls, so it is found by style. The low bits of a
    // static style hold one type number, not separate flags, and must be compared as a whole under
    // SS_TYPEMASK.
    auto bitmap = std::find_if(about.items.begin(), about.items.end(),
                               [](const DialogItem& i) { return (i.style & SS_TYPEMASK) == SS_BITMAP; });
    ASSERT_NE(bitmap, about.items.end());
    EXPECT_EQ(bitmap->text, "#113");
}

// The fixture asks for no code page, and on such a machine strings_test sees LoadStringA turn
// Japanese characters into question marks. Dialog texts are not converted: they keep their code
// page 932 bytes, compared here in hexadecimal.
TEST_F(ModuleResourcesTest, JapaneseDialogsAreInCodePage932) {
    EXPECT_EQ(Hex(ja_->dialogs.at(104).caption), "837483408343838b82cc927582ab8ab782a682cc8a6d9446");
    // The prompt starts with "このソ": the second byte of "ソ" is a backslash byte, which
    // must come through the text form unchanged.
    EXPECT_EQ(Hex(Item(ja_->dialogs.at(105), 1503)->text).rfind("82b182cc835c8374", 0), 0u);
    EXPECT_EQ(Hex(Item(ja_->dialogs.at(104), 1405)->text), "82b782d782c482cd82a228264129");  // "すべてはい(&A)"
}

// The top byte of a pixel is its alpha. Of the 1024 pixels of a 32 by 32 icon, more than 200 must
// be opaque and at least one clear, so neither a blank picture nor a lost mask passes.
TEST_F(ModuleResourcesTest, IconsBitmapAndClips) {
    for (int id : {200, 201, 202, 203}) {
        const Image& icon = en_->icons.at(id);
        EXPECT_EQ(icon.width, 32) << id;
        EXPECT_EQ(icon.height, 32) << id;
        size_t opaque = std::count_if(icon.pixels.begin(), icon.pixels.end(), [](uint32_t p) { return (p >> 24) == 0xFF; });
        size_t clear = std::count_if(icon.pixels.begin(), icon.pixels.end(), [](uint32_t p) { return (p >> 24) == 0; });
        EXPECT_GT(opaque, 200u) << id;
        EXPECT_GT(clear, 0u) << id;
    }
    EXPECT_NE(en_->icons.at(200).pixels, en_->icons.at(201).pixels);
    const Image& banner = en_->bitmaps.at(113);
    EXPECT_EQ(banner.width, 80);
    EXPECT_EQ(banner.height, 172);
    EXPECT_TRUE(std::all_of(banner.pixels.begin(), banner.pixels.end(), [](uint32_t p) { return (p >> 24) == 0xFF; }));

    const AnimationClip& install = en_->clips.at(107);
    const AnimationClip& uninstall = en_->clips.at(108);
    const AnimationClip& gears = en_->clips.at(109);
    ASSERT_EQ(install.frames.size(), 12u);
    ASSERT_EQ(uninstall.frames.size(), 12u);
    // The uninstall clip is the install clip backwards: frame 0 equals frame 11, frame 1 equals
    // frame 10.
    for (size_t k = 0; k < 12; ++k) EXPECT_EQ(install.frames[k].pixels, uninstall.frames[11 - k].pixels) << k;
    ASSERT_EQ(gears.frames.size(), 12u);
    EXPECT_EQ(gears.frames[0].width, 72);
    EXPECT_EQ(gears.frames[0].height, 44);
    for (size_t k = 1; k < 12; ++k) EXPECT_NE(gears.frames[k].pixels, gears.frames[k - 1].pixels) << k;
    // The pictures are the same in both languages.
    EXPECT_EQ(ja_->icons.at(203).pixels, en_->icons.at(203).pixels);
    EXPECT_EQ(ja_->clips.at(109).frames[5].pixels, gears.frames[5].pixels);
}

// Also covers a module that loads but carries no resources: registering it fails with a message
// and leaves nothing to look up.
TEST_F(ModuleResourcesTest, UnregisterWithdrawsTheResources) {
    UnregisterModuleResources(english_);
    EXPECT_EQ(GetModuleResources(english_), nullptr);
    std::string error;
    HMODULE richEdit = LoadLibraryA("RICHED32.DLL");
    EXPECT_FALSE(RegisterModuleResources(richEdit, &error));
    EXPECT_EQ(error, "the module has no resources");
    EXPECT_EQ(GetModuleResources(richEdit), nullptr);
    FreeLibrary(richEdit);
}

class EmbeddedModuleTest : public ::testing::Test {
protected:
    testing_support::TempMachine machine_;
};

TEST_F(EmbeddedModuleTest, EmbeddedMembersUnpackToTheBuiltModules) {
    struct Case {
        bool japanese;
        const char* built;
    };
    for (const Case& c : {Case{false, SWRES_EN_DLL}, Case{true, SWRES_JA_DLL}}) {
        size_t size = 0;
        const unsigned char* packed = EmbeddedResourceModule(c.japanese, &size);
        ASSERT_NE(packed, nullptr);
        // A gzip member has a 10-byte header and an 8-byte trailer, so anything above 18 leaves
        // room for compressed data.
        ASSERT_GT(size, 18u);
        EXPECT_EQ(packed[0], 0x1F);
        EXPECT_EQ(packed[1], 0x8B);
        EXPECT_EQ(packed[3], 0);  // no optional header fields
        // Both rounds write the same file, so the comparison below would also catch bytes left
        // over from the first module.
        ASSERT_EQ(ExtractMemoryToFile(packed, static_cast<DWORD>(size), "C:\\MODULE.DLL", nullptr), 1);
        std::string unpacked = testing_support::ReadHostFile(machine_.host("drive_c/MODULE.DLL"));
        EXPECT_EQ(unpacked, testing_support::ReadHostFile(c.built)) << c.built;
        EXPECT_LT(unpacked.size(), 160u * 1024) << "the extraction message promises about 128 kilobytes";
    }
}

}  // namespace
