// The shell: special folders, opening files through their associations (HKCR), the COM
// shell link object that writes .lnk files in the Shell Link binary format, and the two
// built-in system libraries around it: the trust check of wintrust.dll and the status
// report of ismif32.dll.
#pragma once
#include <string>
#include "winapi/types.h"
// HRESULT and its basic codes, CoInitialize/CoUninitialize/CoTaskMemFree, ITEMIDLIST and
// SHGetPathFromIDListA are declared with the shell dialogs there; this part of the layer
// defines them (shell.cpp).
#include "winapi/ui/windows.h"

namespace winapi {

// ---- COM basics ----
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline HRESULT HRESULT_FROM_WIN32(DWORD e) {
    return e == 0 ? S_OK : static_cast<HRESULT>((e & 0xFFFFu) | 0x80070000u);
}

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD STGM_READ = 0x0;

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IShellLinkA = {0x000214EE, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IShellLinkA : IUnknown {
    virtual HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD flags) = 0;
    virtual HRESULT GetDescription(LPSTR name, int size) = 0;
    virtual HRESULT SetDescription(LPCSTR name) = 0;
    virtual HRESULT GetWorkingDirectory(LPSTR dir, int size) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR dir) = 0;
    virtual HRESULT GetArguments(LPSTR args, int size) = 0;
    virtual HRESULT SetArguments(LPCSTR args) = 0;
    virtual HRESULT GetHotkey(WORD* hotkey) = 0;
    virtual HRESULT SetHotkey(WORD hotkey) = 0;
    virtual HRESULT GetShowCmd(int* showCmd) = 0;
    virtual HRESULT SetShowCmd(int showCmd) = 0;
    virtual HRESULT GetIconLocation(LPSTR iconPath, int size, int* index) = 0;
    virtual HRESULT SetIconLocation(LPCSTR iconPath, int index) = 0;
    virtual HRESULT SetRelativePath(LPCSTR path, DWORD reserved) = 0;
    virtual HRESULT Resolve(HWND window, DWORD flags) = 0;
    virtual HRESULT SetPath(LPCSTR file) = 0;

protected:
    ~IShellLinkA() = default;
};

struct IPersistFile : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR fileName, DWORD mode) = 0;
    virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR fileName) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* fileName) = 0;

protected:
    ~IPersistFile() = default;
};

// COM of this process: CoInitialize counts (S_OK the first time, S_FALSE after), each
// CoUninitialize takes one back. CoCreateInstance knows the shell link and needs COM
// initialised (CO_E_NOTINITIALIZED otherwise). CoTaskMemAlloc pairs with CoTaskMemFree.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
LPVOID CoTaskMemAlloc(SIZE_T bytes);

// ---- Shell links (.lnk) ----
// What a shell link holds, ANSI texts. Writing fills the target's attributes, times and
// size when the target exists, its volume and a path relative to the link.
struct ShellLinkData {
    std::string target;       // the file the link points to
    std::string arguments;
    std::string workingFolder;
    std::string description;
    std::string iconPath;
    int iconIndex = 0;
    int showCommand = 1;      // SW_SHOWNORMAL
    std::string relativePath; // as stored (".\x.exe"); computed when writing
};
// Encoded bytes of a link saved at linkPath (a Windows path; for the relative path).
std::string EncodeShellLink(const ShellLinkData& link, const std::string& linkPath);
// False for bytes that are not a shell link. Unicode links are read too.
bool DecodeShellLink(const std::string& bytes, ShellLinkData* link);
// Through the file layer (CreateFileA/WriteFile/ReadFile); false with the last error.
bool WriteShellLinkFile(LPCSTR linkPath, const ShellLinkData& link);
bool ReadShellLinkFile(LPCSTR linkPath, ShellLinkData* link);

// ---- Special folders ----
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_FAVORITES = 0x0006;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_RECENT = 0x0008;
constexpr int CSIDL_SENDTO = 0x0009;
constexpr int CSIDL_STARTMENU = 0x000B;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_NETHOOD = 0x0013;
constexpr int CSIDL_FONTS = 0x0014;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_COMMON_STARTUP = 0x0018;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// From the registry's "Shell Folders" (HKCU; HKLM for the common folders), else "User
// Shell Folders" expanded. A folder the machine does not have (the common folders of
// Windows 95) fails with E_FAIL. The item list is freed with CoTaskMemFree or ILFree.
// Item lists of file-system folders are one item holding the folder's Windows path
// (NUL-terminated ANSI) and the zero terminator; SHGetPathFromIDListA reads them back.
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list);
// Makes the item list of a folder path (for the shell dialogs); null when out of memory.
LPITEMIDLIST PathToItemList(const char* path);
BOOL SHGetSpecialFolderPathA(HWND owner, LPSTR path, int csidl, BOOL create);
void ILFree(LPITEMIDLIST list);

// ---- Opening files through the shell ----
constexpr ULONG SEE_MASK_CLASSNAME = 0x00000001;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
constexpr ULONG SEE_MASK_FLAG_DDEWAIT = 0x00000100;
constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_PNF = 3;
constexpr int SE_ERR_ACCESSDENIED = 5;
constexpr int SE_ERR_OOM = 8;
constexpr int SE_ERR_NOASSOC = 31;
constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct SHELLEXECUTEINFOA {
    DWORD cbSize;  // sizeof, or 60 (the size of the 32-bit structure)
    ULONG fMask;
    HWND hwnd;
    LPCSTR lpVerb;
    LPCSTR lpFile;
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    LPVOID lpIDList;
    LPCSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};

// A program (.exe, .com) runs itself; a document runs the command of its class
// (HKCR\.ext -> ProgID -> shell\<verb>\command, "%1" the file, "%*" the parameters; the
// file is appended when the command has no "%1"); "scheme:..." addresses use
// HKCR\<scheme>. The verb defaults to the class's default verb, else "open". Results above
// 32 mean success; failures return SE_ERR_* (ShellExecuteExA: FALSE, last error).
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);
BOOL ShellExecuteExA(SHELLEXECUTEINFOA* info);

// Makes ".ext" open with command (HKCR\.ext -> its ProgID, made "<ext>file" when it has
// none; HKCR\<ProgID>\shell\open\command). Returns the registry error.
LONG SetFileAssociation(const char* extension, const char* command, std::string* progId = nullptr);

// ---- File icons ----
constexpr UINT SHGFI_SMALLICON = 0x000001;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000010;
constexpr UINT SHGFI_ICON = 0x000100;

struct SHFILEINFOA {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    CHAR szDisplayName[MAX_PATH];
    CHAR szTypeName[80];
};

// With SHGFI_ICON: the shell's icon of a file or folder in info->hIcon (free it with
// DestroyIcon): the stock program icon for programs (.exe, .com, .bat, .pif), the stock
// document icon for every other file and for folders. Nonzero on success; 0 when the path
// names nothing (unless SHGFI_USEFILEATTRIBUTES, which judges by the name alone) or info
// is null. Defined with the windows of the layer (winapi/ui).
DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD fileAttributes, SHFILEINFOA* info, UINT infoSize, UINT flags);

// ---- wintrust.dll ----
constexpr HRESULT TRUST_E_PROVIDER_UNKNOWN = static_cast<HRESULT>(0x800B0001u);
constexpr HRESULT TRUST_E_ACTION_UNKNOWN = static_cast<HRESULT>(0x800B0002u);
constexpr HRESULT TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<HRESULT>(0x800B0003u);
constexpr HRESULT TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<HRESULT>(0x800B0004u);
constexpr HRESULT TRUST_E_NOSIGNATURE = static_cast<HRESULT>(0x800B0100u);

constexpr GUID WIN_SPUB_ACTION_PUBLISHED_SOFTWARE = {0x64B9D180, 0x8DA2, 0x11CF, {0x87, 0x36, 0x00, 0xAA, 0x00, 0xA4, 0x85, 0xEB}};
constexpr GUID WIN_TRUST_SUBJTYPE_RAW_FILE = {0x959DC450, 0x8D9E, 0x11CF, {0x87, 0x36, 0x00, 0xAA, 0x00, 0xA4, 0x85, 0xEB}};
constexpr GUID WIN_TRUST_SUBJTYPE_PE_IMAGE = {0x43C9A1E0, 0x8DA0, 0x11CF, {0x87, 0x36, 0x00, 0xAA, 0x00, 0xA4, 0x85, 0xEB}};

struct WIN_TRUST_SUBJECT_FILE {
    HANDLE hFile;
    LPCWSTR lpPath;
};
struct WIN_TRUST_ACTDATA_CONTEXT_WITH_SUBJECT {
    HANDLE hClientToken;
    GUID* SubjectType;
    LPVOID Subject;
};

// The early trust interface: the published-software action on a file subject. A file
// without a signature answers TRUST_E_NOSIGNATURE; a PE image that carries a certificate
// table answers TRUST_E_SUBJECT_NOT_TRUSTED (this machine has no trusted roots to check it
// against); a missing file HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). Never success.
LONG WinVerifyTrust(HWND window, GUID* action, LPVOID data);

// ---- ismif32.dll ----
// Writes the status file "<fileName>.MIF" into the Windows folder (a DMTF MIF text: the
// component identification and an install status group with "Success" or "Failed" and
// the description). TRUE when the file was written.
BOOL InstallStatusMIF(LPSTR fileName, LPSTR manufacturer, LPSTR product, LPSTR version, LPSTR locale,
                      LPSTR serialNumber, LPSTR description, BOOL success);

}  // namespace winapi
