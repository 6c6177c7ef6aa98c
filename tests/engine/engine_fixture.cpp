/*
 * Gives each engine test a machine of its own and an engine state that does not depend on the test
 * before it. SetUp makes the machine, resets the engine's global variables and builds one header
 * with one component, which the records made later point to. Files and registry values are written
 * through the Windows calls of that machine, while file contents and snapshots are read from
 * outside them. TearDown closes the files that are still open before it deletes the machine they
 * lie on.
 */
#include "engine_fixture.h"

#include <cstring>

#include "compress/gzip.h"
#include "description/container.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace engine_test {

namespace {
// The exception keeps a fatal report from ending the test process and carries its code and text to
// the test. A null text becomes an empty one, as std::string cannot hold null.
void ThrowFatal(int exitCode, const char* text) { throw FatalReport{exitCode, text ? text : ""}; }
}  // namespace

void EngineTest::SetUp() {
    // The machine comes first because later steps, such as creating C:\APP, act on it.
    machine = new testing_support::TempMachine();
    FatalReportHandler = ThrowFatal;
    UninstallMode = 0;
    UninstallJob = 0;
    CancelState = 0;
    SilentMode = 1;
    // The globals outlive a test when several run in one process. A list left by an earlier test
    // would otherwise appear behind the undo records of this one.
    UndoList = nullptr;
    DescriptionBase = 0;
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    DescriptionFileName[0] = 0;
    UninstallDataPath[0] = 0;
    PackagePath[0] = 0;
    SetCompressionLevel(5);
    ResetBackupNames();
    header = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    header->ProductName = Dup("Tracer");
    header->ProductTitle = Dup("Quillfen Tracer");
    header->ProductVersion = Dup("5.1");
    header->ProductVersionKey = Dup("5.1");
    header->ProductKey = Dup("Software\\Quillfen\\Tracer\\5.1");
    header->PackageName = Dup("PKG");
    header->PackageDescription = Dup("Tracer Test Extrakit");
    // Names the component whose root folder receives the Backups folder with the uninstall data.
    // It has to match a component that has a folder, or the data file cannot be made.
    header->BackupComponent = Dup("Main");
    header->UninstallDataMode = 'B';
    header->BackupCompression = '9';
    header->RestoreAttributes = 'R';
    header->PackageKind = 'I';
    main = FindOrAddComponent(header, "Main");
    main->RootFolder = Dup("C:\\APP");
    main->Key = Dup("Software\\Quillfen\\Tracer\\5.1\\Main");
    main->Version = Dup("5.1.2");
    ASSERT_TRUE(CreateDirectoryA("C:\\APP", nullptr));
}

void EngineTest::TearDown() {
    ClosePackageFile();
    DiscardPreviousUninstallData();
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    FatalReportHandler = nullptr;
    CancelState = 0;
    UninstallMode = 0;
    delete machine;
}

ActionRecord* EngineTest::Record(DWORD type) {
    ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
    r->Type = type;
    r->Header = header;
    // The header and component are shared, not copied: a root folder changed later applies to
    // records made earlier.
    r->Component = main;
    r->Phase = 'N';
    r->Resolved = '-';
    r->Origin = 'I';
    return r;
}

ActionRecord* EngineTest::Link(const std::vector<ActionRecord*>& records) {
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list. The Next of
    // the last record is left as it is.
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i]->Next = records[i + 1];
    return records.empty() ? nullptr : records[0];
}

std::vector<ActionRecord*> EngineTest::ToVector(ActionRecord* first) {
    std::vector<ActionRecord*> v;
    for (ActionRecord* r = first; r; r = r->Next) v.push_back(r);
    return v;
}

char* EngineTest::Dup(const std::string& text) { return DuplicateText(text.c_str()); }

std::string EngineTest::Host(const std::string& windowsPath) const { return WindowsToHostPath(windowsPath); }

void EngineTest::PutFile(const std::string& windowsPath, const std::string& content) {
    // CREATE_ALWAYS empties an existing file, so loops can reuse a path. The parent folder must
    // exist, and a file held without sharing cannot be rewritten.
    HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << windowsPath;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    CloseHandle(h);
}

std::string EngineTest::FileText(const std::string& windowsPath) const {
    // Reading the host file goes past the sharing rules of the machine, so tests can check a
    // target while they still hold it exclusively.
    return testing_support::ReadHostFile(Host(windowsPath));
}

bool EngineTest::Exists(const std::string& windowsPath) const { return FileExists(windowsPath.c_str()); }

std::vector<EngineTest::Packed> EngineTest::MakePackage(const std::vector<std::string>& contents) {
    std::vector<Packed> members;
    // A package left open by an earlier call has to be closed before the file of the same name is
    // written again.
    ClosePackageFile();
    CreateDirectoryA("C:\\SRC", nullptr);
    BufferedFile* f = OpenBufferedFile("C:\\PACKAGE.DAT", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                       nullptr);
    EXPECT_NE(f, INVALID_BUFFERED_FILE);
    BufferedFile* saved = OpenDescriptionHandle;
    // CompressIntoDescription takes no file argument and writes to this global handle. The package
    // is lent to it for the loop and the former handle is put back after that, as is the
    // compression level.
    OpenDescriptionHandle = f;
    WriteDescriptionTextHeader(f, InstallationKindText);
    const int level = CompressionLevel;
    SetCompressionLevel(PackageDataLevel);
    for (size_t i = 0; i < contents.size(); ++i) {
        std::string source = "C:\\SRC\\MEMBER" + std::to_string(i);
        PutFile(source, contents[i]);
        Packed m{};
        DWORD th, tl, attributes;
        EXPECT_EQ(CompressIntoDescription(&m.offset, &m.length, &th, &tl, &attributes, source.c_str()), 1);
        members.push_back(m);
    }
    WriteDescriptionByte(f, 0);
    EXPECT_EQ(SealDescription(f), 1);
    CloseBufferedFile(f);
    OpenDescriptionHandle = saved;
    SetCompressionLevel(level);
    std::strcpy(PackagePath, "C:\\PACKAGE.DAT");
    return members;
}

void EngineTest::StartUninstallData() {
    ActionRecord* r = Record(CreateUninstallData);
    CreateUninstallDataFile(r);
    ASSERT_NE(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
}

std::string EngineTest::Snapshot() const {
    // Another process takes the digest, so it shows what has reached the machine's folder and
    // nothing of the state in this process.
    auto r = testing_support::RunProgram(testing_support::BinFolder() + "/setwright-machine", {"snapshot"},
                                         machine->prefix());
    EXPECT_EQ(r.status, 0) << r.errors;
    return r.output;
}

void EngineTest::SetRegistryBytes(const std::string& key, const char* name, DWORD type, const std::string& bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The bytes go in without an added NUL, so a test can store text that is not terminated or a
    // DWORD given byte by byte.
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

}  // namespace engine_test
