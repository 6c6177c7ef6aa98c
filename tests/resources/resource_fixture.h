// Shared by the resource tests: the built modules loaded through the layer on a
// throw-away machine.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/modules.h"
#include "winapi/paths.h"

namespace resource_test {

// Every message id the modules carry: 11000-11074, the uninstall twins, the shared
// texts and the README.
inline std::vector<unsigned> CatalogueIds() {
    std::vector<unsigned> ids;
    for (unsigned id = 11000; id <= 11074; ++id) ids.push_back(id);
    for (unsigned id : {12000u, 12001u, 12002u, 12003u, 12006u, 12007u, 12008u, 12009u, 12011u, 12013u, 12015u,
                        12016u, 12017u, 12018u, 12023u, 12024u, 12025u, 12028u, 12031u, 12032u, 12033u, 12036u,
                        12037u, 12038u, 12040u, 12041u, 12045u, 12046u, 12047u, 12048u, 12049u, 12051u, 12053u,
                        12063u, 12072u})
        ids.push_back(id);
    for (unsigned id = 13001; id <= 13009; ++id) ids.push_back(id);
    for (unsigned id = 13019; id <= 13037; ++id) ids.push_back(id);
    for (unsigned id = 13040; id <= 13055; ++id) ids.push_back(id);
    ids.push_back(14000);
    return ids;
}

// Loads a module file of the build through its Windows (Z:) path.
inline winapi::HMODULE LoadBuiltModule(const char* hostPath) {
    std::string windows = winapi::HostToWindowsPath(hostPath);
    return winapi::LoadLibraryA(windows.c_str());
}

// A machine with the two modules loaded.
class ModulesTest : public ::testing::Test {
protected:
    explicit ModulesTest(std::vector<std::string> machine = {}) : machine_(machine) {}
    void SetUp() override {
        english_ = LoadBuiltModule(SWRES_EN_DLL);
        japanese_ = LoadBuiltModule(SWRES_JA_DLL);
        ASSERT_NE(english_, nullptr);
        ASSERT_NE(japanese_, nullptr);
    }
    void TearDown() override {
        if (english_) winapi::FreeLibrary(english_);
        if (japanese_) winapi::FreeLibrary(japanese_);
    }

    testing_support::TempMachine machine_;
    winapi::HMODULE english_ = nullptr;
    winapi::HMODULE japanese_ = nullptr;
};

// Hexadecimal form of bytes, for comparing code page 932 texts readably.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace resource_test
