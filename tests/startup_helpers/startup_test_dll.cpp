// A DLL for the start-up tests: server registration entries with results a test can tell
// apart, and functions a parent's DLL call names. Every function that is called leaves
// a trace in the host file named by SWTEST_TRACE, so that a test sees whether (and with
// which texts) it ran.
#include <cstdio>
#include <cstdlib>

namespace {
void Trace(const char* what) {
    const char* path = std::getenv("SWTEST_TRACE");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}
}  // namespace

extern "C" int DllRegisterServer() {
    Trace("register");
    return 77;
}

// A code above 255: the POSIX status keeps 44, the log and a layer parent see 300.
extern "C" int DllUnregisterServer() {
    Trace("unregister");
    return 300;
}

extern "C" int NoArguments() {
    Trace("none");
    return 9;
}

// Records its two texts and answers their combined length.
extern "C" int TwoTexts(char* first, char* second) {
    char line[600];
    std::snprintf(line, sizeof line, "two %s|%s", first, second);
    Trace(line);
    int n = 0;
    while (first[n]) ++n;
    int m = 0;
    while (second[m]) ++m;
    return n + m;
}

// Records all ten texts.
extern "C" int TenTexts(char* a0, char* a1, char* a2, char* a3, char* a4, char* a5, char* a6, char* a7,
                        char* a8, char* a9) {
    char line[3000];
    std::snprintf(line, sizeof line, "ten %s,%s,%s,%s,%s,%s,%s,%s,%s,%s", a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
    Trace(line);
    return 10;
}
