// Files and folders with Windows semantics over host files: opening with access, share
// mode and disposition, reading and writing, attributes and times, deletion, moves
// (including delay-until-reboot), copies, folders, and FindFirstFile listings.
#include "winapi/files.h"
#include "winapi/faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/paths_internal.h"
#include "winapi/registry.h"
#include "winapi/sharing.h"
#include "winapi/shortnames.h"
#include "winapi/system.h"

namespace winapi {

using namespace pathint;

namespace {

constexpr const char* kAttributesXattr = "user.DOSATTRIB";
constexpr const char* kCreationXattr = "user.SWCTIME";
constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD kFileExecute = 0x0020;

// ---------------------------------------------------------------- attributes and times

DWORD ParseStoredAttributes(const char* buf, ssize_t n) {
    if (n <= 0) return 0;
    std::string text(buf, static_cast<size_t>(n));
    return static_cast<DWORD>(strtoul(text.c_str(), nullptr, 0)) & (kStoredAttributes | FILE_ATTRIBUTE_READONLY);
}

DWORD StoredAttributes(const std::string& path) {
    char buf[32];
    return ParseStoredAttributes(buf, getxattr(path.c_str(), kAttributesXattr, buf, sizeof buf));
}

DWORD StoredAttributesFd(int fd) {
    char buf[32];
    return ParseStoredAttributes(buf, fgetxattr(fd, kAttributesXattr, buf, sizeof buf));
}

std::string AttributeText(DWORD bits) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", bits);
    return text;
}

// Writes the stored bits (removes the attribute when none is set); false on failure,
// with errno set. File systems without user extended attributes keep nothing. Folders
// keep their read-only bit here too: on a folder it is only a marker for Windows (files
// can still be made in it), which the host's write bit would not be.
bool StoreAttributes(const std::string& path, int fd, DWORD bits, bool folder = false) {
    bits &= kStoredAttributes | (folder ? FILE_ATTRIBUTE_READONLY : 0);
    int r;
    if (bits == 0) {
        r = fd >= 0 ? fremovexattr(fd, kAttributesXattr) : removexattr(path.c_str(), kAttributesXattr);
        return r == 0 || errno == ENODATA || errno == ENOTSUP;
    }
    std::string text = AttributeText(bits);
    r = fd >= 0 ? fsetxattr(fd, kAttributesXattr, text.data(), text.size(), 0)
                : setxattr(path.c_str(), kAttributesXattr, text.data(), text.size(), 0);
    return r == 0 || errno == ENOTSUP;
}

// The attributes of a file just made or replaced through fd: the stored bits and, for
// FILE_ATTRIBUTE_READONLY, the write bits taken off (the open handle still writes).
void GiveAttributes(const std::string& path, int fd, DWORD bits) {
    StoreAttributes(path, fd, bits);
    struct stat st;
    if ((bits & FILE_ATTRIBUTE_READONLY) && fstat(fd, &st) == 0) fchmod(fd, st.st_mode & 07555);
}

DWORD AttributesFrom(const struct stat& st, DWORD stored) {
    DWORD a;
    if (S_ISDIR(st.st_mode)) {
        a = (stored & (kStoredAttributes | FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_DIRECTORY;
    } else {
        a = stored & kStoredAttributes;
        if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    }
    return a ? a : FILE_ATTRIBUTE_NORMAL;
}

struct Times {
    FILETIME creation, access, write;
};

// The times of a file from its stat, the stored creation time (n bytes of buf, none when
// n <= 0) and its statx (null when there is none): creation is the stored time, else the
// host's birth time, else the last-write time.
Times TimesFrom(const char* buf, ssize_t n, const struct statx* sx, const struct stat& st) {
    Times t;
    if (n > 0) {
        std::string text(buf, static_cast<size_t>(n));
        t.creation = U64ToFileTime(strtoull(text.c_str(), nullptr, 10));
    } else if (sx && (sx->stx_mask & STATX_BTIME)) {
        t.creation = TimespecToFileTime(sx->stx_btime.tv_sec, sx->stx_btime.tv_nsec);
    } else {
        t.creation = TimespecToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    t.access = TimespecToFileTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    t.write = TimespecToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return t;
}

Times TimesOfPath(const std::string& path, const struct stat& st) {
    char buf[32];
    ssize_t n = getxattr(path.c_str(), kCreationXattr, buf, sizeof buf);
    struct statx sx;
    bool haveSx = statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) == 0;
    return TimesFrom(buf, n, haveSx ? &sx : nullptr, st);
}

Times TimesOfFd(int fd, const struct stat& st) {
    char buf[32];
    ssize_t n = fgetxattr(fd, kCreationXattr, buf, sizeof buf);
    struct statx sx;
    bool haveSx = statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0;
    return TimesFrom(buf, n, haveSx ? &sx : nullptr, st);
}

struct timespec ToTimespec(const FILETIME& ft) {
    int64_t s = 0, ns = 0;
    FileTimeToTimespec(ft, &s, &ns);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>(ns);
    return ts;
}

// A FILETIME that means "leave as it is": none given, or zero.
bool Unchanged(const FILETIME* ft) { return !ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0); }

// ---------------------------------------------------------------- open files

struct FileObject : KernelObject {
    FileObject() : KernelObject(ObjectKind::File) {}
    ~FileObject() override {
        if (fd < 0) return;
        if (deleteOnClose) {
            // Only the file this handle opened: it may have been renamed or replaced.
            struct stat now, mine;
            if (fstat(fd, &mine) == 0 && lstat(host.c_str(), &now) == 0 && now.st_dev == mine.st_dev &&
                now.st_ino == mine.st_ino) {
                if (directory) rmdir(host.c_str());
                else unlink(host.c_str());
            }
        }
        close(fd);
    }
    int fd = -1;
    std::string host;
    bool canRead = false;
    bool canWrite = false;
    bool appendOnly = false;
    bool writeAttributes = false;
    bool directory = false;
    bool deleteOnClose = false;
    bool image = false;
};

struct Access {
    bool read = false, write = false, append = false, del = false, writeAttributes = false;
    unsigned claims() const {
        return (read ? sharing::kAccessRead : 0u) | (write || append ? sharing::kAccessWrite : 0u) |
               (del ? sharing::kAccessDelete : 0u);
    }
};

Access DecodeAccess(DWORD access) {
    Access a;
    a.read = access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | kFileExecute);
    a.write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
    a.append = access & (GENERIC_WRITE | GENERIC_ALL | FILE_APPEND_DATA);
    a.del = access & (DELETE | GENERIC_ALL);
    a.writeAttributes = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES);
    return a;
}

std::shared_ptr<FileObject> Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// The work of CreateFileA; image opens a loaded program image (MapImageFile).
std::shared_ptr<FileObject> OpenFile(LPCSTR name, DWORD accessMask, DWORD share, DWORD disposition,
                                     DWORD flagsAndAttributes, bool image) {
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    Access want = DecodeAccess(accessMask);
    const bool deleteOnClose = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
    if (deleteOnClose) want.del = true;  // closing deletes: the handle holds delete access
    const DWORD givenAttributes = flagsAndAttributes & (kStoredAttributes | FILE_ATTRIBUTE_READONLY);
    const bool writesData = want.write || want.append;
    const bool changes = writesData || want.del || want.writeAttributes || disposition == CREATE_ALWAYS ||
                         disposition == TRUNCATE_EXISTING;

    for (int attempt = 0; attempt < 2; ++attempt) {
        ResolvedPath r;
        if (!ResolveWindowsPath(name, &r, true)) return nullptr;
        auto f = std::make_shared<FileObject>();
        f->host = r.host;
        f->deleteOnClose = deleteOnClose;
        f->image = image;
        f->canRead = want.read;
        f->canWrite = writesData;
        f->appendOnly = want.append && !want.write;
        f->writeAttributes = want.writeAttributes;
        struct stat st;
        if (r.exists && stat(r.host.c_str(), &st) == 0) {
            if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
            if (r.readOnly && changes) return Fail(ERROR_ACCESS_DENIED);
            if (S_ISDIR(st.st_mode)) {
                if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || image) return Fail(ERROR_ACCESS_DENIED);
                if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) return Fail(ERROR_ACCESS_DENIED);
                f->fd = open(r.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (f->fd < 0) return Fail(ErrnoToError(errno));
                f->directory = true;
                f->canRead = f->canWrite = f->appendOnly = false;
            } else {
                if (!S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
                const bool readOnlyFile = !(st.st_mode & S_IWUSR);
                if (readOnlyFile && (writesData || deleteOnClose || disposition == CREATE_ALWAYS ||
                                     disposition == TRUNCATE_EXISTING))
                    return Fail(ERROR_ACCESS_DENIED);
                if (disposition == TRUNCATE_EXISTING && !writesData) return Fail(ERROR_INVALID_PARAMETER);
                DWORD existing = StoredAttributes(r.host);
                if (disposition == CREATE_ALWAYS &&
                    (existing & ~givenAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
                    return Fail(ERROR_ACCESS_DENIED);
                f->fd = open(r.host.c_str(), (writesData ? O_RDWR : O_RDONLY) | O_CLOEXEC);
                if (f->fd < 0) return Fail(ErrnoToError(errno));
            }
            if (DWORD e = sharing::Claim(f->fd, want.claims(), share, image)) return Fail(e);
            if (!f->directory && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
                if (ftruncate(f->fd, 0) != 0) return Fail(ErrnoToError(errno));
            }
            if (!f->directory && disposition == CREATE_ALWAYS)
                GiveAttributes(f->host, f->fd, givenAttributes | FILE_ATTRIBUTE_ARCHIVE);
            SetLastError(disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
            return f;
        }
        if (image) return Fail(ERROR_FILE_NOT_FOUND);
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return Fail(ERROR_FILE_NOT_FOUND);
        if (r.readOnly) return Fail(ERROR_ACCESS_DENIED);
        f->fd = open(r.host.c_str(), (writesData ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f->fd < 0) {
            if (errno == EEXIST && disposition != CREATE_NEW && attempt == 0) continue;  // appeared meanwhile
            return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToError(errno));
        }
        if (DWORD e = sharing::Claim(f->fd, want.claims(), share, image)) return Fail(e);
        GiveAttributes(f->host, f->fd, givenAttributes | FILE_ATTRIBUTE_ARCHIVE);
        SetLastError(ERROR_SUCCESS);
        return f;
    }
    return Fail(ERROR_FILE_EXISTS);
}

std::shared_ptr<FileObject> FileOf(HANDLE h) { return HandleObject<FileObject>(h, ObjectKind::File); }

// ---------------------------------------------------------------- helpers of the path calls

// Resolves an existing file or folder; false with the Windows error set otherwise.
bool ResolveExisting(LPCSTR name, ResolvedPath* r, struct stat* st) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!ResolveWindowsPath(name, r, true)) return false;
    if (!r->exists || stat(r->host.c_str(), st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

bool FailBool(DWORD error) {
    SetLastError(error);
    return false;
}

// Removes a name from its host folder: true, or false with the Windows error.
bool RemoveName(const std::string& host) {
    if (unlink(host.c_str()) != 0) return FailBool(ErrnoToError(errno));
    return true;
}

// Copies the data of an open source to an open destination.
bool CopyData(int from, int to) {
    std::vector<char> buf(1 << 16);
    if (lseek(from, 0, SEEK_SET) < 0) return FailBool(ErrnoToError(errno));
    for (;;) {
        ssize_t n = read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailBool(ErrnoToError(errno));
        if (n == 0) return true;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(to, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return FailBool(w < 0 ? ErrnoToError(errno) : ERROR_DISK_FULL);
            off += w;
        }
    }
}

// "\??\C:\x" as NT writes a path into the pending-rename list: the full path as given.
bool NtPathForm(LPCSTR path, std::string* out) {
    ParsedPath p;
    if (DWORD e = ParseWindowsPath(path, &p)) return FailBool(e);
    std::string full = FormatParsed(p);
    *out = p.drive ? "\\??\\" + full : "\\??\\UNC\\" + full.substr(2);
    return true;
}

// Appends one pair to HKLM\System\CurrentControlSet\Control\Session Manager
// "PendingFileRenameOperations" (REG_MULTI_SZ: source, destination, ..., empty string).
bool RecordPendingRename(const std::string& from, const std::string& to) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0,
                             nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) return FailBool(static_cast<DWORD>(r));
    const char* value = "PendingFileRenameOperations";
    std::string data;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_MULTI_SZ || type == REG_SZ) && size > 0) {
        data.resize(size);
        if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
            ERROR_SUCCESS)
            size = 0;
        data.resize(size);
        // Keep every string with its NUL (an empty destination is a string too) and
        // drop only the empty string that closes the list.
        if (data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0') data.pop_back();
        else if (!data.empty() && data.back() != '\0') data.push_back('\0');
        if (data.size() == 1) data.clear();
    }
    data += from;
    data.push_back('\0');
    data += to;
    data.push_back('\0');
    data.push_back('\0');
    r = RegSetValueExA(key, value, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return FailBool(static_cast<DWORD>(r));
    return true;
}

// Whether an existing file may be deleted: 0 or the Windows error (a loaded image 5,
// open without delete sharing 32, read-only 5).
DWORD CheckDeletable(const std::string& host, const struct stat& st, bool rename) {
    if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR) && !rename) return ERROR_ACCESS_DENIED;
    return sharing::CheckRemovalOfPath(host, rename);
}

// Copy with the source's attributes and last-write time, for CopyFileA and moves
// between drives. The source is open for reading while others read or delete it.
bool CopyFileData(LPCSTR from, LPCSTR to, bool failIfExists) {
    auto src = OpenFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0, false);
    if (!src) return false;
    struct stat st;
    if (fstat(src->fd, &st) != 0) return FailBool(ErrnoToError(errno));
    DWORD attributes = AttributesFrom(st, StoredAttributesFd(src->fd)) & ~FILE_ATTRIBUTE_NORMAL;
    auto dst = OpenFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                        attributes & ~FILE_ATTRIBUTE_READONLY, false);
    if (!dst) return false;
    if (!CopyData(src->fd, dst->fd)) {
        DWORD e = GetLastError();
        dst->deleteOnClose = true;  // no partial copy is left behind
        return FailBool(e);
    }
    GiveAttributes(dst->host, dst->fd, attributes);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(dst->fd, times);
    shortname::ForgetShortName(dst->host);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool MoveImpl(LPCSTR from, LPCSTR to, DWORD flags) {
    if (!from) return FailBool(ERROR_INVALID_PARAMETER);
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (flags & MOVEFILE_COPY_ALLOWED) return FailBool(ERROR_INVALID_PARAMETER);
        std::string source, destination;
        if (!NtPathForm(from, &source)) return false;
        if (to && *to) {
            if (!NtPathForm(to, &destination)) return false;
            if (flags & MOVEFILE_REPLACE_EXISTING) destination = "!" + destination;
        }
        if (!RecordPendingRename(source, destination)) return false;
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (!to) return FailBool(ERROR_INVALID_PARAMETER);
    ResolvedPath src, dst;
    struct stat sst, dstat;
    if (!ResolveExisting(from, &src, &sst)) return false;
    if (!ResolveWindowsPath(to, &dst, true)) return false;
    if (src.readOnly || dst.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    if (src.host == src.hostRoot) return FailBool(ERROR_ACCESS_DENIED);
    const bool isDir = S_ISDIR(sst.st_mode);
    std::string dstDir, dstName;
    SplitHostPath(dst.host, &dstDir, &dstName);
    // The destination's name as the caller spelled it.
    std::string givenName = dstName;
    {
        ParsedPath p;
        if (ParseWindowsPath(to, &p) == 0 && !p.parts.empty()) givenName = AnsiToUtf8(p.parts.back());
    }
    const std::string target = dstDir + "/" + givenName;
    if (DWORD e = sharing::CheckRemovalOfPath(src.host, true)) return FailBool(e);

    if (dst.exists && dst.host == src.host) {
        // The same file under another spelling: only the letter case changes.
        if (givenName != dstName && rename(src.host.c_str(), target.c_str()) != 0)
            return FailBool(ErrnoToError(errno));
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (dst.exists && stat(dst.host.c_str(), &dstat) == 0) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailBool(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(dstat.st_mode) || isDir) return FailBool(ERROR_ACCESS_DENIED);
        if (DWORD e = CheckDeletable(dst.host, dstat, false)) return FailBool(e);
    }
    const bool sameDrive = src.hostRoot == dst.hostRoot && src.drive == dst.drive;
    if (!sameDrive && (isDir || !(flags & MOVEFILE_COPY_ALLOWED))) return FailBool(ERROR_NOT_SAME_DEVICE);

    if (rename(src.host.c_str(), dst.exists ? dst.host.c_str() : target.c_str()) == 0) {
        if (dst.exists && dst.host != target) rename(dst.host.c_str(), target.c_str());
    } else if (errno == EXDEV && !isDir && (flags & MOVEFILE_COPY_ALLOWED)) {
        if (!CopyFileData(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return false;
        if (unlink(src.host.c_str()) != 0) return FailBool(ErrnoToError(errno));
    } else {
        // Moving a folder into itself is refused the way Windows refuses it.
        return FailBool(errno == EINVAL ? ERROR_SHARING_VIOLATION : ErrnoToError(errno));
    }
    shortname::RecheckShortName(dstDir, givenName);
    SetLastError(ERROR_SUCCESS);
    return true;
}

// ---------------------------------------------------------------- patterns

enum class Tok { Char, Star, DosStar, DosQm, DosDot };

struct Token {
    Tok kind;
    std::string ch;  // the character (one or two bytes) of a Char token, folded
};

// The pattern as the directory query reads it: '?' matches one character or, at a dot
// or the end of the name, none; "*." before a dot matches up to the last dot; a dot
// before a wildcard or at the end matches a dot or the end of the name.
std::vector<Token> Tokenize(const std::string& pattern) {
    std::string p = FoldCase(pattern);
    if (p == "*.*") p = "*";
    std::vector<Token> out;
    for (size_t i = 0; i < p.size();) {
        size_t next = NextCharIndex(p, i);
        if (next - i == 1) {
            char c = p[i];
            char after = next < p.size() ? p[next] : 0;
            if (c == '?') out.push_back({Tok::DosQm, ""});
            else if (c == '*') out.push_back({after == '.' ? Tok::DosStar : Tok::Star, ""});
            else if (c == '.' && (after == '?' || after == '*' || after == 0)) out.push_back({Tok::DosDot, ""});
            else out.push_back({Tok::Char, std::string(1, c)});
        } else {
            out.push_back({Tok::Char, p.substr(i, next - i)});
        }
        i = next;
    }
    return out;
}

bool MatchFrom(const std::vector<Token>& t, size_t ti, const std::string& n, size_t ni, size_t lastDot) {
    while (ti < t.size()) {
        const Token& tok = t[ti];
        switch (tok.kind) {
        case Tok::Star:
            for (size_t k = ni;; k = NextCharIndex(n, k)) {
                if (MatchFrom(t, ti + 1, n, k, lastDot)) return true;
                if (k >= n.size()) return false;
            }
        case Tok::DosStar: {
            size_t limit = lastDot == std::string::npos ? n.size() : lastDot;
            for (size_t k = ni;; k = NextCharIndex(n, k)) {
                if (k > limit && k != ni) return false;
                if (MatchFrom(t, ti + 1, n, k, lastDot)) return true;
                if (k >= n.size()) return false;
            }
        }
        case Tok::DosQm:
            if (ni < n.size() && n[ni] != '.') ni = NextCharIndex(n, ni);
            ++ti;
            break;
        case Tok::DosDot:
            if (ni < n.size()) {
                if (n[ni] != '.') return false;
                ++ni;
            }
            ++ti;
            break;
        case Tok::Char:
            if (n.compare(ni, tok.ch.size(), tok.ch) != 0) return false;
            if (NextCharIndex(n, ni) - ni != tok.ch.size()) return false;
            ni += tok.ch.size();
            ++ti;
            break;
        }
    }
    return ni == n.size();
}

bool MatchTokens(const std::vector<Token>& t, const std::string& name) {
    std::string n = FoldCase(name);
    size_t lastDot = std::string::npos;
    for (size_t i = 0; i < n.size(); i = NextCharIndex(n, i))
        if (n[i] == '.') lastDot = i;
    return MatchFrom(t, 0, n, 0, lastDot);
}

// ---------------------------------------------------------------- find handles

struct FindObject : KernelObject {
    FindObject() : KernelObject(ObjectKind::Find) {}
    std::vector<WIN32_FIND_DATAA> results;
    size_t next = 0;
};

bool FillFindData(const std::string& hostPath, const std::string& longName, const std::string& shortName,
                  WIN32_FIND_DATAA* d) {
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0 || longName.size() >= MAX_PATH) return false;
    std::memset(d, 0, sizeof *d);
    d->dwFileAttributes = AttributesFrom(st, StoredAttributes(hostPath));
    Times t = TimesOfPath(hostPath, st);
    d->ftCreationTime = t.creation;
    d->ftLastAccessTime = t.access;
    d->ftLastWriteTime = t.write;
    if (!S_ISDIR(st.st_mode)) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        d->nFileSizeLow = static_cast<DWORD>(size);
    }
    std::memcpy(d->cFileName, longName.c_str(), longName.size() + 1);
    if (!shortName.empty() && shortName != longName && shortName.size() < sizeof d->cAlternateFileName)
        std::memcpy(d->cAlternateFileName, shortName.c_str(), shortName.size() + 1);
    return true;
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Whether the entry of a folder at host path entry can be listed: it exists and, when it
// is a link, leads somewhere inside the drive's folder root (links that lead out of the
// drive, or nowhere, cannot be used).
bool Listable(const std::string& entry, const std::string& root) {
    struct stat lst;
    if (lstat(entry.c_str(), &lst) != 0) return false;
    if (!S_ISLNK(lst.st_mode)) return true;
    char real[PATH_MAX];
    return realpath(entry.c_str(), real) && InsideFolder(real, root);
}

}  // namespace

// ================================================================ open files

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
    if (disposition != OPEN_EXISTING && FaultPoint(FaultClass::FileCreate)) return INVALID_HANDLE_VALUE;
    auto f = OpenFile(name, access, share, disposition, flagsAndAttributes, false);
    if (!f) return INVALID_HANDLE_VALUE;
    DWORD error = GetLastError();
    HANDLE h = AddHandle(f);
    SetLastError(error);
    return h;
}

HANDLE MapImageFile(LPCSTR name) {
    // A loaded image is read and shares reading and deletion, like the system loader's
    // open; its image claim makes deletion fail while renaming works.
    auto f = OpenFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0, true);
    if (!f) return nullptr;
    HANDLE h = AddHandle(f);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPVOID) {
    if (read) *read = 0;
    auto f = FileOf(file);
    if (!f) return FALSE;
    if (f->directory) return FailBool(ERROR_INVALID_FUNCTION);
    if (!f->canRead) return FailBool(ERROR_ACCESS_DENIED);
    if (toRead && !buffer) return FailBool(ERROR_INVALID_PARAMETER);
    DWORD total = 0;
    while (total < toRead) {
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, toRead - total);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (read) *read = total;
            return FailBool(ErrnoToError(errno));
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPVOID) {
    if (written) *written = 0;
    auto f = FileOf(file);
    if (!f) return FALSE;
    if (f->directory) return FailBool(ERROR_INVALID_FUNCTION);
    if (!f->canWrite) return FailBool(ERROR_ACCESS_DENIED);
    if (toWrite && !buffer) return FailBool(ERROR_INVALID_PARAMETER);
    if (FaultPoint(FaultClass::FileWrite)) return FALSE;
    if (f->appendOnly) lseek(f->fd, 0, SEEK_END);
    DWORD total = 0;
    while (total < toWrite) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + total, toWrite - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written) *written = total;
            return FailBool(n < 0 ? ErrnoToError(errno) : ERROR_DISK_FULL);
        }
        total += static_cast<DWORD>(n);
    }
    if (written) *written = total;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    auto f = FileOf(file);
    if (!f) return INVALID_SET_FILE_POINTER;
    int64_t move = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                       static_cast<uint32_t>(distance))
                                : static_cast<int64_t>(distance);
    int64_t base;
    if (method == FILE_BEGIN) {
        base = 0;
    } else if (method == FILE_CURRENT) {
        base = lseek(f->fd, 0, SEEK_CUR);
    } else if (method == FILE_END) {
        struct stat st;
        base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(ErrnoToError(errno));
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = base + move;
    if (target < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (!distanceHigh && target > 0xFFFFFFFELL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(ErrnoToError(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = FileOf(file);
    if (!f) return FALSE;
    if (f->directory || !f->canWrite) return FailBool(ERROR_ACCESS_DENIED);
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = FileOf(file);
    if (!f) return FALSE;
    if (!f->canWrite) return FailBool(ERROR_ACCESS_DENIED);
    if (fsync(f->fd) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
    auto f = FileOf(file);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ErrnoToError(errno));
        return INVALID_FILE_SIZE;
    }
    uint64_t size = f->directory ? 0 : static_cast<uint64_t>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
    auto f = FileOf(file);
    if (!f) return FALSE;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return FailBool(ErrnoToError(errno));
    Times t = TimesOfFd(f->fd, st);
    if (creation) *creation = t.creation;
    if (access) *access = t.access;
    if (write) *write = t.write;
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
    auto f = FileOf(file);
    if (!f) return FALSE;
    if (!f->writeAttributes && !f->canWrite) return FailBool(ERROR_ACCESS_DENIED);
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (!Unchanged(access)) times[0] = ToTimespec(*access);
    if (!Unchanged(write)) times[1] = ToTimespec(*write);
    if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) && futimens(f->fd, times) != 0)
        return FailBool(ErrnoToError(errno));
    if (!Unchanged(creation)) {
        std::string text = std::to_string(FileTimeToU64(*creation));
        if (fsetxattr(f->fd, kCreationXattr, text.data(), text.size(), 0) != 0 && errno != ENOTSUP)
            return FailBool(ErrnoToError(errno));
    }
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    auto f = FileOf(file);
    if (!f) return FILE_TYPE_UNKNOWN;
    SetLastError(ERROR_SUCCESS);
    return FILE_TYPE_DISK;
}

// ================================================================ by name

DWORD GetFileAttributesA(LPCSTR name) {
    ResolvedPath r;
    struct stat st;
    if (!ResolveExisting(name, &r, &st)) return INVALID_FILE_ATTRIBUTES;
    return AttributesFrom(st, StoredAttributes(r.host));
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
    if (FaultPoint(FaultClass::AttributeSet)) return FALSE;
    ResolvedPath r;
    struct stat st;
    if (!ResolveExisting(name, &r, &st)) return FALSE;
    if (r.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    const bool folder = S_ISDIR(st.st_mode);
    if (!StoreAttributes(r.host, -1, attributes, folder)) return FailBool(ErrnoToError(errno));
    if (folder) return TRUE;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (wanted != mode && chmod(r.host.c_str(), wanted) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    if (FaultPoint(FaultClass::FileDelete)) return FALSE;
    ResolvedPath r;
    struct stat st;
    if (!ResolveExisting(name, &r, &st)) {
        // A dangling link inside the drive is still a name that can be deleted.
        struct stat lst;
        if (name && GetLastError() == ERROR_FILE_NOT_FOUND && !r.host.empty() && lstat(r.host.c_str(), &lst) == 0 &&
            S_ISLNK(lst.st_mode) && !r.readOnly)
            return RemoveName(r.host) ? TRUE : FALSE;
        return FALSE;
    }
    if (r.readOnly || S_ISDIR(st.st_mode)) return FailBool(ERROR_ACCESS_DENIED);
    struct stat lst;
    if (lstat(r.host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return RemoveName(r.host) ? TRUE : FALSE;
    if (!(st.st_mode & S_IWUSR)) return FailBool(ERROR_ACCESS_DENIED);
    int fd = open(r.host.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return RemoveName(r.host) ? TRUE : FALSE;
    DWORD e;
    {
        sharing::FileGuard guard(fd);
        e = sharing::CheckRemoval(fd, false);
        if (!e && unlink(r.host.c_str()) != 0) e = ErrnoToError(errno);
    }
    close(fd);
    if (e) return FailBool(e);
    return TRUE;
}

BOOL MoveFileA(LPCSTR from, LPCSTR to) {
    if (FaultPoint(FaultClass::FileMove)) return FALSE;
    return MoveImpl(from, to, MOVEFILE_COPY_ALLOWED) ? TRUE : FALSE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    // Windows 95 and 98 have no MoveFileEx (programs write WININIT.INI there).
    if (!MachineIsNT()) return FailBool(ERROR_CALL_NOT_IMPLEMENTED);
    if (FaultPoint(FaultClass::FileMove)) return FALSE;
    return MoveImpl(from, to, flags) ? TRUE : FALSE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
    if (!from || !to) return FailBool(ERROR_INVALID_PARAMETER);
    if (FaultPoint(FaultClass::FileCreate)) return FALSE;
    return CopyFileData(from, to, failIfExists != FALSE) ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    if (!name) return FailBool(ERROR_INVALID_PARAMETER);
    if (FaultPoint(FaultClass::DirCreate)) return FALSE;
    ResolvedPath r;
    if (!ResolveWindowsPath(name, &r, true)) return FALSE;
    if (r.exists) return FailBool(ERROR_ALREADY_EXISTS);
    if (r.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    if (mkdir(r.host.c_str(), 0777) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
    if (FaultPoint(FaultClass::DirRemove)) return FALSE;
    ResolvedPath r;
    struct stat st;
    if (!ResolveExisting(name, &r, &st)) return FALSE;
    if (r.readOnly || r.host == r.hostRoot) return FailBool(ERROR_ACCESS_DENIED);
    if (!S_ISDIR(st.st_mode)) return FailBool(ERROR_DIRECTORY);
    struct stat lst;
    // A link to a folder goes as a junction does: the link only.
    if (lstat(r.host.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) return RemoveName(r.host) ? TRUE : FALSE;
    if (AttributesFrom(st, StoredAttributes(r.host)) & FILE_ATTRIBUTE_READONLY) return FailBool(ERROR_ACCESS_DENIED);
    if (IsCurrentDirectory(r.host)) return FailBool(ERROR_SHARING_VIOLATION);
    if (DWORD e = sharing::CheckRemovalOfPath(r.host, false)) return FailBool(e);
    if (rmdir(r.host.c_str()) != 0)
        return FailBool(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrnoToError(errno));
    return TRUE;
}

// ================================================================ find

bool MatchFilePattern(const char* pattern, const char* name) {
    if (!pattern || !name) return false;
    return MatchTokens(Tokenize(pattern), name);
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Split into folder and name pattern at the last separator (or after "X:").
    std::string text = pattern;
    size_t split = std::string::npos;
    for (size_t i = 0; i < text.size(); i = NextCharIndex(text, i))
        if (text[i] == '\\' || text[i] == '/') split = i;
    std::string folder, namePattern;
    if (split != std::string::npos) {
        folder = text.substr(0, split + 1);
        namePattern = text.substr(split + 1);
    } else if (text.size() >= 2 && text[1] == ':') {
        folder = text.substr(0, 2);
        namePattern = text.substr(2);
    } else {
        folder = ".";
        namePattern = text;
    }
    if (namePattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    for (size_t i = 0; i < namePattern.size(); i = NextCharIndex(namePattern, i)) {
        unsigned char c = static_cast<unsigned char>(namePattern[i]);
        if (NextCharIndex(namePattern, i) - i == 1 && c != '*' && c != '?' && InvalidNameChar(c)) {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
    }
    ResolvedPath r;
    struct stat st;
    if (!ResolveWindowsPath(folder.c_str(), &r, true)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!r.exists || stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    const std::string& dir = r.host;
    WIN32_FIND_DATAA d;
    if (!HasWildcards(namePattern)) {
        // One name: looked up like any path component (long or short name).
        std::string wanted = namePattern;
        while (!wanted.empty() && (wanted.back() == '.' || wanted.back() == ' ')) wanted.pop_back();
        std::string host, ansi;
        if (!wanted.empty() && wanted != "." && wanted != ".." && FindEntry(dir, wanted, &host) &&
            WindowsNameOf(host, &ansi)) {
            std::string entry = dir == "/" ? "/" + host : dir + "/" + host;
            if (Listable(entry, r.hostRoot) &&
                FillFindData(entry, ansi, shortname::ShortNameOf(dir, host), &d))
                find->results.push_back(d);
        }
    } else {
        std::vector<Token> tokens = Tokenize(namePattern);
        if (r.host != r.hostRoot) {
            std::string parent, unused;
            SplitHostPath(dir, &parent, &unused);
            if (MatchTokens(tokens, ".") && FillFindData(dir, ".", "", &d)) find->results.push_back(d);
            if (MatchTokens(tokens, "..") && FillFindData(parent, "..", "", &d)) find->results.push_back(d);
        }
        std::map<std::string, std::string> shortNames;
        bool haveShortNames = false;
        std::vector<std::pair<std::string, WIN32_FIND_DATAA>> found;
        DIR* dp = opendir(dir.c_str());
        std::vector<std::string> names;
        if (dp) {
            while (dirent* e = readdir(dp)) {
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
            }
            closedir(dp);
        }
        for (const std::string& host : names) {
            std::string ansi;
            if (!WindowsNameOf(host, &ansi)) continue;
            std::string entry = dir == "/" ? "/" + host : dir + "/" + host;
            if (!Listable(entry, r.hostRoot)) continue;
            std::string shortName = ansi;
            if (!shortname::IsValidShortName(ansi)) {
                if (!haveShortNames) {
                    shortNames = shortname::FolderShortNames(dir);
                    haveShortNames = true;
                }
                auto it = shortNames.find(host);
                if (it != shortNames.end()) shortName = it->second;
            }
            if (!MatchTokens(tokens, ansi) && !(shortName != ansi && MatchTokens(tokens, shortName))) continue;
            if (FillFindData(entry, ansi, shortName, &d)) found.emplace_back(FoldCase(ansi), d);
        }
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first < b.first;
            return std::strcmp(a.second.cFileName, b.second.cFileName) < 0;
        });
        for (auto& f : found) find->results.push_back(f.second);
    }
    if (find->results.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->results[0];
    find->next = 1;
    HANDLE h = AddHandle(find);
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    auto f = HandleObject<FindObject>(find, ObjectKind::Find);
    if (!f) return FALSE;
    if (!data) return FailBool(ERROR_INVALID_PARAMETER);
    if (f->next >= f->results.size()) return FailBool(ERROR_NO_MORE_FILES);
    *data = f->results[f->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    if (!HandleObject<FindObject>(find, ObjectKind::Find)) return FALSE;
    return RemoveHandle(find) ? TRUE : FALSE;
}

}  // namespace winapi
