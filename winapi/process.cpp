// Processes: CreateProcessA over fork/exec, waits over pidfds, exit codes, the command
// line and start-up information handed from parent to child.
#include "winapi/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>

#include "winapi/faults.h"
#include "winapi/handles.h"
#include "winapi/machine.h"
#include "winapi/paths.h"
#include "winapi/host_fd.h"
#include "winapi/paths_internal.h"
#include "winapi/process_internal.h"
#include "winapi/system.h"

extern char** environ;

namespace winapi {

namespace {

// ---------------------------------------------------------------- hand-over from the parent

// Variables by which CreateProcessA hands the child its Windows command line, its
// start-up information and the pipe for its full exit code. Read once at start and
// removed, so that programs started otherwise never see them.
constexpr const char* kCmdLineVar = "SETWRIGHT_CMDLINE";
// Holds "<flags>:<show>" in decimal, for example "1:3"; set only when the parent's start-up
// information has STARTF_USESHOWWINDOW.
constexpr const char* kShowVar = "SETWRIGHT_SHOWCMD";
constexpr const char* kExitFdVar = "SETWRIGHT_EXIT_FD";

struct HandOver {
    std::string commandLine;  // UTF-8, as the parent gave it
    bool hasCommandLine = false;
    DWORD startFlags = 0;
    WORD showCommand = 0;
    int exitFd = -1;  // write end of the parent's exit-code pipe
};

// Made on first use and never destroyed: TakeHandOver fills it before main, and ExitProcess may
// still read it while the program shuts down, so it must not depend on the order of static
// objects.
HandOver& Inherited() {
    static HandOver* h = new HandOver;
    return *h;
}

void TakeHandOver() {
    HandOver& h = Inherited();
    if (const char* c = getenv(kCmdLineVar)) {
        h.commandLine = c;
        h.hasCommandLine = true;
        unsetenv(kCmdLineVar);
    }
    if (const char* s = getenv(kShowVar)) {
        unsigned long flags = 0, show = 0;
        // Both numbers must parse, else flags and show command keep their zeros; the variable is
        // removed in either case.
        if (std::sscanf(s, "%lu:%lu", &flags, &show) == 2) {
            h.startFlags = static_cast<DWORD>(flags);
            h.showCommand = static_cast<WORD>(show);
        }
        unsetenv(kShowVar);
    }
    if (const char* e = getenv(kExitFdVar)) {
        // "<fd>:<inode>": the descriptor counts only when it is still that pipe.
        int fd = -1;
        unsigned long long inode = 0;
        struct stat st;
        // Descriptors 0 to 2 are the standard streams and are refused. The inode test catches a
        // number that a program in between closed and reused: "7:4711" counts only while
        // descriptor 7 is a pipe with inode 4711.
        if (std::sscanf(e, "%d:%llu", &fd, &inode) == 2 && fd > 2 && fstat(fd, &st) == 0 &&
            S_ISFIFO(st.st_mode) && static_cast<unsigned long long>(st.st_ino) == inode) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);  // not for our own children
            h.exitFd = fd;
        }
        unsetenv(kExitFdVar);
    }
}

// Runs before main of every program that links this part of the layer.
const bool g_handOverTaken = (TakeHandOver(), true);

// ---------------------------------------------------------------- process objects

struct ProcessState {
    // Guards ended, codeKnown, code and exitFd. pid and pidfd are set before the state is shared
    // and stay as they are until the destructor, so WaitCore reads pidfd without the lock.
    std::mutex lock;
    pid_t pid = 0;
    int pidfd = -1;       // readable when the process has ended; -1 when unavailable
    int exitFd = -1;      // read end of the exit-code pipe
    bool ended = false;
    bool codeKnown = false;
    DWORD code = STILL_ACTIVE;
    ~ProcessState();
};

// Taken after a ProcessState's own lock when both are needed (see the destructor); taking them the
// other way round could deadlock.
std::mutex g_orphanLock;
std::vector<pid_t>& Orphans() {
    static auto* v = new std::vector<pid_t>;
    return *v;
}

// Children whose handles were closed while they ran are reaped later, so that no zombie
// stays behind them.
void ReapOrphans() {
    // Runs at the start of CreateProcessA, so an abandoned child that has ended stays a zombie
    // until the next process is started. A pid leaves the list once it is reaped here or is no
    // longer a child of ours (ECHILD).
    std::lock_guard<std::mutex> g(g_orphanLock);
    auto& v = Orphans();
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](pid_t p) {
                               int st;
                               pid_t r = waitpid(p, &st, WNOHANG);
                               return r == p || (r < 0 && errno == ECHILD);
                           }),
            v.end());
}

// A wait status carries only the low 8 bits of an exit code: 259 (0x103) arrives as 3, and Ended
// puts the full value back from the pipe. A death by signal has no exit code, so the signal picks
// a fixed one.
DWORD CodeFromStatus(int st) {
    if (WIFEXITED(st)) return static_cast<DWORD>(WEXITSTATUS(st));
    if (WIFSIGNALED(st)) {
        switch (WTERMSIG(st)) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;
        case SIGILL: return 0xC000001Du;
        case SIGFPE: return 0xC0000094u;
        case SIGINT: return 0xC000013Au;
        case SIGABRT: return 3;
        default: return 1;
        }
    }
    return 1;
}

// Records the end of the process from its wait status. Caller holds p.lock.
void Ended(ProcessState& p, int st) {
    p.ended = true;
    p.codeKnown = true;
    p.code = CodeFromStatus(st);
    // Only a normal exit is matched against the pipe; after a signal the code chosen from the
    // signal stands.
    if (p.exitFd >= 0 && WIFEXITED(st)) {
        // The full code, when the child reported one whose low 8 bits match its status.
        fcntl(p.exitFd, F_SETFL, O_NONBLOCK);
        // The read must not block: a process started by the child may still hold the write end
        // open, and then an empty pipe would never report its end. The bytes of an ended child
        // stay readable.
        unsigned char b[4];
        ssize_t n = read(p.exitFd, b, sizeof b);
        if (n == 4) {
            DWORD full = static_cast<DWORD>(b[0]) | (static_cast<DWORD>(b[1]) << 8) |
                         (static_cast<DWORD>(b[2]) << 16) | (static_cast<DWORD>(b[3]) << 24);
            // For exit code 1000 (0x3E8) the pipe holds E8 03 00 00 and the status says 0xE8, so
            // 1000 is taken. A report that does not fit the status is dropped and the 8-bit code
            // stays.
            if ((full & 0xFF) == p.code) p.code = full;
        }
    }
    if (p.exitFd >= 0) {
        close(p.exitFd);
        p.exitFd = -1;
    }
}

// Checks (or, with block, waits) for the end of the process. Caller holds p.lock.
bool Reap(ProcessState& p, bool block) {
    // Once ended is set the pid is not waited for again; after reaping the kernel may give the
    // number to another process.
    if (p.ended) return true;
    int st = 0;
    pid_t r;
    // A signal handler running in this process can interrupt waitpid; that says nothing about the
    // child, so the call is repeated.
    do {
        r = waitpid(p.pid, &st, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == p.pid) {
        Ended(p, st);
        return true;
    }
    // The usual cause is ECHILD. Waits then count the process as ended, while GetExitCodeProcess
    // fails because codeKnown is false.
    if (r < 0) {  // reaped by someone else: ended, code unknown
        p.ended = true;
        p.codeKnown = false;
        return true;
    }
    return false;
}

// Runs when the last handle object and the last waiter let go of the state. A child that still
// runs is not killed; its pid moves to the orphan list. The inner block releases the lock before
// the mutex itself is destroyed.
ProcessState::~ProcessState() {
    {
        std::lock_guard<std::mutex> g(lock);
        if (!Reap(*this, false)) {
            std::lock_guard<std::mutex> o(g_orphanLock);
            Orphans().push_back(pid);
        }
    }
    if (pidfd >= 0) close(pidfd);
    // Ended sets exitFd to -1 after closing it, so the descriptor is closed here only when the end
    // was not recorded by it.
    if (exitFd >= 0) close(exitFd);
}

// Serves as process handle and as thread handle; the kind tells them apart and both share one
// state, so closing one leaves the other working.
struct ProcessObject : KernelObject {
    explicit ProcessObject(ObjectKind k, std::shared_ptr<ProcessState> s) : KernelObject(k), state(std::move(s)) {}
    std::shared_ptr<ProcessState> state;
};

// Accepts process handles only. A thread handle from CreateProcessA can be waited on but is
// refused here with ERROR_INVALID_HANDLE.
std::shared_ptr<ProcessState> ProcessOf(HANDLE h) {
    if (auto p = HandleObject<ProcessObject>(h, ObjectKind::Process)) return p->state;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// Called before the child is reaped, while its pid cannot yet belong to another process. On -1 (an
// old kernel, or no free descriptor) WaitCore falls back to looking again every 10 ms.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// ---------------------------------------------------------------- window input

struct InputState {
    std::once_flag once;
    int pipe[2] = {-1, -1};
    // A descriptor owned by someone else, -1 for none. It is only polled here, never read or
    // closed.
    std::atomic<int> source{-1};
};

InputState& Input() {
    static InputState* s = new InputState;
    std::call_once(s->once, [] {
        // Non-blocking at both ends: TakeInput can drain the pipe until it is empty, and
        // SignalWindowInput never hangs on a full one. Without a pipe only the source descriptor
        // reports input.
        if (pipe2(s->pipe, O_CLOEXEC | O_NONBLOCK) != 0) s->pipe[0] = s->pipe[1] = -1;
    });
    return *s;
}

// True when window input is pending; the signals of SignalWindowInput are consumed.
bool TakeInput(InputState& in) {
    bool got = false;
    if (in.pipe[0] >= 0) {
        char buf[64];
        while (read(in.pipe[0], buf, sizeof buf) > 0) got = true;
    }
    // The source is asked only when no signal was waiting. Its data is left unread, so it stays
    // pending until its owner reads it; a hang-up counts as input too, so that the waiter wakes
    // and notices it.
    int src = in.source.load();
    if (!got && src >= 0) {
        struct pollfd p = {src, POLLIN, 0};
        got = poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP));
    }
    return got;
}

// ---------------------------------------------------------------- waiting

struct WaitItem {
    std::shared_ptr<ProcessState> process;
    std::shared_ptr<KernelObject> event;
};

bool ResolveWaitItem(HANDLE h, WaitItem* out) {
    if (auto p = HandleObject<ProcessObject>(h, ObjectKind::Process)) {
        out->process = p->state;
        return true;
    }
    if (auto t = HandleObject<ProcessObject>(h, ObjectKind::Thread)) {
        out->process = t->state;
        return true;
    }
    if (auto e = LookupHandle(h, ObjectKind::Event)) {
        out->event = e;
        return true;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// consume matters to events only: an ended process stays signaled for every later wait, so asking
// again changes nothing.
bool Signaled(WaitItem& w, bool consume) {
    if (w.process) {
        std::lock_guard<std::mutex> g(w.process->lock);
        return Reap(*w.process, false);
    }
    return internal::EventSignaled(w.event.get(), consume);
}

// The common core of the three wait calls. Each round tests the objects, then window input, then
// the deadline, and sleeps in poll. The result of poll only wakes the loop; what is signaled is
// decided by the tests at its top. The answer is WAIT_OBJECT_0 plus the index of the object, or
// plus count for window input.
DWORD WaitCore(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool wantInput) {
    // No objects at all is allowed only when window input is waited for; otherwise nothing could
    // ever end the wait.
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !wantInput)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<WaitItem> items(count);
    for (DWORD i = 0; i < count; ++i)
        if (!ResolveWaitItem(handles[i], &items[i])) return WAIT_FAILED;
    InputState* input = wantInput ? &Input() : nullptr;
    using Clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    // A fixed end time on the steady clock: rounds that wake early do not lengthen the wait, and
    // setting the system clock does not move it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    for (;;) {
        if (waitAll && count > 0) {
            // First a look at all objects without consuming, then a second pass that consumes. If
            // one object is not ready, no event loses its signal to a wait that goes on.
            bool all = true;
            for (auto& w : items) all = all && Signaled(w, false);
            if (all) {
                for (auto& w : items) Signaled(w, true);
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest index wins. The loop returns at the first signaled object, so events
            // behind it keep their signal for a later wait.
            for (DWORD i = 0; i < count; ++i)
                if (Signaled(items[i], true)) return WAIT_OBJECT_0 + i;
        }
        if (input && TakeInput(*input)) return WAIT_OBJECT_0 + count;

        long remaining = -1;
        if (!forever) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Tested after the objects, so a timeout of 0 still looks once before it answers
            // WAIT_TIMEOUT. Less than a whole millisecond left counts as over.
            if (left <= 0) return WAIT_TIMEOUT;
            remaining = static_cast<long>(left);
        }
        std::vector<struct pollfd> fds;
        bool polling = false;  // some object has no descriptor: look again in short steps
        for (auto& w : items) {
            if (w.process && w.process->pidfd >= 0) fds.push_back({w.process->pidfd, POLLIN, 0});
            else polling = true;
        }
        if (input) {
            if (input->pipe[0] >= 0) fds.push_back({input->pipe[0], POLLIN, 0});
            int src = input->source.load();
            if (src >= 0) fds.push_back({src, POLLIN, 0});
        }
        // poll takes an int: longer waits are cut to 2^30 ms (about 12 days) and the loop goes
        // round again. With 4 ms left and an event among the objects the sleep is min(4, 10) = 4
        // ms.
        int timeout = remaining < 0 ? -1 : static_cast<int>(std::min<long>(remaining, 1L << 30));
        if (polling) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        int r = poll(fds.data(), fds.size(), timeout);
        // EINTR only starts another round, which works out the remaining time afresh.
        if (r < 0 && errno != EINTR) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
}

// ---------------------------------------------------------------- finding the program

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "C:\a\x.exe" gives "C:\a". "C:\x.exe" gives "C:", which would mean the drive's current folder;
// FindProgram adds the backslash back before it appends a name.
std::string FolderOf(const std::string& windowsPath) {
    size_t p = pathint::FindLastChar(windowsPath, "\\/");
    return p == std::string::npos ? "" : windowsPath.substr(0, p);
}

struct FoundProgram {
    std::string host;
    std::string windows;
    hostfd::UniqueFd file;  // the program, opened relative to the folder handle it was found in
    bool script = false;    // a "#!" script (its interpreter reads it through /dev/fd)
};

// The folders a bare program name is searched in, in Windows order.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> dirs;
    std::string app = FolderOf(internal::SelfWindowsPath());
    if (!app.empty()) dirs.push_back(app);
    std::string current = internal::CurrentDirectory();
    if (!current.empty()) dirs.push_back(current);
    for (std::string& d : internal::SystemSearchFolders()) dirs.push_back(std::move(d));
    for (std::string& d : internal::PathFolders()) {
        // PATH entries may be written in quotes: "C:\My Tools" with its quotes becomes the bare
        // folder. An entry that is empty, or only a pair of quotes, is skipped.
        if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
        if (!d.empty()) dirs.push_back(std::move(d));
    }
    return dirs;
}

// Finds the file of a program name: ERROR_SUCCESS and *out, or the Windows error.
DWORD FindProgram(std::string name, FoundProgram* out) {
    if (internal::FileNamePart(name).empty()) return ERROR_FILE_NOT_FOUND;
    name = internal::WithDefaultExtension(std::move(name), ".exe");
    std::vector<std::string> candidates;
    if (internal::HasFolderPart(name)) {
        candidates.push_back(name);
    } else {
        for (const auto& d : SearchFolders())
            candidates.push_back(pathint::WithSeparator(d) + name);
    }
    DWORD firstError = 0;
    for (const auto& c : candidates) {
        pathint::Location loc;
        if (!pathint::Resolve(c.c_str(), &loc, pathint::kFollowLast)) {
            if (!firstError) firstError = GetLastError();
            continue;
        }
        // Resolve is called without kRequireParent, so a missing middle folder arrives here as a
        // success with exists false, and parentExists picks between the two "not found" errors.
        if (!loc.exists || loc.parsed.device != pathint::Device::None) {
            if (!firstError) firstError = loc.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            continue;
        }
        if (S_ISDIR(loc.st.st_mode)) {
            if (!firstError) firstError = ERROR_ACCESS_DENIED;
            continue;
        }
        // The program runs from this descriptor: what was found is what starts.
        out->file.reset(openat(loc.dir, loc.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // Resolve has already followed a final link, so loc.name should be a real file. O_NOFOLLOW
        // makes the open fail if a link was put in its place since then.
        if (!out->file.valid()) {
            if (!firstError) firstError = errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            continue;
        }
        out->host = loc.host();
        out->windows = loc.windows;
        return ERROR_SUCCESS;
    }
    // A bare name that is nowhere is "not found", whatever the folders said.
    return internal::HasFolderPart(name) && firstError ? firstError : ERROR_FILE_NOT_FOUND;
}

// Whether the host file can be run here: an ELF program or a "#!" script. A program file
// of the machine's own drives that lacks the execute bit gets it (Windows runs a program
// by its format; files written through the layer carry no execute bit).
DWORD CheckRunnable(FoundProgram& program) {
    // Everything is asked of the open descriptor and not of the path, so a rename between the
    // search and the start cannot swap the file.
    const int fd = program.file.get();
    const internal::FileFormat format = internal::FormatOfFile(fd);
    program.script = format == internal::FileFormat::Script;
    if (format == internal::FileFormat::Other) return ERROR_BAD_EXE_FORMAT;
    const std::string self = hostfd::FdPath(fd);  // the opened file itself
    if (access(self.c_str(), X_OK) == 0) return ERROR_SUCCESS;
    const std::string& prefix = MachinePrefix();
    struct stat st;
    // The slash belongs to the comparison: with prefix "/m" the file "/m/drive_c/a.exe" matches
    // and "/mx/a.exe" does not. Files outside the prefix keep their mode.
    if (program.host.compare(0, prefix.size() + 1, prefix + "/") == 0 && fstat(fd, &st) == 0) {
        // Execute is added for the owner and for those who may read: 0644 becomes 0755, 0600
        // becomes 0700.
        mode_t add = S_IXUSR | ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) | ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
        // access is asked again because the mode is not the whole answer: a file system mounted
        // noexec still refuses.
        if (fchmod(fd, st.st_mode | add) == 0 && access(self.c_str(), X_OK) == 0) return ERROR_SUCCESS;
    }
    return ERROR_ACCESS_DENIED;
}

// For failures of fork and exec. CreateProcessA handles the marked value for a bad start folder
// itself before it calls this.
DWORD ErrorFromErrno(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case E2BIG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

// ---------------------------------------------------------------- the child's environment

bool NameIs(const std::string& entry, const std::string& name, bool noCase) {
    size_t eq = entry.find('=');
    // The '=' must stand right after the whole name: "PATHEXT=x" does not match "PATH".
    if (eq == std::string::npos || eq != name.size()) return false;
    return noCase ? strncasecmp(entry.c_str(), name.c_str(), eq) == 0 : entry.compare(0, eq, name) == 0;
}

// Variables a child computes from its machine itself.
bool MachineVariable(const std::string& name) {
    // ChildEnvironment leaves these names alone on both sides: the host's entry passes through
    // unchanged and the Windows value is not written over it.
    static const char* const kNames[] = {"windir", "SystemRoot", "OS",      "TEMP",
                                         "TMP",    "PATH",       "COMSPEC", "COMPUTERNAME"};
    for (const char* n : kNames)
        if (strcasecmp(n, name.c_str()) == 0) return true;
    return false;
}

// A host variable the child's Windows environment takes over (see GetEnvironmentVariableA).
bool ImportedByChild(const std::string& name, const std::string& value) {
    // A value that starts with '/' is taken for a host path. An empty value counts as imported.
    // The three names are compared in exact case, as host names are.
    return !(value.size() && value[0] == '/') && name != "PATH" && name != "TMP" && name != "TEMP";
}

// The host environment of a child: the parent's host environment, with the Windows
// environment of the parent (or the block given to CreateProcessA) laid over it so that
// the child's own Windows environment comes out equal.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& windowsVars) {
    // Dropped from the inherited entries, so no child sees a hand-over meant for another process;
    // CreateProcessA and the end of this function add fresh ones.
    static const char* const kOwn[] = {kCmdLineVar, kShowVar, kExitFdVar, "SETWRIGHT_PREFIX"};
    std::vector<std::string> env;
    for (char** p = environ; p && *p; ++p) {
        std::string e(*p);
        size_t eq = e.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string name = e.substr(0, eq), value = e.substr(eq + 1);
        bool own = false;
        for (const char* o : kOwn) own = own || name == o;
        if (own) continue;
        // An imported variable that the Windows side no longer has was deleted there. Passing the
        // host entry on would bring it back in the child, so it is left out.
        if (ImportedByChild(name, value) && !MachineVariable(name)) {
            bool kept = false;
            for (const auto& v : windowsVars) kept = kept || strcasecmp(v.first.c_str(), name.c_str()) == 0;
            if (!kept) continue;  // removed on the Windows side
        }
        env.push_back(e);
    }
    for (const auto& v : windowsVars) {
        if (MachineVariable(v.first) || v.first.empty()) continue;
        std::string utf8 = AnsiToUtf8(v.second);
        auto it = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return NameIs(e, v.first, true); });
        if (it != env.end()) {
            size_t eq = it->find('=');
            std::string hostValue = it->substr(eq + 1);
            // With HOME=/home/u on the host, a Windows variable HOME does not replace it: host
            // programs and libraries in the child still need the host path.
            if (!ImportedByChild(it->substr(0, eq), hostValue)) continue;  // a host path stays
            // Converting to the machine code page can lose characters. When the converted host
            // text equals the Windows value nothing was changed, and the host text is kept without
            // that loss.
            if (Utf8ToAnsi(hostValue) == v.second) continue;  // unchanged: keep the exact host text
            *it = it->substr(0, eq + 1) + utf8;
        } else {
            env.push_back(v.first + "=" + utf8);
        }
    }
    env.push_back(std::string("SETWRIGHT_PREFIX=") + MachinePrefix());
    return env;
}

// The block is a row of NUL-terminated "name=value" texts ended by an empty one. Only the first
// '=' after the name splits, so "A=b=c" gives A with the value "b=c"; an entry without '=' is
// skipped.
std::vector<std::pair<std::string, std::string>> ParseEnvironmentBlock(const char* block) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (const char* p = block; *p; p += std::strlen(p) + 1) {
        const char* eq = std::strchr(p + 1, '=');  // "=C:=C:\x" entries start with '='
        if (!eq || p[0] == '=') continue;
        vars.emplace_back(std::string(p, static_cast<size_t>(eq - p)), std::string(eq + 1));
    }
    return vars;
}

// The kernel ends every argument with a NUL, so an empty argument shows as two in a row and is
// kept. Gives the arguments without access to main; the result is empty when the file cannot be
// opened.
std::vector<std::string> ReadProcCmdline() {
    std::vector<std::string> args;
    FILE* f = std::fopen("/proc/self/cmdline", "rb");
    if (!f) return args;
    std::string cur;
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    if (any && !cur.empty()) args.push_back(cur);
    std::fclose(f);
    return args;
}

}  // namespace

// ---------------------------------------------------------------- command-line rules

std::vector<std::string> CommandLineToArgs(std::string_view s) {
    // Splits by the rules Windows C programs use, with the first token treated differently from
    // the rest. A blank or empty line gives no arguments; a quote left open runs to the end of the
    // line.
    std::vector<std::string> args;
    size_t i = 0, n = s.size();
    while (i < n && IsBlank(s[i])) ++i;
    if (i >= n) return args;
    // The program token: quotes group and vanish, backslashes are plain characters.
    std::string program;
    bool inQuote = false;
    while (i < n && (inQuote || !IsBlank(s[i]))) {
        // The second byte of a double-byte character can have the value of a backslash, so both
        // bytes are copied together before any test of single characters.
        if (IsDoubleByteAt(s, i)) {
            program.append(s.substr(i, 2));
            i += 2;
            continue;
        }
        if (s[i] == '"') inQuote = !inQuote;
        else program += s[i];
        ++i;
    }
    args.push_back(program);
    for (;;) {
        while (i < n && IsBlank(s[i])) ++i;
        if (i >= n) break;
        std::string arg;
        inQuote = false;
        while (i < n && (inQuote || !IsBlank(s[i]))) {
            if (IsDoubleByteAt(s, i)) {
                arg.append(s.substr(i, 2));  // a trail byte is never a quote or backslash
                i += 2;
            } else if (s[i] == '\\') {
                size_t k = 0;
                while (i < n && s[i] == '\\') {
                    ++k;
                    ++i;
                }
                // Backslashes are special only before a quote. Two and a quote give one backslash,
                // and the quote is left for the next turn to open or close quoting. Three and a
                // quote give one backslash and a literal quote, which is used up here.
                if (i < n && s[i] == '"') {
                    arg.append(k / 2, '\\');
                    if (k % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(k, '\\');
                }
            } else if (s[i] == '"') {
                // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b"
                // gives a"b.
                if (inQuote && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    inQuote = !inQuote;
                    ++i;
                }
            } else {
                arg += s[i++];
            }
        }
        // Pushed even when empty, so that "" on the line is an argument of its own.
        args.push_back(arg);
    }
    return args;
}

// The reverse of CommandLineToArgs for every argument but the first. Text without blanks or quotes
// goes out as it is, so C:\a\b keeps single backslashes; an empty text becomes "".
std::string QuoteArgument(std::string_view a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
    std::string out = "\"";
    // Backslashes are counted and held back until the next character shows whether they must be
    // doubled.
    size_t backslashes = 0;
    bool afterLoneLead = false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (IsDoubleByteAt(a, i)) {
            afterLoneLead = false;
            out.append(backslashes, '\\');
            backslashes = 0;
            out.append(a.substr(i, 2));
            ++i;
            continue;
        }
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // After a lone lead byte a quote is written "" (a literal quote inside quotes): an
        // escaping backslash would pair with that byte.
        if (c == '"' && afterLoneLead) out += '"';
        else if (c == '"') out.append(backslashes * 2 + 1, '\\');
        else out.append(backslashes, '\\');
        // For x\"y one backslash is pending at the quote, so 1 * 2 + 1 = 3 are written before it;
        // CommandLineToArgs reads them back as one backslash and a literal quote.
        backslashes = 0;
        out += c;
        afterLoneLead = IsDBCSLeadByte(static_cast<BYTE>(c));
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string BuildCommandLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += ' ';
        const std::string& a = arguments[i];
        // The program token is read without backslash escapes, so it gets plain quotes and nothing
        // is doubled; the rules of QuoteArgument would change a path that ends in a backslash.
        if (i == 0) out += a.find_first_of(" \t") == std::string::npos && !a.empty() ? a : "\"" + a + "\"";
        else out += QuoteArgument(a);
    }
    return out;
}

// ---------------------------------------------------------------- CreateProcessA

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION info) {
    // An application name alone is enough, and so is a command line alone. Wide-character
    // environment blocks are refused, because ParseEnvironmentBlock reads bytes.
    if (!info || (!applicationName && (!commandLine || !*commandLine)) ||
        (creationFlags & CREATE_UNICODE_ENVIRONMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ReapOrphans();
    if (FaultPoint(FaultClass::ProcessStart)) return FALSE;
    std::string line = commandLine ? commandLine : "";

    // The program: the application name, or the command line's first token. An unquoted
    // token is extended blank by blank ("C:\Program Files\x.exe" is found after
    // "C:\Program" is not), as Windows does.
    FoundProgram program;
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (applicationName) {
        error = FindProgram(applicationName, &program);
        // With no command line the child still gets one, holding just the program's name.
        if (line.empty()) line = BuildCommandLine({applicationName});
    } else {
        size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i < line.size() && line[i] == '"') {
            size_t close = line.find('"', i + 1);
            // Without a closing quote the rest of the line is the name.
            error = FindProgram(line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1),
                                &program);
        } else {
            DWORD first = 0;
            size_t end = i;
            for (;;) {
                while (end < line.size() && !IsBlank(line[end])) ++end;
                DWORD e = FindProgram(line.substr(i, end - i), &program);
                if (e == ERROR_SUCCESS) {
                    error = e;
                    break;
                }
                // When no extension of the token is found, the error of the shortest one is
                // reported. For "a b c" the tries are "a", "a b" and "a b c", and the error for
                // "a" stands.
                if (!first) first = e;
                error = first;
                while (end < line.size() && IsBlank(line[end])) ++end;
                if (end >= line.size()) break;
            }
        }
    }
    // The search is over by now: a file that was found but cannot run fails the call and no
    // further candidate is tried.
    if (error == ERROR_SUCCESS) error = CheckRunnable(program);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }

    // The folder the child starts in: the given one, else this process's current folder.
    hostfd::UniqueFd cwdFolder;
    {
        bool given = currentDirectory && *currentDirectory;
        std::string dir = given ? currentDirectory : internal::CurrentDirectory();
        if (!dir.empty()) {
            pathint::Location loc;
            if (pathint::Resolve(dir.c_str(), &loc, pathint::kFollowLast | pathint::kRequireParent) && loc.exists &&
                S_ISDIR(loc.st.st_mode))
                cwdFolder.reset(openat(loc.dir, loc.atName(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // A folder the caller named must open. When this process's own current folder cannot
            // be opened, the child simply stays in the host folder it inherits from the fork.
            if (!cwdFolder.valid() && given) {
                SetLastError(ERROR_DIRECTORY);
                return FALSE;
            }
        }
    }

    // exitPipe carries the child's full exit code and lives as long as the state. errPipe lives
    // only until exec and tells whether the program started.
    int exitPipe[2], errPipe[2];
    if (pipe2(exitPipe, O_CLOEXEC) != 0) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(exitPipe[0]);
        close(exitPipe[1]);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return FALSE;
    }
    struct stat pst;
    // The inode goes into the variable next to the descriptor number, for the check in
    // TakeHandOver.
    fstat(exitPipe[1], &pst);

    // Host argv: the Windows arguments of the line, in UTF-8.
    std::vector<std::string> args = CommandLineToArgs(line);
    if (args.empty()) args.push_back(program.windows);
    for (auto& a : args) a = AnsiToUtf8(a);
    std::vector<std::string> env = ChildEnvironment(
        environment ? ParseEnvironmentBlock(static_cast<const char*>(environment)) : EnvironmentVariables());
    env.push_back(std::string(kCmdLineVar) + "=" + AnsiToUtf8(line));
    char exitVar[96];
    std::snprintf(exitVar, sizeof exitVar, "%s=%d:%llu", kExitFdVar, exitPipe[1],
                  static_cast<unsigned long long>(pst.st_ino));
    env.emplace_back(exitVar);
    if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW)) {
        char showVar[64];
        std::snprintf(showVar, sizeof showVar, "%s=%lu:%u", kShowVar,
                      static_cast<unsigned long>(startupInfo->dwFlags), startupInfo->wShowWindow);
        env.emplace_back(showVar);
    }
    // These arrays point into the strings of args and env, which must not change from here on.
    // They are built before fork because the child of a threaded process may not allocate memory.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int programFd = program.file.get();
    const bool script = program.script;
    const int cwdFd = cwdFolder.get();

    // Text still buffered here comes out before anything the child prints.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        int e = 0;
        // A negative value marks a start folder that has gone, so the parent answers
        // ERROR_DIRECTORY; a plain ENOTDIR from exec would become ERROR_PATH_NOT_FOUND.
        if (cwdFd >= 0 && fchdir(cwdFd) != 0) e = errno == ENOENT || errno == ENOTDIR ? -ENOTDIR : errno;
        if (!e) {
            // An ignored signal stays ignored across exec, so a parent that ignores SIGPIPE would
            // otherwise pass that on.
            signal(SIGPIPE, SIG_DFL);
#ifdef SYS_close_range
            // No descriptor of ours reaches the program, as no handle is inherited on
            // Windows; only the standard streams and the exit-code pipe stay.
            syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
            // Has to follow close_range, which has just marked this descriptor too. The error pipe
            // keeps the mark, so a successful exec closes it.
            fcntl(exitPipe[1], F_SETFD, 0);  // the child keeps the exit-code pipe
            // A script's interpreter opens it as /dev/fd/N: that descriptor stays open.
            if (script) fcntl(programFd, F_SETFD, 0);
            // Runs the file CheckRunnable looked at, by its descriptor and with no path lookup. It
            // returns only on failure.
            syscall(SYS_execveat, programFd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
            e = errno;
        }
        ssize_t ignored = write(errPipe[1], &e, sizeof e);
        (void)ignored;
        // _exit and not exit: the parent's exit handlers and static destructors must not run in
        // this copy.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the pipe.
    close(errPipe[1]);
    close(exitPipe[1]);
    if (pid < 0) {
        int e = errno;
        close(errPipe[0]);
        close(exitPipe[0]);
        SetLastError(ErrorFromErrno(e));
        return FALSE;
    }
    int childErrno = 0;
    ssize_t got;
    do {
        // Blocks until the child's exec succeeds or fails. Success closes the pipe and gives 0
        // bytes; failure gives the whole error number.
        got = read(errPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    close(errPipe[0]);
    if (got == sizeof childErrno) {
        int st;
        // The failed child has no handle yet, so it is reaped here and leaves no zombie.
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        close(exitPipe[0]);
        SetLastError(childErrno == -ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(childErrno));
        return FALSE;
    }

    auto state = std::make_shared<ProcessState>();
    state->pid = pid;
    state->pidfd = OpenPidFd(pid);
    state->exitFd = exitPipe[0];
    info->hProcess = AddHandle(std::make_shared<ProcessObject>(ObjectKind::Process, state));
    // There is no separate thread object: a wait on this handle ends when the whole process does.
    info->hThread = AddHandle(std::make_shared<ProcessObject>(ObjectKind::Thread, state));
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// ---------------------------------------------------------------- waits and exit codes

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitCore(1, &handle, false, milliseconds, false);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    // Tested here although WaitCore would refuse it as well; only MsgWaitForMultipleObjects may
    // come with no handles, and then needs a wake mask.
    if (count == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return WaitCore(count, handles, waitAll != FALSE, milliseconds, false);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
    return WaitCore(count, handles, waitAll != FALSE, milliseconds, wakeMask != 0);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
    auto p = ProcessOf(process);
    if (!p || !exitCode) {
        if (p) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Reap may record the end right here, so the code is available even when nobody has waited for
    // the process.
    std::lock_guard<std::mutex> g(p->lock);
    if (!Reap(*p, false)) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    if (!p->codeKnown) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = p->code;
    return TRUE;
}

DWORD WaitForInputIdle(HANDLE process, DWORD) {
    // Checks the handle and answers at once; it does not wait for the process.
    return ProcessOf(process) ? 0 : WAIT_FAILED;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    auto p = ProcessOf(process);
    if (!p) return FALSE;
    // Held from the check to the end of the function: the child is not reaped through this state
    // in between, so its pid still means this child when kill is called.
    std::lock_guard<std::mutex> g(p->lock);
    if (Reap(*p, false)) {
        SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for an ended process
        return FALSE;
    }
    if (kill(p->pid, SIGKILL) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Waits for the death to be complete. Reap records the code for SIGKILL, and the two lines
    // after it replace that with the caller's code, so they must come second.
    Reap(*p, true);
    p->codeKnown = true;
    p->code = exitCode;
    return TRUE;
}

DWORD GetProcessId(HANDLE process) {
    auto p = ProcessOf(process);
    return p ? static_cast<DWORD>(p->pid) : 0;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
// In the main thread of a Linux process this equals the process id, which is why CreateProcessA
// can report the pid as dwThreadId.
DWORD GetCurrentThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

LPSTR GetCommandLineA() {
    // Built once and never freed, so every call returns the same pointer, and it stays valid to
    // the end of the process.
    static std::string* line = [] {
        auto* s = new std::string;
        std::vector<std::string> host = ReadProcCmdline();
        const HandOver& h = Inherited();
        if (h.hasCommandLine) {
            // The parent's exact line, when it still describes our arguments.
            std::string ansi = Utf8ToAnsi(h.commandLine);
            std::vector<std::string> mine = CommandLineToArgs(ansi);
            bool same = mine.size() == host.size() && !mine.empty();
            // Argument 0 is not compared, since the parent may name the program in another way
            // than the host does. One difference among the others means the line was meant for
            // another argument list, and a new line is built from the host's.
            for (size_t i = 1; same && i < mine.size(); ++i) same = AnsiToUtf8(mine[i]) == host[i];
            if (same) {
                *s = ansi;
                return s;
            }
        }
        std::vector<std::string> args;
        std::string self = internal::SelfWindowsPath();
        args.push_back(self.empty() ? (host.empty() ? std::string() : Utf8ToAnsi(host[0])) : self);
        for (size_t i = 1; i < host.size(); ++i) args.push_back(Utf8ToAnsi(host[i]));
        *s = BuildCommandLine(args);
        return s;
    }();
    return line->data();
}

void GetStartupInfoA(LPSTARTUPINFOA info) {
    if (!info) return;
    // Without a hand-over the flags and the show command are 0 as well, which reads as "nothing
    // asked for".
    std::memset(info, 0, sizeof *info);
    info->cb = sizeof *info;
    info->dwFlags = Inherited().startFlags;
    info->wShowWindow = Inherited().showCommand;
}

void ExitProcess(UINT exitCode) {
    int fd = Inherited().exitFd;
    if (fd >= 0) {
        // Low byte first, as Ended puts them together: 259 is sent as 03 01 00 00 while the exit
        // status carries only 3. The write has to come before exit.
        unsigned char b[4] = {static_cast<unsigned char>(exitCode), static_cast<unsigned char>(exitCode >> 8),
                              static_cast<unsigned char>(exitCode >> 16), static_cast<unsigned char>(exitCode >> 24)};
        ssize_t ignored = write(fd, b, sizeof b);
        (void)ignored;
    }
    std::exit(static_cast<int>(exitCode));
}

void SignalWindowInput() {
    InputState& in = Input();
    if (in.pipe[1] >= 0) {
        char c = 1;
        // The byte's value means nothing. Several signals before the next look merge into one, and
        // a byte that a full pipe refuses is no loss, since input is pending already.
        ssize_t ignored = write(in.pipe[1], &c, 1);
        (void)ignored;
    }
}

// Replaces an earlier source; -1 removes it. A wait already asleep in poll uses the new descriptor
// from its next round on.
void SetWindowInputSource(int fd) { Input().source.store(fd); }

}  // namespace winapi
