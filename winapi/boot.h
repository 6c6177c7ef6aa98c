// What a restart of the simulated machine does to files: the renames and deletions that
// were scheduled until the next restart are carried out, then forgotten.
#pragma once
#include <string>
#include <vector>

namespace winapi {

struct BootRename {
    std::string from;     // Windows path of the file to move or delete
    std::string to;       // destination; empty = delete
    bool replace = false; // an existing destination is replaced
    bool done = false;    // carried out
    unsigned error = 0;   // Windows error when not done
};

// Carries out the pending operations: on NT the REG_MULTI_SZ value
// PendingFileRenameOperations of HKLM\System\CurrentControlSet\Control\Session Manager
// (pairs "\??\source", "\??\destination" or "!\??\destination" to replace, or "" to
// delete), on Windows 95/98 the [rename] section of WININIT.INI in the Windows folder
// ("DESTINATION=SOURCE" lines, NUL as destination deletes; the file becomes WININIT.BAK).
// Operations run in their recorded order; one that fails is skipped, as at a real
// start. Returns false only when the pending list itself cannot be read or cleared.
bool RunBootTimeRenames(std::vector<BootRename>* operations, std::string* error);

}  // namespace winapi
