// Makes the seed corpus of the loader fuzz target from packages: each package once as
// stored (mode byte 0) and once as its plain payload (mode byte 1), decoded with the
// rule the target scrambles by (one key chain, reset at the header fields' position).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "description/container.h"

using namespace winapi;

namespace {

std::string Plain(const std::string& file) {
    std::string plain;
    if (file.size() <= DescriptionPayloadOffset) return plain;
    BYTE key = SeekStreamKey(DescriptionPayloadOffset);
    DWORD reset = 0xFFFFFFFFu;
    for (DWORD pos = DescriptionPayloadOffset; pos < file.size(); ++pos) {
        if (pos == reset) key = SeekStreamKey(pos);
        const BYTE stored = static_cast<BYTE>(file[pos]);
        const BYTE value = static_cast<BYTE>(stored - key);
        key = NextStreamKey(key, stored, pos);
        if (IsFillerPosition(pos)) continue;
        plain.push_back(static_cast<char>(value));
        if (plain.size() == 27) {
            const auto* b = reinterpret_cast<const unsigned char*>(plain.data());
            reset = (DWORD(b[23]) << 24) | (DWORD(b[24]) << 16) | (DWORD(b[25]) << 8) | b[26];
        }
    }
    return plain;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: loader_fuzz_seed OUTDIR PACKAGE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string file = s.str();
        const std::string name = std::string(argv[1]) + "/seed-" + std::to_string(i - 2);
        std::ofstream(name + "-stored", std::ios::binary) << '\0' << file;
        std::ofstream(name + "-plain", std::ios::binary) << '\1' << Plain(file);
    }
    return 0;
}
