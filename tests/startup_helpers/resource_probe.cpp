// Runs the start-up step that unpacks and loads the resource module, reports what it
// made, and exits, so that the tests can look at the machine during and after the run.
//
//   resource-probe [--tmp WINDOWS-PATH] [--plant-folder private|shared|link] [--release yes]
//
// --tmp sets TMP and TEMP of the Windows environment first. --plant-folder makes the
// folder the step will choose (this process's "sw%06x" in the temporary folder) before
// the step runs: a private folder of ours, one that group and others may write, or a
// link to another folder. Output lines: "folder=", "module=", "module-exists=",
// "japanese=", "text-11045=" (hexadecimal bytes), "text-13045=", "dialogs="; with
// --release the clean-up is run twice before the exit (which runs it once more), and
// "released-folder=", "released-module-exists=", "released-folder-exists=" follow.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process_state.h"
#include "startup/resource_module.h"
#include "ui/message_text.h"
#include "winapi/files.h"
#include "winapi/modules.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/system.h"
#include "winapi/ui/dialog_template.h"

using namespace winapi;

namespace {

std::string Hex(const char* text) {
    std::string out;
    char two[3];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        std::snprintf(two, sizeof two, "%02x", *p);
        out += two;
    }
    return out;
}

int Plant(const std::string& how) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    char name[16];
    std::snprintf(name, sizeof name, "sw%06x", static_cast<unsigned>(GetCurrentProcessId() & 0xFFFFFF));
    std::string host = WindowsToHostPath(std::string(temp) + name);
    if (host.empty()) return 1;
    if (how == "private" || how == "shared") {
        if (mkdir(host.c_str(), 0700) != 0) return 1;
        if (how == "shared" && chmod(host.c_str(), 0777) != 0) return 1;
        std::FILE* f = std::fopen((host + "/left-behind.txt").c_str(), "w");
        if (!f) return 1;
        std::fclose(f);
        return 0;
    }
    if (how == "link") {
        std::string target = host + "-elsewhere";
        if (mkdir(target.c_str(), 0700) != 0) return 1;
        return symlink(target.c_str(), host.c_str()) == 0 ? 0 : 1;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool release = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--tmp")) {
            SetEnvironmentVariableA("TMP", argv[i + 1]);
            SetEnvironmentVariableA("TEMP", argv[i + 1]);
        } else if (!std::strcmp(argv[i], "--release")) {
            release = true;
        } else if (!std::strcmp(argv[i], "--plant-folder")) {
            if (Plant(argv[i + 1]) != 0) {
                std::fprintf(stderr, "cannot plant the folder\n");
                return 90;
            }
        }
    }
    std::printf("pid=%06x\n", static_cast<unsigned>(GetCurrentProcessId() & 0xFFFFFF));
    std::fflush(stdout);
    PrepareResourceModule(ReleaseResourceModule);
    char moduleFile[MAX_PATH];
    GetModuleFileNameA(ResourceModule, moduleFile, sizeof moduleFile);
    std::printf("folder=%s\n", TempFolder);
    std::printf("module=%s\n", moduleFile);
    std::printf("module-exists=%d\n", GetFileAttributesA(moduleFile) != INVALID_FILE_ATTRIBUTES ? 1 : 0);
    std::printf("japanese=%d\n", JapaneseUi);
    std::printf("text-11045=%s\n", Hex(LoadMessageText(11045)).c_str());
    std::printf("text-13045=%s\n", LoadMessageText(13045));
    auto resources = GetModuleResources(ResourceModule);
    std::printf("dialogs=%zu\n", resources ? resources->dialogs.size() : 0);
    if (release) {
        const std::string folder = TempFolder;
        ReleaseResourceModule();
        std::printf("released-folder=%s\n", TempFolder);
        std::printf("released-module-exists=%d\n", GetFileAttributesA(moduleFile) != INVALID_FILE_ATTRIBUTES ? 1 : 0);
        std::printf("released-folder-exists=%d\n", GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES ? 1 : 0);
        std::printf("released-texts=%s\n", LoadMessageText(13045));
        ReleaseResourceModule();
    }
    return 0;
}
