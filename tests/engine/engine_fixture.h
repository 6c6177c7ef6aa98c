// Records, headers and components made in memory for the engine tests, in a throw-away
// machine; fatal reports become exceptions that a test can expect.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "description/records.h"
#include "support/test_support.h"

namespace engine_test {

struct FatalReport {
    int exitCode;
    std::string text;
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A package header (product "Tracer" 5.1, package "PKG", mode 'B') with one component
    // "Main" whose root folder is C:\APP (created).
    PackageHeader* header = nullptr;
    Component* main = nullptr;

    // A zero-filled record of type with Header and Component set, Phase 'N', Origin 'I'.
    ActionRecord* Record(winapi::DWORD type);
    // Links records in order and returns the first.
    static ActionRecord* Link(const std::vector<ActionRecord*>& records);
    static std::vector<ActionRecord*> ToVector(ActionRecord* first);
    static char* Dup(const std::string& text);

    std::string Host(const std::string& windowsPath) const;
    void PutFile(const std::string& windowsPath, const std::string& content);
    std::string FileText(const std::string& windowsPath) const;
    bool Exists(const std::string& windowsPath) const;

    // Writes a package file C:\PACKAGE.DAT whose packed members hold these contents (in
    // order), makes it PackagePath, and gives each member's offset and length.
    struct Packed {
        winapi::DWORD offset, length;
    };
    std::vector<Packed> MakePackage(const std::vector<std::string>& contents);
    // Creates the uninstall data file of the header (C:\APP\Backups\PKG.SWU) through the
    // CreateUninstallData operation; it stays open as OpenDescriptionHandle.
    void StartUninstallData();

    // The canonical digest of the machine (setwright-machine snapshot).
    std::string Snapshot() const;
    // Sets a value below HKEY_LOCAL_MACHINE (the key made as needed) to exactly these bytes.
    void SetRegistryBytes(const std::string& key, const char* name, winapi::DWORD type, const std::string& bytes);

    testing_support::TempMachine* machine = nullptr;
};

}  // namespace engine_test
