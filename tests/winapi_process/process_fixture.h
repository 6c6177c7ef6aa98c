// Shared pieces of the process tests: a fresh machine per test, the helper program and DLL
// by their Windows paths, and starting the helper through CreateProcessA.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/winapi.h"

namespace process_test {

class WinProcTest : public ::testing::Test {
protected:
    testing_support::TempMachine machine;
};

inline std::string ChildExe() { return winapi::HostToWindowsPath(SWTEST_CHILD); }
inline std::string TestDll() { return winapi::HostToWindowsPath(SWTEST_DLL); }

// Starts a command line; fills *info. Fails the test when the start fails.
inline bool Start(const std::string& commandLine, winapi::PROCESS_INFORMATION* info) {
    std::string line = commandLine;
    winapi::STARTUPINFOA si{};
    si.cb = sizeof si;
    bool ok = winapi::CreateProcessA(nullptr, line.data(), nullptr, nullptr, winapi::FALSE, 0, nullptr, nullptr, &si, info);
    EXPECT_TRUE(ok) << commandLine << ": error " << winapi::GetLastError();
    return ok;
}

// Runs a command line to its end; the exit code, or -1 when it could not start.
inline long long RunLine(const std::string& commandLine) {
    winapi::PROCESS_INFORMATION pi{};
    if (!Start(commandLine, &pi)) return -1;
    EXPECT_EQ(winapi::WaitForSingleObject(pi.hProcess, winapi::INFINITE), winapi::WAIT_OBJECT_0);
    winapi::DWORD code = 0;
    EXPECT_TRUE(winapi::GetExitCodeProcess(pi.hProcess, &code));
    winapi::CloseHandle(pi.hThread);
    winapi::CloseHandle(pi.hProcess);
    return code;
}

// Waits until the event is set or the process has ended; true for the event.
inline bool WaitReady(winapi::HANDLE event, winapi::HANDLE process) {
    winapi::HANDLE both[2] = {event, process};
    return winapi::WaitForMultipleObjects(2, both, winapi::FALSE, winapi::INFINITE) == winapi::WAIT_OBJECT_0;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

}  // namespace process_test
