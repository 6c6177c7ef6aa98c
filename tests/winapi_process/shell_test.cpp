// The shell: special folders, shell links (.lnk), opening documents through HKCR.
#include <sys/stat.h>

#include <cstring>

#include "process_fixture.h"

using namespace winapi;
using namespace process_test;
using testing_support::ReadHostFile;
using testing_support::RunProgram;
using testing_support::WriteHostFile;

namespace {

// Checks the shell calls against a temporary machine's registry and files. Folder tests write
// registry values and ask for the folder by number. Shortcut tests save a link through the COM
// object, then examine the raw bytes, decode them, and read the link back through a tool and a
// second object. Other link tests encode and decode in memory without writing the .lnk file. The
// document tests register a file extension and watch which program ShellExecuteExA starts. COM
// must be initialised before a link object is created, and CoUninitialize has to match each
// CoInitialize.
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The stored size counts the final zero, as registry strings require. An ASSERT here leaves only
// this function, so a caller carries on and fails at its own check.
void SetText(HKEY root, const char* key, const char* name, const std::string& value, DWORD type = REG_SZ) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Goes the two steps a program would: from folder number to item list, then from list to path. The
// list belongs to the caller and is freed here. On failure the returned text matches no real path,
// and a caller that needs the reason passes result.
std::string FolderOf(int csidl, HRESULT* result = nullptr) {
    LPITEMIDLIST list = nullptr;
    HRESULT hr = SHGetSpecialFolderLocation(nullptr, csidl, &list);
    if (result) *result = hr;
    if (FAILED(hr)) return "<failed>";
    char path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListA(list, path));
    CoTaskMemFree(list);
    return path;
}

// common chooses the registry root, the local machine's for shared folders and the current user's
// otherwise; value is both the registry value's name and the last part of the expected path.
struct FolderCase {
    int csidl;
    bool common;
    const char* value;
};

class SpecialFolderTest : public WinProcTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SpecialFolderTest, ComesFromShellFolders) {
    const FolderCase& c = GetParam();
    // A path such as C:\Custom\Desktop is no default, so getting it back shows that the registry
    // value was read.
    std::string path = std::string("C:\\Custom\\") + c.value;
    SetText(c.common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, kShellFolders, c.value, path);
    EXPECT_EQ(FolderOf(c.csidl), path);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SpecialFolderTest,
    ::testing::Values(FolderCase{CSIDL_DESKTOPDIRECTORY, false, "Desktop"}, FolderCase{CSIDL_STARTMENU, false, "Start Menu"},
                      FolderCase{CSIDL_PROGRAMS, false, "Programs"}, FolderCase{CSIDL_PERSONAL, false, "Personal"},
                      FolderCase{CSIDL_COMMON_DESKTOPDIRECTORY, true, "Common Desktop"},
                      FolderCase{CSIDL_COMMON_STARTMENU, true, "Common Start Menu"},
                      FolderCase{CSIDL_COMMON_PROGRAMS, true, "Common Programs"}));

TEST_F(WinProcTest, UserShellFoldersAreTheFallbackAndUnknownFoldersFail) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kShellFolders, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    // Shell Folders is consulted first, so its value must go before the User Shell Folders entry
    // can be reached.
    RegDeleteValueA(k, "Personal");
    RegCloseKey(k);
    // The type matters: REG_EXPAND_SZ has %windir% replaced, which turns the value into
    // C:\WINDOWS\Papers.
    SetText(HKEY_CURRENT_USER, kUserShellFolders, "Personal", "%windir%\\Papers", REG_EXPAND_SZ);
    EXPECT_EQ(FolderOf(CSIDL_PERSONAL), "C:\\WINDOWS\\Papers");
    // Starting from success means that the failure seen below must have come from the call.
    HRESULT hr = S_OK;
    FolderOf(0x7F, &hr);
    EXPECT_TRUE(FAILED(hr));
}

TEST(Win95ShellTest, CommonFoldersAreMissing) {
    // The system is chosen when the machine is made, so this test cannot use the shared fixture.
    testing_support::TempMachine machine({"--os", "win95"});
    HRESULT hr = S_OK;
    FolderOf(CSIDL_COMMON_PROGRAMS, &hr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(FolderOf(CSIDL_PROGRAMS, &hr), "C:\\WINDOWS\\Start Menu\\Programs");
}

// A shortcut made through the shell link object as an install would make it.
class WinProcShortcutTest : public WinProcTest {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(machine.host("drive_c/Program Files/App").c_str(), 0755), 0);
        // The known length of 1234 bytes is looked for later in the link's header.
        WriteHostFile(machine.host("drive_c/Program Files/App/app.exe"), std::string(1234, 'x'));
        char desktop[MAX_PATH];
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
        linkPath = std::string(desktop) + "\\App.lnk";
    }

    // Needs COM initialised by the calling test. Both pointers refer to one object through
    // different interfaces and hold a reference each, so both are released. The path is widened
    // byte by byte, which is right for ASCII paths.
    void Save() {
        IShellLinkA* link = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link)),
                  S_OK);
        IPersistFile* file = nullptr;
        ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
        link->SetPath(kTarget);
        link->SetDescription("The App");
        link->SetArguments("-x \"y z\"");
        link->SetWorkingDirectory("C:\\Program Files\\App");
        link->SetIconLocation(kTarget, 1);
        std::u16string wide(linkPath.begin(), linkPath.end());
        EXPECT_EQ(file->Save(wide.c_str(), TRUE), S_OK);
        file->Release();
        link->Release();
    }

    static constexpr const char* kTarget = "C:\\Program Files\\App\\app.exe";
    std::string linkPath;
};

TEST_F(WinProcShortcutTest, LinkIsWrittenInTheShellLinkFormatAndReadBack) {
    // This has to run before the first CoInitialize, as it expects creation to be refused. The
    // second CoInitialize returns S_FALSE but still counts, hence the two CoUninitialize calls at
    // the end.
    void* none = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &none),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    Save();

    std::string bytes = ReadHostFile(WindowsToHostPath(linkPath));
    ASSERT_GT(bytes.size(), 0x4Cu);
    const unsigned char header[] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
    // Reads a little-endian number. The casts to unsigned char stop bytes above 0x7F from being
    // sign-extended: 1234 is stored as D2 04 00 00 and comes back as 0xD2 + (0x04 << 8) = 210 +
    // 1024.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    // 0x7E sets bits 1 to 6, one for each part named here. Bit 7, the Unicode flag, is clear, so
    // the strings are stored in the code page.
    EXPECT_EQ(u32(0x14), 0x7Eu);  // link info, name, relative path, working folder, arguments, icon
    EXPECT_EQ(u32(0x34), 1234u);  // the target's size
    EXPECT_EQ(u32(0x38), 1u);     // icon index

    ShellLinkData read;
    ASSERT_TRUE(DecodeShellLink(bytes, &read));
    EXPECT_EQ(read.target, kTarget);
    EXPECT_EQ(read.arguments, "-x \"y z\"");
    EXPECT_EQ(read.workingFolder, "C:\\Program Files\\App");
    EXPECT_EQ(read.description, "The App");
    EXPECT_EQ(read.iconPath, kTarget);
    // The path is relative to where the link lies: three steps up to the root of the drive, then
    // down to the target.
    EXPECT_EQ(read.relativePath, "..\\..\\..\\Program Files\\App\\app.exe");

    // The tool prints it back, and a second link object loads it.
    auto r = RunProgram("setwright-machine", {"lnk", linkPath}, machine.prefix());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output,
              "target: C:\\Program Files\\App\\app.exe\n"
              "arguments: -x \"y z\"\n"
              "working folder: C:\\Program Files\\App\n"
              "description: The App\n"
              "icon: C:\\Program Files\\App\\app.exe,1\n");
    IShellLinkA* again = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&again)),
              S_OK);
    IPersistFile* file = nullptr;
    ASSERT_EQ(again->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    std::u16string wide(linkPath.begin(), linkPath.end());
    ASSERT_EQ(file->Load(wide.c_str(), STGM_READ), S_OK);
    char args[64];
    ASSERT_EQ(again->GetArguments(args, sizeof args), S_OK);
    EXPECT_STREQ(args, "-x \"y z\"");
    file->Release();
    again->Release();
    CoUninitialize();
    CoUninitialize();
}

TEST_F(WinProcShortcutTest, DamagedLinkIsRefusedAtEveryLength) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Save();
    CoUninitialize();
    std::string bytes = ReadHostFile(WindowsToHostPath(linkPath));
    ShellLinkData out;
    // Tries the cuts that lose more than the last four bytes; for a file of 500 bytes, lengths 0
    // to 495. A shorter loss touches just the end marker, and a link without one can still be
    // read, as the UTF-16 link further down shows.
    for (size_t n = 0; n + 4 < bytes.size(); ++n) EXPECT_FALSE(DecodeShellLink(bytes.substr(0, n), &out)) << n;
    std::string bad = bytes;
    // The link info follows the 0x4C bytes of the header and begins with its size. Setting the two
    // low bytes to FF makes that size at least 65535.
    bad[0x4C] = '\xFF';  // a link info size beyond the file
    bad[0x4D] = '\xFF';
    EXPECT_FALSE(DecodeShellLink(bad, &out));
    // The file is 1234 times the letter x, long enough for a header, so it is refused for its
    // content and not for its length.
    auto r = RunProgram("setwright-machine", {"lnk", machine.host("drive_c/Program Files/App/app.exe")}, machine.prefix());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("not a shell link"), std::string::npos) << r.errors;
}

// The facts a link records are its target's own: a target with wildcards names no file,
// whatever file the pattern would match.
TEST_F(WinProcTest, WildcardTargetsRecordNoOtherFilesFacts) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Facts", nullptr));
    HANDLE h = CreateFileA("C:\\Facts\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "12345", 5, &written, nullptr));
    CloseHandle(h);
    // Encodes a link in memory and returns the lowest byte of the size at 0x34, enough for a file
    // of 5 bytes. The result is -1 when the output is too short to hold the field.
    auto recordedSize = [](const std::string& target) {
        ShellLinkData link;
        link.target = target;
        const std::string bytes = EncodeShellLink(link, "C:\\x.lnk");
        return bytes.size() > 0x38 ? static_cast<unsigned char>(bytes[0x34]) : -1;
    };
    EXPECT_EQ(recordedSize("C:\\Facts\\a.txt"), 5);
    // The pattern would match a.txt, so a search that accepted wildcards would give 5 here instead
    // of 0.
    EXPECT_EQ(recordedSize("C:\\Facts\\*.txt"), 0);
    EXPECT_EQ(recordedSize("C:\\Facts\\?.txt"), 0);
}

TEST_F(WinProcTest, NetworkTargetAndUnicodeStringsAreRead) {
    ShellLinkData link;
    link.target = "\\\\SRV\\PUB\\tools\\run.exe";
    link.arguments = "-a";
    ShellLinkData back;
    ASSERT_TRUE(DecodeShellLink(EncodeShellLink(link, "C:\\x.lnk"), &back));
    EXPECT_EQ(back.target, link.target);
    EXPECT_EQ(back.arguments, "-a");
    EXPECT_EQ(back.relativePath, "");  // another share than the link's drive
    // A share itself, with and without its final backslash, and a server alone.
    for (const char* target : {"\\\\SRV\\PUB", "\\\\SRV\\PUB\\", "\\\\SRV", "\\\\SRV\\"}) {
        link.target = target;
        ASSERT_TRUE(DecodeShellLink(EncodeShellLink(link, "C:\\x.lnk"), &back));
        EXPECT_EQ(back.target, link.target);
    }

    // A link whose strings are UTF-16, as newer systems write them.
    std::string u = EncodeShellLink(ShellLinkData{}, "C:\\x.lnk");
    // Cutting to the bare header drops whatever followed it. The new flags announce just the two
    // strings added below, which must come in the format's order, name before arguments.
    u.resize(0x4C);
    u[0x14] = static_cast<char>(0x80 | 0x04 | 0x20);  // Unicode, name, arguments
    for (const std::u16string& s : {std::u16string(u"Caf\u00e9"), std::u16string(u"-q")}) {
        // The length counts UTF-16 units, not bytes, and is stored low byte first: the four
        // letters of the name give 04 00, then two bytes per letter, the last being E9 00.
        u += static_cast<char>(s.size());
        u += '\0';
        for (char16_t c : s) {
            u += static_cast<char>(c & 0xFF);
            u += static_cast<char>(c >> 8);
        }
    }
    ASSERT_TRUE(DecodeShellLink(u, &back));
    EXPECT_EQ(back.description, "Caf\xE9");  // in the machine's code page 1252
    EXPECT_EQ(back.arguments, "-q");
}

TEST_F(WinProcTest, DocumentOpensWithItsAssociatedProgram) {
    // %1 stands for the document's path, and the quotes around it keep a path with blanks in one
    // argument.
    std::string command = "\"" + ChildExe() + "\" args \"%1\"";
    auto a = RunProgram("setwright-machine", {"assoc", ".swt", command}, machine.prefix());
    ASSERT_EQ(a.status, 0) << a.errors;
    ASSERT_EQ(mkdir(machine.host("drive_c/Docs").c_str(), 0755), 0);
    WriteHostFile(machine.host("drive_c/Docs/report.swt"), "a report\n");
    testing_support::TempFolder out;
    std::string outFile = out.path() + "/args.txt";
    setenv("SWTEST_OUT", outFile.c_str(), 1);

    SHELLEXECUTEINFOA info{};
    // The size is a plain number here and sizeof in the second call below; both must be accepted.
    info.cbSize = 60;
    // SEE_MASK_NOCLOSEPROCESS asks for the process handle, which the test waits on and must then
    // close itself.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT;
    info.lpVerb = "Open";
    info.lpFile = "C:\\Docs\\report.swt";
    info.nShow = SW_SHOW;
    ASSERT_TRUE(ShellExecuteExA(&info)) << GetLastError();
    // By the old convention of this field, values up to 32 are errors.
    EXPECT_GT(reinterpret_cast<intptr_t>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    unsetenv("SWTEST_OUT");
    auto lines = Lines(ReadHostFile(outFile));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "arg=args");
    EXPECT_EQ(lines[1], "arg=C:\\Docs\\report.swt");

    // A program runs itself with the parameters.
    SHELLEXECUTEINFOA run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS;
    // lpFile points into this string, so it has to outlive the call.
    std::string exe = ChildExe();
    run.lpFile = exe.c_str();
    run.lpParameters = "exit 4";
    ASSERT_TRUE(ShellExecuteExA(&run));
    WaitForSingleObject(run.hProcess, INFINITE);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(run.hProcess, &code));
    EXPECT_EQ(code, 4u);
    CloseHandle(run.hProcess);
}

TEST_F(WinProcTest, ShellReportsMissingFilesAndAssociations) {
    // The file must exist, otherwise the call would report a missing file and not a missing
    // association.
    WriteHostFile(machine.host("drive_c/note.zzz"), "x");
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.lpFile = "C:\\note.zzz";
    EXPECT_FALSE(ShellExecuteExA(&info));
    EXPECT_EQ(reinterpret_cast<intptr_t>(info.hInstApp), SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
    // ShellExecuteA has no structure to fill, so the error code comes back in place of the
    // instance handle.
    EXPECT_EQ(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "C:\\absent.txt", nullptr, nullptr, SW_SHOW)),
              SE_ERR_FNF);
}

}  // namespace
