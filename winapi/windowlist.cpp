// The cross-process window list: one file per window in <prefix>/run/windows, named by
// its handle, written once and replaced (never changed in place) on every update. The
// owning process keeps an exclusive flock on its files; a file nobody locks belongs to a
// process that ended and is removed by whoever finds it. Renames and removals run under
// the folder's lock, so a reader never removes a file that its owner just put in place.
#include "winapi/windowlist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <dirent.h>

#include "winapi/process_internal.h"
#include "winapi/system.h"

namespace winapi {

namespace {

// Bounds for the counter in AllocateWindowHandle: a stored value counts if it is at least the
// first and below the last. A stored 0xFFFFFEFE is still handed out and leaves 0xFFFFFF00 behind,
// which the next call rejects, starting over at 0x00010000.
constexpr uint32_t kFirstHandle = 0x00010000;
constexpr uint32_t kLastHandle = 0xFFFFFF00;

std::string WindowsFolder() { return internal::RunSubfolder("windows"); }

// Keeps the low 32 bits, which serve as map key and file name; RegisterTopLevelWindow refuses
// wider handles so that two of them cannot share one entry.
uint32_t HandleValue(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
HWND HandleFrom(uint32_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// Eight lowercase hex digits, so handle 0x1000A becomes "0001000a". The name has no leading dot,
// which separates entries from the ".new-" and ".next" files in the same folder.
std::string EntryName(HWND h) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", HandleValue(h));
    return buf;
}

// An entry holds one field per line, so a line break inside a caption would end its field early.
// Backslashes are doubled so that Unescape can tell a typed backslash and n from an escaped line
// break.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. After a backslash, a
        // character other than n or r stands for itself, which also turns a doubled backslash back
        // into one.
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Serialize(const ListedWindow& w) {
    char head[128];
    // The four fixed lines take at most 54 characters, so they fit in head; class and caption have
    // no length limit and are appended outside it.
    std::snprintf(head, sizeof head, "pid=%u\nhwnd=%08x\nowner=%08x\nvisible=%d\n", w.processId,
                  HandleValue(w.window), HandleValue(w.owner), w.visible ? 1 : 0);
    return std::string(head) + "class=" + Escape(w.className) + "\ncaption=" + Escape(w.caption) + "\n";
}

bool Parse(const std::string& text, ListedWindow* w) {
    size_t pos = 0;
    int fields = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // Splits at the first equals sign, so a caption such as "a=b" keeps its own.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "pid") w->processId = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "hwnd") w->window = HandleFrom(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)));
        else if (key == "owner") w->owner = HandleFrom(static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)));
        else if (key == "visible") w->visible = value == "1";
        else if (key == "class") w->className = Unescape(value);
        else if (key == "caption") w->caption = Unescape(value);
        else continue;
        ++fields;
    }
    // Unknown keys were not counted, so six means as many known lines as Serialize writes. An
    // empty entry, or one that stops before its caption line, is rejected; w may then be partly
    // filled.
    return fields == 6 && w->window;
}

// This process's own listed windows and the descriptors that keep their entries alive.
struct OwnWindow {
    // Holds the exclusive flock. Closing it makes the entry look abandoned to readers, so it stays
    // open as long as the window is listed.
    int fd = -1;
    ListedWindow info;
};

struct OwnList {
    std::mutex lock;
    std::map<uint32_t, OwnWindow> windows;
    // Raised under lock for each write, giving every temporary file of this process its own name.
    unsigned serial = 0;
};

OwnList& Own() {
    // Allocated once and not freed, so the list and its locks still work while static objects are
    // being destroyed at exit.
    static OwnList* l = new OwnList;
    return *l;
}

// Writes the entry of a window into place; returns the new locked descriptor or -1.
int WriteEntry(const std::string& folder, const ListedWindow& w, unsigned serial) {
    char tmpName[64];
    std::snprintf(tmpName, sizeof tmpName, "/.new-%d-%u", static_cast<int>(getpid()), serial);
    std::string tmp = folder + tmpName;
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::string text = Serialize(w);
    // The lock is taken before the rename: under its final name the file must already be locked,
    // or a reader would remove it as abandoned. An flock belongs to the open file, not the name,
    // so it survives the rename.
    if (flock(fd, LOCK_EX) != 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    internal::FolderLock lock(folder);
    // Replaces an older entry in one step. A reader that already opened the old file still reads
    // its complete text.
    if (rename(tmp.c_str(), (folder + "/" + EntryName(w.window)).c_str()) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return -1;
    }
    return fd;
}

bool ReadEntry(const std::string& folder, const std::string& name, ListedWindow* out) {
    std::string path = folder + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // An flock also conflicts between separate opens within one process, so this process's own
    // entries count as held here too.
    if (internal::TryLockShared(fd)) {
        // Nobody holds it: the window's process has ended. Remove it unless the name now
        // names a newer entry.
        internal::FolderLock lock(folder);
        struct stat a, b;
        // Between the open above and the folder lock, the owner may have renamed a new file into
        // place. Device and inode then differ, and unlinking by path would delete the live entry.
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
            unlink(path.c_str());
        close(fd);
        return false;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return Parse(text, out);
}

// Own windows are answered from memory without touching the folder. The list's lock is released
// before a file is read for other handles.
bool Lookup(HWND h, ListedWindow* out) {
    if (!h) return false;
    OwnList& own = Own();
    {
        std::lock_guard<std::mutex> g(own.lock);
        auto it = own.windows.find(HandleValue(h));
        if (it != own.windows.end()) {
            *out = it->second.info;
            return true;
        }
    }
    std::string folder = WindowsFolder();
    return !folder.empty() && ReadEntry(folder, EntryName(h), out);
}

// Copies at most maxCount - 1 characters and a terminator, returning the count without it:
// "Notepad" with maxCount 4 gives "Not" and 3. With a null buffer or no room, nothing is written.
int CopyOut(const std::string& text, LPSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(maxCount - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

std::string ClassArgument(LPCSTR className) {
    // Small values are integers passed in place of a pointer and must not be read as text: 0x8002
    // becomes "#32770". Callers check for null first.
    uintptr_t v = reinterpret_cast<uintptr_t>(className);
    if (v < 0x10000) return "#" + std::to_string(v);  // an atom
    return className;
}

}  // namespace

HWND AllocateWindowHandle() {
    std::string folder = WindowsFolder();
    static std::mutex localLock;
    static uint32_t localNext = kFirstHandle;
    if (folder.empty()) {
        std::lock_guard<std::mutex> g(localLock);
        // Without a folder the counter is private to the process and is raised before use, so the
        // first handle is 0x00010002.
        localNext += 2;
        return HandleFrom(localNext);
    }
    // Held until return, so that reading and raising the shared counter is one step for all
    // processes.
    internal::FolderLock lock(folder);
    uint32_t value = kFirstHandle;
    int fd = open((folder + "/.next").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        uint32_t stored = 0;
        // A newly created file yields no bytes, so value stays at 0x00010000 and 0x00010002 is
        // stored for the next caller.
        if (pread(fd, &stored, sizeof stored, 0) == sizeof stored && stored >= kFirstHandle && stored < kLastHandle)
            value = stored;
        uint32_t next = value + 2;
        if (pwrite(fd, &next, sizeof next, 0) != sizeof next) value = kFirstHandle;
        close(fd);
    }
    return HandleFrom(value);
}

bool RegisterTopLevelWindow(HWND window, const char* className, const char* caption, bool visible, HWND owner) {
    if (!window || HandleValue(window) == 0 || reinterpret_cast<uintptr_t>(window) > 0xFFFFFFFFu) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::string folder = WindowsFolder();
    if (folder.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    ListedWindow w;
    w.window = window;
    w.processId = static_cast<DWORD>(getpid());
    w.owner = owner;
    w.visible = visible;
    w.className = className ? className : "";
    w.caption = caption ? caption : "";
    OwnList& own = Own();
    // Held across both the file write and the map change, so concurrent updates of one window
    // leave file and map in agreement. This lock comes before the folder lock, here and in
    // UnregisterTopLevelWindow; keep that order to avoid a deadlock.
    std::lock_guard<std::mutex> g(own.lock);
    int fd = WriteEntry(folder, w, ++own.serial);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    auto it = own.windows.find(HandleValue(window));
    // The previous descriptor is closed after the new file has taken the name. Closing it earlier
    // would leave the old entry in place unlocked, for a reader to remove.
    if (it != own.windows.end()) close(it->second.fd);
    own.windows[HandleValue(window)] = OwnWindow{fd, w};
    return true;
}

bool UpdateTopLevelWindow(HWND window, const char* caption, bool visible) {
    ListedWindow w;
    {
        OwnList& own = Own();
        std::lock_guard<std::mutex> g(own.lock);
        auto it = own.windows.find(HandleValue(window));
        if (it == own.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        // Works on a copy because RegisterTopLevelWindow takes the same non-recursive mutex, which
        // must be released by then.
        w = it->second.info;
    }
    // A null caption keeps the current one, while an empty string clears it. Class and owner carry
    // over unchanged.
    return RegisterTopLevelWindow(window, w.className.c_str(), caption ? caption : w.caption.c_str(), visible,
                                  w.owner);
}

void UnregisterTopLevelWindow(HWND window) {
    OwnList& own = Own();
    std::lock_guard<std::mutex> g(own.lock);
    auto it = own.windows.find(HandleValue(window));
    if (it == own.windows.end()) return;
    std::string folder = WindowsFolder();
    if (!folder.empty()) {
        // The name is removed while the descriptor still holds its lock, so readers do not meet an
        // unlocked entry in between.
        internal::FolderLock lock(folder);
        unlink((folder + "/" + EntryName(window)).c_str());
    }
    close(it->second.fd);
    own.windows.erase(it);
}

std::vector<ListedWindow> ListTopLevelWindows() {
    std::vector<ListedWindow> out;
    std::string folder = WindowsFolder();
    if (folder.empty()) return out;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    // Names are collected first because ReadEntry may delete files, which should not happen in the
    // middle of the directory scan. Dot names are the counter and unfinished entries.
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    for (const auto& n : names) {
        ListedWindow w;
        if (ReadEntry(folder, n, &w)) out.push_back(std::move(w));
    }
    // Highest handle first, which puts later allocations ahead until the counter starts over.
    // FindWindowA returns the first match in this order.
    std::sort(out.begin(), out.end(),
              [](const ListedWindow& a, const ListedWindow& b) { return HandleValue(a.window) > HandleValue(b.window); });
    return out;
}

bool FindListedWindow(HWND window, ListedWindow* out) { return Lookup(window, out); }

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Walks a snapshot with no lock held, so the callback may itself register, update or remove
    // windows.
    for (const auto& w : ListTopLevelWindows())
        if (!callback(w.window, param)) return TRUE;
    return TRUE;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    // A null class or title means no filter on it; with both null, the first listed window is
    // returned.
    std::string cls = className ? ClassArgument(className) : "";
    for (const auto& w : ListTopLevelWindows()) {
        if (className && !EqualNoCase(w.className, cls)) continue;
        if (windowName && !EqualNoCase(w.caption, windowName)) continue;
        return w.window;
    }
    // Finding no match is not treated as a failure, so an older error code is cleared.
    SetLastError(ERROR_SUCCESS);
    return nullptr;
}

namespace {
// Borrowed, not owned: the object must outlive its use here or be replaced through
// SetLocalWindowOwner. The pointer has no lock, so set it before other threads run queries.
LocalWindowOwner* g_localOwner = nullptr;
LocalWindowOwner* LocalOwnerOf(HWND window) {
    return g_localOwner && g_localOwner->Owns(window) ? g_localOwner : nullptr;
}
}  // namespace

void SetLocalWindowOwner(LocalWindowOwner* owner) { g_localOwner = owner; }

// The window queries (see windowlist.h): this process's windows through their layer, the
// others from the list.
int GetClassNameA(HWND window, LPSTR buffer, int maxCount) {
    if (LocalWindowOwner* local = LocalOwnerOf(window)) return local->ClassName(window, buffer, maxCount);
    ListedWindow w;
    if (!Lookup(window, &w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return CopyOut(w.className, buffer, maxCount);
}

int GetWindowTextA(HWND window, LPSTR buffer, int maxCount) {
    if (LocalWindowOwner* local = LocalOwnerOf(window)) return local->Text(window, buffer, maxCount);
    ListedWindow w;
    if (!Lookup(window, &w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        // Leaves an empty text for callers that ignore the result; GetClassNameA leaves the buffer
        // untouched in this case.
        if (buffer && maxCount > 0) buffer[0] = 0;
        return 0;
    }
    return CopyOut(w.caption, buffer, maxCount);
}

int GetWindowTextLengthA(HWND window) {
    if (LocalWindowOwner* local = LocalOwnerOf(window)) return local->TextLength(window);
    ListedWindow w;
    if (!Lookup(window, &w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(w.caption.size());
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    ListedWindow w;
    if (!Lookup(window, &w)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        if (processId) *processId = 0;
        return 0;
    }
    if (processId) *processId = w.processId;
    // Entries record no thread, so the process id doubles as the nonzero result.
    return w.processId;
}

BOOL IsWindowVisible(HWND window) {
    if (LocalWindowOwner* local = LocalOwnerOf(window)) return local->Visible(window) ? TRUE : FALSE;
    ListedWindow w;
    // An unknown window counts as not visible, and no last error is set here.
    return Lookup(window, &w) && w.visible ? TRUE : FALSE;
}

BOOL IsWindow(HWND window) {
    if (LocalOwnerOf(window)) return TRUE;
    ListedWindow w;
    // For a window of another process, being found means its entry is still locked by its owner;
    // an abandoned one is removed during the lookup.
    return Lookup(window, &w) ? TRUE : FALSE;
}

}  // namespace winapi
