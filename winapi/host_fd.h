// Internal to winapi/: host file descriptors and the calls that act relative to a folder
// handle (extended attributes, modes, checked opens), so that no operation of the layer
// names a host file by a path checked earlier.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <string>

namespace winapi::hostfd {

// A descriptor closed when the object ends.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS below dirFd. Returns the
// descriptor or -1 with errno; EAGAIN (a rename raced the walk) is retried a few times.
// ENOSYS (or EPERM from a filter) marks openat2 as unavailable for the process:
// Openat2Available() then answers false and callers walk component by component.
int OpenBeneath(int dirFd, const char* relative, int flags);
bool Openat2Available();
// Makes the process walk as where openat2 is refused (tests of that walk), or not.
void SetOpenat2Refused(bool refused);

// Extended attributes of the entry `name` of the folder dirFd without following a
// final link (name empty: the folder itself). Same results as lgetxattr and its kin.
ssize_t GetXattrAt(int dirFd, const char* name, const char* attr, void* value, size_t size);
int SetXattrAt(int dirFd, const char* name, const char* attr, const void* value, size_t size);
int RemoveXattrAt(int dirFd, const char* name, const char* attr);
// The same on an open descriptor of any kind (O_PATH included).
ssize_t GetXattrFd(int fd, const char* attr, void* value, size_t size);
int SetXattrFd(int fd, const char* attr, const void* value, size_t size);
int RemoveXattrFd(int fd, const char* attr);
// fchmod for any descriptor (O_PATH included).
int ChmodFd(int fd, mode_t mode);

// The coarse real-time clock the kernel stamps file times with, and its resolution.
struct timespec CoarseNow();
struct timespec CoarseTick();
struct timespec FineNow();  // CLOCK_REALTIME
inline bool TimeLess(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
inline bool TimeEqual(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
struct timespec TimeAdd(const struct timespec& a, const struct timespec& b);

// "/proc/self/fd/N" of a descriptor, for the few calls that exist only by name.
std::string FdPath(int fd);

}  // namespace winapi::hostfd
