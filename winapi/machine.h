// The machine prefix: the host folder that holds a simulated Windows machine (drives,
// registry database, live objects), which machine this process works on, and the
// machine facts the rest of the layer reads (OS, code page, locale, drive letters).
#pragma once
#include <string>
#include "winapi/types.h"

namespace winapi {

// The host folder of the machine this process works on. Chosen on first use: the folder
// given to SetMachinePrefix, else $SETWRIGHT_PREFIX, else ~/.setwright. A missing
// default prefix (~/.setwright) is created as `setwright-machine init` makes it; a named
// prefix that does not exist is used as it is (calls then fail as on an empty machine).
const std::string& MachinePrefix();
void SetMachinePrefix(const std::string& hostFolder);
std::string DefaultMachinePrefix();
// A number that changes whenever the process's machine changes, for caches of the
// machine's facts: cheaper to compare than the prefix itself.
unsigned MachinePrefixGeneration();
// The folder MachinePrefix() would use, without creating a missing default prefix.
std::string SelectedMachinePrefix();
bool MachineExists(const std::string& hostFolder);  // has registry.db and dosdevices/

enum class OsKind { Win95, Win98, NT4, NT5 };

struct MachineOptions {
    OsKind os = OsKind::NT5;
    UINT codePage = 1252;
    bool japanese = false;  // user locale: Japanese (0x411) or English (0x409)
    std::string computerName = "SETWRIGHT";
};

// Applies one option of `setwright-machine init` ("--os" win95|win98|nt4|nt5,
// "--codepage" 1252|932, "--locale" english|japanese, "--computer-name" NAME of at most
// 15 characters); false for an unknown option or value.
bool ParseMachineOption(const std::string& option, const std::string& value, MachineOptions* options);

// Creates a standard machine in hostFolder. When the folder already holds a machine,
// nothing is changed and *existed is set. Returns false with *error on failure.
bool InitMachine(const std::string& hostFolder, const MachineOptions& options, bool* existed,
                 std::string* error);

// Machine facts, read from the machine's registry once per process (ReloadMachineConfig
// reads them again, for tools and tests that change them).
OsKind MachineOs();
bool MachineIsNT();
UINT MachineCodePage();
bool MachineJapaneseLocale();
std::string MachineComputerName();
void ReloadMachineConfig();

// Drive letters whose host folders accept writes although they lie outside the prefix
// (Z: is read-only unless made writable). Which host folders a machine may change is
// the host user's decision: it is kept in the prefix's settings file ("WritableDrives=Z"),
// which no Windows path reaches, never in the machine's registry, which packages write.
bool DriveWritable(char letter);
// Changes that setting for one letter; false with *error.
bool SetDriveWritable(char letter, bool writable, std::string* error);

// Puts what the machine holds on disk: the registry's write-ahead log into its database,
// then one sync of the file system that holds the prefix (its drives with it). For the
// end of a run that reports success; false when a step failed.
bool SyncMachineToDisk();

// Host folders of the prefix.
std::string RegistryDatabasePath();  // <prefix>/registry.db
std::string DosDevicesFolder();       // <prefix>/dosdevices
std::string UncFolder();              // <prefix>/unc
std::string RunFolder();              // <prefix>/run, created on demand
std::string SettingsFilePath();       // <prefix>/settings

// Key of the layer's own settings for the machine.
constexpr const char* kMachineSettingsKey = "Software\\Setwright\\Machine";

}  // namespace winapi
