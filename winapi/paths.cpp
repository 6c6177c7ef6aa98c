// Windows paths over the host file system: parsing and normalising, current
// directories, drive letters and shares, case-insensitive lookup, and the path queries
// of the system (full, short and long names, temporary and system folders, drives).
#include "winapi/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/folder_index.h"
#include "winapi/paths_internal.h"
#include "winapi/registry.h"
#include "winapi/system.h"

namespace winapi {

namespace pathint {

// A lead byte as the last byte gives size + 1, one past the end, so loops over characters must
// test with < and never with !=.
size_t NextCharIndexSlow(std::string_view s, size_t i) {
    return IsDBCSLeadByte(static_cast<BYTE>(s[i])) ? i + 2 : i + 1;
}

// The scan has to run forward from the start, because a trail byte can equal a backslash and
// cannot be told apart from behind. For the code page 932 bytes 95 5C 5C, index 0 steps to 2,
// where the real separator is found; the 5C at index 1 is never compared. The characters in chars
// are single-byte ones; npos means none was found.
size_t FindLastChar(std::string_view s, std::string_view chars) {
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        size_t next = NextCharIndex(s, i);
        if (next - i == 1)
            for (char c : chars)
                if (s[i] == c) found = i;
        i = next;
    }
    return found;
}

bool EndsWithSeparator(std::string_view s) {
    // A mismatch of the last byte settles most calls cheaply. A match may still be the trail byte
    // of a double-byte character, so it needs the full scan below.
    if (s.empty() || (s.back() != '\\' && s.back() != '/')) return false;  // no scan needed
    size_t last = FindLastChar(s, "\\/");
    return last != std::string_view::npos && last + 1 == s.size();
}

// An empty string stays empty: adding a separator would turn "the current directory" into the root
// of the current drive.
std::string WithSeparator(std::string s) {
    if (!s.empty() && !EndsWithSeparator(s)) s += '\\';
    return s;
}

namespace {

// Drops the trailing dots and blanks of a component as Windows does: whole characters
// only, so that the second byte of a double-byte character stays with its first.
void DropTrailingDotsAndBlanks(std::string* comp) {
    for (;;) {
        if (comp->empty() || (comp->back() != '.' && comp->back() != ' ')) return;  // nothing to drop
        size_t last = std::string::npos;
        // Finds where the last character starts. If that is not the final byte, the text ends in a
        // double-byte character and nothing may be cut. The scan is repeated for each dropped
        // character, so "name. ." loses three bytes in three rounds.
        for (size_t i = 0; i < comp->size(); i = NextCharIndex(*comp, i)) last = i;
        if (last == std::string::npos || last + 1 != comp->size() || ((*comp)[last] != '.' && (*comp)[last] != ' '))
            return;
        comp->pop_back();
    }
}

// Whether ANSI text holds a character no Windows name may hold (wildcards included).
bool HoldsInvalidNameChar(std::string_view s) {
    // Double-byte characters pass untested, since their second byte may have the value of a
    // forbidden character such as a backslash or a bar.
    for (size_t i = 0; i < s.size(); i = NextCharIndex(s, i))
        if (NextCharIndex(s, i) - i == 1 && InvalidNameChar(static_cast<unsigned char>(s[i]))) return true;
    return false;
}

}  // namespace

// Both paths are compared as text, so they must already be normalised, and root must carry no
// trailing slash unless it is "/" itself. The folder counts as inside itself.
bool InsideFolder(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    // The byte after the prefix must be a slash: with root "/srv/c", "/srv/c/a" is inside but
    // "/srv/cc" is not.
    return path.size() == root.size() || path[root.size()] == '/';
}

// Turns a host errno into the nearest Windows error. Zero is the one value that maps to success;
// an errno not listed becomes a general failure, so a failed call cannot be reported as a success.
DWORD ErrnoToError(int err) {
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
    }
}

// Tells whether a host name can be shown to a Windows program and used by it to reach the same
// entry. The ANSI form is written to *ansi even when the answer is false, so callers must test the
// result before using it.
bool WindowsNameOf(const std::string& hostName, std::string* ansi) {
    bool lossless = true;
    *ansi = Utf8ToAnsi(hostName, &lossless);
    // A character lost in conversion would give a name that no longer leads back to this host
    // entry.
    if (!lossless || ansi->empty() || HoldsInvalidNameChar(*ansi)) return false;
    // Windows drops trailing dots and blanks, so such a host name cannot be reached.
    char last = ansi->back();
    return last != '.' && last != ' ';
}

}  // namespace pathint

namespace pathint {

// ---------------------------------------------------------------- current directories

namespace {

// The process's current directory and the one remembered for each drive. The lock guards every
// other field, and readers get copies, so no reference into the table outlives it. Index 0 of the
// arrays is drive A; a perDrive entry counts only while its hasDrive flag is set.
struct CurrentDirs {
    std::mutex lock;
    std::string prefix;  // the machine the directories belong to
    bool ready = false;
    ParsedPath current;
    ParsedPath perDrive[26];
    bool hasDrive[26] = {};
};

CurrentDirs& Dirs() {
    // Allocated once and never freed, so the table stays usable for code that still runs while the
    // process exits.
    static CurrentDirs* d = new CurrentDirs;
    return *d;
}

// Fills the table on first use and again after the process switched machines: the
// current directory starts as the Windows form of the host's, else C:\.
void EnsureDirs(CurrentDirs& d) {
    const std::string& prefix = MachinePrefix();
    // Requires d.lock to be held. A changed prefix discards the current directory and all the
    // remembered ones, as they name folders of another machine.
    if (d.ready && d.prefix == prefix) return;
    d.prefix = prefix;
    d.ready = true;
    for (bool& h : d.hasDrive) h = false;
    d.current = ParsedPath();
    d.current.drive = 'C';
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
        // This runs under the table's lock, which is not recursive. ParseWindowsPath may ask for
        // the current directory and take the same lock, so it must not be called here; the result
        // is split by hand instead.
        std::string windows = HostToWindowsPath(cwd);
        ParsedPath p;
        if (!windows.empty() && windows[0] != '\\') {
            // Parsed without the table: the text is absolute.
            size_t i = 3;
            p.drive = windows[0];
            while (i < windows.size()) {
                size_t j = i;
                while (j < windows.size() && windows[j] != '\\') j = NextCharIndex(windows, j);
                if (j > i) p.parts.push_back(windows.substr(i, j - i));
                i = j + 1;
            }
            d.current = p;
        }
    }
}

ParsedPath CurrentDirectory() {
    CurrentDirs& d = Dirs();
    std::lock_guard<std::mutex> g(d.lock);
    EnsureDirs(d);
    return d.current;
}

// Expects an upper-case letter A to Z, since it is used as an array index. The current directory
// wins over the remembered entry; a drive that was never visited starts at its root.
ParsedPath CurrentDirectoryOfDrive(char drive) {
    CurrentDirs& d = Dirs();
    std::lock_guard<std::mutex> g(d.lock);
    EnsureDirs(d);
    if (d.current.drive == drive) return d.current;
    if (d.hasDrive[drive - 'A']) return d.perDrive[drive - 'A'];
    ParsedPath root;
    root.drive = drive;
    return root;
}

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Compares device and inode numbers, not text, so a folder is recognised under another spelling or
// through a link. The remembered directories of other drives count too.
bool IsCurrentDirectory(const struct stat& folder) {
    std::vector<ParsedPath> dirs;
    {
        // The lock covers just the copying. Resolve runs after its release, because path handling
        // that needs the current directory takes the same lock and would block forever.
        CurrentDirs& d = Dirs();
        std::lock_guard<std::mutex> g(d.lock);
        EnsureDirs(d);
        dirs.push_back(d.current);
        for (int i = 0; i < 26; ++i)
            if (d.hasDrive[i]) dirs.push_back(d.perDrive[i]);
    }
    for (const ParsedPath& p : dirs) {
        Location loc;
        if (Resolve(FormatParsed(p).c_str(), &loc, kFollowLast | kRequireParent) && loc.exists &&
            loc.st.st_dev == folder.st_dev && loc.st.st_ino == folder.st_ino)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- parsing

DWORD ParseWindowsPath(std::string_view input, ParsedPath* out) {
    if (input.empty()) return ERROR_PATH_NOT_FOUND;
    std::string s(input);
    // Stepping by characters keeps the trail bytes of double-byte characters as they are.
    for (size_t i = 0; i < s.size(); i = NextCharIndex(s, i))
        if (s[i] == '/') s[i] = '\\';
    bool verbatim = false;
    if (s.size() >= 4 && (s.compare(0, 4, "\\\\?\\") == 0 || s.compare(0, 4, "\\??\\") == 0)) {
        verbatim = true;
        s.erase(0, 4);
        if (s.size() >= 4 && EqualNoCaseAscii(std::string_view(s).substr(0, 4), "UNC\\")) s = "\\\\" + s.substr(4);
        else if (!(s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' && s[2] == '\\'))
            return ERROR_INVALID_NAME;
    }
    // MAX_PATH counts the closing NUL, so the longest plain path has 259 bytes. It is the text as
    // given that is measured, before the current directory is put in front.
    if (!verbatim && s.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;

    ParsedPath p;
    std::string rest;
    if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
        size_t i = 2, j = i;
        while (j < s.size() && s[j] != '\\') j = NextCharIndex(s, j);
        p.server = s.substr(i, j - i);
        if (p.server.empty() || p.server == "." || p.server == "?") return ERROR_BAD_PATHNAME;
        // A server without a share names no folder; it needs at least one separator and a share
        // name after it.
        if (j >= s.size()) return ERROR_BAD_PATHNAME;
        // ".." as a server and "." or ".." as a share name no computer or share: they
        // would climb out of the shares' folder.
        if (p.server == "..") return ERROR_BAD_NETPATH;
        i = j + 1;
        j = i;
        while (j < s.size() && s[j] != '\\') j = NextCharIndex(s, j);
        p.share = s.substr(i, j - i);
        if (p.share.empty()) return ERROR_BAD_PATHNAME;
        if (p.share == "." || p.share == "..") return ERROR_BAD_NET_NAME;
        if (HoldsInvalidNameChar(p.server) || HoldsInvalidNameChar(p.share)) return ERROR_INVALID_NAME;
        rest = j < s.size() ? s.substr(j + 1) : "";
    } else if (s.size() >= 2 && s[1] == ':') {
        if (!std::isalpha(static_cast<unsigned char>(s[0]))) return ERROR_INVALID_NAME;
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        if (s.size() >= 3 && s[2] == '\\') {
            p.drive = drive;
            // The letter is kept in its written case for FormatParsed, while p.drive is upper case
            // for lookups: "c:\x" formats as "c:\x" with drive 'C'.
            p.driveAsWritten = s[0];
            rest = s.substr(3);
        } else {
            // "D:x" is relative to the directory remembered for D, which need not be the current
            // one. With D at D:\work it becomes D:\work\x.
            p = CurrentDirectoryOfDrive(drive);
            rest = s.substr(2);
        }
    } else if (s[0] == '\\') {
        // A single leading separator means the root of the current drive or share, so the drive or
        // the server and share are taken over and the folders are not.
        ParsedPath cur = CurrentDirectory();
        p.drive = cur.drive;
        p.server = cur.server;
        p.share = cur.share;
        rest = s.substr(1);
    } else {
        p = CurrentDirectory();
        rest = s;
    }
    p.trailingSlash = false;

    // Components of rest, "." and ".." applied, trailing dots and blanks dropped.
    std::vector<std::string> comps;
    comps.reserve(8);
    // The bound is <= so that text ending in a separator yields a last, empty component: "a\b\"
    // gives "a", "b" and "". The device test below relies on this to see that no name comes last.
    for (size_t i = 0; i <= rest.size();) {
        size_t j = i;
        while (j < rest.size() && rest[j] != '\\') j = NextCharIndex(rest, j);
        comps.push_back(rest.substr(i, j - i));
        i = j + 1;
    }
    p.trailingSlash = EndsWithSeparator(s);
    p.parts.reserve(p.parts.size() + comps.size());
    for (size_t c = 0; c < comps.size(); ++c) {
        const bool lastOne = c + 1 == comps.size();
        // The last component stays in comps for the device test below.
        std::string comp = lastOne ? comps[c] : std::move(comps[c]);
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            // ".." at the root has no effect, so C:\..\x is C:\x and a path cannot climb above its
            // drive or share.
            if (!p.parts.empty()) p.parts.pop_back();
            continue;
        }
        // "." and ".." are handled before this step, which would otherwise empty them. A name of
        // three or more dots does become empty here and is skipped.
        DropTrailingDotsAndBlanks(&comp);
        if (comp.empty()) continue;
        // Wildcards are among the refused characters, so a search pattern has to be split off
        // before a path is parsed.
        if (HoldsInvalidNameChar(comp)) return ERROR_INVALID_NAME;
        if (comp.size() > 255) return ERROR_FILENAME_EXCED_RANGE;
        p.parts.push_back(std::move(comp));
    }
    // Only the last component can name a device, and only on a drive path without the verbatim
    // prefix. The component is taken as written, before trailing dots and blanks are dropped.
    if (!verbatim && p.drive && !comps.empty()) {
        // The last component as written (a trailing separator leaves none).
        const std::string& lastWritten = comps.back();
        if (!lastWritten.empty() && lastWritten != "." && lastWritten != "..") p.device = DeviceOfName(lastWritten);
    }
    *out = std::move(p);
    return 0;
}

// The inverse of parsing. A drive root has its backslash in any case, as "C:\", whereas a share
// root is "\\srv\pub" unless a trailing slash is asked for. At a root the request adds no second
// backslash.
std::string FormatParsed(const ParsedPath& p, bool withTrailingSlash) {
    std::string out;
    if (p.drive) {
        out = std::string(1, p.driveAsWritten ? p.driveAsWritten : p.drive) + ":\\";
    } else {
        out = "\\\\" + p.server + "\\" + p.share;
        if (!p.parts.empty() || withTrailingSlash) out += "\\";
    }
    for (size_t i = 0; i < p.parts.size(); ++i) {
        if (i) out += "\\";
        out += p.parts[i];
    }
    if (withTrailingSlash && !p.parts.empty()) out += "\\";
    return out;
}

}  // namespace pathint

using namespace pathint;

namespace {

// Copies a result into a caller's buffer the Windows way: the length without the NUL
// when it fits, else the size needed with the NUL (the buffer untouched).
DWORD CopyOut(const std::string& s, LPSTR buffer, DWORD size) {
    // For "C:\WINDOWS", ten characters, a size of 11 copies and returns 10, while a size of 10 or
    // a null buffer returns 11. A result larger than the string's length therefore tells callers
    // that nothing was copied.
    if (!buffer || size < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return static_cast<DWORD>(s.size());
}

}  // namespace

// Gives the Windows and host forms of a path together with the facts about its drive or share. A
// path need not exist to succeed; callers look at exists and parentExists. *out is written on
// success only.
bool ResolveWindowsPath(const char* path, ResolvedPath* out, bool requireParent) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    QueryResult quick;
    // A path found by this query is answered here without the two-step link handling below. Its
    // parent exists by necessity.
    if (QueryExisting(path, &quick)) {
        ResolvedPath r;
        r.windows = std::move(quick.windows);
        r.host = std::move(quick.host);
        r.hostRoot = std::move(quick.hostRoot);
        r.drive = quick.drive;
        r.readOnly = quick.readOnly;
        r.exists = r.parentExists = true;
        *out = std::move(r);
        return true;
    }
    // The host path names a final link itself (callers check what it is); whether the
    // path exists is its target's answer.
    const unsigned flags = requireParent ? kRequireParent : 0;
    Location loc;
    if (!Resolve(path, &loc, flags)) return false;
    // A device name has no host file, so it is reported as not found and no host path is made up
    // for it.
    if (loc.parsed.device != Device::None) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    ResolvedPath r;
    r.host = loc.host();
    if (loc.isLink) {
        // The first lookup stopped at the link itself. This second one follows it, so a dangling
        // link keeps its host path but is reported as not existing.
        Location target;
        if (!Resolve(path, &target, flags | kFollowLast)) return false;
        loc.exists = target.exists;
    }
    r.windows = loc.windows;
    r.hostRoot = loc.root.real();
    r.drive = loc.root.drive;
    r.readOnly = loc.root.readOnly;
    r.exists = loc.exists;
    r.parentExists = loc.parentExists;
    *out = std::move(r);
    return true;
}

// Maps a host path to a drive path, or gives an empty string when no drive contains it. The path
// may name things that do not exist yet.
std::string HostToWindowsPath(const std::string& hostPath) {
    if (hostPath.empty()) return "";
    std::string abs = hostPath;
    if (abs[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return "";
        abs = std::string(cwd) + "/" + abs;
    }
    // Real path of the longest existing part, the rest normalised as text.
    std::vector<std::string> parts;
    for (size_t i = 0; i <= abs.size();) {
        size_t j = abs.find('/', i);
        if (j == std::string::npos) j = abs.size();
        std::string c = abs.substr(i, j - i);
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = j + 1;
    }
    // Real path of the longest existing part (its descriptor's name: three calls, where a
    // realpath walk reads every link on the way), the rest normalised as text.
    std::string real = "/";
    size_t k = parts.size();
    // Tries the whole path first, then drops one component at a time. For /home/u/new/x where only
    // /home/u exists, k goes 4, 3, 2, and "new" and "x" are appended afterwards.
    for (; ; --k) {
        std::string head;
        for (size_t i = 0; i < k; ++i) head += "/" + parts[i];
        if (head.empty()) head = "/";
        // O_PATH opens an entry just to name it, so a file without read permission works as well.
        hostfd::UniqueFd fd(open(head.c_str(), O_PATH | O_CLOEXEC));
        char buf[PATH_MAX];
        ssize_t n = fd.valid() ? readlink(hostfd::FdPath(fd.get()).c_str(), buf, sizeof buf - 1) : -1;
        if (n > 0) {
            real.assign(buf, static_cast<size_t>(n));
            break;
        }
        // The test must come before --k, which would wrap an unsigned zero to a huge count. If
        // even "/" could not be opened, all components are appended as text.
        if (k == 0) break;
    }
    for (size_t i = k; i < parts.size(); ++i) real += (real == "/" ? "" : "/") + parts[i];

    char bestLetter = 0;
    std::string bestRoot;
    if (!DriveContaining(real, &bestLetter, &bestRoot)) return "";
    // With root "/srv/c", the path "/srv/c/a" leaves "a". When the path is the root itself,
    // skipping the slash would start past the end and make substr throw; std::min then gives an
    // empty rest.
    std::string rest = bestRoot == "/" ? real.substr(1) : real.substr(std::min(real.size(), bestRoot.size() + 1));
    std::string out = std::string(1, bestLetter) + ":\\";
    for (size_t i = 0; i < rest.size(); ++i) {
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        if (out.back() != '\\') out += "\\";
        out += Utf8ToAnsi(rest.substr(i, j - i));
        i = j;
    }
    return out;
}

// Works for paths that do not exist, even where the parent is missing. A final link gives the
// link's own host path. Failure is an empty string.
std::string WindowsToHostPath(const std::string& windowsPath) {
    ResolvedPath r;
    if (!ResolveWindowsPath(windowsPath.c_str(), &r, false)) return "";
    return r.host;
}

// Works on text alone, so the path need not exist. filePart is left as it was when the call fails
// or the result does not fit.
DWORD GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ParsedPath p;
    if (DWORD e = ParseWindowsPath(path, &p)) {
        SetLastError(e);
        return 0;
    }
    std::string full = FormatParsed(p, p.trailingSlash);
    DWORD n = CopyOut(full, buffer, size);
    // A result that did not fit returns one more than full.size(), so equality proves that the
    // buffer was filled and may be pointed into.
    if (n == full.size() && filePart) {
        // A root or a path ending in a separator has no file part. For "C:\a\b.txt" the pointer is
        // buffer + 10 - 5, the start of "b.txt".
        bool named = !p.parts.empty() && !p.trailingSlash;
        *filePart = named ? buffer + (full.size() - p.parts.back().size()) : nullptr;
    }
    return n;
}

namespace {

// Short (shortForm) or long names for every existing component of a path, the path's
// own form (relative, drive-relative, rooted, UNC) kept.
DWORD ConvertComponents(LPCSTR in, LPSTR out, DWORD size, bool shortForm) {
    if (!in) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string s = in;
    if (s.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    ResolvedPath whole;
    if (!ResolveWindowsPath(in, &whole, true)) return 0;
    if (!whole.exists) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // The root part stays as written.
    size_t start = 0;
    if (s.size() >= 4 && (s.compare(0, 4, "\\\\?\\") == 0 || s.compare(0, 4, "\\??\\") == 0)) start = 4;
    if (s.size() >= start + 2 && (s[start] == '\\' || s[start] == '/') && (s[start + 1] == '\\' || s[start + 1] == '/')) {
        // The server and share are no folder entries to look up. In "\\srv\pub\dir" the scan stops
        // after the second separator, at index 10, where "dir" begins; without a folder part it
        // runs to the end.
        int seps = 0;
        size_t i = start + 2;
        for (; i < s.size() && seps < 2; i = NextCharIndex(s, i))
            if (s[i] == '\\' || s[i] == '/') ++seps;
        start = i;
    } else if (s.size() >= start + 2 && s[start + 1] == ':') {
        start += 2;
    }
    std::string result = s.substr(0, start);
    for (size_t i = start; i < s.size();) {
        if (s[i] == '\\' || s[i] == '/') {
            result += s[i++];
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] != '\\' && s[j] != '/') j = NextCharIndex(s, j);
        std::string comp = s.substr(i, j - i);
        // Each lookup uses the components already converted plus the next one as written. As the
        // root part and the relative form are kept, the text resolves from the same starting point
        // as the caller's path.
        std::string soFar = result + comp;
        if (comp != "." && comp != "..") {
            Location loc;
            if (!Resolve(soFar.c_str(), &loc, kFollowLast | kRequireParent)) return 0;
            if (!loc.exists || loc.parsed.device != Device::None) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return 0;
            }
            if (!loc.isRoot()) {
                std::string ansi;
                // In the long form, a host name that has no usable Windows name leaves the
                // caller's spelling in place.
                if (shortForm) comp = folderindex::ShortNameOf(loc.dir, loc.dirSt, loc.name, !loc.root.readOnly);
                else if (WindowsNameOf(loc.name, &ansi)) comp = ansi;
                // An empty short name also falls back to the spelling given, since the component
                // must not vanish from the path.
                if (comp.empty()) comp = s.substr(i, j - i);
            }
        }
        result += comp;
        i = j;
    }
    return CopyOut(result, out, size);
}

}  // namespace

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    return ConvertComponents(longPath, shortPath, size, true);
}

DWORD GetLongPathNameA(LPCSTR shortPath, LPSTR longPath, DWORD size) {
    return ConvertComponents(shortPath, longPath, size, false);
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    return CopyOut(FormatParsed(CurrentDirectory()), buffer, size);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ParsedPath p;
    if (DWORD e = ParseWindowsPath(path, &p)) {
        SetLastError(e);
        return FALSE;
    }
    std::string root;
    // Checked ahead of the lookup so that an unknown drive letter reports ERROR_INVALID_DRIVE.
    if (p.drive && !DriveHostRoot(p.drive, &root)) {
        SetLastError(ERROR_INVALID_DRIVE);
        return FALSE;
    }
    Location r;
    if (!Resolve(path, &r, kFollowLast | kRequireParent)) return FALSE;
    if (!r.exists || r.parsed.device != Device::None) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!S_ISDIR(r.st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    ParsedPath found;
    // The stored directory comes from the resolved path, not from the caller's text. It is parsed
    // before the lock is taken, because parsing may lock the table itself.
    if (DWORD e = ParseWindowsPath(r.windows, &found)) {
        SetLastError(e);
        return FALSE;
    }
    CurrentDirs& d = Dirs();
    std::lock_guard<std::mutex> g(d.lock);
    EnsureDirs(d);
    // Leaving a drive remembers where it was: after moving from C:\a to D:\b, "C:x" still means
    // C:\a\x. A share has no letter, so its directory is not remembered.
    if (d.current.drive) {
        d.perDrive[d.current.drive - 'A'] = d.current;
        d.hasDrive[d.current.drive - 'A'] = true;
    }
    d.current = found;
    if (found.drive) {
        d.perDrive[found.drive - 'A'] = found;
        d.hasDrive[found.drive - 'A'] = true;
    }
    return TRUE;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
    char value[MAX_PATH * 4];
    std::string folder;
    for (const char* name : {"TMP", "TEMP"}) {
        DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
        // A length of at least the buffer's size means the value did not fit, so the buffer is
        // ignored and the next variable is tried.
        if (n > 0 && n < sizeof value) {
            folder = value;
            break;
        }
    }
    if (folder.empty()) folder = "C:\\WINDOWS\\TEMP";
    ParsedPath p;
    // Parsing makes a relative setting absolute, and a value that cannot be parsed gives way to
    // the default folder. Whether the folder exists is not checked.
    if (ParseWindowsPath(folder, &p) != 0 && ParseWindowsPath("C:\\WINDOWS\\TEMP", &p) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    return CopyOut(FormatParsed(p, true), buffer, size);
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (!path || !prefix || !tempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string base = path;
    base = WithSeparator(base);
    std::string pre;
    std::string prefixText = prefix;
    // The limit is three characters, not three bytes: a prefix of double-byte characters may take
    // six bytes, and none is cut in half.
    for (size_t i = 0, chars = 0; i < prefixText.size() && chars < 3; ++chars) {
        size_t next = NextCharIndex(prefixText, i);
        pre += prefixText.substr(i, next - i);
        i = next;
    }
    auto nameFor = [&](UINT n) {
        char hex[16];
        // Only the low 16 bits go into the name, without padding: 0x12345 with prefix "ab" gives
        // "ab2345.TMP".
        snprintf(hex, sizeof hex, "%X", n & 0xFFFFu);
        return base + pre + hex + ".TMP";
    };
    // A number chosen by the caller just forms the name. No file is created, and an existing one
    // is not noticed.
    if (unique != 0) {
        std::string name = nameFor(unique);
        // The function gets no buffer size, so callers must provide MAX_PATH bytes. This bound
        // keeps the name and its NUL within them.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::memcpy(tempFileName, name.c_str(), name.size() + 1);
        return unique & 0xFFFFu;
    }
    UINT start = (GetTickCount() ^ static_cast<UINT>(getpid())) & 0xFFFFu;
    // Zero is skipped here and at the wrap below, because a return of 0 means failure.
    if (start == 0) start = 1;
    UINT n = start;
    do {
        std::string name = nameFor(n);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        // CREATE_NEW tests and claims the name in one step, so two processes cannot both get it.
        // The empty file stays behind as the reservation.
        HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            std::memcpy(tempFileName, name.c_str(), name.size() + 1);
            SetLastError(ERROR_SUCCESS);
            return n;
        }
        DWORD e = GetLastError();
        // Only a name already taken is worth another try. Any other error, such as a missing
        // folder, would repeat for each number, so it ends the call with CreateFileA's error in
        // place.
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS && e != ERROR_SHARING_VIOLATION) return 0;
        // After 0xFFFF the count goes on at 1, and the loop stops on coming back to start, so each
        // of the 65535 numbers is tried at most once.
        n = n == 0xFFFFu ? 1 : n + 1;
    } while (n != start);
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return CopyOut("C:\\WINDOWS", buffer, size); }

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    return CopyOut(MachineIsNT() ? "C:\\WINDOWS\\SYSTEM32" : "C:\\WINDOWS\\SYSTEM", buffer, size);
}

namespace {

// The root of the current directory's drive or share, what a null root names: "C:\",
// "\\server\share\".
std::string CurrentRoot() {
    ParsedPath cur = CurrentDirectory();
    cur.parts.clear();
    return FormatParsed(cur, true);
}

// A drive or share root as GetDriveType and its kin accept it: "C:", "C:\", "\\s\share\".
// Returns false for anything else.
bool ParseRoot(LPCSTR root, char* drive, std::string* server, std::string* share) {
    std::string s = root ? root : CurrentRoot();
    for (char& c : s)
        if (c == '/') c = '\\';
    *drive = 0;
    // The length must be exactly two or three, so "C:x" and "C:\dir" are refused here.
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0])) &&
        (s.size() == 2 || (s.size() == 3 && s[2] == '\\'))) {
        *drive = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        return true;
    }
    if (s.size() > 2 && s[0] == '\\' && s[1] == '\\') {
        ParsedPath p;
        if (ParseWindowsPath(s, &p) != 0 || !p.parts.empty() || p.drive) return false;
        *server = p.server;
        *share = p.share;
        return true;
    }
    return false;
}

bool KeyExists(HKEY root, const std::string& sub) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

constexpr DWORD kRegQword = 11;

// One value of the machine's per-drive settings, HKLM\<settings>\Drives\<letter>, into
// data (*size bytes); false when the drive has no such value or it does not fit.
bool QueryDriveSetting(char drive, const char* name, DWORD* type, void* data, DWORD* size) {
    // Shares are passed with drive 0 and have no settings, so callers need no test of their own.
    if (!drive) return false;
    std::string sub = std::string(kMachineSettingsKey) + "\\Drives\\" + drive;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    LONG r = RegQueryValueExA(k, name, nullptr, type, static_cast<BYTE*>(data), size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

// A number of the drive's settings.
bool DriveSetting(char drive, const char* name, uint64_t* value) {
    BYTE data[64] = {};
    // One byte less than the zeroed buffer is offered, so a text stored without its NUL still ends
    // before strtoull reads past it.
    DWORD size = sizeof data - 1, type = 0;
    if (!QueryDriveSetting(drive, name, &type, data, &size)) return false;
    if (type == REG_DWORD && size == 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        *value = v;
        return true;
    }
    if ((type == kRegQword || type == REG_BINARY) && size == 8) {
        std::memcpy(value, data, 8);
        return true;
    }
    if (type == REG_SZ && size > 0) {
        char* end = nullptr;
        // Base 0 reads decimal, "0x" hexadecimal and leading-zero octal: "0x1000" is 4096. Text
        // after the digits is ignored; text with no digits leaves *value alone and counts as no
        // setting.
        unsigned long long v = strtoull(reinterpret_cast<char*>(data), &end, 0);
        if (end && end != reinterpret_cast<char*>(data)) {
            *value = v;
            return true;
        }
    }
    return false;
}

// A text of the drive's settings (REG_SZ).
bool DriveTextSetting(char drive, const char* name, std::string* value) {
    char data[256] = {};
    DWORD size = sizeof data - 1, type = 0;
    if (!QueryDriveSetting(drive, name, &type, data, &size) || type != REG_SZ) return false;
    // The size offered was 255, so this index stays within the array, and the text ends even if it
    // was stored without a NUL.
    data[size] = 0;
    *value = data;
    return true;
}

// Host folder of a root given to the volume queries; 0 or the Windows error.
DWORD VolumeRoot(LPCSTR root, char* drive, std::string* host, DWORD missingDrive) {
    ParsedPath p;
    // Folders below the root are accepted and ignored: "C:\a\b" gives the host folder of C:. The
    // caller picks the error for an unknown drive letter, as the two volume queries report
    // different ones.
    if (DWORD e = ParseWindowsPath(root ? root : CurrentRoot(), &p)) return e;
    *drive = p.drive;
    if (p.drive) return DriveHostRoot(p.drive, host) ? 0 : missingDrive;
    std::string server, share;
    bool readOnly = false;
    return ShareHostRoot(p.server, p.share, host, &server, &share, &readOnly);
}

}  // namespace

UINT GetDriveTypeA(LPCSTR root) {
    char drive = 0;
    std::string server, share, host;
    if (!ParseRoot(root, &drive, &server, &share)) return DRIVE_NO_ROOT_DIR;
    if (drive) {
        if (!DriveHostRoot(drive, &host)) return DRIVE_NO_ROOT_DIR;
        // A key under the user's Network branch named after the letter marks the drive as a mapped
        // one.
        return KeyExists(HKEY_CURRENT_USER, std::string("Network\\") + drive) ? DRIVE_REMOTE : DRIVE_FIXED;
    }
    std::string s, sh;
    bool readOnly;
    return ShareHostRoot(server, share, &host, &s, &sh, &readOnly) == 0 ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() {
    DWORD mask = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root;
        // Bit 0 stands for A, so a machine with just A and C gives binary 101, which is 5.
        if (DriveHostRoot(letter, &root)) mask |= 1u << (letter - 'A');
    }
    return mask;
}

DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
    DWORD mask = GetLogicalDrives();
    std::string all;
    for (int i = 0; i < 26; ++i)
        if (mask & (1u << i)) {
            all += static_cast<char>('A' + i);
            all += ":\\";
            // Each drive takes four bytes including its NUL, and CopyOut adds the NUL that closes
            // the list. Two drives return 8 when copied, or 9 as the size needed.
            all += '\0';
        }
    return CopyOut(all, buffer, size);
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
    char drive = 0;
    std::string host;
    if (DWORD e = VolumeRoot(root, &drive, &host, ERROR_INVALID_DRIVE)) {
        SetLastError(e);
        return FALSE;
    }
    struct statvfs vfs;
    if (statvfs(host.c_str(), &vfs) != 0) {
        SetLastError(ErrnoToError(errno));
        return FALSE;
    }
    // The block counts are in units of f_frsize; f_bsize steps in when a file system reports zero.
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out the blocks reserved for the superuser, so the figure is what an ordinary
    // process can use.
    uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bavail) * unit;
    uint64_t totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    uint64_t setting = 0;
    if (DriveSetting(drive, "FreeBytes", &setting)) freeBytes = setting;
    if (DriveSetting(drive, "TotalBytes", &setting)) totalBytes = setting;
    // The two settings can be given separately, so a large FreeBytes could exceed the real total;
    // the total is raised to keep free space within it.
    if (totalBytes < freeBytes) totalBytes = freeBytes;
    uint64_t cluster = 4096;
    // The size must be a power of two between 512 bytes and 16 MiB, which keeps the sector count
    // whole. For 6144, 0x1800 & 0x17FF is 0x1000, not zero, so the default of 4096 stays, giving 8
    // sectors per cluster.
    if (DriveSetting(drive, "ClusterSize", &setting) && setting >= 512 && setting <= (1u << 24) &&
        (setting & (setting - 1)) == 0)
        cluster = setting;
    const uint64_t sector = 512;
    // Cluster counts that exceed 32 bits are capped, not wrapped, since a wrapped count could make
    // a huge disk look nearly full. With 4096-byte clusters the cap is reached at 16 TiB.
    auto clamp = [](uint64_t v) { return static_cast<DWORD>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(cluster / sector);
    if (bytesPerSector) *bytesPerSector = static_cast<DWORD>(sector);
    if (freeClusters) *freeClusters = clamp(freeBytes / cluster);
    if (totalClusters) *totalClusters = clamp(totalBytes / cluster);
    return TRUE;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD flags, LPSTR fsName, DWORD fsNameSize) {
    char drive = 0;
    std::string host;
    if (DWORD e = VolumeRoot(root, &drive, &host, ERROR_PATH_NOT_FOUND)) {
        SetLastError(e);
        return FALSE;
    }
    std::string label;
    // The result is not tested: a drive without the setting, or a share, keeps the empty label.
    DriveTextSetting(drive, "VolumeName", &label);
    std::string fs = MachineIsNT() ? "NTFS" : "FAT32";
    // Both buffers are checked before anything is written, so a failure leaves all of the caller's
    // outputs untouched. "FAT32" needs six bytes with its NUL.
    if ((volumeName && volumeNameSize < label.size() + 1) || (fsName && fsNameSize < fs.size() + 1)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (volumeName) std::memcpy(volumeName, label.c_str(), label.size() + 1);
    if (fsName) std::memcpy(fsName, fs.c_str(), fs.size() + 1);
    if (serial) {
        uint64_t v = 0;
        if (DriveSetting(drive, "Serial", &v)) {
            *serial = static_cast<DWORD>(v);
        } else {
            // Stable per host folder: FNV-1a of its path.
            uint32_t h = 2166136261u;
            // The bytes must be unsigned, or those above 0x7F would be sign-extended and change
            // the hash. The 32-bit product wraps by design.
            for (unsigned char c : host) h = (h ^ c) * 16777619u;
            *serial = h;
        }
    }
    // Matches the component length that ParseWindowsPath accepts, so the two must change together.
    if (maxComponentLength) *maxComponentLength = 255;
    // Case-preserved names, Unicode on disk; NTFS also keeps access lists.
    if (flags) *flags = MachineIsNT() ? 0x0000000Eu : 0x00000006u;
    return TRUE;
}

}  // namespace winapi
