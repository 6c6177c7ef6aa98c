// Dialog templates: the text form, its round trip, errors, and dialog units.
#include <gtest/gtest.h>

#include "winapi/ui/dialog_template.h"

using namespace winapi;

namespace {

// Parses one dialog, checks its header fields, then compares each control in order with a row of
// the expected table. The rows hold the full style, so they also show what a statement adds by
// itself: LTEXT brings WS_GROUP, EDITTEXT brings WS_BORDER and WS_TABSTOP.
TEST(DialogTemplateText, ShortStatementsTakeTheirClassStyles) {
    // In this raw string \t is a backslash and a letter, which the parser itself turns into a tab,
    // and a doubled quote stands for one quote. The text also starts with a line break and a
    // comment, both of which the parser has to skip.
    const char text[] = R"(
// a comment
7 DIALOG 10, 20, 200, 100
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
EXSTYLE WS_EX_CONTROLPARENT
CAPTION "Say ""hello""\tnow"
FONT 8, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON "OK", 1, 10, 80, 50, 14
    PUSHBUTTON "&Browse...", 1501, 70, 80, 50, 14, WS_DISABLED
    LTEXT "Name:", -1, 5, 5, 40, 8, SS_NOPREFIX
    CTEXT "centre", 20, 5, 15, 40, 8, NOT WS_VISIBLE
    EDITTEXT 1500, 50, 5, 100, 14, ES_AUTOHSCROLL | ES_NUMBER
    LISTBOX 1600, 5, 30, 100, 40, LBS_MULTIPLESEL | WS_VSCROLL
    ICON "#203", 1009, 160, 5
    CONTROL "", 1101, "msctls_progress32", WS_BORDER, 5, 72, 190, 6, WS_EX_STATICEDGE
}
)";
    std::vector<DialogTemplate> out;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplates(text, &out, &error)) << error;
    ASSERT_EQ(out.size(), 1u);
    const DialogTemplate& d = out[0];
    EXPECT_EQ(d.id, 7);
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.cy, 100);
    // DS_SETFONT is not in the STYLE statement; the FONT statement brings it.
    EXPECT_EQ(d.style, DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT);
    EXPECT_EQ(d.exStyle, WS_EX_CONTROLPARENT);
    EXPECT_EQ(d.caption, "Say \"hello\"\tnow");
    EXPECT_EQ(d.pointSize, 8);
    EXPECT_EQ(d.faceName, "MS Sans Serif");
    // Has to stop the test on a mismatch: the loop below indexes the expected table, which has
    // eight rows, by the parsed item's number.
    ASSERT_EQ(d.items.size(), 8u);
    // Control 20 is written with NOT WS_VISIBLE, so its row spells out WS_CHILD alone instead of
    // using this base.
    const DWORD base = WS_CHILD | WS_VISIBLE;
    struct Expect {
        const char* cls;
        int id;
        DWORD style;
    } expect[] = {
        {"Button", 1, base | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {"Button", 1501, base | WS_TABSTOP | WS_DISABLED},
        {"Static", -1, base | WS_GROUP | SS_NOPREFIX},
        {"Static", 20, WS_CHILD | WS_GROUP | SS_CENTER},
        {"Edit", 1500, base | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER},
        {"ListBox", 1600, base | WS_BORDER | LBS_NOTIFY | LBS_MULTIPLESEL | WS_VSCROLL},
        {"Static", 1009, base | SS_ICON},
        {"msctls_progress32", 1101, base | WS_BORDER},
    };
    for (size_t i = 0; i < d.items.size(); ++i) {
        EXPECT_EQ(d.items[i].className, expect[i].cls) << i;
        EXPECT_EQ(d.items[i].id, expect[i].id) << i;
        EXPECT_EQ(d.items[i].style, expect[i].style) << i << " style " << std::hex << d.items[i].style;
    }
    // The icon's text is kept as written, number sign included; it is not resolved to a resource
    // here.
    EXPECT_EQ(d.items[6].text, "#203");
    // In a CONTROL statement the style stands before the rectangle and the extended style after
    // it, so 5, 72, 190, 6 must still be read as the position and size.
    EXPECT_EQ(d.items[7].exStyle, WS_EX_STATICEDGE);
    EXPECT_EQ(d.items[7].cx, 190);
}

// Builds a dialog in memory, formats it, parses the text and compares the two. The checks on
// single fields tell which one was lost; the final comparison of the texts covers the formatted
// fields that have no check of their own, such as an item's y and cx.
TEST(DialogTemplateText, FormatParsesBackUnchanged) {
    DialogTemplate d;
    d.id = 104;
    d.cx = 280;
    d.cy = 141;
    d.style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_SETFONT;
    d.exStyle = WS_EX_CONTROLPARENT | 0x40000000u;  // a bit without a name survives as a number
    d.caption = "Quote \" and back\\slash\nline";
    d.pointSize = 8;
    d.faceName = "MS Sans Serif";
    // Derives the position from the id so that the items differ: 1500 gives x 2 and y 4. For id -1
    // the remainder keeps the sign, so x and y are both -1 and negative coordinates make the round
    // trip too.
    auto item = [](const char* cls, int id, DWORD style, const char* text) {
        DialogItem i;
        i.className = cls;
        i.id = id;
        i.style = style;
        i.text = text;
        i.x = id % 7;
        i.y = id % 11;
        i.cx = 50;
        i.cy = 14;
        return i;
    };
    // The low style bits mean different things in different classes: the value 1 is
    // BS_DEFPUSHBUTTON, SS_CENTER or LBS_NOTIFY. The formatter therefore has to choose names by
    // class. Items 1400 and 1702 lack WS_VISIBLE, which the text must express as well.
    d.items = {
        item("Button", 6, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, "&Yes"),
        item("Static", 1400, WS_CHILD | SS_NOPREFIX | SS_NOTIFY | SS_CENTER, "folder"),
        item("Static", -1, WS_CHILD | WS_VISIBLE | SS_ETCHEDHORZ, ""),
        item("Edit", 1500, WS_CHILD | WS_VISIBLE | ES_PASSWORD | ES_UPPERCASE | WS_BORDER, ""),
        item("ListBox", 1300, WS_CHILD | WS_VISIBLE | LBS_MULTIPLESEL | LBS_NOTIFY | WS_HSCROLL | WS_VSCROLL, ""),
        item("SysAnimate32", 1010, WS_CHILD | WS_VISIBLE | ACS_CENTER | ACS_TRANSPARENT, ""),
        item("RICHEDIT", 1702, WS_CHILD | ES_MULTILINE | ES_READONLY | ES_SAVESEL | WS_VSCROLL, ""),
        item("Static", 1009, WS_CHILD | WS_VISIBLE | SS_ICON | 0x20u, "#202"),
    };
    // Only this item gets an extended style, so the text must carry one where it is set and give 0
    // back for the others.
    d.items[2].exStyle = WS_EX_STATICEDGE;
    std::string text = FormatDialogTemplate(d);
    std::vector<DialogTemplate> back;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplates(text, &back, &error)) << error << "\n" << text;
    ASSERT_EQ(back.size(), 1u);
    const DialogTemplate& b = back[0];
    EXPECT_EQ(b.style, d.style);
    EXPECT_EQ(b.exStyle, d.exStyle);
    EXPECT_EQ(b.caption, d.caption);
    // Checked before the loop, which indexes both lists with the same number.
    ASSERT_EQ(b.items.size(), d.items.size());
    for (size_t i = 0; i < d.items.size(); ++i) {
        EXPECT_EQ(b.items[i].className, d.items[i].className) << i;
        EXPECT_EQ(b.items[i].style, d.items[i].style) << i << "\n" << text;
        EXPECT_EQ(b.items[i].exStyle, d.items[i].exStyle) << i;
        EXPECT_EQ(b.items[i].text, d.items[i].text) << i;
        EXPECT_EQ(b.items[i].id, d.items[i].id) << i;
        EXPECT_EQ(b.items[i].x, d.items[i].x) << i;
        EXPECT_EQ(b.items[i].cy, d.items[i].cy) << i;
    }
    EXPECT_EQ(FormatDialogTemplate(b), text);
}

// Whatever the parser accepts, its formatted text parses back to the same dialog: a FONT
// of size 0 keeps its face, the largest id stays an id, a control without WS_CHILD stays one.
TEST(DialogTemplateText, EveryParsedDialogFormatsBackToItself) {
    // Each entry is a whole text with one dialog; the sixth is two literals joined by the
    // compiler. The values sit at the edges: a negative font size, an empty face, the ids 0 and
    // 65535, and styles with all 32 bits set, so bits without a name have to survive too.
    const char* texts[] = {
        "7 DIALOG 0, 0, 10, 10\nFONT 0, \"Face\"\nBEGIN\nEND\n",
        "7 DIALOG 0, 0, 10, 10\nFONT -3, \"\"\nBEGIN\nEND\n",
        "7 DIALOG 0, 0, 10, 10\nSTYLE DS_SETFONT\nFONT 0, \"Face\"\nBEGIN\nEND\n",
        "65535 DIALOG -5, 65535, 10, 10\nBEGIN\nEND\n",
        "0 DIALOG 0, 0, 10, 10\nSTYLE 0\nBEGIN\n  CONTROL \"\", 1, \"Static\", NOT WS_CHILD, 1, 2, 3, 4\nEND\n",
        "9 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", -1, 1, 2, 3, 4, NOT WS_CHILD | NOT WS_VISIBLE\n"
        "  CONTROL \"\", 2, \"Thing\", 0xFFFFFFFF, 1, 2, 3, 4, 0xFFFFFFFF\nEND\n",
        "9 DIALOG 0, 0, 10, 10\nSTYLE 0xFFFFFFFF\nEXSTYLE 0xFFFFFFFF\nCAPTION \"\\\\\\\"\\n\"\nFONT 8, \"\\t\"\nBEGIN\nEND\n",
    };
    for (const char* text : texts) {
        std::vector<DialogTemplate> parsed, back;
        std::string error;
        ASSERT_TRUE(ParseDialogTemplates(text, &parsed, &error)) << error << "\n" << text;
        ASSERT_EQ(parsed.size(), 1u);
        const std::string formatted = FormatDialogTemplate(parsed[0]);
        ASSERT_TRUE(ParseDialogTemplates(formatted, &back, &error)) << error << "\n" << formatted;
        ASSERT_EQ(back.size(), 1u);
        // Compares the whole dialogs, not the texts: the formatter may spell a dialog differently
        // from the input, as long as it means the same.
        EXPECT_TRUE(back[0] == parsed[0]) << text << "\n->\n" << formatted;
    }
    // Ids are resource ids: above 65535 is refused, never taken as a negative number.
    std::vector<DialogTemplate> out;
    std::string error;
    // 4294967295 is 0xFFFFFFFF, which would become -1 in a signed 32-bit id; 65536 below is the
    // first value past the range.
    EXPECT_FALSE(ParseDialogTemplates("4294967295 DIALOG 0, 0, 1, 1\nBEGIN\nEND\n", &out, &error));
    EXPECT_EQ(error, "line 1: dialog id out of range (0 to 65535)");
    EXPECT_FALSE(ParseDialogTemplates("65536 DIALOG 0, 0, 1, 1\nBEGIN\nEND\n", &out, &error));
    EXPECT_TRUE(out.empty());
}

TEST(DialogTemplateText, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"a\", 5, 1, 2, 3\nEND\n", "line 4: ',' expected"},
        {"1 DIALOG 0, 0, 10, 10\nSTYLE WS_POPUP | WS_NOSUCH\nBEGIN\nEND\n", "line 2: unknown style 'WS_NOSUCH'"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  LTEXT \"open, 5, 1, 2, 3, 4\nEND\n", "line 3: text without closing quote"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  SLIDER 5, 1, 2, 3, 4\nEND\n", "line 3: unknown control statement 'SLIDER'"},
        {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  PUSHBUTTON \"a\", 5, 1, 2, 3, 4\n", "line 4: END expected"},
        {"DIALOG 0, 0, 10, 10\n", "line 1: dialog id expected"},
        {"1 DIALOG 0, 0, 10, 99999999999\n", "line 1: number too large"},
    };
    for (const auto& c : cases) {
        std::vector<DialogTemplate> out;
        std::string error;
        EXPECT_FALSE(ParseDialogTemplates(c.text, &out, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A failed parse hands out no dialog, even when the fault comes late, as with the END
        // missing after a complete control.
        EXPECT_TRUE(out.empty());
    }
}

// A dialog unit is a quarter of the font's base width across and an eighth of its base height
// down, so the same number of units gives different pixels in x and y.
TEST(DialogUnits, ConvertThroughTheFontsBaseUnits) {
    DialogBaseUnits sans = BaseUnitsOfFont("MS Sans Serif", 8);
    EXPECT_EQ(sans.cx, 6);
    EXPECT_EQ(sans.cy, 13);
    // With base units 6 and 13, 14 units give 14 * 6 / 4 = 21 across and 14 * 13 / 8 = 22.75,
    // rounded to 23, down. The results are rounded, not cut off: 50 units down are 81.25 and give
    // 81, 268 are 435.5 and give 436.
    struct Case {
        int units, x, y;
    } cases[] = {{0, 0, 0}, {4, 6, 7}, {14, 21, 23}, {50, 75, 81}, {268, 402, 436}, {-8, -12, -13}};
    for (const auto& c : cases) {
        EXPECT_EQ(DialogUnitsToPixelsX(c.units, sans), c.x) << c.units;
        EXPECT_EQ(DialogUnitsToPixelsY(c.units, sans), c.y) << c.units;
    }
    DialogBaseUnits big = BaseUnitsOfFont("Arial", 12);
    // Only the order is checked here: a larger point size must give larger units in both
    // directions, whatever the exact values.
    EXPECT_GT(big.cx, sans.cx);
    EXPECT_GT(big.cy, sans.cy);
    EXPECT_EQ(BaseUnitsOfFont("", 0).cy, 16);  // the system font
}

}  // namespace
