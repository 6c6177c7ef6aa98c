// The question pages in the frame: version selection, destination folder, removal
// selection and text entry, with their silent answers; the folder browser's start.
// A test answers a page from inside its message loop, in steps: each step runs at the next
// wait (a page, or a message the page asks), looks at what is shown and presses a button.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/run_log.h"
#include "ui_fixture.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/registry.h"

namespace ui_test {
namespace {

class WizardTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        header_.ProductName = productName_;
        header_.ProductTitle = productTitle_;
        component_.DisplayName = componentName_;
        record_.Header = &header_;
        record_.Component = &component_;
    }
    void TearDown() override {
        for (char*& slot : header_.ResultSlots) {
            HeapFreeBlock(slot);
            slot = nullptr;
        }
        steps_.clear();
        UiTest::TearDown();
    }

    // Runs the steps one per wait, in order.
    void Steps(std::vector<std::function<void()>> steps) {
        steps_.assign(steps.begin(), steps.end());
        Observe([this] { NextStep(); });
    }
    void NextStep() {
        if (steps_.empty()) return;
        std::function<void()> step = std::move(steps_.front());
        steps_.pop_front();
        step();
        if (!steps_.empty()) PostMessageA(observer_, WM_OBSERVE, 0, 0);
    }
    size_t StepsLeft() const { return steps_.size(); }

    // The page now waiting: the parent of the control that has the focus.
    static HWND Page() { return GetParent(GetFocus()); }
    static std::string Text(HWND window, int id) {
        char text[1024] = "";
        GetDlgItemTextA(window, id, text, sizeof text);
        return text;
    }
    static std::vector<std::string> ListLines(HWND list) {
        std::vector<std::string> lines;
        LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            char line[1100] = "";
            SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
            lines.push_back(line);
        }
        return lines;
    }
    // Sets an edit's text as typing does, then presses a frame button.
    static void EnterAndPress(const char* text, int button) {
        SetDlgItemTextA(Page(), 1500, text);
        Click(button);
    }

    char productName_[16] = "Tracer";
    char productTitle_[32] = "Tracer Professional";
    char componentName_[16] = "Tracer Engine";
    PackageHeader header_{};
    Component component_{};
    ActionRecord record_{};
    std::deque<std::function<void()>> steps_;
};

VersionCandidates Candidates(const std::vector<const char*>& product, const std::vector<const char*>& component) {
    VersionCandidates c{};
    c.count = static_cast<int>(product.size());
    for (size_t i = 0; i < product.size(); ++i) {
        c.productVersions[i] = product[i];
        c.componentVersions[i] = component[i];
    }
    return c;
}

TEST_F(WizardTest, VersionSelectionOffersEachVersionOnce) {
    CreateMainWindow();
    SetFrameButtons(1, false);
    VersionCandidates c = Candidates({"2.0", "2.0", "3.1"}, {"1.0", "1.1", "1.1"});
    struct Case {
        int pick;  // line to select before OK; -1 none; -2 press Cancel
        int answer;
    } cases[] = {{0, 0x1000}, {1, 0x1002}, {-1, 0x1002}, {-2, 2}};
    for (const Case& k : cases) {
        std::vector<std::string> lines;
        std::string prompt, first, second;
        LRESULT preselected = -2;
        Steps({[&] {
            HWND list = GetFocus();
            lines = ListLines(list);
            preselected = SendMessageA(list, LB_GETCURSEL, 0, 0);
            prompt = Text(Page(), 1601);
            first = Caption(FrameButton1);
            second = Caption(FrameButton2);
            if (k.pick >= 0) SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(k.pick), 0);
            Click(k.pick == -2 ? FrameButton2 : FrameButton1);
        }});
        EXPECT_EQ(SelectVersion(false, &c, &record_), k.answer) << k.pick;
        EXPECT_EQ(lines, (std::vector<std::string>{"Tracer Professional version 2.0", "Tracer Professional version 3.1"}));
        EXPECT_EQ(preselected, 1);
        EXPECT_EQ(prompt, "Select the product to which you wish to apply this Extrakit:");
        EXPECT_EQ(first, "OK");
        EXPECT_EQ(second, "Cancel");
        // Afterwards the frame's buttons are as before the page.
        EXPECT_EQ(FrameState.buttonState, 1u);
    }

    // A component's versions, equal ones compared without case; OK without a selection
    // answers the first line.
    VersionCandidates mixed = Candidates({"4", "4", "4"}, {"1.0a", "1.0A", "2.0"});
    std::vector<std::string> lines;
    std::string prompt;
    Steps({[&] {
        HWND list = GetFocus();
        lines = ListLines(list);
        prompt = Text(Page(), 1601);
        SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        Click(FrameButton1);
    }});
    EXPECT_EQ(SelectVersion(true, &mixed, &record_), 0x1000);
    EXPECT_EQ(lines, (std::vector<std::string>{"Tracer Engine version 1.0a", "Tracer Engine version 2.0"}));
    EXPECT_EQ(prompt, "Select the component to which you wish to apply this Extrakit:");
}

TEST_F(WizardTest, SilentAndFramelessAnswers) {
    VersionCandidates c = Candidates({"2.0", "2.0", "3.1"}, {"1", "1", "1"});
    ActionRecord entry{};
    char name[] = "Tracer";
    entry.Text = name;
    entry.Options = 'Q';
    record_.ValueType = 0x03;
    // Without a frame: the version page cancels, like the others.
    EXPECT_EQ(SelectVersion(false, &c, &record_), 2);
    EXPECT_EQ(ChooseDestinationFolder(&record_), nullptr);
    EXPECT_EQ(SelectForRemoval(&entry), 2);
    EXPECT_EQ(AskText(&record_), nullptr);
    for (int mode : {1, 3}) {
        SilentMode = mode == 1;
        UninstallMode = mode == 3 ? 3 : 0;
        CreateMainWindow();
        EXPECT_EQ(SelectVersion(false, &c, &record_), 0x1002);  // the last candidate
        EXPECT_EQ(ChooseDestinationFolder(&record_), nullptr);
        EXPECT_EQ(SelectForRemoval(&entry), 2);
        EXPECT_EQ(AskText(&record_), nullptr);
        DestroyMainWindow();
    }
    EXPECT_EQ(entry.Options, 'Q');
    EXPECT_EQ(header_.ResultSlots[3], nullptr);
}

TEST_F(WizardTest, FolderPageProposesTheProgramsFolderAndChecksTheAnswer) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Tracer", nullptr));
    HANDLE f = CreateFileA("C:\\Program Files\\notes.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    CreateMainWindow();
    struct Case {
        const char* entered;
        std::vector<int> answers;         // frame buttons pressed on the messages (2 is OK alone)
        std::vector<std::string> shown;   // the start of each message shown
        const char* result;               // null: cancelled in the end
    } cases[] = {
        // Exists: asked, Yes accepts; with a trailing backslash the same.
        {"C:\\Program Files\\Tracer", {1}, {"The 'C:\\Program Files\\Tracer' folder already exists."},
         "C:\\Program Files\\Tracer"},
        {"C:\\Program Files\\Tracer\\", {1}, {"The 'C:\\Program Files\\Tracer' folder already exists."},
         "C:\\Program Files\\Tracer"},
        // New with an existing parent: asked whether to make it.
        {"C:\\Program Files\\Tracer 5", {1}, {"The 'C:\\Program Files\\Tracer 5' folder does not exist.\r\n"},
         "C:\\Program Files\\Tracer 5"},
        // A drive's root keeps its backslash.
        {"C:\\", {1}, {"The 'C:\\' folder already exists."}, "C:\\"},
        // Refused: no parent, a file of that name, characters no name may hold, a colon.
        {"C:\\Nowhere\\Tracer", {2}, {"The 'C:\\Nowhere\\Tracer' folder does not exist or is not acceptable."}, nullptr},
        {"C:\\Program Files\\notes.txt", {2},
         {"The 'C:\\Program Files\\notes.txt' folder does not exist or is not acceptable."}, nullptr},
        {"C:\\Program Files\\Tra<cer", {2}, {"The 'C:\\Program Files\\Tra<cer' folder does not exist"}, nullptr},
        {"C:\\Program Files\\a:b", {2}, {"The 'C:\\Program Files\\a:b' folder does not exist"}, nullptr},
        {"C:\\Program Files\\tab\there", {2}, {"The 'C:\\Program Files\\tab\there' folder does not exist"}, nullptr},
        // No to "already exists" asks again.
        {"C:\\Program Files\\Tracer", {2}, {"The 'C:\\Program Files\\Tracer' folder already exists."}, nullptr},
    };
    for (const Case& k : cases) {
        std::string proposal;
        std::vector<std::string> shown;
        std::string again;
        std::vector<std::function<void()>> steps;
        steps.push_back([&] {
            proposal = Text(Page(), 1500);
            EnterAndPress(k.entered, FrameButton1);
        });
        for (int answer : k.answers)
            steps.push_back([&, answer] {
                shown.push_back(CurrentTextPage().text);
                Click(answer);
            });
        if (!k.result)
            steps.push_back([&] {
                again = Text(Page(), 1500);  // the page again, with the text as entered
                Click(FrameButton2);
            });
        Steps(steps);
        const char* result = ChooseDestinationFolder(&record_);
        EXPECT_EQ(StepsLeft(), 0u) << k.entered;
        EXPECT_EQ(proposal, "C:\\Program Files\\Tracer");
        ASSERT_EQ(shown.size(), k.shown.size()) << k.entered;
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].rfind(k.shown[i], 0), 0u) << shown[i];
        if (k.result) {
            EXPECT_STREQ(result, k.result);
        } else {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(again, k.entered);
        }
        EXPECT_EQ(CancelState, 0);
    }

    // Without the programs folder value the proposal is empty.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValueA(key, "ProgramFilesDir");
    RegCloseKey(key);
    std::string proposal = "?";
    Steps({[&] {
        proposal = Text(Page(), 1500);
        Click(FrameButton2);
    }});
    EXPECT_EQ(ChooseDestinationFolder(&record_), nullptr);
    EXPECT_EQ(proposal, "");
}

// The page takes the progress page's place, also when it comes back after a message, and
// gives it back at the end.
TEST_F(WizardTest, FolderPageReplacesTheProgressPage) {
    CreateMainWindow();
    ShowProgressPage(10, true);
    ASSERT_NE(ProgressPageWindow(), nullptr);
    bool progressAtFirst = true, progressAgain = true;
    Steps({[&] {
               progressAtFirst = Shown(ProgressPageWindow());
               EnterAndPress("C:\\Nowhere\\Tracer", FrameButton1);
           },
           [&] { Click(FrameButton2); },  // OK on "Invalid Folder"
           [&] {
               progressAgain = Shown(ProgressPageWindow());
               Click(FrameButton2);
           }});
    EXPECT_EQ(ChooseDestinationFolder(&record_), nullptr);
    EXPECT_EQ(StepsLeft(), 0u);
    EXPECT_FALSE(progressAtFirst);
    EXPECT_FALSE(progressAgain);
    EXPECT_TRUE(Shown(ProgressPageWindow()));
    CloseProgressPage();
}

TEST_F(WizardTest, RemovalPageMarksTheSelectedEntries) {
    CreateMainWindow();
    char names[3][32] = {"Tracer Professional", "Service Pack 1", "Service Pack 2"};
    ActionRecord entries[3]{};
    for (int i = 0; i < 3; ++i) {
        entries[i].Text = names[i];
        entries[i].Options = '?';
        if (i < 2) entries[i].Next = &entries[i + 1];
    }
    auto select = [](int line, bool on) {
        HWND list = GetDlgItem(Page(), 1300);
        SendMessageA(list, LB_SETSEL, on, line);
        SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(1300, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    };
    auto okEnabled = [] { return IsWindowEnabled(Button(FrameButton1)) != 0; };
    bool enabledAtFirst = true, enabledAfterOne = false, enabledAfterDeselect = true;
    std::vector<std::string> lines;
    Steps({[&] {
        lines = ListLines(GetDlgItem(Page(), 1300));
        enabledAtFirst = okEnabled();
        select(2, true);
        enabledAfterOne = okEnabled();
        SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(1302, BN_CLICKED), 0);  // "&Deselect all"
        enabledAfterDeselect = okEnabled();
        select(1, true);
        Click(FrameButton1);
    }});
    EXPECT_EQ(SelectForRemoval(entries), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{names[0], names[1], names[2]}));
    EXPECT_FALSE(enabledAtFirst);
    EXPECT_TRUE(enabledAfterOne);
    EXPECT_FALSE(enabledAfterDeselect);
    EXPECT_EQ(std::string({static_cast<char>(entries[0].Options), static_cast<char>(entries[1].Options),
                           static_cast<char>(entries[2].Options)}),
              "NYN");

    // The first line selects every line; Cancel leaves the entries as they are.
    Steps({[&] {
        select(0, true);
        Click(FrameButton1);
    }});
    EXPECT_EQ(SelectForRemoval(entries), 1);
    EXPECT_EQ(entries[2].Options, 'Y');
    Steps({[&] {
        SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(1302, BN_CLICKED), 0);
        Click(FrameButton2);
    }});
    EXPECT_EQ(SelectForRemoval(entries), 2);
    EXPECT_EQ(entries[1].Options, 'Y');
}

// The text entry reads its answers as a user at the terminal gives them (the page pumps
// messages before it waits, so an answer must come as input, not as a posted click).
class TextEntryTest : public WizardTest {
protected:
    // Answers the coming waits with the lines of input; the terminal's output goes to a file.
    void Answer(const std::string& input) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fds[1]);
        in_ = fds[0];
        outPath_ = machine_.host("terminal.txt");
        out_ = open(outPath_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(out_, 0);
        ASSERT_TRUE(SelectConsoleBackend(in_, out_));
        CreateMainWindow();
    }
    std::string Terminal() { return testing_support::ReadHostFile(outPath_); }
    void TearDown() override {
        WizardTest::TearDown();
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    int in_ = -1, out_ = -1;
    std::string outPath_;
};

TEST_F(TextEntryTest, KindsShapeTheAnswer) {
    char prompt[] = "Enter your serial number:";
    char proposal[] = "Ab1";
    record_.Text = prompt;
    record_.Name = proposal;
    struct Case {
        DWORD valueType;
        const char* typed;
        const char* answer;
        int browseMode;  // -1: no Browse button
    } cases[] = {
        {0x01, "Hello World", "Hello World", -1},
        {0x12, "Hello World", "hello world", -1},
        {0x23, "Hello World", "HELLO WORLD", -1},
        {0x34, "31415", "31415", -1},
        {0x45, "C:\\Data", "C:\\Data", 0},
        {0x56, "C:\\a.txt", "C:\\a.txt", 1},
        {0x67, "C:\\b.txt", "C:\\b.txt", 2},
        {0x78, "plain", "plain", -1},  // the undefined kind: plain text
    };
    std::string input;
    for (const Case& k : cases) input += std::string(k.typed) + "\nok\n";
    Answer(input);
    size_t seen = 0;
    for (const Case& k : cases) {
        record_.ValueType = k.valueType;
        BrowseMode = 9;
        const char* answer = AskText(&record_);
        ASSERT_NE(answer, nullptr) << std::hex << k.valueType;
        EXPECT_STREQ(answer, k.answer);
        EXPECT_EQ(header_.ResultSlots[k.valueType & 0x0F], answer);
        EXPECT_EQ(BrowseMode, k.browseMode < 0 ? 9 : k.browseMode);
        // What the terminal showed for this page: the prompt, the proposal, Browse or not.
        std::string shown = Terminal().substr(seen);
        seen += shown.size();
        EXPECT_NE(shown.find(prompt), std::string::npos) << shown;
        // The proposal as the kind shapes it.
        const char* shownProposal = (k.valueType & 0x70) == 0x10 ? "[ab1]" : (k.valueType & 0x70) == 0x20 ? "[AB1]" : "[Ab1]";
        EXPECT_NE(shown.find(std::string("Enter a text ") + shownProposal), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Browse") != std::string::npos, k.browseMode >= 0) << shown;
    }
}

TEST_F(TextEntryTest, DigitsOnlyAndCancelLeaveTheSlot) {
    char prompt[] = "Copies:";
    char proposal[] = "12a";  // letters in the proposal are refused at OK
    record_.Text = prompt;
    record_.Name = proposal;
    record_.ValueType = 0x34;
    // Letters typed are refused by the edit; the proposal kept and OK refused; Cancel.
    Answer("7x\n\nok\n\ncancel\n");
    EXPECT_EQ(AskText(&record_), nullptr);
    EXPECT_EQ(header_.ResultSlots[4], nullptr);
    EXPECT_NE(Terminal().find("Only digits, please."), std::string::npos) << Terminal();
}

TEST_F(TextEntryTest, SlotBeyondTheHeaderKeepsTheAnswerInNoSlot) {
    char prompt[] = "Name:";
    char proposal[] = "";
    record_.Text = prompt;
    record_.Name = proposal;
    record_.ValueType = 0x0C;
    Answer("twelve\nok\n");
    const char* answer = AskText(&record_);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "twelve");
    for (char* slot : header_.ResultSlots) EXPECT_NE(slot, answer);
}

TEST_F(TextEntryTest, HiddenAnswersAreNeverShownOrLogged) {
    std::string log = machine_.host("run.log");
    setenv("SETWRIGHT_LOG", log.c_str(), 1);
    OpenRunLog();
    unsetenv("SETWRIGHT_LOG");
    if (!RunLogEnabled()) GTEST_SKIP() << "the run log of this process was opened before";
    char prompt[] = "Password:";
    char proposal[] = "";
    record_.Text = prompt;
    record_.Name = proposal;
    Answer("Sesame42\nok\nVisible7\nok\n");
    for (DWORD valueType : {0x81u, 0x02u}) {
        record_.ValueType = valueType;
        ASSERT_NE(AskText(&record_), nullptr);
    }
    EXPECT_STREQ(header_.ResultSlots[1], "Sesame42");
    std::string text = testing_support::ReadHostFile(log);
    EXPECT_EQ(text.find("Sesame42"), std::string::npos) << text;
    EXPECT_NE(text.find("(hidden)"), std::string::npos) << text;
    EXPECT_NE(text.find("Visible7"), std::string::npos) << text;
    std::string shown = Terminal();
    EXPECT_EQ(shown.find("Sesame42"), std::string::npos) << shown;
    EXPECT_NE(shown.find("********"), std::string::npos) << shown;
}

TEST_F(WizardTest, FolderBrowserNeedsTheObjectSystemAndStartsAtItsFolder) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
    EXPECT_EQ(BrowseForFolder("C:\\Data", nullptr, 0, nullptr), nullptr);  // no COM
    InitialiseCom();
    struct Case {
        const char* start;
        const char* selected;  // what the browser shows when it opens
    } cases[] = {{"C:\\Data\\", "C:\\Data"}, {"C:\\", "C:\\"}, {"C:\\Data", "C:\\Data"}};
    for (const Case& k : cases) {
        std::string selected, title;
        Steps({[&] {
            HWND browser = GetActiveWindow();
            selected = Text(browser, 0x3744);
            title = Text(browser, 0x3742);
            PostMessageA(GetDlgItem(browser, IDOK), BM_CLICK, 0, 0);
        }});
        const char* chosen = BrowseForFolder(k.start, nullptr, 0, nullptr);
        EXPECT_EQ(selected, k.selected) << k.start;
        EXPECT_EQ(title, "Select destination folder");
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen, k.selected);
    }
    // With a status line: the start folder in its shortened display form.
    std::string deep = "C:\\Data";
    for (const char* part : {"Program Files", "Tools", "Version 3", "Binaries", "x86", "utilities"}) {
        deep += std::string("\\") + part;
        ASSERT_TRUE(CreateDirectoryA(deep.c_str(), nullptr)) << deep;
    }
    std::string status;
    Steps({[&] {
        HWND browser = GetActiveWindow();
        status = Text(browser, 0x3743);
        PostMessageA(GetDlgItem(browser, IDCANCEL), BM_CLICK, 0, 0);
    }});
    EXPECT_EQ(BrowseForFolder(deep.c_str(), "Where?", BIF_STATUSTEXT, nullptr), nullptr);  // cancelled
    EXPECT_EQ(status, "C:\\Data\\Program Files\\Tools\\Version 3\\...\\utilities");
    ReleaseCom();
    EXPECT_FALSE(ComInitialised());
}

}  // namespace
}  // namespace ui_test
