// The private heap of the process. A block lives until it is freed or the process ends;
// HeapAllocZero blocks are zero-filled, HeapAllocBlock blocks are left to their caller to
// fill. There is one thread, so the heap needs no serialisation of its own.
//
// A load makes one node and a few texts per record, most of them a few dozen bytes, and
// frees them all together, so small blocks are served from size classes: payloads of up
// to SmallBlockLimit bytes, in 16-byte steps, carved out of 64 KiB slabs; a freed small
// block goes on the free list of its class and is the next block of that class handed
// out. Slabs are kept until the process ends (the memory of a freed record list serves
// the next one). Larger blocks come from the host allocator one by one and are linked in
// a list. So every live block stays reachable from the heap (the blocks meant to live
// until the process ends, record lists and their texts, included), which is also what
// leak checkers look for.
//
// Every block has a header in front of it whose last word tells its kind: the size class
// of a small block, LargeBlockKind for a host block. Blocks keep 16-byte alignment.
//
// In a build with AddressSanitizer every block is a host block, so that the sanitizer
// sees each block's exact bounds, and no list links them: the leak checker then reports
// every block that nothing of the program reaches (the record lists in the process-wide
// state reach theirs; a fatal report frees the list a load had begun).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UseSizeClasses = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UseSizeClasses = false;
#else
constexpr bool UseSizeClasses = true;
#endif
#else
constexpr bool UseSizeClasses = true;
#endif

constexpr size_t ClassStep = 16;
constexpr size_t SmallBlockLimit = 256;
constexpr size_t ClassCount = SmallBlockLimit / ClassStep;
constexpr size_t SlabSize = 64 * 1024;
constexpr uint64_t LargeBlockKind = 0x4C61726765426C6Bull;

struct SmallHeader {
    SmallHeader* nextFree;  // while on a free list
    uint64_t kind;          // class index 0 .. ClassCount - 1
};
static_assert(sizeof(SmallHeader) == 16, "small blocks keep 16-byte alignment");

struct LargeHeader {
    LargeHeader* prev;
    LargeHeader* next;
    uint64_t unused;
    uint64_t kind;  // LargeBlockKind
};
static_assert(sizeof(LargeHeader) == 32, "host blocks keep 16-byte alignment");

struct Slab {
    Slab* next;
    uint64_t unused;
};
static_assert(sizeof(Slab) == 16, "slab contents start 16-byte aligned");

LargeHeader* g_largeBlocks = nullptr;
Slab* g_slabs = nullptr;
char* g_slabFree = nullptr;  // unused room of the newest slab
char* g_slabEnd = nullptr;
SmallHeader* g_freeLists[ClassCount] = {};

uint64_t KindOf(const void* block) { return static_cast<const uint64_t*>(block)[-1]; }

void* AllocateLarge(size_t size, bool zero) {
    if (size > SIZE_MAX - sizeof(LargeHeader)) return nullptr;
    const size_t total = sizeof(LargeHeader) + size;
    void* raw = zero ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return nullptr;
    LargeHeader* h = static_cast<LargeHeader*>(raw);
    h->prev = nullptr;
    h->next = nullptr;
    h->kind = LargeBlockKind;
    if (UseSizeClasses) {
        h->next = g_largeBlocks;
        if (g_largeBlocks) g_largeBlocks->prev = h;
        g_largeBlocks = h;
    }
    return h + 1;
}

void FreeLarge(void* block) {
    LargeHeader* h = static_cast<LargeHeader*>(block) - 1;
    if (UseSizeClasses) {
        if (h->prev) h->prev->next = h->next;
        else g_largeBlocks = h->next;
        if (h->next) h->next->prev = h->prev;
    }
    std::free(h);
}

// A small block of class c (payload (c + 1) * ClassStep bytes), its payload uninitialised.
void* AllocateSmall(size_t c) {
    SmallHeader* h = g_freeLists[c];
    if (h) {
        g_freeLists[c] = h->nextFree;
        return h + 1;
    }
    const size_t stride = sizeof(SmallHeader) + (c + 1) * ClassStep;
    if (static_cast<size_t>(g_slabEnd - g_slabFree) < stride) {
        Slab* slab = static_cast<Slab*>(std::malloc(SlabSize));
        if (!slab) return nullptr;
        slab->next = g_slabs;
        g_slabs = slab;
        g_slabFree = reinterpret_cast<char*>(slab + 1);
        g_slabEnd = reinterpret_cast<char*>(slab) + SlabSize;
    }
    h = reinterpret_cast<SmallHeader*>(g_slabFree);
    g_slabFree += stride;
    h->kind = c;
    return h + 1;
}

void* Allocate(size_t size, bool zero) {
    if (!UseSizeClasses || size > SmallBlockLimit) return AllocateLarge(size, zero);
    const size_t c = size == 0 ? 0 : (size - 1) / ClassStep;
    void* block = AllocateSmall(c);
    if (block && zero) std::memset(block, 0, size);
    return block;
}

}  // namespace

void* HeapAllocZero(size_t size) { return Allocate(size, true); }

void* HeapAllocBlock(size_t size) { return Allocate(size, false); }

void HeapFreeBlock(void* block) {
    if (!block) return;
    const uint64_t kind = KindOf(block);
    if (kind == LargeBlockKind) {
        FreeLarge(block);
        return;
    }
    SmallHeader* h = static_cast<SmallHeader*>(block) - 1;
    h->nextFree = g_freeLists[kind];
    g_freeLists[kind] = h;
}
