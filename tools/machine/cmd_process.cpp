// setwright-machine: live objects for tests, shell links and file associations.
//
//   window --class C --title T [--hidden] -- CMD [ARGS...]
//                             a top-level window of class C captioned T exists (listed for
//                             every process of the machine) while CMD runs
//   event NAME -- CMD [ARGS...]
//                             the named event NAME exists (not signalled) while CMD runs
//   lnk FILE                  what the shell link FILE holds: target, arguments, working
//                             folder, description, icon
//   assoc .EXT COMMAND        files ending in .EXT open with COMMAND ("%1" is the file)
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/machine/commands.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace machine_tool {

namespace {

// The index of the "--" that starts the command, or -1 when no command follows it.
int CommandStart(int argc, char** argv, int from) {
    for (int i = from; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) return i + 1 < argc ? i + 1 : -1;
    return -1;
}

std::string Text(const std::string& ansi) { return AnsiToUtf8(ansi); }

}  // namespace

int CmdWindow(int argc, char** argv) {
    static const char usage[] = "usage: setwright-machine window --class C --title T [--hidden] -- CMD [ARGS...]\n";
    int command = CommandStart(argc, argv, 1);
    if (command < 0) return Usage(usage);
    const char* cls = nullptr;
    const char* title = nullptr;
    bool hidden = false;
    for (int i = 1; i < command - 1; ++i) {
        if (std::strcmp(argv[i], "--class") == 0 && i + 1 < command - 1) cls = argv[++i];
        else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < command - 1) title = argv[++i];
        else if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
        else return Usage(usage);
    }
    if (!cls || !title || !*cls) return Usage(usage);
    HWND window = AllocateWindowHandle();
    if (!RegisterTopLevelWindow(window, Utf8ToAnsi(cls).c_str(), Utf8ToAnsi(title).c_str(), !hidden))
        return Fail("cannot list the window (error " + std::to_string(GetLastError()) + ")");
    int status = RunHostCommand(argv + command);
    UnregisterTopLevelWindow(window);
    return status;
}

int CmdEvent(int argc, char** argv) {
    static const char usage[] = "usage: setwright-machine event NAME -- CMD [ARGS...]\n";
    if (argc < 4 || std::strcmp(argv[2], "--") != 0 || !*argv[1]) return Usage(usage);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, Utf8ToAnsi(argv[1]).c_str());
    if (!event) return Fail("cannot create the event " + std::string(argv[1]) + " (error " + std::to_string(GetLastError()) + ")");
    int status = RunHostCommand(argv + 3);
    CloseHandle(event);
    return status;
}

int CmdLnk(int argc, char** argv) {
    static const char usage[] = "usage: setwright-machine lnk FILE\n";
    if (argc != 2) return Usage(usage);
    std::string path = WindowsPathArgument(argv[1]);
    ShellLinkData link;
    if (!ReadShellLinkFile(path.c_str(), &link)) {
        DWORD e = GetLastError();
        return Fail(std::string(argv[1]) + ": " +
                    (e == ERROR_INVALID_DATA ? std::string("not a shell link") : "cannot read it (error " + std::to_string(e) + ")"));
    }
    std::printf("target: %s\n", Text(link.target).c_str());
    std::printf("arguments: %s\n", Text(link.arguments).c_str());
    std::printf("working folder: %s\n", Text(link.workingFolder).c_str());
    std::printf("description: %s\n", Text(link.description).c_str());
    if (link.iconPath.empty()) std::printf("icon:\n");
    else std::printf("icon: %s,%d\n", Text(link.iconPath).c_str(), link.iconIndex);
    return 0;
}

int CmdAssoc(int argc, char** argv) {
    static const char usage[] = "usage: setwright-machine assoc .EXT COMMAND\n";
    if (argc != 3 || argv[1][0] != '.' || !argv[1][1] || std::strpbrk(argv[1], "\\/ ") || !*argv[2]) return Usage(usage);
    std::string progId;
    LONG r = SetFileAssociation(Utf8ToAnsi(argv[1]).c_str(), Utf8ToAnsi(argv[2]).c_str(), &progId);
    if (r != ERROR_SUCCESS) return Fail("cannot write the association (error " + std::to_string(r) + ")");
    return 0;
}

}  // namespace machine_tool
