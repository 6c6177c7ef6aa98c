// DLLs over dlopen, and the built-in system libraries.
#include "winapi/modules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/network.h"
#include "winapi/paths.h"
#include "winapi/host_fd.h"
#include "winapi/paths_internal.h"
#include "winapi/process_internal.h"
#include "winapi/shell.h"
#include "winapi/system.h"

namespace winapi {

namespace {

// Keeps a table of loaded libraries under made-up handles and answers the Windows module calls
// from it. LoadLibraryA resolves a name to a file, then either ties it to a built-in list of
// functions like this one or opens it with dlopen, and enters it with a reference count.
// GetProcAddress searches the list or asks dlsym, and FreeLibrary undoes the load when the count
// reaches zero. One mutex guards the table; it is not recursive, so code that may call back into
// these functions, such as dlopen and dlclose, runs outside it.
struct Export {
    const char* name;
    FARPROC function;
};

template <typename F>
FARPROC Proc(F* f) {
    return reinterpret_cast<FARPROC>(f);
}

struct BuiltIn {
    const char* fileName;
    std::vector<Export> exports;
};

// Module::builtIn is an index into this list. NETAPI32.DLL and SVRAPI.DLL both export
// NetShareGetInfo, but bound to different functions, so the lookup must start from the module.
const std::vector<BuiltIn>& BuiltIns() {
    static const auto* table = new std::vector<BuiltIn>{
        {"RICHED32.DLL", {}},  // its rich edit class belongs to the window layer
        {"MPR.DLL", {{"WNetGetConnectionA", Proc(&WNetGetConnectionA)}}},
        {"NETAPI32.DLL", {{"NetShareGetInfo", Proc(&NetShareGetInfo)}, {"NetApiBufferFree", Proc(&NetApiBufferFree)}}},
        {"SVRAPI.DLL", {{"NetShareGetInfo", Proc(&SvrNetShareGetInfo)}}},
        {"wintrust.dll", {{"WinVerifyTrust", Proc(&WinVerifyTrust)}}},
        {"ismif32.dll", {{"InstallStatusMIF", Proc(&InstallStatusMIF)}}},
    };
    return *table;
}

constexpr uintptr_t kProgramModule = 0x00400000;  // the running program
// Handles are plain numbers, not addresses: the first library gets 0x10000000, the next
// 0x10010000. Numbers are not handed out again after FreeLibrary, so an old handle fails the
// lookup instead of reaching another library.
constexpr uintptr_t kFirstModule = 0x10000000;
constexpr uintptr_t kModuleStep = 0x00010000;

struct Module {
    std::string windowsPath;
    std::string hostPath;
    void* loader = nullptr;   // dlopen handle; null for a built-in library
    int builtIn = -1;         // index in BuiltIns()
    // Starts at 1 for the load that creates the entry.
    int references = 1;
    HANDLE image = nullptr;   // the file held as a loaded image
};

struct ModuleTable {
    std::mutex lock;
    std::map<uintptr_t, Module> modules;
    uintptr_t next = kFirstModule;
};

ModuleTable& Table() {
    static ModuleTable* t = new ModuleTable;
    return *t;
}

using internal::FileNamePart;
using internal::HasFolderPart;

// ".DLL" for a name without extension; "name." means no extension.
std::string WithExtension(std::string name) {
    return internal::WithDefaultExtension(std::move(name), ".DLL");
}

// Expects a bare file name without folders; letter case is ignored.
int BuiltInIndex(const std::string& fileName) {
    const auto& b = BuiltIns();
    for (size_t i = 0; i < b.size(); ++i)
        if (EqualNoCase(b[i].fileName, fileName)) return static_cast<int>(i);
    return -1;
}

bool ResolveExisting(const std::string& windowsPath, ResolvedPath* r) {
    struct stat st;
    // Links are followed by stat, and a folder bearing a library's name is refused.
    return ResolveWindowsPath(windowsPath.c_str(), r, false) && r->exists && stat(r->host.c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// The file of a module name, found by the search order of LoadLibrary.
bool FindModuleFile(const std::string& name, ResolvedPath* out) {
    // A name with a folder part is tried as given and is not searched for.
    if (HasFolderPart(name)) return ResolveExisting(name, out);
    std::vector<std::string> dirs;
    std::string self = internal::SelfWindowsPath();
    size_t slash = pathint::FindLastChar(self, "\\");
    // Search order: the program's folder, the system folders, the current directory, then PATH.
    // The first regular file wins, so a library beside the program hides one of the same name in a
    // system folder.
    if (slash != std::string::npos) dirs.push_back(self.substr(0, slash));
    for (std::string& d : internal::SystemSearchFolders()) dirs.push_back(std::move(d));
    std::string current = internal::CurrentDirectory();
    if (!current.empty()) dirs.push_back(current);
    for (std::string& d : internal::PathFolders()) dirs.push_back(std::move(d));
    for (const auto& d : dirs)
        if (ResolveExisting(pathint::WithSeparator(d) + name, out)) return true;
    return false;
}

// Opens a module file found by its Windows path, relative to the folder handle the
// resolution ended on: what is checked is what is loaded. -1 when it cannot be opened.
int OpenModuleFile(const std::string& windowsPath) {
    pathint::Location loc;
    if (!pathint::Resolve(windowsPath.c_str(), &loc, pathint::kFollowLast | pathint::kRequireParent) ||
        !loc.exists || !S_ISREG(loc.st.st_mode))
        return -1;
    // O_NOFOLLOW makes the open fail if the name was turned into a link after it was resolved.
    return openat(loc.dir, loc.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}


// Holds a loaded file as a program image; null when the file layer does not (a sharing
// conflict fails the load).
bool HoldImage(const std::string& windowsPath, HANDLE* image) {
    HANDLE h = MapImageFile(windowsPath.c_str());
    if (h == INVALID_HANDLE_VALUE || !h) {
        *image = nullptr;
        // After other failures the load goes on with a null image, which FreeLibrary later skips.
        return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    *image = h;
    return true;
}

// Call with t.lock held, and use the pointer no longer than the lock: another thread may erase the
// entry.
Module* Find(ModuleTable& t, HMODULE h) {
    auto it = t.modules.find(reinterpret_cast<uintptr_t>(h));
    return it == t.modules.end() ? nullptr : &it->second;
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = WithExtension(fileName);
    // The folder part is left out here, so "C:\APP\MPR.DLL" is also a candidate until the path
    // check below.
    int builtIn = BuiltInIndex(FileNamePart(name));
    ResolvedPath file;
    if (builtIn >= 0) {
        // A system library is its file in the system folder; a path must name that file.
        ResolvedPath inSystem;
        std::string system = internal::SystemDirectory();
        bool present = !system.empty() && ResolveExisting(system + "\\" + FileNamePart(name), &inSystem);
        if (present && HasFolderPart(name)) {
            ResolvedPath given;
            bool givenExists = ResolveExisting(name, &given);
            // Host paths are compared, so different Windows spellings of the system file still
            // match. An existing file elsewhere is loaded as an ordinary library; a path that
            // names no file fails.
            present = givenExists && given.host == inSystem.host;
            if (!present && givenExists) builtIn = -1;  // another file of that name
        }
        // Reached when the system file was deleted or the given path is missing: the functions are
        // compiled in, but the load fails as it would without the file.
        if (builtIn >= 0 && !present) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        if (builtIn >= 0) file = inSystem;
    }
    if (builtIn < 0 && !FindModuleFile(name, &file)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    ModuleTable& t = Table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        for (auto& [id, m] : t.modules) {
            // Matching by host path gives one file one handle, whatever spelling was used to load
            // it, and adds a reference.
            if (m.hostPath == file.host) {
                ++m.references;
                SetLastError(ERROR_SUCCESS);
                return reinterpret_cast<HMODULE>(id);
            }
        }
    }
    Module m;
    m.windowsPath = file.windows;
    m.hostPath = file.host;
    m.builtIn = builtIn;
    if (builtIn < 0) {
        hostfd::UniqueFd fd(OpenModuleFile(file.windows));
        if (!fd.valid()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // Checked before dlopen so that a file of another format, such as a real Windows DLL, gets
        // its own error code instead of "not found".
        if (internal::FormatOfFile(fd.get()) != internal::FileFormat::Elf) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        // RTLD_NOW makes unresolved functions fail the load here rather than at a later call;
        // RTLD_LOCAL keeps the library's symbols from serving others loaded after it.
        m.loader = dlopen(hostfd::FdPath(fd.get()).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.loader) {
            SetLastError(ERROR_MOD_NOT_FOUND);  // a library it needs is missing, or of another kind
            return nullptr;
        }
    }
    if (!HoldImage(file.windows, &m.image)) {
        // The library is not in the table yet, so FreeLibrary cannot undo the dlopen and it is
        // done here.
        if (m.loader) dlclose(m.loader);
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
    }
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t id = t.next;
    t.next += kModuleStep;
    t.modules.emplace(id, std::move(m));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(id);
}

BOOL FreeLibrary(HMODULE module) {
    ModuleTable& t = Table();
    void* loader = nullptr;
    HANDLE image = nullptr;
    {
        std::lock_guard<std::mutex> g(t.lock);
        Module* m = Find(t, module);
        if (!m) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--m->references > 0) return TRUE;
        // Handles are copied out and the entry erased under the lock, but closed after it: dlclose
        // can run the library's destructors, which may call these functions again.
        loader = m->loader;
        image = m->image;
        t.modules.erase(reinterpret_cast<uintptr_t>(module));
    }
    if (loader) dlclose(loader);
    if (image) CloseHandle(image);
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    // A pointer this small is an ordinal; a null name falls in the same range and is refused too.
    if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {  // exports by ordinal are not kept
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(module) == kProgramModule || !module) {
        // dlopen with a null name stands for the program itself, so dlsym finds what it and its
        // global libraries export.
        void* self = dlopen(nullptr, RTLD_NOW);
        void* f = self ? dlsym(self, procName) : nullptr;
        if (!f) SetLastError(ERROR_PROC_NOT_FOUND);
        return reinterpret_cast<FARPROC>(f);
    }
    ModuleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Module* m = Find(t, module);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (m->builtIn >= 0) {
        // Function names are compared with case, unlike file names.
        for (const Export& e : BuiltIns()[static_cast<size_t>(m->builtIn)].exports)
            if (std::strcmp(e.name, procName) == 0) return e.function;
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* f = dlsym(m->loader, procName);
    if (!f) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(f);
}

// Adds no reference, so the result must not be passed to FreeLibrary without a load of its own.
// The program is tested first, then libraries in load order. A bare name such as "foo" becomes
// "foo.DLL" and matches by file name; a name with folders must match the whole Windows path.
HMODULE GetModuleHandleA(LPCSTR moduleName) {
    if (!moduleName) return reinterpret_cast<HMODULE>(kProgramModule);
    std::string name = WithExtension(moduleName);
    bool hasPath = HasFolderPart(name);
    if (EqualNoCase(hasPath ? internal::SelfWindowsPath() : FileNamePart(internal::SelfWindowsPath()), name))
        return reinterpret_cast<HMODULE>(kProgramModule);
    ModuleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    for (auto& [id, m] : t.modules)
        if (EqualNoCase(hasPath ? m.windowsPath : FileNamePart(m.windowsPath), name))
            return reinterpret_cast<HMODULE>(id);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    if (!module || reinterpret_cast<uintptr_t>(module) == kProgramModule) {
        path = internal::SelfWindowsPath();
    } else {
        ModuleTable& t = Table();
        std::lock_guard<std::mutex> g(t.lock);
        Module* m = Find(t, module);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->windowsPath;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality counts as too small because the NUL needs a place: a path of 10 characters with
    // size 10 is cut to 9 and returns 10, while size 11 takes it whole and also returns 10, so the
    // last error tells them apart.
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

std::string ModuleHostPath(HMODULE module) {
    if (!module || reinterpret_cast<uintptr_t>(module) == kProgramModule) return internal::SelfHostPath();
    ModuleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Module* m = Find(t, module);
    // A built-in library gives an empty path, as its file holds no code; an unknown handle gives
    // the same.
    return m && m->builtIn < 0 ? m->hostPath : std::string();
}

void* ModuleLoaderHandle(HMODULE module) {
    ModuleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Module* m = Find(t, module);
    // Null can mean an unknown handle, a built-in library or the program itself, which has no
    // entry in the table.
    return m ? m->loader : nullptr;
}

bool IsBuiltInModule(HMODULE module) {
    ModuleTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    Module* m = Find(t, module);
    return m && m->builtIn >= 0;
}

}  // namespace winapi
