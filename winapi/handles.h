// The kernel handle table shared by files, find handles, processes, events and mappings.
// A HANDLE is a small integer cast to a pointer; its object is reference counted so that
// duplicate handles and closing in any order work.
#pragma once
#include <memory>
#include "winapi/types.h"

namespace winapi {

enum class ObjectKind { File, Find, Process, Thread, Event, Mapping, Other };

struct KernelObject {
    explicit KernelObject(ObjectKind k) : kind(k) {}
    virtual ~KernelObject() = default;
    ObjectKind kind;
};

// Adds an object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE AddHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle when it is of the given kind; null (last error 6) otherwise.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h, ObjectKind kind);

template <typename T>
std::shared_ptr<T> HandleObject(HANDLE h, ObjectKind kind) {
    return std::static_pointer_cast<T>(LookupHandle(h, kind));
}

// Removes a handle from the table; the object ends when its last reference goes.
// Returns false (last error 6) for a handle that is not open.
bool RemoveHandle(HANDLE h);

BOOL CloseHandle(HANDLE h);

}  // namespace winapi
