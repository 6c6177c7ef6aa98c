// The temporary folder and the resource module.
#include "startup/resource_module.h"
#include "startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compress/gzip.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "resources/resources.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/modules.h"
#include "winapi/paths.h"
#include "winapi/process.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

namespace {

// The two texts shown before the module exists are kept in the program.
constexpr char TemporaryLocationCaption[] = "Setwright";
constexpr char TemporaryLocationText[] =
    "Setwright is unable to identify a suitable location to store temporary files.\n\n"
    "Please set the environment variable TEMP to a directory where temporary files can be stored.";
constexpr char ExtractionFailureCaption[] = "Setwright";
constexpr char ExtractionFailureText[] =
    "Unable to extract Setwright data\n\n"
    "Setwright requires approximately 128 kilobytes of temporary disk space to extract this "
    "information.";
// The same in Japanese, code page 932: caption "セットライト", text "Setwright データを展開
// できません" + two line feeds + "この情報を展開するには、約 128 KB の一時ディスク領域が
// 必要です。".
constexpr char ExtractionFailureCaptionJapanese[] = "\x83Z\x83" "b\x83g\x83\x89\x83" "C\x83g";
constexpr char ExtractionFailureTextJapanese[] =
    "Setwright \x83" "f\x81[\x83^\x82\xf0\x93W\x8aJ\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\n\n"
    "\x82\xb1\x82\xcc\x8f\xee\x95\xf1\x82\xf0\x93W\x8aJ\x82\xb7\x82\xe9\x82\xc9\x82\xcd\x81" "A"
    "\x96\xf1 128 KB \x82\xcc\x88\xea\x8e\x9e\x83" "f\x83" "B\x83X\x83N\x97\xcc\x88\xe6\x82\xaa"
    "\x95K\x97v\x82\xc5\x82\xb7\x81" "B";

// The handle that removes the module file when it is closed.
HANDLE ModuleFileHandle = INVALID_HANDLE_VALUE;

// The host folder behind a Windows path, when the path names a real folder (not a link)
// that the current user owns and that neither group nor others may write. With tighten,
// a folder of ours that group or others may write is made private first.
bool FolderIsOurs(const char* path, bool tighten) {
    ResolvedPath resolved;
    if (!ResolveWindowsPath(path, &resolved) || !resolved.exists) return false;
    struct stat st;
    if (lstat(resolved.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        if (!tighten || chmod(resolved.host.c_str(), st.st_mode & 0700) != 0) return false;
    }
    return true;
}

// Shows one of the two start-up messages, hands it to a parent that asked for results,
// runs the exit clean-up and ends the process with exit code 3.
[[noreturn]] void FailStartup(const char* caption, const char* text, void (*exitHandler)()) {
    int answer = MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONSTOP | MB_SYSTEMMODAL);
    LogMessageShown(0, text, answer);
    ReportChildFailureText(text, true);
    if (exitHandler) exitHandler();
    ExitProcess(3);
}

[[noreturn]] void ExtractionFailure(void (*exitHandler)()) {
    if (JapaneseUi)
        FailStartup(ExtractionFailureCaptionJapanese, ExtractionFailureTextJapanese, exitHandler);
    FailStartup(ExtractionFailureCaption, ExtractionFailureText, exitHandler);
}

}  // namespace

bool UserLocaleIsJapanese() {
    char language[MAX_PATH + 1] = "";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, language, sizeof language) <= 0) return false;
    return lstrcmpiA(language, "japanese") == 0 || lstrcmpiA(language, "jpn") == 0;
}

void PrepareResourceModule(void (*exitHandler)()) {
    JapaneseUi = UserLocaleIsJapanese() ? 1 : 0;

    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) ExtractionFailure(exitHandler);
    if (!DirectoryExists(folder)) {
        UINT n = GetWindowsDirectoryA(folder, MAX_PATH);
        if (n == 0 || n >= MAX_PATH || !DirectoryExists(folder))
            FailStartup(TemporaryLocationCaption, TemporaryLocationText, exitHandler);
    }

    // "sw" and the low 24 bits of the process id, so that a parent and its children
    // (different processes) never share a folder.
    char name[16];
    std::snprintf(name, sizeof name, "sw%06x", static_cast<unsigned>(GetCurrentProcessId() & 0xFFFFFF));
    std::string base = folder;
    if (base.back() != '\\') base += '\\';
    const std::string tempFolder = base + name;
    const std::string moduleFile = tempFolder + "\\" + name + ".DLL";
    if (moduleFile.size() >= MAX_PATH) ExtractionFailure(exitHandler);
    if (!DirectoryExists(tempFolder.c_str())) {
        if (!CreateDirectoryA(tempFolder.c_str(), nullptr)) ExtractionFailure(exitHandler);
        // From here the folder is ours to delete, also when the next check fails.
        std::memcpy(TempFolder, tempFolder.c_str(), tempFolder.size() + 1);
        if (!FolderIsOurs(TempFolder, true)) ExtractionFailure(exitHandler);
    } else {
        // The module is loaded from this folder: one that others could have prepared is
        // not used (and not deleted).
        if (!FolderIsOurs(tempFolder.c_str(), false)) ExtractionFailure(exitHandler);
        std::memcpy(TempFolder, tempFolder.c_str(), tempFolder.size() + 1);
    }

    size_t packedSize = 0;
    const unsigned char* packed = EmbeddedResourceModule(JapaneseUi != 0, &packedSize);
    if (!ExtractMemoryToFile(packed, static_cast<DWORD>(packedSize), moduleFile.c_str(), nullptr))
        ExtractionFailure(exitHandler);
    ModuleFileHandle = CreateFileA(moduleFile.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);

    if (exitHandler) std::atexit(exitHandler);

    if (!LoadLibraryA("RICHED32.DLL")) ExtractionFailure(exitHandler);
    HMODULE module = LoadLibraryA(moduleFile.c_str());
    if (!module) ExtractionFailure(exitHandler);
    ResourceModule = module;
    std::string why;
    if (!RegisterModuleResources(module, &why)) {
        LogLine("resource module %s unusable: %s", moduleFile.c_str(), why.c_str());
        ExtractionFailure(exitHandler);
    }
    LogLine("resource module %s (%s)", moduleFile.c_str(), JapaneseUi ? "Japanese" : "English");
}

void ReleaseResourceModule() {
    if (ResourceModule) {
        UnregisterModuleResources(ResourceModule);
        FreeLibrary(ResourceModule);
        ResourceModule = nullptr;
    }
    if (ModuleFileHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(ModuleFileHandle);
        ModuleFileHandle = INVALID_HANDLE_VALUE;
    }
    if (TempFolder[0]) {
        DeleteFolderTree(TempFolder);
        TempFolder[0] = '\0';
    }
}
