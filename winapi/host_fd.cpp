// Host descriptors and calls relative to folder handles (see host_fd.h).
#include "winapi/host_fd.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#ifndef RESOLVE_BENEATH
#define RESOLVE_NO_MAGICLINKS 0x02
#define RESOLVE_BENEATH 0x08
#endif
#ifndef SYS_openat2
#define SYS_openat2 437
#endif
// The *xattrat calls (Linux 6.13); older kernels answer ENOSYS and the layer falls back
// to the descriptor's /proc name.
#ifndef SYS_setxattrat
#define SYS_setxattrat 463
#define SYS_getxattrat 464
#define SYS_removexattrat 466
#endif

namespace winapi::hostfd {

namespace {

// Laid out as the kernel's open_how: three 64-bit fields, 24 bytes, with the size passed beside
// the pointer.
struct OpenHow {
    uint64_t flags;
    uint64_t mode;
    uint64_t resolve;
};

// The kernel's xattr_args layout: the buffer address widened to 64 bits, then two 32-bit fields,
// 16 bytes in all.
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// Relaxed loads suffice for these two flags because they publish no other data; a stale false
// costs one more refused system call.
std::atomic<bool> g_noOpenat2{false};
std::atomic<bool> g_noXattrAt{false};

// The descriptor's /proc link leads to the open folder itself, so the path still works after that
// folder is renamed.
std::string EntryPath(int dirFd, const char* name) { return FdPath(dirFd) + "/" + name; }

bool Empty(const char* name) { return !name || !*name; }

}  // namespace

void UniqueFd::reset(int fd) {
    // The old descriptor is closed first, so fd must not be the one already held.
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

int OpenBeneath(int dirFd, const char* relative, int flags) {
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        // The mode stays 0 because openat2 rejects a nonzero mode when flags do not ask to create
        // a file.
        OpenHow how = {static_cast<uint64_t>(flags | O_CLOEXEC), 0, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS};
        for (int attempt = 0; attempt < 8; ++attempt) {
            long fd = syscall(SYS_openat2, dirFd, relative, &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            if (errno == EAGAIN || errno == EINTR) continue;
            if (errno == ENOSYS || errno == EPERM) {
                g_noOpenat2.store(true);
                break;
            }
            return -1;
        }
        // Tells the two ways out of the loop apart: after eight interrupted or raced attempts the
        // flag is still clear, and errno keeps EAGAIN or EINTR for the caller.
        if (!g_noOpenat2.load()) return -1;
    }
    // Set here so that a refusal by EPERM, and later calls that skip the system call, all report
    // the same error.
    errno = ENOSYS;
    return -1;
}

bool Openat2Available() { return !g_noOpenat2.load(std::memory_order_relaxed); }

void SetOpenat2Refused(bool refused) { g_noOpenat2.store(refused); }

ssize_t GetXattrAt(int dirFd, const char* name, const char* attr, void* value, size_t size) {
    if (Empty(name)) return GetXattrFd(dirFd, attr, value, size);
    if (!g_noXattrAt.load(std::memory_order_relaxed)) {
        XattrArgs args = {reinterpret_cast<uint64_t>(value), static_cast<uint32_t>(size), 0};
        long r = syscall(SYS_getxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args);
        // Only ENOSYS leads to the fallback; other failures, such as ENODATA for an absent
        // attribute, are real answers and return with errno untouched.
        if (r >= 0 || errno != ENOSYS) return r;
        g_noXattrAt.store(true);
    }
    // The l form stops only at a link in the last component, so the /proc link in the middle is
    // still followed to the folder.
    return lgetxattr(EntryPath(dirFd, name).c_str(), attr, value, size);
}

int SetXattrAt(int dirFd, const char* name, const char* attr, const void* value, size_t size) {
    if (Empty(name)) return SetXattrFd(dirFd, attr, value, size);
    if (!g_noXattrAt.load(std::memory_order_relaxed)) {
        // Zero flags create the attribute or replace an existing one, as the fallback's final 0
        // does.
        XattrArgs args = {reinterpret_cast<uint64_t>(value), static_cast<uint32_t>(size), 0};
        long r = syscall(SYS_setxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args);
        if (r >= 0 || errno != ENOSYS) return static_cast<int>(r);
        g_noXattrAt.store(true);
    }
    return lsetxattr(EntryPath(dirFd, name).c_str(), attr, value, size, 0);
}

int RemoveXattrAt(int dirFd, const char* name, const char* attr) {
    if (Empty(name)) return RemoveXattrFd(dirFd, attr);
    if (!g_noXattrAt.load(std::memory_order_relaxed)) {
        long r = syscall(SYS_removexattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, attr);
        if (r >= 0 || errno != ENOSYS) return static_cast<int>(r);
        g_noXattrAt.store(true);
    }
    return lremovexattr(EntryPath(dirFd, name).c_str(), attr);
}

ssize_t GetXattrFd(int fd, const char* attr, void* value, size_t size) {
    ssize_t r = fgetxattr(fd, attr, value, size);
    // An O_PATH descriptor: through its /proc name, which leads to the file itself.
    if (r < 0 && errno == EBADF) return getxattr(FdPath(fd).c_str(), attr, value, size);
    return r;
}

int SetXattrFd(int fd, const char* attr, const void* value, size_t size) {
    int r = fsetxattr(fd, attr, value, size, 0);
    // Not lsetxattr: the /proc name is itself a link, and the call must reach the file behind it.
    if (r < 0 && errno == EBADF) return setxattr(FdPath(fd).c_str(), attr, value, size, 0);
    return r;
}

int RemoveXattrFd(int fd, const char* attr) {
    int r = fremovexattr(fd, attr);
    if (r < 0 && errno == EBADF) return removexattr(FdPath(fd).c_str(), attr);
    return r;
}

int ChmodFd(int fd, mode_t mode) {
    int r = fchmod(fd, mode);
    // A closed descriptor also gives EBADF; its /proc name does not exist, so the error then
    // becomes ENOENT.
    if (r < 0 && errno == EBADF) return chmod(FdPath(fd).c_str(), mode);
    return r;
}

struct timespec CoarseNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return ts;
}

struct timespec FineNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

struct timespec CoarseTick() {
    static const struct timespec tick = [] {
        // The 10 ms preset remains if clock_getres fails, so callers do not get a zero tick.
        struct timespec t = {0, 10000000};
        clock_getres(CLOCK_REALTIME_COARSE, &t);
        return t;
    }();
    return tick;
}

struct timespec TimeAdd(const struct timespec& a, const struct timespec& b) {
    struct timespec r = {a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    // One carry is enough when both inputs hold under a second of nanoseconds: 5 s 998000000 ns
    // plus 4000000 ns gives 1002000000, which becomes 6 s 2000000 ns.
    if (r.tv_nsec >= 1000000000L) {
        r.tv_sec += 1;
        r.tv_nsec -= 1000000000L;
    }
    return r;
}

std::string FdPath(int fd) {
    char buf[40];
    snprintf(buf, sizeof buf, "/proc/self/fd/%d", fd);
    return buf;
}

}  // namespace winapi::hostfd
