// setwright-machine: manages a machine prefix (the simulated Windows machine).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/machine/commands.h"
#include "winapi/winapi.h"

namespace {

// Parses the options before the command name, then hands the remaining arguments to one
// subcommand. The prefix is set through winapi::SetMachinePrefix while options are read, so it is
// in place before a subcommand runs. main looks the name up in kCommands and returns the
// subcommand's status as its own. This help text and that table are separate: a new command needs
// an entry in both, since nothing derives one from the other.
const char kUsage[] =
    "usage: setwright-machine [--prefix DIR] COMMAND [ARGS...]\n"
    "\n"
    "The machine is the prefix DIR, else $SETWRIGHT_PREFIX, else ~/.setwright.\n"
    "\n"
    "commands:\n"
    "  init [--os win95|win98|nt4|nt5] [--codepage 1252|932] [--locale english|japanese]\n"
    "                              make a standard machine (an existing one is left as it is)\n"
    "  reg export [KEY]            the registry (or KEY) as REGEDIT4 text on standard output\n"
    "  reg import FILE             apply a .reg file (REGEDIT4 or version 5.00)\n"
    "  reg query KEY [VALUE]       show a key's values and subkeys, or one value\n"
    "  reg set KEY NAME DATA [--type sz|expand_sz|dword|binary|multi_sz]\n"
    "  reg delete KEY [VALUE]      delete a key tree or one value\n"
    "  winpath -w HOSTPATH         the Windows form of a host path\n"
    "  winpath -u WINPATH          the host path of a Windows path\n"
    "  drives                      the drive letters and their host folders\n"
    "  drive X: --writable|--read-only\n"
    "                              whether a drive outside the prefix (Z:, the host) accepts\n"
    "                              writes: the host's setting, kept in <prefix>/settings\n"
    "  snapshot                    a canonical digest of registry and files, sorted\n"
    "  diff A B                    compare two snapshots (exit 1 when they differ)\n"
    "  hold [--image] FILE -- CMD [ARGS...]\n"
    "                              keep FILE open without sharing (or as a loaded program\n"
    "                              image) while CMD runs; exits with CMD's status\n"
    "  reboot                      carry out the renames pending until the next restart\n"
    "  installed                   the installed packages and the Add/Remove Programs entries\n"
    "                              of this installer\n"
    "  write WINPATH TEXT | read WINPATH | delete WINPATH | mkdir WINPATH | rmdir WINPATH\n"
    "                              file operations through the Windows path layer\n"
    "  subst X: WINFOLDER | subst X: /D\n"
    "                              a substituted drive (shows the folder as X:\\)\n"
    "  net use X: \\\\SERVER\\SHARE | net use X: /delete\n"
    "                              a mapped network drive (a share of this computer, or a\n"
    "                              folder <prefix>/unc/SERVER/SHARE)\n"
    "  share NAME WINFOLDER [--remark TEXT] | share NAME /delete\n"
    "                              a share of this computer\n"
    "  window --class C --title T [--hidden] -- CMD [ARGS...]\n"
    "                              a top-level window exists while CMD runs\n"
    "  event NAME -- CMD [ARGS...]  a named event exists while CMD runs\n"
    "  lnk FILE                    what a shell link (.lnk) holds\n"
    "  assoc .EXT COMMAND          files ending in .EXT open with COMMAND (\"%1\": the file)\n";

// Ties a name as typed to its handler. The handler's argv[0] is that name, not the program.
struct Command {
    const char* name;
    int (*run)(int, char**);
};

// Searched from the start with an exact, case-sensitive comparison; the order has no effect as
// long as names are unique.
const Command kCommands[] = {
    {"init", machine_tool::CmdInit},         {"reg", machine_tool::CmdReg},
    {"winpath", machine_tool::CmdWinpath},   {"drives", machine_tool::CmdDrives},
    {"drive", machine_tool::CmdDrive},
    {"snapshot", machine_tool::CmdSnapshot}, {"diff", machine_tool::CmdDiff},
    {"hold", machine_tool::CmdHold},         {"reboot", machine_tool::CmdReboot},
    {"write", machine_tool::CmdWrite},       {"read", machine_tool::CmdRead},
    {"delete", machine_tool::CmdDelete},     {"mkdir", machine_tool::CmdMkdir},
    {"rmdir", machine_tool::CmdRmdir},       {"subst", machine_tool::CmdSubst},
    {"net", machine_tool::CmdNet},           {"share", machine_tool::CmdShare},
    {"window", machine_tool::CmdWindow},     {"event", machine_tool::CmdEvent},
    {"lnk", machine_tool::CmdLnk},           {"assoc", machine_tool::CmdAssoc},
    {"installed", machine_tool::CmdInstalled},
};

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    // Stops at the first argument without a leading dash. Options after the command name, such as
    // --writable in "drive Z: --writable", are therefore left for the command.
    while (i < argc && argv[i][0] == '-') {
        // A trailing --prefix without a value fails this test and the next ones, and so ends in
        // the usage text with status 2.
        if (std::strcmp(argv[i], "--prefix") == 0 && i + 1 < argc) {
            winapi::SetMachinePrefix(argv[i + 1]);
            i += 2;
        } else if (std::strncmp(argv[i], "--prefix=", 9) == 0) {
            // Nine characters are skipped, the length of "--prefix=", so "--prefix=/tmp/m" passes
            // on "/tmp/m".
            winapi::SetMachinePrefix(argv[i] + 9);
            ++i;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // Requested help goes to standard output with status 0, unlike the usage shown for bad
            // arguments.
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return machine_tool::Usage(kUsage);
        }
    }
    // Options alone are not enough: without a command name the arguments count as bad.
    if (i >= argc) return machine_tool::Usage(kUsage);
    // Both values shift by i: for "--prefix /tmp/m reg export", i is 3, and with an argc of 5 the
    // handler gets 2 arguments, "reg" and "export".
    for (const Command& c : kCommands)
        if (std::strcmp(argv[i], c.name) == 0) return c.run(argc - i, argv + i);
    // The reason is printed before the usage text, which is long enough to hide it otherwise.
    std::fprintf(stderr, "setwright-machine: unknown command '%s'\n", argv[i]);
    return machine_tool::Usage(kUsage);
}
