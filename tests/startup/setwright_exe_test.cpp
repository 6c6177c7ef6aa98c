// Setwright.exe end to end, in a fresh machine per test: the start-up sequence, the
// dispatch of the command line, the embedded-package rules, the usage and start-up
// failures, server registration, the lock switches and the exit codes. The run log
// (SETWRIGHT_LOG) tells which message was shown and which job was chosen.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "program_runs.h"
#include "startup/lock_marker.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::CommandResult;
using testing_support::RunProgram;
using testing_support::TempFolder;

namespace {

// Runs the program as a separate process and judges it from outside, by its exit status, by
// fragments of its run log and by what stays in the temporary folder. Run empties log and trace
// before each launch, so a check sees the latest run alone, while the registry and files of the
// test's machine carry over from one run to the next within a test. The tests on the appended
// package share one kit built ahead of them and pass its path to Run in place of the plain
// program. Expected texts hold backslash and n as two characters, the form in which the log shows
// a line break.
const char UsageText[] =
    "The parameters for this program are incorrect.\\n\\nIf you need to manually install or remove a "
    "Setwright Mendkit or Extrakit, please contact your system administrator, or Tolvane, for assistance.";

class SetwrightExe : public startup_test::ProgramRunTest {
protected:
    // A full host path, for the uses where the bare name that Run takes by default will not do:
    // the command behind a wrapper, the line for CreateProcessA and the file size.
    std::string Exe() const { return startup_test::BuiltProgram(); }

    // What is left in the Windows temporary folder by runs of the program.
    std::vector<std::string> TempLeftovers() const {
        // Counts names that begin with lower-case "sw": rfind with position 0 is a prefix test, so
        // "swtest" counts but "answer" does not. A missing temporary folder makes
        // directory_iterator throw, which fails the test instead of passing as empty.
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(WindowsToHostPath(temp)))
            if (e.path().filename().string().rfind("sw", 0) == 0) found.push_back(e.path().filename());
        return found;
    }
};

// ---------------------------------------------------------------- start-up and dispatch

TEST_F(SetwrightExe, RunOnceEndsAtOnceWithoutTemporaryFolder) {
    // The second row adds a complete uninstall request after the switch; it must be ignored, and
    // the switch itself must match in upper case.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-runOnce"}, {"-RUNONCE", "-u", "anything"}}) {
        CommandResult r = Run(args);
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_TRUE(Logged("exit code 0 (0x0)"));
        EXPECT_FALSE(Logged("resource module"));
        EXPECT_TRUE(TempLeftovers().empty());
    }
}

TEST_F(SetwrightExe, UsageErrorForMissingOrUnknownArguments) {
    // The rows cover switches without their operand, an unknown switch, and quiet switches, which
    // mean something only with an appended package. The 260-character key is the shortest that
    // must be refused: with its NUL it needs 261 bytes, while 259 characters are accepted in the
    // next test.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-InstallFile"},
        {"-WrapperMode"},
        {"-u"},
        {"-registerServer"},
        {"-unknown", "x"},
        {"-q"},
        {"/SMS"},
        {"-SMS"},
        {"-sub", "4321"},                       // no parent block of that number
        {"-sub", "4321", "v2"},
        {"-u", std::string(260, 'k')},          // does not fit the driver's buffer
        {"-InstallFile", std::string(300, 'p')},
    };
    for (const auto& args : cases) {
        // args[0] does not exist for the empty row, so the label for failure messages is chosen
        // first.
        std::string shown = args.empty() ? "(none)" : args[0];
        CommandResult r = Run(args);
        EXPECT_EQ(r.status, 1) << shown << ": " << r.errors;
        EXPECT_TRUE(Logged(std::string("message 11005 answer 1: ") + UsageText)) << shown << "\n" << Log();
        EXPECT_TRUE(Logged("exit code 1 (0x1)")) << shown;
        // The refusal has to come before a job is chosen; a job line here would mean that a driver
        // had been started with bad arguments.
        EXPECT_FALSE(Logged("job:")) << shown;
        EXPECT_TRUE(TempLeftovers().empty()) << shown;
    }
}

TEST_F(SetwrightExe, ArgumentOf259CharactersStillReachesItsDriver) {
    const std::string key(259, 'k');
    CommandResult r = Run({"-u", key});
    // This fragment has no line end, so it would also match a longer key. The message check below
    // has text on both sides of the key and so fixes its exact length.
    EXPECT_TRUE(Logged("job: uninstall " + key));
    // The driver takes the whole key: not installed, named uncut.
    EXPECT_TRUE(Logged("message 13005 answer 1: The " + key + " Extrakit is not installed.")) << Log();
    EXPECT_EQ(r.status, 2);
}

// Each expected job ends with a line break, so that "wrapper mode Entry" cannot match the line
// "wrapper mode Entry, confirmed". Without it the rows for -A and -n could not be told apart.
TEST_F(SetwrightExe, SwitchesChooseTheirJobWithoutRegardToCase) {
    struct Case {
        std::vector<std::string> args;
        std::string job;
        // Silence alone does not decide this value: -s and -SilentUninstallFile give 0 for
        // something that is not there, but -cc gives 2 like its loud form.
        int status;  // the driver's answer for a file or package that is not there
    };
    // An install of a missing file ends with 11006 and exit code 2 (message 11006 is
    // checked for the installs).
    const Case cases[] = {
        {{"-InstallFile", "C:\\kit.swi"}, "job: install C:\\kit.swi\n", 2},
        {{"-installfile", "C:\\kit.swi"}, "job: install C:\\kit.swi\n", 2},
        {{"-INSTALLFILE", "C:\\kit.swi", "ignored"}, "job: install C:\\kit.swi\n", 2},
        {{"-QuietInstallFile", "C:\\kit.swi"}, "job: silent install C:\\kit.swi\n", 2},
        {{"-u", "Prod\\1.0\\Kit"}, "job: uninstall Prod\\1.0\\Kit\n", 2},
        {{"-Uninstall", "Prod\\1.0\\Kit"}, "job: uninstall Prod\\1.0\\Kit\n", 2},
        {{"-s", "Prod\\1.0\\Kit"}, "job: silent uninstall Prod\\1.0\\Kit\n", 0},
        {{"-SilentUninstall", "Prod\\1.0\\Kit"}, "job: silent uninstall Prod\\1.0\\Kit\n", 0},
        {{"-UninstallFile", "C:\\a.SWU"}, "job: uninstall file C:\\a.SWU\n", 2},
        {{"-SilentUninstallFile", "C:\\a.SWU"}, "job: silent uninstall file C:\\a.SWU\n", 0},
        {{"-c", "Prod\\1.0\\Comp"}, "job: uninstall component Prod\\1.0\\Comp\n", 2},
        {{"-UninstallComponent", "Prod\\1.0\\Comp"}, "job: uninstall component Prod\\1.0\\Comp\n", 2},
        {{"-cc", "Prod\\1.0\\Comp"}, "job: silent uninstall component Prod\\1.0\\Comp\n", 2},
        {{"-SilentUninstallComponent", "Prod\\1.0\\Comp"}, "job: silent uninstall component Prod\\1.0\\Comp\n", 2},
        {{"-WrapperMode", "Entry"}, "job: wrapper mode Entry\n", 2},
        {{"-WrapperMode", "Entry", "-A"}, "job: wrapper mode Entry, confirmed\n", 2},
        {{"-wrappermode", "Entry", "-y"}, "job: wrapper mode Entry, confirmed\n", 2},
        {{"-WrapperMode", "Entry", "-n"}, "job: wrapper mode Entry\n", 2},
    };
    // All rows run on the same machine, so a row added here must not install anything or create a
    // file that a later row expects to be missing.
    for (const Case& c : cases) {
        CommandResult r = Run(c.args);
        EXPECT_TRUE(Logged(c.job)) << c.args[0] << "\n" << Log();
        // Picks the loud and silent installs by the drive letter right after "install ".
        // "uninstall file C:" has a word between and does not match, but a row with "uninstall C:"
        // would be taken for an install.
        const bool install = c.job.find("install C:") != std::string::npos;
        if (install) EXPECT_TRUE(Logged("message 11006 ")) << c.args[0] << "\n" << Log();
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_TRUE(TempLeftovers().empty());
    }
}

TEST_F(SetwrightExe, StartFactsAreLogged) {
    // A lock switch serves here because it passes through the whole start-up and needs no file or
    // package. The marker it sets goes away with the machine of this test.
    Run({"-Muskox"});
    EXPECT_TRUE(Logged("] start: "));
    EXPECT_TRUE(Logged("Setwright.exe -Muskox\n"));
    EXPECT_TRUE(Logged("machine " + machine.prefix() + "\n"));
    EXPECT_TRUE(Logged("os platform 2 version 5.0"));
    // 0x28 is 0x08 for the NT 5 family plus 0x20 for a language other than Japanese, in line with
    // the platform, version and language checked beside it.
    EXPECT_TRUE(Logged("flags 0x28"));
    EXPECT_TRUE(Logged("code page 1252, language English"));
}

// ---------------------------------------------------------------- start-up failures

TEST_F(SetwrightExe, ReadOnlyRegistryEndsWith11047AndCode2) {
    // The machine's registry is a host file, so taking away its write permission is how the test
    // withdraws registry access from the program.
    ASSERT_EQ(chmod(machine.host("registry.db").c_str(), 0444), 0);
    for (const char* job : {"-Muskox", "-Tortoisery"}) {
        CommandResult r = Run({job});
        EXPECT_EQ(r.status, 2) << job << r.errors;
        EXPECT_TRUE(Logged("You do not have sufficient access to the registry. Installation of this Extrakit "
                           "requires administrator privileges."))
            << Log();
        EXPECT_FALSE(Logged("job:"));
        EXPECT_TRUE(TempLeftovers().empty());
    }
    // Write permission comes back before the last check, which shows that the refused -Muskox left
    // no marker behind.
    chmod(machine.host("registry.db").c_str(), 0644);
    EXPECT_FALSE(InstallationLocked());
}

TEST_F(SetwrightExe, MissingRichEditLibraryEndsWithCode3AndLeavesNoFolder) {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    // The ASSERT also proves that the library was there to begin with, so the failure below comes
    // from this removal and not from an incomplete machine.
    ASSERT_EQ(std::remove(WindowsToHostPath(std::string(system) + "\\RICHED32.DLL").c_str()), 0);
    CommandResult r = Run({"-Muskox"});
    // This failure has its own code: 1 stands for wrong arguments and 2 for the refused registry
    // in the tests above.
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Logged("message 0 answer 1: Unable to extract Setwright data")) << Log();
    EXPECT_TRUE(Logged("exit code 3 (0x3)"));
    EXPECT_TRUE(TempLeftovers().empty());
    EXPECT_FALSE(InstallationLocked());
}

TEST_F(SetwrightExe, SecondCopyIsRefusedWith11018AndTheTextOf11052) {
    // The wrapper puts up a window of the dialog class #32770 with this title, which the program
    // takes for another copy of itself. What follows "--" is the command that runs beside it.
    const std::vector<std::string> window = {"window", "--class", "#32770", "--title", "Quillfen Setwright", "--", Exe()};
    // Stands in for Run, since the launched program is the wrapper. The program's own arguments
    // must come last to reach it through the wrapper. The log is removed here as Run would do, but
    // no trace path is set, so Trace cannot be used on these runs.
    auto runBeside = [&](std::vector<std::string> args, std::vector<std::string> wrapper) {
        std::vector<std::string> all = wrapper;
        all.insert(all.end(), args.begin(), args.end());
        std::remove(LogPath().c_str());
        return RunProgram("setwright-machine", all, machine.prefix(), "",
                          {"SETWRIGHT_UI=none", "SETWRIGHT_LOG=" + LogPath()});
    };
    CommandResult r = runBeside({"-InstallFile", "C:\\kit.swi"}, window);
    EXPECT_EQ(r.status, 2) << r.errors;
    EXPECT_TRUE(Logged("You are currently running another copy of the Setwright.\\n\\nYou must close this "
                       "application before installing this Extrakit."))
        << Log();
    EXPECT_TRUE(TempLeftovers().empty());

    // A silent uninstall does not look for another copy; it goes on to its driver.
    r = runBeside({"-SilentUninstall", "Prod\\1.0\\Kit"}, window);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Logged("message 13005 answer 1: The Prod\\1.0\\Kit Extrakit is not installed.")) << Log();

    // Nor does a run that a product set-up program started.
    const std::vector<std::string> withEvent = {"window", "--class", "#32770", "--title", "Quillfen Setwright", "--",
                                                 testing_support::BinFolder() + "/setwright-machine", "event",
                                                 "SETUP_MENDKITS", "--", Exe()};
    r = runBeside({"-InstallFile", "C:\\kit.swi"}, withEvent);
    // The refusal above ended with 2 as well, so the status cannot tell the two outcomes apart.
    // The log lines do: message 11006 for the missing file shows that the run got past the search
    // for another copy, although the window was there again.
    EXPECT_EQ(r.status, 2) << Log();
    EXPECT_TRUE(Logged("set-up event present: silent, chained set-up"));
    EXPECT_TRUE(Logged("install of C:\\kit.swi"));
    EXPECT_TRUE(Logged("message 11006 "));
}

// ---------------------------------------------------------------- lock switches

TEST_F(SetwrightExe, LockSwitchesSetAndClearTheMarker) {
    // InstallationLocked reads the registry from the test's own process, so the marker must have
    // outlived the run that set it.
    EXPECT_EQ(Run({"-Muskox"}).status, 0);
    EXPECT_TRUE(InstallationLocked());
    // Setting the marker twice must succeed, whatever the case of the switch and in spite of a
    // further argument.
    EXPECT_EQ(Run({"-muskox", "extra"}).status, 0);
    EXPECT_TRUE(InstallationLocked());
    EXPECT_EQ(Run({"-TORTOISERY"}).status, 0);
    EXPECT_FALSE(InstallationLocked());
    EXPECT_TRUE(Logged("exit code 0 (0x0)"));
    // The class-identifier key above the marker stays.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{5A3C91E7-2B6D-4f1a-9C82-3E71D0A4B5C6}", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
    EXPECT_EQ(Run({"-Tortoisery"}).status, 0);  // nothing to delete: still done
    EXPECT_TRUE(TempLeftovers().empty());
}

// ---------------------------------------------------------------- server registration

TEST_F(SetwrightExe, ServerRegistrationExitsWithTheEntrysResult) {
    const std::string dll = HostToWindowsPath(SWTEST_STARTUP_DLL);
    struct Case {
        std::vector<std::string> args;
        // The host keeps the low 8 bits of an exit code: 300 is 256 + 44, so it arrives as 44. The
        // log text beside it is what proves the full value.
        int status;        // as the host sees it
        const char* exit;  // the full code in the log
        // Run removes the old trace, so an empty text means that the DLL's entries were not called
        // in this run.
        const char* trace;
    };
    // A DLL that cannot be loaded gives 254, whether its file is missing or its path is too long.
    // RICHED32.DLL does load but lacks the entry, which gives 253.
    const Case cases[] = {
        {{"-registerServer", dll}, 77, "exit code 77 (0x4D)", "register\n"},
        {{"-UNREGISTERSERVER", dll}, 300 & 0xFF, "exit code 300 (0x12C)", "unregister\n"},
        {{"-registerServer", "C:\\missing.dll"}, 254, "exit code 254 (0xFE)", ""},
        {{"-registerServer", std::string(300, 'd') + ".dll"}, 254, "exit code 254 (0xFE)", ""},
        {{"-registerServer", "RICHED32.DLL"}, 253, "exit code 253 (0xFD)", ""},  // no such entry
    };
    for (const Case& c : cases) {
        CommandResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_TRUE(Logged(c.exit)) << Log();
        EXPECT_EQ(Trace(), c.trace);
        // Before every other start-up step: no temporary folder, no registry check.
        EXPECT_FALSE(Logged("resource module"));
        EXPECT_TRUE(TempLeftovers().empty());
    }
}

TEST_F(SetwrightExe, ParentOfThisLayerSeesTheFullExitCode) {
    // The line is kept in a std::string because CreateProcessA takes a writable buffer, not a
    // constant one.
    std::string line = BuildCommandLine({HostToWindowsPath(Exe()), "-unregisterServer", HostToWindowsPath(SWTEST_STARTUP_DLL)});
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    // The exit code is final only after the process has ended; asked earlier, GetExitCodeProcess
    // would answer STILL_ACTIVE.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    // The same call shows up as 44 when the host reports it, so this value must have come through
    // the process layer uncut.
    EXPECT_EQ(code, 300u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

// ---------------------------------------------------------------- an appended package

// A self-installing copy of the program, made once by the package builder.
class AppendedPackage : public SetwrightExe {
protected:
    // Runs once before the tests of this class. If the program cannot carry a package, kit names a
    // file that was never made, and SetUp has to skip each test before it uses the path.
    static void SetUpTestSuite() {
        folder = new TempFolder;
        kit = folder->path() + "/Kit.exe";
        if (!startup_test::ProgramTakesPackages()) return;
        CommandResult r = startup_test::MakeSelfInstallingKit(kit);
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // The skip belongs here because GTEST_SKIP in SetUp keeps the test body from running.
    void SetUp() override {
        if (!startup_test::ProgramTakesPackages()) GTEST_SKIP() << "Setwright.exe of this build is 16 MiB or more";
        SetwrightExe::SetUp();
    }
    // Lives from SetUpTestSuite to TearDownTestSuite and is shared by the tests, so a test that
    // wants to change the kit must work on a copy.
    static TempFolder* folder;
    static std::string kit;
};
TempFolder* AppendedPackage::folder = nullptr;
std::string AppendedPackage::kit;

// A quiet switch counts only as the sole argument: "-q" installs silently, but "-q" followed by
// "x" or by a second "-q" is a usage error. An ordinary switch such as -u keeps its own meaning
// and leaves the package alone.
TEST_F(AppendedPackage, InstallsItselfAloneOrWithQuietSwitchesOnly) {
    struct Case {
        std::vector<std::string> args;
        const char* job;  // null: no job, the usage error
        int status;
    };
    // The kit's product is not on the machine: an install ends with 11011 and exit code 2;
    // the uninstall of a package that is not installed with 13005 and exit code 2.
    const Case cases[] = {
        {{}, "job: install the appended package\n", 2},
        {{"-q"}, "job: install the appended package, silent\n", 2},
        {{"-Q"}, "job: install the appended package, silent\n", 2},
        {{"/SMS"}, "job: install the appended package, silent, SMS\n", 2},
        {{"-sms"}, "job: install the appended package, silent, SMS\n", 2},
        {{"-q", "x"}, nullptr, 1},
        {{"-q", "-q"}, nullptr, 1},
        {{"-u", "Prod\\1.0\\Kit"}, "job: uninstall Prod\\1.0\\Kit\n", 2},
        {{"-runOnce"}, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        CommandResult r = Run(c.args, {}, kit);
        if (c.job) {
            EXPECT_TRUE(Logged(c.job)) << shown << "\n" << Log();
        } else {
            // The null job stands for two outcomes, the usage error with status 1 and -runOnce
            // with status 0; the status check below separates them.
            EXPECT_FALSE(Logged("job:")) << shown << "\n" << Log();
        }
        if (c.status == 2)
            EXPECT_TRUE(Logged(shown == "-u" ? "message 13005 " : "message 11011 ")) << shown << "\n" << Log();
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_TRUE(TempLeftovers().empty());
    }
}

TEST_F(AppendedPackage, FileShorterThanStubPlus512CarriesNoPackage) {
    // The kit is shared with the other tests, so the cut is made on a copy in this test's scratch
    // folder.
    const std::string cut = scratch.path() + "/Cut.exe";
    std::filesystem::copy_file(kit, cut);
    const auto stub = std::filesystem::file_size(Exe());
    // One byte below the limit: with a stub of 100000 bytes the file would be cut to 100511, and
    // 100512 would be the first length that could count as carrying a package.
    std::filesystem::resize_file(cut, stub + 511);
    CommandResult r = Run({}, {}, cut);
    EXPECT_EQ(r.status, 1);
    // The cut copy still reports the stub size patched into it, so it is the length of the file
    // that rules the package out, and the run ends like one without arguments.
    EXPECT_TRUE(Logged("stub size " + std::to_string(stub))) << Log();
    EXPECT_FALSE(Logged("job:"));
    // The program itself, unpatched, has stub size 0.
    Run({});
    EXPECT_TRUE(Logged("stub size 0\n"));
}

}  // namespace
