// Registry text files (.reg) of the machine's registry: export in the REGEDIT4 format and
// import of REGEDIT4 and "Windows Registry Editor Version 5.00" files, for
// `setwright-machine reg export/import/query`.
//
// Encoding: texts of the registry are ANSI in the machine code page, and so is an
// exported file: its bytes are the stored bytes (no BOM, CRLF line ends, as regedit wrote
// REGEDIT4 files). On import a REGEDIT4 file is taken as those bytes; a version 5.00 file
// is UTF-16LE (with its BOM, as regedit writes it) or UTF-8 and is converted to ANSI,
// including the UTF-16LE data of its hex(1), hex(2) and hex(7) values. A UTF-8 BOM makes
// any file UTF-8.
//
// Export format, one block per key, keys in enumeration order (names without case, depth
// first), values in creation order, empty keys included (so an export imports back to the
// same tree):
//   REGEDIT4
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\X]
//   @="default"                       REG_SZ ending in its one NUL (\\ and \" escaped)
//   "Count"=dword:0000002a             REG_DWORD of 4 bytes
//   "Blob"=hex:00,01,02                REG_BINARY; long data wrapped as regedit does
//   "Path"=hex(2):25,53,...            REG_EXPAND_SZ; hex(7) REG_MULTI_SZ; hex(N) type N (hex)
// A REG_SZ that is not exactly one NUL-terminated line (no NUL, inner NULs, CR or LF) is
// written as hex(1) so that its bytes come back unchanged; so is a REG_DWORD of another size
// (hex(4)). Key names are written from the root with the stored spellings
// (HKEY_CLASSES_ROOT keys appear under HKEY_LOCAL_MACHINE\SOFTWARE\Classes). Names are
// written quoted like texts; a value or key name containing CR, LF or ']' at the end of a
// key name cannot be written faithfully in this format (regedit has the same limit).
// Double-byte characters (code page 932) are a lead byte and a possible trail byte
// (IsDoubleByteAt); a lone lead byte is a byte of its own, so a text that ends in one
// comes back unchanged. A REG_SZ with a lone lead byte right before a quote is written
// as hex(1) (the quote's escaping backslash would be read as a trail byte); a value name
// like that cannot be written faithfully.
//
// Import: "[KEY]" creates or opens a key, "[-KEY]" deletes it with its subtree (a missing
// key is no error), "name"=- and @=- delete a value, lines ending in '\' continue hex data,
// ';' starts a comment line, CRLF or LF. A NUL inside a key or value name is an error. Roots: HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,
// HKEY_USERS, HKEY_CLASSES_ROOT (= HKLM\SOFTWARE\Classes) and HKLM, HKCU, HKU, HKCR. The
// whole text is parsed first (a syntax error changes nothing) and applied in one
// transaction (an error while applying changes nothing either). Errors name the line.
#pragma once
#include <string>

#include "winapi/types.h"

namespace winapi {

// Exports keyPath ("HKEY_LOCAL_MACHINE\\Software\\X", empty = HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER and HKEY_USERS) with everything below it.
bool ExportRegistryText(const std::string& keyPath, std::string* text, std::string* error);

// Imports a .reg text into the registry.
bool ImportRegistryText(const std::string& text, std::string* error);

// Splits "HKEY_CURRENT_USER\\Software\\X" (or "HKCU\\Software\\X") into the root handle and
// the subkey path ("Software\\X"; empty for a root alone). False for an unknown root.
bool SplitRegistryPath(const std::string& path, HKEY* root, std::string* subKey);

}  // namespace winapi
