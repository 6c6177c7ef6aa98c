// Deleting a folder with everything below it, for the temporary folder of a run.
#include <cstdio>
#include <cstring>

#include "startup/startup.h"
#include "winapi/winapi.h"

using namespace winapi;

void DeleteFolderTree(const char* path) {
    // An empty folder, or a link (which goes as a link, as a junction does), needs no walk.
    if (RemoveDirectoryA(path)) return;
    char pattern[MAX_PATH];
    if (std::snprintf(pattern, sizeof pattern, "%s\\*.*", path) >= static_cast<int>(sizeof pattern)) return;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(pattern, &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!std::strcmp(entry.cFileName, ".") || !std::strcmp(entry.cFileName, "..")) continue;
            char child[MAX_PATH];
            if (std::snprintf(child, sizeof child, "%s\\%s", path, entry.cFileName) >= static_cast<int>(sizeof child))
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteFolderTree(child);
            } else if (!DeleteFileA(child)) {
                // Read-only files: their attributes go first. (A link is deleted by the
                // first attempt, so what it points to keeps its attributes.)
                SetFileAttributesA(child, FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child);
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryA(path);
}
