// Controls and their messages; fonts, icons, cursors, the system menu and metrics.
#include <cstring>
#include <string>

#include "winapi_ui/ui_fixture.h"
#include "winapi/ui/ui_internal.h"

using namespace winapi;
using ui_test::kModule;

namespace {

// Answers TRUE only for WM_INITDIALOG; for other messages it answers FALSE, which leaves them to
// the dialog's default handling. Tests that don't look at notifications use it.
INT_PTR Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Notification codes in order of arrival, filled by Noting. It is a global because a dialog
// procedure has no access to the fixture, so it outlives a test and SetUp has to empty it.
std::vector<UINT> g_notes;
// Records the high word of wParam, the notification code, and drops the control's id. A test that
// compares codes must therefore know which control was able to send them.
INT_PTR Noting(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) g_notes.push_back(HIWORD(wParam));
    return message == WM_INITDIALOG || message == WM_COMMAND;
}

// Gives each test a top-level frame from template 100, on which Page() opens child dialogs. Tests
// send messages straight to controls, or post simulated clicks and call Pump() so that the
// resulting WM_COMMAND reaches Noting. Only then is g_notes worth checking.
class Controls : public ui_test::UiTest {
protected:
    void SetUp() override {
        // The base set-up comes first, and TearDown mirrors it: the frame is destroyed before the
        // base class tears down.
        UiTest::SetUp();
        g_notes.clear();
        frame_ = CreateDialogParamA(kModule, MAKEINTRESOURCEA(100), nullptr, Quiet, 0);
        ASSERT_NE(frame_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(frame_);
        UiTest::TearDown();
    }
    // Opens a template as a child of frame_, so destroying the frame in TearDown takes the page
    // with it and tests need not close pages. The check is an EXPECT because ASSERT can't be used
    // in a function that returns a value; a failed creation hands a null window on to the test.
    HWND Page(int id, DLGPROC proc = Quiet) {
        HWND p = CreateDialogParamA(kModule, MAKEINTRESOURCEA(static_cast<WORD>(id)), frame_, proc, 0);
        EXPECT_NE(p, nullptr);
        return p;
    }
    // Drains the queue without blocking. The null window filter covers the frame, its pages and
    // their controls alike, and messages posted while dispatching are taken too.
    static void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    HWND frame_ = nullptr;
};

TEST_F(Controls, SingleSelectionList) {
    HWND list = GetDlgItem(Page(101, Noting), 1600);
    // An empty list has no selection, and that is reported as LB_ERR rather than as index 0.
    EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
    const char* lines[] = {"alpha", "beta", "gamma"};
    for (int i = 0; i < 3; ++i) {
        // LB_ADDSTRING answers the index of the new line, so comparing it with i also proves that
        // lines keep the order in which they were added.
        EXPECT_EQ(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lines[i])), i);
        EXPECT_EQ(SendMessageA(list, LB_SETITEMDATA, i, 0x1000 + i), TRUE);
    }
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 2, 0), 0x1002);
    // Valid indexes are 0 to 2 here, so 3 is just past the end. None of the stored values equals
    // LB_ERR, which keeps failure and data distinguishable.
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 3, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 1, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 7, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), LB_ERR);  // not a multiple-selection list
    EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE, 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), LB_ERR);
    char text[16];
    // LB_GETTEXT carries no buffer size, so the caller must provide enough room: "gamma" needs 5
    // characters plus the terminator. The answer leaves the terminator out, as LB_GETTEXTLEN does.
    EXPECT_EQ(SendMessageA(list, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(text)), 5);
    EXPECT_STREQ(text, "gamma");
    EXPECT_EQ(SendMessageA(list, LB_GETTEXTLEN, 0, 0), 5);
    EXPECT_EQ(SendMessageA(list, LB_SETHORIZONTALEXTENT, 340, 0), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0), 340);
    // Setting the selection notifies nobody; a user's choice sends LBN_SELCHANGE.
    EXPECT_TRUE(g_notes.empty());
    PostMessageA(list, ui::WMX_LISTCLICK, 0, 0);
    Pump();
    EXPECT_EQ(g_notes, std::vector<UINT>{LBN_SELCHANGE});
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 0);
}

TEST_F(Controls, MultipleSelectionList) {
    HWND page = Page(101, Noting);
    HWND list = GetDlgItem(page, 1600);
    // The template's list allows a single selection. The style bit is added while the list is
    // still empty, and everything below depends on the control honouring the changed style.
    SetWindowLongA(list, GWL_STYLE, GetWindowLongA(list, GWL_STYLE) | LBS_MULTIPLESEL);
    for (const char* t : {"whole product", "part one", "part two", "part three"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 0);
    // For LB_SETSEL the wParam says select or deselect and the lParam carries the line, the
    // reverse of what one might expect from LB_SETCURSEL. Success is 0, not the index.
    EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE, 2), 0);
    EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE, 3), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 2);
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 2, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_SETSEL, FALSE, 2), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_SETSEL, TRUE, static_cast<LPARAM>(-1)), 0);  // all
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageA(list, LB_SETSEL, FALSE, static_cast<LPARAM>(-1)), 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list, LB_SETCURSEL, 1, 0), LB_ERR);  // single-selection message
    // Each click toggles its line.
    PostMessageA(list, ui::WMX_LISTCLICK, 1, 0);
    PostMessageA(list, ui::WMX_LISTCLICK, 2, 0);
    PostMessageA(list, ui::WMX_LISTCLICK, 1, 0);
    Pump();
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETSEL, 2, 0), 1);
    EXPECT_EQ(g_notes.size(), 3u);
    int items[4] = {};
    // The wParam is the capacity of the array in entries; the answer is how many were filled in,
    // here 1.
    EXPECT_EQ(SendMessageA(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)), 1);
    EXPECT_EQ(items[0], 2);
}

TEST_F(Controls, ProgressBarTakesSixteenBitRanges) {
    HWND bar = GetDlgItem(Page(101), 1101);
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 100);  // the default range is 0..100
    const DWORD total = 70000;                                   // more than a bar can hold
    // A range message packs both limits into 16 bits each. 70000 - 65536 = 4464, so that is the
    // upper limit the bar gets. The answer is the previous range packed the same way, 0 in the low
    // word and 100 in the high one.
    LRESULT old = SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<WORD>(total & 0xFFFF)));
    EXPECT_EQ(old, static_cast<LRESULT>(MAKELONG(0, 100)));
    // With FALSE as wParam the upper limit is returned; TRUE would ask for the lower one.
    EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 4464);  // 70000 wrapped to 16 bits
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 1000, 0), 0);
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 5000, 0), 1000);     // answers the previous position
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 4464);        // clamped to the range
    // Changing the range pulls the position along: 4464 lies above 20 and becomes 20. Position 3
    // is then raised to the lower limit 10, a delta of 4 gives 14 and one step of 5 gives 19.
    // PBM_SETPOS and PBM_DELTAPOS both answer the position before the change.
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(10, 20));
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 20);
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 3, 0), 20);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 10);
    EXPECT_EQ(SendMessageA(bar, PBM_DELTAPOS, 4, 0), 10);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 14);
    SendMessageA(bar, PBM_SETSTEP, 5, 0);
    SendMessageA(bar, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 19);
}

TEST_F(Controls, MultiLineEditCountsItsLines) {
    HWND page = Page(102);
    HWND edit = GetDlgItem(page, 1700);
    auto lines = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += (i ? "\r\n" : "") + std::string("line ") + std::to_string(i + 1);
        return t;
    };
    // The edge cases are empty text, which still counts as one line, a trailing break, which opens
    // an empty second line, and a bare \n, which breaks a line just as \r\n does.
    struct Case {
        std::string text;
        LRESULT count;
    } cases[] = {
        {"", 1}, {"one", 1}, {lines(10), 10}, {lines(11), 11}, {"a\r\n", 2}, {"a\nb", 2},
    };
    for (const auto& c : cases) {
        SetWindowTextA(edit, c.text.c_str());
        EXPECT_EQ(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), c.count) << c.text;
    }
    // A paragraph wider than the edit wraps into more lines; a single-line edit has one.
    std::string paragraph;
    // 200 characters without a single line break, so every line beyond the first must come from
    // wrapping. The check only asks for more than 2, which keeps it independent of exact character
    // widths.
    for (int i = 0; i < 40; ++i) paragraph += "word ";
    SetWindowTextA(edit, paragraph.c_str());
    EXPECT_GT(SendMessageA(edit, EM_GETLINECOUNT, 0, 0), 2);
    HWND single = GetDlgItem(Page(101), 1500);
    SetWindowTextA(single, paragraph.c_str());
    EXPECT_EQ(SendMessageA(single, EM_GETLINECOUNT, 0, 0), 1);
}

TEST_F(Controls, EditStylesShapeTheUsersEntry) {
    HWND edit = GetDlgItem(Page(101, Noting), 1500);
    // FilterUserText and UserSetEditText work on the layer's internal window object, so the handle
    // is resolved once and used for both.
    ui::Window* w = ui::Find(edit);
    ASSERT_NE(w, nullptr);
    struct Case {
        DWORD style;
        const char* typed;
        bool accepted;
        const char* result;
    } cases[] = {
        {0, "Mixed Case 1", true, "Mixed Case 1"},
        {ES_NUMBER, "12345", true, "12345"},
        {ES_NUMBER, "12a45", false, ""},
        {ES_LOWERCASE, "C:\\Program Files", true, "c:\\program files"},
        {ES_UPPERCASE, "serial-no x1", true, "SERIAL-NO X1"},
    };
    // Each case combines its style with this saved value; otherwise bits from earlier cases would
    // pile up, and ES_NUMBER would still reject the letters of the later ones.
    LONG base = GetWindowLongA(edit, GWL_STYLE);
    for (const auto& c : cases) {
        SetWindowLongA(edit, GWL_STYLE, static_cast<LONG>(base | c.style));
        std::string text = c.typed;
        // The filter changes the string in place and says whether the entry is accepted. A single
        // letter refuses the whole of "12a45" rather than being dropped from it, and after a
        // refusal the string is not compared.
        EXPECT_EQ(ui::FilterUserText(w, &text), c.accepted) << c.typed;
        if (c.accepted) {
            EXPECT_EQ(text, c.result) << c.typed;
        }
    }
    SendMessageA(edit, EM_SETLIMITTEXT, 4, 0);
    std::string longer = "abcdefgh";
    // The last case left ES_UPPERCASE set. Without going back to the base style the result would
    // be "ABCD", and the limit would not be tested on its own.
    SetWindowLongA(edit, GWL_STYLE, base);
    EXPECT_TRUE(ui::FilterUserText(w, &longer));
    EXPECT_EQ(longer, "abcd");

    EXPECT_EQ(SendMessageA(edit, EM_GETPASSWORDCHAR, 0, 0), 0);
    // Setting a password character also has to switch on ES_PASSWORD, which the style check relies
    // on.
    SendMessageA(edit, EM_SETPASSWORDCHAR, '*', 0);
    EXPECT_EQ(SendMessageA(edit, EM_GETPASSWORDCHAR, 0, 0), '*');
    EXPECT_TRUE(GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD);
    SetWindowTextA(edit, "secret");
    char text[16];
    GetWindowTextA(edit, text, sizeof text);
    EXPECT_STREQ(text, "secret");  // the text itself is kept; only its display is hidden
    SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
    EXPECT_TRUE(GetWindowLongA(edit, GWL_STYLE) & ES_READONLY);

    // A user's change is reported to the page as EN_CHANGE through the queue.
    g_notes.clear();
    // The call returns before the page hears of the change: g_notes stays empty until the queue is
    // pumped. The check then searches for EN_CHANGE instead of comparing the whole list, so other
    // notifications may accompany it. The modify flag must be set as well.
    ui::UserSetEditText(w, "typed");
    EXPECT_TRUE(g_notes.empty());
    Pump();
    EXPECT_NE(std::find(g_notes.begin(), g_notes.end(), EN_CHANGE), g_notes.end());
    EXPECT_EQ(SendMessageA(edit, EM_GETMODIFY, 0, 0), TRUE);
}

// Source text and read position for ReadChunk, which receives it through the stream's cookie. Each
// instance starts at position 0 and is good for one pass.
struct Chunks {
    std::string text;
    size_t pos = 0;
    size_t calls = 0;
    LONG largest = 0;
};

// Stream callback: copies the next piece, reports its length through done and returns 0 for
// success. Once pos reaches the end of the text the length is 0, which marks the end of the
// stream.
DWORD ReadChunk(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
    auto* c = reinterpret_cast<Chunks*>(cookie);
    ++c->calls;
    c->largest = std::max(c->largest, size);
    // Hands out at most 7 bytes at a time, as a reader with a small buffer would.
    size_t n = std::min<size_t>({static_cast<size_t>(size), 7, c->text.size() - c->pos});
    std::memcpy(buffer, c->text.data() + c->pos, n);
    c->pos += n;
    *done = static_cast<LONG>(n);
    return 0;
}

TEST_F(Controls, RichEditStreamsRtfIn) {
    HWND rich = GetDlgItem(Page(102), 1702);
    Chunks c;
    c.text = "{\\rtf1\\ansi{\\fonttbl\\f0 Arial;}\\f0 Terms: \\b must\\b0  and \\i may\\i0 .\\par End}";
    // The cookie points at a local, which is enough because the callback is used while
    // SendMessageA is running.
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&c), 0, ReadChunk};
    // The answer counts the source bytes consumed, control words included, not the characters of
    // the visible text.
    EXPECT_EQ(SendMessageA(rich, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es)), static_cast<LRESULT>(c.text.size()));
    // 78 / 7 is 11 in whole numbers, and 12 reads are needed to carry the data, so the count must
    // exceed 11.
    EXPECT_GT(c.calls, c.text.size() / 7);
    EXPECT_EQ(es.dwError, 0u);
    char text[64];
    GetWindowTextA(rich, text, sizeof text);
    EXPECT_STREQ(text, "Terms: must and may.\r\nEnd");
    ui::Window* w = ui::Find(rich);
    // The runs alternate: plain, bold "must", plain, italic "may", plain. The first space after
    // \b0 or \i0 ends the control word; only a second one, as before "and", is text.
    ASSERT_EQ(w->rich.runs.size(), 5u);
    EXPECT_TRUE(w->rich.runs[1].bold);
    EXPECT_EQ(w->rich.runs[1].text, "must");
    EXPECT_TRUE(w->rich.runs[3].italic);
    // Plain text streams in as it is.
    Chunks plain;
    // This would open a group if it were parsed as RTF. SF_TEXT must keep it literally, and it
    // must replace the earlier content instead of being appended.
    plain.text = "{\\b not rtf";
    EDITSTREAM es2{reinterpret_cast<DWORD_PTR>(&plain), 0, ReadChunk};
    SendMessageA(rich, EM_STREAMIN, SF_TEXT, reinterpret_cast<LPARAM>(&es2));
    GetWindowTextA(rich, text, sizeof text);
    EXPECT_STREQ(text, "{\\b not rtf");
    // The answer is the previous background, so a fresh control reports the system window colour.
    // EM_SETOPTIONS differs: it answers the options after the change.
    EXPECT_EQ(SendMessageA(rich, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(RGB(192, 192, 192))),
              static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    EXPECT_EQ(SendMessageA(rich, EM_SETOPTIONS, ECOOP_OR, ECO_SAVESEL), static_cast<LRESULT>(ECO_SAVESEL));
}

TEST_F(Controls, AnimationOpensPlaysAndStops) {
    // Works on a copy of the module's current resources and installs the copy, so adding a clip
    // keeps what is already there.
    auto res = std::make_shared<ModuleResources>(*GetModuleResources(kModule));
    AnimationClip clip;
    for (int f = 0; f < 4; ++f) {
        Image img;
        img.width = img.height = 2;
        // The frame number goes into the lowest colour byte, which makes the four opaque 2 by 2
        // frames differ from each other.
        img.pixels.assign(4, 0xFF000000u | static_cast<uint32_t>(f));
        clip.frames.push_back(img);
    }
    res->clips[107] = clip;
    SetModuleResources(kModule, res);
    // An animation control of our own in a page made from a small template.
    ASSERT_TRUE(AddDialogTemplates(kModule, R"(
        200 DIALOG 0, 0, 50, 50
        STYLE WS_CHILD
        BEGIN
            CONTROL "", 1010, "SysAnimate32", ACS_CENTER | ACS_TRANSPARENT, 1, 1, 20, 20
        END)", nullptr));
    HWND anim = GetDlgItem(Page(200), 1010);
    ui::Window* w = ui::Find(anim);
    EXPECT_FALSE(SendMessageA(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));  // nothing open
    // No clip 108 was added, so opening it fails; 107 succeeds but must not start playing by
    // itself.
    EXPECT_FALSE(SendMessageA(anim, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(108))));
    EXPECT_TRUE(SendMessageA(anim, ACM_OPENA, 0, reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(107))));
    EXPECT_FALSE(w->playing);
    // A repeat count of -1 plays until stopped, and an end frame of 0xFFFF stands for the last
    // one. With four frames the control has to resolve it to index 3.
    EXPECT_TRUE(SendMessageA(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
    EXPECT_TRUE(w->playing);
    EXPECT_EQ(w->playTo, 3);
    EXPECT_EQ(w->playRepeat, -1);
    EXPECT_TRUE(SendMessageA(anim, ACM_STOP, 0, 0));
    EXPECT_FALSE(w->playing);
    // Stopping and showing the first frame: one pass over frame 0.
    SendMessageA(anim, ACM_PLAY, 1, MAKELPARAM(0, 0));
    EXPECT_FALSE(w->playing);
    EXPECT_EQ(w->frame, 0);
    EXPECT_TRUE(SendMessageA(anim, ACM_OPENA, 0, 0));  // closes the clip
    EXPECT_EQ(w->clip, nullptr);
}

TEST_F(Controls, StaticIconsAndLinks) {
    HWND icon = GetDlgItem(frame_, 1009);
    HICON question = LoadIconA(nullptr, IDI_QUESTION);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(LoadIconA(nullptr, IDI_QUESTION), question);  // stock icons are shared
    // STM_SETICON answers the icon it replaces. The template gives none, so the first call answers
    // 0 and the second answers the question mark.
    EXPECT_EQ(SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(question), 0), 0);
    HICON hand = LoadIconA(nullptr, IDI_HAND);
    EXPECT_EQ(SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(hand), 0), reinterpret_cast<LRESULT>(question));
    EXPECT_EQ(SendMessageA(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(hand));
    EXPECT_EQ(LoadIconA(kModule, MAKEINTRESOURCEA(203)), nullptr);  // the module has no such icon
    // The same icon id failed to load just above. Adding it to a copy of the resources and loading
    // it again shows that lookups use the current resources.
    auto res = std::make_shared<ModuleResources>(*GetModuleResources(kModule));
    Image img;
    img.width = img.height = 32;
    img.pixels.assign(32 * 32, 0xFFFF0000u);
    res->icons[203] = img;
    SetModuleResources(kModule, res);
    HICON own = LoadIconA(kModule, MAKEINTRESOURCEA(203));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ui::IconOf(own)->image.width, 32);

    // A click on a notifying static reaches its dialog as STN_CLICKED.
    g_notes.clear();
    // The fixture's own frame runs Quiet, which records nothing, so a second frame with Noting is
    // needed. TearDown doesn't know about it, hence the explicit DestroyWindow.
    HWND frame = CreateDialogParamA(kModule, MAKEINTRESOURCEA(100), nullptr, Noting, 0);
    PostMessageA(GetDlgItem(frame, 1008), ui::WMX_STATICCLICK, 0, 0);
    PostMessageA(GetDlgItem(frame, 1000), ui::WMX_STATICCLICK, 0, 0);  // not notifying: nothing
    Pump();
    EXPECT_EQ(g_notes, std::vector<UINT>{STN_CLICKED});
    DestroyWindow(frame);
}

TEST_F(Controls, FontsBoldVariantAndTextExtent) {
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(frame_, WM_GETFONT, 0, 0));
    ASSERT_NE(dialogFont, nullptr);
    LOGFONTA lf;
    ASSERT_EQ(GetObjectA(dialogFont, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(lf.lfHeight, -11);  // 8 points at 96 dpi
    // The bold font is derived from the dialog font's own description, so only the weight differs.
    // Setting it on control 1000 must leave the font of 1008 alone.
    lf.lfWeight = FW_BOLD;
    HFONT bold = CreateFontIndirectA(&lf);
    SendDlgItemMessageA(frame_, 1000, WM_SETFONT, reinterpret_cast<WPARAM>(bold), TRUE);
    EXPECT_EQ(SendDlgItemMessageA(frame_, 1000, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(bold));
    // Controls take the dialog's font.
    EXPECT_EQ(SendDlgItemMessageA(frame_, 1001, WM_GETFONT, 0, 0), 0);  // no such control
    EXPECT_EQ(SendDlgItemMessageA(frame_, 1008, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(dialogFont));

    HDC dc = GetDC(frame_);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
    // 7 * 96 / 72 is 9 in whole numbers, so the height is -9 against the dialog font's -11. A
    // negative height asks for character height rather than cell height.
    HFONT small = CreateFontA(-(7 * GetDeviceCaps(dc, LOGPIXELSY) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                              0, 0, 0, 0, "Small Fonts");
    SIZE s1, s2, s3;
    SelectObject(dc, dialogFont);
    // The length is passed explicitly: 16 characters here and 25 for the longer text, without a
    // terminator.
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Copyright notice", 16, &s1));
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Copyright notice and more", 25, &s2));
    SelectObject(dc, small);
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "Copyright notice", 16, &s3));
    EXPECT_GT(s1.cx, 0);
    EXPECT_GT(s2.cx, s1.cx);
    EXPECT_LT(s3.cx, s1.cx);  // the smaller font is narrower
    EXPECT_EQ(s1.cy, 13);
    TEXTMETRICA tm;
    // Selecting the dialog font again serves the metrics check and also takes the small font out
    // of the device context before it is deleted.
    SelectObject(dc, dialogFont);
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, 13);
    EXPECT_EQ(tm.tmAveCharWidth, 6);  // the base unit the dialog converts with
    ReleaseDC(frame_, dc);
    EXPECT_TRUE(DeleteObject(small));
    // The first deletion ends the handle, so a second one must report failure.
    EXPECT_FALSE(DeleteObject(small));
    EXPECT_TRUE(DeleteObject(bold));
}

TEST_F(Controls, SystemMenuGreysAndAppends) {
    HMENU menu = GetSystemMenu(frame_, FALSE);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetSystemMenu(frame_, FALSE), menu);
    int before = GetMenuItemCount(menu);
    EXPECT_EQ(before, 7);  // restore, move, size, minimize, maximize, separator, close
    // The answer is the item's previous state, and -1 if the menu has no such command. That is why
    // greying answers MF_ENABLED and enabling again answers MF_GRAYED.
    EXPECT_EQ(EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
    EXPECT_EQ(EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(menu, 0x1234, MF_BYCOMMAND | MF_GRAYED), -1);
    EXPECT_TRUE(GetMenuState(menu, SC_MAXIMIZE, MF_BYCOMMAND) & MF_GRAYED);  // no maximize box
    EXPECT_TRUE(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr));
    EXPECT_TRUE(AppendMenuA(menu, MF_STRING, 0x10, "&About..."));
    EXPECT_EQ(GetMenuItemCount(menu), before + 2);
    // Positions count from 0: with 7 standard items the separator lands at 7 and the new command
    // at 8, which is before + 1.
    EXPECT_EQ(GetMenuItemID(menu, before + 1), 0x10u);
    char text[32];
    // The 9 characters include the ampersand and the dots but not the terminator.
    EXPECT_EQ(GetMenuStringA(menu, 0x10, text, sizeof text, MF_BYCOMMAND), 9);
    EXPECT_STREQ(text, "&About...");
    // TRUE resets the menu and answers null, not a handle. The handle obtained earlier is still
    // used for the count, so the reset must take effect on that same menu.
    EXPECT_EQ(GetSystemMenu(frame_, TRUE), nullptr);  // back to the standard items
    EXPECT_EQ(GetMenuItemCount(menu), before);
    HWND page = Page(101);
    EXPECT_EQ(GetSystemMenu(page, FALSE), nullptr);  // a child has none
}

TEST_F(Controls, MetricsCursorsAndBeeps) {
    struct Case {
        int index, value;
    } cases[] = {
        {SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768}, {SM_CYCAPTION, 19}, {SM_CXDLGFRAME, 3}, {SM_CYDLGFRAME, 3},
        {SM_CXICON, 32},     {SM_CXSMICON, 16},  {SM_CXVSCROLL, 16},  {SM_CXBORDER, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
    HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR hand = LoadCursorA(nullptr, IDC_HAND);
    HCURSOR starting = LoadCursorA(nullptr, IDC_APPSTARTING);
    ASSERT_TRUE(wait && arrow && hand && starting);
    EXPECT_NE(wait, arrow);
    // The result is ignored because the cursor set before this test is unknown. From here on each
    // SetCursor must answer the one set just before it.
    SetCursor(arrow);
    EXPECT_EQ(SetCursor(starting), arrow);
    EXPECT_EQ(SetCursor(wait), starting);
    EXPECT_EQ(GetCursor(), wait);
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
    HWND link = GetDlgItem(frame_, 1008);
    // Although the call speaks of the class, the value is expected to be kept per window: 1000 is
    // a static as well and still reads 0.
    SetClassLongPtrA(link, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(hand));
    EXPECT_EQ(GetClassLongPtrA(link, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(hand));
    EXPECT_EQ(GetClassLongPtrA(GetDlgItem(frame_, 1000), GCLP_HCURSOR), 0u);  // other statics keep theirs
    EXPECT_TRUE(MessageBeep(MB_ICONQUESTION));
}

}  // namespace
