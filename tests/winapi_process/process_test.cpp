// Processes: Windows command-line rules, starting programs through the drives, exit codes,
// waits with window input, and the running program's own facts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "process_fixture.h"

using namespace winapi;
using namespace process_test;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

namespace {

// Checks how a command line becomes arguments, how a program is found and started from it, and
// what the parent learns from the process afterwards. The splitting tests call CommandLineToArgs
// directly, while others start the helper program or a script and compare its exit code or the
// file it writes. That file's path travels in the host variable SWTEST_OUT, which must be set
// before the start and is removed after the child has ended. Tests that expect a start to fail
// call CreateProcessA themselves, because Start and RunLine would record a failure of the test.
struct SplitCase {
    const char* line;
    std::vector<std::string> args;
};

class CommandLineTest : public WinProcTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(CommandLineTest, SplitsAsWindowsProgramsDo) {
    EXPECT_EQ(CommandLineToArgs(GetParam().line), GetParam().args);
}

// Backslashes count only in front of a quote. Three and a quote give one backslash and a literal
// quote (a\\\"b becomes a\"b); four and a quote give two backslashes, and the quote opens a quoted
// part. A doubled quote inside quotes stands for one quote. The first argument follows simpler
// rules: in C:\dir\"p" the backslash stays and does not escape the quote, giving C:\dir\p. An
// unclosed quote runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandLineTest,
    ::testing::Values(
        SplitCase{"a b c", {"a", "b", "c"}},
        SplitCase{"\"a b c\" d e", {"a b c", "d", "e"}},
        SplitCase{"p \"abc\" d e", {"p", "abc", "d", "e"}},
        SplitCase{"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        SplitCase{"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        SplitCase{"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        SplitCase{"p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{"p \"\" x", {"p", "", "x"}},
        SplitCase{"p\ta\t\"\"", {"p", "a", ""}},
        SplitCase{"\"C:\\Program Files\\x.exe\" -q   ", {"C:\\Program Files\\x.exe", "-q"}},
        SplitCase{"C:\\dir\\\"p\" \"C:\\dir\\\\\"", {"C:\\dir\\p", "C:\\dir\\"}},
        SplitCase{"p \"unclosed rest", {"p", "unclosed rest"}}));

TEST_F(WinProcTest, QuotedArgumentsSplitBackUnchanged) {
    // The list gathers what quoting can get wrong: an empty argument, a final backslash with and
    // without blanks before it, a tab, a lone quote, and a quote between backslashes.
    std::vector<std::string> args = {"prog", "plain", "two words", "", "a\"b", "C:\\dir\\", "C:\\dir with\\",
                                     "\\\\server\\share", "tab\there", "\"", "\\\"\\"};
    EXPECT_EQ(CommandLineToArgs(BuildCommandLine(args)), args);
}

// Code page 932: a lead byte pairs only with a byte that can follow it in a double-byte
// character, so a lone lead byte at an argument's end never takes the blank, the quote or
// the backslash after it, and every argument comes back as it was built.
TEST(CommandLineJapanese, LoneLeadBytesSplitBackUnchanged) {
    // The machine needs its own code page option, so this test builds one instead of taking the
    // fixture's default machine.
    testing_support::TempMachine machine({"--codepage", "932"});
    // In code page 932 a second byte lies in 0x40 to 0x7E or 0x80 to 0xFC. The blank (0x20) and
    // the quote (0x22) lie below that, so they keep their meaning after 0x89.
    EXPECT_EQ(CommandLineToArgs("p \x89 x"), (std::vector<std::string>{"p", "\x89", "x"}));
    EXPECT_EQ(CommandLineToArgs("p \"\x89\" x"), (std::vector<std::string>{"p", "\x89", "x"}));
    // Here 0x83 0x5C is one character whose second byte merely looks like a backslash. It does not
    // escape the quote, which opens a quoted part, so the blank and the x join the same argument.
    EXPECT_EQ(CommandLineToArgs("p \x83\x5C\" x\""), (std::vector<std::string>{"p", "\x83\x5C x"}));
    // The values include both ends of the two lead byte ranges, 0x81 to 0x9F and 0xE0 to 0xFC.
    const std::vector<std::string> leads = {"\x81", "\x89", "\x9F", "\xE0", "\xE9", "\xFC"};
    const std::vector<std::string> after = {"", " ", "\t", "\"", "\\", "\\\"", "a", "\x5C\x5C", "\x40"};
    for (const std::string& lead : leads) {
        for (const std::string& next : after) {
            std::vector<std::string> args = {"\t" + lead, lead + next, "", next + lead, lead};
            if (next.find('"') == std::string::npos) args.push_back(next + lead);
            EXPECT_EQ(CommandLineToArgs(BuildCommandLine(args)), args) << BuildCommandLine(args);
            std::vector<std::string> program = {lead + next + lead, ""};
            // The first argument has no way to escape a quote, so a program name containing one
            // could not come back unchanged and is left out.
            if (next.find('"') == std::string::npos)
                EXPECT_EQ(CommandLineToArgs(BuildCommandLine(program)), program) << BuildCommandLine(program);
        }
    }
}

TEST_F(WinProcTest, ChildSeesItsArgumentsEnvironmentAndLineAsWindowsGivesThem) {
    testing_support::TempFolder out;
    std::string outFile = out.path() + "/args.txt";
    // The host variable must be in place before the start, as the child takes its environment from
    // the parent at that moment.
    setenv("SWTEST_OUT", outFile.c_str(), 1);
    ASSERT_TRUE(SetEnvironmentVariableA("SWTEST_VAR", "set on the Windows side"));
    // The line mixes the quoting forms: a\"b arrives as a"b, and the doubled backslash before the
    // closing quote as a single one. The cmdline entry expects the raw line, quotes and
    // backslashes included.
    std::string line = "\"" + ChildExe() + "\" args \"two words\" a\\\"b \"C:\\dir\\\\\" plain";
    EXPECT_EQ(RunLine(line), 0);
    unsetenv("SWTEST_OUT");
    std::vector<std::string> expected = {"arg=args",      "arg=two words", "arg=a\"b",
                                         "arg=C:\\dir\\", "arg=plain",     "cmdline=" + line,
                                         "var=set on the Windows side",    "prefix=" + machine.prefix(),
                                         "show=0:0"};
    EXPECT_EQ(Lines(ReadHostFile(outFile)), expected);
}

TEST_F(WinProcTest, ShowCommandReachesTheChild) {
    testing_support::TempFolder out;
    std::string outFile = out.path() + "/args.txt";
    setenv("SWTEST_OUT", outFile.c_str(), 1);
    std::string line = "\"" + ChildExe() + "\" args";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Without this flag wShowWindow is ignored. The child reports 1:0, the flag's value and
    // SW_HIDE, where the test above gets 0:0 from a start that sets neither.
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    unsetenv("SWTEST_OUT");
    EXPECT_EQ(Lines(ReadHostFile(outFile)).back(), "show=1:0");
}

struct ExitCase {
    const char* arg;
    DWORD code;
};

class ExitCodeTest : public WinProcTest, public ::testing::WithParamInterface<ExitCase> {};

// ExitProcess carries the full 32-bit code to the parent, past the 8-bit POSIX status.
TEST_P(ExitCodeTest, RoundTrips) {
    // RunLine returns a long long, so 0xC0000005 stays a positive 3221225477 and cannot be
    // confused with the -1 of a failed start. A code cut to 8 bits would turn 300 into 44.
    EXPECT_EQ(RunLine("\"" + ChildExe() + "\" exit " + GetParam().arg), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest,
                         ::testing::Values(ExitCase{"0", 0}, ExitCase{"7", 7}, ExitCase{"255", 255},
                                           ExitCase{"300", 300}, ExitCase{"0xC0000005", 0xC0000005u}));

// An unquoted program path with blanks is found blank by blank, while the program's own
// arguments still split at every blank (hence quoted paths in command lines); a script
// runs through its "#!" line and its POSIX exit status (8 bits) is what the parent sees.
TEST_F(WinProcTest, ScriptUnderAFolderWithBlanksRuns) {
    testing_support::TempFolder out;
    std::string outFile = out.path() + "/args.txt";
    setenv("SWTEST_OUT", outFile.c_str(), 1);
    ASSERT_EQ(mkdir(machine.host("drive_c/Program Files/My Tools").c_str(), 0755), 0);
    WriteHostFile(machine.host("drive_c/Program Files/My Tools/run.exe"),
                  "#!/bin/sh\nprintf 'arg=%s\\n' \"$@\" > \"$SWTEST_OUT\"\nexit 300\n");
    // The file is looked for as C:\Program, then C:\Program Files\My, then the full path, which
    // exists. The script's exit 300 keeps its low 8 bits: 300 - 256 = 44.
    EXPECT_EQ(RunLine("C:\\Program Files\\My Tools\\run.exe one \"two three\""), 44);
    unsetenv("SWTEST_OUT");
    // Splitting takes C:\Program as the program name, so the other two pieces of the path come out
    // as arguments ahead of the real ones.
    EXPECT_EQ(ReadHostFile(outFile), "arg=Files\\My\narg=Tools\\run.exe\narg=one\narg=two three\n");
}

TEST_F(WinProcTest, BareNameIsSearchedWithExeAppended) {
    std::string exe = ChildExe();
    std::string folder = exe.substr(0, exe.rfind('\\'));
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    EXPECT_EQ(RunLine("swchild exit 5"), 5);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
    PROCESS_INFORMATION pi{};
    std::string line = "swchild exit 5";
    STARTUPINFOA si{};
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// With null content no file is written and name goes unused; the command then points at something
// absent.
struct StartFailure {
    const char* name;
    const char* content;  // null: no file
    const char* command;
    DWORD error;
};

class StartFailureTest : public WinProcTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, FailsWithTheWindowsError) {
    const StartFailure& c = GetParam();
    if (c.content) WriteHostFile(machine.host(std::string("drive_c/") + c.name), c.content);
    std::string line = c.command;
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), c.error);
}

// Text without a "#!" line and a file beginning with MZ are both refused as bad formats. A missing
// file in an existing folder and a missing folder give two different errors.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(StartFailure{"notes.exe", "just some text\n", "C:\\notes.exe", ERROR_BAD_EXE_FORMAT},
                      StartFailure{"pe.exe", "MZ\x90\x00\x03", "C:\\pe.exe -x", ERROR_BAD_EXE_FORMAT},
                      StartFailure{"none", nullptr, "C:\\missing.exe", ERROR_FILE_NOT_FOUND},
                      StartFailure{"none", nullptr, "\"C:\\no folder\\x.exe\"", ERROR_PATH_NOT_FOUND}));

// Outside the machine's own drives the host's execute bit decides.
TEST_F(WinProcTest, HostFileWithoutExecuteBitIsRefused) {
    testing_support::TempFolder other;
    std::string script = other.path() + "/run.exe";
    // The script is valid and its path is quoted, which leaves the missing execute bit as the
    // reason for the refusal.
    WriteHostFile(script, "#!/bin/sh\nexit 0\n");
    chmod(script.c_str(), 0644);
    std::string line = "\"" + HostToWindowsPath(script) + "\"";
    STARTUPINFOA si{};
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(WinProcTest, WaitWakesForWindowInputAndForTheProcessEnd) {
    // Created before the start so that the name exists when the helper runs; the helper then stays
    // alive until the event is set.
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, "swtest-quit");
    ASSERT_NE(quit, nullptr);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(Start("\"" + ChildExe() + "\" wait swtest-quit", &pi));
    EXPECT_EQ(WaitForInputIdle(pi.hProcess, 2000), 0u);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // Pending input is reported as the index after the last handle, here WAIT_OBJECT_0 + 1. A wait
    // that reports it also uses it up, but a wait with mask 0 neither sees nor clears it.
    SignalWindowInput();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);  // consumed
    SignalWindowInput();
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 0, 0), WAIT_TIMEOUT);  // not asked for
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);  // still there

    ASSERT_TRUE(SetEvent(quit));
    // The thread handle becomes signalled when the child ends, just as the process handle does.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &pi.hThread, FALSE, INFINITE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(quit);
}

TEST_F(WinProcTest, TerminateProcessGivesItsCode) {
    // Nothing sets this event, so the helper is still waiting when it is terminated.
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, "swtest-never");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(Start("\"" + ChildExe() + "\" wait swtest-never", &pi));
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 77));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 77u);
    // A process that has already ended cannot be terminated again.
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(quit);
}

TEST_F(WinProcTest, ModuleFileNameIsTheProgramsWindowsPath) {
    char host[4096];
    // readlink adds no final zero, so one byte is held back for the line that writes it.
    ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
    ASSERT_GT(n, 0);
    host[n] = 0;
    std::string expected = HostToWindowsPath(host);
    ASSERT_EQ(expected.rfind("Z:\\", 0), 0u) << expected;
    char buf[MAX_PATH * 4];
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), expected.size());
    EXPECT_EQ(std::string(buf), expected);
    char small[8];
    // A full copy returns its length without the final zero. A buffer that is too short returns
    // its own size, 8, and holds the first 7 characters and a zero.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

TEST_F(WinProcTest, InjectedFaultFailsExactlyTheNthProcessStart) {
    // The number picks the second start, and the reload makes the new setting take effect; the
    // starts before and after it must succeed.
    setenv("SETWRIGHT_FAULT", "process-start:2", 1);
    ReloadFaultInjection();
    std::string line = "\"" + ChildExe() + "\" exit 3";
    std::vector<bool> started;
    std::vector<DWORD> errors;
    for (int i = 0; i < 3; ++i) {
        // CreateProcessA takes a writable line and may change it, so each round gets a fresh copy.
        std::string l = line;
        STARTUPINFOA si{};
        PROCESS_INFORMATION pi{};
        bool ok = CreateProcessA(nullptr, l.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        started.push_back(ok);
        errors.push_back(ok ? 0 : GetLastError());
        if (ok) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    // The setting is cleared before the results are compared, so a failed check cannot leave the
    // fault active for later tests.
    unsetenv("SETWRIGHT_FAULT");
    ReloadFaultInjection();
    EXPECT_EQ(started, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(errors[1], ERROR_ACCESS_DENIED);
}

}  // namespace
