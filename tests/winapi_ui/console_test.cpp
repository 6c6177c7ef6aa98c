// The console back end: answers from piped input, output as a log of changes when it is
// not a terminal; the none back end's answers; message boxes in both.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "winapi_ui/edit_stream.h"
#include "winapi_ui/ui_fixture.h"

using namespace winapi;
using ui_test::kModule;

namespace {

// The button that ended the last wait; 0 means none yet. FrameProc sets it and WaitForFrameButton
// loops on it.
int g_lastButton = 0;
// The system commands in order of arrival, with the low four bits cleared.
std::vector<WPARAM> g_sysCommands;

INT_PTR FrameProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        case WM_COMMAND:
            // Only the ids 1 and 2 end a wait; other commands are taken without effect.
            if (LOWORD(wParam) == 1 || LOWORD(wParam) == 2) g_lastButton = LOWORD(wParam);
            return TRUE;
        case WM_SYSCOMMAND:
            // The low four bits of a WM_SYSCOMMAND belong to the system and have to be masked
            // before comparing. The test's own command 0x10 has none of them set and passes
            // unchanged.
            g_sysCommands.push_back(wParam & 0xFFF0);
            // Closing counts as button 2, so a wait also ends when the input runs out or an
            // interrupt arrives.
            if ((wParam & 0xFFF0) == SC_CLOSE) g_lastButton = 2;
            return (wParam & 0xFFF0) == SC_CLOSE || wParam == 0x10;
        default: return FALSE;
    }
}

// Hands clicks on the page's controls up to the frame with the same id, so FrameProc sees them as
// if the control were its own.
INT_PTR PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND) {
        if (HIWORD(wParam) == BN_CLICKED) SendMessageA(GetParent(page), WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    return FALSE;
}

class Console : public ui_test::UiTest {
protected:
    // Puts the whole input into a pipe before anything reads it, so the text must fit into the
    // pipe's buffer. The output goes to a regular file, which makes the back end write its log
    // form instead of redrawing a terminal.
    void Start(const std::string& input) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        // With the writing end closed, the reader meets the end of input after the last byte; left
        // open, it would wait for more.
        close(fds[1]);
        in_ = fds[0];
        outPath_ = folder_.path() + "/out.txt";
        out_ = open(outPath_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(out_, 0);
        ASSERT_TRUE(SelectConsoleBackend(in_, out_));
        // These globals outlive a fixture and a round within a test, so each Start clears what the
        // last one left.
        g_lastButton = 0;
        g_sysCommands.clear();
    }
    void TearDown() override {
        // The base class cleans up first, while the descriptors are still open for anything it may
        // yet write.
        UiTest::TearDown();
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    // Back to the none back end, the console's descriptors closed: ready for the next Start.
    void Stop() {
        // The back end is changed before its descriptors are closed. Otherwise it would keep
        // numbers that the next pipe or open may hand out again.
        ASSERT_TRUE(SelectUiBackend(UiBackendKind::None));
        close(in_);
        close(out_);
        // Marks them as closed, so TearDown does not close the same numbers a second time.
        in_ = out_ = -1;
    }
    std::string Output() { return testing_support::ReadHostFile(outPath_); }

    // Has to run before Page, which makes its dialog a child of frame_.
    HWND Frame() {
        frame_ = CreateDialogParamA(kModule, MAKEINTRESOURCEA(100), nullptr, FrameProc, 0);
        EXPECT_NE(frame_, nullptr);
        ShowWindow(GetDlgItem(frame_, 1005), SW_HIDE);
        ShowWindow(frame_, SW_SHOW);
        return frame_;
    }
    HWND Page(int id) {
        HWND p = CreateDialogParamA(kModule, MAKEINTRESOURCEA(static_cast<WORD>(id)), frame_, PageProc, 0);
        EXPECT_NE(p, nullptr);
        // SWP_NOSIZE makes the two zeros for width and height count for nothing; only the position
        // changes.
        SetWindowPos(p, nullptr, 66, 78, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ShowWindow(p, SW_SHOW);
        return p;
    }
    // Runs the message loop until FrameProc records a button. The piped answers are used up during
    // this loop. A result of 0 means that the loop ended without a button.
    int WaitForFrameButton() {
        g_lastButton = 0;
        MSG m;
        while (g_lastButton == 0) {
            // Covers both 0 for WM_QUIT and -1 for an error; going on after either could loop
            // without end.
            if (GetMessageA(&m, nullptr, 0, 0) <= 0) return 0;
            // The dialog gets each message first, and only what it does not take is dispatched, so
            // no message is handled twice.
            if (!IsDialogMessageA(frame_, &m)) DispatchMessageA(&m);
        }
        return g_lastButton;
    }
    // Handles what is queued now and returns; unlike WaitForFrameButton it never waits for input.
    void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!IsDialogMessageA(frame_, &m)) DispatchMessageA(&m);
        }
    }

    testing_support::TempFolder folder_;
    std::string outPath_;
    int in_ = -1, out_ = -1;
    HWND frame_ = nullptr;
};

TEST_F(Console, MessageBoxAnswersFromInput) {
    // An answer may be the button's number, counted from 1 in the order shown, its letter or its
    // caption, in either case. With MB_YESNO, "2" and "no" both give IDNO; with
    // MB_ABORTRETRYIGNORE, "3" gives IDIGNORE.
    struct Case {
        UINT flags;
        const char* input;
        int answer;
    } cases[] = {
        {MB_YESNO | MB_ICONQUESTION, "y\n", IDYES},
        {MB_YESNO | MB_ICONQUESTION, "2\n", IDNO},
        {MB_YESNO | MB_ICONQUESTION, "no\n", IDNO},
        {MB_YESNO | MB_DEFBUTTON2, "\n", IDNO},       // an empty line: the default button
        {MB_YESNO, "\n", IDYES},
        {MB_YESNO, "perhaps\nY\n", IDYES},            // asked again
        {MB_ABORTRETRYIGNORE, "3\n", IDIGNORE},
        {MB_ABORTRETRYIGNORE, "r\n", IDRETRY},
        {MB_YESNOCANCEL, "cancel\n", IDCANCEL},
        {MB_RETRYCANCEL, "1\n", IDRETRY},
        {MB_OKCANCEL | MB_DEFBUTTON2, "\n", IDCANCEL},
        {MB_ACCEPTEXIT, "a\n", IDOK},
        {MB_ACCEPTEXIT, "x\n", IDCANCEL},
        {MB_OK | MB_ICONHAND, "1\n", IDOK},
    };
    for (const auto& c : cases) {
        // A new pipe for each case, so input that one box left unread cannot answer the next.
        Start(c.input);
        EXPECT_EQ(MessageBoxA(nullptr, "Replace the file?", "Question", c.flags), c.answer) << c.input << " " << c.flags;
        // A failed ASSERT inside Stop leaves only Stop; this wrapper ends the test as well.
        ASSERT_NO_FATAL_FAILURE(Stop());
    }
}

TEST_F(Console, MessageBoxShowsItsTextAndButtons) {
    // The first line matches no button and brings up the hint checked below; the second answers
    // No.
    Start("perhaps\nn\n");
    EXPECT_EQ(MessageBoxA(nullptr, "The folder 'C:\\Demo' already exists.\n\nUse it?", "Folder Already Exists",
                          MB_YESNO | MB_ICONQUESTION),
              IDNO);
    std::string out = Output();
    EXPECT_NE(out.find("== Folder Already Exists =="), std::string::npos) << out;
    EXPECT_NE(out.find("(?)"), std::string::npos) << out;
    EXPECT_NE(out.find("The folder 'C:\\Demo' already exists."), std::string::npos) << out;
    EXPECT_NE(out.find("Use it?"), std::string::npos) << out;
    EXPECT_NE(out.find("[1] Yes  [2] No"), std::string::npos) << out;
    EXPECT_NE(out.find("Answer with one of the numbers"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "escape codes in a file";
}

TEST_F(Console, EndOfInputAnswersAsTheCloseBox) {
    // The same answers the none back end gives to every wait.
    struct Case {
        UINT flags;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},         {MB_OKCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT}, {MB_YESNOCANCEL, IDCANCEL},
        {MB_YESNO, IDNO},      {MB_RETRYCANCEL, IDCANCEL}, {MB_ACCEPTEXIT, IDCANCEL},
    };
    for (const auto& c : cases) {
        Start("");
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.flags), c.answer) << "console " << c.flags;
        // Switched while the descriptors are still open, then the same question is put to the
        // other back end. This is why the loop does the work of Stop by hand.
        ASSERT_TRUE(SelectUiBackend(UiBackendKind::None));
        EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", c.flags), c.answer) << "none " << c.flags;
        close(in_);
        close(out_);
        in_ = out_ = -1;
    }
    // The last round left the none back end active. A button set it does not know makes the call
    // fail with 0 instead of picking some answer.
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", 7), 0);  // not a button set
}

TEST_F(Console, ListSelectionFromInput) {
    Start("2\nn\n");
    Frame();
    HWND list = GetDlgItem(Page(103), 1600);
    for (const char* t : {"Demo version 1.0", "Demo version 2.0", "Demo version 3.1"})
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageA(list, LB_SETCURSEL, 2, 0);
    EXPECT_EQ(WaitForFrameButton(), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
    std::string out = Output();
    EXPECT_NE(out.find("  1.   Demo version 1.0"), std::string::npos) << out;
    EXPECT_NE(out.find("  3. > Demo version 3.1"), std::string::npos) << out;
    EXPECT_NE(out.find("Select a line [3]: "), std::string::npos) << out;
    EXPECT_NE(out.find("[1] Next  [2] Cancel"), std::string::npos) << out;
    DestroyWindow(frame_);
}

// An empty line keeps the text that is there, and a typed line replaces it. The edit control's
// style still applies: "12a" is refused and asked again, and "serial x1" is stored in capitals.
TEST_F(Console, TextEntryFromInput) {
    struct Case {
        const char* kind;
        const char* input;
        const char* text;
        const char* output;  // expected in the log, or ""
    } cases[] = {
        {"plain", "\nn\n", "C:\\Program Files\\Demo", "Enter a text [C:\\Program Files\\Demo]: "},
        {"plain", "D:\\Other\nn\n", "D:\\Other", ""},
        {"digits", "12a\n42\nn\n", "42", "Only digits, please."},
        {"upper", "serial x1\nn\n", "SERIAL X1", ""},
        {"password", "hunter2\nn\n", "hunter2", "*******"},
    };
    for (const auto& c : cases) {
        Start(c.input);
        Frame();
        HWND edit = GetDlgItem(Page(105), 1500);
        std::string kind = c.kind;
        // GWL_STYLE is written as a whole, so the new bit is added to the style read here; writing
        // the bit alone would drop all the others.
        LONG style = GetWindowLongA(edit, GWL_STYLE);
        if (kind == "digits") SetWindowLongA(edit, GWL_STYLE, style | ES_NUMBER);
        if (kind == "upper") SetWindowLongA(edit, GWL_STYLE, style | ES_UPPERCASE);
        // Set before the wait, so both the offered text and the typed one are masked from the
        // first prompt on.
        if (kind == "password") SendMessageA(edit, EM_SETPASSWORDCHAR, '*', 0);
        SetWindowTextA(edit, "C:\\Program Files\\Demo");
        EXPECT_EQ(WaitForFrameButton(), 1) << c.kind;
        char text[128];
        GetWindowTextA(edit, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.kind;
        std::string out = Output();
        EXPECT_NE(out.find(c.output), std::string::npos) << c.kind << "\n" << out;
        if (kind == "password") {
            EXPECT_EQ(out.find("hunter2"), std::string::npos) << "the secret reached the output";
            // The text from before is the prompt's default and must not appear in clear either.
            EXPECT_EQ(out.find("Program Files"), std::string::npos);
        }
        DestroyWindow(frame_);
        ASSERT_NO_FATAL_FAILURE(Stop());
    }
}

TEST_F(Console, ProgressPageIsALogOfChangesInAFile) {
    Start("");
    Frame();
    HWND page = Page(101);
    HWND bar = GetDlgItem(page, 1101);
    ShowWindow(GetDlgItem(page, 1500), SW_HIDE);
    ShowWindow(GetDlgItem(page, 1501), SW_HIDE);
    ShowWindow(GetDlgItem(page, 1600), SW_HIDE);
    SetDlgItemTextA(page, 1100, "Installing Demo");
    // MAKELPARAM puts the minimum into the low word and the maximum into the high word, so
    // position 100 of 200 is 50%.
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 200));
    // Twenty-one positions, 5% apart. Only every second one reaches a new tenth, so about half of
    // the steps must add no line to the log.
    for (int i = 0; i <= 200; i += 10) {
        SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(i), 0);
        // True at 0, 50, 100, 150 and 200, which gives the files 0 to 4; file 2 comes with the 50%
        // step.
        if (i % 50 == 0) SetDlgItemTextA(frame_, 1000, ("Copying file " + std::to_string(i / 50)).c_str());
        // Gives the back end its turn after each step, so that changes are logged one by one and
        // not only in their final state.
        Pump();
    }
    DestroyWindow(frame_);
    std::string out = Output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        // Goes on one character after each hit, so overlapping hits would count too.
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    // Caption and heading appear once although the page changes many times: in a file only the
    // changed parts are written.
    EXPECT_EQ(count("== Test Frame =="), 1u) << out;
    EXPECT_EQ(count("Installing Demo"), 1u) << out;
    EXPECT_EQ(count("Copying file 2"), 1u) << out;
    // The percentage is padded to three places, hence two spaces before 50 and one before 100.
    EXPECT_EQ(count("  [#####-----]  50%"), 1u) << out;
    EXPECT_EQ(count("  [##########] 100%"), 1u) << out;
    EXPECT_EQ(count("%\n"), 11u) << out;  // one line per tenth, 0 to 100
}

TEST_F(Console, RichTextShowsItsBoldAndItalicParts) {
    Start("x\n");
    Frame();
    HWND page = Page(102);
    ShowWindow(GetDlgItem(page, 1700), SW_HIDE);
    ShowWindow(GetDlgItem(page, 1701), SW_HIDE);
    const char rtf[] = "{\\rtf1\\ansi Read this \\b carefully\\b0 .\\par The \\i whole\\i0  text.}";
    // The size leaves out the terminator that the literal adds to the array.
    ui_test::TextSource src{rtf, sizeof rtf - 1};
    // The cookie carries the address of src to the callback. EM_STREAMIN is sent, not posted, so
    // src is still alive whenever the callback reads from it.
    EDITSTREAM es{reinterpret_cast<DWORD_PTR>(&src), 0, ui_test::ReadTextSource};
    SendDlgItemMessageA(page, 1702, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&es));
    EXPECT_EQ(WaitForFrameButton(), 2);  // no such answer "x": asked again, then the end of input closes
    std::string out = Output();
    // Bold is written between asterisks, italics between slashes, and \par starts a new line. The
    // space after a control word belongs to that word: "\b0 ." puts the full stop directly after
    // the bold text, while "\i0" with two spaces keeps one of them.
    EXPECT_NE(out.find("  Read this *carefully*."), std::string::npos) << out;
    EXPECT_NE(out.find("  The /whole/ text."), std::string::npos) << out;
    DestroyWindow(frame_);
}

TEST_F(Console, InterruptArrivesAsTheCloseCommand) {
    Start("");
    Frame();
    // The signal hits the test program itself. It survives only because the console back end
    // catches SIGINT, whose default action ends a process.
    raise(SIGINT);
    Pump();
    // Exactly one command: neither lost nor sent twice.
    EXPECT_EQ(g_sysCommands, std::vector<WPARAM>{SC_CLOSE});
    DestroyWindow(frame_);
}

TEST_F(Console, SystemMenuCommandsAreChoices) {
    Start("about\n");
    Frame();
    HMENU menu = GetSystemMenu(frame_, FALSE);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // The ampersand marks the access key and does not appear in the output. The answer "about"
    // matches without the dots and regardless of case.
    AppendMenuA(menu, MF_STRING, 0x10, "&About...");
    // FrameProc records the About command without setting g_lastButton, so the loop goes on. The
    // end of input then sends SC_CLOSE, which counts as button 2.
    EXPECT_EQ(WaitForFrameButton(), 2);  // the About command, then the end of input
    ASSERT_GE(g_sysCommands.size(), 2u);
    EXPECT_EQ(g_sysCommands[0], 0x10u);
    EXPECT_EQ(g_sysCommands[1], SC_CLOSE);
    // Menu commands are numbered on from the buttons, behind a bar: three buttons make About the
    // fourth choice.
    EXPECT_NE(Output().find("[1] Next  [2] Cancel  [3] Link  | [4] About..."), std::string::npos) << Output();
    DestroyWindow(frame_);
}

// The demo program with its own templates, its input piped and its output a pipe.
TEST(ConsoleProgram, AnswersAQuestionAndRendersProgressWithoutEscapes) {
    testing_support::TempFolder folder;
    std::string machine = folder.path() + "/machine";
    std::vector<std::string> env = {"SETWRIGHT_UI=console", "DISPLAY"};
    // 0x24 is MB_YESNO (4) with MB_ICONQUESTION (0x20); "y" gives IDYES, which the program prints
    // as 6.
    auto yes = testing_support::RunProgram(UI_DEMO, {"--machine", machine, "msgbox", "0x24"}, "", "y\n", env);
    EXPECT_EQ(yes.status, 0) << yes.errors;
    EXPECT_NE(yes.output.find("backend console"), std::string::npos) << yes.output;
    EXPECT_NE(yes.output.find("[1] Yes  [2] No"), std::string::npos) << yes.output;
    EXPECT_NE(yes.output.find("answer 6"), std::string::npos) << yes.output;

    auto list = testing_support::RunProgram(UI_DEMO, {"--machine", machine, "list"}, "", "1\nOK\n", env);
    EXPECT_EQ(list.status, 0) << list.errors;
    EXPECT_NE(list.output.find("button 1 selected 0x1000"), std::string::npos) << list.output;

    auto progress = testing_support::RunProgram(UI_DEMO, {"--machine", machine, "progress"}, "", "", env);
    EXPECT_EQ(progress.status, 0) << progress.errors;
    EXPECT_EQ(progress.output.find('\x1b'), std::string::npos);
    EXPECT_NE(progress.output.find("== Setwright Demo =="), std::string::npos) << progress.output;
    EXPECT_NE(progress.output.find("Copying file 20"), std::string::npos) << progress.output;
    EXPECT_NE(progress.output.find("  [##########] 100%"), std::string::npos) << progress.output;

}

TEST(ConsoleProgram, AutomaticChoiceOfTheBackEnd) {
    testing_support::TempFolder folder;
    std::string machine = folder.path() + "/machine";
    // 0x21 is MB_OKCANCEL (1) with MB_ICONQUESTION (0x20); its close box gives IDCANCEL, the
    // "answer 2" checked for every case below.
    std::string run = std::string(UI_DEMO) + " --machine " + machine + " msgbox 0x21";
    struct Case {
        std::vector<std::string> env;
        const char* stdinFrom;  // empty: a pipe
        const char* backend;
        const char* errors;
    } cases[] = {
        // No display: console when standard input is a pipe, none when it is neither a pipe
        // nor a terminal. An OK/Cancel question is then answered as its close box: Cancel.
        {{"SETWRIGHT_UI", "DISPLAY"}, "", "backend console", ""},
        {{"SETWRIGHT_UI=auto", "DISPLAY"}, "/dev/null", "backend none", ""},
        // gui asked for without a display that can be opened: the automatic choice, said.
        {{"SETWRIGHT_UI=gui", "DISPLAY=:7777"}, "/dev/null", "backend none", "no window display"},
        {{"SETWRIGHT_UI=bogus", "DISPLAY"}, "/dev/null", "backend none", "SETWRIGHT_UI=bogus"},
    };
    for (const auto& c : cases) {
        // A redirection in the shell command replaces the standard input the program would
        // otherwise inherit, which is why it is run through /bin/sh.
        std::string command = run + (*c.stdinFrom ? std::string(" <") + c.stdinFrom : std::string());
        auto r = testing_support::RunProgram("/bin/sh", {"-c", command}, "", "", c.env);
        // An unusable choice of back end is reported on the error output but does not make the
        // program fail.
        EXPECT_EQ(r.status, 0) << command << r.errors;
        EXPECT_NE(r.output.find(c.backend), std::string::npos) << command << "\n" << r.output;
        EXPECT_NE(r.output.find("answer 2"), std::string::npos) << command << "\n" << r.output;
        EXPECT_NE(r.errors.find(c.errors), std::string::npos) << command << "\n" << r.errors;
    }
}

}  // namespace

namespace {

// Adds a small folder tree on drive C to the console fixture, for the open, save and folder
// dialogs. Tests still call Start for their input, and Stop between two inputs.
class FileDialogs : public Console {
protected:
    void SetUp() override {
        Console::SetUp();
        // Makes Docs and Sub in one call, before the files that go into them.
        std::filesystem::create_directories(machine_.host("drive_c/Docs/Sub"));
        testing_support::WriteHostFile(machine_.host("drive_c/Docs/real.txt"), "x");
        testing_support::WriteHostFile(machine_.host("drive_c/Docs/notes.doc"), "x");
        testing_support::WriteHostFile(machine_.host("drive_c/Docs/Sub/inner.txt"), "x");
    }
    // The structure points at file_, so two of them share one result buffer and a new call empties
    // it. The filter is kept as a pointer too and has to outlive the dialog; the tests pass string
    // literals.
    OPENFILENAMEA Ofn(const char* filter, DWORD flags) {
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = filter;
        // Filter pairs count from 1, so this chooses the first.
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file_;
        ofn.nMaxFile = sizeof file_;
        ofn.lpstrInitialDir = "C:\\Docs";
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | flags;
        // Text in this buffer would be taken as the name to start with.
        file_[0] = 0;
        return ofn;
    }
    char file_[MAX_PATH];
};

TEST_F(FileDialogs, OpenInsistsOnAnExistingFile) {
    // Each round: the file list, the name, the filter list, then the buttons.
    Start("\nmissing.txt\n\n1\n1\n\nreal.txt\n\n1\n");
    // Each filter is a pair of label and pattern, and an empty string ends the list. The first
    // pair is active, so notes.doc must stay hidden.
    OPENFILENAMEA ofn = Ofn("Text (*.txt)\0*.txt\0All Files (*.*)\0*.*\0\0", OFN_FILEMUSTEXIST);
    // The first round names missing.txt and is refused; the extra "1" answers that message, and
    // the second round succeeds with real.txt.
    ASSERT_TRUE(GetOpenFileNameA(&ofn)) << Output();
    EXPECT_STREQ(file_, "C:\\Docs\\real.txt");
    // Both offsets count from 0 in "C:\Docs\real.txt": the name starts at 8, behind the last
    // backslash, and the extension at 13, behind the dot.
    EXPECT_EQ(ofn.nFileOffset, 8);
    EXPECT_EQ(ofn.nFileExtension, 13);
    EXPECT_EQ(ofn.nFilterIndex, 1u);
    std::string out = Output();
    EXPECT_NE(out.find("File not found."), std::string::npos) << out;
    EXPECT_NE(out.find("Sub\\"), std::string::npos) << out;
    EXPECT_NE(out.find("real.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("notes.doc"), std::string::npos) << "the filter shows text files only\n" << out;
    EXPECT_NE(out.find("Text (*.txt)"), std::string::npos) << out;
}

TEST_F(FileDialogs, SaveAsksBeforeReplacingAndTakesTheDefaultExtension) {
    // With a single filter there is no filter question, so a round is the list, the name and the
    // button. The "n" declines to replace real.txt, which leads back to the dialog for a second
    // round.
    Start("\nreal.txt\n1\nn\n\nnew\n1\n");
    OPENFILENAMEA ofn = Ofn("All Files (*.*)\0*.*\0\0", OFN_OVERWRITEPROMPT);
    // Given without a dot and added only when the name has no extension: "new" becomes "new.txt".
    ofn.lpstrDefExt = "txt";
    ASSERT_TRUE(GetSaveFileNameA(&ofn)) << Output();
    EXPECT_STREQ(file_, "C:\\Docs\\new.txt");
    EXPECT_NE(Output().find("real.txt already exists."), std::string::npos) << Output();
}

TEST_F(FileDialogs, CancelAndTooSmallABuffer) {
    Start("\n\n2\n");
    OPENFILENAMEA ofn = Ofn("All Files (*.*)\0*.*\0\0", 0);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    // Zero tells a cancelled dialog from a failed one, as both return FALSE.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // Start overwrites in_ and out_, so the first pair has to be closed before the second call.
    ASSERT_NO_FATAL_FAILURE(Stop());
    Start("\nreal.txt\n1\n");
    OPENFILENAMEA small = Ofn("All Files (*.*)\0*.*\0\0", 0);
    // "C:\Docs\real.txt" needs 17 bytes with its terminator.
    small.nMaxFile = 5;
    EXPECT_FALSE(GetOpenFileNameA(&small));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
}

// Carries a test's wishes into BrowseCallback and its findings back out. With ok set, the callback
// accepts the dialog itself; otherwise the answer must come from the back end.
struct BrowseLog {
    std::string start;
    std::vector<std::string> selections;
    bool ok = true;
};

// data is the lParam of the BROWSEINFOA, here the address of the test's BrowseLog, which must live
// until the browser returns.
int BrowseCallback(HWND browser, UINT message, LPARAM lParam, LPARAM data) {
    auto* log = reinterpret_cast<BrowseLog*>(data);
    if (message == BFFM_INITIALIZED) {
        SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(log->start.c_str()));
        SendMessageA(browser, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(log->start.c_str()));
        // Posted, not sent: the click waits in the queue until this callback has returned and is
        // handled by the dialog's own loop.
        if (log->ok) PostMessageA(GetDlgItem(browser, IDOK), BM_CLICK, 0, 0);
    } else if (message == BFFM_SELCHANGED) {
        char path[MAX_PATH];
        // A selection without a file system path makes the call fail and is left out of the log.
        if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path)) log->selections.push_back(path);
    }
    return 0;
}

TEST_F(FileDialogs, FolderBrowserStartsAtTheFolderItsCallbackSelects) {
    // This back end has no input to read, so the callback's own click is what accepts the folder.
    ASSERT_TRUE(SelectUiBackend(UiBackendKind::None));
    BrowseLog log;
    log.start = "C:\\Docs\\Sub";
    char name[MAX_PATH] = "";
    BROWSEINFOA bi{};
    bi.pszDisplayName = name;
    bi.lpszTitle = "Select destination folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
    bi.lpfn = BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(&log);
    LPITEMIDLIST list = SHBrowseForFolderA(&bi);
    ASSERT_NE(list, nullptr);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(list, path));
    EXPECT_STREQ(path, "C:\\Docs\\Sub");
    // The display name is the last part alone, while the path comes from the returned list.
    EXPECT_STREQ(name, "Sub");
    // The selection made by the callback is itself reported back, and only once.
    EXPECT_EQ(log.selections, std::vector<std::string>{"C:\\Docs\\Sub"});
    IMalloc* heap = nullptr;
    ASSERT_EQ(SHGetMalloc(&heap), S_OK);
    // The returned list belongs to the caller and goes back through the shell's allocator, which
    // is released only afterwards.
    heap->Free(list);
    heap->Release();
    // Nobody answers the none back end: the browser is cancelled.
    log.ok = false;
    EXPECT_EQ(SHBrowseForFolderA(&bi), nullptr);
}

TEST_F(FileDialogs, FolderBrowserGoesIntoFoldersFromTheConsole) {
    // The list of C:\Docs: "..", "Sub"; choose line 2, open it, accept.
    Start("2\n\n1\n\n\n2\n");
    BrowseLog log;
    log.start = "C:\\Docs";
    // The callback only selects the start folder; the piped lines do the rest.
    log.ok = false;
    BROWSEINFOA bi{};
    bi.lpfn = BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(&log);
    LPITEMIDLIST list = SHBrowseForFolderA(&bi);
    ASSERT_NE(list, nullptr) << Output();
    char path[MAX_PATH];
    SHGetPathFromIDListA(list, path);
    EXPECT_STREQ(path, "C:\\Docs\\Sub") << Output();
    // Frees from the same allocator that SHGetMalloc hands out.
    CoTaskMemFree(list);
    EXPECT_NE(Output().find("[1] Open  [2] OK  [3] Cancel"), std::string::npos) << Output();
}

}  // namespace

namespace {

// Sets up the console without Start, because the output has to be a terminal: a pseudo-terminal's
// slave side takes the place of the log file.
TEST_F(Console, TerminalIsRedrawnInPlace) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const char input[] = "2\nn\n";
    ASSERT_EQ(write(fds[1], input, sizeof input - 1), static_cast<ssize_t>(sizeof input - 1));
    close(fds[1]);
    // Stored in the fixture so that TearDown closes it. The slave is closed by hand below, so out_
    // stays -1.
    in_ = fds[0];
    ASSERT_TRUE(SelectConsoleBackend(in_, slave));
    Frame();
    HWND list = GetDlgItem(Page(103), 1600);
    for (const char* t : {"first", "second"}) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    EXPECT_EQ(WaitForFrameButton(), 1);
    EXPECT_EQ(SendMessageA(list, LB_GETCURSEL, 0, 0), 1);
    DestroyWindow(frame_);
    // The back end lets go of the slave before it is closed.
    ASSERT_TRUE(SelectUiBackend(UiBackendKind::None));
    close(slave);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Without this, a read could wait for output that never comes once the picture has been
    // fetched. Nothing reads the master before this point, so all the output has to fit into the
    // terminal's buffer.
    fcntl(master, F_SETFL, O_NONBLOCK);
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(master);
    // The picture is drawn, then drawn again over itself (cursor up, clear to the end).
    EXPECT_NE(out.find("== Test Frame =="), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[J"), std::string::npos) << out;
    // The "A" ends the cursor-up sequence; the return to the first column and the clearing must
    // follow it directly.
    EXPECT_NE(out.find("A\r\x1b[J"), std::string::npos) << out;
    EXPECT_NE(out.find("    2. > second"), std::string::npos) << out;  // the selection, drawn again
}

TEST_F(Console, JapaneseTextsReachTheTerminalAsUtf8) {
    // Stays alive for the whole test, so that the bytes given to MessageBoxA are read in its code
    // page.
    testing_support::TempMachine japanese({"--codepage", "932", "--locale", "japanese"});
    Start("y\n");
    // "Nihon" in code page 932; the buttons take the Japanese captions, "&Y" still works.
    EXPECT_EQ(MessageBoxA(nullptr, "\x93\xfa\x96\x7b", "\x8a\x6d\x94\x46", MB_YESNO), IDYES);
    // The two double-byte characters of the text come out as three UTF-8 bytes each.
    std::string out = Output();
    EXPECT_NE(out.find("\xe6\x97\xa5\xe6\x9c\xac"), std::string::npos) << out;
    EXPECT_NE(out.find("[1] \xe3\x81\xaf\xe3\x81\x84(Y)"), std::string::npos) << out;
}

// Returning TRUE claims the message as handled, so the dialog's default handling of a close does
// not run either.
INT_PTR Stubborn(HWND, UINT message, WPARAM, LPARAM) {
    // Takes every command and ignores it: no close, no button ends this dialog.
    return message == WM_INITDIALOG || message == WM_COMMAND || message == WM_SYSCOMMAND;
}

TEST_F(Console, AWaitThatNothingCanAnswerEndsInsteadOfHanging) {
    ASSERT_TRUE(SelectUiBackend(UiBackendKind::None));
    HWND d = CreateDialogParamA(kModule, MAKEINTRESOURCEA(104), nullptr, Stubborn, 0);
    ShowWindow(d, SW_SHOW);
    MSG m;
    BOOL r;
    int messages = 0;
    // -1 counts as true in a plain condition, so the loop compares with 0 and keeps r to tell an
    // error from WM_QUIT.
    while ((r = GetMessageA(&m, nullptr, 0, 0)) > 0) {
        ++messages;
        if (!IsDialogMessageA(d, &m)) DispatchMessageA(&m);
    }
    // An error and not 0: nobody posted WM_QUIT; the wait itself gave up.
    EXPECT_EQ(r, -1);
    // Messages were delivered before that, so the dialog had its chance to answer.
    EXPECT_GT(messages, 0);
    // Stubborn never ends its dialog, so the test has to destroy it.
    DestroyWindow(d);
}

}  // namespace
