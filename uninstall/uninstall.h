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
