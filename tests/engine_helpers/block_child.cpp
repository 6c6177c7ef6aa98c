// A child that plays a nested install on the request block of its parent: started as
// "<program> -sub 0x<pid> v2", it reads its script from text slot 0 (the parent writes
// the product version key there), writes the block's fields the script asks for, and
// exits with the script's code. Script words, separated by ';':
//   range=N  steps=N  title=T  text=T  longtext (a failure text filling its field without
//   a NUL)  exit=N
// Started as "<program> touch DOCUMENT" it plays a document's program instead (below).
// With BLOCK_CHILD_OUT set, the command, protocol and the 20 text slots as received are
// written to that host file first, one per line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/shared_blocks.h"
#include "winapi/winapi.h"

using namespace winapi;

int main(int argc, char** argv) {
    // Opened as a document's program ("touch DOCUMENT"): after a pause, DOCUMENT.done is
    // made, so that a caller who waited finds it.
    if (argc == 3 && std::strcmp(argv[1], "touch") == 0) {
        Sleep(300);
        HANDLE f = CreateFileA((std::string(argv[2]) + ".done").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                               nullptr);
        if (f == INVALID_HANDLE_VALUE) return 93;
        CloseHandle(f);
        return 0;
    }
    if (argc < 3 || std::strcmp(argv[1], "-sub") != 0) return 90;
    char name[64];
    std::snprintf(name, sizeof name, ChildRequestNameFormat, static_cast<int>(std::strtoul(argv[2], nullptr, 0)));
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (!mapping) return 91;
    auto* block = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!block) return 92;
    auto slot = [block](int i) {
        const char* text = reinterpret_cast<const char*>(block + RequestTextSlotsOffset + RequestTextSlotSize * i);
        return std::string(text, strnlen(text, RequestTextSlotSize));
    };
    if (const char* out = std::getenv("BLOCK_CHILD_OUT")) {
        if (FILE* f = std::fopen(out, "w")) {
            std::fprintf(f, "command=%lu\nprotocol=%lu\n",
                         static_cast<unsigned long>(ReadBlockDword(block, RequestCommandOffset)),
                         static_cast<unsigned long>(ReadBlockDword(block, RequestProtocolOffset)));
            for (int i = 0; i < RequestTextSlotCount; ++i) std::fprintf(f, "%s\n", slot(i).c_str());
            std::fclose(f);
        }
    }
    std::string script = slot(0) + ";";
    int code = 0;
    DWORD range = 100;
    for (size_t start = 0, end; (end = script.find(';', start)) != std::string::npos; start = end + 1) {
        const std::string word = script.substr(start, end - start);
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "range") {
            range = static_cast<DWORD>(std::atoi(value.c_str()));
            WriteBlockDword(block, RequestProgressRangeOffset, range);
        } else if (key == "steps") {
            // Each position stays long enough for the parent's relay to see it.
            for (int i = 1, n = std::atoi(value.c_str()); i <= n; ++i) {
                WriteBlockDword(block, RequestProgressPositionOffset, range * i / (n + 1));
                Sleep(800);
            }
        } else if (key == "title") {
            WriteBlockText(block, RequestPackageTitleOffset, 255, value.c_str());
        } else if (key == "text") {
            WriteBlockText(block, RequestFailureTextOffset, 1023, value.c_str());
        } else if (key == "longtext") {
            std::memset(block + RequestFailureTextOffset, 'L', RequestFailureTextSize);
        } else if (key == "exit") {
            code = std::atoi(value.c_str());
        }
    }
    UnmapViewOfFile(block);
    CloseHandle(mapping);
    return code;
}
