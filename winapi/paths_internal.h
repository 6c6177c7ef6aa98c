// Internal to winapi/: the pieces of path resolution that files, short names and
// sharing share. Nothing outside the layer should include this.
#pragma once
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/types.h"

namespace winapi::pathint {

// A Windows path made absolute and free of "." and ".." (lexically, no file access).
struct ParsedPath {
    char drive = 0;            // upper-case letter; 0 for a UNC path
    char driveAsWritten = 0;   // the letter in the case the text gave it
    std::string server, share; // UNC root, as written
    std::vector<std::string> parts;  // components below the root, as written (ANSI)
    bool trailingSlash = false;      // the text ended with a separator
};

// Parses and normalises a Windows path against the current directories. "\\?\" and
// "\??\" prefixes are dropped ("\\?\UNC\s\x" is "\\s\x"); '/' counts as '\'; trailing dots
// and blanks of components are dropped as Windows does; ".." stops at the root.
// Returns 0 or the Windows error (ERROR_PATH_NOT_FOUND for an empty text,
// ERROR_INVALID_NAME, ERROR_BAD_PATHNAME, ERROR_FILENAME_EXCED_RANGE).
DWORD ParseWindowsPath(std::string_view path, ParsedPath* out);

// "C:\a\b", "C:\" for the root, "\\server\share\a"; a trailing backslash when asked.
std::string FormatParsed(const ParsedPath& p, bool withTrailingSlash = false);

// Host folder of a drive letter (the real path of its dosdevices link), false when the
// letter is not mapped or its target is not a folder.
bool DriveHostRoot(char letter, std::string* root);

// Host folder of a network share (this computer's shares through the registry, other
// servers under <prefix>/unc). serverOut/shareOut receive the names as found.
// Returns 0, ERROR_BAD_NETPATH or ERROR_BAD_NET_NAME.
DWORD ShareHostRoot(const std::string& server, const std::string& share, std::string* root,
                    std::string* serverOut, std::string* shareOut, bool* readOnly);

// Whether host path `path` (absolute, real) lies in folder `root` (absolute, real).
bool InsideFolder(const std::string& path, const std::string& root);

// Finds the entry of host folder `dir` whose Windows name equals `ansiName` without case,
// or whose short name does; *hostName receives the entry's host (UTF-8) name.
// When found under the spelling asked for, *exact is set and *exactLstat holds its lstat.
bool FindEntry(const std::string& dir, const std::string& ansiName, std::string* hostName,
               struct stat* exactLstat = nullptr, bool* exact = nullptr);

// Windows name of a host entry; false when it has no usable Windows form (not
// representable in the code page, or holding characters Windows names cannot hold).
bool WindowsNameOf(const std::string& hostName, std::string* ansi);

// Splits a host path into folder and last name ("/a/b" -> "/a", "b").
void SplitHostPath(const std::string& host, std::string* dir, std::string* name);

// Windows error for an errno value of a file operation.
DWORD ErrnoToError(int err);

// Whether host `path` is the current directory of some drive of this process.
bool IsCurrentDirectory(const std::string& hostPath);

// Character step over ANSI text in the machine code page (double-byte aware).
size_t NextCharIndex(std::string_view s, size_t i);

// Whether c may not appear in a Windows file name (wildcards excluded).
bool InvalidNameChar(unsigned char c);

}  // namespace winapi::pathint
