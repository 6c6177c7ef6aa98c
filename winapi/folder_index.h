// Internal to winapi/: one index per host folder of its names without case, so that a
// Windows name is found in constant time.
//
// An index maps each folded Windows name of the folder to its host spellings (and, once
// asked for, each entry to its 8.3 short name). It is filled by one read of the folder
// and kept, per folder identity (device and inode), while the folder's change time
// (ctime: every entry made, removed or renamed changes it, and no program can set it) is
// the one it was filled at. The layer's own creates, renames and deletes update it in
// place: the change time they cause is accepted when it falls within the operation's
// own time span (plus one clock tick), so a program making many files in one folder never
// reads the folder again. When the folder's time lies within one clock tick of its
// read, a change in that same tick would leave the time as it was: such an index is not
// trusted for a miss, which reads the folder once more. A folder changed behind the
// layer's back (another process, the host) is read again once, on its next lookup.
//
// What the index cannot see: another process adding a name in another letter case
// during one of our own changes to the same folder (within that change's span plus one
// tick); the name then exists in two spellings, as it would on any case-sensitive host.
//
// Short names (see shortnames.h) are assigned under the folder's lock after the stored
// ones are read again, because another process's assignment changes no folder time; a
// lookup by a short name that the index does not know reads the stored ones again.
//
// The index holds at most a bounded number of folders; past that it starts afresh.
#pragma once
#include <sys/stat.h>

#include <string>
#include <vector>

namespace winapi::folderindex {

enum class Match {
    Exact,    // the entry exists under the spelling asked for
    Other,    // it exists under another spelling, or the name asked for is its short name
    Missing,  // no entry of the folder has that name
};

// Looks the Windows (ANSI) name up in the folder open at dirFd (any descriptor of the
// folder, O_PATH included), whose fstat is dirSt. *host receives the entry's host name
// (for Missing: the name asked for in host form). storeShortNames: short names the lookup
// assigns may be stored (the folder's drive accepts writes).
Match Lookup(int dirFd, const struct stat& dirSt, const std::string& ansi, std::string* host,
             bool storeShortNames);

// An own change of a folder's entries. Made before the operation (it takes the time);
// Added/Removed after it succeeded update the folder's index in place.
class Change {
public:
    explicit Change(const struct stat& dirSt);
    void Added(const std::string& host);
    void Removed(const std::string& host);

private:
    dev_t dev_;
    ino_t ino_;
    struct timespec stamp_;
    struct timespec from_;
};

struct Listed {
    std::string host;       // host (UTF-8) name
    std::string ansi;       // Windows name
    std::string shortName;  // 8.3 name (the Windows name when that is one)
};

// Every entry of the folder with a usable Windows name, short names assigned.
std::vector<Listed> List(int dirFd, const struct stat& dirSt, bool storeShortNames);

// Short name of one entry of the folder (assigned when it has none yet); empty when the
// entry has no Windows name.
std::string ShortNameOf(int dirFd, const struct stat& dirSt, const std::string& host, bool storeShortNames);

// After an entry arrived in the folder under host (a move, a rename): a stored short
// name that does not fit the new long name or that another entry already uses is
// dropped, so that a fresh one is assigned when next asked for.
void RecheckShortName(int dirFd, const struct stat& dirSt, const std::string& host);

// Forgets every index (the machine changed).
void ForgetAll();

}  // namespace winapi::folderindex
