// Fault injection for tests: SETWRIGHT_FAULT=<class>:<n>[:<error>] makes the n-th call
// (counted from 1 in this process) of one class of operations fail with the given Windows
// error. Without an error, writes fail with ERROR_DISK_FULL and everything else with
// ERROR_ACCESS_DENIED. The variable is read once, on the first fault point reached; when
// it is unset a fault point is one test of a cached flag.
//
// Class names: file-create, file-write, file-move, file-delete, attribute-set, dir-create,
// dir-remove, registry-write, registry-delete, process-start. The error is a decimal or
// 0x-hexadecimal number.
#pragma once
#include <atomic>
#include "winapi/types.h"

namespace winapi {

enum class FaultClass {
    FileCreate,
    FileWrite,
    FileMove,
    FileDelete,
    AttributeSet,
    DirCreate,
    DirRemove,
    RegistryWrite,
    RegistryDelete,
    ProcessStart,
};

namespace fault_detail {
// 0 unknown (the variable is not read yet), 1 off, 2 armed.
extern std::atomic<int> g_state;
bool Reached(FaultClass c);
}  // namespace fault_detail

// True when this call must fail; the last error is then set to the injected error.
inline bool FaultPoint(FaultClass c) {
    if (fault_detail::g_state.load(std::memory_order_relaxed) == 1) return false;
    return fault_detail::Reached(c);
}

// Reads SETWRIGHT_FAULT again and restarts the counts (for tests that change it).
void ReloadFaultInjection();

// The class named by text (as in SETWRIGHT_FAULT); false for an unknown name.
bool ParseFaultClass(const char* text, FaultClass* out);

}  // namespace winapi
