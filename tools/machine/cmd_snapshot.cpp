// setwright-machine snapshot and diff: a canonical digest of a machine, one line per
// registry key, registry value, folder and file, sorted, so that two states compare
// line by line. Folder and key times are left out: they change whenever an entry comes
// and goes, also when the machine ends exactly as it was.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tools/machine/commands.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace machine_tool {

namespace {

// Turns a machine's registry and storage into text lines and compares two such lists. CmdSnapshot
// sends three registry roots through WalkKey and the folders from SnapshotRoots through
// WalkFolder; both append to one shared vector, which is sorted and printed after the last walk.
// Contents enter a line as a CRC-32, from ValueDigest for registry data and from FileCrc for
// files. CmdDiff needs no machine: it loads two saved outputs with ReadLines and prints the set
// difference in both directions.
std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// Registry text shown readable when short and printable, else by size and CRC-32.
std::string ValueDigest(DWORD type, const std::string& data) {
    // Type, size and CRC-32 go into every digest, so a change shows even when no readable form
    // follows. A REG_DWORD holding 1 gives "4 4 ", the CRC, and then 0x00000001 on a little-endian
    // host.
    std::string out = std::to_string(type) + " " + std::to_string(data.size()) + " " +
                      Hex32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                        static_cast<uInt>(data.size()))));
    // A line break inside the text would split the entry over two lines and upset the sort and the
    // diff, so such data keeps its CRC alone. c_str() ends the shown text at the first NUL; size
    // and CRC still cover the rest.
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() <= 200 &&
        std::none_of(data.begin(), data.end(), [](char c) { return c == '\n' || c == '\r'; }))
        out += " \"" + AnsiToUtf8(std::string(data.c_str())) + "\"";
    else if (type == REG_DWORD && data.size() == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        out += " 0x" + Hex32(v);
    }
    return out;
}

void WalkKey(HKEY root, const std::string& rootName, const std::string& sub, std::vector<std::string>* lines) {
    HKEY key;
    // A key that cannot be opened is left out together with its subtree, without a message.
    if (RegOpenKeyExA(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    std::string path = sub.empty() ? rootName : rootName + "\\" + sub;
    char cls[1024];
    DWORD clsSize = sizeof cls;
    std::string keyLine = "key " + AnsiToUtf8(path);
    // clsSize goes in as the buffer size and comes back as the length without the NUL. A failed
    // query or an empty class leaves the attribute off the line.
    if (RegQueryInfoKeyA(key, cls, &clsSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) == ERROR_SUCCESS && clsSize > 0)
        keyLine += " class=\"" + AnsiToUtf8(std::string(cls, clsSize)) + "\"";
    // The root itself gets no key line; its values and subkeys are still listed.
    if (!sub.empty()) lines->push_back(keyLine);
    std::vector<RegistryValue> values;
    std::vector<std::string> children;
    ListRegistryValues(key, &values);
    ListRegistrySubKeys(key, &children);
    // Values and child names are already copied into the vectors, so the handle is closed before
    // the recursion and a deep tree does not hold one open key per level.
    RegCloseKey(key);
    for (const auto& v : values)
        lines->push_back("value " + AnsiToUtf8(path) + " \"" + AnsiToUtf8(v.name) + "\" " + ValueDigest(v.type, v.data));
    for (const auto& c : children) WalkKey(root, rootName, sub.empty() ? c : sub + "\\" + c, lines);
}

bool FileCrc(const std::string& windowsPath, uint32_t* crc) {
    HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    uLong c = crc32(0, nullptr, 0);
    std::vector<char> buf(1 << 16);
    DWORD got = 0;
    // The CRC is carried from block to block, 64 KiB at a time, so the file size does not drive
    // memory use. An empty file keeps the start value 0.
    while (ReadFile(h, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0)
        c = crc32(c, reinterpret_cast<const Bytef*>(buf.data()), got);
    CloseHandle(h);
    *crc = static_cast<uint32_t>(c);
    return true;
}

void WalkFolder(const std::string& folder, std::vector<std::string>* lines) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    // Subfolders wait here until FindClose, so that no search handle stays open during the
    // recursion.
    std::vector<std::string> subfolders;
    do {
        std::string name = fd.cFileName;
        // In a do-while loop, continue goes to the condition, so FindNextFileA still advances.
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        char attrs[16];
        std::snprintf(attrs, sizeof attrs, "%04x", fd.dwFileAttributes);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            lines->push_back("dir " + AnsiToUtf8(path) + " " + attrs);
            subfolders.push_back(path);
            continue;
        }
        uint64_t size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        uint32_t crc = 0;
        // A file that cannot be opened keeps its line, with a word in place of the CRC.
        std::string crcText = FileCrc(path, &crc) ? Hex32(crc) : "unreadable";
        lines->push_back("file " + AnsiToUtf8(path) + " " + std::to_string(size) + " " + crcText + " " + attrs +
                         " " + std::to_string(FileTimeToU64(fd.ftLastWriteTime)));
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    for (const auto& s : subfolders) WalkFolder(s, lines);
}

// Windows roots of the machine's own storage: drive letters whose host folders lie in
// the prefix (nested ones are covered by their outer drive) and the network shares.
std::vector<std::string> SnapshotRoots() {
    std::vector<std::string> roots;
    std::string prefix = MachinePrefix();
    char real[PATH_MAX];
    // Links are resolved here and for the drives below, so the prefix comparison works on real
    // paths. The result is copied because the loop reuses the buffer.
    std::string realPrefix = realpath(prefix.c_str(), real) ? real : prefix;
    std::vector<std::pair<std::string, std::string>> drives;  // host folder, letter root
    if (DIR* d = opendir(DosDevicesFolder().c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strlen(e->d_name) != 2 || e->d_name[1] != ':') continue;
            std::string link = DosDevicesFolder() + "/" + e->d_name;
            if (!realpath(link.c_str(), real)) continue;
            std::string host = real;
            // The added slash keeps a prefix /m/box from matching /m/box2/c.
            if (host.rfind(realPrefix + "/", 0) != 0) continue;
            if (host.rfind(realPrefix + "/unc/", 0) == 0) continue;  // mapped network drive
            drives.emplace_back(host, std::string(1, static_cast<char>(toupper(e->d_name[0]))) + ":");
        }
        closedir(d);
    }
    std::sort(drives.begin(), drives.end());
    for (size_t i = 0; i < drives.size(); ++i) {
        bool nested = false;
        // With drives on /p/c and /p/c/data, the second is dropped, as walking the first already
        // lists its files.
        for (size_t j = 0; j < drives.size(); ++j)
            if (j != i && drives[i].first.rfind(drives[j].first + "/", 0) == 0) nested = true;
        // Equal folders are neighbours after the sort, and the lowest letter among them stays.
        if (i > 0 && drives[i].first == drives[i - 1].first) nested = true;
        if (!nested) roots.push_back(drives[i].second);
    }
    if (DIR* servers = opendir(UncFolder().c_str())) {
        while (dirent* s = readdir(servers)) {
            if (s->d_name[0] == '.') continue;
            std::string serverHost = UncFolder() + "/" + s->d_name;
            if (DIR* shares = opendir(serverHost.c_str())) {
                while (dirent* sh = readdir(shares))
                    if (sh->d_name[0] != '.')
                        roots.push_back("\\\\" + Utf8ToAnsi(s->d_name) + "\\" + Utf8ToAnsi(sh->d_name));
                closedir(shares);
            }
        }
        closedir(servers);
    }
    return roots;
}

bool ReadLines(const char* path, std::set<std::string>* lines) {
    std::ifstream f(path);
    if (!f) return false;
    std::string line;
    // The set drops repeated lines, and blank ones are skipped, so neither counts as a difference.
    while (std::getline(f, line))
        if (!line.empty()) lines->insert(line);
    return true;
}

}  // namespace

int CmdSnapshot(int argc, char** argv) {
    if (argc != 1) return Usage("usage: setwright-machine snapshot\n");
    if (!MachineExists(MachinePrefix())) return Fail("no machine at " + MachinePrefix());
    std::vector<std::string> lines;
    WalkKey(HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", "", &lines);
    WalkKey(HKEY_CURRENT_USER, "HKEY_CURRENT_USER", "", &lines);
    WalkKey(HKEY_USERS, "HKEY_USERS", "", &lines);
    for (const auto& root : SnapshotRoots()) WalkFolder(root, &lines);
    // Sorting by bytes makes the output independent of the order in which keys and folders were
    // enumerated.
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) std::printf("%s\n", l.c_str());
    return 0;
}

int CmdDiff(int argc, char** argv) {
    if (argc != 3) return Usage("usage: setwright-machine diff A B\n");
    std::set<std::string> a, b;
    if (!ReadLines(argv[1], &a)) return Fail(std::string("cannot read ") + argv[1]);
    if (!ReadLines(argv[2], &b)) return Fail(std::string("cannot read ") + argv[2]);
    // Removed and added lines, merged in path order so that a changed entry shows as a
    // "-" line followed by its "+" line.
    std::vector<std::pair<std::string, char>> changes;
    for (const auto& l : a)
        if (!b.count(l)) changes.emplace_back(l, '-');
    for (const auto& l : b)
        if (!a.count(l)) changes.emplace_back(l, '+');
    std::sort(changes.begin(), changes.end());
    for (const auto& c : changes) std::printf("%c %s\n", c.second, c.first.c_str());
    // Status 1 reports a difference here; the unreadable-file case above also ends through Fail.
    return changes.empty() ? 0 : 1;
}

}  // namespace machine_tool
