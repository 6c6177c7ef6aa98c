// Helpers shared by the process, module, object, window-list and shell parts of the layer.
#include "winapi/process_internal.h"

#include "winapi/paths_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/system.h"

namespace winapi::internal {

// Answers small questions about the running program, its folders, file names, text and locks for
// the rest of the layer. The path and folder helpers report failure as an empty string or a
// shorter list, so callers have to test for that. ANSI and UTF-16 are converted in two steps with
// UTF-8 in between. The locks are flock locks, which belong to an open file and not to the
// process.
std::string SelfHostPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

std::string SelfWindowsPath() {
    std::string host = SelfHostPath();
    return host.empty() ? "" : HostToWindowsPath(host);
}

// Reads with pread, so the descriptor's file position stays where it was. A failed read or a file
// too short for either mark counts as Other.
FileFormat FormatOfFile(int fd) {
    unsigned char head[4] = {0, 0, 0, 0};
    ssize_t n = pread(fd, head, sizeof head, 0);
    if (n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return FileFormat::Elf;
    if (n >= 2 && head[0] == '#' && head[1] == '!') return FileFormat::Script;
    return FileFormat::Other;
}

std::string FileNamePart(const std::string& name) {
    // The colon counts as a separator too, so "C:app.exe" gives "app.exe".
    size_t p = pathint::FindLastChar(name, "\\/:");
    return p == std::string::npos ? name : name.substr(p + 1);
}

bool HasFolderPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// Only the last part of the path is looked at: "C:\my.dir\tool" still gets the extension. A
// closing dot means "no extension" and is dropped, so "tool." becomes "tool".
std::string WithDefaultExtension(std::string name, const char* ext) {
    std::string last = FileNamePart(name);
    if (!last.empty() && last.back() == '.') name.pop_back();
    else if (last.find('.') == std::string::npos) name += ext;
    return name;
}

std::string CurrentDirectory() {
    char buf[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    // On success the call returns the length without the final zero; a result as large as the
    // buffer or larger means the text did not fit.
    return n > 0 && n < sizeof buf ? std::string(buf) : std::string();
}

std::string SystemDirectory() {
    char buf[MAX_PATH * 4];
    UINT n = GetSystemDirectoryA(buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf) : std::string();
}

std::string WindowsDirectory() {
    char buf[MAX_PATH * 4];
    UINT n = GetWindowsDirectoryA(buf, sizeof buf);
    return n > 0 && n < sizeof buf ? std::string(buf) : std::string();
}

// The order of the list matters: the system folder comes first and the Windows folder last.
std::vector<std::string> SystemSearchFolders() {
    std::vector<std::string> dirs;
    std::string system = SystemDirectory();
    if (!system.empty()) dirs.push_back(system);
    std::string windows = WindowsDirectory();
    if (!windows.empty()) {
        if (MachineIsNT()) dirs.push_back(windows + "\\SYSTEM");  // the 16-bit system folder
        dirs.push_back(windows);
    }
    return dirs;
}

std::vector<std::string> PathFolders() {
    std::vector<std::string> dirs;
    std::vector<char> path(32768);
    DWORD n = GetEnvironmentVariableA("PATH", path.data(), static_cast<DWORD>(path.size()));
    // An unset or empty PATH, or one that does not fit the buffer, gives no folders rather than a
    // cut list.
    if (n == 0 || n >= path.size()) return dirs;
    std::string list(path.data(), n);
    for (size_t start = 0;;) {
        size_t semi = list.find(';', start);
        std::string d = list.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        // Empty entries are skipped: "C:\A;;D:\B" gives two folders.
        if (!d.empty()) dirs.push_back(d);
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    return dirs;
}

std::string RunSubfolder(const char* name) {
    std::string run = RunFolder();
    std::string folder = run + "/" + name;
    // A folder that is already there is fine, as another process may have made it first. mkdir
    // makes one level only, so the run folder itself must exist.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return "";
    return folder;
}

// Turns an object name into one usable as a host file name: "Global\x" becomes "Global%5Cx". The
// percent sign is escaped too, which keeps different names apart. A leading dot becomes "%2E", so
// no name can be "..", or ".lock", which FolderLock uses.
std::string EscapeObjectName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
            c == '-' || (c == '.' && !out.empty())) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    if (out.size() <= 200) return out;
    // FNV-1a over the whole name; the readable start keeps run/ listings understandable.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char digest[24];
    std::snprintf(digest, sizeof digest, "#%016llx", static_cast<unsigned long long>(h));
    // Gives 150 + 17 = 167 characters. An escaped name never holds a plain "#", so a shortened
    // name cannot equal an unshortened one.
    return out.substr(0, 150) + digest;
}

// Counts the bytes that fit in max without splitting a double-byte character: a single-byte letter
// followed by two double-byte characters gives 3 for a max of 4. A lead byte at the very end
// counts as one byte.
size_t CharacterPrefix(std::string_view text, size_t max) {
    size_t n = 0;
    while (n < text.size()) {
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && n + 1 < text.size() ? 2 : 1;
        if (n + step > max) break;
        n += step;
    }
    return n;
}

std::u16string Utf8ToWide(std::string_view s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A stray continuation byte or a sequence cut off by the end of the text keeps these
        // defaults: one replacement character, one byte consumed, so the loop always advances.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        // UTF-16 needs a surrogate pair here: U+1F600 leaves 0xF600, which gives 0xD83D and
        // 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // A surrogate without its partner has no UTF-8 form and becomes the replacement
            // character.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string AnsiToWide(std::string_view ansi) { return Utf8ToWide(AnsiToUtf8(ansi)); }
std::string WideToAnsi(std::u16string_view wide) { return Utf8ToAnsi(WideToUtf8(wide)); }

// A null pointer counts as an empty string.
size_t WideLength(const WCHAR* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// Does not wait: false means the lock is held elsewhere or flock failed. Only a call interrupted
// by a signal is tried again.
bool TryLockShared(int fd) {
    while (flock(fd, LOCK_SH | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool TryLockExclusive(int fd) {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Waits without a time limit for the folder's lock. On failure nothing is thrown and fd_ stays
// negative, so the object exists without holding the lock.
FolderLock::FolderLock(const std::string& folder) {
    if (folder.empty()) return;
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile, which would otherwise hold
    // the lock after this object is gone.
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd_);
            fd_ = -1;
            return;
        }
    }
}

// The .lock file stays on disk; if it were deleted, a newcomer could lock a fresh file while
// others still wait on the old one.
FolderLock::~FolderLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

}  // namespace winapi::internal
