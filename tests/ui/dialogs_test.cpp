// The file replace confirmation, the About box with its certificate button, and the
// program runs: what the dialogs show, how they end, and the silent answers.
#include <cstring>
#include <string>
#include <vector>

#include "platform/pe_fixture.h"
#include "platform/platform.h"
#include "ui_fixture.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/objects.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/shell.h"
#include "winapi/system.h"
#include "winapi/windowlist.h"

namespace ui_test {
namespace {

// A file of size bytes last written at the given calendar time.
void MakeFile(const char* path, DWORD size, WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    // CREATE_ALWAYS empties a file left at this path, so the size is exactly the one asked for.
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    std::string bytes(size, 'x');
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), size, &written, nullptr));
    // The third field is the day of the week, which the conversion ignores; the day of the month
    // comes after it.
    SYSTEMTIME st{year, month, 0, day, hour, minute, second, 0};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // Set after the write, because writing would move the last write time to now. The creation and
    // access times are left alone.
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &ft));
    CloseHandle(f);
}

// Returns an empty string for a control that does not exist, since the buffer starts empty; longer
// texts are cut at 1023 characters.
std::string Text(HWND window, int id) {
    char text[1024] = "";
    GetDlgItemTextA(window, id, text, sizeof text);
    return text;
}

// Sets an existing file of 1536 bytes from 1999 against an offered one of 2048 bytes from 2001, so
// size and date both tell the two sides of the dialog apart.
class ReplaceTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // A "yes to all" left over from another test would answer the question without a dialog,
        // so the flag is cleared before and after each test.
        ReplaceAllChosen = 0;
        ASSERT_TRUE(CreateDirectoryA("C:\\Tracer", nullptr));
        MakeFile("C:\\Tracer\\tracer.dll", 1536, 1999, 3, 5, 14, 7, 9);
        record_.TargetPath = target_;
        record_.NewSize = 2048;
        SYSTEMTIME st{2001, 6, 0, 14, 9, 30, 0, 0};
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        // The high half goes first, the reverse of the member order in FILETIME.
        record_.FileTime[0] = ft.dwHighDateTime;
        record_.FileTime[1] = ft.dwLowDateTime;
    }
    void TearDown() override {
        ReplaceAllChosen = 0;
        UiTest::TearDown();
    }
    static HWND Dialog() { return FindWindowA("#32770", "Confirm File Replace"); }

    // At the dialog's wait: what it shows goes to the members, then command id is sent
    // (a press of a button, or another command).
    void ReadAndSend(UINT message, WPARAM wParam) {
        // Must be set up before ConfirmReplace, which does not return until the dialog has ended.
        // The message is posted rather than sent, so all members are filled before the dialog acts
        // on it. If there is no dialog, nothing is posted and only shown_ changes.
        Observe([this, message, wParam] {
            HWND d = Dialog();
            shown_ = d != nullptr;
            if (!d) return;
            line_ = Text(d, 1400);
            existing_ = Text(d, 1401);
            offered_ = Text(d, 1403);
            icons_[0] = reinterpret_cast<HICON>(SendDlgItemMessageA(d, 1402, STM_GETICON, 0, 0));
            icons_[1] = reinterpret_cast<HICON>(SendDlgItemMessageA(d, 1404, STM_GETICON, 0, 0));
            PostMessageA(d, message, wParam, 0);
        });
    }

    // The record holds a pointer to this array, not a copy, so a copied record names the same file
    // until its TargetPath is changed.
    char target_[32] = "C:\\Tracer\\tracer.dll";
    ActionRecord record_{};
    // Keeps its value from one observation to the next; a test that expects no dialog has to clear
    // it first.
    bool shown_ = false;
    std::string line_, existing_, offered_;
    HICON icons_[2] = {nullptr, nullptr};
};

TEST_F(ReplaceTest, DialogComparesTheTwoFiles) {
    CreateMainWindow();
    ReadAndSend(WM_COMMAND, IDNO);
    EXPECT_EQ(ConfirmReplace(&record_), IDNO);
    ASSERT_TRUE(shown_);
    // The path is split after its last backslash, and the folder keeps that backslash.
    EXPECT_EQ(line_, "The folder 'C:\\Tracer\\' already contains a file named 'tracer.dll'");
    // The day has no leading zero, while hours, minutes and seconds are padded to two digits.
    EXPECT_EQ(existing_, "1536 bytes\nmodified on 5 March 1999, 14:07:09");
    EXPECT_EQ(offered_, "2048 bytes\nmodified on 14 June 2001, 09:30:00");
    HICON document = nullptr;
    // The expected icon is the one the shell gives for the existing file; both sides of the dialog
    // must show that same handle.
    SHFILEINFOA info{};
    ASSERT_TRUE(SHGetFileInfoA("C:\\Tracer\\tracer.dll", 0, &info, sizeof info, SHGFI_ICON));
    document = info.hIcon;
    EXPECT_NE(document, nullptr);
    EXPECT_EQ(icons_[0], document);
    EXPECT_EQ(icons_[1], document);
}

TEST_F(ReplaceTest, OnlyItsButtonsAndTheCloseBoxEndIt) {
    CreateMainWindow();
    struct Case {
        UINT message;
        WPARAM wParam;
        int answer;
    } cases[] = {
        {WM_COMMAND, IDYES, IDYES},
        {WM_COMMAND, IDNO, IDNO},
        {WM_COMMAND, IDCANCEL, IDCANCEL},          // also what Escape sends
        {WM_SYSCOMMAND, SC_CLOSE, IDCANCEL},       // the close box
        {WM_KEYDOWN, VK_RETURN, IDYES},            // Enter: the default button
        {WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
    };
    // Each round opens a new dialog and needs its own observation. The key messages go to the
    // dialog window itself and count only through the keyboard handling of its message loop.
    for (const Case& c : cases) {
        ReadAndSend(c.message, c.wParam);
        EXPECT_EQ(ConfirmReplace(&record_), c.answer) << c.message << " " << c.wParam;
        EXPECT_TRUE(shown_);
    }
    // OK is no answer: the dialog stays until one of its buttons.
    int waits = 0;
    // The first wait posts OK and then a request to look again; the second posts No. If OK ended
    // the dialog, the answer would not be No and the count would stay at 1.
    Observe([&] {
        ++waits;
        PostMessageA(Dialog(), WM_COMMAND, waits == 1 ? IDOK : IDNO, 0);
        if (waits == 1) PostMessageA(observer_, WM_OBSERVE, 0, 0);  // look again after the OK
    });
    EXPECT_EQ(ConfirmReplace(&record_), IDNO);
    EXPECT_EQ(waits, 2);
}

TEST_F(ReplaceTest, YesToAllAnswersEveryLaterQuestion) {
    CreateMainWindow();
    // 1405 is the button that answers Yes and also sets ReplaceAllChosen, so the caller sees the
    // same result as for a single Yes.
    ReadAndSend(WM_COMMAND, 1405);
    EXPECT_EQ(ConfirmReplace(&record_), IDYES);
    EXPECT_TRUE(shown_);
    EXPECT_EQ(ReplaceAllChosen, 1);
    shown_ = false;
    // The prepared answer is No, so a Yes from the next call can only come from the remembered
    // choice.
    ReadAndSend(WM_COMMAND, IDNO);
    EXPECT_EQ(ConfirmReplace(&record_), IDYES);
    // The observation is still waiting because no dialog ran a message loop; handling it now lets
    // it look for a dialog and find none.
    PumpMessages();
    EXPECT_FALSE(shown_);  // no dialog came
}

TEST_F(ReplaceTest, AnswersWithoutAQuestion) {
    CreateMainWindow();
    char missing[] = "C:\\Tracer\\missing.dll";
    // A copy, so that record_ still names the existing file for the checks below.
    ActionRecord absent = record_;
    absent.TargetPath = missing;
    EXPECT_EQ(ConfirmReplace(&absent), IDYES);  // nothing to replace
    // Mode 1 turns on only SilentMode, and mode 3 only sets UninstallMode to 3, so each is shown
    // to be enough by itself. No observer is set up, as no dialog may appear.
    for (int mode : {1, 3}) {
        SilentMode = mode == 1;
        UninstallMode = mode == 3 ? 3 : 0;
        EXPECT_EQ(ConfirmReplace(&record_), IDYES);
    }
    SilentMode = 0;
    UninstallMode = 0;
    // A file held without sharing cannot be opened: Yes, the file actions meet the lock.
    HANDLE held = CreateFileA(target_, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ConfirmReplace(&record_), IDYES);
    CloseHandle(held);
    // These automatic answers must not count as "yes to all", or later files would be replaced
    // without a question.
    EXPECT_EQ(ReplaceAllChosen, 0);
}

TEST_F(ReplaceTest, RootFolderAndAnUnconvertibleTime) {
    MakeFile("C:\\boot.ini", 10, 2000, 1, 2, 3, 4, 5);
    char root[] = "C:\\boot.ini";
    record_.TargetPath = root;
    record_.FileTime[0] = 0xFFFFFFFFu;  // beyond what converts to a calendar date
    record_.FileTime[1] = 0xFFFFFFFFu;
    CreateMainWindow();
    ReadAndSend(WM_COMMAND, IDYES);
    EXPECT_EQ(ConfirmReplace(&record_), IDYES);
    // For a file in the root the folder part is the drive with its backslash, without a second one
    // added.
    EXPECT_EQ(line_, "The folder 'C:\\' already contains a file named 'boot.ini'");
    EXPECT_EQ(existing_, "10 bytes\nmodified on 2 January 2000, 03:04:05");
    // None of the twelve month names may appear for a time that has no calendar date. An empty
    // message text would be found at position 0 and fail the check, so the messages must really
    // load.
    for (int month = 13021; month <= 13032; ++month)
        EXPECT_EQ(offered_.find(LoadMessageText(static_cast<DWORD>(month))), std::string::npos) << offered_;
    // Only the beginning is fixed: the size is still shown, and what follows "modified on" is left
    // open.
    EXPECT_EQ(offered_.rfind("2048 bytes\nmodified on ", 0), 0u) << offered_;
}

TEST_F(ReplaceTest, ADialogThatCannotBeMadeStopsTheRun) {
    CreateMainWindow();
    // Put back directly after the call and before the check, because the later clean-up and
    // dialogs need the real module. The failure gives the same answer as the Cancel button.
    ResourceModule = kObserverModule;  // a module without template 104
    int answer = ConfirmReplace(&record_);
    ResourceModule = module_;
    EXPECT_EQ(answer, IDCANCEL);
}

// ---------------------------------------------------------------- About box

class AboutTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The state is 0 until the check for the certificate facility has run, then 1 for not
        // available or 2 for available. Clearing it makes each test look at the machine afresh.
        CertificateState = 0;
        JapaneseUi = 0;
    }
    void TearDown() override {
        CertificateState = 0;
        JapaneseUi = 0;
        UiTest::TearDown();
    }
    // The machine offers the check when it has a browser version and a trust library of a
    // version (empty: the value or the library's version block is left out).
    static void OfferTrustCheck(const char* browser, const char* library) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", &key), ERROR_SUCCESS);
        // The stored size counts the closing zero, so "4.0" takes 4 bytes. An empty browser string
        // writes nothing but does not remove a value that is already there.
        if (*browser)
            RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(browser),
                           static_cast<DWORD>(std::strlen(browser) + 1));
        RegCloseKey(key);
        pe_fixture::VersionInfo info;
        // The table name is the language and code page below written as eight hex digits; the two
        // must agree for the version strings to be found through the translation.
        info.tables = {{"040904b0", {{"FileVersion", library}}}};
        info.translations = {{0x0409, 0x04b0}};
        // With an empty library string the file is still written, only without version data, which
        // tests a library of unknown version rather than a missing one.
        std::string pe = pe_fixture::PeFile(*library ? pe_fixture::VersionBlock(info) : "");
        char system[MAX_PATH];
        GetSystemDirectoryA(system, sizeof system);
        std::string path = std::string(system) + "\\wintrust.dll";
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD written;
        WriteFile(f, pe.data(), static_cast<DWORD>(pe.size()), &written, nullptr);
        CloseHandle(f);
    }

    // Control 1801 is texts[0], so control 1804 is texts[3]. Without a box the list stays empty,
    // which is why tests must assert shown before they index it.
    struct AboutView {
        bool shown = false;
        std::vector<std::string> texts;  // 1801 to 1809
        bool certificateShown = false, certificateEnabled = false;
    };
    // Opens the About box as the system menu does and reads it, then presses OK.
    AboutView OpenAbout() {
        AboutView v;
        // Holding the local view by reference works because the SendMessageA below returns only
        // once the box has been closed.
        Observe([&v] {
            HWND box = FindWindowA("#32770", "About Quillfen Setwright");
            v.shown = box != nullptr;
            if (!box) return;
            for (int id = 1801; id <= 1809; ++id) v.texts.push_back(Text(box, id));
            HWND certificate = GetDlgItem(box, 1800);
            v.certificateShown = Shown(certificate);
            v.certificateEnabled = IsWindowEnabled(certificate) != 0;
            // Posted, so the click is handled after this reading has finished.
            PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        });
        SendMessageA(MainWindow, WM_SYSCOMMAND, AboutCommand, 0);
        return v;
    }
};

TEST_F(AboutTest, ShowsTheProgramAndThePackage) {
    CreateMainWindow();
    SamplePackage package;
    ShowPackageInfo(&package.header);
    AboutView v = OpenAbout();
    ASSERT_TRUE(v.shown);
    EXPECT_EQ(v.texts[0], "Quillfen Setwright");
    EXPECT_EQ(v.texts[1], "Version 3.0.11");
    EXPECT_EQ(v.texts[2], LoadMessageText(13009));
    EXPECT_EQ(v.texts[3], "Tracer Professional 4.2");
    EXPECT_EQ(v.texts[4], "Tracer 4.2 Service Pack 1");
    EXPECT_EQ(v.texts[5], "Version 4.2.1");
    // The package's ownership line must be the very text the frame shows, so it is read from the
    // frame instead of being repeated here.
    EXPECT_EQ(v.texts[6], Caption(FrameOwnershipLine));
    EXPECT_EQ(v.texts[8], v.texts[7]);  // the rights notice again under the package's line
    EXPECT_FALSE(v.certificateShown);   // no browser value on this machine
    EXPECT_FALSE(v.certificateEnabled);
    // Opening the box has run the check; 1 means it found no usable certificate facility, which
    // agrees with the hidden button.
    EXPECT_EQ(CertificateState, 1);
}

TEST_F(AboutTest, WithoutAPackageAndWithJapaneseTexts) {
    CreateMainWindow();
    JapaneseUi = 1;
    AboutView v = OpenAbout();
    ASSERT_TRUE(v.shown);
    // Indexes 3 to 6 are the package's four lines, empty because no package was shown in the
    // frame.
    for (int i = 3; i <= 6; ++i) EXPECT_EQ(v.texts[static_cast<size_t>(i)], "") << i;
    EXPECT_EQ(v.texts[8], "");  // no package line, no second notice
    EXPECT_EQ(v.texts[2], "");  // the legal notice stays empty with the Japanese texts
}

TEST_F(AboutTest, CertificateButtonNeedsBrowserAndTrustLibraryVersions) {
    // Both versions must be high enough. The parts are compared from the left as numbers:
    // 5.101.1700.9 is too old beside 5.101.1701.1 because 1700 is below 1701, whatever the last
    // part says. An empty string stands for a version that cannot be read and gives state 1.
    struct Case {
        const char* browser;
        const char* library;
        int state;
    } cases[] = {
        {"4.0", "5.101.1701.1", 2}, {"5.50.4807.2300", "5.131.2600.0", 2}, {"3.02", "5.101.1701.1", 1},
        {"4.0", "5.101.1700.9", 1}, {"", "5.101.1701.1", 1},               {"4.0", "", 1},
    };
    for (const Case& c : cases) {
        OfferTrustCheck(c.browser, c.library);
        // The result is remembered, so without this reset a later case would be judged by the
        // files of the one before.
        CertificateState = 0;
        CreateMainWindow();
        AboutView v = OpenAbout();
        DestroyMainWindow();
        EXPECT_EQ(CertificateState, c.state) << c.browser << " " << c.library;
        EXPECT_EQ(v.certificateShown, c.state == 2) << c.browser << " " << c.library;
        EXPECT_EQ(v.certificateEnabled, c.state == 2);
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        // A case with an empty browser writes no value and would otherwise find the one from the
        // case before it. Deleting a value that is not there fails without effect.
        RegDeleteValueA(key, "Version");
        RegCloseKey(key);
    }
}

TEST_F(AboutTest, CertificateCheckAnswers) {
    OfferTrustCheck("4.0", "5.101.1701.1");
    std::snprintf(ModulePath, sizeof ModulePath, "C:\\WINDOWS\\SYSTEM\\wintrust.dll");
    // With true as the second argument the facility is only looked for: the result is 1 and the
    // state becomes 2.
    EXPECT_EQ(ShowCertificate(nullptr, true), 1);  // probe only
    EXPECT_EQ(CertificateState, 2);
    // This machine trusts no signature: the check runs and fails.
    EXPECT_EQ(ShowCertificate(nullptr, false), 0);
    SilentMode = 1;
    // The same call gave 0 a moment ago, so 1 does not mean that a signature was verified; it also
    // covers a check that was not run.
    EXPECT_EQ(ShowCertificate(nullptr, false), 1);  // not run when silent
    SilentMode = 0;
    // Not available: nothing is checked.
    CertificateState = 1;
    // The state set by hand is believed and the files are not looked at again, although they would
    // still pass.
    EXPECT_EQ(ShowCertificate(nullptr, false), 1);
    ModulePath[0] = 0;
}

// ---------------------------------------------------------------- program runs

using RunTest = UiTest;

// The program path is turned into its Windows form and quoted, so blanks in it do no harm. The
// arguments are appended as they are, and callers quote them where needed.
std::string ChildCommand(const std::string& arguments) {
    return QuoteArgument(HostToWindowsPath(SWTEST_CHILD)) + " " + arguments;
}

int g_ticks = 0;
// Takes no arguments, so the count lives in a global that the test resets. Before the event exists
// a tick only counts; setting it more than once changes nothing.
void Tick() {
    ++g_ticks;
    HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, "ui-test-release");
    if (e) {
        SetEvent(e);
        CloseHandle(e);
    }
}

TEST_F(RunTest, ExitCodesAreCappedAt255) {
    // Codes up to 255 pass unchanged and 300 becomes 255. A program that cannot be started gives
    // 255 too, so the result alone does not tell the two apart. Without waiting the result is 0,
    // even though the child ends with 7.
    struct Case {
        std::string command;
        bool wait;
        int result;
    } cases[] = {
        {ChildCommand("exit 7"), true, 7},
        {ChildCommand("exit 300"), true, 255},
        {ChildCommand("exit 255"), true, 255},
        {ChildCommand("exit 0"), true, 0},
        {ChildCommand("exit 7"), false, 0},  // not waiting
        {"C:\\nowhere\\missing.exe", true, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunAndWait(c.command.c_str(), 0, 0, nullptr, c.wait, SW_SHOW), c.result) << c.command;
}

TEST_F(RunTest, TimerCallbackRunsWhileWaiting) {
    // Made before the child starts, as a manual-reset event that is not yet set. The handle stays
    // open during the whole run, because a named event lives only as long as some handle to it
    // does.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, "ui-test-release");
    ASSERT_NE(release, nullptr);
    g_ticks = 0;
    // The child ends only when the callback has set the event.
    std::string command = ChildCommand("wait ui-test-release");
    // Child and caller depend on each other here: the child waits for the event, and only the
    // callback sets it. The return value 0 therefore shows that the callback ran during the wait.
    EXPECT_EQ(RunAndWait(command.c_str(), 0, 5, Tick, true, SW_SHOW), 0);
    EXPECT_GE(g_ticks, 1);
    CloseHandle(release);
}

TEST_F(RunTest, OpenWithShellStartsTheAssociatedProgram) {
    std::string out = machine_.host("opened.txt");
    // The started program inherits this variable and writes its report to that file, so it must be
    // set before the launch and is removed afterwards to keep later children from writing there.
    setenv("SWTEST_OUT", out.c_str(), 1);
    // The shell puts the opened file's path in place of %1; the quotes keep a path with blanks in
    // one argument.
    ASSERT_EQ(SetFileAssociation(".tst", ChildCommand("args \"%1\"").c_str()), ERROR_SUCCESS);
    HANDLE f = CreateFileA("C:\\notes.tst", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    HCURSOR before = GetCursor();
    OpenWithShell("C:\\notes.tst");
    EXPECT_EQ(GetCursor(), before);  // the application-starting cursor only while starting
    // The program runs on its own; it has written its arguments once the file holds them.
    std::string written;
    // Waits at most 1000 times 10 ms, about ten seconds, so a program that never starts fails the
    // check below instead of hanging the test. A file that exists but lacks "var=" may be only
    // half written and is read again.
    for (int i = 0; i < 1000 && written.find("var=") == std::string::npos; ++i) {
        Sleep(10);
        if (testing_support::HostFileExists(out)) written = testing_support::ReadHostFile(out);
    }
    unsetenv("SWTEST_OUT");
    EXPECT_NE(written.find("arg=C:\\notes.tst"), std::string::npos) << written;
    OpenWithShell("C:\\missing.tst");  // failures are not reported
}

}  // namespace
}  // namespace ui_test
