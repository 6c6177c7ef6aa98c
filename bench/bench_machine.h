// The benchmarks' machine: a standard machine in a fresh temporary folder, made the
// process's machine. The folder goes when the object ends.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "winapi/machine.h"
#include "winapi/registry.h"

class BenchMachine {
public:
    BenchMachine() {
        char pattern[] = "/tmp/swbench-XXXXXX";
        if (!mkdtemp(pattern)) Fail("cannot make a temporary folder");
        folder_ = pattern;
        prefix_ = folder_ + "/prefix";
        bool existed = false;
        std::string error;
        if (!winapi::InitMachine(prefix_, {}, &existed, &error)) Fail(("init failed: " + error).c_str());
        winapi::SetMachinePrefix(prefix_);
    }
    ~BenchMachine() {
        winapi::CloseRegistryDatabase();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;
    const std::string& prefix() const { return prefix_; }

private:
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
    std::string folder_, prefix_;
};
