// Per-folder indexes of names without case, and the short names kept with them (see
// folder_index.h).
#include "winapi/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include "winapi/host_fd.h"
#include "winapi/paths_internal.h"
#include "winapi/shortnames.h"
#include "winapi/system.h"

namespace winapi::folderindex {

using hostfd::CoarseNow;
using hostfd::CoarseTick;
using hostfd::TimeAdd;
using hostfd::TimeEqual;
using hostfd::TimeLess;
using hostfd::UniqueFd;

namespace {

constexpr size_t kMaxFolders = 4096;

struct Entry {
    std::string ansi;
    std::string shortName;  // empty until known
    bool valid83 = false;
};

struct FolderIndex {
    struct timespec stamp = {};  // the folder's ctime the content belongs to
    bool racy = false;           // stamp within one tick of the read: a miss reads again
    bool ownPending = false;     // own changes since the stamp
    struct timespec ownFrom = {}, ownTo = {};
    bool shortNamesRead = false;  // every entry's short name is known
    bool unreadable = false;      // the folder cannot be listed (searched only): exact names only
    std::unordered_map<std::string, Entry> entries;                     // by host name
    std::unordered_map<std::string, std::vector<std::string>> byName;   // folded -> host names
    std::unordered_map<std::string, std::string> byShortName;           // folded -> host name
};

struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key& o) const { return dev == o.dev && ino == o.ino; }
};
struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<uint64_t>()(k.ino * 1315423911u ^ k.dev); }
};

struct Indexes {
    std::mutex lock;
    std::unordered_map<Key, std::unique_ptr<FolderIndex>, KeyHash> folders;
};

Indexes& All() {
    static Indexes* all = new Indexes;  // never destroyed: exit handlers resolve paths
    return *all;
}

void AddName(FolderIndex& idx, const std::string& host, Entry entry) {
    std::string folded = FoldCase(entry.ansi);
    auto& hosts = idx.byName[folded];
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
        hosts.push_back(host);
        std::sort(hosts.begin(), hosts.end());
    }
    if (entry.valid83) idx.byShortName[folded] = host;
    else if (!entry.shortName.empty()) idx.byShortName[FoldCase(entry.shortName)] = host;
    else idx.shortNamesRead = false;
    idx.entries[host] = std::move(entry);
}

void RemoveName(FolderIndex& idx, const std::string& host) {
    auto it = idx.entries.find(host);
    if (it == idx.entries.end()) return;
    std::string folded = FoldCase(it->second.ansi);
    auto n = idx.byName.find(folded);
    if (n != idx.byName.end()) {
        auto& hosts = n->second;
        hosts.erase(std::remove(hosts.begin(), hosts.end(), host), hosts.end());
        if (hosts.empty()) idx.byName.erase(n);
    }
    const std::string& shortName = it->second.valid83 ? it->second.ansi : it->second.shortName;
    if (!shortName.empty()) {
        auto s = idx.byShortName.find(FoldCase(shortName));
        if (s != idx.byShortName.end() && s->second == host) idx.byShortName.erase(s);
    }
    idx.entries.erase(it);
}

Entry MakeEntry(const std::string& host, bool* usable) {
    Entry e;
    *usable = pathint::WindowsNameOf(host, &e.ansi);
    if (*usable) e.valid83 = shortname::IsValidShortName(e.ansi);
    return e;
}

// Reads the folder's entries into a fresh index.
void Fill(FolderIndex& idx, int dirFd, const struct stat& dirSt) {
    struct timespec readStart = CoarseNow();
    idx = FolderIndex();
    idx.stamp = dirSt.st_ctim;
    idx.racy = TimeLess(readStart, TimeAdd(idx.stamp, CoarseTick()));
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) close(fd);
        idx.unreadable = true;
        return;
    }
    while (dirent* de = readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        bool usable = false;
        Entry e = MakeEntry(n, &usable);
        if (usable) AddName(idx, n, std::move(e));
    }
    closedir(d);
}

// The index of the folder, valid for its current change time; filled when needed.
FolderIndex& Current(Indexes& all, int dirFd, const struct stat& dirSt) {
    Key key{dirSt.st_dev, dirSt.st_ino};
    auto it = all.folders.find(key);
    if (it != all.folders.end()) {
        FolderIndex& idx = *it->second;
        if (TimeEqual(idx.stamp, dirSt.st_ctim)) return idx;
        // A change time our own changes explain: the index already holds them.
        if (idx.ownPending && !TimeLess(dirSt.st_ctim, idx.ownFrom) &&
            !TimeLess(TimeAdd(idx.ownTo, CoarseTick()), dirSt.st_ctim)) {
            idx.stamp = dirSt.st_ctim;
            idx.ownPending = false;
            return idx;
        }
        Fill(idx, dirFd, dirSt);
        return idx;
    }
    if (all.folders.size() >= kMaxFolders) all.folders.clear();
    auto fresh = std::make_unique<FolderIndex>();
    Fill(*fresh, dirFd, dirSt);
    return *all.folders.emplace(key, std::move(fresh)).first->second;
}

std::string ReadStored(int dirFd, const std::string& host) {
    char buf[64];
    ssize_t n = hostfd::GetXattrAt(dirFd, host.c_str(), shortname::kShortNameXattr, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Holds an exclusive flock on a folder while its short names are handed out.
class FolderLock {
public:
    explicit FolderLock(int dirFd) : fd_(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_.valid())
            while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    UniqueFd fd_;  // closing releases the lock
};

// Gives every entry its short name: 8.3 long names are their own, fitting stored names
// are kept (the first in host-name order wins a collision), the rest get the smallest
// free number, stored when store is set. Stored names are read again every time: another
// process may have assigned some since.
void AssignShortNames(FolderIndex& idx, int dirFd, bool store) {
    std::unique_ptr<FolderLock> lock;
    if (store) lock = std::make_unique<FolderLock>(dirFd);
    std::vector<std::string> hosts;
    hosts.reserve(idx.entries.size());
    for (const auto& [host, e] : idx.entries) hosts.push_back(host);
    std::sort(hosts.begin(), hosts.end());
    std::set<std::string> taken;
    idx.byShortName.clear();
    for (const std::string& h : hosts) {
        Entry& e = idx.entries[h];
        if (!e.valid83) continue;
        e.shortName = e.ansi;
        taken.insert(FoldCase(e.ansi));
        idx.byShortName[FoldCase(e.ansi)] = h;
    }
    std::vector<const std::string*> missing;
    for (const std::string& h : hosts) {
        Entry& e = idx.entries[h];
        if (e.valid83) continue;
        std::string stored = ReadStored(dirFd, h);
        if (shortname::StoredFits(stored, e.ansi) && taken.insert(FoldCase(stored)).second) {
            e.shortName = stored;
            idx.byShortName[FoldCase(stored)] = h;
        } else {
            missing.push_back(&h);
        }
    }
    // Numbers already tried per base and extension: names that share a base do not
    // search from 1 again.
    std::map<std::string, unsigned> nextNumber;
    for (const std::string* h : missing) {
        Entry& e = idx.entries[*h];
        std::string base, ext;
        shortname::ShortNameParts(e.ansi, &base, &ext);
        unsigned& n = nextNumber.emplace(base + "." + ext, 1).first->second;
        e.shortName.clear();
        for (; n < 1000000; ++n) {
            std::string candidate = shortname::MakeShortName(base, ext, n);
            if (taken.insert(FoldCase(candidate)).second) {
                e.shortName = candidate;
                ++n;
                break;
            }
        }
        if (e.shortName.empty()) continue;
        idx.byShortName[FoldCase(e.shortName)] = *h;
        if (store)
            hostfd::SetXattrAt(dirFd, h->c_str(), shortname::kShortNameXattr, e.shortName.data(), e.shortName.size());
    }
    idx.shortNamesRead = true;
}

Match LookupIn(FolderIndex& idx, const std::string& ansi, const std::string& utf8, bool lossless,
               std::string* host) {
    auto it = idx.byName.find(FoldCase(ansi));
    if (it == idx.byName.end()) return Match::Missing;
    const auto& hosts = it->second;
    if (lossless && std::find(hosts.begin(), hosts.end(), utf8) != hosts.end()) {
        *host = utf8;
        return Match::Exact;
    }
    // Several host spellings of one name (made outside the layer): the first in byte
    // order is the one Windows sees.
    *host = hosts.front();
    return Match::Other;
}

}  // namespace

Match Lookup(int dirFd, const struct stat& dirSt, const std::string& ansi, std::string* host,
             bool storeShortNames) {
    bool lossless = true;
    std::string utf8 = AnsiToUtf8(ansi, &lossless);
    Indexes& all = All();
    std::lock_guard<std::mutex> g(all.lock);
    FolderIndex* idx = &Current(all, dirFd, dirSt);
    if (idx->unreadable) {
        // A folder that may be searched but not listed: its names are found as spelled.
        struct stat st;
        *host = lossless ? utf8 : std::string();
        return lossless && fstatat(dirFd, utf8.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? Match::Exact
                                                                                      : Match::Missing;
    }
    for (int pass = 0; pass < 2; ++pass) {
        Match m = LookupIn(*idx, ansi, utf8, lossless, host);
        if (m != Match::Missing) return m;
        if (ansi.find('~') != std::string::npos && shortname::IsValidShortName(ansi)) {
            AssignShortNames(*idx, dirFd, storeShortNames);
            auto s = idx->byShortName.find(FoldCase(ansi));
            if (s != idx->byShortName.end()) {
                *host = s->second;
                return Match::Other;
            }
        }
        if (!idx->racy) break;
        // The folder's time lies within a tick of its read: a change in that tick would
        // not show, so a miss reads the folder once more.
        Fill(*idx, dirFd, dirSt);
        idx->racy = false;
    }
    *host = lossless ? utf8 : std::string();
    return Match::Missing;
}

Change::Change(const struct stat& dirSt)
    : dev_(dirSt.st_dev), ino_(dirSt.st_ino), stamp_(dirSt.st_ctim), from_(CoarseNow()) {}

namespace {

// The index a change may update: one that was valid when the change began.
FolderIndex* Updatable(Indexes& all, dev_t dev, ino_t ino, const struct timespec& stamp,
                       const struct timespec& from) {
    auto it = all.folders.find(Key{dev, ino});
    if (it == all.folders.end()) return nullptr;
    FolderIndex& idx = *it->second;
    if (!idx.ownPending) {
        if (!TimeEqual(idx.stamp, stamp)) {
            all.folders.erase(it);
            return nullptr;
        }
        idx.ownPending = true;
        idx.ownFrom = from;
    }
    // The time after the change, from the fine clock: a folder's time may come from it
    // (file systems stamp a change finely when its time was just read), which runs up to
    // a tick ahead of the coarse one.
    idx.ownTo = hostfd::FineNow();
    return &idx;
}

}  // namespace

void Change::Added(const std::string& host) {
    Indexes& all = All();
    std::lock_guard<std::mutex> g(all.lock);
    FolderIndex* idx = Updatable(all, dev_, ino_, stamp_, from_);
    if (!idx) return;
    bool usable = false;
    Entry e = MakeEntry(host, &usable);
    RemoveName(*idx, host);
    if (usable) AddName(*idx, host, std::move(e));
}

void Change::Removed(const std::string& host) {
    Indexes& all = All();
    std::lock_guard<std::mutex> g(all.lock);
    FolderIndex* idx = Updatable(all, dev_, ino_, stamp_, from_);
    if (idx) RemoveName(*idx, host);
}

std::vector<Listed> List(int dirFd, const struct stat& dirSt, bool storeShortNames) {
    Indexes& all = All();
    std::lock_guard<std::mutex> g(all.lock);
    FolderIndex& idx = Current(all, dirFd, dirSt);
    if (!idx.shortNamesRead) AssignShortNames(idx, dirFd, storeShortNames);
    std::vector<Listed> out;
    out.reserve(idx.entries.size());
    for (const auto& [host, e] : idx.entries) out.push_back({host, e.ansi, e.shortName});
    return out;
}

std::string ShortNameOf(int dirFd, const struct stat& dirSt, const std::string& host, bool storeShortNames) {
    Indexes& all = All();
    std::lock_guard<std::mutex> g(all.lock);
    FolderIndex& idx = Current(all, dirFd, dirSt);
    auto it = idx.entries.find(host);
    if (it == idx.entries.end()) return "";
    if (it->second.valid83) return it->second.ansi;
    if (it->second.shortName.empty()) {
        // One stored name that fits is enough; else the folder is numbered.
        std::string stored = ReadStored(dirFd, host);
        if (shortname::StoredFits(stored, it->second.ansi)) {
            auto owner = idx.byShortName.find(FoldCase(stored));
            if (owner == idx.byShortName.end() || owner->second == host) return stored;
        }
        AssignShortNames(idx, dirFd, storeShortNames);
    }
    return idx.entries[host].shortName;
}

void RecheckShortName(int dirFd, const struct stat& dirSt, const std::string& host) {
    std::string stored = ReadStored(dirFd, host);
    if (stored.empty()) return;
    std::string ansi;
    bool keep = pathint::WindowsNameOf(host, &ansi) && !shortname::IsValidShortName(ansi) &&
                shortname::StoredFits(stored, ansi);
    if (keep) {
        FolderLock lock(dirFd);
        Indexes& all = All();
        std::lock_guard<std::mutex> g(all.lock);
        FolderIndex& idx = Current(all, dirFd, dirSt);
        std::string folded = FoldCase(stored);
        for (const auto& [other, e] : idx.entries) {
            if (other == host) continue;
            std::string name = e.valid83 ? e.ansi : (e.shortName.empty() ? ReadStored(dirFd, other) : e.shortName);
            if (!name.empty() && FoldCase(name) == folded) {
                keep = false;
                break;
            }
        }
        if (keep) {
            auto it = idx.entries.find(host);
            if (it != idx.entries.end()) {
                it->second.shortName = stored;
                idx.byShortName[folded] = host;
            }
        }
    }
    if (!keep) {
        hostfd::RemoveXattrAt(dirFd, host.c_str(), shortname::kShortNameXattr);
        Indexes& all = All();
        std::lock_guard<std::mutex> g(all.lock);
        auto f = all.folders.find(Key{dirSt.st_dev, dirSt.st_ino});
        if (f != all.folders.end()) {
            auto it = f->second->entries.find(host);
            if (it != f->second->entries.end() && !it->second.valid83) {
                it->second.shortName.clear();
                f->second->shortNamesRead = false;
            }
        }
    }
}

void ForgetAll() {
    Indexes& all = All();
    std::lock_guard<std::mutex> g(all.lock);
    all.folders.clear();
}

}  // namespace winapi::folderindex
