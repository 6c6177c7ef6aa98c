// The prepare phase: component location, then every record readied once for the
// executor (paths joined below the component folder, registry paths made absolute,
// backup names, sizes, type switches, tool-menu entries expanded into registry records).
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/process.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// Every backup name given out in this process, upper-cased, so that two components that
// share one folder never get the same name, and names that already exist are passed by.
std::set<std::string> g_givenNames;

std::string Folded(const char* path) {
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    CharUpperA(copy.data());
    return copy.data();
}

bool IsVariableLed(const char* path) { return path && (path[0] == '$' || path[0] == '%'); }

}  // namespace

void ResetBackupNames() { g_givenNames.clear(); }

char* JoinComponentPath(ActionRecord* r, const char* path) {
    if (!path) path = "";
    if (IsVariableLed(path) || r->Resolved == 'R') return DuplicateText(path);
    const char* root = r->Component && r->Component->RootFolder ? r->Component->RootFolder : "";
    std::string joined = std::string(root) + "\\" + path;
    return DuplicateText(joined.c_str());
}

char* TemporaryBackupName(ActionRecord* r) {
    Component* c = r->Component;
    const char* root = c && c->RootFolder ? c->RootFolder : "";
    const DWORD pid = GetCurrentProcessId() & 0xFFFF;
    // A name that exists already, or was given out before in this process (components may
    // share a folder), is passed by: a second backup moved onto it would destroy the first.
    for (DWORD tries = 0; tries < 0x10000; ++tries) {
        DWORD counter = c ? c->TempNameCounter++ : tries;
        char name[MAX_PATH * 2];
        std::snprintf(name, sizeof name, "%s\\%04lx%04lx.tmp", root, static_cast<unsigned long>(pid),
                      static_cast<unsigned long>(counter & 0xFFFF));
        std::string folded = Folded(name);
        if (g_givenNames.count(folded) || GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) continue;
        g_givenNames.insert(folded);
        return DuplicateText(name);
    }
    return nullptr;
}
