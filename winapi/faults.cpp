// Fault injection: one armed class, one call number, one error, read from SETWRIGHT_FAULT.
#include "winapi/faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "winapi/system.h"

namespace winapi {

namespace fault_detail {
// Counts the calls of one chosen operation class and makes a single one of them fail. FaultPoint
// in the header returns at once while g_state is 1; otherwise it enters Reached, which arms the
// plan on first use, then matches the class and counts. Both Reached and ReloadFaultInjection
// store g_state while holding the plan's lock, so the state and the plan's fields change together.
std::atomic<int> g_state{0};
}

namespace {

struct FaultPlan {
    std::mutex lock;
    FaultClass target = FaultClass::FileWrite;
    unsigned long long callNumber = 0;  // the call that fails, counted from 1
    unsigned long long calls = 0;       // calls of the target class so far
    DWORD error = 0;
};

// Allocated once and never freed, so a fault point reached during static destruction still finds a
// live mutex.
FaultPlan& Plan() {
    static FaultPlan* plan = new FaultPlan;
    return *plan;
}

struct ClassName {
    const char* name;
    FaultClass value;
};

const ClassName kClassNames[] = {
    {"file-create", FaultClass::FileCreate},     {"file-write", FaultClass::FileWrite},
    {"file-move", FaultClass::FileMove},         {"file-delete", FaultClass::FileDelete},
    {"attribute-set", FaultClass::AttributeSet}, {"dir-create", FaultClass::DirCreate},
    {"dir-remove", FaultClass::DirRemove},       {"registry-write", FaultClass::RegistryWrite},
    {"registry-delete", FaultClass::RegistryDelete}, {"process-start", FaultClass::ProcessStart},
};

bool ParseNumber(const std::string& text, unsigned long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);  // decimal or 0x...
    // Trailing characters are refused, as in "3x"; the minus test is needed because strtoull would
    // wrap "-1" to a huge value.
    if (!end || *end != 0 || text[0] == '-') return false;
    *out = v;
    return true;
}

// Parses the plan under the plan's lock; returns the new state (1 off, 2 armed).
int Arm(FaultPlan& p) {
    p.calls = 0;
    const char* env = std::getenv("SETWRIGHT_FAULT");
    if (!env || !*env) return 1;
    std::string setting(env);
    // For "file-write:3:0x70", c1 is 10 and c2 is 12, giving "file-write", "3" and "0x70": the
    // third write fails with error 112.
    size_t c1 = setting.find(':');
    size_t c2 = c1 == std::string::npos ? std::string::npos : setting.find(':', c1 + 1);
    std::string cls = setting.substr(0, c1);
    std::string number =
        c1 == std::string::npos ? "" : setting.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    std::string error = c2 == std::string::npos ? "" : setting.substr(c2 + 1);
    FaultClass target;
    unsigned long long n = 0, e = 0;
    // A second colon demands an error number, so "file-write:3:" is refused instead of taking the
    // default.
    if (!ParseFaultClass(cls.c_str(), &target) || !ParseNumber(number, &n) || n == 0 ||
        (c2 != std::string::npos && (!ParseNumber(error, &e) || e == 0 || e > 0xFFFFFFFFull))) {
        std::fprintf(stderr, "setwright: SETWRIGHT_FAULT=%s ignored (expected <class>:<n>[:<error>])\n", env);
        return 1;
    }
    p.target = target;
    p.callNumber = n;
    if (error.empty())
        p.error = target == FaultClass::FileWrite ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
    else
        p.error = static_cast<DWORD>(e);
    return 2;
}

}  // namespace

bool ParseFaultClass(const char* text, FaultClass* out) {
    for (const ClassName& c : kClassNames)
        if (text && strcasecmp(text, c.name) == 0) {
            *out = c.value;
            return true;
        }
    return false;
}

namespace fault_detail {

bool Reached(FaultClass c) {
    FaultPlan& p = Plan();
    std::lock_guard<std::mutex> g(p.lock);
    // Read again under the lock: another thread may have armed the plan meanwhile, and arming
    // twice would reset its count.
    int state = g_state.load();
    if (state == 0) {
        state = Arm(p);
        g_state.store(state);
    }
    if (state != 2 || c != p.target) return false;
    // Counting continues past the hit, so later calls succeed again.
    if (++p.calls != p.callNumber) return false;
    SetLastError(p.error);
    return true;
}

}  // namespace fault_detail

void ReloadFaultInjection() {
    FaultPlan& p = Plan();
    std::lock_guard<std::mutex> g(p.lock);
    fault_detail::g_state.store(Arm(p));
}

}  // namespace winapi
