// The registry of installed packages: the commands the uninstaller copy is started with,
// the registration records appended to a package before its registry pass, and the
// take-over and release of a product's own Add/Remove Programs entry (the wrapper entry).
#pragma once
#include <string>

#include "description/records.h"
#include "winapi/types.h"

// The installer key below HKEY_LOCAL_MACHINE and the parts of the layout below it.
constexpr char InstallerKey[] = "Software\\Quillfen\\Setwright";
constexpr char InstalledPackagesName[] = "Installed Packages";
constexpr char ArpUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char SetwrightKeyClass[] = "QFSetwright";

// A program path as the first token of a command line: in double quotes when it holds a
// blank, so that "C:\Program Files\..." cannot start C:\Program.exe.
std::string QuoteProgramPath(const char* path);
// One argument after the program: in double quotes (with the backslash-and-quote rules
// of the command-line splitter) when it holds a blank or a tab, or always with force.
std::string QuoteCommandArgument(const std::string& argument, bool force);
// The uninstaller's command line: program, the switch ("-s", "-u", "-cc", "-WrapperMode")
// and its one argument, quoted as above.
std::string FormatUninstallCommand(const char* uninstallerPath, const char* switchText, const std::string& argument,
                                   bool forceQuotes);
// The package key of the header below the installer key: ProductName, ProductVersionKey
// and PackageName joined by backslashes.
std::string PackageKeyArgument(const PackageHeader* header);
// The installed-package key of the header (below HKEY_LOCAL_MACHINE).
std::string InstalledPackageKeyPath(const PackageHeader* header);
// The name of the package's Add/Remove Programs entry: "Quillfen Setwright", the CRC-32 of
// ProductName in 8 lower-case hex digits, ProductVersion and PackageName, blank-separated.
std::string ArpEntryName(const PackageHeader* header);

// Appends the registration records to the end of list (only for UninstallEntryMode 'R'):
// the installed-package key is opened, its InstallDate, DisplayName and "-s"
// UninstallString set, and for UninstallEntryKind 'U' the Add/Remove Programs entry
// with its DisplayName and "-u" UninstallString. Every record's undo is written to the
// uninstall data, so the entries go with the package.
void AppendRegistrationRecords(ActionRecord* list);

// Takes the product's wrapper entry over while a package of the product is installed and
// releases it after the last one. 1 on success or nothing to do, 0 when the entry could
// not be opened or taken over.
int UpdateWrapperEntry(const PackageHeader* header);
int TakeOverWrapperEntry(const PackageHeader* header);
int ReleaseWrapperEntry(const PackageHeader* header);

// Copies up to count texts (stopping at the first null one) as a REG_MULTI_SZ text into
// buffer; the bytes used with the final NUL, 2 when nothing was copied. A capacity below
// 16 copies nothing.
winapi::DWORD BuildMultiString(const char* const* strings, int count, char* buffer, winapi::DWORD capacity);

// For a Rollupkit (RollupkitPackage set; else 0 at once): mode 0 uninstalls every installed
// Mendkit of the product (1 when all went, else 0); mode 1 removes their values from the
// product's "Updated Components" keys and returns 1.
int RollupkitMendkits(const PackageHeader* header, int mode);

// ---------------------------------------------------------------- commands of other runs

// A stored command with its program part quoted: an unquoted program path with blanks
// (written by older installs) is extended blank by blank until it names an existing
// file, as the process start finds it, so that the started program sees its own
// arguments. A quoted command, or one whose program is not found, comes back unchanged.
std::string CommandWithQuotedProgram(const std::string& command);
// Whether command starts a program with switchText as its first argument (ignoring case),
// and, when argument is given, that argument as its second (ignoring case).
bool CommandHasSwitch(const std::string& command, const char* switchText, const char* argument);

// ---------------------------------------------------------------- uninstall lists

// An entry of an uninstall list is an ActionRecord: Options 'Y' selected or 'N' not, Text
// the display name, Name the installed-package key name, Data the uninstall command; the
// head (the first entry) stands for the product itself and carries the Header it belongs
// to. Appended after *last (or made the list when *last is null); the new entry.
ActionRecord* AddUninstallEntry(ActionRecord** last, const char* displayName, const char* keyName,
                                const char* command, bool selected);
// Runs the uninstall commands of the selected entries after the head in list order, each
// as a process of its own, then the head's command when the run was not stopped. 1 when
// every selected entry uninstalled and the run was not stopped, else 0. interactive: a
// failure asks whether to go on, and the end is reported also without a failure. The
// caller's UninstallMode is in force again on return.
int UninstallPackageList(ActionRecord* list, bool interactive);
// Appends to *last an entry for every installed package of the product below the header's
// ProductName and ProductVersionKey that has a DisplayName and an UninstallString; only
// Mendkits ("PackageType" Mendkit) with mendkitsOnly.
void AddInstalledPackageEntries(const PackageHeader* header, ActionRecord** last, bool selected,
                                bool mendkitsOnly);

// ---------------------------------------------------------------- component commands

// The component's set-up key (below HKEY_LOCAL_MACHINE: "Software", "Quillfen", the
// product key path, "Wrapper", "Setup" and the component, joined by backslashes) opened
// with full access, or null.
winapi::HKEY OpenComponentSetupKey(const char* productKeyPath, const char* componentName);
// The operations of the RegisterUninstallCommand and UnregisterUninstallCommand records:
// the component's command taken over by this program's "-cc" command (counted in
// "InstalledPackages", the product's own kept in "SetwrightUninstallCommand"), and given
// back when the last package that took it over goes. Nothing happens when the component
// has no set-up key.
void RegisterComponentCommand(const ActionRecord* record);
void UnregisterComponentCommand(const ActionRecord* record);

// ---------------------------------------------------------------- wrapper mode

// Splits a REG_MULTI_SZ text of length bytes (its final NUL not counted) into at most
// maxCount pieces (0: no limit); their number. A text whose last piece is not ended by a
// NUL within length + 1 bytes gives 0 pieces.
int SplitMultiString(const char** pieces, int maxCount, const char* text, winapi::DWORD length);
