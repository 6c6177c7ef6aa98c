/*
 * Maps integer handle values to shared kernel objects, with one process-wide mutex guarding both
 * the map and the counter. A lookup returns its own reference, so an object removed by one thread
 * stays alive while another still uses it.
 */
#include "winapi/handles.h"

#include <mutex>
#include <unordered_map>

#include "winapi/system.h"

namespace winapi {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
    uintptr_t next = 0x100;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors of callers
    return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t id = t.next;
    // Values run 0x100, 0x104, 0x108; closing one does not move the counter back, so a stale
    // handle fails rather than naming a newer object.
    t.next += 4;
    t.objects.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE h, ObjectKind kind) {
    HandleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end() || it->second->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool RemoveHandle(HANDLE h) {
    std::shared_ptr<KernelObject> doomed;  // released outside the lock
    HandleTable& t = Table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // Otherwise erase could run a destructor under the lock, and one that closes another
        // handle would block on this non-recursive mutex.
        doomed = std::move(it->second);
        t.objects.erase(it);
    }
    return true;
}

BOOL CloseHandle(HANDLE h) { return RemoveHandle(h) ? TRUE : FALSE; }

}  // namespace winapi
