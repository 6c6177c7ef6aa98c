// libFuzzer target: Windows path parsing and canonicalisation. The first input byte
// chooses the code page (bit 0: 932, else 1252); the rest (up to its first NUL) is a
// path, relative to C:\DATA or not, on a machine whose C:\DATA holds folders with
// Japanese names (one ending in a trail byte 0x5C) and long names with short twins.
// A full path name is its own full path name, and a canonical form is its own canonical
// form; RemoveDotSegments and LongPathForm are stable the same way.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "winapi/winapi.h"

using namespace winapi;
using fuzz_support::CheckSame;

namespace {

// One of the path functions of the platform helpers as a text ("" when it fails).
std::string Form(int (*form)(const char*, char*, DWORD), const std::string& path) {
    char out[MAX_PATH * 2];
    return form(path.c_str(), out, sizeof out) ? std::string(out) : std::string();
}

std::string FullPath(const std::string& path) {
    char out[MAX_PATH * 2];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof out, out, nullptr);
    return n && n < sizeof out ? std::string(out) : std::string();
}

}  // namespace

void FuzzOneInput(uint8_t, const std::string& rest) {
    if (rest.size() > 600) return;
    const std::string path = fuzz_support::SplitAtNul(rest)[0];
    if (path.empty()) return;

    const std::string full = FullPath(path);
    if (!full.empty()) CheckSame(full, FullPath(full), "full path name twice", path);

    for (auto form : {CanonicalizePath, RemoveDotSegments, LongPathForm}) {
        const std::string once = Form(form, path);
        if (once.empty()) continue;
        CheckSame(once, Form(form, once), form == CanonicalizePath   ? "canonical form twice"
                                          : form == RemoveDotSegments ? "dot segments removed twice"
                                                                      : "long path form twice",
                  path);
    }
}
