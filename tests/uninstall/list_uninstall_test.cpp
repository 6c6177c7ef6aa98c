// Uninstalls that run other commands, through Setwright.exe: wrapper mode removing the
// packages of a product through their registered commands and then running the product's
// own uninstaller, and the component uninstall removing every package that updated a
// component before giving the product its command back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "uninstall/machine_runs.h"
#include "uninstall/registry_value.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::CommandResult;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::WriteHostFile;

namespace {

constexpr char Entry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tracer51";
constexpr char Packages[] = "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages";
constexpr char Updates[] = "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Updated Components\\Main";
constexpr char SetupKey[] = "Software\\Quillfen\\Tracer\\5.1\\Wrapper\\Setup\\Main";

// A text as a JSON string's content.
std::string Json(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A package of the Windows component (no product to locate) that installs one file of its
// own, replaces a shared one and registers itself as an installed package of Tracer 5.1
// whose uninstall command is command (the registration goes with the package); records
// are further records, each after a comma.
std::string Manifest(const std::string& name, const std::string& command, const std::string& records) {
    return R"({
  "FormatVersion": "3.0.2",
  "Header": {
    "PackageName": ")" + name + R"(", "PackageDescription": "Tracer )" + name + R"( Mendkit", "ProductName": "Tracer",
    "ProductTitle": "Quillfen Tracer", "ProductVersion": "5.1", "PackageKindWord": "Mendkit", "BackupComponent": "Windows",
    "UninstallDataMode": "B", "BackupCompression": "9", "RestoreAttributes": "R", "BuildDate": "2026-12-01",
    "VersionMatch": 150
  },
  "Records": [
    {"Type": "BeginUninstallSection"},
    {"Type": "BeginComponent", "Text": "Windows"},
    {"Type": "CreateUninstallData", "Phase": "S"},)" + records + R"(
    {"Type": "InstallPackedFile", "Name": "own.txt", "Data": ")" + name + R"(.TXT", "File": "files/own.txt"},
    {"Type": "ReplacePackedFile", "Name": "own.txt", "Data": ")" + name + R"(-SHARED.TXT", "File": "files/own.txt"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages\\)" + name + R"("},
    {"Type": "SetUninstallDataValue", "Name": "UninstallData"},
    {"Type": "SetRegistryValue", "Options": 1, "ValueType": 1, "Name": "DisplayName", "Data": "Tracer )" + name + R"(", "Resolved": "R"},
    {"Type": "SetRegistryValue", "Options": 1, "ValueType": 1, "Name": "PackageType", "Data": "Mendkit", "Resolved": "R"},
    {"Type": "SetRegistryValue", "Options": 1, "ValueType": 1, "Name": "UninstallString", "Data": ")" + Json(command) + R"(", "Resolved": "R"}
  ]
})";
}

class ListUninstallTest : public uninstall_test::MachineRunTest {
protected:
    void SetUp() override {
        ASSERT_EQ(std::system(("mkdir -p " + scratch.path() + "/files").c_str()), 0);
        WriteHostFile(scratch.path() + "/files/own.txt", "installed by a package");
        ASSERT_TRUE(CreateDirectoryA("C:\\PKG", nullptr));
        CloseRegistryDatabase();
    }
    // The Windows path of a built program (Setwright.exe, or the test helper swchild.exe).
    std::string Program(const std::string& name) {
        const std::string host = name == "swchild.exe" ? SWTEST_CHILD : testing_support::BinFolder() + "/" + name;
        std::string path =
            RunProgram(testing_support::BinFolder() + "/setwright-machine", {"winpath", "-w", host}, machine.prefix()).output;
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        return path;
    }
    void Set(const std::string& key, const std::string& name, const std::string& data, const char* type = "sz") {
        Machine({"reg", "set", "HKEY_LOCAL_MACHINE\\" + key, name, data, "--type", type});
    }
    std::string Text(const std::string& key, const char* name) {
        std::string bytes = uninstall_test::RegistryValue(key.c_str(), name).second;
        CloseRegistryDatabase();
        return bytes.c_str();
    }
    bool Exists(const std::string& key, const char* name) {
        const bool there = uninstall_test::RegistryValue(key.c_str(), name).first != 0;
        CloseRegistryDatabase();
        return there;
    }
    // Installs a package silently, registered with an uninstall command that removes it by
    // its data file; the path of that file.
    std::string Install(const std::string& name, const std::string& records = "") {
        const std::string data = "C:\\WINDOWS\\Backups\\" + name + ".SWU";
        WriteHostFile(machine.host("drive_c/WINDOWS/" + name + "-SHARED.TXT"), "the product's own " + name);
        const std::string package =
            Pack(Manifest(name, Program("Setwright.exe") + " -SilentUninstallFile " + data, records), name + ".SWI");
        CommandResult r = Run({"-QuietInstallFile", package});
        EXPECT_EQ(r.status, 0) << Log();
        return data;
    }
    // The product's entry, taken over by an earlier install.
    void TakeOverEntry(const std::string& ownCommand) {
        Set(Entry, "DisplayName", "Quillfen Tracer 5.1");
        Set(Entry, "SetwrightProductName", "Tracer");
        Set(Entry, "SetwrightProductVersion", "5.1");
        Set(Entry, "SetwrightProductDisplayName", "Quillfen Tracer");
        Set(Entry, "SetwrightUninstallString", ownCommand);
        Set(Entry, "UninstallString", Program("Setwright.exe") + " -WrapperMode \"Tracer51\"");
    }
    std::string OutPath() const { return scratch.path() + "/child.txt"; }
};

// With "-y" every installed package goes through its own command, then the product's
// uninstaller runs with " -y -a", and the entry has its own command back.
TEST_F(ListUninstallTest, WrapperModeRemovesEachPackageThenRunsTheProduct) {
    const std::string own = Program("swchild.exe") + " args";
    const std::string before = Snapshot("s1");
    Install("M1");
    Install("M2");
    TakeOverEntry(own);
    CommandResult r = Run({"-WrapperMode", "Tracer51", "-y"}, {"SWTEST_OUT=" + OutPath()});
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_TRUE(Logged("list uninstall: Tracer M1 ended with 0")) << Log();
    EXPECT_TRUE(Logged("list uninstall: Tracer M2 ended with 0")) << Log();
    // The product's own uninstaller ran last, with the confirmation switches.
    EXPECT_LT(Log().find("Tracer M2 ended"), Log().find("runs " + own + " -y -a")) << Log();
    const std::string child = ReadHostFile(OutPath());
    EXPECT_NE(child.find("arg=-y\narg=-a\n"), std::string::npos) << child;
    EXPECT_EQ(Text(Entry, "UninstallString"), own) << Log();
    for (const char* name : {"SetwrightProductName", "SetwrightUninstallString", "SetwrightUninstallCheck0"})
        EXPECT_FALSE(Exists(Entry, name)) << name;
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/WINDOWS/M1.TXT")));
    EXPECT_EQ(ReadHostFile(machine.host("drive_c/WINDOWS/M2-SHARED.TXT")), "the product's own M2");
}

// Without "-y" the removal page asks (here from a pipe): the package chosen goes, the page
// comes again with the one left, and cancelling it ends the run; the product stays.
TEST_F(ListUninstallTest, WithoutConfirmationThePageChoosesEachCycle) {
    Install("M1");
    Install("M2");
    TakeOverEntry(Program("swchild.exe") + " args");
    CommandResult r = Run({"-WrapperMode", "Tracer51"}, {"SETWRIGHT_UI=console", "SWTEST_OUT=" + OutPath()},
                          "Setwright.exe", "2\n3\n1\n\n4\n");
    EXPECT_EQ(r.status, 0) << Log() << r.output;
    EXPECT_TRUE(Logged("list uninstall: Tracer M1 ended with 0")) << Log() << r.output;
    EXPECT_FALSE(Logged("list uninstall: Tracer M2 runs")) << r.output;
    // The page came again, with the package that is left.
    const size_t again = r.output.find("Select the components", r.output.find("Select the components") + 1);
    ASSERT_NE(again, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Tracer M2", again), std::string::npos);
    EXPECT_EQ(r.output.find("Tracer M1", again), std::string::npos) << r.output.substr(again);
    EXPECT_FALSE(testing_support::HostFileExists(OutPath()));
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/WINDOWS/M1.TXT")));
    EXPECT_TRUE(testing_support::HostFileExists(machine.host("drive_c/WINDOWS/M2.TXT")));
    EXPECT_TRUE(Exists(Entry, "SetwrightUninstallString"));
}

TEST_F(ListUninstallTest, AFailingCommandIsAskedAboutAndReportedAndTheRunStopsOnNo) {
    Set(std::string(Packages) + "\\BAD", "DisplayName", "Tracer Bad");
    Set(std::string(Packages) + "\\BAD", "UninstallString", Program("swchild.exe") + " exit 3");
    const std::string data = Install("M1");
    TakeOverEntry(Program("swchild.exe") + " exit 0");
    // Answered No (nothing can answer without a window): the run stops there, the package
    // after it and the product stay.
    CommandResult r = Run({"-WrapperMode", "Tracer51", "-y"});
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_TRUE(Logged("answer 7: Tracer Bad may not have uninstalled correctly.")) << Log();
    EXPECT_FALSE(Logged("list uninstall: Tracer M1 runs"));
    EXPECT_FALSE(Logged("list uninstall: Quillfen Tracer 5.1 runs"));
    EXPECT_TRUE(Logged("message 13052 "));
    EXPECT_TRUE(testing_support::HostFileExists(machine.host("drive_c/WINDOWS/M1.TXT")));
    // Answered Yes from a pipe: the others go on, the end is reported as not complete.
    r = Run({"-WrapperMode", "Tracer51", "-y"}, {"SETWRIGHT_UI=console"}, "Setwright.exe", "y\n\n\n");
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_TRUE(Logged("answer 6: Tracer Bad may not have uninstalled correctly.")) << Log();
    EXPECT_TRUE(Logged("list uninstall: Tracer M1 ended with 0")) << Log();
    EXPECT_TRUE(Logged("list uninstall: Quillfen Tracer 5.1 ended with 0")) << Log();
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/WINDOWS/M1.TXT")));
    EXPECT_NE(r.output.find("One or more uninstalls may not have completed correctly."), std::string::npos) << r.output;
    // A package is still registered: the entry stays taken over.
    EXPECT_TRUE(Exists(Entry, "SetwrightUninstallString"));
    (void)data;
}

TEST_F(ListUninstallTest, WrapperModeAsksOnItsPageAndRunsNoCommandOfItsOwnMode) {
    Install("M1");
    // The page cannot be answered without a window: nothing is removed.
    TakeOverEntry(Program("swchild.exe") + " exit 0");
    const std::string entry = Snapshot("s3");
    EXPECT_EQ(Run({"-WrapperMode", "Tracer51"}).status, 0) << Log();
    EXPECT_TRUE(Logged("removal page: answer 2")) << Log();
    EXPECT_EQ(Diff(entry, Snapshot("s4")), "");
    // A saved command that is itself a wrapper command is never run as the product's.
    TakeOverEntry(Program("Setwright.exe") + " -WrapperMode \"Tracer51\"");
    EXPECT_EQ(Run({"-WrapperMode", "Tracer51", "-y"}).status, 0) << Log();
    EXPECT_TRUE(Logged("the product's saved command is a wrapper command, it is not run")) << Log();
    EXPECT_EQ(Log().find("job: wrapper mode", Log().find("job: wrapper mode") + 1), std::string::npos);
    EXPECT_TRUE(Logged("message 13055 ") || Logged("message 13052 ")) << Log();
}

// "-cc" removes every package of the component's update list, gives the product its own
// command back and runs it; the machine is as before the packages came.
TEST_F(ListUninstallTest, SilentComponentUninstallRemovesAllAndRunsTheProductsCommand) {
    const std::string before = Snapshot("s5");
    const std::string own = Program("swchild.exe") + " args";
    const std::string d1 = Install("P1");
    const std::string d2 = Install("P2");
    Set(Updates, "", "Runtime");
    Set(Updates, "P1", d1);
    // A value whose name is longer than the enumeration's usual buffer does not end it.
    Set(Updates, std::string(100, 'N'), "C:\\WINDOWS\\Backups\\LONG.SWU");
    Set(Updates, "P2", d2);
    Set(Updates, "GONE", "C:\\WINDOWS\\Backups\\GONE.SWU");
    Set(SetupKey, "SetwrightUninstallCommand", own);
    Set(SetupKey, "UninstallCommand", Program("Setwright.exe") + " -cc Tracer\\5.1\\Main");
    Machine({"reg", "set", std::string("HKEY_LOCAL_MACHINE\\") + SetupKey, "InstalledPackages", "2", "--type", "dword"});
    CommandResult r = Run({"-cc", "Tracer\\5.1\\Main"}, {"SWTEST_OUT=" + OutPath()});
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_TRUE(Logged("GONE.SWU of GONE cannot be opened, skipped")) << Log();
    EXPECT_TRUE(Logged("LONG.SWU of " + std::string(100, 'N') + " cannot be opened, skipped")) << Log();
    EXPECT_EQ(Text(SetupKey, "UninstallCommand"), own);
    EXPECT_FALSE(Exists(SetupKey, "SetwrightUninstallCommand"));
    EXPECT_FALSE(Exists(SetupKey, "InstalledPackages"));
    EXPECT_NE(ReadHostFile(OutPath()).find("arg=args"), std::string::npos);
    // The packages' files and data are gone (a replaced file too: the product's own
    // uninstaller, which runs next, removes the component); the keys this test made stay.
    const std::string diff = Diff(before, Snapshot("s6"));
    for (const char* gone : {"file C:\\WINDOWS\\P", "file C:\\WINDOWS\\Backups", "Installed Packages\\"})
        EXPECT_EQ(diff.find(gone), std::string::npos) << gone << "\n" << diff;
}

// A component whose only command is this program's own "-cc" (the product's was never
// saved): it is not run again, which would start this run without end.
TEST_F(ListUninstallTest, TheComponentsOwnCommandIsNeverRunAgain) {
    Set(Updates, "P1", Install("P1"));
    const std::string own = Program("Setwright.exe") + " -cc Tracer\\5.1\\Main";
    Set(SetupKey, "UninstallCommand", own);
    CommandResult r = Run({"-cc", "Tracer\\5.1\\Main"});
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_TRUE(Logged("the product's command is this run's own, not run")) << Log();
    EXPECT_EQ(Log().find("job: silent uninstall component", Log().find("job: silent uninstall component") + 1),
              std::string::npos);
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/WINDOWS/P1.TXT")));
}

// A package of another product in the update list ends the run before anything changes.
TEST_F(ListUninstallTest, AnUpdateOfAnotherProductIsRefused) {
    const std::string d1 = Install("P1");
    const std::string other = "C:\\WINDOWS\\Backups\\O1.SWU";
    std::string manifest = Manifest("O1", "x", "");
    manifest.replace(manifest.find("\"ProductName\": \"Tracer\""), 23, "\"ProductName\": \"Other\" ");
    ASSERT_EQ(Run({"-QuietInstallFile", Pack(manifest, "O1.SWI")}).status, 0) << Log();
    Set(Updates, "P1", d1);
    Set(Updates, "O1", other);
    const std::string installed = Snapshot("installed");
    CommandResult r = Run({"-cc", "Tracer\\5.1\\Main"});
    EXPECT_EQ(r.status, 2) << Log();
    EXPECT_TRUE(Logged("message 11054 ")) << Log();
    EXPECT_EQ(Diff(installed, Snapshot("after")), "");
}

// "-c" stops at a failing record and rolls every package of the run back: here the
// second package aborts its uninstall in the last phase, after everything else ran.
TEST_F(ListUninstallTest, InteractiveComponentUninstallRollsBackAFailure) {
    const std::string d1 = Install("P1");
    const std::string d2 = Install("P2", R"(
    {"Type": "AbortInstall", "ValueSize": 9, "Scope": "U", "Phase": "S"},)");
    Set(Updates, "P1", d1);
    Set(Updates, "P2", d2);
    const std::string installed = Snapshot("s7");
    CommandResult r = Run({"-c", "Tracer\\5.1\\Main"}, {"SETWRIGHT_UI=console"}, "Setwright.exe", "y\n\n\n");
    EXPECT_EQ(r.status, 9) << Log();
    EXPECT_TRUE(Logged("record DeleteFile C:\\WINDOWS\\P1.TXT: done")) << Log();
    EXPECT_TRUE(Logged("uninstall rollback done")) << Log();
    EXPECT_EQ(Diff(installed, Snapshot("s8")), "");
    EXPECT_EQ(ReadHostFile(machine.host("drive_c/WINDOWS/P1.TXT")), "installed by a package");
}

}  // namespace
