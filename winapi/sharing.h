// Internal to winapi/: Windows share modes held between processes.
//
// Every open of a file (a CreateFile handle, a loaded image) keeps its own host file
// descriptor and takes shared Linux open-file-description locks (F_OFD_SETLK, F_RDLCK)
// on single bytes far beyond any real data, at kClaimBase + k:
//   k = 0, 1, 2  the open holds read, delete, write access
//   k = 3, 4, 5  the open denies read, write, delete to others (the shares it leaves out)
//   k = 6        the file is a loaded program image
// A new open first takes its own bytes, then tests (F_OFD_GETLK with F_WRLCK, which
// reports any lock of another open file description) that nobody denies an access it
// wants and nobody holds an access it denies; on a conflict it drops its bytes again.
// Two opens racing each other thus always see each other (at worst both give way), with
// no lock around the pair. A removal takes delete access the same way first. The locks belong to the open file description: they go when its
// last descriptor closes, also when a process dies, so nothing lingers. Descriptors are
// opened close-on-exec so that started programs do not inherit them. Within one process
// the same rules hold between handles, as each open has its own description.
// On a file system without such locks nothing is enforced.
#pragma once
#include <string>

#include "winapi/types.h"

namespace winapi::sharing {

constexpr unsigned kAccessRead = 1;
constexpr unsigned kAccessWrite = 2;
constexpr unsigned kAccessDelete = 4;

// Checks an open of the file behind fd (which must be readable) with the given access
// (kAccess* bits) and share mode (FILE_SHARE_* bits) against every other open and, when
// it may go on, takes its claims. image: the open is a loaded program image.
// An open without any of the three accesses takes no part. Returns 0 or
// ERROR_SHARING_VIOLATION.
DWORD Claim(int fd, unsigned access, DWORD share, bool image);

// Whether the file behind fd may be deleted (rename false) or renamed (rename true) now:
// 0; ERROR_SHARING_VIOLATION when an open denies delete access; for a deletion,
// ERROR_ACCESS_DENIED when the file is a loaded image. On 0 the descriptor holds delete
// access until it is closed: keep it open until the removal is done.
DWORD CheckRemoval(int fd, bool rename);

// The same for the entry `name` of the folder dirFd (a file or folder; nothing to check
// for a symbolic link or when it cannot be opened). On 0, *heldFd is the descriptor that
// holds the delete claim (or -1): close it after the removal.
DWORD CheckRemovalAt(int dirFd, const char* name, bool rename, int* heldFd);

}  // namespace winapi::sharing
