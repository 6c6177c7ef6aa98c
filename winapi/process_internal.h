// Helpers shared by the process, module, object, window-list and shell parts of the layer;
// not for callers outside winapi/.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include "winapi/handles.h"
#include "winapi/types.h"

namespace winapi::internal {

// Host path of the running program (/proc/self/exe) and its Windows form.
std::string SelfHostPath();
std::string SelfWindowsPath();

// Event objects for the waits of process.cpp: true when the event is signalled; with
// consume, an auto-reset event is reset by the successful test.
bool EventSignaled(KernelObject* event, bool consume);

// A folder below RunFolder(), created on demand ("" when it cannot be made).
std::string RunSubfolder(const char* name);

// A kernel-object name as one host file name: bytes outside [A-Za-z0-9._-] become %XX;
// a name whose escaped form is too long becomes a digest of the name.
std::string EscapeObjectName(std::string_view name);

// UTF-16 <-> ANSI of the machine code page.
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
size_t WideLength(const WCHAR* s);

// An advisory lock of a whole host file (flock); false when it is held elsewhere.
bool TryLockShared(int fd);
bool TryLockExclusive(int fd);

// Exclusive lock of a folder's ".lock" file for the life of the object.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace winapi::internal
