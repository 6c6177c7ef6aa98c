// Internal to winapi/: the pieces of path resolution that files, short names and
// sharing share. Nothing outside the layer should include this.
#pragma once
#include <sys/stat.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/host_fd.h"
#include "winapi/types.h"

namespace winapi::pathint {

// DOS device names: the last component of a drive, relative or rooted path (trailing
// dots and blanks dropped) is CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 before its first
// dot, in any case. "\\?\" paths and UNC paths never name devices.
enum class Device { None, Nul, Con, Other };

// A Windows path made absolute and free of "." and ".." (lexically, no file access).
struct ParsedPath {
    char drive = 0;            // upper-case letter; 0 for a UNC path
    char driveAsWritten = 0;   // the letter in the case the text gave it
    std::string server, share; // UNC root, as written
    std::vector<std::string> parts;  // components below the root, as written (ANSI)
    bool trailingSlash = false;      // the text ended with a separator
    Device device = Device::None;    // the path names a DOS device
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

// The drive whose host folder holds a real host path most closely (C: for the prefix's
// drive_c, Z: for anything else); false when none does.
bool DriveContaining(const std::string& realPath, char* letter, std::string* root);

// The drive table is read once per process and again when the dosdevices folder
// changes; this reads it again at the next use (after the layer changed a drive link).
void ForgetDriveTable();

// A root folder held open with its texts. A drive's is the drive table's entry, shared
// by every resolution through it (it stays open while one uses it, even when the table
// is read again meanwhile); a share's root has one of its own.
struct RootFolder {
    hostfd::UniqueFd fd;       // O_PATH descriptor of the folder
    std::string real;          // its real host path
    std::string windows;       // "C:" or "\\server\share" as found
    bool holdsPrefix = false;  // the machine prefix lies beneath: its own files are refused
};

// A drive's or share's root folder, open.
struct Root {
    int fd = -1;               // O_PATH descriptor of the root folder, held by folder
    std::shared_ptr<const RootFolder> folder;
    char drive = 0;            // upper-case letter, 0 for a share
    bool readOnly = false;     // writes are refused
    bool holdsPrefix = false;  // the machine prefix lies beneath: its own files are refused
    const std::string& real() const;     // its real host path ("" when none is open)
    const std::string& windows() const;  // "C:" or "\\server\share" as found
};

// A resolved path: the folder handle its last component lies in, and that component.
struct Location {
    Root root;
    hostfd::UniqueFd dirOwned;
    int dir = -1;               // folder of the last component (root.fd or dirOwned); -1 when missing
    struct stat dirSt = {};     // its fstat
    std::string name;           // host name of the last component; empty when the path is the root
    bool exists = false;        // the entry exists
    bool parentExists = false;  // every component but the last exists as a folder
    bool isLink = false;        // the entry is a symbolic link (the last component was not followed)
    struct stat st = {};        // the entry's lstat (of the link's target when followed)
    std::string windows;        // full Windows form, components as found
    std::string hostRel;        // host path below the root ("" for the root)
    ParsedPath parsed;
    int linksFollowed = 0;      // links the walk followed on the way
    std::string host() const;   // host path text (for messages and the few calls that need a name)
    bool isRoot() const { return name.empty(); }
    // The entry's name for the *at calls: "." for the root itself.
    const char* atName() const { return name.empty() ? "." : name.c_str(); }
};

constexpr unsigned kFollowLast = 1;     // a final symbolic link is followed (inside the drive)
constexpr unsigned kRequireParent = 2;  // a missing middle component is ERROR_PATH_NOT_FOUND

// Resolves a Windows path by handles: from the drive's (or share's) root, openat2 with
// RESOLVE_BENEATH where it can, else one component at a time with O_NOFOLLOW, links
// followed only while they stay beneath the root (an absolute link whose target lies
// under the root's folder continues from the root). Returns false with the Windows error
// set (ERROR_ACCESS_DENIED for a link that leaves the root and for the prefix's own files).
bool Resolve(const char* path, Location* out, unsigned flags);

// Opens the root of a share; 0, ERROR_BAD_NETPATH or ERROR_BAD_NET_NAME.
DWORD OpenShareRoot(const std::string& server, const std::string& share, Root* root);

// An existing entry found for a query (no folder handle kept).
struct QueryResult {
    std::string windows, host, hostRoot;
    char drive = 0;
    bool readOnly = false;
    struct stat st = {};
};
// The quick answer for an existing path that needs no walk: one openat2 of the path as
// spelled (or as a walk found it before) beneath the drive's root, not following a final
// link. False when the answer needs the full resolution (a missing entry, another
// spelling not yet found, a link, a share, a root that holds the prefix).
bool QueryExisting(const char* path, QueryResult* out);

// Whether a host entry of the prefix folder is one of the machine's own (the registry
// database and its journal files, settings, dosdevices, run, unc).
bool IsPrefixOwnName(const std::string& hostName);

// Whether a Windows name is a DOS device name (see Device).
Device DeviceOfName(std::string_view component);

// Host folder of a network share (this computer's shares through the registry, other
// servers under <prefix>/unc). serverOut/shareOut receive the names as found.
// Returns 0, ERROR_BAD_NETPATH or ERROR_BAD_NET_NAME.
DWORD ShareHostRoot(const std::string& server, const std::string& share, std::string* root,
                    std::string* serverOut, std::string* shareOut, bool* readOnly);

// Whether host path `path` (absolute, real) lies in folder `root` (absolute, real).
bool InsideFolder(const std::string& path, const std::string& root);

// Windows name of a host entry; false when it has no usable Windows form (not
// representable in the code page, or holding characters Windows names cannot hold).
bool WindowsNameOf(const std::string& hostName, std::string* ansi);

// Windows error for an errno value of a file operation.
DWORD ErrnoToError(int err);

// Whether the folder with this identity is the current directory of some drive of this
// process.
bool IsCurrentDirectory(const struct stat& folder);

// Character step over ANSI text in the machine code page (double-byte aware). Bytes
// below 0x81 lead no double-byte character in any code page of the machine.
size_t NextCharIndexSlow(std::string_view s, size_t i);
inline size_t NextCharIndex(std::string_view s, size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x81 || i + 1 >= s.size()) return i + 1;
    return NextCharIndexSlow(s, i);
}

// The index of the last character of s that is one of chars (single-byte characters
// only: the second byte of a double-byte character is never one), npos when none.
size_t FindLastChar(std::string_view s, std::string_view chars);
// Whether the last character of s is a separator ('\\' or '/').
bool EndsWithSeparator(std::string_view s);
// s with a backslash added unless it ends with a separator already.
std::string WithSeparator(std::string s);

// Bytes no Windows name holds: control characters and <>:"|?*\/.
struct InvalidNameTable {
    bool bad[256] = {};
    constexpr InvalidNameTable() {
        for (int i = 0; i < 0x20; ++i) bad[i] = true;
        for (const char* p = "<>:\"|?*\\/"; *p; ++p) bad[static_cast<unsigned char>(*p)] = true;
    }
};
inline constexpr InvalidNameTable kInvalidNameChars;

// Whether c may not appear in a Windows file name (wildcards excluded).
inline bool InvalidNameChar(unsigned char c) { return kInvalidNameChars.bad[c]; }

}  // namespace winapi::pathint
