// Resources of loaded modules, read from the block each module exports.
#include "winapi/resources.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "winapi/modules.h"
#include "winapi/process_internal.h"
#include "winapi/resource_blob.h"
#include "winapi/system.h"

namespace winapi {

// One resource as FindResourceA hands it out; the HRSRC is its address.
struct HRSRC__ {
    uint32_t type;
    uint32_t id;
    const unsigned char* data;
    uint32_t size;
};

namespace {

namespace blob = resource_blob;

struct ModuleBlock {
    void* loader = nullptr;  // the loader handle the block was read under
    const unsigned char* block = nullptr;
    blob::Header header;
    std::unique_ptr<HRSRC__[]> entries;  // one per block entry, in block order
};

struct BlockCache {
    std::mutex lock;
    // Module handles are never reused, so an entry of a freed module is only dropped
    // when its handle is asked for again (the loader handle is then gone).
    std::map<HMODULE, std::shared_ptr<ModuleBlock>> modules;
};

BlockCache& Cache() {
    static BlockCache* cache = new BlockCache;
    return *cache;
}

// Finds and checks the exported block of a loader handle. The exported symbol's own size
// bounds every read, so a damaged block cannot make the reader leave it.
std::shared_ptr<ModuleBlock> ReadBlock(void* loader) {
    void* symbol = dlsym(loader, blob::kResourceBlobSymbol);
    if (!symbol) return nullptr;
    Dl_info info;
    void* extra = nullptr;
    if (!dladdr1(symbol, &info, &extra, RTLD_DL_SYMENT) || !extra) return nullptr;
    const auto* entry = static_cast<const ElfW(Sym)*>(extra);
    if (entry->st_size == 0) return nullptr;
    auto result = std::make_shared<ModuleBlock>();
    result->loader = loader;
    result->block = static_cast<const unsigned char*>(symbol);
    if (!blob::ValidateBlock(result->block, entry->st_size, &result->header)) return nullptr;
    result->entries.reset(new HRSRC__[result->header.count ? result->header.count : 1]);
    for (uint32_t i = 0; i < result->header.count; ++i) {
        blob::Entry e = blob::EntryAt(result->block, i);
        result->entries[i] = HRSRC__{e.type, e.id, e.data, e.size};
    }
    return result;
}

// The block of a module, or null with the last error set.
std::shared_ptr<ModuleBlock> BlockOf(HMODULE module) {
    void* loader = nullptr;
    if (!module) {
        loader = dlopen(nullptr, RTLD_NOW);
    } else {
        loader = ModuleLoaderHandle(module);
        if (!loader) {
            SetLastError(IsBuiltInModule(module) ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    BlockCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.modules.find(module);
    if (it != cache.modules.end() && it->second && it->second->loader == loader) return it->second;
    std::shared_ptr<ModuleBlock> block = loader ? ReadBlock(loader) : nullptr;
    if (!block) {
        cache.modules.erase(module);
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    cache.modules[module] = block;
    return block;
}

bool IsIntegerResource(LPCSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }
uint32_t IntegerResource(LPCSTR name) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)); }

// Binary search over the entries, which keep the block's order (type, then id).
const HRSRC__* Lookup(const ModuleBlock& block, uint32_t type, uint32_t id) {
    const uint64_t key = static_cast<uint64_t>(type) << 32 | id;
    uint32_t lo = 0, hi = block.header.count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const HRSRC__& e = block.entries[mid];
        const uint64_t k = static_cast<uint64_t>(e.type) << 32 | e.id;
        if (k == key) return &e;
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return nullptr;
}

bool HasType(const ModuleBlock& block, uint32_t type) {
    for (uint32_t i = 0; i < block.header.count; ++i)
        if (block.entries[i].type == type) return true;
    return false;
}

}  // namespace

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (!buffer || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = '\0';
    std::shared_ptr<ModuleBlock> block = BlockOf(module);
    if (!block) return 0;
    const HRSRC__* text = Lookup(*block, blob::kTypeString, id);
    if (!text || text->size == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    std::string converted;
    const char* bytes = reinterpret_cast<const char*>(text->data);
    size_t length = text->size;
    const UINT machineCodePage = GetACP();
    if (block->header.codePage != machineCodePage) {
        converted = ConvertCodePage(std::string_view(bytes, length), block->header.codePage, machineCodePage);
        bytes = converted.data();
        length = converted.size();
    }
    // Cut at a character boundary of the machine code page: a lead byte without its
    // second byte would swallow the terminating NUL of whoever scans the text.
    size_t n = internal::CharacterPrefix(std::string_view(bytes, length), static_cast<size_t>(size - 1));
    std::memcpy(buffer, bytes, n);
    buffer[n] = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(n);
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    std::shared_ptr<ModuleBlock> block = BlockOf(module);
    if (!block) return nullptr;
    if (!IsIntegerResource(type) || !HasType(*block, IntegerResource(type))) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const HRSRC__* found = IsIntegerResource(name) ? Lookup(*block, IntegerResource(type), IntegerResource(name)) : nullptr;
    if (!found) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return const_cast<HRSRC>(found);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return resource->size;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return const_cast<unsigned char*>(resource->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA callback, LONG_PTR param) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<ModuleBlock> block = BlockOf(module);
    if (!block) return FALSE;
    if (!IsIntegerResource(type) || !HasType(*block, IntegerResource(type))) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    const uint32_t wanted = IntegerResource(type);
    for (uint32_t i = 0; i < block->header.count; ++i) {
        if (block->entries[i].type != wanted) continue;
        LPSTR name = reinterpret_cast<LPSTR>(static_cast<uintptr_t>(block->entries[i].id & 0xFFFF));
        if (!callback(module, type, name, param)) break;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool GetModuleResourceLanguage(HMODULE module, UINT* language, UINT* codePage) {
    std::shared_ptr<ModuleBlock> block = BlockOf(module);
    if (!block) return false;
    if (language) *language = block->header.language;
    if (codePage) *codePage = block->header.codePage;
    return true;
}

}  // namespace winapi
