// A DLL for the module tests: an ELF shared object that the tests load as "swtest.dll".
#include <cstdio>
#include <cstring>

// Writes "first|second" into the host file named by path and answers the total length of
// the three texts, so that a caller sees that each argument arrived.
extern "C" int JoinTexts(char* path, char* first, char* second) {
    FILE* f = std::fopen(path, "w");
    if (!f) return -1;
    std::fprintf(f, "%s|%s", first, second);
    std::fclose(f);
    return static_cast<int>(std::strlen(path) + std::strlen(first) + std::strlen(second));
}

extern "C" int DllRegisterServer() { return 0; }
