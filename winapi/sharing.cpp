// Share modes between processes through open-file-description locks (see sharing.h).
#include "winapi/sharing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace winapi::sharing {

namespace {

constexpr off_t kClaimBase = 0x7FFFFFFFFFFFFF00LL;
constexpr int kHoldsRead = 0, kHoldsWrite = 1, kHoldsDelete = 2;
constexpr int kDeniesRead = 3, kDeniesWrite = 4, kDeniesDelete = 5;
constexpr int kImage = 6;

enum class Probe { Free, Held, Unsupported };

// A lock of the given type on claim byte k.
struct flock ClaimLock(int k, short type) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kClaimBase + k;
    l.l_len = 1;
    return l;
}

// Whether another open file description holds claim byte k of the file.
Probe Held(int fd, int k) {
    struct flock l = ClaimLock(k, F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return Probe::Unsupported;
    return l.l_type == F_UNLCK ? Probe::Free : Probe::Held;
}

bool Take(int fd, int k) {
    struct flock l = ClaimLock(k, F_RDLCK);
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

}  // namespace

FileGuard::FileGuard(int fd) : fd_(fd) {
    if (fd_ >= 0) {
        while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

FileGuard::~FileGuard() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
}

DWORD Claim(int fd, unsigned access, DWORD share, bool image) {
    // An open without read, write or delete access (attributes only) takes no part in
    // sharing: it neither meets the others' share modes nor denies anything.
    if (!access && !image) return 0;
    FileGuard guard(fd);
    struct Rule {
        unsigned bit;
        DWORD shareBit;
        int holds, denies;
    };
    const Rule rules[] = {{kAccessRead, FILE_SHARE_READ, kHoldsRead, kDeniesRead},
                          {kAccessWrite, FILE_SHARE_WRITE, kHoldsWrite, kDeniesWrite},
                          {kAccessDelete, FILE_SHARE_DELETE, kHoldsDelete, kDeniesDelete}};
    for (const Rule& r : rules) {
        if (access & r.bit) {
            Probe p = Held(fd, r.denies);
            if (p == Probe::Unsupported) return 0;  // no locks here: nothing to enforce
            if (p == Probe::Held) return ERROR_SHARING_VIOLATION;
        }
        if (!(share & r.shareBit)) {
            Probe p = Held(fd, r.holds);
            if (p == Probe::Unsupported) return 0;
            if (p == Probe::Held) return ERROR_SHARING_VIOLATION;
        }
    }
    for (const Rule& r : rules) {
        if (access & r.bit) Take(fd, r.holds);
        if (!(share & r.shareBit)) Take(fd, r.denies);
    }
    if (image) Take(fd, kImage);
    return 0;
}

DWORD CheckRemoval(int fd, bool rename) {
    if (Held(fd, kDeniesDelete) == Probe::Held) return ERROR_SHARING_VIOLATION;
    if (!rename && Held(fd, kImage) == Probe::Held) return ERROR_ACCESS_DENIED;
    return 0;
}

DWORD CheckRemovalOfPath(const std::string& hostPath, bool rename) {
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 0;
    int fd = open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DWORD r = CheckRemoval(fd, rename);
    close(fd);
    return r;
}

}  // namespace winapi::sharing
