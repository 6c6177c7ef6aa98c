// Uninstalls by the registered package key, through the installed uninstaller copy: a
// product in "C:\Program Files\My Product" (a blank in its name and folder) and a package
// name with a blank, removed by its registered UninstallString as the process start runs
// it, by "-s" and by "-u" answered from a pipe; and a Rollupkit that removes the product's
// Mendkits first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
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

constexpr char Product[] = "C:\\Program Files\\My Product";
constexpr char Installed[] = "Software\\Quillfen\\Setwright\\My Product\\5.1\\Installed Packages";
constexpr char Updated[] = "Software\\Quillfen\\Setwright\\My Product\\5.1\\Updated Components\\Main";

// A package of "My Product" 5.1 (whose own Add/Remove Programs entry is "My Product 5.1"),
// component Main located through the product's registry, that places the uninstaller copy, installs a file of its own, replaces the product's
// file and records itself as an update of the component.
std::string Manifest(const std::string& name, const std::string& kind) {
    return R"({
  "FormatVersion": "3.0.2",
  "Header": {
    "PackageName": ")" + name + R"(", "PackageDescription": "My Product )" + name + R"(", "PackageDisplayName": "My )" + name + R"(",
    "ProductName": "My Product", "ProductTitle": "My Product", "ProductVersion": "5.1", "PackageKindWord": ")" + kind + R"(",
    "BackupComponent": "Main", "UninstallDataMode": "B", "UninstallEntryMode": "R", "UninstallEntryKind": "U",
    "BackupCompression": "9", "RestoreAttributes": "R", "BuildDate": "2026-12-01", "VersionMatch": 150,
    "ProductUninstallKey": "My Product 5.1"
  },
  "Records": [
    {"Type": "BeginUninstallSection"},
    {"Type": "BeginComponent", "Text": "Main"},
    {"Type": "SetComponentVersion", "Param": 150, "Text": "5.1"},
    {"Type": "SetComponentLocation", "Name": "Software\\Quillfen\\My Product\\%V%\\Components\\Main", "Data": "RootDir", "SourcePath": "PRODUCT.EXE"},
    {"Type": "CreateUninstallData", "Phase": "S"},
    {"Type": "RegisterInstallerVersion"},
    {"Type": "InstallUninstaller"},
    {"Type": "InstallPackedFile", "Name": "own.txt", "Data": "%ROOTDIR%\\)" + name + R"(.TXT", "File": "files/own.txt"},
    {"Type": "ReplacePackedFile", "Name": "own.txt", "Data": "%ROOTDIR%\\PRODUCT.INI", "File": "files/own.txt"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "%PACKAGEKEY%"},
    {"Type": "SetUninstallDataValue", "Name": "UninstallData"},
    {"Type": "SetRegistryValue", "Options": 1, "ValueType": 1, "Name": "PackageType", "Data": ")" + kind + R"(", "Resolved": "R"},
    {"Type": "OpenRegistryKey", "Root": 200, "Name": "", "Data": "%SETWRIGHTKEY%\\Updated Components\\Main"},
    {"Type": "SetRegistryValue", "Options": 1, "ValueType": 1, "Name": ")" + name + R"(", "Data": "%ROOTDIR%\\Backups\\)" + name + R"(.SWU"}
  ]
})";
}

class PackageKeyTest : public uninstall_test::MachineRunTest {
protected:
    void SetUp() override {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\My Product\\5.1\\Components\\Main", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "RootDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(Product), sizeof Product);
        RegCloseKey(k);
        CreateDirectoryA(Product, nullptr);
        ASSERT_TRUE(CreateDirectoryA("C:\\PKG", nullptr));
        WriteHostFile(machine.host("drive_c/Program Files/My Product/PRODUCT.EXE"), "the product");
        WriteHostFile(machine.host("drive_c/Program Files/My Product/PRODUCT.INI"), "the product's settings");
        ASSERT_EQ(std::system(("mkdir -p " + scratch.path() + "/files").c_str()), 0);
        WriteHostFile(scratch.path() + "/files/own.txt", "installed by a package");
        CloseRegistryDatabase();
    }
    std::string PackKit(const std::string& name, const std::string& kind) {
        return Pack(Manifest(name, kind), "K" + std::to_string(++packed_) + ".SWI");
    }
    int Install(const std::string& name, const std::string& kind = "Extrakit") { return InstallFile(PackKit(name, kind)); }
    int InstallFile(const std::string& package) {
        CommandResult r = Run({"-QuietInstallFile", package});
        EXPECT_EQ(r.status, 0) << Log();
        return r.status;
    }
    std::string Value(const std::string& key, const char* name) {
        std::string bytes = uninstall_test::RegistryValue(key.c_str(), name).second;
        CloseRegistryDatabase();
        return bytes.c_str();
    }
    // Runs a stored command line as the process start runs it, in this machine; its exit
    // code.
    DWORD RunStored(const std::string& command) {
        std::remove(LogPath().c_str());
        setenv("SETWRIGHT_UI", "none", 1);
        setenv("SETWRIGHT_LOG", LogPath().c_str(), 1);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        std::string line = command;
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return 0xFFFFFFFF;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        unsetenv("SETWRIGHT_LOG");
        CloseRegistryDatabase();
        return code;
    }
    int packed_ = 0;
};

TEST_F(PackageKeyTest, ThePackageGoesByItsRegisteredCommandByKeyAndAnsweredFromAPipe) {
    const std::string key = std::string(Installed) + "\\MY KIT";
    const std::string package = PackKit("MY KIT", "Extrakit");
    // Before: after a first package came and went (the uninstaller copy and the installer
    // version stay; each install places the copy again).
    ASSERT_EQ(InstallFile(package), 0);
    ASSERT_EQ(Run({"-s", "My Product\\5.1\\MY KIT"}).status, 0) << Log();
    const std::string before = Snapshot("before");
    struct Way {
        const char* name;
        int kind;  // 0 the registered command, 1 "-s", 2 "-u" answered
    };
    for (const Way& way : {Way{"registered", 0}, Way{"silent", 1}, Way{"answered", 2}}) {
        ASSERT_EQ(InstallFile(package), 0) << way.name;
        const std::string command = Value(key, "UninstallString");
        EXPECT_EQ(command, "\"C:\\Program Files\\My Product\\QFUnSetwright.EXE\" -s \"My Product\\5.1\\MY KIT\"");
        EXPECT_EQ(ReadHostFile(machine.host("drive_c/Program Files/My Product/PRODUCT.INI")), "installed by a package");
        int status = -1;
        if (way.kind == 0) status = static_cast<int>(RunStored(command));
        if (way.kind == 1) status = Run({"-s", "My Product\\5.1\\MY KIT"}).status;
        if (way.kind == 2) {
            CommandResult r = Run({"-u", "My Product\\5.1\\MY KIT"}, {"SETWRIGHT_UI=console"}, "Setwright.exe", "y\n\n");
            status = r.status;
            EXPECT_NE(r.output.find("The Extrakit(s) named above are about to be uninstalled."), std::string::npos)
                << r.output;
        }
        EXPECT_EQ(status, 0) << way.name << "\n" << Log();
        std::string changed;
        std::istringstream lines(Diff(before, Snapshot(std::string("after-") + way.name)));
        for (std::string line; std::getline(lines, line);)
            if (line.find("\\QFUnSetwright.EXE ") == std::string::npos) changed += line + "\n";
        EXPECT_EQ(changed, "") << way.name;
        EXPECT_EQ(ReadHostFile(machine.host("drive_c/Program Files/My Product/PRODUCT.INI")), "the product's settings");
    }
}

// The product's own entry is taken over by the first package, left as it is by the second,
// and given back when the last one goes.
TEST_F(PackageKeyTest, TheProductsEntryIsTakenOverWhilePackagesAreInstalled) {
    const std::string entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\My Product 5.1";
    const std::string own = "\"C:\\Program Files\\My Product\\SETUP.EXE\" /remove";
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, entry.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "UninstallString", 0, REG_SZ, reinterpret_cast<const BYTE*>(own.c_str()),
                       static_cast<DWORD>(own.size() + 1));
        RegCloseKey(k);
        CloseRegistryDatabase();
    }
    const std::string wrapper = "\"C:\\Program Files\\My Product\\QFUnSetwright.EXE\" -WrapperMode \"My Product 5.1\"";
    ASSERT_EQ(Install("A"), 0);
    EXPECT_EQ(Value(entry, "UninstallString"), wrapper);
    EXPECT_EQ(Value(entry, "SetwrightUninstallString"), own);
    ASSERT_EQ(Install("B"), 0);
    EXPECT_EQ(Value(entry, "UninstallString"), wrapper);
    EXPECT_EQ(Value(entry, "SetwrightUninstallString"), own);
    ASSERT_EQ(Run({"-s", "My Product\\5.1\\A"}).status, 0) << Log();
    EXPECT_EQ(Value(entry, "UninstallString"), wrapper);
    ASSERT_EQ(Run({"-s", "My Product\\5.1\\B"}).status, 0) << Log();
    EXPECT_EQ(Value(entry, "UninstallString"), own);
    EXPECT_EQ(Value(entry, "SetwrightUninstallString"), "");
    EXPECT_EQ(Value(entry, "SetwrightProductName"), "");
}

// A Rollupkit first removes the product's Mendkits, each by its own registered command, and
// takes their values out of the component's update list.
TEST_F(PackageKeyTest, ARollupkitRemovesTheMendkitsFirst) {
    ASSERT_EQ(Install("M1", "Mendkit"), 0);
    ASSERT_EQ(Install("M2", "Mendkit"), 0);
    EXPECT_EQ(Value(Updated, "M1"), std::string(Product) + "\\Backups\\M1.SWU");
    ASSERT_EQ(Install("ROLL", "Rollupkit"), 0);
    EXPECT_TRUE(Logged("list uninstall: My M1 ended with 0")) << Log();
    EXPECT_TRUE(Logged("list uninstall: My M2 ended with 0")) << Log();
    EXPECT_EQ(Value(std::string(Installed) + "\\M1", "UninstallData"), "");
    EXPECT_EQ(Value(std::string(Installed) + "\\M2", "UninstallData"), "");
    EXPECT_EQ(Value(Updated, "M1"), "");
    EXPECT_EQ(Value(Updated, "M2"), "");
    EXPECT_EQ(Value(Updated, "ROLL"), std::string(Product) + "\\Backups\\ROLL.SWU");
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/Program Files/My Product/M1.TXT")));
    EXPECT_TRUE(testing_support::HostFileExists(machine.host("drive_c/Program Files/My Product/ROLL.TXT")));
}

// Uninstalling a Rollupkit also removes the Mendkits installed after it first; its own
// passes then run as a package uninstall, whatever the list uninstall's mode was.
TEST_F(PackageKeyTest, UninstallingARollupkitRemovesTheMendkitsFirst) {
    ASSERT_EQ(Install("ROLL", "Rollupkit"), 0);
    ASSERT_EQ(Install("M3", "Mendkit"), 0);
    CommandResult r = Run({"-s", "My Product\\5.1\\ROLL"});
    EXPECT_EQ(r.status, 0) << Log();
    EXPECT_TRUE(Logged("list uninstall: My M3 ended with 0")) << Log();
    EXPECT_LT(Log().find("My M3 ended"), Log().find("record DeleteFile C:\\Program Files\\My Product\\ROLL.TXT"))
        << Log();
    for (const char* name : {"M3", "ROLL"}) {
        EXPECT_EQ(Value(std::string(Installed) + "\\" + name, "UninstallData"), "") << name;
        EXPECT_FALSE(testing_support::HostFileExists(machine.host(std::string("drive_c/Program Files/My Product/") + name + ".TXT")));
    }
    EXPECT_EQ(ReadHostFile(machine.host("drive_c/Program Files/My Product/PRODUCT.INI")), "the product's settings");
}

// One Mendkit's data is held open: it cannot go (-88, 13055, exit code 2); the Rollupkit's
// own changes are rolled back, the held Mendkit stays installed and the other one is gone.
TEST_F(PackageKeyTest, ARollupkitWhoseMendkitStaysRollsItsOwnChangesBack) {
    ASSERT_EQ(Install("M1", "Mendkit"), 0);
    ASSERT_EQ(Install("M2", "Mendkit"), 0);
    const std::string package = PackKit("ROLL", "Rollupkit");
    std::remove(LogPath().c_str());
    CommandResult r = RunProgram(testing_support::BinFolder() + "/setwright-machine",
                                 {"hold", machine.host("drive_c/Program Files/My Product/Backups/M1.SWU"), "--",
                                  testing_support::BinFolder() + "/Setwright.exe", "-QuietInstallFile", package},
                                 machine.prefix(), "", {"SETWRIGHT_UI=none", "SETWRIGHT_LOG=" + LogPath()});
    EXPECT_EQ(r.status, 2) << Log();
    EXPECT_TRUE(Logged("install failed (-88)")) << Log();
    EXPECT_TRUE(Logged("message 13055 ")) << Log();
    EXPECT_NE(Value(std::string(Installed) + "\\M1", "UninstallData"), "");
    EXPECT_EQ(Value(std::string(Installed) + "\\M2", "UninstallData"), "");
    EXPECT_EQ(Value(std::string(Installed) + "\\ROLL", "UninstallData"), "");
    EXPECT_TRUE(testing_support::HostFileExists(machine.host("drive_c/Program Files/My Product/M1.TXT")));
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/Program Files/My Product/M2.TXT")));
    EXPECT_FALSE(testing_support::HostFileExists(machine.host("drive_c/Program Files/My Product/ROLL.TXT")));
}

}  // namespace
