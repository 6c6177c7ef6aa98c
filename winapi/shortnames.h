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
// exclusive flock on the folder. The folder index (folder_index.h) hands the names out
// and keeps them.
#pragma once
#include <string>
#include <string_view>

namespace winapi::shortname {

// Whether an ANSI name is a valid 8.3 name as it stands.
bool IsValidShortName(std::string_view ansi);

// The upper-cased base (up to six bytes) and extension (up to three) of the short form.
void ShortNameParts(std::string_view ansi, std::string* base, std::string* ext);

// BASE~N.EXT, the base cut (on a character boundary) so that BASE~N has at most 8 bytes.
std::string MakeShortName(const std::string& base, const std::string& ext, unsigned n);

// The extended attribute that keeps an assigned short name.
constexpr const char* kShortNameXattr = "user.SWSHORT";

// Whether a stored short name is one that the long name could have been given.
bool StoredFits(const std::string& stored, const std::string& longAnsi);

// Whether c is a byte no short name holds beyond those no Windows name holds.
bool NotInShortName(unsigned char c);

}  // namespace winapi::shortname
