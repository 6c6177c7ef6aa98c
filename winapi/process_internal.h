// Helpers shared by the process, module, object, window-list and shell parts of the layer;
// not for callers outside winapi/.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "winapi/handles.h"
#include "winapi/types.h"

namespace winapi::internal {

// Host path of the running program (/proc/self/exe) and its Windows form.
std::string SelfHostPath();
std::string SelfWindowsPath();

// ---- Finding programs and libraries ----
// What an open host file starts with: an ELF program, a "#!" script, or neither.
enum class FileFormat { Elf, Script, Other };
FileFormat FormatOfFile(int fd);
// The last component of a Windows name (the text after its last '\', '/' or ':'), and
// whether the name has a folder or drive part at all.
std::string FileNamePart(const std::string& name);
bool HasFolderPart(const std::string& name);
// name with ext (".exe", ".DLL") appended when its last component has no extension; a last
// component ending in '.' means "no extension" and loses that dot.
std::string WithDefaultExtension(std::string name, const char* ext);
// The current, system and Windows folders as Get...DirectoryA give them; "" when unknown.
std::string CurrentDirectory();
std::string SystemDirectory();
std::string WindowsDirectory();
// The system folders in the order a search goes through them: the system folder, on NT
// the 16-bit SYSTEM folder below the Windows folder, then the Windows folder itself.
std::vector<std::string> SystemSearchFolders();
// The entries of the Windows PATH variable in order, empty ones left out (as written,
// quotes included).
std::vector<std::string> PathFolders();

// Event objects for the waits of process.cpp: true when the event is signalled; with
// consume, an auto-reset event is reset by the successful test.
bool EventSignaled(KernelObject* event, bool consume);

// A folder below RunFolder(), created on demand ("" when it cannot be made).
std::string RunSubfolder(const char* name);

// A kernel-object name as one host file name: bytes outside [A-Za-z0-9._-] become %XX;
// a name whose escaped form is too long becomes a digest of the name.
std::string EscapeObjectName(std::string_view name);

// The length of the longest start of an ANSI text that has at most max bytes and does not
// end inside a double-byte character of the machine code page (a lead byte that is the
// text's last byte counts as a character of its own).
size_t CharacterPrefix(std::string_view text, size_t max);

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
