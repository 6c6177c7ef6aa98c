// Subcommands of setwright-machine. Each takes the arguments after its own name
// (argv[0] is the subcommand name) and returns the exit status: 0 done, 1 failure
// (a one-line reason on standard error), 2 bad arguments (usage on standard error).
#pragma once
#include <string>

#include "winapi/types.h"

namespace machine_tool {

int CmdInit(int argc, char** argv);
int CmdReg(int argc, char** argv);
int CmdWinpath(int argc, char** argv);
int CmdDrives(int argc, char** argv);
int CmdDrive(int argc, char** argv);
int CmdSnapshot(int argc, char** argv);
int CmdDiff(int argc, char** argv);
int CmdHold(int argc, char** argv);
int CmdReboot(int argc, char** argv);
int CmdWrite(int argc, char** argv);
int CmdRead(int argc, char** argv);
int CmdDelete(int argc, char** argv);
int CmdMkdir(int argc, char** argv);
int CmdRmdir(int argc, char** argv);
int CmdSubst(int argc, char** argv);
int CmdNet(int argc, char** argv);
int CmdShare(int argc, char** argv);
int CmdWindow(int argc, char** argv);
int CmdEvent(int argc, char** argv);
int CmdLnk(int argc, char** argv);
int CmdAssoc(int argc, char** argv);
int CmdInstalled(int argc, char** argv);

// Shared helpers of the subcommands.
std::string ErrorText(winapi::DWORD error);  // "file not found (2)", ...
int Fail(const std::string& reason);        // prints "setwright-machine: reason", returns 1
int Usage(const char* usageText);           // prints the usage text, returns 2
// A Windows path from an argument: host paths (starting with '/') get their Windows form.
std::string WindowsPathArgument(const std::string& arg);
// Runs a host command (argv style) and returns its exit status (128+signal when killed).
int RunHostCommand(char** argv);

}  // namespace machine_tool
