// Internal to winapi/: stable 8.3 short names of host files.
//
// A name that is already a valid 8.3 name (any letter case) is its own short name.
// Every other name gets BASE~N.EXT: BASE is the first six usable characters of the name
// before its last dot (blanks and dots removed, "+,;=[]" replaced by '_'), EXT the first
// three of the part after it, both upper-cased; BASE shrinks so that BASE~N stays within
// eight characters; N is the smallest number not taken by another entry of the folder
// (neither by a stored short name nor by a long name that is itself 8.3).
//
// The name is assigned when first asked for and kept in the extended attribute
// user.SWSHORT of the file (the short name as ANSI text), so the same file has the same
// short name in every call and every process, and a move carries it. On drives that
// refuse writes (and on file systems without extended attributes) nothing is stored:
// the names are then numbered in the order of the host names, stable while the folder
// does not change. Assignment in one folder is serialised between processes by an
// exclusive flock on the folder.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace winapi::shortname {

// Whether an ANSI name is a valid 8.3 name as it stands.
bool IsValidShortName(std::string_view ansi);

// The upper-cased base (up to six bytes) and extension (up to three) of the short form.
void ShortNameParts(std::string_view ansi, std::string* base, std::string* ext);

// BASE~N.EXT, the base cut (on a character boundary) so that BASE~N has at most 8 bytes.
std::string MakeShortName(const std::string& base, const std::string& ext, unsigned n);

// Short name (ANSI) of the entry hostName of host folder dir; empty when the entry has
// no usable Windows name.
std::string ShortNameOf(const std::string& dir, const std::string& hostName);

// Short names of every entry of a folder with a usable Windows name, by host name,
// assigning those still missing.
std::map<std::string, std::string> FolderShortNames(const std::string& dir);

// After an entry arrived in dir under hostName (move, rename): a stored short name that
// no longer belongs to the long name or that another entry of the folder already uses is
// dropped, so that a fresh one is assigned when next asked for.
void RecheckShortName(const std::string& dir, const std::string& hostName);

// Drops the stored short name of a file (for copies, which get their own).
void ForgetShortName(const std::string& hostPath);

}  // namespace winapi::shortname
