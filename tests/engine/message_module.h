// The English resource module loaded for tests that compare message texts.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "platform/process_state.h"
#include "resources/resources.h"
#include "winapi/winapi.h"

namespace engine_test {

// Loads the module, registers its resources and publishes its handle in the process-wide
// ResourceModule for the object's lifetime; the destructor undoes these steps in reverse order,
// and copying is deleted so that the handle is freed once.
class MessageModule {
public:
    MessageModule() {
        module_ = winapi::LoadLibraryA(winapi::HostToWindowsPath(SWRES_EN_DLL).c_str());
        EXPECT_NE(module_, nullptr);
        std::string error;
        if (module_) {
            EXPECT_TRUE(RegisterModuleResources(module_, &error)) << error;
        }
        ResourceModule = module_;
    }
    ~MessageModule() {
        // Cleared first, so that the global does not hold the handle of a freed module.
        ResourceModule = nullptr;
        if (!module_) return;
        UnregisterModuleResources(module_);
        winapi::FreeLibrary(module_);
    }
    MessageModule(const MessageModule&) = delete;
    MessageModule& operator=(const MessageModule&) = delete;

private:
    winapi::HMODULE module_ = nullptr;
};

}  // namespace engine_test
