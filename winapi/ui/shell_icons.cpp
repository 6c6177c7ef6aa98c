// The shell's icons of files: a program shows the stock program icon, any other file the
// stock document icon.
#include <cstring>

#include "winapi/files.h"
#include "winapi/shell.h"
#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi {

namespace {

bool IsProgramName(LPCSTR path) {
    const char* dot = nullptr;
    for (const char* p = path; *p; p = CharNextA(p)) {
        if (*p == '\\' || *p == '/') dot = nullptr;
        else if (*p == '.') dot = p;
    }
    if (!dot) return false;
    for (const char* ext : {".exe", ".com", ".bat", ".pif"})
        if (lstrcmpiA(dot, ext) == 0) return true;
    return false;
}

}  // namespace

DWORD_PTR SHGetFileInfoA(LPCSTR path, DWORD, SHFILEINFOA* info, UINT infoSize, UINT flags) {
    if (!path || !info || infoSize < sizeof(SHFILEINFOA)) return 0;
    std::memset(info, 0, sizeof *info);
    if (!(flags & SHGFI_USEFILEATTRIBUTES) && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return 0;
    if (flags & SHGFI_ICON)
        info->hIcon = ui::StockIconHandle(IsProgramName(path) ? ui::StockIcon::Application : ui::StockIcon::Document);
    return 1;
}

}  // namespace winapi
