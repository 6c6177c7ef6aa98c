// DLLs over the host loader and the built-in system libraries.
#include <cstring>

#include "process_fixture.h"

using namespace winapi;
using namespace process_test;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

namespace {

// Stores exactly data.size() bytes and adds no terminator. Callers therefore pass texts whose
// explicit length includes the NUL, such as 10 for the nine characters of C:\SHARED.
void SetValue(HKEY root, const char* key, const char* name, DWORD type, const std::string& data) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Gives null when the export is missing. Nothing checks `F` against the real function, so the
// caller must spell out its exact signature.
template <typename F>
F Export(HMODULE m, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(m, name));
}

TEST_F(WinProcTest, DllFunctionIsCalledWithThreeTexts) {
    HMODULE m = LoadLibraryA(TestDll().c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    auto join = Export<int (*)(char*, char*, char*)>(m, "JoinTexts");
    ASSERT_NE(join, nullptr);
    testing_support::TempFolder out;
    std::string path = out.path() + "/joined.txt";
    char first[] = "alpha", second[] = "beta gamma";
    // The function returns the summed lengths of its three texts: the path, 5 for "alpha" and 10
    // for "beta gamma".
    EXPECT_EQ(join(path.data(), first, second), static_cast<int>(path.size() + 5 + 10));
    EXPECT_EQ(ReadHostFile(path), "alpha|beta gamma");

    char name[MAX_PATH * 4];
    EXPECT_EQ(GetModuleFileNameA(m, name, sizeof name), TestDll().size());
    EXPECT_EQ(std::string(name), TestDll());
    // Found by file name alone and without regard to case. Looking up a handle does not add to the
    // load count.
    EXPECT_EQ(GetModuleHandleA("SWTEST.DLL"), m);
    EXPECT_EQ(LoadLibraryA(TestDll().c_str()), m);  // counted, same module
    EXPECT_TRUE(FreeLibrary(m));
    // One load is still outstanding after the first FreeLibrary, so exports must still resolve.
    // Two loads allow two successful frees, and the third one fails.
    EXPECT_NE(Export<int (*)()>(m, "DllRegisterServer"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
}

TEST_F(WinProcTest, MissingExportAndMissingDllGiveTheirErrors) {
    HMODULE m = LoadLibraryA(TestDll().c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    FreeLibrary(m);
    EXPECT_EQ(LoadLibraryA("C:\\nothere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A file that exists but is no library gives ERROR_BAD_EXE_FORMAT, distinct from the
    // ERROR_MOD_NOT_FOUND of a missing one.
    WriteHostFile(machine.host("drive_c/text.dll"), "not a library\n");
    EXPECT_EQ(LoadLibraryA("C:\\text.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(WinProcTest, BareDllNameIsSearchedWithDllAppended) {
    std::string dll = TestDll();
    // Makes the DLL's own folder the current directory, so that the bare name "swtest" can be
    // found there once ".dll" is added.
    ASSERT_TRUE(SetCurrentDirectoryA(dll.substr(0, dll.rfind('\\')).c_str()));
    HMODULE m = LoadLibraryA("swtest");
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_NE(GetProcAddress(m, "JoinTexts"), nullptr);
    FreeLibrary(m);
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
}

TEST_F(WinProcTest, LoadedDllCannotBeDeletedUntilFreed) {
    // Works on a copy inside the machine, so that the final delete does not remove the DLL the
    // other tests load.
    WriteHostFile(machine.host("drive_c/copy.dll"), ReadHostFile(SWTEST_DLL));
    HMODULE m = LoadLibraryA("C:\\copy.dll");
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_FALSE(DeleteFileA("C:\\copy.dll"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    FreeLibrary(m);
    EXPECT_TRUE(DeleteFileA("C:\\copy.dll"));
}

struct SystemDll {
    const char* file;
    const char* function;  // null: loads, exports nothing we use
};

class SystemDllTest : public WinProcTest, public ::testing::WithParamInterface<SystemDll> {};

// A system library loads while its file is in the system folder, and not without it.
TEST_P(SystemDllTest, LoadsOnlyWhileItsFileExists) {
    HMODULE m = LoadLibraryA(GetParam().file);
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_TRUE(IsBuiltInModule(m));
    if (GetParam().function) EXPECT_NE(GetProcAddress(m, GetParam().function), nullptr);
    EXPECT_EQ(GetProcAddress(m, "DllRegisterServer"), nullptr);
    // Freed before the file is deleted, so that the next load has to look for the file and cannot
    // be answered by a module still loaded.
    FreeLibrary(m);
    // A name without a dot gets ".DLL", as the loader does: NETAPI32 becomes NETAPI32.DLL, while
    // mpr.dll stays as it is.
    std::string file = GetParam().file;
    std::string path = "C:\\WINDOWS\\SYSTEM32\\" + file + (file.find('.') == std::string::npos ? ".DLL" : "");
    ASSERT_TRUE(DeleteFileA(path.c_str())) << GetLastError();
    EXPECT_EQ(LoadLibraryA(GetParam().file), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(path.c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(NT, SystemDllTest,
                         ::testing::Values(SystemDll{"RICHED32.DLL", nullptr}, SystemDll{"mpr.dll", "WNetGetConnectionA"},
                                           SystemDll{"NETAPI32", "NetShareGetInfo"},
                                           SystemDll{"WINTRUST.DLL", "WinVerifyTrust"},
                                           SystemDll{"ismif32.dll", "InstallStatusMIF"}));

TEST_F(WinProcTest, MappedDriveIsReportedByTheNetworkLibrary) {
    // The mapping is a key named after the drive letter, without its colon. The length 10 is the
    // nine characters of \\SRV\PUB and the NUL.
    SetValue(HKEY_CURRENT_USER, "Network\\N", "RemotePath", REG_SZ, std::string("\\\\SRV\\PUB", 10));
    HMODULE mpr = LoadLibraryA("MPR.DLL");
    ASSERT_NE(mpr, nullptr);
    auto get = Export<DWORD (*)(LPCSTR, LPSTR, LPDWORD)>(mpr, "WNetGetConnectionA");
    ASSERT_NE(get, nullptr);
    char remote[64];
    DWORD length = sizeof remote;
    EXPECT_EQ(get("n:", remote, &length), NO_ERROR);
    EXPECT_STREQ(remote, "\\\\SRV\\PUB");
    // `length` is both input and output, so it is set again before a call that depends on it. With
    // room for 4 the call fails and reports the 10 bytes needed, NUL included.
    length = 4;
    EXPECT_EQ(get("N:", remote, &length), ERROR_MORE_DATA);
    EXPECT_EQ(length, 10u);
    length = sizeof remote;
    EXPECT_EQ(get("Q:", remote, &length), ERROR_NOT_CONNECTED);
    // A drive with no mapping is "not connected", while a text that is not a drive letter and
    // colon is a bad device.
    EXPECT_EQ(get("LPT", remote, &length), ERROR_BAD_DEVICE);
    FreeLibrary(mpr);
}

TEST_F(WinProcTest, ShareOfThisComputerComesFromTheRegistryInWideCharacters) {
    // The length must be explicit because the data contains NULs. It is 14 + 1 for the path, 11 +
    // 1 for the remark, 1 for the written final NUL and 1 for the literal's own: 29 bytes.
    SetValue(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\LanmanServer\\Shares", "PUB", REG_MULTI_SZ,
             std::string("Path=C:\\SHARED\0Remark=Team\0\0", 29));
    HMODULE net = LoadLibraryA("NETAPI32.DLL");
    ASSERT_NE(net, nullptr);
    auto get = Export<NET_API_STATUS (*)(LPWSTR, LPWSTR, DWORD, LPBYTE*)>(net, "NetShareGetInfo");
    auto release = Export<NET_API_STATUS (*)(LPVOID)>(net, "NetApiBufferFree");
    ASSERT_TRUE(get && release);
    std::u16string share = u"pub", self = u"\\\\SETWRIGHT", other = u"\\\\OTHER", none = u"NONE";
    LPBYTE buffer = nullptr;
    // A null server means this computer, as does its own name further down. The lower-case "pub"
    // must find the share stored as PUB.
    ASSERT_EQ(get(nullptr, share.data(), 2, &buffer), NERR_Success);
    auto* info = reinterpret_cast<SHARE_INFO_2*>(buffer);
    EXPECT_EQ(std::u16string(info->shi2_path), u"C:\\SHARED");
    EXPECT_EQ(std::u16string(info->shi2_remark), u"Team");
    // The library allocates the buffer and the caller returns it through NetApiBufferFree, so the
    // texts in it are compared before this call.
    EXPECT_EQ(release(buffer), NERR_Success);
    EXPECT_EQ(get(self.data(), share.data(), 2, &buffer), NERR_Success);
    release(buffer);
    EXPECT_EQ(get(other.data(), share.data(), 2, &buffer), ERROR_BAD_NETPATH);
    EXPECT_EQ(get(nullptr, none.data(), 2, &buffer), NERR_NetNameNotFound);
    EXPECT_EQ(get(nullptr, share.data(), 7, &buffer), ERROR_INVALID_LEVEL);
    FreeLibrary(net);
    EXPECT_EQ(LoadLibraryA("SVRAPI.DLL"), nullptr);  // a Windows 95 and 98 library
}

// Stands apart from WinProcTest because the system version is fixed when the machine is built.
// Each test here gets its own Windows 95 machine.
class WinProc95Test : public ::testing::Test {
protected:
    testing_support::TempMachine machine{{"--os", "win95"}};
};

TEST_F(WinProc95Test, ShareComesFromTheAnsiLibrary) {
    // On 95 each share is a key of its own with a Path value, unlike the single REG_MULTI_SZ value
    // per share on NT.
    SetValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan\\PUB", "Path", REG_SZ,
             std::string("C:\\SHARED", 10));
    EXPECT_EQ(LoadLibraryA("NETAPI32.DLL"), nullptr);
    HMODULE svr = LoadLibraryA("SVRAPI.DLL");
    ASSERT_NE(svr, nullptr);
    // This version takes narrow texts and fills a buffer the caller provides, so there is nothing
    // to release afterwards.
    auto get = Export<unsigned (*)(const char*, const char*, short, char*, unsigned short, unsigned short*)>(
        svr, "NetShareGetInfo");
    ASSERT_NE(get, nullptr);
    char buffer[512];
    unsigned short total = 0;
    ASSERT_EQ(get(nullptr, "PUB", 50, buffer, sizeof buffer, &total), NERR_Success);
    auto* info = reinterpret_cast<share_info_50*>(buffer);
    EXPECT_STREQ(info->shi50_path, "C:\\SHARED");
    EXPECT_STREQ(info->shi50_netname, "PUB");
    // Eight bytes cannot hold the answer; the call fails and puts the size it needs into `total`.
    EXPECT_EQ(get(nullptr, "PUB", 50, buffer, 8, &total), NERR_BufTooSmall);
    EXPECT_GT(total, 8);
    FreeLibrary(svr);
}

TEST_F(WinProcTest, StatusReportIsAMifFileInTheWindowsFolder) {
    HMODULE mif = LoadLibraryA("ismif32.dll");
    ASSERT_NE(mif, nullptr);
    auto report = Export<BOOL (*)(LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, BOOL)>(mif, "InstallStatusMIF");
    ASSERT_NE(report, nullptr);
    char file[] = "Q123456", maker[] = "Quillfen", product[] = "Tools \"2\" Mendkit", version[] = "1.0.00",
         locale[] = "ENU", serial[] = "0000", text[] = "Installation aborted by Mendkit.";
    // The last argument is the outcome: FALSE is written as "Failed", TRUE as "Success". The first
    // argument becomes the file name, with .MIF added, and quotes inside a value are escaped with
    // a backslash.
    ASSERT_TRUE(report(file, maker, product, version, locale, serial, text, FALSE));
    std::string m = ReadHostFile(machine.host("drive_c/WINDOWS/Q123456.MIF"));
    for (const char* part : {"START COMPONENT\r\n", "VALUE = \"Quillfen\"\r\n", "VALUE = \"Tools \\\"2\\\" Mendkit\"\r\n",
                             "VALUE = \"1.0.00\"\r\n", "VALUE = \"ENU\"\r\n", "VALUE = \"0000\"\r\n",
                             "VALUE = \"Failed\"\r\n", "VALUE = \"Installation aborted by Mendkit.\"\r\n",
                             "END COMPONENT\r\n"})
        EXPECT_NE(m.find(part), std::string::npos) << part;
    char ok[] = "OK";
    ASSERT_TRUE(report(ok, maker, product, version, locale, serial, text, TRUE));
    EXPECT_NE(ReadHostFile(machine.host("drive_c/WINDOWS/OK.MIF")).find("VALUE = \"Success\""), std::string::npos);
    // The name must be a plain file name: one with folder parts is refused, so reports stay in the
    // Windows folder.
    char escape[] = "..\\..\\evil";
    EXPECT_FALSE(report(escape, maker, product, version, locale, serial, text, TRUE));
    FreeLibrary(mif);
}

// Builds the few header fields a signature check reads; the rest stays zero. The value at 0x3C
// points to the PE signature at 0x80. The optional header follows after 4 bytes of signature and
// 20 of file header, at 0x98. Its data directories start 0x60 later, at 0xF8, and entry 4, the
// certificate table, has its size at 0xF8 + 4 * 8 + 4 = 0x11C.
std::string FakePe(bool certificates) {
    std::string pe(0x200, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = static_cast<char>(0x80);
    std::memcpy(&pe[0x80], "PE\0\0", 4);
    pe[0x98] = 0x0B;  // PE32 optional header
    pe[0x99] = 0x01;
    if (certificates) pe[0x11C] = 0x40;  // certificate table size
    return pe;
}

struct TrustCase {
    const char* file;  // under C:\, null: the test DLL
    int kind;          // 0 none, 1 PE without, 2 PE with certificates
    HRESULT expected;
};

class TrustTest : public WinProcTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustTest, NothingHereCarriesATrustedSignature) {
    const TrustCase& c = GetParam();
    std::string path = c.file ? std::string("C:\\") + c.file : TestDll();
    // With kind 0 no file is written, which is what makes missing.exe missing.
    if (c.file && c.kind) WriteHostFile(machine.host(std::string("drive_c/") + c.file), FakePe(c.kind == 2));
    HMODULE trust = LoadLibraryA("wintrust.dll");
    ASSERT_NE(trust, nullptr);
    auto verify = Export<LONG (*)(HWND, GUID*, LPVOID)>(trust, "WinVerifyTrust");
    // Widens byte by byte, which is correct only for ASCII paths. `wide` must outlive both calls
    // because `subject` keeps just a pointer to its text.
    std::u16string wide(path.begin(), path.end());
    WIN_TRUST_SUBJECT_FILE subject{nullptr, wide.c_str()};
    GUID subjectType = WIN_TRUST_SUBJTYPE_PE_IMAGE, action = WIN_SPUB_ACTION_PUBLISHED_SOFTWARE;
    WIN_TRUST_ACTDATA_CONTEXT_WITH_SUBJECT data{nullptr, &subjectType, &subject};
    EXPECT_EQ(verify(nullptr, &action, &data), c.expected);
    // An unknown action gives the same error in every case, even for the missing file, so the
    // action is judged before the subject.
    GUID other = CLSID_ShellLink;
    EXPECT_EQ(verify(nullptr, &other, &data), TRUST_E_ACTION_UNKNOWN);
    FreeLibrary(trust);
}

// A certificate table changes the answer from "no signature" to "not trusted"; none of the cases
// expects success.
INSTANTIATE_TEST_SUITE_P(Files, TrustTest,
                         ::testing::Values(TrustCase{nullptr, 0, TRUST_E_NOSIGNATURE},
                                           TrustCase{"plain.exe", 1, TRUST_E_NOSIGNATURE},
                                           TrustCase{"signed.exe", 2, TRUST_E_SUBJECT_NOT_TRUSTED},
                                           TrustCase{"missing.exe", 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}));

}  // namespace
