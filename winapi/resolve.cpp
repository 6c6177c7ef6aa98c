// Path resolution by handles: the drive table (each drive's root folder held open), the
// roots of shares, and the walk from a root to the folder of a path's last component.
//
// Confinement comes from the kernel's own walk: openat2 with RESOLVE_BENEATH from the
// root handle never leaves the root, whatever links or renames happen meanwhile; where
// that is not enough (an absolute link, a root that holds the machine prefix, a kernel
// without openat2) the walk goes one component at a time with O_NOFOLLOW from the folder
// handle reached so far, and follows a link only after reading it: relative links from
// where they stand, absolute ones only when their target lies under the root's folder
// (continuing from the root handle), never past the root (".." stops there). Every
// operation then acts relative to the folder handle the walk ended on.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "winapi/folder_index.h"
#include "winapi/host_fd.h"
#include "winapi/machine.h"
#include "winapi/network.h"
#include "winapi/paths.h"
#include "winapi/paths_internal.h"
#include "winapi/system.h"

namespace winapi::pathint {

using hostfd::UniqueFd;

namespace {

constexpr int kMaxLinks = 40;

std::string RealPathOfFd(int fd) {
    char buf[PATH_MAX];
    ssize_t n = readlink(hostfd::FdPath(fd).c_str(), buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// ---------------------------------------------------------------- the drive table

// A drive letter's root folder; null when the letter is not mapped.
using DriveEntry = std::shared_ptr<RootFolder>;

struct DriveTable {
    std::mutex lock;
    std::string prefix;         // the machine the table belongs to
    unsigned generation = 0;    // its MachinePrefixGeneration
    std::string realPrefix;     // its real host path
    struct stat prefixSt = {};  // its identity
    bool prefixKnown = false;
    UniqueFd devices;           // <prefix>/dosdevices, watched for changes
    struct timespec devicesCtime = {};
    struct timespec checkedAt = {};
    bool loaded = false;
    DriveEntry drives[26];
};

DriveTable& Table() {
    static DriveTable* t = new DriveTable;  // never destroyed: exit handlers resolve paths
    return *t;
}

void ForgetSpellings();

void LoadTable(DriveTable& t) {
    ForgetSpellings();  // the chains belong to the drives as they were
    const std::string& prefix = MachinePrefix();
    t.generation = MachinePrefixGeneration();
    if (t.prefix != prefix) folderindex::ForgetAll();
    t.prefix = prefix;
    char real[PATH_MAX];
    t.realPrefix = realpath(prefix.c_str(), real) ? std::string(real) : prefix;
    t.prefixKnown = stat(t.realPrefix.c_str(), &t.prefixSt) == 0;
    t.devices.reset(open(DosDevicesFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (t.devices.valid() && fstat(t.devices.get(), &st) == 0) t.devicesCtime = st.st_ctim;
    for (int i = 0; i < 26; ++i) {
        DriveEntry& d = t.drives[i];
        d.reset();
        if (!t.devices.valid()) continue;
        for (char c : {static_cast<char>('a' + i), static_cast<char>('A' + i)}) {
            char name[3] = {c, ':', 0};
            // The link is the host user's mapping: it is followed wherever it points.
            int fd = openat(t.devices.get(), name, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            d = std::make_shared<RootFolder>();
            d->fd.reset(fd);
            d->real = RealPathOfFd(fd);
            d->windows = std::string(1, static_cast<char>('A' + i)) + ":";
            d->holdsPrefix = InsideFolder(t.realPrefix, d->real);
            break;
        }
    }
    t.checkedAt = hostfd::CoarseNow();
    t.loaded = true;
}

// The table, read again when the machine or the dosdevices folder changed. The folder
// is looked at once per clock tick, and at once when a letter is missing.
DriveTable& CurrentTable(DriveTable& t, int wantedLetter) {
    if (!t.loaded || t.generation != MachinePrefixGeneration()) {
        LoadTable(t);
        return t;
    }
    struct timespec now = hostfd::CoarseNow();
    bool missing = wantedLetter >= 0 && !t.drives[wantedLetter];
    if (missing || !hostfd::TimeEqual(now, t.checkedAt)) {
        t.checkedAt = now;
        struct stat st;
        if (!t.devices.valid() || fstat(t.devices.get(), &st) != 0 || !hostfd::TimeEqual(st.st_ctim, t.devicesCtime))
            LoadTable(t);
    }
    return t;
}

const std::set<std::string>& PrefixOwnNames() {
    static const std::set<std::string>* names = new std::set<std::string>{
        "REGISTRY.DB", "REGISTRY.DB-WAL", "REGISTRY.DB-SHM", "REGISTRY.DB-JOURNAL", "SETTINGS", "DOSDEVICES", "RUN", "UNC"};
    return *names;
}

}  // namespace

void ForgetDriveTable() {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    t.loaded = false;
}

bool IsPrefixOwnName(const std::string& hostName) {
    std::string upper = hostName;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return PrefixOwnNames().count(upper) != 0;
}

bool DriveHostRoot(char letter, std::string* root) {
    if (!std::isalpha(static_cast<unsigned char>(letter))) return false;
    int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    CurrentTable(t, i);
    if (!t.drives[i]) return false;
    *root = t.drives[i]->real;
    return true;
}

bool DriveContaining(const std::string& realPath, char* letter, std::string* root) {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    CurrentTable(t, -1);
    *letter = 0;
    for (int i = 0; i < 26; ++i) {
        const DriveEntry& d = t.drives[i];
        if (!d || !InsideFolder(realPath, d->real)) continue;
        if (!*letter || d->real.size() > root->size()) {
            *letter = static_cast<char>('A' + i);
            *root = d->real;
        }
    }
    return *letter != 0;
}

namespace {

// Opens the root of a drive letter; false with the Windows error.
bool OpenDriveRoot(char drive, Root* root) {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    int i = drive - 'A';
    CurrentTable(t, i);
    const DriveEntry& d = t.drives[i];
    if (!d) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    root->folder = d;
    root->fd = d->fd.get();
    root->drive = drive;
    root->holdsPrefix = d->holdsPrefix;
    root->readOnly = !InsideFolder(d->real, t.realPrefix) && !DriveWritable(drive);
    return true;
}

std::string RealPrefixPath() {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    CurrentTable(t, -1);
    return t.realPrefix;
}

bool IsPrefixFolder(const struct stat& st) {
    DriveTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    CurrentTable(t, -1);
    return t.prefixKnown && SameFile(st, t.prefixSt);
}

// Opens an entry of a prefix folder (unc, a server's folder) found without case.
int OpenPrefixEntry(int dirFd, const std::string& ansi, std::string* foundAnsi) {
    struct stat st;
    if (fstat(dirFd, &st) != 0) return -1;
    std::string host;
    if (folderindex::Lookup(dirFd, st, ansi, &host, false) == folderindex::Match::Missing) return -1;
    if (!WindowsNameOf(host, foundAnsi)) *foundAnsi = ansi;
    return openat(dirFd, host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

// Opens the root of a share; 0 or ERROR_BAD_NETPATH / ERROR_BAD_NET_NAME.
DWORD OpenShareRoot(const std::string& server, const std::string& share, Root* root) {
    // ".." and "." would climb out of the shares' folder into the prefix itself.
    if (server == "..") return ERROR_BAD_NETPATH;
    if (share == "." || share == "..") return ERROR_BAD_NET_NAME;
    std::string local;
    auto folder = std::make_shared<RootFolder>();
    if (EqualNoCase(server, MachineComputerName()) && LookupLocalShare(share, &local)) {
        Location loc;
        if (local.size() < 2 || local[1] != ':' || !Resolve(local.c_str(), &loc, kFollowLast | kRequireParent) ||
            !loc.exists || !S_ISDIR(loc.st.st_mode))
            return ERROR_BAD_NET_NAME;
        folder->fd.reset(openat(loc.dir, loc.atName(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder->fd.valid()) return ERROR_BAD_NET_NAME;
        root->readOnly = loc.root.readOnly;
        folder->windows = "\\\\" + server + "\\" + share;
    } else {
        UniqueFd unc(open(UncFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string serverName, shareName;
        UniqueFd serverFd(unc.valid() ? OpenPrefixEntry(unc.get(), server, &serverName) : -1);
        if (!serverFd.valid()) return ERROR_BAD_NETPATH;
        folder->fd.reset(OpenPrefixEntry(serverFd.get(), share, &shareName));
        if (!folder->fd.valid()) return ERROR_BAD_NET_NAME;
        folder->windows = "\\\\" + serverName + "\\" + shareName;
        root->readOnly = false;
    }
    folder->real = RealPathOfFd(folder->fd.get());
    std::string realPrefix = RealPrefixPath();
    if (!root->readOnly && folder->windows.size() && !InsideFolder(folder->real, realPrefix)) root->readOnly = true;
    folder->holdsPrefix = root->holdsPrefix = InsideFolder(realPrefix, folder->real);
    root->fd = folder->fd.get();
    root->folder = std::move(folder);
    return 0;
}

DWORD ShareHostRoot(const std::string& server, const std::string& share, std::string* rootPath,
                    std::string* serverOut, std::string* shareOut, bool* readOnly) {
    Root root;
    if (DWORD e = OpenShareRoot(server, share, &root)) return e;
    *rootPath = root.real();
    const std::string& windows = root.windows();
    size_t split = windows.find('\\', 2);
    *serverOut = windows.substr(2, split - 2);
    *shareOut = windows.substr(split + 1);
    *readOnly = root.readOnly;
    return 0;
}

namespace {
const std::string& NoText() {
    static const std::string* none = new std::string;  // never destroyed: exit handlers resolve paths
    return *none;
}
}  // namespace

const std::string& Root::real() const { return folder ? folder->real : NoText(); }

const std::string& Root::windows() const { return folder ? folder->windows : NoText(); }

std::string Location::host() const {
    const std::string& real = root.real();
    if (hostRel.empty()) return real;
    return real == "/" ? "/" + hostRel : real + "/" + hostRel;
}

namespace {

void SplitHost(const std::string& text, std::vector<std::string>* out) {
    for (size_t i = 0; i <= text.size();) {
        size_t j = text.find('/', i);
        if (j == std::string::npos) j = text.size();
        out->push_back(text.substr(i, j - i));
        i = j + 1;
    }
}

std::string JoinHost(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string WindowsForm(const Location& loc, const std::vector<std::string>& parts) {
    if (parts.empty()) return loc.root.drive ? loc.root.windows() + "\\" : loc.root.windows();
    std::string out = loc.root.windows();
    for (const std::string& p : parts) out += "\\" + p;
    return out;
}

enum class Step { Done, Fallback };

// Chains found by a walk, by the Windows spelling that led to them: a path written in
// another letter case than the disk's reaches its folder (or, for the queries, the entry
// itself) with one openat2 of the host chain, confirmed by the identity of what it opens.
// A remembered chain goes stale when what it leads to is renamed, removed or made anew
// (the identity then differs, or the chain no longer opens), and is walked again. Only a
// spelling that did not open as written is remembered, so an entry spelled exactly as
// asked keeps winning. (A second spelling that the host adds later above a remembered
// chain is seen once that chain is walked again.)
struct Remembered {
    std::string host;     // host chain below the root
    std::string windows;  // its Windows form as found ("C:\Program Files\Vendor")
    dev_t dev;
    ino_t ino;
};

struct SpellingCache {
    std::mutex lock;
    std::unordered_map<std::string, Remembered> chains;
};

SpellingCache& Spellings() {
    static SpellingCache* c = new SpellingCache;
    return *c;
}

constexpr size_t kMaxSpellings = 8192;

void ForgetSpellings() {
    SpellingCache& c = Spellings();
    std::lock_guard<std::mutex> g(c.lock);
    c.chains.clear();
}

// The key of a path below root as asked: the root's Windows name ("C:", "\\\\server\\share"
// names it while the drive table stands; every reading of the table forgets the chains),
// the kind ('P' for a folder chain, the folder of the last component; 'F' for a whole
// path) and the components, each after a backslash.
std::string StartSpellingKey(const Root& root, char kind, size_t room) {
    std::string key;
    key.reserve(root.windows().size() + 2 + room);
    key.assign(root.windows());
    key += '\n';
    key += kind;
    return key;
}

// The key of a path whose components are written out (each after a backslash).
std::string SpellingKey(const Root& root, char kind, std::string_view components) {
    return StartSpellingKey(root, kind, components.size()).append(components);
}

// The key of the first count components of parts.
std::string SpellingKey(const Root& root, const std::vector<std::string>& parts, size_t count, char kind) {
    size_t room = 0;
    for (size_t i = 0; i < count; ++i) room += parts[i].size() + 1;
    std::string key = StartSpellingKey(root, kind, room);
    for (size_t i = 0; i < count; ++i) {
        key += '\\';
        key += parts[i];
    }
    return key;
}

void Remember(const std::string& key, Remembered chain) {
    SpellingCache& c = Spellings();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.chains.size() >= kMaxSpellings) c.chains.clear();
    c.chains[key] = std::move(chain);
}

bool Recall(const std::string& key, Remembered* chain) {
    SpellingCache& c = Spellings();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.chains.find(key);
    if (it == c.chains.end()) return false;
    *chain = it->second;
    return true;
}

// After a walk without links: the folder chain of the path and, for an entry that
// exists, the whole path.
void RememberWalk(const Location& loc) {
    const auto& parts = loc.parsed.parts;
    const size_t n = parts.size();
    size_t hostSlash = loc.hostRel.rfind('/');
    size_t windowsSlash = FindLastChar(loc.windows, "\\");
    if (n >= 2 && hostSlash != std::string::npos && windowsSlash != std::string::npos)
        Remember(SpellingKey(loc.root, parts, n - 1, 'P'),
                 {loc.hostRel.substr(0, hostSlash), loc.windows.substr(0, windowsSlash), loc.dirSt.st_dev,
                  loc.dirSt.st_ino});
    if (loc.exists && !loc.isLink)
        Remember(SpellingKey(loc.root, parts, n, 'F'), {loc.hostRel, loc.windows, loc.st.st_dev, loc.st.st_ino});
}

// Opens a remembered chain and checks that it still leads where it led: the descriptor,
// or -1.
int OpenRecalled(const Root& root, const Remembered& chain, int flags, struct stat* st) {
    int fd = hostfd::OpenBeneath(root.fd, chain.host.c_str(), flags);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || st->st_dev != chain.dev || st->st_ino != chain.ino) {
        close(fd);
        return -1;
    }
    return fd;
}

// One openat2 of the folder chain as spelled (or as a walk found it before), when no link
// leaves the kernel's walk: the common case, at one call per path.
Step FastPath(Location& loc, unsigned flags) {
    const auto& parts = loc.parsed.parts;
    if (!hostfd::Openat2Available() || loc.root.holdsPrefix || parts.empty()) return Step::Fallback;
    const size_t n = parts.size();
    std::string chain, parentWindows;
    bool recalledParent = false;
    if (n > 1) {
        Remembered recalled;
        int fd = -1;
        if (Recall(SpellingKey(loc.root, parts, n - 1, 'P'), &recalled)) {
            fd = OpenRecalled(loc.root, recalled, O_PATH | O_DIRECTORY, &loc.dirSt);
            if (fd >= 0) {
                chain = std::move(recalled.host);
                parentWindows = std::move(recalled.windows);
                recalledParent = true;
            }
        }
        if (fd < 0) {
            for (size_t i = 0; i + 1 < n; ++i) {
                bool lossless = true;
                if (i) chain += '/';
                chain += AnsiToUtf8(parts[i], &lossless);
                if (!lossless) return Step::Fallback;
            }
            fd = hostfd::OpenBeneath(loc.root.fd, chain.c_str(), O_PATH | O_DIRECTORY);
            if (fd < 0 || fstat(fd, &loc.dirSt) != 0) {
                if (fd >= 0) close(fd);
                return Step::Fallback;
            }
            parentWindows = loc.root.windows();
            for (size_t i = 0; i + 1 < n; ++i) parentWindows += "\\" + parts[i];
        }
        loc.dirOwned.reset(fd);
        loc.dir = fd;
    } else {
        loc.dir = loc.root.fd;
        if (fstat(loc.dir, &loc.dirSt) != 0) return Step::Fallback;
        parentWindows = loc.root.windows();
    }
    std::string host;
    folderindex::Match m = folderindex::Lookup(loc.dir, loc.dirSt, parts[n - 1], &host, !loc.root.readOnly);
    loc.parentExists = true;
    std::string lastWindows = parts[n - 1];
    if (m == folderindex::Match::Missing) {
        if (host.empty()) return Step::Fallback;
        loc.exists = false;
    } else {
        if (fstatat(loc.dir, host.c_str(), &loc.st, AT_SYMLINK_NOFOLLOW) != 0) return Step::Fallback;
        if (S_ISLNK(loc.st.st_mode)) {
            if (flags & kFollowLast) return Step::Fallback;
            loc.isLink = true;
        }
        loc.exists = true;
        std::string ansi;
        if (m == folderindex::Match::Other && WindowsNameOf(host, &ansi)) lastWindows = ansi;
    }
    loc.name = host;
    loc.hostRel = chain.empty() ? host : chain + "/" + host;
    loc.windows = parentWindows + "\\" + lastWindows;
    // Spelled otherwise than on disk: the whole path is remembered for the queries.
    if (loc.exists && !loc.isLink && (recalledParent || m == folderindex::Match::Other))
        Remember(SpellingKey(loc.root, parts, n, 'F'), {loc.hostRel, loc.windows, loc.st.st_dev, loc.st.st_ino});
    return Step::Done;
}

struct Item {
    std::string text;
    bool host;  // a component of a link's target: a host name, matched exactly
};

// The walk one component at a time. Returns 0 or the Windows error; EAGAIN asks for a
// new walk (a folder vanished between two steps).
DWORD Walk(Location& loc, unsigned flags) {
    std::deque<Item> queue;
    for (const std::string& p : loc.parsed.parts) queue.push_back({p, false});
    struct Level {
        UniqueFd fd;
        struct stat st;
    };
    std::vector<Level> stack;  // folders below the root
    struct stat rootSt;
    if (fstat(loc.root.fd, &rootSt) != 0) return ErrnoToError(errno);
    auto curFd = [&] { return stack.empty() ? loc.root.fd : stack.back().fd.get(); };
    auto curSt = [&]() -> const struct stat& { return stack.empty() ? rootSt : stack.back().st; };
    std::vector<std::string> hostParts, windowsParts;
    const bool store = !loc.root.readOnly;
    int& links = loc.linksFollowed;
    links = 0;
    auto finish = [&](std::string name) {
        loc.dir = curFd();
        loc.dirSt = curSt();
        if (!stack.empty()) {
            loc.dirOwned = std::move(stack.back().fd);
            loc.dir = loc.dirOwned.get();
        }
        loc.name = std::move(name);
        hostParts.push_back(loc.name);
        loc.hostRel = JoinHost(hostParts, hostParts.size());
        loc.windows = WindowsForm(loc, windowsParts);
        loc.parentExists = true;
        return 0;
    };
    // A missing folder or one that is no folder, with the parent not required: the rest
    // of the path is only named.
    auto nameRest = [&](const std::string& host) {
        hostParts.push_back(host);
        for (const Item& rest : queue) {
            hostParts.push_back(rest.host ? rest.text : AnsiToUtf8(rest.text));
            if (!rest.host) windowsParts.push_back(rest.text);
        }
        loc.hostRel = JoinHost(hostParts, hostParts.size());
        loc.windows = WindowsForm(loc, windowsParts);
        loc.exists = loc.parentExists = false;
        loc.dir = -1;
        loc.name = hostParts.back();
        return 0;
    };
    while (!queue.empty()) {
        Item item = std::move(queue.front());
        queue.pop_front();
        const bool last = queue.empty();
        if (item.host && (item.text.empty() || item.text == ".")) {
            if (!last) continue;
            item.text = ".";
        }
        if (item.host && item.text == "..") {
            // A link may climb anywhere inside the root, never above it.
            if (stack.empty()) return ERROR_ACCESS_DENIED;
            stack.pop_back();
            hostParts.pop_back();
            if (!last) continue;
            item.text = ".";
        }
        const bool prefixHere = loc.root.holdsPrefix && IsPrefixFolder(curSt());
        std::string host;
        bool present;
        folderindex::Match m = folderindex::Match::Exact;
        if (item.host) {
            host = item.text;
        } else {
            m = folderindex::Lookup(curFd(), curSt(), item.text, &host, store);
            if (host.empty()) return ERROR_INVALID_NAME;
        }
        if (prefixHere && IsPrefixOwnName(host)) return ERROR_ACCESS_DENIED;
        struct stat st;
        present = m != folderindex::Match::Missing && fstatat(curFd(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!item.host) {
            std::string ansi;
            windowsParts.push_back(m == folderindex::Match::Other && WindowsNameOf(host, &ansi) ? ansi : item.text);
        }
        if (host == ".") {
            // The end of a link that names a folder itself ("sub/.." or "."): the folder.
            if (stack.empty()) {
                loc.dir = loc.root.fd;
                loc.dirSt = rootSt;
                loc.st = rootSt;
                loc.exists = loc.parentExists = true;
                loc.hostRel = "";
                loc.windows = WindowsForm(loc, windowsParts);
                return 0;
            }
            host = hostParts.back();
            Level top = std::move(stack.back());
            stack.pop_back();
            hostParts.pop_back();
            loc.st = top.st;
            finish(host);
            loc.exists = true;
            return 0;
        }
        if (!present) {
            if (last) {
                finish(host);
                loc.exists = false;
                return 0;
            }
            if (flags & kRequireParent) return ERROR_PATH_NOT_FOUND;
            return nameRest(host);
        }
        if (S_ISLNK(st.st_mode) && (!last || (flags & kFollowLast))) {
            if (++links > kMaxLinks) return ERROR_PATH_NOT_FOUND;
            char target[PATH_MAX];
            ssize_t n = readlinkat(curFd(), host.c_str(), target, sizeof target - 1);
            if (n <= 0) return ERROR_PATH_NOT_FOUND;
            target[n] = 0;
            std::string t = target;
            if (t[0] == '/') {
                // Absolute: only a target under the root's own folder, continued from the root.
                const std::string& rootReal = loc.root.real();
                if (!InsideFolder(t, rootReal)) return ERROR_ACCESS_DENIED;
                t = rootReal == "/" ? t.substr(1) : t.substr(std::min(t.size(), rootReal.size() + 1));
                stack.clear();
                hostParts.clear();
            }
            std::vector<std::string> comps;
            SplitHost(t, &comps);
            for (auto it = comps.rbegin(); it != comps.rend(); ++it) queue.push_front({*it, true});
            continue;
        }
        if (last) {
            finish(host);
            loc.st = st;
            loc.exists = true;
            loc.isLink = S_ISLNK(st.st_mode);
            return 0;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (flags & kRequireParent) return ERROR_PATH_NOT_FOUND;
            return nameRest(host);
        }
        int fd = openat(curFd(), host.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? EAGAIN : ErrnoToError(errno);
        Level level;
        level.fd.reset(fd);
        if (fstat(fd, &level.st) != 0) return ErrnoToError(errno);
        stack.push_back(std::move(level));
        hostParts.push_back(host);
    }
    // No component at all.
    loc.dir = loc.root.fd;
    loc.dirSt = rootSt;
    loc.st = rootSt;
    loc.exists = loc.parentExists = true;
    loc.name.clear();
    loc.hostRel.clear();
    loc.windows = WindowsForm(loc, windowsParts);
    return 0;
}

}  // namespace

Device DeviceOfName(std::string_view component) {
    std::string_view s = component;
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
    size_t dot = s.find('.');
    std::string_view base = dot == std::string_view::npos ? s : s.substr(0, dot);
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    if (base.size() < 3 || base.size() > 4) return Device::None;  // no device name is longer
    char buf[5] = {};
    for (size_t i = 0; i < base.size(); ++i) buf[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(base[i])));
    const std::string_view upper(buf, base.size());
    if (upper == "NUL") return Device::Nul;
    if (upper == "CON") return Device::Con;
    if (upper == "PRN" || upper == "AUX") return Device::Other;
    if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
        upper[3] >= '1' && upper[3] <= '9')
        return Device::Other;
    return Device::None;
}

bool Resolve(const char* path, Location* out, unsigned flags) {
    if (!path || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        Location loc;
        if (DWORD e = ParseWindowsPath(path, &loc.parsed)) {
            SetLastError(e);
            return false;
        }
        if (loc.parsed.device != Device::None) {
            // A device is no file: nothing is looked up.
            loc.windows = FormatParsed(loc.parsed);
            *out = std::move(loc);
            return true;
        }
        if (loc.parsed.drive) {
            if (!OpenDriveRoot(loc.parsed.drive, &loc.root)) return false;
        } else if (DWORD e = OpenShareRoot(loc.parsed.server, loc.parsed.share, &loc.root)) {
            SetLastError(e);
            return false;
        }
        if (loc.parsed.parts.empty()) {
            loc.dir = loc.root.fd;
            if (fstat(loc.dir, &loc.st) != 0) {
                SetLastError(ErrnoToError(errno));
                return false;
            }
            loc.dirSt = loc.st;
            loc.exists = loc.parentExists = true;
            loc.windows = WindowsForm(loc, {});
            *out = std::move(loc);
            return true;
        }
        if (FastPath(loc, flags) == Step::Done) {
            *out = std::move(loc);
            return true;
        }
        loc.dirOwned.reset();
        loc.dir = -1;
        loc.exists = loc.isLink = false;
        DWORD e = Walk(loc, flags);
        if (e == EAGAIN) continue;
        if (e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND) {
            // A root folder that was removed or replaced: the drive table is read again.
            struct stat rootSt;
            if (fstat(loc.root.fd, &rootSt) == 0 && rootSt.st_nlink == 0 && attempt == 0) {
                ForgetDriveTable();
                continue;
            }
        }
        if (e) {
            SetLastError(e);
            return false;
        }
        if (loc.linksFollowed == 0 && !loc.root.holdsPrefix && loc.dir >= 0 && !loc.isRoot()) RememberWalk(loc);
        *out = std::move(loc);
        return true;
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

namespace {

// A path in the plain form "X:\\NAME\\NAME..." of ASCII names, with no "." or ".." element,
// no '/', no name ending in a dot or blank, no byte that names cannot hold and no device
// name at its end: what the full parser would give is then the text itself, split at
// its backslashes. *rest is the text after "X:\\".
bool PlainDrivePath(std::string_view s, std::string_view* rest) {
    if (s.size() < 4 || s.size() >= MAX_PATH || !std::isalpha(static_cast<unsigned char>(s[0])) || s[1] != ':' ||
        s[2] != '\\')
        return false;
    size_t start = 3;
    for (size_t i = 3; i <= s.size(); ++i) {
        const bool end = i == s.size() || s[i] == '\\';
        if (!end) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80 || InvalidNameChar(c)) return false;
            continue;
        }
        std::string_view name = s.substr(start, i - start);
        if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.back() == '.' ||
            name.back() == ' ')
            return false;
        if (i == s.size() && DeviceOfName(name) != Device::None) return false;
        start = i + 1;
    }
    *rest = s.substr(3);
    return true;
}

// *host becomes the host path of the root's folder followed by a slash: the host path
// of an entry below it follows. Gives where the part below the root starts.
size_t StartHostPath(const std::string& real, std::string* host) {
    host->assign(real == "/" ? "" : real);
    *host += '/';
    return host->size();
}

// The answer of a query remembered for key, written straight into *out (its host path and
// Windows form, under the cache's lock), with the identity the chain led to.
bool RecallAnswer(const std::string& key, const std::string& real, QueryResult* out, dev_t* dev, ino_t* ino) {
    SpellingCache& c = Spellings();
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.chains.find(key);
    if (it == c.chains.end()) return false;
    StartHostPath(real, &out->host);
    out->host += it->second.host;
    out->windows = it->second.windows;
    *dev = it->second.dev;
    *ino = it->second.ino;
    return true;
}

// The answer of a query through a drive's root: the entry of the remembered chain for
// key, else the path as spelled, whose host path and Windows form makeExact(host, windows)
// writes (false when the path has no exact host form).
template <typename MakeExact>
bool QueryThrough(const Root& root, const std::string& key, MakeExact makeExact, QueryResult* out) {
    const std::string& real = root.real();
    const size_t below = real == "/" ? 1 : real.size() + 1;  // where the host path leaves the root
    struct stat st;
    int fd = -1;
    dev_t dev;
    ino_t ino;
    if (RecallAnswer(key, real, out, &dev, &ino)) {
        fd = hostfd::OpenBeneath(root.fd, out->host.c_str() + below, O_PATH | O_NOFOLLOW);
        if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        // Spelled as on disk: the exact spelling wins, whatever else the folder holds.
        if (!makeExact(&out->host, &out->windows)) return false;
        fd = hostfd::OpenBeneath(root.fd, out->host.c_str() + below, O_PATH | O_NOFOLLOW);
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) close(fd);
            return false;
        }
    }
    close(fd);
    if (S_ISLNK(st.st_mode)) return false;
    out->hostRoot = real;
    out->drive = root.drive;
    out->readOnly = root.readOnly;
    out->st = st;
    return true;
}

}  // namespace

bool QueryExisting(const char* path, QueryResult* out) {
    if (!path || !hostfd::Openat2Available()) return false;
    std::string_view rest;
    if (PlainDrivePath(path, &rest)) {
        Root root;
        if (!OpenDriveRoot(static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))), &root) ||
            root.holdsPrefix)
            return false;
        // The forms the full parser would give for these parts: the text itself.
        const std::string_view components(path + 2, rest.size() + 1);  // "\\NAME\\NAME..."
        return QueryThrough(
            root, SpellingKey(root, 'F', components),
            [&](std::string* host, std::string* windows) {
                const size_t below = StartHostPath(root.real(), host);
                host->append(rest);
                for (size_t i = below; i < host->size(); ++i)
                    if ((*host)[i] == '\\') (*host)[i] = '/';
                windows->assign(root.windows());
                windows->append(components);
                return true;
            },
            out);
    }
    ParsedPath parsed;
    if (ParseWindowsPath(path, &parsed) != 0 || parsed.device != Device::None || !parsed.drive || parsed.parts.empty())
        return false;
    Root root;
    if (!OpenDriveRoot(parsed.drive, &root) || root.holdsPrefix) return false;
    const auto& parts = parsed.parts;
    return QueryThrough(
        root, SpellingKey(root, parts, parts.size(), 'F'),
        [&](std::string* host, std::string* windows) {
            StartHostPath(root.real(), host);
            windows->assign(root.windows());
            for (size_t i = 0; i < parts.size(); ++i) {
                bool lossless = true;
                if (i) *host += '/';
                *host += AnsiToUtf8(parts[i], &lossless);
                if (!lossless) return false;
                *windows += '\\';
                *windows += parts[i];
            }
            return true;
        },
        out);
}

}  // namespace winapi::pathint
