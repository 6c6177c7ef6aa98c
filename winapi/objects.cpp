// Named events and page-file-backed mappings as files in <prefix>/run/objects.
//
// Each named object is one file: a header (kind, size, event state) in its first 64 KiB
// and, for a mapping, the shared bytes after it, mapped MAP_SHARED by every process that
// uses it. Every holder keeps a shared flock on the file; a file that nobody locks is the
// remains of objects whose processes ended, and counts as absent. Creating and opening
// run under the folder's lock, so the exclusive probe of "does anyone hold it" and the
// re-initialisation of stale remains never race another creator.
#include "winapi/objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "winapi/handles.h"
#include "winapi/process_internal.h"
#include "winapi/system.h"

namespace winapi {

namespace {

constexpr uint32_t kMagic = 0x424F5753;  // "SWOB"
constexpr uint32_t kKindEvent = 1;
constexpr uint32_t kKindMapping = 2;
constexpr off_t kDataOffset = 65536;      // header area; also the view offset granularity
constexpr uint64_t kMaxMappingSize = 1ull << 32;

struct SharedHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t size;
    uint32_t protect;
    uint32_t manualReset;
    uint32_t state;  // events: 1 signalled; accessed with atomic builtins
};

std::string ObjectsFolder() { return internal::RunSubfolder("objects"); }

// The name as the object namespace sees it: "Local\" is the default session namespace.
std::string NormalName(const char* name) {
    std::string n(name);
    if (n.compare(0, 6, "Local\\") == 0) n.erase(0, 6);
    return n;
}

// A named object's file, held with a shared lock and its header mapped.
struct SharedFile {
    int fd = -1;
    std::string folder;
    std::string path;
    SharedHeader* header = nullptr;

    ~SharedFile() {
        if (header) munmap(header, sizeof(SharedHeader));
        if (fd < 0) return;
        close(fd);  // drops our lock
        // The last holder removes the remains.
        internal::FolderLock lock(folder);
        int probe = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (probe >= 0) {
            if (internal::TryLockExclusive(probe)) unlink(path.c_str());
            close(probe);
        }
    }
};

enum class Outcome { Created, Opened, Failed };

// Opens (and with create, makes) the file of a named object of a kind. Sets the last error.
Outcome OpenShared(const char* rawName, uint32_t kind, bool create, uint64_t size, uint32_t protect,
                   bool manualReset, bool initialState, std::unique_ptr<SharedFile>* out) {
    std::string name = NormalName(rawName);
    if (name.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return Outcome::Failed;
    }
    std::string folder = ObjectsFolder();
    if (folder.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Outcome::Failed;
    }
    internal::FolderLock lock(folder);
    if (!lock.held()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Outcome::Failed;
    }
    auto f = std::make_unique<SharedFile>();
    f->folder = folder;
    f->path = folder + "/" + internal::EscapeObjectName(name);
    int fd = open(f->path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return Outcome::Failed;
    }
    Outcome outcome;
    if (internal::TryLockExclusive(fd)) {
        // Nobody holds it: new, or the remains of ended processes.
        if (!create) {
            unlink(f->path.c_str());
            close(fd);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return Outcome::Failed;
        }
        SharedHeader h{};
        h.magic = kMagic;
        h.kind = kind;
        h.size = size;
        h.protect = protect;
        h.manualReset = manualReset ? 1 : 0;
        h.state = initialState ? 1 : 0;
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, kDataOffset + static_cast<off_t>(size)) != 0 ||
            pwrite(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
            close(fd);
            unlink(f->path.c_str());
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return Outcome::Failed;
        }
        outcome = Outcome::Created;
    } else {
        // Held by others: it must be an object of this kind (the name may belong to another).
        SharedHeader h{};
        bool whole = pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
        if (!whole || h.magic != kMagic || h.kind != kind) {
            close(fd);
            SetLastError(ERROR_INVALID_HANDLE);
            return Outcome::Failed;
        }
        outcome = Outcome::Opened;
    }
    // Hold it shared (a downgrade from our exclusive probe: safe under the folder lock).
    if (flock(fd, LOCK_SH) != 0) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return Outcome::Failed;
    }
    f->fd = fd;
    void* hdr = mmap(nullptr, sizeof(SharedHeader), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (hdr == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return Outcome::Failed;  // f's destructor releases the file
    }
    f->header = static_cast<SharedHeader*>(hdr);
    *out = std::move(f);
    SetLastError(outcome == Outcome::Opened ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return outcome;
}

// ---------------------------------------------------------------- events

struct EventObject : KernelObject {
    EventObject() : KernelObject(ObjectKind::Event) {}
    std::unique_ptr<SharedFile> shared;  // null for an unnamed event
    uint32_t localState = 0;
    bool localManual = false;
    DWORD access = EVENT_ALL_ACCESS;

    uint32_t* State() { return shared ? &shared->header->state : &localState; }
    bool Manual() const { return shared ? shared->header->manualReset != 0 : localManual; }
};

std::shared_ptr<EventObject> EventOf(HANDLE h) { return HandleObject<EventObject>(h, ObjectKind::Event); }

// ---------------------------------------------------------------- mappings

struct MappingObject : KernelObject {
    MappingObject() : KernelObject(ObjectKind::Mapping) {}
    ~MappingObject() override {
        if (anonymousFd >= 0) close(anonymousFd);
    }
    std::unique_ptr<SharedFile> shared;  // null for an unnamed mapping
    int anonymousFd = -1;                // memfd of an unnamed mapping (data from offset 0)
    uint64_t size = 0;
    DWORD protect = PAGE_READWRITE;
    DWORD access = FILE_MAP_ALL_ACCESS;  // what this handle allows

    int Fd() const { return shared ? shared->fd : anonymousFd; }
    off_t DataOffset() const { return shared ? kDataOffset : 0; }
};

struct View {
    std::shared_ptr<MappingObject> mapping;  // keeps the object alive while mapped
    size_t length;
};

std::mutex g_viewLock;
std::map<uintptr_t, View>& Views() {
    static auto* v = new std::map<uintptr_t, View>;
    return *v;
}

bool ValidName(LPCSTR name) { return name && *name; }

}  // namespace

namespace internal {

bool EventSignaled(KernelObject* object, bool consume) {
    auto* e = static_cast<EventObject*>(object);
    uint32_t* state = e->State();
    if (!consume || e->Manual()) return __atomic_load_n(state, __ATOMIC_ACQUIRE) == 1;
    uint32_t expected = 1;
    return __atomic_compare_exchange_n(state, &expected, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

}  // namespace internal

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    auto e = std::make_shared<EventObject>();
    if (!ValidName(name)) {
        e->localManual = manualReset != FALSE;
        e->localState = initialState ? 1 : 0;
        HANDLE h = AddHandle(e);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    Outcome o = OpenShared(name, kKindEvent, true, 0, 0, manualReset != FALSE, initialState != FALSE, &e->shared);
    if (o == Outcome::Failed) return nullptr;
    return AddHandle(e);  // the last error stays OpenShared's (0 or ERROR_ALREADY_EXISTS)
}

HANDLE OpenEventA(DWORD access, BOOL, LPCSTR name) {
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto e = std::make_shared<EventObject>();
    if (OpenShared(name, kKindEvent, false, 0, 0, false, false, &e->shared) == Outcome::Failed) return nullptr;
    e->access = access;
    HANDLE h = AddHandle(e);
    SetLastError(ERROR_SUCCESS);
    return h;
}

namespace {

// SetEvent and ResetEvent: the handle needs the right to change the state.
BOOL StoreEventState(HANDLE event, uint32_t state) {
    auto e = EventOf(event);
    if (!e) return FALSE;
    if (!(e->access & (EVENT_MODIFY_STATE | GENERIC_WRITE | GENERIC_ALL))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    __atomic_store_n(e->State(), state, __ATOMIC_RELEASE);
    return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE event) { return StoreEventState(event, 1); }
BOOL ResetEvent(HANDLE event) { return StoreEventState(event, 0); }

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    DWORD page = protect & 0xFF;
    if (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    if (size == 0 || size > kMaxMappingSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto m = std::make_shared<MappingObject>();
    m->protect = page;
    m->access = page == PAGE_READWRITE ? FILE_MAP_ALL_ACCESS : (FILE_MAP_READ | FILE_MAP_COPY);
    if (!ValidName(name)) {
        int fd = memfd_create("setwright-mapping", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        m->anonymousFd = fd;
        m->size = size;
        HANDLE h = AddHandle(m);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    Outcome o = OpenShared(name, kKindMapping, true, size, page, false, false, &m->shared);
    if (o == Outcome::Failed) return nullptr;
    m->size = m->shared->header->size;  // an existing mapping keeps its size
    if (o == Outcome::Opened) {
        m->protect = m->shared->header->protect;
        if (m->protect != PAGE_READWRITE) m->access &= ~FILE_MAP_WRITE;
    }
    return AddHandle(m);  // the last error stays OpenShared's (0 or ERROR_ALREADY_EXISTS)
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto m = std::make_shared<MappingObject>();
    if (OpenShared(name, kKindMapping, false, 0, 0, false, false, &m->shared) == Outcome::Failed) return nullptr;
    m->size = m->shared->header->size;
    m->protect = m->shared->header->protect;
    if ((access & FILE_MAP_WRITE) && m->protect != PAGE_READWRITE) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    m->access = access;
    HANDLE h = AddHandle(m);
    SetLastError(ERROR_SUCCESS);
    return h;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto m = HandleObject<MappingObject>(mapping, ObjectKind::Mapping);
    if (!m) return nullptr;
    uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kDataOffset) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    bool write = (access & FILE_MAP_WRITE) != 0;
    bool copy = !write && (access & FILE_MAP_COPY) != 0;
    bool read = (access & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)) != 0;
    if (!read || (write && !(m->access & FILE_MAP_WRITE)) ||
        (!write && !(m->access & (FILE_MAP_READ | FILE_MAP_WRITE | FILE_MAP_COPY)))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (offset >= m->size || (bytes && bytes > m->size - offset)) {
        SetLastError(offset >= m->size ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    size_t length = bytes ? bytes : static_cast<size_t>(m->size - offset);
    int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
    void* p = mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, m->Fd(),
                   m->DataOffset() + static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_viewLock);
    Views()[reinterpret_cast<uintptr_t>(p)] = View{m, length};
    SetLastError(ERROR_SUCCESS);
    return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    View doomed;  // released outside the lock
    {
        std::lock_guard<std::mutex> g(g_viewLock);
        auto it = Views().find(reinterpret_cast<uintptr_t>(base));
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        doomed = std::move(it->second);
        Views().erase(it);
    }
    munmap(const_cast<void*>(base), doomed.length);
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T) {
    std::lock_guard<std::mutex> g(g_viewLock);
    if (Views().find(reinterpret_cast<uintptr_t>(base)) == Views().end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;  // shared views are coherent between processes at all times
}

}  // namespace winapi
