// End to end: a 'B' package built by setwright-pack, installed by Setwright.exe
// (-QuietInstallFile) in a copy of one prepared machine; then a fault at every operation of
// each class in turn: each run either succeeds as the clean run did, or fails and leaves
// the machine exactly as it was before (setwright-machine snapshot).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::RunProgram;
using testing_support::TempFolder;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

std::string Installer() { return testing_support::BinFolder() + "/Setwright.exe"; }

// The manifest of a Tracer package of that name whose records (JSON, after the
// BeginComponent of the product's component Main, found at C:\WINDOWS) are given. The
// package registers itself (its installed-package key and its Add/Remove Programs entry)
// and takes the product's own entry over.
std::string Manifest(const std::string& name, const std::string& description, const std::string& records) {
    return R"({
  "FormatVersion": "3.0.2",
  "Header": {
    "PackageName": ")" + name + R"(", "PackageDescription": ")" + description + R"(", "ProductName": "Tracer",
    "ProductVersion": "5.1", "PackageKindWord": "Extrakit", "BackupComponent": "Main",
    "UninstallDataMode": "B", "BackupCompression": "9", "RestoreAttributes": "R", "BuildDate": "2026-12-01",
    "UninstallEntryMode": "R", "UninstallEntryKind": "U", "ProductUninstallKey": "Quillfen Tracer 5.1"
  },
  "Records": [
    {"Type": "BeginComponent", "Text": "Main"},
    {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\Tracer\\%V%\\Components\\Main", "Data": "RootDir", "SourcePath": ""},
)" + records + R"(
  ]
})";
}

const std::string kManifest = Manifest("E2E", "Tracer End-to-End Extrakit", R"(
    {"Type": "CreateUninstallData", "Phase": "S"},
    {"Type": "If", "Param": 16, "Text": "MARKER.TXT", "SourcePath": ""},
    {"Type": "CreateDirectory", "Data": "Tracer"},
    {"Type": "InstallPackedFile", "Name": "new.txt", "Data": "Tracer\\NEW.TXT", "File": "files/new.txt", "Attributes": 32},
    {"Type": "InstallPackedFile", "Name": "ro.txt", "Data": "RO.TXT", "File": "files/ro.txt", "Attributes": 33},
    {"Type": "ReplacePackedFile", "Name": "rep.txt", "Data": "REP.TXT", "File": "files/rep.txt"},
    {"Type": "RemoveFileToData", "Data": "DEL.TXT"},
    {"Type": "MoveFile", "Name": "MOVE.TXT", "Data": "Tracer\\MOVED.TXT"},
    {"Type": "ExtractTempFile", "ValueSize": 2, "Name": "staged.dll", "Data": "Tracer\\STAGED.DLL", "Text": "1.0", "File": "files/staged.dll"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\Quillfen\\Tracer\\New"},
    {"Type": "SetRegistryValue", "Options": 0, "ValueType": 1, "Name": "Path", "Data": "%ROOTDIR%\\Tracer"},
    {"Type": "SetRegistryValue", "Options": 0, "ValueType": 4, "Name": "Count", "Data": {"hex": "07000000"}},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\Quillfen\\Tracer"},
    {"Type": "SetRegistryValue", "Options": 0, "ValueType": 1, "Name": "Version", "Data": "5.1"},
    {"Type": "EndIf"})");

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// Lines of a that b lacks, for failure messages.
std::string Missing(const std::string& a, const std::string& b) {
    std::string out;
    std::set<std::string> lb = Lines(b);
    for (const std::string& line : Lines(a))
        if (!lb.count(line)) out += "  " + line + "\n";
    return out;
}

// The snapshot without the last-write times of files and the data of the registration's
// install date: what a run makes has the time of that run.
std::string WithoutFileTimes(const std::string& snapshot) {
    std::string out;
    std::istringstream in(snapshot);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("file ", 0) == 0) line = line.substr(0, line.rfind(' '));
        // The registration's install date is the time of the run.
        const size_t date = line.find(" \"InstallDate\" ");
        if (line.rfind("value ", 0) == 0 && date != std::string::npos) line = line.substr(0, date + 14);
        out += line + "\n";
    }
    return out;
}

class InstallSequenceTest : public ::testing::Test {
protected:
    TempFolder work;
    std::string base;

    void SetUp() override {
        base = work.path() + "/base";
        {
            TempMachine machine;
            const std::string c = machine.host("drive_c/WINDOWS/");
            WriteHostFile(c + "MARKER.TXT", "marker");
            WriteHostFile(c + "RO.TXT", "read-only old");
            WriteHostFile(c + "REP.TXT", "replace me");
            WriteHostFile(c + "DEL.TXT", "delete me");
            WriteHostFile(c + "MOVE.TXT", "move me");
            ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
            HKEY k = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Tracer", 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &k, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(k, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("5.0"), 4);
            RegCloseKey(k);
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Tracer\\5.1\\Components\\Main", 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(k, "RootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\WINDOWS"), 11);
            RegCloseKey(k);
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                      "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillfen Tracer 5.1", 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(k, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\TRACER\\UNSETUP.EXE"), 21);
            RegCloseKey(k);
            ASSERT_TRUE(CreateDirectoryA("C:\\PKG", nullptr));
            const std::string files = work.path() + "/manifest/files/";
            ASSERT_EQ(std::system(("mkdir -p " + files).c_str()), 0);
            WriteHostFile(files + "new.txt", "a new file");
            WriteHostFile(files + "ro.txt", "over the read-only file");
            WriteHostFile(files + "rep.txt", "the replacement");
            WriteHostFile(files + "staged.dll", "a staged copy");
            WriteHostFile(work.path() + "/manifest/pkg.json", kManifest);
            auto packed = RunProgram(testing_support::BinFolder() + "/setwright-pack",
                                     {work.path() + "/manifest/pkg.json", "-o", machine.host("drive_c/PKG/E2E.PKG")});
            ASSERT_EQ(packed.status, 0) << packed.errors;
            ASSERT_EQ(std::system(("cp -a " + machine.prefix() + " " + base).c_str()), 0);
        }
    }

    // A fresh copy of the prepared machine.
    std::string FreshMachine(const std::string& name) {
        std::string prefix = work.path() + "/" + name;
        std::system(("rm -rf " + prefix).c_str());
        EXPECT_EQ(std::system(("cp -a " + base + " " + prefix).c_str()), 0);
        return prefix;
    }
    // What a restart of the machine does to the renames a run scheduled.
    void Reboot(const std::string& prefix) {
        auto r = RunProgram(testing_support::BinFolder() + "/setwright-machine", {"reboot"}, prefix);
        EXPECT_EQ(r.status, 0) << r.errors;
    }
    std::string Snapshot(const std::string& prefix) {
        auto r = RunProgram(testing_support::BinFolder() + "/setwright-machine", {"snapshot"}, prefix);
        EXPECT_EQ(r.status, 0) << r.errors;
        return r.output;
    }
    int Install(const std::string& prefix, const std::string& fault = "", const std::string& log = "") {
        std::vector<std::string> env;
        if (!fault.empty()) env.push_back("SETWRIGHT_FAULT=" + fault);
        if (!log.empty()) env.push_back("SETWRIGHT_LOG=" + log);
        auto r = RunProgram(Installer(), {"-QuietInstallFile", "C:\\PKG\\E2E.PKG"}, prefix, "", env);
        return r.status;
    }
};

TEST_F(InstallSequenceTest, CleanRunAndAFaultAtEveryOperationOfEachClass) {
    const std::string before = Snapshot(base);
    std::string prefix = FreshMachine("clean");
    ASSERT_EQ(Install(prefix, "", work.path() + "/clean.log"), 0);
    // The log names each record with its target, result and undo.
    const std::string log = testing_support::ReadHostFile(work.path() + "/clean.log");
    for (const char* line : {"record InstallPackedFile C:\\WINDOWS\\RO.TXT: done, undo RemoveInstalledFile",
                             "record ReplacePackedFile C:\\WINDOWS\\REP.TXT: done, undo RestoreFile",
                             "record MoveFile C:\\WINDOWS\\Tracer\\MOVED.TXT: done, undo MoveFile",
                             "record SetRegistryValue Version: done, undo SetRegistryValue",
                             "record SetRegistryValue Path: done, undo DeleteRegistryValue"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const std::string after = WithoutFileTimes(Snapshot(prefix));
    const std::string c = prefix + "/drive_c/WINDOWS/";
    EXPECT_EQ(testing_support::ReadHostFile(c + "Tracer/NEW.TXT"), "a new file");
    EXPECT_EQ(testing_support::ReadHostFile(c + "RO.TXT"), "over the read-only file");
    EXPECT_EQ(testing_support::ReadHostFile(c + "REP.TXT"), "the replacement");
    EXPECT_EQ(testing_support::ReadHostFile(c + "Tracer/MOVED.TXT"), "move me");
    EXPECT_EQ(testing_support::ReadHostFile(c + "Tracer/STAGED.DLL"), "a staged copy");
    EXPECT_FALSE(testing_support::HostFileExists(c + "DEL.TXT"));
    EXPECT_TRUE(testing_support::HostFileExists(c + "Backups/E2E.SWU"));
    EXPECT_NE(after.find("Path"), std::string::npos) << after;
    // The product's own entry is taken over by the finish.
    EXPECT_NE(after.find("-WrapperMode \"Quillfen Tracer 5.1\""), std::string::npos) << after;
    ASSERT_NE(after, before);

    const char* classes[] = {"file-create", "file-write",     "file-move",       "file-delete", "attribute-set",
                             "dir-create",  "registry-write", "registry-delete", "dir-remove"};
    int failedRuns = 0, runs = 0;
    for (const char* cls : classes) {
        int cleanInARow = 0, n = 1;
        for (; n <= 120 && cleanInARow < 10; ++n) {
            std::string fault = std::string(cls) + ":" + std::to_string(n);
            std::string run = FreshMachine("sweep");
            const std::string logPath = work.path() + "/sweep.log";
            std::remove(logPath.c_str());
            int status = Install(run, fault, logPath);
            ++runs;
            std::string exact = Snapshot(run);
            // A finished run that left work for the restart (a copy or a backup that
            // could not be placed or deleted now) is judged after the restart.
            if (status == 0 && WithoutFileTimes(exact) != after) {
                Reboot(run);
                exact = Snapshot(run);
            }
            const std::string state = WithoutFileTimes(exact);
            if (status == 0) {
                if (state == after) {
                    ++cleanInARow;
                    continue;
                }
                cleanInARow = 0;
                // A registry write that fails drops its value: the run lacks exactly what
                // that write made and holds nothing the clean run does not. A readme that
                // cannot be written is no failure either.
                // Attributes that cannot be set are not a failure of the run; a read-only
                // backup whose attributes cannot be cleared stays, also after the restart.
                const std::string lacking = Missing(after, state), extra = Missing(state, after);
                const std::string c = cls;
                auto withoutAttributes = [](const std::string& line) { return line.substr(0, line.rfind(' ')); };
                std::set<std::string> lackingFiles, extraFiles;
                for (const std::string& line : Lines(lacking)) lackingFiles.insert(withoutAttributes(line));
                for (const std::string& line : Lines(extra)) extraFiles.insert(withoutAttributes(line));
                bool explained = true;
                for (const std::string& line : Lines(lacking + extra)) {
                    const bool readme = line.find("\\Backups\\README.TXT") != std::string::npos;
                    const bool oldValue = c == "registry-write" && Lines(WithoutFileTimes(before)).count(line.substr(2));
                    const bool dropped = c == "registry-write" && lacking.find(line) != std::string::npos;
                    const bool attributes = c == "attribute-set" && lackingFiles.count(withoutAttributes(line)) &&
                                            extraFiles.count(withoutAttributes(line));
                    const bool backup = c == "attribute-set" && line.find(".tmp ") != std::string::npos &&
                                        extra.find(line) != std::string::npos;
                    // A dropped value has no undo record: the uninstall data is shorter by it.
                    const bool data = c == "registry-write" && line.find("\\Backups\\E2E.SWU ") != std::string::npos;
                    if (!readme && !oldValue && !dropped && !attributes && !backup && !data) explained = false;
                }
                EXPECT_TRUE(explained) << fault << " succeeded differently; lacking:\n" << lacking << "extra:\n" << extra;
            } else {
                cleanInARow = 0;
                ++failedRuns;
                const std::string runLog = testing_support::ReadHostFile(logPath);
                if (runLog.find("job:") == std::string::npos) {
                    // The fault hit the program's own start (its working folder): exit code 3,
                    // before any record ran.
                    EXPECT_EQ(status, 3) << fault << "\n" << runLog;
                } else {
                    EXPECT_EQ(status, 2) << fault;
                    // A failed silent run is diagnosed from its log: the rollback is in it.
                    EXPECT_NE(runLog.find("rollback done"), std::string::npos) << fault;
                }
                EXPECT_TRUE(exact == before) << fault << " failed and left changes; lacking:\n"
                                             << Missing(before, exact) << "extra:\n" << Missing(exact, before);
            }
        }
        EXPECT_EQ(cleanInARow, 10) << cls << ": the sweep did not reach the end of the clean run";
        std::printf("fault sweep %s: N from 1 to %d, the last with an effect %d\n", cls, n - 1, n - 11);
    }
    EXPECT_GT(failedRuns, 10);
    std::printf("fault sweep: %d runs, %d failed and rolled back\n", runs, failedRuns);
}

// Runs the check refuses leave the machine as it was, with their exit codes: a target in
// use (6), a file another installed package updated (2), a drive without the space the
// run needs (3).
TEST_F(InstallSequenceTest, RefusedRunsLeaveTheMachineUntouched) {
    const std::string machineTool = testing_support::BinFolder() + "/setwright-machine";
    const struct {
        const char* name;
        std::vector<std::string> setup;  // a setwright-machine command, or none
        std::vector<std::string> prefixCommand;
        int exitCode;
        const char* message;  // the message the run log names
    } cases[] = {
        {"in use", {}, {machineTool, "hold", "C:\\WINDOWS\\REP.TXT", "--"}, 6, "message 11053"},
        {"owned",
         {"reg", "set", "HKLM\\Software\\Quillfen\\Setwright\\Tracer\\5.1\\Updated Files\\Main", "REP.TXT",
          "31323334353637384f5448455200", "--type", "binary"},
         {},
         2,
         "message 11061"},
        {"disk short",
         {"reg", "set", "HKLM\\Software\\Setwright\\Machine\\Drives\\C", "FreeBytes", "4096"},
         {},
         3,
         "message 11016"},
    };
    for (const auto& c : cases) {
        const std::string prefix = FreshMachine("refused");
        if (!c.setup.empty()) {
            auto set = RunProgram(machineTool, c.setup, prefix);
            ASSERT_EQ(set.status, 0) << c.name << ": " << set.errors;
        }
        const std::string before = Snapshot(prefix);
        std::vector<std::string> command = c.prefixCommand;
        command.insert(command.end(), {Installer(), "-QuietInstallFile", "C:\\PKG\\E2E.PKG"});
        const std::string program = command.front();
        command.erase(command.begin());
        const std::string logPath = work.path() + "/refused.log";
        std::remove(logPath.c_str());
        auto run = RunProgram(program, command, prefix, "", {"SETWRIGHT_LOG=" + logPath});
        EXPECT_EQ(run.status, c.exitCode) << c.name << ": " << run.output << run.errors;
        const std::string log = testing_support::ReadHostFile(logPath);
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(Snapshot(prefix), before) << c.name;
    }
}

// Staged targets that are held while the run commits, on Windows NT and 98: on NT an
// image is swapped out at once (the old file goes at the restart), a file held without
// sharing and a copy marked to wait for the restart (0x1000) are replaced at the restart
// through PendingFileRenameOperations; on 98 all three go through WININIT.INI.
TEST_F(InstallSequenceTest, HeldStagedTargetsAreCompletedByTheRestart) {
    const std::string machineTool = testing_support::BinFolder() + "/setwright-machine";
    const std::string files = work.path() + "/held/files/";
    ASSERT_EQ(std::system(("mkdir -p " + files).c_str()), 0);
    for (const char* name : {"image.dll", "plain.dll", "later.dll"}) WriteHostFile(files + name, std::string("new ") + name);
    // 0x401: an update judged without the version test; 0x1002: a new file, at the restart.
    WriteHostFile(work.path() + "/held/pkg.json", Manifest("HELD", "Tracer Held Files Extrakit", R"(
    {"Type": "ExtractTempFile", "ValueSize": 1025, "Name": "image.dll", "Data": "IMAGE.DLL", "Text": "2.0", "File": "files/image.dll"},
    {"Type": "ExtractTempFile", "ValueSize": 1025, "Name": "plain.dll", "Data": "PLAIN.DLL", "Text": "2.0", "File": "files/plain.dll"},
    {"Type": "ExtractTempFile", "ValueSize": 4098, "Name": "later.dll", "Data": "LATER.DLL", "Text": "2.0", "File": "files/later.dll"})"));
    const struct {
        const char* os;
        const char* imageAtOnce;  // IMAGE.DLL before the restart
        const char* pendingIn;    // where the snapshot shows what is pending
    } cases[] = {
        {"nt5", "new image.dll", "PendingFileRenameOperations"},
        {"win98", "old image", "file C:\\WINDOWS\\WININIT.INI "},
    };
    for (const auto& k : cases) {
        const std::string prefix = work.path() + "/held-" + k.os;
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"init", "--os", k.os},
              std::vector<std::string>{"reg", "set", "HKLM\\Software\\Quillfen\\Tracer", "Version", "5.0"},
              std::vector<std::string>{"reg", "set", "HKLM\\Software\\Quillfen\\Tracer\\5.1\\Components\\Main",
                                       "RootDir", "C:\\WINDOWS"}}) {
            auto made = RunProgram(machineTool, command, prefix);
            ASSERT_EQ(made.status, 0) << k.os << ": " << made.errors;
        }
        const std::string c = prefix + "/drive_c/WINDOWS/";
        WriteHostFile(c + "IMAGE.DLL", "old image");
        WriteHostFile(c + "PLAIN.DLL", "old plain");
        ASSERT_EQ(std::system(("mkdir -p " + prefix + "/drive_c/PKG").c_str()), 0);
        auto packed = RunProgram(testing_support::BinFolder() + "/setwright-pack",
                                 {work.path() + "/held/pkg.json", "-o", prefix + "/drive_c/PKG/HELD.PKG"});
        ASSERT_EQ(packed.status, 0) << packed.errors;
        auto run = RunProgram(machineTool,
                              {"hold", "--image", "C:\\WINDOWS\\IMAGE.DLL", "--", machineTool, "hold",
                               "C:\\WINDOWS\\PLAIN.DLL", "--", Installer(), "-QuietInstallFile", "C:\\PKG\\HELD.PKG"},
                              prefix);
        ASSERT_EQ(run.status, 0) << k.os << ": " << run.output << run.errors;
        EXPECT_EQ(testing_support::ReadHostFile(c + "IMAGE.DLL"), k.imageAtOnce) << k.os;
        EXPECT_EQ(testing_support::ReadHostFile(c + "PLAIN.DLL"), "old plain") << k.os;
        EXPECT_FALSE(testing_support::HostFileExists(c + "LATER.DLL")) << k.os;
        EXPECT_NE(Snapshot(prefix).find(k.pendingIn), std::string::npos) << k.os;

        Reboot(prefix);
        EXPECT_EQ(testing_support::ReadHostFile(c + "IMAGE.DLL"), "new image.dll") << k.os;
        EXPECT_EQ(testing_support::ReadHostFile(c + "PLAIN.DLL"), "new plain.dll") << k.os;
        EXPECT_EQ(testing_support::ReadHostFile(c + "LATER.DLL"), "new later.dll") << k.os;
        std::string after = Snapshot(prefix);
        EXPECT_EQ(after.find(k.pendingIn), std::string::npos) << k.os;
        for (char& ch : after) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(after.find(".tmp "), std::string::npos) << k.os << ": no staged or swapped-out copy is left:\n" << after;
    }
}

// The same package carried by a self-installing copy of the program: the same machine
// afterwards.
TEST_F(InstallSequenceTest, SelfInstallingCopyInstallsTheSame) {
    if (!testing_support::FitsAsPackageStub(Installer())) GTEST_SKIP() << "program too large to carry a package";
    std::string plain = FreshMachine("plain");
    ASSERT_EQ(Install(plain), 0);
    const std::string expected = WithoutFileTimes(Snapshot(plain));
    const std::string exe = work.path() + "/E2E.exe";
    auto packed = RunProgram(testing_support::BinFolder() + "/setwright-pack",
                             {work.path() + "/manifest/pkg.json", "-o", exe, "--self-installing", "--stub",
                              Installer()});
    ASSERT_EQ(packed.status, 0) << packed.errors;
    std::string prefix = FreshMachine("self");
    auto r = RunProgram(exe, {}, prefix);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(WithoutFileTimes(Snapshot(prefix)), expected);
}

}  // namespace
