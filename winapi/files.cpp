// Files and folders with Windows semantics over host files: opening with access, share
// mode and disposition, reading and writing, attributes and times, deletion, moves
// (including delay-until-reboot), copies, folders, and FindFirstFile listings.
//
// Every call resolves its path by handles (paths_internal.h) and then acts relative to
// the folder handle the resolution ended on, with O_NOFOLLOW on the last name: nothing
// is checked by one name and then opened by another.
#include "winapi/files.h"
#include "winapi/faults.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "winapi/folder_index.h"
#include "winapi/handles.h"
#include "winapi/host_fd.h"
#include "winapi/layer_log.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/paths_internal.h"
#include "winapi/registry.h"
#include "winapi/sharing.h"
#include "winapi/shortnames.h"
#include "winapi/system.h"

namespace winapi {

using namespace pathint;
using hostfd::UniqueFd;

namespace {

constexpr const char* kAttributesXattr = "user.DOSATTRIB";
constexpr const char* kCreationXattr = "user.SWCTIME";
constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD kFileExecute = 0x0020;

bool FailBool(DWORD error) {
    SetLastError(error);
    return false;
}

// ---------------------------------------------------------------- attributes and times
//
// A file without user.DOSATTRIB has the archive bit alone, as every file made or
// changed on Windows has: the layer's own new files then need no attribute written,
// and files made on the host answer FILE_ATTRIBUTE_ARCHIVE too. Any other set of bits
// is stored ("0x0" for none). Folders without it have no bits.

// The stored bits, or -1 when the attribute is absent.
long ParseStoredAttributes(const char* buf, ssize_t n) {
    if (n <= 0) return -1;
    std::string text(buf, static_cast<size_t>(n));
    return static_cast<long>(strtoul(text.c_str(), nullptr, 0) & (kStoredAttributes | FILE_ATTRIBUTE_READONLY));
}

long StoredAttributesAt(int dirFd, const std::string& name) {
    char buf[32];
    return ParseStoredAttributes(buf, hostfd::GetXattrAt(dirFd, name.c_str(), kAttributesXattr, buf, sizeof buf));
}

long StoredAttributesFd(int fd) {
    char buf[32];
    return ParseStoredAttributes(buf, hostfd::GetXattrFd(fd, kAttributesXattr, buf, sizeof buf));
}

// The stored form of a set of bits: -1 when nothing needs storing.
long StoredForm(DWORD bits, bool folder) {
    bits &= kStoredAttributes | (folder ? FILE_ATTRIBUTE_READONLY : 0);
    if (folder) return bits == 0 ? -1 : static_cast<long>(bits);
    return bits == FILE_ATTRIBUTE_ARCHIVE ? -1 : static_cast<long>(bits);
}

// Writes the bits on an open descriptor (of any kind) unless they are what it already
// has (current: its stored form, -1 absent); false on failure, with errno set. File
// systems without user extended attributes keep nothing. Folders keep their read-only
// bit here: on a folder it is only a marker for Windows (files can still be made in it),
// which the host's write bit would not be.
bool StoreAttributes(int fd, DWORD bits, bool folder, long current) {
    long form = StoredForm(bits, folder);
    if (form == current) return true;
    int r;
    if (form < 0) {
        r = hostfd::RemoveXattrFd(fd, kAttributesXattr);
        return r == 0 || errno == ENODATA || errno == ENOTSUP;
    }
    char text[16];
    int n = snprintf(text, sizeof text, "0x%lx", form);
    r = hostfd::SetXattrFd(fd, kAttributesXattr, text, static_cast<size_t>(n));
    return r == 0 || errno == ENOTSUP;
}

// The attributes of a file just made or replaced through fd: the stored bits and, for
// FILE_ATTRIBUTE_READONLY, the write bits taken off (the open handle still writes).
void GiveAttributes(int fd, DWORD bits, long current, const struct stat* st) {
    StoreAttributes(fd, bits, false, current);
    if (bits & FILE_ATTRIBUTE_READONLY) {
        struct stat now;
        if (!st && fstat(fd, &now) == 0) st = &now;
        if (st) fchmod(fd, st->st_mode & 07555);
    }
}

DWORD AttributesFrom(const struct stat& st, long stored) {
    DWORD a;
    if (S_ISDIR(st.st_mode)) {
        a = (stored < 0 ? 0 : static_cast<DWORD>(stored)) | FILE_ATTRIBUTE_DIRECTORY;
    } else {
        a = stored < 0 ? FILE_ATTRIBUTE_ARCHIVE : static_cast<DWORD>(stored) & kStoredAttributes;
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

Times TimesAt(int dirFd, const std::string& name, const struct stat& st) {
    char buf[32];
    ssize_t n = hostfd::GetXattrAt(dirFd, name.c_str(), kCreationXattr, buf, sizeof buf);
    struct statx sx;
    bool haveSx = statx(dirFd, name.empty() ? "" : name.c_str(),
                        AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0), STATX_BTIME, &sx) == 0;
    return TimesFrom(buf, n, haveSx ? &sx : nullptr, st);
}

Times TimesOfFd(int fd, const struct stat& st) {
    char buf[32];
    ssize_t n = hostfd::GetXattrFd(fd, kCreationXattr, buf, sizeof buf);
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

// A regular file with more than one name is shared with whatever else links to it (a
// copied prefix, a file outside the machine): it is never changed through this one.
bool RefuseHardLinked(const struct stat& st, const std::string& what) {
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return false;
    LayerLog("refused: %s has %lu hard links; it is not changed", what.c_str(),
             static_cast<unsigned long>(st.st_nlink));
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

// ---------------------------------------------------------------- writeback

// Off unless a program that ends with one sync of the machine asks for it: then what a
// handle wrote starts on its way to the disk when the handle closes (one call that does
// not wait for the disk), so that the final sync finds little left to write.
std::atomic<bool> g_writebackOnClose{false};

// ---------------------------------------------------------------- open files

enum class DeviceKind { None, Nul };

struct FileObject : KernelObject {
    FileObject() : KernelObject(ObjectKind::File) {}
    ~FileObject() override {
        if (fd < 0) return;
        if (deleteOnClose && folder.valid()) {
            // Only the file this handle opened: it may have been renamed or replaced.
            struct stat now, mine;
            if (fstat(fd, &mine) == 0 && fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                now.st_dev == mine.st_dev && now.st_ino == mine.st_ino) {
                struct stat folderSt;
                if (fstat(folder.get(), &folderSt) == 0) {
                    folderindex::Change change(folderSt);
                    if (unlinkat(folder.get(), name.c_str(), directory ? AT_REMOVEDIR : 0) == 0) change.Removed(name);
                }
            }
        }
        if (wroteData && g_writebackOnClose.load(std::memory_order_relaxed))
            sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
    }
    int fd = -1;
    DeviceKind device = DeviceKind::None;
    std::string windows;  // the path as found, for notices
    UniqueFd folder;      // kept only for delete-on-close
    std::string name;
    bool canRead = false;
    bool canWrite = false;
    bool appendOnly = false;
    bool writeAttributes = false;
    bool directory = false;
    bool deleteOnClose = false;
    bool image = false;
    bool madeNew = false;  // this open made the file (one link: no need to look again)
    bool wroteData = false;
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

// A device path opened: NUL takes every write and gives no bytes; CON fails (the program
// has no console, and package bytes must never reach the user's terminal); the other
// devices do not exist on this machine.
std::shared_ptr<FileObject> OpenDevice(Device device, const Access& want) {
    if (device == Device::Con) return Fail(ERROR_INVALID_HANDLE);
    if (device != Device::Nul) return Fail(ERROR_FILE_NOT_FOUND);
    auto f = std::make_shared<FileObject>();
    f->device = DeviceKind::Nul;
    f->fd = -1;
    f->canRead = want.read;
    f->canWrite = want.write || want.append;
    f->writeAttributes = want.writeAttributes;
    SetLastError(ERROR_SUCCESS);
    return f;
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
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool changes = writesData || want.del || want.writeAttributes || truncates;

    for (int attempt = 0; attempt < 3; ++attempt) {
        Location loc;
        if (!Resolve(name, &loc, kFollowLast | kRequireParent)) return nullptr;
        if (loc.parsed.device != Device::None) {
            if (image) return Fail(ERROR_FILE_NOT_FOUND);
            return OpenDevice(loc.parsed.device, want);
        }
        auto f = std::make_shared<FileObject>();
        f->windows = loc.windows;
        f->deleteOnClose = deleteOnClose;
        f->image = image;
        f->canRead = want.read;
        f->canWrite = writesData;
        f->appendOnly = want.append && !want.write;
        f->writeAttributes = want.writeAttributes;
        long existingStored = -1;
        if (loc.exists) {
            if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
            if (loc.root.readOnly && changes) return Fail(ERROR_ACCESS_DENIED);
            if (S_ISDIR(loc.st.st_mode)) {
                if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || image) return Fail(ERROR_ACCESS_DENIED);
                if (truncates) return Fail(ERROR_ACCESS_DENIED);
                f->fd = openat(loc.dir, loc.atName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (f->fd < 0) {
                    if (errno == ELOOP || errno == ENOENT) continue;  // replaced meanwhile
                    return Fail(ErrnoToError(errno));
                }
                f->directory = true;
                f->canRead = f->canWrite = f->appendOnly = false;
            } else {
                if (!S_ISREG(loc.st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
                const bool readOnlyFile = !(loc.st.st_mode & S_IWUSR);
                if (readOnlyFile && (writesData || deleteOnClose || truncates)) return Fail(ERROR_ACCESS_DENIED);
                if (disposition == TRUNCATE_EXISTING && !writesData) return Fail(ERROR_INVALID_PARAMETER);
                f->fd = openat(loc.dir, loc.name.c_str(), (writesData ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
                if (f->fd < 0) {
                    if (errno == ELOOP || errno == ENOENT) continue;
                    return Fail(ErrnoToError(errno));
                }
                struct stat st;
                if (fstat(f->fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
                if ((writesData || truncates || want.writeAttributes) && RefuseHardLinked(st, loc.windows)) return nullptr;
                if (disposition == CREATE_ALWAYS) {
                    existingStored = StoredAttributesFd(f->fd);
                    DWORD existing = existingStored < 0 ? 0 : static_cast<DWORD>(existingStored);
                    if (existing & ~givenAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                        return Fail(ERROR_ACCESS_DENIED);
                }
            }
            if (DWORD e = sharing::Claim(f->fd, want.claims(), share, image)) return Fail(e);
            if (!f->directory && truncates) {
                if (ftruncate(f->fd, 0) != 0) return Fail(ErrnoToError(errno));
            }
            if (!f->directory && disposition == CREATE_ALWAYS)
                GiveAttributes(f->fd, givenAttributes | FILE_ATTRIBUTE_ARCHIVE, existingStored, nullptr);
        } else {
            if (image) return Fail(ERROR_FILE_NOT_FOUND);
            if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) return Fail(ERROR_FILE_NOT_FOUND);
            if (loc.root.readOnly) return Fail(ERROR_ACCESS_DENIED);
            folderindex::Change change(loc.dirSt);
            f->fd = openat(loc.dir, loc.name.c_str(),
                           (writesData ? O_RDWR : O_RDONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (f->fd < 0) {
                if (errno == EEXIST && disposition != CREATE_NEW) continue;  // appeared meanwhile
                return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoToError(errno));
            }
            change.Added(loc.name);
            f->madeNew = true;
            if (DWORD e = sharing::Claim(f->fd, want.claims(), share, image)) return Fail(e);
            GiveAttributes(f->fd, givenAttributes | FILE_ATTRIBUTE_ARCHIVE, -1, nullptr);
        }
        if (deleteOnClose) {
            f->folder.reset(fcntl(loc.dir, F_DUPFD_CLOEXEC, 0));
            f->name = loc.name;
        }
        SetLastError(loc.exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                              : ERROR_SUCCESS);
        return f;
    }
    return Fail(ERROR_SHARING_VIOLATION);
}

std::shared_ptr<FileObject> FileOf(HANDLE h) { return HandleObject<FileObject>(h, ObjectKind::File); }

// ---------------------------------------------------------------- helpers of the path calls

// Resolves an existing file or folder; false with the Windows error set otherwise.
bool ResolveExisting(LPCSTR name, Location* loc, unsigned flags = kFollowLast) {
    if (!name) return FailBool(ERROR_INVALID_PARAMETER);
    if (!Resolve(name, loc, flags | kRequireParent)) return false;
    if (!loc->exists || loc->parsed.device != Device::None) return FailBool(ERROR_FILE_NOT_FOUND);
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

// Whether an existing entry of loc may be removed (rename false) or renamed now: 0 or the
// Windows error (a read-only file 5, a loaded image 5, open without delete sharing 32).
// On 0, *held holds the delete claim until the removal is done.
DWORD CheckRemovable(const Location& loc, bool rename, UniqueFd* held) {
    if (!S_ISDIR(loc.st.st_mode) && !S_ISLNK(loc.st.st_mode) && !(loc.st.st_mode & S_IWUSR) && !rename)
        return ERROR_ACCESS_DENIED;
    int fd = -1;
    DWORD e = sharing::CheckRemovalAt(loc.dir, loc.atName(), rename, &fd);
    held->reset(fd);
    return e;
}

// Copy with the source's attributes and last-write time, for CopyFileA and moves
// between drives. The source is open for reading while others read or delete it.
bool CopyFileData(LPCSTR from, LPCSTR to, bool failIfExists) {
    auto src = OpenFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, 0, false);
    if (!src) return false;
    if (src->device != DeviceKind::None) return FailBool(ERROR_ACCESS_DENIED);
    struct stat st;
    if (fstat(src->fd, &st) != 0) return FailBool(ErrnoToError(errno));
    DWORD attributes = AttributesFrom(st, StoredAttributesFd(src->fd)) & ~FILE_ATTRIBUTE_NORMAL;
    auto dst = OpenFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                        attributes & ~FILE_ATTRIBUTE_READONLY, false);
    if (!dst) return false;
    if (dst->device != DeviceKind::None) return true;  // copied to NUL
    if (!CopyData(src->fd, dst->fd)) {
        DWORD e = GetLastError();
        // No partial copy is left behind.
        Location loc;
        if (Resolve(to, &loc, kRequireParent) && loc.exists && !loc.isRoot()) {
            struct stat now;
            if (fstat(dst->fd, &now) == 0 && now.st_ino == loc.st.st_ino && now.st_dev == loc.st.st_dev) {
                folderindex::Change change(loc.dirSt);
                if (unlinkat(loc.dir, loc.name.c_str(), 0) == 0) change.Removed(loc.name);
            }
        }
        return FailBool(e);
    }
    // What the open stored: the source's bits without read-only, and the archive bit.
    GiveAttributes(dst->fd, attributes,
                   StoredForm((attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE, false), nullptr);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(dst->fd, times);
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
    // A link moves as a name; so does the name it lands on.
    Location src, dst;
    if (!ResolveExisting(from, &src, 0)) return false;
    if (!Resolve(to, &dst, kRequireParent)) return false;
    if (dst.parsed.device != Device::None) return FailBool(ERROR_ACCESS_DENIED);
    if (src.root.readOnly || dst.root.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    if (src.isRoot() || dst.isRoot()) return FailBool(ERROR_ACCESS_DENIED);
    const bool isDir = S_ISDIR(src.st.st_mode);
    // The destination's name as the caller spelled it.
    std::string givenName = dst.name;
    if (!dst.parsed.parts.empty()) givenName = AnsiToUtf8(dst.parsed.parts.back());
    UniqueFd srcHeld, dstHeld;
    if (DWORD e = CheckRemovable(src, true, &srcHeld)) return FailBool(e);

    const bool sameEntry = dst.exists && dst.st.st_dev == src.st.st_dev && dst.st.st_ino == src.st.st_ino &&
                           dst.dirSt.st_ino == src.dirSt.st_ino && dst.dirSt.st_dev == src.dirSt.st_dev &&
                           dst.name == src.name;
    if (sameEntry) {
        // The same file under another spelling: only the letter case changes.
        if (givenName != dst.name) {
            folderindex::Change change(dst.dirSt);
            if (renameat(src.dir, src.name.c_str(), dst.dir, givenName.c_str()) != 0)
                return FailBool(ErrnoToError(errno));
            change.Removed(src.name);
            change.Added(givenName);
        }
        SetLastError(ERROR_SUCCESS);
        return true;
    }
    if (dst.exists) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) return FailBool(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(dst.st.st_mode) || isDir) return FailBool(ERROR_ACCESS_DENIED);
        if (DWORD e = CheckRemovable(dst, false, &dstHeld)) return FailBool(e);
    }
    const bool sameDrive = src.root.real() == dst.root.real() && src.root.drive == dst.root.drive;
    if (!sameDrive && (isDir || !(flags & MOVEFILE_COPY_ALLOWED))) return FailBool(ERROR_NOT_SAME_DEVICE);

    folderindex::Change fromChange(src.dirSt), toChange(dst.dirSt);
    int r = dst.exists ? renameat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str())
                       : renameat2(src.dir, src.name.c_str(), dst.dir, givenName.c_str(), RENAME_NOREPLACE);
    std::string landed = dst.exists ? dst.name : givenName;
    if (r == 0) {
        fromChange.Removed(src.name);
        if (dst.exists && dst.name != givenName &&
            renameat(dst.dir, dst.name.c_str(), dst.dir, givenName.c_str()) == 0) {
            toChange.Removed(dst.name);
            landed = givenName;
        }
        toChange.Added(landed);
    } else if (errno == EXDEV && !isDir && (flags & MOVEFILE_COPY_ALLOWED)) {
        srcHeld.reset();
        dstHeld.reset();
        if (!CopyFileData(from, to, !(flags & MOVEFILE_REPLACE_EXISTING))) return false;
        if (unlinkat(src.dir, src.name.c_str(), 0) != 0) return FailBool(ErrnoToError(errno));
        fromChange.Removed(src.name);
        return true;
    } else {
        // Moving a folder into itself is refused the way Windows refuses it.
        if (errno == EEXIST) return FailBool(ERROR_ALREADY_EXISTS);
        return FailBool(errno == EINVAL ? ERROR_SHARING_VIOLATION : ErrnoToError(errno));
    }
    struct stat now;
    if (fstat(dst.dir, &now) == 0) folderindex::RecheckShortName(dst.dir, now, landed);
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

// Follows the moves that consume nothing from every state set in states, at name
// position pos (they only lead forward, so one pass in token order is enough).
void AddEmptyMoves(const std::vector<Token>& t, const std::string& n, size_t pos, std::vector<char>& states) {
    for (size_t ti = 0; ti < t.size(); ++ti) {
        if (!states[ti]) continue;
        bool skip = false;
        switch (t[ti].kind) {
        case Tok::Star:
        case Tok::DosStar: skip = true; break;  // may match nothing
        case Tok::DosQm: skip = pos == n.size() || n[pos] == '.'; break;  // matches none only here
        case Tok::DosDot: skip = pos == n.size(); break;
        case Tok::Char: break;
        }
        if (skip) states[ti + 1] = 1;
    }
}

// The pattern run as a set of states over the name, one character at a time: time in
// proportion to the name's length times the pattern's, whatever the stars.
bool MatchTokens(const std::vector<Token>& t, const std::string& name) {
    std::string n = FoldCase(name);
    size_t lastDot = std::string::npos;
    for (size_t i = 0; i < n.size(); i = NextCharIndex(n, i))
        if (n[i] == '.') lastDot = i;
    // "*." consumes characters up to the last dot, not past it.
    const size_t limit = lastDot == std::string::npos ? n.size() : lastDot;
    std::vector<char> states(t.size() + 1, 0), next(t.size() + 1, 0);
    states[0] = 1;
    AddEmptyMoves(t, n, 0, states);
    for (size_t pos = 0; pos < n.size();) {
        const size_t end = NextCharIndex(n, pos);
        const std::string_view ch(n.data() + pos, end - pos);
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t ti = 0; ti < t.size(); ++ti) {
            if (!states[ti]) continue;
            switch (t[ti].kind) {
            case Tok::Star: next[ti] = 1; break;
            case Tok::DosStar:
                if (end <= limit) next[ti] = 1;
                break;
            case Tok::DosQm:
                if (ch != ".") next[ti + 1] = 1;
                break;
            case Tok::DosDot:
                if (ch == ".") next[ti + 1] = 1;
                break;
            case Tok::Char:
                if (ch == t[ti].ch) next[ti + 1] = 1;
                break;
            }
        }
        for (char c : next) any = any || c;
        if (!any) return false;
        pos = end;
        AddEmptyMoves(t, n, pos, next);
        states.swap(next);
    }
    return states[t.size()] != 0;
}

// ---------------------------------------------------------------- find handles

struct FindObject : KernelObject {
    FindObject() : KernelObject(ObjectKind::Find) {}
    std::vector<WIN32_FIND_DATAA> results;
    size_t next = 0;
};

// The find data of an entry of the folder dirFd (st: its stat, the target's for a link).
bool FillFindData(int dirFd, const std::string& host, const struct stat& st, const std::string& longName,
                  const std::string& shortName, WIN32_FIND_DATAA* d) {
    if (longName.size() >= MAX_PATH) return false;
    std::memset(d, 0, sizeof *d);
    d->dwFileAttributes = AttributesFrom(st, StoredAttributesAt(dirFd, host));
    Times t = TimesAt(dirFd, host, st);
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

// The find data of a listed entry; a link counts only when it leads somewhere inside the
// drive (its target's data then), as any path through it would.
bool FillListed(int dirFd, const std::string& folderWindows, const folderindex::Listed& e, WIN32_FIND_DATAA* d) {
    struct stat st;
    if (fstatat(dirFd, e.host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return FillFindData(dirFd, e.host, st, e.ansi, e.shortName, d);
    std::string path = WithSeparator(folderWindows) + e.ansi;
    Location target;
    if (!Resolve(path.c_str(), &target, kFollowLast | kRequireParent) || !target.exists) return false;
    return FillFindData(target.dir, target.name, target.st, e.ansi, e.shortName, d);
}

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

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
    if (f->device == DeviceKind::Nul) return TRUE;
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
    if (f->device == DeviceKind::Nul) {
        if (written) *written = toWrite;
        return TRUE;
    }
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
    if (total) f->wroteData = true;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
    auto f = FileOf(file);
    if (!f) return INVALID_SET_FILE_POINTER;
    if (f->device == DeviceKind::Nul) {
        if (distanceHigh) *distanceHigh = 0;
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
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
    if (f->device == DeviceKind::Nul) return TRUE;
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ftruncate(f->fd, pos) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = FileOf(file);
    if (!f) return FALSE;
    if (!f->canWrite) return FailBool(ERROR_ACCESS_DENIED);
    if (f->device == DeviceKind::Nul) return TRUE;
    if (fsync(f->fd) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD high) {
    auto f = FileOf(file);
    if (!f) return INVALID_FILE_SIZE;
    struct stat st = {};
    if (f->device == DeviceKind::None && fstat(f->fd, &st) != 0) {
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
    if (f->device == DeviceKind::Nul) return FailBool(ERROR_INVALID_FUNCTION);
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
    if (f->device == DeviceKind::Nul) return TRUE;
    // A file this handle made has its one name, unless a link was made to it since by
    // whatever program made that link; any other file is looked at again.
    struct stat st;
    if (!f->madeNew) {
        if (fstat(f->fd, &st) != 0) return FailBool(ErrnoToError(errno));
        if (RefuseHardLinked(st, f->windows)) return FALSE;
    }
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (!Unchanged(access)) times[0] = ToTimespec(*access);
    if (!Unchanged(write)) times[1] = ToTimespec(*write);
    if ((times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT) && futimens(f->fd, times) != 0)
        return FailBool(ErrnoToError(errno));
    if (!Unchanged(creation)) {
        std::string text = std::to_string(FileTimeToU64(*creation));
        if (hostfd::SetXattrFd(f->fd, kCreationXattr, text.data(), text.size()) != 0 && errno != ENOTSUP)
            return FailBool(ErrnoToError(errno));
    }
    return TRUE;
}

DWORD GetFileType(HANDLE file) {
    auto f = FileOf(file);
    if (!f) return FILE_TYPE_UNKNOWN;
    SetLastError(ERROR_SUCCESS);
    return f->device == DeviceKind::Nul ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

// ================================================================ by name

DWORD GetFileAttributesA(LPCSTR name) {
    Location loc;
    if (!ResolveExisting(name, &loc)) return INVALID_FILE_ATTRIBUTES;
    return AttributesFrom(loc.st, StoredAttributesAt(loc.dir, loc.name));
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
    if (FaultPoint(FaultClass::AttributeSet)) return FALSE;
    Location loc;
    if (!ResolveExisting(name, &loc)) return FALSE;
    if (loc.root.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    // Attributes the entry has already: nothing to change (a new file's archive bit).
    const auto wantedMode = [&](const struct stat& st) {
        mode_t mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) return mode;
        return (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    };
    const bool isFolder = S_ISDIR(loc.st.st_mode);
    if (StoredForm(attributes, isFolder) == StoredAttributesAt(loc.dir, loc.name) &&
        wantedMode(loc.st) == (loc.st.st_mode & 07777))
        return TRUE;
    // The change goes through a descriptor of the entry, checked first: readable where
    // the file allows it (its attribute calls are direct), else O_PATH.
    UniqueFd fd(openat(loc.dir, loc.atName(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES) fd.reset(openat(loc.dir, loc.atName(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() && errno == ELOOP) return FailBool(ERROR_ACCESS_DENIED);  // replaced by a link meanwhile
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return FailBool(ErrnoToError(errno));
    if (S_ISLNK(st.st_mode)) return FailBool(ERROR_ACCESS_DENIED);
    if (RefuseHardLinked(st, loc.windows)) return FALSE;
    const bool folder = S_ISDIR(st.st_mode);
    if (!StoreAttributes(fd.get(), attributes, folder, StoredAttributesFd(fd.get()))) return FailBool(ErrnoToError(errno));
    if (folder) return TRUE;
    mode_t mode = st.st_mode & 07777, wanted = wantedMode(st);
    if (wanted != mode && hostfd::ChmodFd(fd.get(), wanted) != 0) return FailBool(ErrnoToError(errno));
    return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
    if (FaultPoint(FaultClass::FileDelete)) return FALSE;
    // The name goes, also when it is a link (dangling or not).
    Location loc;
    if (!ResolveExisting(name, &loc, 0)) return FALSE;
    if (loc.root.readOnly || S_ISDIR(loc.st.st_mode) || loc.isRoot()) return FailBool(ERROR_ACCESS_DENIED);
    UniqueFd held;
    if (!S_ISLNK(loc.st.st_mode))
        if (DWORD e = CheckRemovable(loc, false, &held)) return FailBool(e);
    folderindex::Change change(loc.dirSt);
    if (unlinkat(loc.dir, loc.name.c_str(), 0) != 0) return FailBool(ErrnoToError(errno));
    change.Removed(loc.name);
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
    Location loc;
    if (!Resolve(name, &loc, kRequireParent)) return FALSE;
    if (loc.parsed.device != Device::None) return TRUE;  // a device name makes nothing
    if (loc.exists) return FailBool(ERROR_ALREADY_EXISTS);
    if (loc.root.readOnly) return FailBool(ERROR_ACCESS_DENIED);
    folderindex::Change change(loc.dirSt);
    if (mkdirat(loc.dir, loc.name.c_str(), 0777) != 0) return FailBool(ErrnoToError(errno));
    change.Added(loc.name);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR name) {
    if (FaultPoint(FaultClass::DirRemove)) return FALSE;
    Location loc;
    if (!ResolveExisting(name, &loc, 0)) return FALSE;
    if (loc.root.readOnly || loc.isRoot()) return FailBool(ERROR_ACCESS_DENIED);
    folderindex::Change change(loc.dirSt);
    if (S_ISLNK(loc.st.st_mode)) {
        // A link to a folder goes as a junction does: the link only.
        Location target;
        if (!Resolve(name, &target, kFollowLast | kRequireParent) || !target.exists || !S_ISDIR(target.st.st_mode))
            return FailBool(ERROR_DIRECTORY);
        if (unlinkat(loc.dir, loc.name.c_str(), 0) != 0) return FailBool(ErrnoToError(errno));
        change.Removed(loc.name);
        return TRUE;
    }
    if (!S_ISDIR(loc.st.st_mode)) return FailBool(ERROR_DIRECTORY);
    if (AttributesFrom(loc.st, StoredAttributesAt(loc.dir, loc.name)) & FILE_ATTRIBUTE_READONLY)
        return FailBool(ERROR_ACCESS_DENIED);
    if (IsCurrentDirectory(loc.st)) return FailBool(ERROR_SHARING_VIOLATION);
    UniqueFd held;
    if (DWORD e = CheckRemovable(loc, false, &held)) return FailBool(e);
    if (unlinkat(loc.dir, loc.name.c_str(), AT_REMOVEDIR) != 0)
        return FailBool(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrnoToError(errno));
    change.Removed(loc.name);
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
    Location loc;
    if (!Resolve(folder.c_str(), &loc, kFollowLast | kRequireParent)) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!loc.exists || loc.parsed.device != Device::None || !S_ISDIR(loc.st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    UniqueFd dir(openat(loc.dir, loc.atName(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat dirSt;
    if (!dir.valid() || fstat(dir.get(), &dirSt) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool store = !loc.root.readOnly;
    auto find = std::make_shared<FindObject>();
    WIN32_FIND_DATAA d;
    if (!HasWildcards(namePattern)) {
        // One name: looked up like any path component (long or short name).
        std::string wanted = namePattern;
        while (!wanted.empty() && (wanted.back() == '.' || wanted.back() == ' ')) wanted.pop_back();
        std::string host, ansi;
        if (!wanted.empty() && wanted != "." && wanted != ".." &&
            folderindex::Lookup(dir.get(), dirSt, wanted, &host, store) != folderindex::Match::Missing &&
            WindowsNameOf(host, &ansi)) {
            folderindex::Listed e{host, ansi, folderindex::ShortNameOf(dir.get(), dirSt, host, store)};
            if (FillListed(dir.get(), loc.windows, e, &d)) find->results.push_back(d);
        }
    } else {
        std::vector<Token> tokens = Tokenize(namePattern);
        if (!loc.isRoot()) {
            if (MatchTokens(tokens, ".") && FillFindData(dir.get(), "", dirSt, ".", "", &d)) find->results.push_back(d);
            if (MatchTokens(tokens, "..")) {
                UniqueFd parent(openat(dir.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                struct stat parentSt;
                if (parent.valid() && fstat(parent.get(), &parentSt) == 0 &&
                    FillFindData(parent.get(), "", parentSt, "..", "", &d))
                    find->results.push_back(d);
            }
        }
        std::vector<std::pair<std::string, WIN32_FIND_DATAA>> found;
        for (const folderindex::Listed& e : folderindex::List(dir.get(), dirSt, store)) {
            if (!MatchTokens(tokens, e.ansi) && !(e.shortName != e.ansi && MatchTokens(tokens, e.shortName))) continue;
            if (FillListed(dir.get(), loc.windows, e, &d)) found.emplace_back(FoldCase(e.ansi), d);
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

void SetWritebackOnClose(bool on) { g_writebackOnClose.store(on, std::memory_order_relaxed); }

}  // namespace winapi
