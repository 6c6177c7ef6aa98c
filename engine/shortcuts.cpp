// Shell shortcuts: an existing file at the link path is kept in the uninstall data, then
// the link is written through the shell link object.
#include <string>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/process_internal.h"
#include "winapi/shell.h"

using namespace winapi;

namespace {

// Link paths longer than this (in UTF-16 units, without the NUL) cannot be saved whole:
// a cut path would leave a link under another name that no undo removes.
constexpr size_t LinkPathLimit = MAX_PATH - 1;

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Writes the link; false (logged) when any step fails.
bool WriteLink(const ActionRecord* r) {
    const std::u16string linkPath = internal::AnsiToWide(TextOrEmpty(r->TargetPath));
    if (linkPath.empty() || linkPath.size() > LinkPathLimit) {
        LogLine("shortcut %s not made: the link path is empty or longer than %zu characters",
                TextOrEmpty(r->TargetPath), LinkPathLimit);
        return false;
    }
    const char* arguments = TextOrEmpty(r->Extra[1]);
    const char* folder = TextOrEmpty(r->Extra[0]);
    InitialiseCom();
    IShellLinkA* link = nullptr;
    IPersistFile* file = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                  reinterpret_cast<void**>(&link));
    if (hr >= 0) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (hr >= 0) hr = link->SetPath(TextOrEmpty(r->SourcePath));
    if (hr >= 0) hr = link->SetDescription(TextOrEmpty(r->Text));
    if (hr >= 0 && *arguments) hr = link->SetArguments(arguments);
    if (hr >= 0 && *folder) hr = link->SetWorkingDirectory(folder);
    if (hr >= 0) hr = file->Save(reinterpret_cast<LPCOLESTR>(linkPath.c_str()), TRUE);
    if (file) file->Release();
    if (link) link->Release();
    ReleaseCom();
    if (hr < 0) LogLine("shortcut %s not made: shell link error 0x%08lx", TextOrEmpty(r->TargetPath),
                        static_cast<unsigned long>(hr));
    return hr >= 0;
}

}  // namespace

int MakeShortcut(ActionRecord* r) {
    int saved = 0;
    if (r->TargetPath && *r->TargetPath && FileExists(r->TargetPath)) {
        // Stage 1 of 2: the save of the file the link replaces.
        FileProgress.stages = 2;
        FileProgress.stage = 1;
        if (!SaveToData(r)) return -1;
        saved = 1;
    }
    WriteLink(r);
    return saved;
}
