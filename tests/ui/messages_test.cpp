// Messages and questions: silent defaults, questions in the frame with their button sets,
// icons and answers, the system box for the three-button kinds, the text page's three
// forms, the joining of question texts, and the fatal reports with their delete question.
#include <cstring>
#include <string>

#include "description/container.h"
#include "ui_fixture.h"
#include "winapi/files.h"
#include "winapi/windowlist.h"

namespace ui_test {
namespace {

std::string Lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + (i < n ? "\n" : "");
    return text;
}

// Asks the frame's icon control for its current handle. Tests compare handles, not pictures, so
// the frame must exist when this is called.
HICON FrameIconShown() {
    return reinterpret_cast<HICON>(SendDlgItemMessageA(MainWindow, FrameIcon, STM_GETICON, 0, 0));
}

using MessageTest = UiTest;

// Either silencing mode must be enough by itself. ShowMessage honours the default-button flag, so
// MB_YESNO with MB_DEFBUTTON2 answers IDNO, while ShowQuestionPage called with 4 | 0x100 still
// answers IDYES.
TEST_F(MessageTest, SilentRunsAnswerTheDefaultWithoutShowing) {
    struct Case {
        UINT flags;
        int answer;
    } cases[] = {
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ACCEPTEXIT | 0x80000000u, IDOK},
    };
    // Each pass switches on just one of the two variables and clears the other, so neither mode
    // can pass on the strength of the other.
    for (int mode : {1, 3}) {
        SilentMode = mode == 1;
        UninstallMode = mode == 3 ? 3 : 0;
        CreateMainWindow();
        ASSERT_FALSE(IsWindowVisible(MainWindow));
        // Taken after the window is created, since the comparison at the end of the pass must see
        // only changes made by the questions.
        DWORD buttons = FrameState.buttonState;
        for (const Case& c : cases)
            EXPECT_EQ(ShowMessage(MainWindow, "Question?", "Caption", c.flags), c.answer) << std::hex << c.flags;
        // Pages called directly answer their first button.
        EXPECT_EQ(ShowQuestionPage(IDI_QUESTION, 4 | 0x100, "Go on?", nullptr, nullptr), IDYES);
        // With no text to tell them apart, the button set alone decides the answer here: set 3
        // gives IDOK and set 1 gives IDCANCEL.
        EXPECT_EQ(ShowTextPage(nullptr, 3, "Go on?"), IDOK);
        EXPECT_EQ(ShowTextPage(nullptr, 1, "Go on?"), IDCANCEL);
        EXPECT_EQ(FrameState.buttonState, buttons);  // nothing was shown
        DestroyMainWindow();
    }
}

// ShowMessage does not return until a button answers it, so the checks run in two stages: an
// observer action queued beforehand copies the frame's state during the wait and presses a button,
// and the copies are compared after the call returns.
TEST_F(MessageTest, QuestionsInTheFrameUseItsButtons) {
    struct Case {
        UINT flags;
        bool firstShown;
        // Null when the first button is hidden; its caption is then left unchecked.
        const char* first;
        const char* second;
        int defaultButton;
        // Passed to Click as the control id, so 1 and 2 are the frame's own button ids.
        int press;
        int answer;
    } cases[] = {
        {MB_OKCANCEL, true, "OK", "Cancel", 1, 2, IDCANCEL},
        {MB_OKCANCEL, true, "OK", "Cancel", 1, 1, IDOK},
        {MB_YESNO, true, "&Yes", "&No", 1, 1, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, true, "&Yes", "&No", 2, 2, IDNO},
        {MB_OK, false, nullptr, "OK", 2, 2, IDOK},
        {MB_ACCEPTEXIT, true, "&Accept", "E&xit", 1, 2, IDCANCEL},
    };
    CreateMainWindow();
    HICON question = LoadIconA(nullptr, IDI_QUESTION);
    HICON frameIcon = LoadIconA(ResourceModule, MAKEINTRESOURCEA(IconFrame));
    for (const Case& c : cases) {
        // Puts a known button set in place before each question, which lets the end of the pass
        // check that set 1 has come back.
        SetFrameButtons(1, false);
        // The observer writes to these by reference while ShowMessage runs, so they must outlive
        // that call. Fresh values in each pass keep one case from passing on what the previous one
        // left behind.
        bool firstShown = false;
        std::string first, second;
        int defaultButton = 0;
        HICON icon = nullptr;
        PageView page;
        Observe([&] {
            firstShown = Shown(Button(FrameButton1));
            first = Caption(FrameButton1);
            second = Caption(FrameButton2);
            defaultButton = DefaultButton();
            icon = FrameIconShown();
            page = CurrentTextPage();
            // The click is posted, not sent, so it is handled only after this action has returned
            // and everything above has been read.
            Click(c.press);
        });
        int answer = ShowMessage(MainWindow, "Shall we?\nReally?", "Not shown", c.flags | MB_ICONQUESTION);
        EXPECT_EQ(answer, c.answer) << std::hex << c.flags;
        EXPECT_EQ(firstShown, c.firstShown);
        if (c.first) {
            EXPECT_EQ(first, c.first);
        }
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(defaultButton, c.defaultButton);
        EXPECT_EQ(icon, question);
        EXPECT_TRUE(page.plain);
        // The page shows the bare line feed as a carriage return and line feed.
        EXPECT_EQ(page.text, "Shall we?\r\nReally?");
        // Afterwards: the frame's icon and the button set from before.
        EXPECT_EQ(FrameIconShown(), frameIcon);
        EXPECT_EQ(FrameState.buttonState, 1u);
        EXPECT_EQ(TextPageWindow(), nullptr);
    }
}

// The frame has two buttons for answers, so a Yes/No/Cancel question must open a box of its own
// even though the frame exists, and no text page may appear meanwhile.
TEST_F(MessageTest, ThreeButtonQuestionsGoToTheSystemBox) {
    CreateMainWindow();
    bool boxShown = false;
    // Starts as a non-null dummy, so the null expected below also proves that the observer ran.
    HWND pageDuring = reinterpret_cast<HWND>(1);
    Observe([&] {
        // "#32770" is the window class of standard dialogs; the caption picks out this box.
        boxShown = FindWindowA("#32770", "Three buttons") != nullptr;
        pageDuring = TextPageWindow();
    });
    // The none back end answers the box as its close box does.
    EXPECT_EQ(ShowMessage(MainWindow, "Save changes?", "Three buttons", MB_YESNOCANCEL | MB_ICONQUESTION), IDCANCEL);
    EXPECT_TRUE(boxShown);
    EXPECT_EQ(pageDuring, nullptr);
}

// No main window is created here, so even MB_OKCANCEL, which the frame could show, goes to the
// box. The last call passes an invalid box type and expects 1438, ERROR_INVALID_MSGBOX_STYLE.
TEST_F(MessageTest, WithoutFrameQuestionsGoToTheSystemBox) {
    bool boxShown = false;
    Observe([&] { boxShown = FindWindowA("#32770", "No frame") != nullptr; });
    EXPECT_EQ(ShowMessage(nullptr, "Go on?", "No frame", MB_OKCANCEL), IDCANCEL);
    EXPECT_TRUE(boxShown);
    // A box that cannot be shown answers the system's error code.
    EXPECT_EQ(ShowMessage(nullptr, "Go on?", "Bad style", 0x0E), 1438);
}

// Up to ten lines fit the plain control, and the eleventh switches to the edit control. Rich text
// is recognised by its opening "{\rtf" in either case, but only at the very start: one leading
// space makes the same text plain.
TEST_F(MessageTest, TextPageForms) {
    struct Case {
        std::string text;
        UINT flags;
        bool edit, plain, rich;
    } cases[] = {
        {Lines(10), 0, false, true, false},
        {Lines(11), 0, true, false, false},
        {Lines(30), 0, true, false, false},
        {"{\\rtf1\\ansi Read \\b this\\b0 .\\par}", 0x80000000u, false, false, true},
        {"{\\RTF1\\ansi Read \\b this\\b0 .\\par}", 0x80000000u, false, false, true},
        {" {\\rtf1\\ansi Read this.\\par}", 0x80000000u, false, true, false},
    };
    CreateMainWindow();
    for (const Case& c : cases) {
        PageView page;
        // Must be queued before ShowMessage, which waits for the press. A single OK sits on the
        // second button.
        ReadPageAndPress(&page, FrameButton2);
        EXPECT_EQ(ShowMessage(MainWindow, c.text.c_str(), "", MB_OK | c.flags), IDOK);
        EXPECT_EQ(page.edit, c.edit) << c.text;
        EXPECT_EQ(page.plain, c.plain) << c.text;
        EXPECT_EQ(page.rich, c.rich) << c.text;
        // The formatting words must be gone: "Read \b this\b0 ." reads back as "Read this."
        if (c.rich) {
            EXPECT_NE(page.text.find("Read this."), std::string::npos) << page.text;
        }
    }
}

// A null or empty part adds neither text nor separator. "One\nline", null and "Three" become
// "One\r\nline", one empty line, then "Three"; line breaks that are already complete are not
// doubled.
TEST_F(MessageTest, QuestionTextsAreJoinedWithEmptyLines) {
    struct Case {
        const char* t1;
        const char* t2;
        const char* t3;
        std::string joined;
    } cases[] = {
        {"One", "Two", "Three", "One\r\n\r\nTwo\r\n\r\nThree"},
        {"One\nline", nullptr, "Three", "One\r\nline\r\n\r\nThree"},
        {"", "Two", nullptr, "Two"},  // nothing written yet: no empty line in front
        {"Already\r\nbroken", nullptr, nullptr, "Already\r\nbroken"},
    };
    CreateMainWindow();
    for (const Case& c : cases) {
        PageView page;
        ReadPageAndPress(&page, FrameButton1);
        EXPECT_EQ(ShowQuestionPage(nullptr, 4, c.t1, c.t2, c.t3), IDYES);
        EXPECT_EQ(page.text, c.joined);
    }
    // A long text is cut to 8191 bytes.
    std::string longText(9000, 'x');
    PageView page;
    ReadPageAndPress(&page, FrameButton1);
    ShowQuestionPage(nullptr, 3, longText.c_str(), nullptr, nullptr);
    // CurrentTextPage reads into 9000 bytes, more than the limit, so the length measured is the
    // page's cut and not the reader's.
    EXPECT_EQ(page.text.size(), 8191u);
}

class JapaneseMessageTest : public UiTest {
protected:
    // The code page has to be 932 for 0x93 to count as a lead byte in the test below.
    JapaneseMessageTest() : UiTest({"--codepage", "932", "--locale", "japanese"}) {}
};

// The text is 8190 + 2 = 8192 bytes, one over the limit. A plain cut at 8191 would leave the lead
// byte 0x93 alone at the end, so the whole character goes and 8190 bytes remain.
TEST_F(JapaneseMessageTest, CutNeverSplitsADoubleByteCharacter) {
    CreateMainWindow();
    std::string text(8190, 'x');
    text += "\x93\xfa";  // one double-byte character that would end at byte 8192
    PageView page;
    ReadPageAndPress(&page, FrameButton1);
    ShowQuestionPage(nullptr, 3, text.c_str(), nullptr, nullptr);
    EXPECT_EQ(page.text, std::string(8190, 'x'));
}

// A question borrows the button that otherwise cancels the running work. CancelState must
// therefore be 0 during the wait and return to its earlier value afterwards, with the progress
// page visible again.
TEST_F(MessageTest, CancelOnAQuestionAnswersItEvenWhileCancelIsOffered) {
    CreateMainWindow();
    ShowProgressPage(10, true);
    CancelState = 1;
    // No state the test expects, so reading 0 later shows that the observer ran.
    int during = -1;
    Observe([&] {
        during = CancelState;
        Click(FrameButton2);
    });
    EXPECT_EQ(ShowQuestionPage(IDI_QUESTION, 3, "Go on?", nullptr, nullptr), IDCANCEL);
    EXPECT_EQ(during, 0);
    EXPECT_EQ(CancelState, 1);  // no cancellation started
    EXPECT_TRUE(IsWindowVisible(ProgressPageWindow()));
    CloseProgressPage();
}

// Without a frame there is nothing to wait for, and the answer is 2 at once. A pending quit
// message ends the wait with 0, which is neither button's number.
TEST_F(MessageTest, WaitForFrameButtonEndsOnQuitAndWithoutFrame) {
    EXPECT_EQ(WaitForFrameButton(true, false, true), 2);
    CreateMainWindow();
    PostQuitMessage(0);
    EXPECT_EQ(WaitForFrameButton(true, false, true), 0);
}

TEST(FormatMessageText, PlaceholdersOfTheCatalogue) {
    const intptr_t path = reinterpret_cast<intptr_t>("C:\\A.DLL");
    struct Case {
        const char* format;
        // Text and numbers share these three slots, text as a pointer cast to an integer. A
        // placeholder past the third reads 0, which is why the first case ends in "0000, 00:00".
        intptr_t a1, a2, a3;
        const char* result;
    } cases[] = {
        {"%d bytes\nmodified on %d %s %04d, %02d:%02d", 1234, 5, reinterpret_cast<intptr_t>("June"), "1234 bytes\nmodified on 5 June 0000, 00:00"},
        {"%04d-%02d", 2001, 6, 0, "2001-06"},
        {"%s and %s", path, 0, 0, "C:\\A.DLL and (null)"},  // a missing text argument
        {"%d %d %d %d", 1, 2, 3, "1 2 3 0"},                   // more placeholders than arguments
        {"100%% of %u", -1, 0, 0, "100% of 4294967295"},
        {"%-5s|%5s|%.2s", reinterpret_cast<intptr_t>("ab"), reinterpret_cast<intptr_t>("cd"),
         reinterpret_cast<intptr_t>("efgh"), "ab   |   cd|ef"},
        {"%x %X %#x", 255, 255, 16, "ff FF 0x10"},
        {"%c%q", 'A', 0, 0, "A%q"},  // an unknown conversion stays as it is
        {"ends with %", 0, 0, 0, "ends with %"},
        {"%d", -42, 0, 0, "-42"},
    };
    for (const Case& c : cases) {
        char out[256];
        int n = FormatMessageText(out, sizeof out, c.format, c.a1, c.a2, c.a3);
        EXPECT_STREQ(out, c.result) << c.format;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.result)));
    }
    // The result is cut to the buffer.
    char small[8];
    // Eight bytes hold seven characters and the terminator. The return value is the length kept,
    // not the 13 characters the full text would need.
    EXPECT_EQ(FormatMessageText(small, sizeof small, "Version %s", reinterpret_cast<intptr_t>("4.2.1"), 0, 0), 7);
    EXPECT_STREQ(small, "Version");
}

// ---------------------------------------------------------------- fatal reports

TEST_F(MessageTest, FatalReportsEndWithTheirCodes) {
    // The threadsafe death-test style runs the test again from its start in a child process, so
    // settings made before EXPECT_EXIT hold there too.
    SilentMode = 1;
    // Writes each report to standard error, the stream EXPECT_EXIT matches its pattern against.
    FatalReportHandler = PrintReport;
    EXPECT_EXIT(ReportFatalError("Cannot read %s (%d)", reinterpret_cast<intptr_t>("C:\\A.SWI"), 42, 0),
                ::testing::ExitedWithCode(2), "report 2: Cannot read C:\\\\A\\.SWI \\(42\\)");
    EXPECT_EXIT(ReportBlockingError("Drive %s", reinterpret_cast<intptr_t>("D:"), 0, 0),
                ::testing::ExitedWithCode(3), "report 3: Drive D:");
    EXPECT_EXIT(ReportBlockingErrorWithCode(6, "In use", 0, 0, 0), ::testing::ExitedWithCode(6), "report 6: In use");
    EXPECT_EXIT(ReportFatalErrorWithCode(0, "Damaged", 0, 0, 0), ::testing::ExitedWithCode(0), "report 0: Damaged");
    // The fixture does not reset this hook, so it would stay set for later tests.
    FatalReportHandler = nullptr;
}

TEST_F(MessageTest, FatalReportInTheFrameShowsTheMessageWithOk) {
    // Not silent: the message shows in the frame with a single OK; the none back end
    // answers it, and the process ends with the code.
    EXPECT_EXIT(
        {
            CreateMainWindow();
            ShowProgressPage(10, true);
            ReportFatalError(LoadMessageText(11008), 0, 0, 0);
        },
        ::testing::ExitedWithCode(2), "");
}

// The damaged-file question runs in a fork of this process: the file is this test's.
class DamagedFileTest : public MessageTest {
protected:
    // The base SetUp selects the threadsafe style, so "fast" must be set after it. A re-run child
    // would build its own machine and file; a forked one works on the file this process checks
    // afterwards.
    void SetUp() override {
        MessageTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "fast");
        testing_support::WriteHostFile(host_, "damaged uninstall data");
    }
    const char* path_ = "C:\\DAMAGED.SWU";
    // The same file as path_, seen from the host. machine_ belongs to the base class and is
    // already built when this is initialised.
    std::string host_ = machine_.host("drive_c/DAMAGED.SWU");
};

TEST_F(DamagedFileTest, SilentRunDeletesTheOpenDamagedFile) {
    // Deletion has to succeed despite both the read-only attribute and the handle the child keeps
    // open. If that open fails, exit code 99 keeps the test from passing.
    ASSERT_TRUE(SetFileAttributesA(path_, FILE_ATTRIBUTE_READONLY));
    EXPECT_EXIT(
        {
            SilentMode = 1;
            // Held open, as the loader holds the file it found damaged.
            if (OpenUninstallDataFile(path_, nullptr) != 1) std::exit(99);
            ReportFatalErrorWithCode(0, LoadMessageText(13008), -1, reinterpret_cast<intptr_t>(path_), 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(testing_support::HostFileExists(host_));
}

// No press is queued, so the none back end answers the question itself. The exit code is 2 as with
// Yes; only the file tells the two answers apart.
TEST_F(DamagedFileTest, QuestionAnsweredNoKeepsTheFile) {
    EXPECT_EXIT(
        {
            CreateMainWindow();
            ReportFatalError(LoadMessageText(13008), -1, reinterpret_cast<intptr_t>(path_), 0);
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_TRUE(testing_support::HostFileExists(host_));
}

TEST_F(DamagedFileTest, QuestionAnsweredYesInTheFrameDeletesTheFile) {
    EXPECT_EXIT(
        {
            CreateMainWindow();
            Observe([] {
                // The question is the frame's Yes/No page with the text unchanged.
                PageView page = CurrentTextPage();
                // Presses Yes only on the expected question. On another page nothing is pressed
                // here, and the file check at the end exposes it.
                if (Caption(FrameButton1) == "&Yes" && page.text.find("Would you like to delete") != std::string::npos)
                    Click(FrameButton1);
            });
            ReportFatalError(LoadMessageText(13008), -1, reinterpret_cast<intptr_t>(path_), 0);
        },
        ::testing::ExitedWithCode(2), "");
    EXPECT_FALSE(testing_support::HostFileExists(host_));
}

}  // namespace
}  // namespace ui_test
