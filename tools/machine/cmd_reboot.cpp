// setwright-machine reboot: what a restart does to files scheduled for it.
#include <cstdio>

#include "tools/machine/commands.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace machine_tool {

// Carries out the pending operations through RunBootTimeRenames, then reports on each. An
// operation that failed is printed with its error but does not change the exit status; only a
// failure of the whole run does.
int CmdReboot(int argc, char** argv) {
    if (argc != 1) return Usage("usage: setwright-machine reboot\n");
    std::vector<BootRename> ops;
    std::string error;
    if (!RunBootTimeRenames(&ops, &error)) return Fail(error);
    for (const auto& op : ops) {
        // An empty target means the file is to be deleted.
        std::string what = op.to.empty() ? "delete " + op.from
                                         : (op.replace ? "replace " : "move ") + op.from + " -> " + op.to;
        if (op.done) std::printf("%s\n", AnsiToUtf8(what).c_str());
        else std::printf("%s: failed (error %u)\n", AnsiToUtf8(what).c_str(), op.error);
    }
    std::printf("restarted: %zu pending operation(s)\n", ops.size());
    return 0;
}

}  // namespace machine_tool
