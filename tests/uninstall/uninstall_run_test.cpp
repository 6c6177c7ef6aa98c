// The uninstall drivers through Setwright.exe in throw-away machines: a package installed
// by the install driver and taken away again leaves the machine as it was (files new,
// replaced, read-only, hidden and deleted, a folder made, a registry tree deleted, values
// set over old ones, a shortcut over an existing file, a shared DLL's count, the Add/Remove
// Programs entry), by each way of asking; bad input changes nothing; a fault at any
// operation of an uninstall leaves the installed state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "uninstall/machine_runs.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::CommandResult;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::WriteHostFile;

namespace {

// Every kind of change an uninstall must take back, in the Windows component's folder
// (C:\WINDOWS), so that no product has to be located.
const char* kManifest = R"({
  "FormatVersion": "3.0.2",
  "Header": {
    "PackageName": "UNI", "PackageDescription": "Tracer Uninstall Extrakit", "PackageDisplayName": "Tracer Uninstall Kit",
    "ProductName": "Tracer", "ProductTitle": "Quillfen Tracer", "ProductVersion": "5.1", "PackageKindWord": "Extrakit",
    "BackupComponent": "Windows", "UninstallDataMode": "B", "UninstallEntryMode": "R", "UninstallEntryKind": "U",
    "BackupCompression": "9", "RestoreAttributes": "R", "BuildDate": "2026-12-01", "VersionMatch": 150
  },
  "Records": [
    {"Type": "BeginUninstallSection"},
    {"Type": "BeginComponent", "Text": "Windows"},
    {"Type": "CreateUninstallData", "Phase": "S"},
    {"Type": "CreateDirectory", "Data": "Tracer"},
    {"Type": "InstallPackedFile", "Name": "new.txt", "Data": "Tracer\\NEW.TXT", "File": "files/new.txt", "Attributes": 32},
    {"Type": "ReplacePackedFile", "Name": "rep.txt", "Data": "REP.TXT", "File": "files/rep.txt"},
    {"Type": "ReplacePackedFile", "Name": "rep.txt", "Data": "RO.TXT", "File": "files/rep.txt"},
    {"Type": "ReplacePackedFile", "Name": "rep.txt", "Data": "HIDDEN.TXT", "File": "files/rep.txt"},
    {"Type": "RemoveFileToData", "Data": "DEL.TXT"},
    {"Type": "CreateShortcut", "Text": "Viewer", "Name": "%ROOTDIR%", "Data": "%ROOTDIR%\\Tracer\\NEW.TXT", "Extra": ["", "%ROOTDIR%"]},
    {"Type": "AddSharedDllRef", "Data": "%ROOTDIR%\\SHARED.DLL"},
    {"Type": "DeleteRegistryKeyTree", "Root": 200, "Data": "Software\\Quillfen\\Tracer\\Old"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "Software\\Quillfen\\Tracer\\Settings"},
    {"Type": "SetRegistryValue", "Options": 0, "ValueType": 1, "Name": "Mode", "Data": "new mode"},
    {"Type": "SetRegistryValue", "Options": 0, "ValueType": 4, "Name": "Count", "Data": {"hex": "07000000"}},
    {"Type": "SetRegistryValue", "Options": 0, "ValueType": 1, "Name": "Added", "Data": "%ROOTDIR%\\Tracer"}
  ]
})";

class UninstallRunTest : public uninstall_test::MachineRunTest {
protected:
    void SetUp() override {
        const std::string c = machine.host("drive_c/WINDOWS/");
        WriteHostFile(c + "REP.TXT", "replace me");
        WriteHostFile(c + "RO.TXT", "read-only old");
        WriteHostFile(c + "HIDDEN.TXT", "hidden old");
        WriteHostFile(c + "DEL.TXT", "delete me");
        WriteHostFile(c + "Viewer.lnk", "a file where the shortcut goes");
        WriteHostFile(c + "SHARED.DLL", "a shared library");
        ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
        ASSERT_TRUE(SetFileAttributesA("C:\\WINDOWS\\HIDDEN.TXT", FILE_ATTRIBUTE_HIDDEN));
        SetValue("Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", "C:\\WINDOWS\\SHARED.DLL", REG_DWORD,
                 std::string("\3\0\0\0", 4));
        SetValue("Software\\Quillfen\\Tracer\\Settings", "Mode", REG_SZ, std::string("old mode\0", 9));
        SetValue("Software\\Quillfen\\Tracer\\Settings", "Count", REG_DWORD, std::string("\1\0\0\0", 4));
        // A tree with every kind of value and a class.
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Tracer\\Old\\Sub", 0,
                                  const_cast<char*>("OldClass"), 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
        const char* old = "Software\\Quillfen\\Tracer\\Old";
        SetValue(old, "WithNul", REG_SZ, std::string("text\0", 5));
        SetValue(old, "WithoutNul", REG_SZ, "text");
        SetValue(old, "Percent", REG_SZ, std::string("%ROOTDIR%\\x %1 %%\0", 18));
        SetValue(old, "Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\x\0", 15));
        SetValue(old, "Number", REG_DWORD, std::string("\x2a\0\0\0", 4));
        SetValue(old, "Multi", REG_MULTI_SZ, std::string("a\0b c\0\0", 7));
        SetValue(old, "Binary", REG_BINARY, std::string("\0\1\2\xff", 4));
        SetValue(old, "", REG_SZ, std::string("default\0", 8));
        SetValue("Software\\Quillfen\\Tracer\\Old\\Sub", "Deep", REG_SZ, std::string("deep\0", 5));
        ASSERT_TRUE(CreateDirectoryA("C:\\PKG", nullptr));
        ASSERT_EQ(std::system(("mkdir -p " + scratch.path() + "/files").c_str()), 0);
        WriteHostFile(scratch.path() + "/files/new.txt", "a new file");
        WriteHostFile(scratch.path() + "/files/rep.txt", "the replacement");
        Pack(kManifest, "UNI.SWI");
        CloseRegistryDatabase();
    }
    void SetValue(const char* key, const char* name, DWORD type, const std::string& bytes) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        RegCloseKey(k);
    }
    // Setwright.exe with the answers of input on a console, or without a user interface.
    CommandResult RunAnswered(const std::vector<std::string>& args, const std::string& input,
                              std::vector<std::string> env = {}) {
        if (!input.empty()) env.push_back("SETWRIGHT_UI=console");
        return Run(args, env, "Setwright.exe", input);
    }
    CommandResult Install() { return Run({"-QuietInstallFile", "C:\\PKG\\UNI.SWI"}); }
    // The machine after a first package came and went: the uninstaller copy and the
    // installer's version stay by design.
    std::string Baseline() {
        EXPECT_EQ(Install().status, 0) << Log();
        EXPECT_EQ(Run({"-SilentUninstallFile", DataFile}).status, 0) << Log();
        return Snapshot("before");
    }
    static constexpr const char* DataFile = "C:\\WINDOWS\\Backups\\UNI.SWU";
};

TEST_F(UninstallRunTest, EveryChangeIsTakenBackByTheDataFileSilentOrAnsweredFromAPipe) {
    const std::string before = Baseline();
    struct Way {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    };
    const Way ways[] = {
        {"silent", {"-SilentUninstallFile", DataFile}, ""},
        {"answered", {"-UninstallFile", DataFile}, "y\n\n"},
    };
    for (const Way& way : ways) {
        ASSERT_EQ(Install().status, 0) << Log();
        const std::string during = Snapshot(std::string("during-") + way.name);
        // Installed: the shared library counted once more, the entry there.
        const std::string installed = ReadHostFile(during);
        EXPECT_NE(installed.find("Quillfen Setwright"), std::string::npos) << way.name;
        EXPECT_NE(installed.find("\"C:\\WINDOWS\\SHARED.DLL\" 4 4 "), std::string::npos) << installed;
        EXPECT_NE(installed.find("0x00000004"), std::string::npos) << way.name;
        CommandResult r = RunAnswered(way.args, way.input);
        EXPECT_EQ(r.status, 0) << way.name << "\n" << Log() << r.output;
        EXPECT_EQ(Diff(before, Snapshot(std::string("after-") + way.name)), "") << way.name << "\n" << Log();
        EXPECT_EQ(ReadHostFile(machine.host("drive_c/WINDOWS/REP.TXT")), "replace me");
        EXPECT_EQ(ReadHostFile(machine.host("drive_c/WINDOWS/Viewer.lnk")), "a file where the shortcut goes");
        if (way.input.size()) {
            EXPECT_NE(r.output.find("The Extrakit(s) named above are about to be uninstalled."), std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find("Uninstallation of Tracer Uninstall Extrakit has completed successfully"),
                      std::string::npos)
                << r.output;
        }
    }
}

TEST_F(UninstallRunTest, DeclinedOrBadInputChangesNothing) {
    const std::string before = Baseline();
    ASSERT_EQ(Install().status, 0) << Log();
    const std::string installed = Snapshot("installed");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string logged;
    };
    const Case cases[] = {
        {{"-UninstallFile", DataFile}, "n\n", 0, "confirmation 13001 answered 7"},
        {{"-u", "NoBackslash"}, "\n", 2, "message 13005 answer 1: The NoBackslash Extrakit is not installed."},
        {{"-s", "Tracer\\5.1\\NOTHERE"}, "", 0, "message 13005 answer 1: The Tracer\\5.1\\NOTHERE Extrakit"},
        {{"-UninstallFile", "C:\\WINDOWS\\Backups\\GONE.SWU"}, "\n", 2, "Unable to locate the uninstallation data file C:\\WINDOWS\\Backups\\GONE.SWU."},
        {{"-SilentUninstallFile", "C:\\WINDOWS\\Backups\\GONE.SWU"}, "", 0, "Unable to locate the uninstallation data file C:\\WINDOWS\\Backups\\GONE.SWU."},
        {{"-c", "NoBackslash"}, "\n", 2, "message 13006 answer 1: The component NoBackslash is not installed."},
        {{"-cc", "Tracer\\5.1\\Nothing"}, "", 2, "message 13006 answer 1: The component Tracer\\5.1 is not installed."},
        {{"-WrapperMode", "Quillfen Tracer 5.1", "-y"}, "", 2, "message 13007 "},
        {{"-u", std::string(200, 'k') + "\\x"}, "\n", 2, "message 13005 answer 1: The " + std::string(200, 'k')},
    };
    for (const Case& c : cases) {
        CommandResult r = RunAnswered(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << Log();
        EXPECT_TRUE(Logged(c.logged)) << c.args[0] << "\n" << Log();
        EXPECT_EQ(Diff(installed, Snapshot("now")), "") << c.args[0];
    }
}

TEST_F(UninstallRunTest, DamagedDataIsKeptInteractivelyAndMovedAsideSilently) {
    Baseline();
    ASSERT_EQ(Install().status, 0) << Log();
    const std::string data = machine.host("drive_c/WINDOWS/Backups/UNI.SWU");
    std::string bytes = ReadHostFile(data);
    bytes[bytes.size() / 2] ^= 0x55;
    std::remove(data.c_str());
    WriteHostFile(data, bytes);
    CommandResult kept = RunAnswered({"-UninstallFile", DataFile}, "\n");
    EXPECT_EQ(kept.status, 2) << Log();
    EXPECT_TRUE(Logged("The uninstallation data file has been damaged.")) << Log();
    EXPECT_EQ(ReadHostFile(data), bytes);

    CommandResult aside = Run({"-SilentUninstallFile", DataFile});
    EXPECT_EQ(aside.status, 0) << Log();
    EXPECT_TRUE(Logged("The uninstallation data file has been damaged.")) << Log();
    // The only copy of the backups is kept beside the registered path, which is free.
    EXPECT_FALSE(testing_support::HostFileExists(data));
    EXPECT_EQ(ReadHostFile(data + ".damaged"), bytes);
    EXPECT_TRUE(Logged("moved aside to C:\\WINDOWS\\Backups\\UNI.SWU.damaged")) << Log();
}

// A fault at any operation of an uninstall: a run that fails leaves the installed state, a
// run that finishes the uninstalled one (after the restart that carries out what it
// scheduled).
TEST_F(UninstallRunTest, AFaultAtEveryOperationLeavesEitherState) {
    const std::string before = Baseline();
    ASSERT_EQ(Install().status, 0) << Log();
    const std::string installed = Snapshot("installed");
    const std::string base = scratch.path() + "/installed-machine";
    ASSERT_EQ(std::system(("cp -a " + machine.prefix() + " " + base).c_str()), 0);
    int failed = 0, finished = 0;
    for (const char* kind : {"file-write", "file-create", "file-move", "file-delete", "registry-write",
                             "registry-delete", "dir-create", "dir-remove", "attribute-set"}) {
        // Up to the first ten runs in a row that the fault does not reach.
        for (int n = 1, clean = 0; n <= 100 && clean < 10; ++n) {
            ASSERT_EQ(std::system(("rm -rf " + machine.prefix() + " && cp -a " + base + " " + machine.prefix()).c_str()),
                      0);
            const std::string fault = std::string(kind) + ":" + std::to_string(n);
            CommandResult r = Run({"-SilentUninstallFile", DataFile}, {"SETWRIGHT_FAULT=" + fault});
            Machine({"reboot"});
            const std::string d = Diff(r.status == 0 ? before : installed, Snapshot("fault"));
            if (r.status == 0 && d.empty()) {
                ++clean;
                ++finished;
                continue;
            }
            clean = 0;
            if (r.status != 0) {
                ++failed;
                EXPECT_TRUE(r.status == 2 || r.status == 3) << fault << " exit " << r.status;
                EXPECT_EQ(d, "") << fault << " failed, and left a state other than the installed one\n" << Log();
                continue;
            }
            ++finished;
            // Failures that are not failures of the run: the registry actions' writes and
            // deletions (a value or key of the installed state stays, or one of the state
            // before is not made again), and a folder that cannot be removed. Such a fault
            // leaves that difference only.
            // Attributes that cannot be set are no failure either: a file then differs in
            // its attributes alone.
            const std::string k = kind;
            const char* allowed = k.rfind("registry-", 0) == 0 ? "key value" : k == "dir-remove" ? "dir" : "";
            auto withoutAttributes = [](const std::string& line) {
                const size_t time = line.rfind(' '), attributes = line.rfind(' ', time - 1);
                return line.substr(2, attributes - 2) + line.substr(time);
            };
            std::multiset<std::string> removed, added;
            bool explained = true;
            std::istringstream lines(d);
            for (std::string line; std::getline(lines, line);) {
                const std::string what = line.substr(2, line.find(' ', 2) - 2);
                if (k == "attribute-set" && what == "file") {
                    (line[0] == '-' ? removed : added).insert(withoutAttributes(line));
                    continue;
                }
                if (std::string(allowed).find(what) == std::string::npos) explained = false;
            }
            if (removed != added) explained = false;
            EXPECT_TRUE(explained) << fault << " finished, and left a state other than the uninstalled one:\n"
                                   << d << Log();
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(finished, 0);
}

}  // namespace
