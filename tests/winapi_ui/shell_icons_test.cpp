// The shell's file icons, and the shell dialogs on a double-byte machine: folder and file
// names whose trail bytes have the backslash's code keep their characters whole.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/shell.h"
#include "winapi/system.h"
#include "winapi/ui/backend.h"
#include "winapi/ui/windows.h"

namespace {

using namespace winapi;

// Gives each test its own machine and no visible back end. The machine is a member, so it is
// already built when SetUp selects the back end.
class ShellTest : public ::testing::Test {
protected:
    // The options are handed on to the machine's constructor, which lets a derived fixture set the
    // code page before anything runs on it.
    explicit ShellTest(std::vector<std::string> options = {}) : machine_(options) {}
    void SetUp() override { ASSERT_TRUE(SelectUiBackend(UiBackendKind::None)); }
    // Creates an empty file. A failed ASSERT here returns from Touch only; the calling test runs
    // on.
    static void Touch(const char* path) {
        HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
        CloseHandle(f);
    }
    testing_support::TempMachine machine_;
};

TEST_F(ShellTest, FileIconsAreTheProgramOrTheDocumentIcon) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Tools", nullptr));
    // The names probe the extension rule: RUN2.COM is in upper case, and the last one is called
    // exe but has no dot, so it counts as a document.
    for (const char* f : {"C:\\Tools\\run.exe", "C:\\Tools\\RUN2.COM", "C:\\Tools\\readme.txt", "C:\\Tools\\exe"})
        Touch(f);
    HICON program = LoadIconA(nullptr, IDI_APPLICATION);
    struct Case {
        const char* path;
        UINT flags;
        bool found;
        bool isProgram;
    } cases[] = {
        {"C:\\Tools\\run.exe", SHGFI_ICON, true, true},
        {"C:\\Tools\\RUN2.COM", SHGFI_ICON, true, true},
        {"C:\\Tools\\readme.txt", SHGFI_ICON, true, false},
        {"C:\\Tools\\exe", SHGFI_ICON, true, false},
        {"C:\\Tools", SHGFI_ICON, true, false},
        {"C:\\Tools\\missing.txt", SHGFI_ICON, false, false},
        {"C:\\Tools\\missing.exe", SHGFI_ICON | SHGFI_USEFILEATTRIBUTES, true, true},  // by the name alone
    };
    // Set by the first document case that is found; the later ones, the folder included, must give
    // the same handle.
    HICON document = nullptr;
    for (const Case& c : cases) {
        SHFILEINFOA info{};
        info.hIcon = reinterpret_cast<HICON>(1);
        DWORD_PTR r = SHGetFileInfoA(c.path, 0, &info, sizeof info, c.flags);
        EXPECT_EQ(r != 0, c.found) << c.path;
        if (!c.found) continue;
        ASSERT_NE(info.hIcon, nullptr) << c.path;
        if (c.isProgram) {
            EXPECT_EQ(info.hIcon, program) << c.path;
        } else {
            EXPECT_NE(info.hIcon, program) << c.path;
            if (!document) document = info.hIcon;
            EXPECT_EQ(info.hIcon, document) << c.path;  // one document icon for every file
        }
        // The caller owns an icon got with SHGFI_ICON and destroys it each time. The next case
        // still expects the same handle value, so destroying it must not disturb the shared icon.
        EXPECT_TRUE(DestroyIcon(info.hIcon));
    }
    SHFILEINFOA info{};
    // The file exists, so the 0 comes from the arguments alone: first no structure to fill, then a
    // size of 4, too small for one.
    EXPECT_EQ(SHGetFileInfoA("C:\\Tools\\run.exe", 0, nullptr, sizeof info, SHGFI_ICON), 0u);
    EXPECT_EQ(SHGetFileInfoA("C:\\Tools\\run.exe", 0, &info, 4, SHGFI_ICON), 0u);
}

class DoubleByteShellTest : public ShellTest {
protected:
    // In code page 932 the byte 95 is a lead byte, so the 5C after it belongs to the same
    // character.
    DoubleByteShellTest() : ShellTest({"--codepage", "932"}) {}
};

// Plays the user's part, since the dialog would otherwise wait for input. Once the dialog is ready
// it selects the folder passed in data (TRUE says that it is a path, not an item list). The click
// on OK is posted, not sent, so it is handled only after this callback has returned.
int SelectAndAccept(HWND browser, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) {
        SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
        PostMessageA(GetDlgItem(browser, IDOK), BM_CLICK, 0, 0);
    }
    return 0;
}

// "表示" is 95 5C 8E A6: its first character's trail byte is the backslash's code.
TEST_F(DoubleByteShellTest, FolderNamesKeepTheirDoubleByteCharacters) {
    // The bytes are 43 3A 5C 95 5C 8E A6. The first 5C separates the drive from the name, the
    // second is half of a character.
    const char folder[] = "C:\\\x95\x5C\x8E\xA6";
    ASSERT_TRUE(CreateDirectoryA(folder, nullptr));
    char name[MAX_PATH] = "";
    BROWSEINFOA bi{};
    bi.pszDisplayName = name;
    bi.lpfn = SelectAndAccept;
    // Only the address travels to the callback; folder stays alive because the call returns after
    // the dialog has closed.
    bi.lParam = reinterpret_cast<LPARAM>(folder);
    LPITEMIDLIST list = SHBrowseForFolderA(&bi);
    ASSERT_NE(list, nullptr);
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListA(list, path));
    CoTaskMemFree(list);
    EXPECT_STREQ(path, folder);
    EXPECT_STREQ(name, "\x95\x5C\x8E\xA6");  // the whole name, not what follows the 5C byte
}

}  // namespace
