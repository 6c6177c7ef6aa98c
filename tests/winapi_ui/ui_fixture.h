// Shared by the window tests: a throw-away machine, a module of test templates, and the
// back end chosen for the test; every window must be gone when a test ends.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "winapi/ui/backend.h"
#include "winapi/ui/dialog_template.h"
#include "winapi/ui/windows.h"

namespace ui_test {

inline winapi::HINSTANCE const kModule = reinterpret_cast<winapi::HINSTANCE>(static_cast<uintptr_t>(0x7E57));

// A frame like the installer's (template 100 shape) and pages to place in it.
inline const char kTestTemplates[] = R"(
100 DIALOG 0, 0, 316, 170
STYLE DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
CAPTION "Test Frame"
FONT 8, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON "&Next", 1, 204, 144, 50, 14
    PUSHBUTTON "Cancel", 2, 260, 144, 50, 14
    LTEXT "Title", 1000, 60, 3, 220, 8, SS_NOPREFIX
    LTEXT "Link", 1008, 112, 152, 86, 8, SS_NOPREFIX | SS_NOTIFY
    ICON "", 1009, 10, 52, 20, 20
    LTEXT "", 1005, 44, 48, 268, 88, WS_BORDER
END

101 DIALOG 0, 0, 268, 88
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "", 1100, 0, 4, 264, 8, SS_NOPREFIX
    CONTROL "", 1101, "msctls_progress32", WS_BORDER, 0, 14, 264, 12
    EDITTEXT 1500, 0, 36, 192, 14, ES_AUTOHSCROLL
    PUSHBUTTON "&Browse...", 1501, 204, 36, 58, 14
    LISTBOX 1600, 0, 52, 261, 30, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP
END

102 DIALOG 0, 0, 264, 87
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT | WS_EX_STATICEDGE
FONT 8, "MS Sans Serif"
BEGIN
    EDITTEXT 1700, 3, 0, 257, 84, ES_MULTILINE | ES_READONLY | WS_VSCROLL
    LTEXT "", 1701, 3, 0, 257, 84, SS_NOPREFIX
    CONTROL "", 1702, "RICHEDIT", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 3, 0, 257, 84
END

103 DIALOG 0, 0, 268, 88
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Select the product:", 1601, 0, 4, 261, 8, SS_NOPREFIX
    LISTBOX 1600, 0, 20, 261, 60, LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP
END

105 DIALOG 0, 0, 268, 88
STYLE DS_CONTROL | WS_CHILD
EXSTYLE WS_EX_CONTROLPARENT
FONT 8, "MS Sans Serif"
BEGIN
    LTEXT "Please enter the folder", 1503, 0, 4, 264, 24, SS_NOPREFIX
    EDITTEXT 1500, 0, 36, 192, 14, ES_AUTOHSCROLL
END

104 DIALOG 0, 0, 280, 141
STYLE DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Confirm"
FONT 8, "MS Sans Serif"
BEGIN
    DEFPUSHBUTTON "&Yes", 6, 46, 120, 53, 14
    PUSHBUTTON "&No", 7, 161, 120, 53, 14
    PUSHBUTTON "Cancel", 2, 219, 120, 53, 14
    LTEXT "Replace it?", 1400, 41, 10, 225, 16
END
)";

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(winapi::AddDialogTemplates(kModule, kTestTemplates, &error)) << error;
        ASSERT_TRUE(winapi::SelectUiBackend(winapi::UiBackendKind::None));
    }
    void TearDown() override {
        // A test that leaves a window behind would break the next one's choice of back end.
        EXPECT_TRUE(winapi::SelectUiBackend(winapi::UiBackendKind::None)) << "a window was left open";
    }
    testing_support::TempMachine machine_;
};

}  // namespace ui_test
