// setwright-machine end to end: each test runs the built program on a prefix of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/winapi.h"

using testing_support::CommandResult;
using testing_support::HostFileExists;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::WriteHostFile;

namespace {

// Each call is a new process, so whatever one call leaves for the next must have been stored in
// the prefix.
CommandResult Machine(const std::string& prefix, const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram("setwright-machine", args, prefix, input);
}

// One kind of machine to create and what it must contain afterwards. The two Windows families keep
// their version under different keys and value names, so each row names its own place to look.
struct InitCase {
    std::vector<std::string> flags;
    const char* systemFolder;   // host path below drive_c
    const char* versionKey;
    const char* versionValue;
    const char* versionData;
    // Expected ANSI code page, as text: 1252 unless the flags choose another.
    const char* acp;
};

TEST(MachineInit, MakesTheStandardMachineOfEachOs) {
    const InitCase cases[] = {
        {{}, "WINDOWS/SYSTEM32", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "5.0", "1252"},
        {{"--os", "nt4"}, "WINDOWS/SYSTEM32", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", "4.0", "1252"},
        {{"--os", "win95"}, "WINDOWS/SYSTEM", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "VersionNumber", "4.00.950", "1252"},
        {{"--os", "win98", "--codepage", "932", "--locale", "japanese"}, "WINDOWS/SYSTEM",
         "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "VersionNumber", "4.10.1998", "932"},
    };
    for (const auto& c : cases) {
        TempFolder t;
        // A folder that does not exist yet, so that init has to create the machine and say
        // "created".
        std::string prefix = t.path() + "/m";
        std::vector<std::string> args = {"init"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        CommandResult r = Machine(prefix, args);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(r.output.find("created"), std::string::npos);
        struct stat st;
        // The system folder is SYSTEM32 on the NT family and SYSTEM on Windows 95 and 98, so
        // finding the library there also shows that the right layout was made.
        EXPECT_EQ(stat((prefix + "/drive_c/" + c.systemFolder + "/RICHED32.DLL").c_str(), &st), 0) << c.systemFolder;
        EXPECT_EQ(stat((prefix + "/drive_c/WINDOWS/TEMP").c_str(), &st), 0);
        EXPECT_EQ(stat((prefix + "/drive_c/Program Files/Common Files").c_str(), &st), 0);
        r = Machine(prefix, {"reg", "query", c.versionKey, c.versionValue});
        ASSERT_EQ(r.status, 0) << r.errors;
        // Looks for the data anywhere in the output, so the check does not depend on how the tool
        // lays out a value. For the win98 row the query asks for VersionNumber and expects
        // 4.10.1998.
        EXPECT_NE(r.output.find(c.versionData), std::string::npos) << r.output;
        r = Machine(prefix, {"reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP"});
        EXPECT_NE(r.output.find(c.acp), std::string::npos) << r.output;
        r = Machine(prefix, {"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir"});
        EXPECT_NE(r.output.find("C:\\Program Files"), std::string::npos) << r.output;
    }
}

TEST(MachineInit, SecondInitChangesNothingAndSaysSo) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    CommandResult before = Machine(prefix, {"snapshot"});
    ASSERT_EQ(before.status, 0) << before.errors;
    // Asks for another system on purpose. Had the options been applied to the existing machine,
    // its version entries would change and the snapshots below would differ.
    CommandResult again = Machine(prefix, {"init", "--os", "win95"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output.find("nothing changed"), std::string::npos) << again.output;
    EXPECT_EQ(Machine(prefix, {"snapshot"}).output, before.output);
}

TEST(MachineInit, DefaultPrefixIsCreatedOnFirstUse) {
    TempFolder home;
    // The empty prefix keeps RunProgram from setting SETWRIGHT_PREFIX, and the entry without '='
    // removes one inherited from the caller. HOME points to a throw-away folder, so the default
    // prefix does not land in the real home folder.
    CommandResult r = RunProgram("setwright-machine", {"drives"}, "", "",
                                 {"HOME=" + home.path(), "SETWRIGHT_PREFIX"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(winapi::MachineExists(home.path() + "/.setwright"));
    EXPECT_NE(r.output.find("C:\\ -> ../drive_c"), std::string::npos) << r.output;
}

TEST(MachineTool, BadArgumentsGiveUsageAndStatusTwo) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    // No command, an unknown command, an unknown system, missing operands and an unknown option.
    // The last two rows are a hold without a command to run, and one whose command is not set off
    // by "--".
    const std::vector<std::vector<std::string>> bad = {
        {}, {"frobnicate"}, {"init", "--os", "win2000"}, {"reg"}, {"reg", "set", "HKLM\\X"},
        {"winpath", "-x", "y"}, {"diff", "a"}, {"hold", "C:\\x"}, {"hold", "C:\\x", "ls"},
    };
    for (const auto& args : bad) {
        CommandResult r = Machine(prefix, args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.errors.find("usage"), std::string::npos);
    }
}

// A dword is set only from a number that fits in 32 bits: others are errors (status 1),
// never wrapped values.
TEST(MachineTool, RegSetTakesOnlyDwordsThatFit) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    // Numbers are read with the C prefixes: "0xFFFFFFFF" is hexadecimal and "010" is octal, so it
    // is shown as 0x8. 4294967295 is the largest value that fits in 32 bits.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"4294967295", "0xffffffff\n"}, {"0xFFFFFFFF", "0xffffffff\n"}, {"0", "0x0\n"}, {"010", "0x8\n"}};
    for (const auto& [number, shown] : good) {
        ASSERT_EQ(Machine(prefix, {"reg", "set", "HKCU\\Software\\N", "v", number, "--type", "dword"}).status, 0)
            << number;
        CommandResult q = Machine(prefix, {"reg", "query", "HKCU\\Software\\N", "v"});
        // The line break belongs to the expected text: without it "0x8" would also be found in a
        // longer number such as 0x80.
        EXPECT_NE(q.output.find(shown), std::string::npos) << number << ": " << q.output;
    }
    // 4294967296 would wrap to 0 and -1 to 0xffffffff. "-0", "+1" and " 1" have values that fit
    // but are refused for their form, as C's own number parsing would accept a sign or leading
    // space. The long row of nines exceeds even 64 bits, "1x" has a trailing letter and the last
    // one is empty.
    for (const char* number : {"4294967296", "-1", "-0", "+1", " 1", "0x100000000", "99999999999999999999999", "1x", ""}) {
        CommandResult r = Machine(prefix, {"reg", "set", "HKCU\\Software\\N", "v", number, "--type", "dword"});
        EXPECT_EQ(r.status, 1) << number;
        // The message has to quote the refused text, so a user can see which argument was wrong.
        EXPECT_NE(r.errors.find(number), std::string::npos) << r.errors;
    }
    CommandResult q = Machine(prefix, {"reg", "query", "HKCU\\Software\\N", "v"});
    EXPECT_NE(q.output.find("0x8\n"), std::string::npos) << q.output;  // the last good number stays
}

TEST(MachineSnapshot, DiffShowsChangesAndEqualityAfterUndo) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    // Snapshots are kept beside the prefix and not inside it, so saving one does not change the
    // machine being compared.
    WriteHostFile(t.path() + "/before", Machine(prefix, {"snapshot"}).output);
    // Creates the folder App along with the file, which is why the undo below needs a rmdir as
    // well as a delete.
    ASSERT_EQ(Machine(prefix, {"write", "C:\\Program Files\\App\\a.txt", "hello"}).status, 0);
    ASSERT_EQ(Machine(prefix, {"reg", "set", "HKCU\\Software\\App", "Count", "7", "--type", "dword"}).status, 0);
    WriteHostFile(t.path() + "/during", Machine(prefix, {"snapshot"}).output);
    CommandResult d = Machine(prefix, {"diff", t.path() + "/before", t.path() + "/during"});
    // As with the Unix diff, status 1 means that differences were found and 0 that there are none.
    EXPECT_EQ(d.status, 1);
    // The 5 matches the length of "hello". The text that follows it on the line is left out of the
    // check.
    EXPECT_NE(d.output.find("+ file C:\\Program Files\\App\\a.txt 5 "), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("+ value HKEY_CURRENT_USER\\Software\\App \"Count\" 4 4 "), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("+ key HKEY_CURRENT_USER\\Software\\App"), std::string::npos);

    // The undo spells the paths in other letter cases than the write did, so it also shows that
    // names are found regardless of case. The file goes first, because a folder must be empty
    // before it can be removed.
    ASSERT_EQ(Machine(prefix, {"delete", "c:\\program files\\app\\A.TXT"}).status, 0);
    ASSERT_EQ(Machine(prefix, {"rmdir", "C:\\PROGRAM FILES\\APP"}).status, 0);
    // Deleting the key takes its value Count with it.
    ASSERT_EQ(Machine(prefix, {"reg", "delete", "HKCU\\Software\\App"}).status, 0);
    WriteHostFile(t.path() + "/after", Machine(prefix, {"snapshot"}).output);
    d = Machine(prefix, {"diff", t.path() + "/before", t.path() + "/after"});
    EXPECT_EQ(d.status, 0) << d.output;
    // A leftover folder, key or value would appear as a line here.
    EXPECT_EQ(d.output, "");
}

// "abc" and "abd" are both three bytes long, so a snapshot that recorded only names and sizes
// would be the same before and after.
TEST(MachineSnapshot, ContentChangeOfSameSizeIsSeen) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    ASSERT_EQ(Machine(prefix, {"write", "C:\\x.txt", "abc"}).status, 0);
    std::string a = Machine(prefix, {"snapshot"}).output;
    ASSERT_EQ(Machine(prefix, {"write", "C:\\x.txt", "abd"}).status, 0);
    std::string host = prefix + "/drive_c/x.txt";
    // Reads the host file directly, to show that the second write really replaced the content
    // before the snapshots are compared.
    EXPECT_EQ(ReadHostFile(host), "abd");
    EXPECT_NE(Machine(prefix, {"snapshot"}).output, a);
}

TEST(MachineReg, ExportImportRoundTripThroughTheTool) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    // One value for each type, with content that is easy to damage: quotes and a backslash that
    // need escaping, a %windir% that must stay unexpanded, and zero bytes. In the list, \\0
    // reaches the tool as a backslash and a zero, since a program argument cannot carry a real
    // zero byte. "@" stands for the default value of the key.
    const std::vector<std::vector<std::string>> sets = {
        {"Text", "a \"quoted\" \\ text", "sz"}, {"Path", "%windir%\\x", "expand_sz"},
        {"Num", "0xdeadbeef", "dword"},         {"Bytes", "00,01,fe,ff", "binary"},
        {"List", "one\\0two\\0three", "multi_sz"}, {"@", "default", "sz"},
    };
    for (const auto& s : sets)
        ASSERT_EQ(Machine(prefix, {"reg", "set", "HKLM\\Software\\RoundTrip", s[0], s[1], "--type", s[2]}).status, 0) << s[0];
    // The key Empty comes into being only as the parent of Child and has no values of its own, so
    // the export must not lose keys without values.
    ASSERT_EQ(Machine(prefix, {"reg", "set", "HKLM\\Software\\RoundTrip\\Empty\\Child", "x", "1", "--type", "dword"}).status, 0);
    CommandResult exported = Machine(prefix, {"reg", "export", "HKEY_LOCAL_MACHINE\\Software\\RoundTrip"});
    ASSERT_EQ(exported.status, 0) << exported.errors;
    // rfind with position 0 matches only at the very start, where an import file needs its header.
    EXPECT_EQ(exported.output.rfind("REGEDIT4", 0), 0u);
    std::string before = Machine(prefix, {"snapshot"}).output;
    ASSERT_EQ(Machine(prefix, {"reg", "delete", "HKLM\\Software\\RoundTrip"}).status, 0);
    // Makes sure that the delete did something. Otherwise the comparison after the import would
    // pass even if the import had no effect.
    EXPECT_NE(Machine(prefix, {"snapshot"}).output, before);
    WriteHostFile(t.path() + "/x.reg", exported.output);
    CommandResult imported = Machine(prefix, {"reg", "import", t.path() + "/x.reg"});
    ASSERT_EQ(imported.status, 0) << imported.errors;
    // The restored registry is compared in two ways: as part of the whole machine in the snapshot,
    // and as export text, which must come out the same character for character.
    EXPECT_EQ(Machine(prefix, {"snapshot"}).output, before);
    EXPECT_EQ(Machine(prefix, {"reg", "export", "HKEY_LOCAL_MACHINE\\Software\\RoundTrip"}).output, exported.output);
}

// The tool holds a file open while it runs the command after "--", and the status and output
// checked here are those of that inner command. This gives a second process that meets the file in
// use without any timing in the test.
TEST(MachineHold, HeldFileRefusesOtherProcesses) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    ASSERT_EQ(Machine(prefix, {"write", "C:\\held.dll", "image"}).status, 0);
    // The full path is needed because the tool starts this command itself; the lookup that
    // RunProgram does for bare names does not apply to it.
    std::string tool = testing_support::BinFolder() + "/setwright-machine";
    // Held without sharing: another process can neither read nor delete it.
    CommandResult r = Machine(prefix, {"hold", "C:\\held.dll", "--", tool, "read", "C:\\held.dll"});
    EXPECT_EQ(r.status, 1);
    // 32 is the Windows error for a sharing violation.
    EXPECT_NE(r.errors.find("(32)"), std::string::npos) << r.errors;
    r = Machine(prefix, {"hold", "C:\\held.dll", "--", tool, "delete", "C:\\held.dll"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("(32)"), std::string::npos) << r.errors;
    // Held as a loaded image: deletion is refused with access denied, reading works.
    r = Machine(prefix, {"hold", "--image", "C:\\held.dll", "--", tool, "delete", "C:\\held.dll"});
    EXPECT_EQ(r.status, 1);
    // 5 is the Windows error for access denied. A loaded image gives this code and not 32, and
    // programs may act differently on the two.
    EXPECT_NE(r.errors.find("(5)"), std::string::npos) << r.errors;
    r = Machine(prefix, {"hold", "--image", "C:\\held.dll", "--", tool, "read", "C:\\held.dll"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "image");
    // Released after the command: the file can go.
    EXPECT_EQ(Machine(prefix, {"delete", "C:\\held.dll"}).status, 0);
}

TEST(MachineReboot, CarriesOutDelayedRenamesOnNt) {
    // Made in the test process and not by the tool, because the delayed moves below are requested
    // through direct winapi calls on this machine.
    testing_support::TempMachine m;
    using namespace winapi;
    testing_support::WriteHostFile(m.host("drive_c/old.dll"), "old");
    testing_support::WriteHostFile(m.host("drive_c/new.tmp"), "new");
    testing_support::WriteHostFile(m.host("drive_c/gone.txt"), "x");
    testing_support::WriteHostFile(m.host("drive_c/moved.tmp"), "m");
    // The three requests cover the three kinds: replace an existing file, delete a file (no new
    // name), and move a file to a free name.
    ASSERT_TRUE(MoveFileExA("C:\\new.tmp", "C:\\old.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    ASSERT_TRUE(MoveFileExA("C:\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\moved.tmp", "C:\\WINDOWS\\moved.dll", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(ReadHostFile(m.host("drive_c/old.dll")), "old");  // nothing happens before the restart
    // Lets go of the registry database before the tool opens the same machine in its own process.
    CloseRegistryDatabase();
    CommandResult r = Machine(m.prefix(), {"reboot"});
    ASSERT_EQ(r.status, 0) << r.errors;
    // One for each of the three requests above.
    EXPECT_NE(r.output.find("3 pending"), std::string::npos) << r.output;
    EXPECT_EQ(ReadHostFile(m.host("drive_c/old.dll")), "new");
    // The source has to be gone as well: the restart moves the file and does not copy it.
    EXPECT_FALSE(HostFileExists(m.host("drive_c/new.tmp")));
    EXPECT_FALSE(HostFileExists(m.host("drive_c/gone.txt")));
    EXPECT_EQ(ReadHostFile(m.host("drive_c/WINDOWS/moved.dll")), "m");
    // The list is cleared: a second restart has nothing to do.
    r = Machine(m.prefix(), {"reboot"});
    // Were the requests kept, a later restart could repeat them on files that have since been put
    // at the same paths.
    EXPECT_NE(r.output.find("0 pending"), std::string::npos) << r.output;
}

// Windows 95 and 98 have no delayed moves through MoveFileEx. Programs there write their requests
// into WININIT.INI, which is carried out at the next start, so this test writes the file by hand.
TEST(MachineReboot, CarriesOutWininitOn9x) {
    testing_support::TempMachine m({"--os", "win98"});
    WriteHostFile(m.host("drive_c/WINDOWS/SYSTEM/NEW.TMP"), "new");
    WriteHostFile(m.host("drive_c/WINDOWS/SYSTEM/OLD.DLL"), "old");
    WriteHostFile(m.host("drive_c/JUNK.TXT"), "junk");
    // In the [rename] section the new name stands on the left and the existing file on the right,
    // the reverse of the MoveFileExA arguments. The name NUL on the left means that the file is
    // deleted. So NEW.TMP replaces OLD.DLL, and JUNK.TXT goes.
    WriteHostFile(m.host("drive_c/WINDOWS/WININIT.INI"),
                  "[rename]\r\nC:\\WINDOWS\\SYSTEM\\OLD.DLL=C:\\WINDOWS\\SYSTEM\\NEW.TMP\r\nNUL=C:\\JUNK.TXT\r\n");
    winapi::CloseRegistryDatabase();
    CommandResult r = Machine(m.prefix(), {"reboot"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(ReadHostFile(m.host("drive_c/WINDOWS/SYSTEM/OLD.DLL")), "new");
    EXPECT_FALSE(HostFileExists(m.host("drive_c/WINDOWS/SYSTEM/NEW.TMP")));
    EXPECT_FALSE(HostFileExists(m.host("drive_c/JUNK.TXT")));
    // The file is renamed once it has been carried out, so the next start does not repeat it,
    // while the backup still shows what was done.
    EXPECT_FALSE(HostFileExists(m.host("drive_c/WINDOWS/WININIT.INI")));
    EXPECT_TRUE(HostFileExists(m.host("drive_c/WINDOWS/WININIT.BAK")));
}

TEST(MachineWinpath, ConvertsBothWays) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    CommandResult r = Machine(prefix, {"winpath", "-u", "c:\\windows\\system32"});
    ASSERT_EQ(r.status, 0) << r.errors;
    // The argument was in lower case, but the result has the names as they are spelled on the
    // host. On a host file system that tells cases apart, only that spelling would open the
    // folder.
    EXPECT_EQ(r.output, prefix + "/drive_c/WINDOWS/SYSTEM32\n");
    r = Machine(prefix, {"winpath", "-w", prefix + "/drive_c/WINDOWS"});
    // This path could also be written through drive Z:, which reaches the whole host file system,
    // but the drive that lies closer to it is chosen.
    EXPECT_EQ(r.output, "C:\\WINDOWS\n");
    r = Machine(prefix, {"winpath", "-w", "/usr/bin"});
    // A host path outside the machine's own drives is still given a Windows name, through Z:.
    EXPECT_EQ(r.output, "Z:\\usr\\bin\n");
}

}  // namespace

namespace {

TEST(MachineInstalled, ListsPackagesAndTheEntriesOfThisInstaller) {
    TempFolder t;
    std::string prefix = t.path() + "/m";
    ASSERT_EQ(Machine(prefix, {"init"}).status, 0);
    // Both keys end in a backslash, so that a package or entry name can be appended directly.
    const std::string key = "HKLM\\Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages\\";
    const std::string arp = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // PKG and OLD both name a file with uninstall data, but only the one for PKG is written below,
    // so OLD must be listed as missing its data. Among the uninstall entries, one is recognised by
    // its name and Tracer51 by its SetwrightUninstallString value. Other has neither mark.
    const std::vector<std::vector<std::string>> sets = {
        {key + "PKG", "UninstallData", "C:\\APP\\Backups\\PKG.SWU"},
        {key + "PKG", "DisplayName", "Tracer Mendkit 2"},
        {key + "OLD", "UninstallData", "C:\\APP\\Backups\\OLD.SWU"},
        {arp + "Quillfen Setwright 12345678 5.1 PKG", "DisplayName", "Tracer Mendkit 2"},
        {arp + "Tracer51", "SetwrightUninstallString", "C:\\Tracer\\setup.exe /remove"},
        {arp + "Other", "DisplayName", "Another product"},
    };
    for (const auto& s : sets) ASSERT_EQ(Machine(prefix, {"reg", "set", s[0], s[1], s[2]}).status, 0) << s[1];
    ASSERT_EQ(Machine(prefix, {"write", "C:\\APP\\Backups\\PKG.SWU", "data"}).status, 0);
    CommandResult r = Machine(prefix, {"installed"});
    ASSERT_EQ(r.status, 0) << r.errors;
    // A text of several lines must appear as one piece, so it also fixes the order and indentation
    // of the lines. The totals count PKG and OLD as packages, and the named entry and the wrapper
    // as entries.
    for (const char* text : {"package Tracer\\5.1\\PKG\n  UninstallData: C:\\APP\\Backups\\PKG.SWU\n  DisplayName: Tracer Mendkit 2\n",
                             "package Tracer\\5.1\\OLD (uninstall data missing)\n",
                             "entry Quillfen Setwright 12345678 5.1 PKG\n",
                             "wrapper Tracer51\n", "SetwrightUninstallString: C:\\Tracer\\setup.exe /remove\n",
                             "2 package(s), 2 entries\n"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    // Uninstall entries of other products must not be listed.
    EXPECT_EQ(r.output.find("Other"), std::string::npos);
}

}  // namespace
