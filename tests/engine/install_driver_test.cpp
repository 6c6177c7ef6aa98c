// The install driver through Setwright.exe in throw-away machines: the installed copy
// and the install state it gives, the ends before any change (with the machine left
// exactly as it was), the package's own aborts, the questions of older packages, the
// completion message and the restart request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::CommandResult;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

std::string Bin(const char* program) { return testing_support::BinFolder() + "/" + program; }

// The lines of two snapshots that differ ("- " only in a, "+ " only in b); empty when equal.
std::string Differences(const std::string& a, const std::string& b) {
    auto lines = [](const std::string& text) {
        std::set<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    const std::set<std::string> la = lines(a), lb = lines(b);
    std::string out;
    for (const std::string& line : la)
        if (!lb.count(line)) out += "- " + line + "\n";
    for (const std::string& line : lb)
        if (!la.count(line)) out += "+ " + line + "\n";
    return out;
}

// A package of product Tracer 5.1 (component Main at C:\Tracer) that records the install
// state it saw, installs one file and registers itself.
struct Kit {
    std::string name = "KIT";
    std::string format = "3.0.2";
    std::string buildDate = "2026-12-01";
    std::string kind = "Extrakit";
    std::string records;  // further records, each followed by a comma
};

std::string Manifest(const Kit& k) {
    return R"({
  "FormatVersion": ")" + k.format + R"(",
  "Header": {
    "PackageName": ")" + k.name + R"(", "PackageDescription": "Tracer Test Kit", "ProductName": "Tracer",
    "ProductVersion": "5.1", "PackageKindWord": ")" + k.kind + R"(", "BackupComponent": "Main",
    "UninstallDataMode": "B", "UninstallEntryMode": "R", "UninstallEntryKind": "U", "BackupCompression": "9",
    "BuildDate": ")" + k.buildDate + R"(", "VersionMatch": 150
  },
  "Records": [
    {"Type": "BeginUninstallSection"},
    {"Type": "BeginComponent", "Text": "Main"},
    {"Type": "SetComponentVersion", "Param": 150, "Text": "5.1"},
    {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\Tracer\\%V%\\Components\\Main", "Data": "RootDir", "SourcePath": "TRACER.EXE"},
    {"Type": "CreateUninstallData"},
    )" + k.records + R"(
    {"Type": "InstallPackedFile", "Name": "kit.txt", "Data": "%ROOTDIR%\\KIT.TXT", "File": "files/kit.txt"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\Quillfen\\Tracer\\Seen"},
    {"Type": "SetRegistryValue", "ValueType": 1, "Name": "State", "Data": "%INSTALLSTATE%"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "%PACKAGEKEY%"},
    {"Type": "SetUninstallDataValue", "Name": "UninstallData"},
    {"Type": "SetRegistryValue", "ValueType": 1, "Name": "PackageBuildDate", "Data": ")" +
           k.buildDate + R"("},
    {"Type": "SetRegistryValue", "ValueType": 1, "Name": "PackageType", "Data": ")" + k.kind + R"("}
  ]
})";
}

class InstallDriverTest : public ::testing::Test {
protected:
    TempMachine machine;
    TempFolder work;

    void SetUp() override {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Tracer\\5.1\\Components\\Main", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "RootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Tracer"), 10);
        RegCloseKey(k);
        ASSERT_TRUE(CreateDirectoryA("C:\\Tracer", nullptr));
        ASSERT_TRUE(CreateDirectoryA("C:\\PKG", nullptr));
        WriteHostFile(machine.host("drive_c/Tracer/TRACER.EXE"), "the product");
        ASSERT_EQ(std::system(("mkdir -p " + work.path() + "/files").c_str()), 0);
        WriteHostFile(work.path() + "/files/kit.txt", "installed by the kit");
        CloseRegistryDatabase();
    }

    // Packs the kit as C:\PKG\<file>; its Windows path.
    std::string Pack(const Kit& kit, const std::string& file = "KIT.SWI") {
        WriteHostFile(work.path() + "/kit.json", Manifest(kit));
        CommandResult r = RunProgram(Bin("setwright-pack"), {work.path() + "/kit.json", "-o", machine.host("drive_c/PKG/" + file)});
        EXPECT_EQ(r.status, 0) << r.errors;
        return "C:\\PKG\\" + file;
    }
    CommandResult Install(const std::vector<std::string>& args, const std::string& input = "",
                          const std::vector<std::string>& env = {}) {
        std::remove(LogPath().c_str());
        std::vector<std::string> all = {"SETWRIGHT_LOG=" + LogPath()};
        all.insert(all.end(), env.begin(), env.end());
        return RunProgram(Bin("Setwright.exe"), args, machine.prefix(), input, all);
    }
    CommandResult InstallQuietly(const std::string& package) { return Install({"-QuietInstallFile", package}); }
    std::string LogPath() const { return work.path() + "/run.log"; }
    std::string Log() const { return testing_support::HostFileExists(LogPath()) ? ReadHostFile(LogPath()) : ""; }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    std::string Snapshot() {
        CommandResult r = RunProgram(Bin("setwright-machine"), {"snapshot"}, machine.prefix());
        EXPECT_EQ(r.status, 0) << r.errors;
        return r.output;
    }
    std::string Machine(const std::vector<std::string>& args) {
        return RunProgram(Bin("setwright-machine"), args, machine.prefix()).output;
    }
    // The install state the last run recorded.
    std::string SeenState() {
        std::string data;
        DWORD type = 0;
        if (ReadRegistryValue(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Tracer\\Seen", "State", &type, &data) != ERROR_SUCCESS)
            return "(none)";
        CloseRegistryDatabase();
        return data.c_str();
    }
    static constexpr const char* PackageKey = "HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages\\KIT";
};

TEST_F(InstallDriverTest, FirstInstallRegistersThePackageAndWritesItsUninstallData) {
    Kit kit;
    WriteHostFile(work.path() + "/files/program.txt", "a newer program");
    WriteHostFile(work.path() + "/files/shared.dll", "a new shared library");
    // The new shared file is kept in the uninstall data as its release, which carries no
    // saved content of its own.
    kit.records = R"({"Type": "ReplacePackedFile", "Name": "program.txt", "Data": "%ROOTDIR%\\TRACER.EXE", "File": "files/program.txt"},
    {"Type": "ExtractTempFile", "ValueSize": 2, "Name": "shared.dll", "Data": "%ROOTDIR%\\SHARED.DLL", "Text": "1.0", "File": "files/shared.dll"},)";
    CommandResult r = InstallQuietly(Pack(kit));
    ASSERT_EQ(r.status, 0) << Log();
    EXPECT_EQ(SeenState(), "0");
    EXPECT_EQ(ReadHostFile(machine.host("drive_c/Tracer/KIT.TXT")), "installed by the kit");
    EXPECT_EQ(ReadHostFile(machine.host("drive_c/Tracer/TRACER.EXE")), "a newer program");
    EXPECT_EQ(ReadHostFile(machine.host("drive_c/Tracer/SHARED.DLL")), "a new shared library");
    const std::string data = Machine({"reg", "query", PackageKey, "UninstallData"});
    EXPECT_NE(data.find("C:\\Tracer\\Backups\\KIT.SWU"), std::string::npos) << data;
    EXPECT_TRUE(Logged("uninstall data written to C:\\Tracer\\Backups\\KIT.SWU")) << Log();
    // The uninstall data reads back whole: the undo record of the new file, and the saved
    // copy of the replaced one holding its old bytes.
    CommandResult inspected =
        RunProgram(Bin("setwright-inspect"), {"--json", machine.host("drive_c/Tracer/Backups/KIT.SWU")});
    ASSERT_EQ(inspected.status, 0) << inspected.errors;
    const nlohmann::json j = nlohmann::json::parse(inspected.output);
    EXPECT_EQ(j["Container"]["Verdict"], "sound");
    bool removesNew = false, savesOld = false;
    const std::string old = "the product";
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(old.data()), static_cast<uInt>(old.size())));
    for (const auto& record : j["Records"]) {
        if (record["Type"] == "DeleteFile" && record["Data"] == "C:\\Tracer\\KIT.TXT") removesNew = true;
        if (record["Type"] == "RestoreFile" && record["Data"] == "C:\\Tracer\\TRACER.EXE") {
            savesOld = true;
            EXPECT_EQ(record["Packed"]["Size"], old.size());
            EXPECT_EQ(record["Packed"]["Crc32"], crc);
        }
    }
    EXPECT_TRUE(removesNew) << inspected.output;
    EXPECT_TRUE(savesOld) << inspected.output;
}

// A package without the uninstaller copy leaves nothing behind once uninstalled: its
// files, values, registration, uninstall data and the folder that holds it all go.
TEST_F(InstallDriverTest, UninstallAfterAFirstInstallLeavesTheMachineAsBefore) {
    const std::string package = Pack(Kit{});
    const std::string before = Snapshot();
    ASSERT_EQ(InstallQuietly(package).status, 0) << Log();
    ASSERT_NE(Differences(before, Snapshot()), "");
    CommandResult r = Install({"-s", "Tracer\\5.1\\KIT"});
    ASSERT_EQ(r.status, 0) << Log();
    EXPECT_EQ(Differences(before, Snapshot()), "");
}

// The installed copy is found and taken away in the same run; its build date against the
// new one gives the install state the package sees.
TEST_F(InstallDriverTest, ReinstallFindsTheInstalledCopyAndItsBuildOrder) {
    struct Case {
        const char* newDate;
        const char* state;
    };
    const Case cases[] = {{"2026-12-01", "2"}, {"2026-12-24", "1"}, {"2026-01-31", "3"}};
    for (const Case& c : cases) {
        Kit first;
        ASSERT_EQ(InstallQuietly(Pack(first)).status, 0) << Log();
        Kit again;
        again.buildDate = c.newDate;
        CommandResult r = InstallQuietly(Pack(again, "AGAIN.SWI"));
        ASSERT_EQ(r.status, 0) << c.newDate << "\n" << Log();
        EXPECT_EQ(SeenState(), c.state) << c.newDate;
        EXPECT_TRUE(Logged("installed copy found (C:\\Tracer\\Backups\\KIT.SWU), install state " + std::string(c.state)))
            << Log();
        // One registration, of the new build.
        const std::string installed = Machine({"reg", "query", PackageKey, "PackageBuildDate"});
        EXPECT_NE(installed.find(c.newDate), std::string::npos) << installed;
        EXPECT_EQ(ReadHostFile(machine.host("drive_c/Tracer/KIT.TXT")), "installed by the kit");
    }
}

TEST_F(InstallDriverTest, AnInstalledCopyWithoutBuildDateIsTheSameBuildAndOneWithoutDataIsNone) {
    const std::string package = Pack(Kit{});
    ASSERT_EQ(InstallQuietly(package).status, 0) << Log();
    Machine({"reg", "delete", PackageKey, "PackageBuildDate"});
    ASSERT_EQ(InstallQuietly(package).status, 0) << Log();
    EXPECT_EQ(SeenState(), "2");

    // Uninstall data that is gone: not installed, and the package installs over it.
    ASSERT_EQ(std::system(("chmod -R u+w " + machine.host("drive_c/Tracer/Backups") + " && rm " +
                           machine.host("drive_c/Tracer/Backups/KIT.SWU")).c_str()),
              0);
    ASSERT_EQ(InstallQuietly(package).status, 0) << Log();
    EXPECT_EQ(SeenState(), "0");
    EXPECT_TRUE(Logged("is gone; installing as new")) << Log();
}

// Ends before any change: the message, the exit code, and the machine exactly as before.
TEST_F(InstallDriverTest, RunsThatCannotStartLeaveTheMachineUntouched) {
    const std::string package = Pack(Kit{});
    const std::string damaged = machine.host("drive_c/PKG/DAMAGED.SWI");
    std::string bytes = ReadHostFile(machine.host("drive_c/PKG/KIT.SWI"));
    bytes[bytes.size() / 2] ^= 0x5A;
    WriteHostFile(damaged, bytes);
    const std::string lockedKit = Pack(Kit{}, "LOCKED.SWI");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
        int status;
    };
    const std::string holder = Bin("setwright-machine");
    const Case cases[] = {
        {"missing file", {"-QuietInstallFile", "C:\\PKG\\NONE.SWI"}, "message 11006 ", 2},
        {"damaged package", {"-QuietInstallFile", "C:\\PKG\\DAMAGED.SWI"}, "message 11008 ", 2},
        {"product missing", {"-QuietInstallFile", package}, "message 11011 ", 2},
    };
    // The product is removed for the last case only: first the cases that need it there.
    for (const Case& c : cases) {
        if (std::string(c.what) == "product missing") {
            Machine({"reg", "delete", "HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Tracer\\5.1"});
        }
        const std::string start = Snapshot();
        CommandResult r = Install(c.args);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << Log();
        EXPECT_TRUE(Logged(c.message)) << c.what << "\n" << Log();
        EXPECT_EQ(Differences(start, Snapshot()), "") << c.what;
    }

    // A package file held open by another program.
    Machine({"reg", "set", "HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Tracer\\5.1\\Components\\Main", "RootDir", "C:\\Tracer"});
    std::string start = Snapshot();
    std::remove(LogPath().c_str());
    CommandResult held = RunProgram(holder, {"hold", "C:\\PKG\\LOCKED.SWI", "--", Bin("Setwright.exe"), "-QuietInstallFile", lockedKit},
                                    machine.prefix(), "", {"SETWRIGHT_LOG=" + LogPath()});
    EXPECT_EQ(held.status, 2) << Log();
    EXPECT_TRUE(Logged("message 11053 ")) << Log();
    EXPECT_EQ(Differences(start, Snapshot()), "");

    // The installation lock.
    ASSERT_EQ(Install({"-Muskox"}).status, 0);
    start = Snapshot();
    CommandResult locked = InstallQuietly(package);
    EXPECT_EQ(locked.status, 2);
    EXPECT_TRUE(Logged("message 11058 ")) << Log();
    EXPECT_EQ(Differences(start, Snapshot()), "");
}

// A write that the machine refuses in the middle of the run (a read-only host drive): the
// run rolls back, names the file, and ends with exit code 2.
TEST_F(InstallDriverTest, AWriteRefusedMidRunRollsBack) {
    Kit kit;
    kit.records = R"({"Type": "InstallPackedFile", "Name": "kit.txt", "Data": "%ROOTDIR%\\EARLY.TXT", "File": "files/kit.txt"},
    {"Type": "InstallPackedFile", "Name": "kit.txt", "Data": "Z:\\tmp\\SETWRIGHT-REFUSED.TXT", "File": "files/kit.txt"},)";
    const std::string package = Pack(kit);
    const std::string before = Snapshot();
    CommandResult r = InstallQuietly(package);
    EXPECT_EQ(r.status, 2) << Log();
    EXPECT_TRUE(Logged("message 11072 answer 1: An error was detected while installing")) << Log();
    EXPECT_TRUE(Logged("message 11025 ")) << Log();
    EXPECT_TRUE(Logged("rollback done"));
    EXPECT_FALSE(testing_support::HostFileExists("/tmp/SETWRIGHT-REFUSED.TXT"));
    EXPECT_EQ(Differences(before, Snapshot()), "");
}

// A component the package needs but the product lacks ends the run before any change.
TEST_F(InstallDriverTest, AMissingComponentEndsBeforeAnyChange) {
    Kit kit;
    kit.records = R"({"Type": "BeginComponent", "Text": "Viewer"},
    {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\Tracer\\%V%\\Components\\Viewer", "Data": "RootDir", "SourcePath": "VIEWER.EXE"},
    {"Type": "InstallPackedFile", "Name": "kit.txt", "Data": "%ROOTDIR%\\VIEW.TXT", "File": "files/kit.txt"},
    {"Type": "BeginComponent", "Text": "Main"},)";
    const std::string package = Pack(kit);
    const std::string before = Snapshot();
    CommandResult r = InstallQuietly(package);
    EXPECT_EQ(r.status, 2) << Log();
    EXPECT_TRUE(Logged("message 11013 ")) << Log();
    EXPECT_EQ(Differences(before, Snapshot()), "");
}

// An AbortInstall record rolls the run back; its status code becomes the exit code.
TEST_F(InstallDriverTest, PackageAbortRollsBackAndEndsWithItsCode) {
    struct Case {
        unsigned code;
        int status;
    };
    const Case cases[] = {{0, 0}, {7, 7}, {65535, 5}, {70000, 5}};
    for (const Case& c : cases) {
        Kit kit;
        kit.records = R"({"Type": "InstallPackedFile", "Name": "kit.txt", "Data": "%ROOTDIR%\\EARLY.TXT", "File": "files/kit.txt"},
    {"Type": "AbortInstall", "ValueSize": )" + std::to_string(c.code) + R"(, "Phase": "E"},)";
        const std::string package = Pack(kit);
        const std::string before = Snapshot();
        CommandResult r = InstallQuietly(package);
        EXPECT_EQ(r.status, c.status) << c.code << "\n" << Log();
        EXPECT_TRUE(Logged("rollback done")) << c.code;
        EXPECT_EQ(Differences(before, Snapshot()), "") << c.code;
    }
}

// Until the list uninstall can take a product's Mendkits away, a Rollupkit rolls back
// with the Mendkits message rather than install over them.
TEST_F(InstallDriverTest, RollupkitWhoseMendkitsRemainRollsBack) {
    Kit kit;
    kit.kind = "Rollupkit";
    const std::string package = Pack(kit);
    // An installed Mendkit of the product whose uninstall command cannot start.
    const std::string mendkit = "HKEY_LOCAL_MACHINE\\Software\\Quillfen\\Setwright\\Tracer\\5.1\\Installed Packages\\MEND";
    Machine({"reg", "set", mendkit, "DisplayName", "Tracer Mendkit"});
    Machine({"reg", "set", mendkit, "PackageType", "Mendkit"});
    Machine({"reg", "set", mendkit, "UninstallString", "C:\\NOWHERE\\QFUnSetwright.EXE -s Tracer\\5.1\\MEND"});
    const std::string before = Snapshot();
    CommandResult r = InstallQuietly(package);
    EXPECT_EQ(r.status, 2) << Log();
    EXPECT_TRUE(Logged("list uninstall: Tracer Mendkit ended with 255")) << Log();
    EXPECT_TRUE(Logged("install failed (-88)")) << Log();
    EXPECT_FALSE(Logged("message 11025 ")) << Log();
    EXPECT_EQ(Differences(before, Snapshot()), "");
}

// Packages older than format 2.0.0 are asked about here; the answer No installs nothing.
TEST_F(InstallDriverTest, OlderPackagesAreAskedAndToldOfCompletion) {
    Kit old;
    old.format = "1.0.0";
    const std::string package = Pack(old);
    const std::string before = Snapshot();
    CommandResult declined = Install({"-InstallFile", package}, "n\n", {"SETWRIGHT_UI=console"});
    EXPECT_EQ(declined.status, 0) << Log();
    EXPECT_NE(declined.output.find("The above Extrakit is about to be installed onto your computer."), std::string::npos)
        << declined.output;
    EXPECT_NE(declined.output.find("Do you wish to continue?"), std::string::npos);
    EXPECT_TRUE(Logged("installation not confirmed"));
    EXPECT_EQ(Differences(before, Snapshot()), "");

    CommandResult accepted = Install({"-InstallFile", package}, "y\n\n", {"SETWRIGHT_UI=console"});
    EXPECT_EQ(accepted.status, 0) << Log() << accepted.output;
    EXPECT_NE(accepted.output.find("Installation of Tracer Test Kit has completed successfully."), std::string::npos)
        << accepted.output;
    // Installed again: the question speaks of the installed copy.
    CommandResult again = Install({"-InstallFile", package}, "n\n", {"SETWRIGHT_UI=console"});
    EXPECT_NE(again.output.find("This Extrakit has already been installed onto your computer."), std::string::npos)
        << again.output;

    // Format 2.0.0 and later ask their own questions.
    Kit current;
    current.name = "NEWER";
    CommandResult quiet = Install({"-InstallFile", Pack(current, "NEWER.SWI")}, "\n", {"SETWRIGHT_UI=console"});
    EXPECT_EQ(quiet.status, 0) << Log();
    EXPECT_EQ(quiet.output.find("about to be installed"), std::string::npos) << quiet.output;
}

// A silent install of an older package answers the readme question itself: the readme
// is opened.
TEST_F(InstallDriverTest, SilentOlderPackageOpensItsReadme) {
    Kit old;
    old.format = "1.0.0";
    old.records = R"({"Type": "DeclareReadme", "Data": "%ROOTDIR%\\KIT.TXT"},)";
    ASSERT_EQ(InstallQuietly(Pack(old)).status, 0) << Log();
    EXPECT_TRUE(Logged("question 11042 answered 6")) << Log();
    EXPECT_TRUE(Logged("completion with readme C:\\Tracer\\KIT.TXT answered 6")) << Log();
}

// The status line names a program as it will run, its variables expanded.
TEST_F(InstallDriverTest, StatusLineShowsTheProgramAsItRuns) {
    Kit kit;
    kit.records = R"({"Type": "RunProgram", "Options": 0, "Text": "%ROOTDIR%\\TRACER.EXE /index"},)";
    CommandResult r = Install({"-InstallFile", Pack(kit)}, "\n", {"SETWRIGHT_UI=console"});
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_NE(r.output.find("Running C:\\Tracer\\TRACER.EXE /index ..."), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("%ROOTDIR%"), std::string::npos) << r.output;
}

// A restart asked for by the package happens after a successful run only.
TEST_F(InstallDriverTest, RestartOnlyAfterSuccess) {
    Kit kit;
    kit.records = R"({"Type": "RequestReboot"},)";
    ASSERT_EQ(InstallQuietly(Pack(kit)).status, 0) << Log();
    EXPECT_TRUE(Logged("restart of Windows")) << Log();

    Kit failing;
    failing.name = "FAILS";
    failing.records = R"({"Type": "RequestReboot"},
    {"Type": "AbortInstall", "ValueSize": 9, "Phase": "E"},)";
    EXPECT_EQ(InstallQuietly(Pack(failing, "FAILS.SWI")).status, 9);
    EXPECT_FALSE(Logged("restart of Windows")) << Log();
}

}  // namespace
