// Stable 8.3 short names, stored in the user.SWSHORT extended attribute of each file.
#include "winapi/shortnames.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "winapi/machine.h"
#include "winapi/paths_internal.h"
#include "winapi/system.h"

namespace winapi::shortname {

namespace {

constexpr const char* kShortAttr = "user.SWSHORT";

// Characters a short name may not hold beyond those no Windows name may hold.
bool NotInShortName(unsigned char c) { return c == ' ' || std::strchr("+,;=[]", c) != nullptr || c == '.'; }

// Cuts text to at most max bytes without splitting a double-byte character.
std::string CutChars(const std::string& text, size_t max) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = pathint::NextCharIndex(text, i);
        if (next > max) break;
        i = next;
    }
    return text.substr(0, i);
}

// Removes what a short name cannot hold: blanks and dots go, "+,;=[]" become '_'.
std::string CleanPart(std::string_view part) {
    std::string out;
    for (size_t i = 0; i < part.size();) {
        size_t next = pathint::NextCharIndex(part, i);
        if (next - i == 1) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            if (c == ' ' || c == '.') {
                i = next;
                continue;
            }
            out += NotInShortName(c) ? '_' : static_cast<char>(c);
        } else {
            out.append(part.substr(i, next - i));
        }
        i = next;
    }
    return out;
}

std::string ReadStored(const std::string& path) {
    char buf[64];
    ssize_t n = getxattr(path.c_str(), kShortAttr, buf, sizeof buf);
    if (n <= 0) return "";
    return std::string(buf, static_cast<size_t>(n));
}

// Whether a stored short name is one that the long name could have been given.
bool StoredFits(const std::string& stored, const std::string& longAnsi) {
    if (stored.empty() || !IsValidShortName(stored)) return false;
    size_t tilde = stored.rfind('~');
    if (tilde == std::string::npos) return false;
    size_t dot = stored.find('.', tilde);
    std::string digits = stored.substr(tilde + 1, dot == std::string::npos ? std::string::npos : dot - tilde - 1);
    if (digits.empty() || digits.size() > 6 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::string base, ext;
    ShortNameParts(longAnsi, &base, &ext);
    return MakeShortName(base, ext, static_cast<unsigned>(std::stoul(digits))) == stored;
}

// Whether short names of files in dir may be stored: the folder lies in the machine
// prefix or on a drive configured writable.
bool StorageAllowed(const std::string& dir) {
    char real[PATH_MAX];
    std::string prefix = realpath(MachinePrefix().c_str(), real) ? std::string(real) : MachinePrefix();
    if (pathint::InsideFolder(dir, prefix)) return true;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string root;
        if (DriveWritable(letter) && pathint::DriveHostRoot(letter, &root) && pathint::InsideFolder(dir, root))
            return true;
    }
    return false;
}

struct Entry {
    std::string host;
    std::string ansi;
    std::string shortName;
    bool valid83 = false;
};

std::vector<Entry> ListFolder(const std::string& dir) {
    std::vector<Entry> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        Entry entry;
        entry.host = e->d_name;
        if (!pathint::WindowsNameOf(entry.host, &entry.ansi)) continue;
        entry.valid83 = IsValidShortName(entry.ansi);
        out.push_back(std::move(entry));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.host < b.host; });
    return out;
}

// Holds an exclusive flock on a folder while its names are handed out.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir) {
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// Gives every entry its short name: 8.3 long names are their own, fitting stored names
// are kept (the first in host-name order wins a collision), the rest get the smallest
// free number, stored when store is set.
void AssignAll(const std::string& dir, std::vector<Entry>& entries, bool store) {
    std::set<std::string> taken;
    for (Entry& e : entries)
        if (e.valid83) {
            e.shortName = e.ansi;
            taken.insert(FoldCase(e.ansi));
        }
    std::vector<Entry*> missing;
    for (Entry& e : entries) {
        if (e.valid83) continue;
        std::string stored = ReadStored(dir + "/" + e.host);
        if (StoredFits(stored, e.ansi) && taken.insert(FoldCase(stored)).second) e.shortName = stored;
        else missing.push_back(&e);
    }
    // Numbers already tried per base and extension: names that share a base do not
    // search from 1 again.
    std::map<std::string, unsigned> nextNumber;
    for (Entry* e : missing) {
        std::string base, ext;
        ShortNameParts(e->ansi, &base, &ext);
        unsigned& n = nextNumber.emplace(base + "." + ext, 1).first->second;
        for (; n < 1000000; ++n) {
            std::string candidate = MakeShortName(base, ext, n);
            if (taken.insert(FoldCase(candidate)).second) {
                e->shortName = candidate;
                ++n;
                break;
            }
        }
        if (store && !e->shortName.empty()) {
            std::string path = dir + "/" + e->host;
            setxattr(path.c_str(), kShortAttr, e->shortName.data(), e->shortName.size(), 0);
        }
    }
}

}  // namespace

bool IsValidShortName(std::string_view ansi) {
    if (ansi == "." || ansi == "..") return true;
    if (ansi.empty()) return false;
    size_t baseLen = 0, extLen = 0;
    bool dot = false;
    for (size_t i = 0; i < ansi.size();) {
        size_t next = pathint::NextCharIndex(ansi, i);
        if (next - i == 1) {
            unsigned char c = static_cast<unsigned char>(ansi[i]);
            if (c == '.') {
                if (dot || i == 0) return false;
                dot = true;
                i = next;
                continue;
            }
            if (NotInShortName(c) || pathint::InvalidNameChar(c)) return false;
        }
        (dot ? extLen : baseLen) += next - i;
        i = next;
    }
    if (baseLen == 0 || baseLen > 8 || extLen > 3) return false;
    return !(dot && extLen == 0);
}

void ShortNameParts(std::string_view ansi, std::string* base, std::string* ext) {
    size_t start = 0;
    while (start < ansi.size() && (ansi[start] == '.' || ansi[start] == ' ')) ++start;
    std::string_view s = ansi.substr(start);
    size_t lastDot = std::string_view::npos;
    for (size_t i = 0; i < s.size(); i = pathint::NextCharIndex(s, i))
        if (s[i] == '.') lastDot = i;
    std::string_view basePart = lastDot == std::string_view::npos ? s : s.substr(0, lastDot);
    std::string_view extPart = lastDot == std::string_view::npos ? std::string_view() : s.substr(lastDot + 1);
    *base = FoldCase(CutChars(CleanPart(basePart), 6));
    *ext = FoldCase(CutChars(CleanPart(extPart), 3));
    if (base->empty()) *base = "_";
}

std::string MakeShortName(const std::string& base, const std::string& ext, unsigned n) {
    std::string suffix = "~" + std::to_string(n);
    std::string b = CutChars(base, suffix.size() >= 8 ? 0 : 8 - suffix.size());
    std::string out = b + suffix;
    if (!ext.empty()) out += "." + ext;
    return out;
}

std::string ShortNameOf(const std::string& dir, const std::string& hostName) {
    std::string ansi;
    if (!pathint::WindowsNameOf(hostName, &ansi)) return "";
    if (IsValidShortName(ansi)) return ansi;
    std::string stored = ReadStored(dir + "/" + hostName);
    if (StoredFits(stored, ansi)) return stored;
    std::map<std::string, std::string> all = FolderShortNames(dir);
    auto it = all.find(hostName);
    if (it != all.end()) return it->second;
    // The entry vanished meanwhile: its name as it would be numbered alone.
    std::string base, ext;
    ShortNameParts(ansi, &base, &ext);
    return MakeShortName(base, ext, 1);
}

std::map<std::string, std::string> FolderShortNames(const std::string& dir) {
    bool store = StorageAllowed(dir);
    std::map<std::string, std::string> out;
    std::vector<Entry> entries;
    {
        std::unique_ptr<FolderLock> lock;
        if (store) lock = std::make_unique<FolderLock>(dir);
        entries = ListFolder(dir);
        AssignAll(dir, entries, store);
    }
    for (Entry& e : entries) out.emplace(e.host, std::move(e.shortName));
    return out;
}

void RecheckShortName(const std::string& dir, const std::string& hostName) {
    std::string path = dir + "/" + hostName;
    std::string stored = ReadStored(path);
    if (stored.empty()) return;
    std::string ansi;
    bool keep = pathint::WindowsNameOf(hostName, &ansi) && !IsValidShortName(ansi) && StoredFits(stored, ansi);
    if (keep) {
        FolderLock lock(dir);
        for (const Entry& e : ListFolder(dir)) {
            if (e.host == hostName) continue;
            std::string other = e.valid83 ? e.ansi : ReadStored(dir + "/" + e.host);
            if (!other.empty() && EqualNoCase(other, stored)) {
                keep = false;
                break;
            }
        }
    }
    if (!keep) removexattr(path.c_str(), kShortAttr);
}

void ForgetShortName(const std::string& hostPath) { removexattr(hostPath.c_str(), kShortAttr); }

}  // namespace winapi::shortname
