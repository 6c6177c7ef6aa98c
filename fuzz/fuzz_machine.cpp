// Machines for the fuzz targets (see fuzz_machine.h).
#include "fuzz/fuzz_machine.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "winapi/registry.h"

namespace fuzz_machine {

namespace {

// Empty until Folder first succeeds, which is what keeps the folder and its exit handler to one
// each per process.
std::string g_folder;

void RemoveFolder() {
    winapi::CloseRegistryDatabase();
    std::error_code ec;
    // The error_code form reports a failed removal without throwing; an exception leaving an exit
    // handler would terminate the process.
    std::filesystem::remove_all(g_folder, ec);
}

// The target's folder, made on first use below $TMPDIR (else /tmp).
const std::string& Folder() {
    if (g_folder.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/setwright-fuzz-XXXXXX";
        // mkdtemp replaces the six X in place, so pattern holds the real name only after this
        // call.
        if (!mkdtemp(pattern.data())) std::abort();
        g_folder = pattern;
        std::atexit(RemoveFolder);
    }
    return g_folder;
}

}  // namespace

std::string MakeMachine(const char* subfolder, const winapi::MachineOptions& options) {
    const std::string prefix = Folder() + "/" + subfolder;
    bool existed = false;
    std::string error;
    if (!winapi::InitMachine(prefix, options, &existed, &error)) {
        std::fprintf(stderr, "fuzz machine: %s\n", error.c_str());
        std::abort();
    }
    winapi::SetMachinePrefix(prefix);
    return prefix;
}

}  // namespace fuzz_machine
