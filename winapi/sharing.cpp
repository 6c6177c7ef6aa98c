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
// Byte order chosen so that the usual claims are contiguous: a writer that shares
// nothing holds bytes 2-5, one lock call.
constexpr int kHoldsRead = 0, kHoldsDelete = 1, kHoldsWrite = 2;
constexpr int kDeniesRead = 3, kDeniesWrite = 4, kDeniesDelete = 5;
constexpr int kImage = 6;
constexpr int kBytes = 7;

enum class Probe { Free, Held, Unsupported };

struct flock ClaimLock(int first, int count, short type) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kClaimBase + first;
    l.l_len = count;
    return l;
}

// Whether another open file description holds a lock on one of the bytes in mask.
// One query over the bytes' span answers when nothing is held there; a lock found on a
// byte outside the mask makes the bytes be asked one by one.
Probe HeldAny(int fd, unsigned mask) {
    if (!mask) return Probe::Free;
    int first = __builtin_ctz(mask), lastBit = 31 - __builtin_clz(mask);
    struct flock l = ClaimLock(first, lastBit - first + 1, F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return Probe::Unsupported;
    if (l.l_type == F_UNLCK) return Probe::Free;
    bool single = true;
    for (int k = first; k <= lastBit; ++k)
        if (!(mask & (1u << k))) single = false;
    if (single) return Probe::Held;
    for (int k = first; k <= lastBit; ++k) {
        if (!(mask & (1u << k))) continue;
        struct flock one = ClaimLock(k, 1, F_WRLCK);
        if (fcntl(fd, F_OFD_GETLK, &one) != 0) return Probe::Unsupported;
        if (one.l_type != F_UNLCK) return Probe::Held;
    }
    return Probe::Free;
}

// Takes (type F_RDLCK) or drops (F_UNLCK) the bytes of mask, one call per run.
bool Lock(int fd, unsigned mask, short type) {
    for (int k = 0; k < kBytes;) {
        if (!(mask & (1u << k))) {
            ++k;
            continue;
        }
        int start = k;
        while (k < kBytes && (mask & (1u << k))) ++k;
        struct flock l = ClaimLock(start, k - start, type);
        if (fcntl(fd, F_OFD_SETLK, &l) != 0) return false;
    }
    return true;
}

// Claims first, then looks for conflicts: two opens racing each other always see each
// other's claims (at worst both give way), so no lock around the pair is needed.
DWORD TakeAndCheck(int fd, unsigned own, unsigned conflicts) {
    if (!Lock(fd, own, F_RDLCK)) return 0;  // no locks on this file system: nothing is enforced
    Probe p = HeldAny(fd, conflicts);
    if (p == Probe::Held) {
        Lock(fd, own, F_UNLCK);
        return ERROR_SHARING_VIOLATION;
    }
    return 0;
}

}  // namespace

DWORD Claim(int fd, unsigned access, DWORD share, bool image) {
    // An open without read, write or delete access (attributes only) takes no part in
    // sharing: it neither meets the others' share modes nor denies anything.
    if (!access && !image) return 0;
    struct Rule {
        unsigned bit;
        DWORD shareBit;
        int holds, denies;
    };
    const Rule rules[] = {{kAccessRead, FILE_SHARE_READ, kHoldsRead, kDeniesRead},
                          {kAccessWrite, FILE_SHARE_WRITE, kHoldsWrite, kDeniesWrite},
                          {kAccessDelete, FILE_SHARE_DELETE, kHoldsDelete, kDeniesDelete}};
    unsigned own = image ? 1u << kImage : 0, conflicts = 0;
    for (const Rule& r : rules) {
        if (access & r.bit) {
            own |= 1u << r.holds;
            conflicts |= 1u << r.denies;  // nobody may deny what this open wants
        }
        if (!(share & r.shareBit)) {
            own |= 1u << r.denies;
            conflicts |= 1u << r.holds;  // nobody may hold what this open denies
        }
    }
    return TakeAndCheck(fd, own, conflicts);
}

DWORD CheckRemoval(int fd, bool rename) {
    // The remover holds delete access on its own descriptor until it closes it, so an
    // open that denies deletion and races the removal sees it.
    if (DWORD e = TakeAndCheck(fd, 1u << kHoldsDelete, 1u << kDeniesDelete)) return e;
    if (!rename && HeldAny(fd, 1u << kImage) == Probe::Held) return ERROR_ACCESS_DENIED;
    return 0;
}

DWORD CheckRemovalAt(int dirFd, const char* name, bool rename, int* heldFd) {
    *heldFd = -1;
    int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;  // a link, or no access: nothing to check
    struct stat st;
    if (fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        close(fd);
        return 0;
    }
    DWORD r = CheckRemoval(fd, rename);
    if (r) close(fd);
    else *heldFd = fd;
    return r;
}

}  // namespace winapi::sharing
