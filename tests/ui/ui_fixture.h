// Shared by the user-interface tests: a throw-away machine, the English resource module
// loaded as the program loads it, the none back end, and the process-wide state put back
// to a fresh run's. An observer dialog lets a test look at the frame from inside the
// message loop of a question (and press a button there).
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "description/records.h"
#include "platform/process_state.h"
#include "platform/shared_blocks.h"
#include "resources/resources.h"
#include "support/test_support.h"
#include "ui/frame.h"
#include "ui/ui.h"
#include "winapi/modules.h"
#include "winapi/paths.h"
#include "winapi/ui/backend.h"
#include "winapi/ui/dialog_template.h"
#include "winapi/ui/windows.h"

namespace ui_test {

using namespace winapi;

inline HINSTANCE const kObserverModule = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x0B5E));
constexpr UINT WM_OBSERVE = WM_APP + 1;

// The action an observer runs when it receives WM_OBSERVE.
inline std::function<void()>& ObserverAction() {
    static std::function<void()> action;
    return action;
}

inline INT_PTR ObserverProc(HWND, UINT message, WPARAM, LPARAM) {
    if (message == WM_OBSERVE) {
        if (ObserverAction()) ObserverAction()();
        return TRUE;
    }
    return FALSE;
}

// A fatal report's hook that puts the message on standard error, so that a death test can
// match it.
inline void PrintReport(int code, const char* text) { std::fprintf(stderr, "report %d: %s\n", code, text); }

// What a text page shows: which of its three controls is visible, and the text.
struct PageView {
    bool edit = false, plain = false, rich = false;
    std::string text;
};

class UiTest : public ::testing::Test {
protected:
    explicit UiTest(const std::vector<std::string>& machineOptions = {}) : machine_(machineOptions) {}
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(SelectUiBackend(UiBackendKind::None));
        module_ = LoadLibraryA(HostToWindowsPath(SWRES_EN_DLL).c_str());
        ASSERT_NE(module_, nullptr);
        std::string error;
        ASSERT_TRUE(RegisterModuleResources(module_, &error)) << error;
        ResourceModule = module_;
        ASSERT_STREQ(LoadMessageText(13045), "OK");
        SilentMode = 0;
        UninstallMode = 0;
        SkipInstanceCheck = 0;
        WrapperModeActive = 0;
        CancelState = 0;
        SmsMode = 0;
        ButtonLock = 0;
        FrameState = FrameStateBlock{0, 0, 0, 0, 0x10001, 0x10001, 0};
        FileProgress = FileProgressState{0, 0, 1, 1};
        ObserverAction() = nullptr;
    }
    void TearDown() override {
        DestroyMainWindow();
        if (observer_) DestroyWindow(observer_);
        observer_ = nullptr;
        ObserverAction() = nullptr;
        ReleasePackStateBlock();
        ResourceModule = nullptr;
        if (module_) {
            UnregisterModuleResources(module_);
            FreeLibrary(module_);
        }
        SilentMode = 0;
        UninstallMode = 0;
        CancelState = 0;
        EXPECT_TRUE(SelectUiBackend(UiBackendKind::None)) << "a window was left open";
    }

    // Runs action the next time the message loop takes messages (inside a question's wait).
    void Observe(std::function<void()> action) {
        if (!observer_) {
            std::string error;
            ASSERT_TRUE(AddDialogTemplates(kObserverModule,
                                           "900 DIALOG 0, 0, 40, 20\nSTYLE WS_POPUP\nBEGIN\nEND\n", &error))
                << error;
            observer_ = CreateDialogParamA(kObserverModule, MAKEINTRESOURCEA(900), nullptr, ObserverProc, 0);
            ASSERT_NE(observer_, nullptr);
        }
        ObserverAction() = std::move(action);
        PostMessageA(observer_, WM_OBSERVE, 0, 0);
    }

    // At the next question's wait: what its text page shows goes to *page, then the frame
    // button pressed answers it.
    void ReadPageAndPress(PageView* page, int button) {
        Observe([page, button] {
            *page = CurrentTextPage();
            Click(button);
        });
    }

    static HWND Button(int id) { return GetDlgItem(MainWindow, id); }
    static std::string Caption(int id) {
        char text[128] = "";
        GetDlgItemTextA(MainWindow, id, text, sizeof text);
        return text;
    }
    static bool Shown(HWND w) { return w && (GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE); }
    static void Click(int id) { PostMessageA(Button(id), BM_CLICK, 0, 0); }
    static int DefaultButton() {
        LRESULT def = SendMessageA(MainWindow, DM_GETDEFID, 0, 0);
        return HIWORD(def) == DC_HASDEFID ? LOWORD(def) : 0;
    }
    // The text page now in the frame (the child dialog that holds control 1700).
    static PageView CurrentTextPage() {
        PageView v;
        HWND page = TextPageWindow();
        if (!page) return v;
        v.edit = Shown(GetDlgItem(page, TextPageEdit));
        v.plain = Shown(GetDlgItem(page, TextPageStatic));
        v.rich = Shown(GetDlgItem(page, TextPageRichEdit));
        int id = v.rich ? TextPageRichEdit : v.edit ? TextPageEdit : TextPageStatic;
        char text[9000] = "";
        GetDlgItemTextA(page, id, text, sizeof text);
        v.text = text;
        return v;
    }

    testing_support::TempMachine machine_;
    HMODULE module_ = nullptr;
    HWND observer_ = nullptr;
};

// A package header with titles, owned by the test.
struct SamplePackage {
    SamplePackage(const char* buildDate = "2001-06-14") {
        header.ProductTitle = product;
        header.PackageDescription = description;
        header.PackageVersion = version;
        header.BuildDate = const_cast<char*>(buildDate);
    }
    char product[32] = "Tracer Professional 4.2";
    char description[32] = "Tracer 4.2 Service Pack 1";
    char version[8] = "4.2.1";
    PackageHeader header{};
};

}  // namespace ui_test
