/*
 * Copies a parent's request out of shared memory at start, lets the child write progress, title
 * and failure text back into the live block, and keeps a second block that mirrors this instance's
 * state. Opening or creating a block fills the file-level pointers; the reporting functions test
 * those pointers first and return when they are null, so callers need no checks of their own.
 * Requests are read from the private copy, while write-backs go to the live view, and both blocks
 * share the same field helpers. Nothing here takes a lock.
 */
#include "platform/shared_blocks.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "winapi/handles.h"
#include "winapi/objects.h"
#include "winapi/system.h"

using namespace winapi;

// Fields are read and written in host byte order without swapping, so a big-endian build has to
// stop here.
static_assert(std::endian::native == std::endian::little, "the blocks are little-endian");

BYTE* ChildRequestCopy = nullptr;
BYTE* ChildRequestView = nullptr;
HANDLE ChildRequestMapping = nullptr;
BYTE* PackStateView = nullptr;
HANDLE PackStateMapping = nullptr;

namespace {

// Packing drops the alignment requirement to one byte. The PACKSTATE numbers need that: the upper
// position sits at 0x456, which is not a multiple of 4.
struct __attribute__((packed)) PackedDword {
    DWORD value;
};

// Unmaps a block's view and closes its mapping handle; each is null afterwards.
void ReleaseBlock(BYTE** view, HANDLE* mapping) {
    // View and handle are tested separately and nulled after release, so a second call does
    // nothing and later writers find no block.
    if (*view) {
        UnmapViewOfFile(*view);
        *view = nullptr;
    }
    if (*mapping) {
        CloseHandle(*mapping);
        *mapping = nullptr;
    }
}

// Bytes of text that fit in maxChars without cutting a double-byte character.
size_t FittingLength(const char* text, size_t maxChars) {
    size_t n = 0;
    while (text[n]) {
        // A lead byte directly before the terminator counts as one byte, otherwise the walk would
        // step over the NUL. With maxChars 4, one single-byte and two double-byte characters give
        // 1, then 3, and stop there because 5 would not fit.
        size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[n])) && text[n + 1] ? 2 : 1;
        if (n + step > maxChars) break;
        n += step;
    }
    return n;
}

}  // namespace

// ---------------------------------------------------------------- field helpers

DWORD ReadBlockDword(const BYTE* block, DWORD offset) {
    return reinterpret_cast<const volatile PackedDword*>(block + offset)->value;
}

void WriteBlockDword(BYTE* block, DWORD offset, DWORD value) {
    // One store: a parent reading the field never sees half a value.
    reinterpret_cast<volatile PackedDword*>(block + offset)->value = value;
}

// The NUL goes in after the text, at up to offset + maxChars, so maxChars must be the field size
// less one: 255 for a 256-byte field. Bytes behind the NUL keep their former content.
void WriteBlockText(BYTE* block, DWORD offset, DWORD maxChars, const char* text) {
    if (!text) text = "";
    size_t n = FittingLength(text, maxChars);
    std::memcpy(block + offset, text, n);
    block[offset + n] = 0;
}

// ---------------------------------------------------------------- request block

void FormatChildRequestName(DWORD parentProcessId, char* name, DWORD capacity) {
    std::snprintf(name, capacity, ChildRequestNameFormat, static_cast<int>(parentProcessId));
}

bool OpenChildRequestBlock(DWORD parentProcessId, bool keepLiveView) {
    // The name needs at most 36 bytes: 24 for the prefix, 11 for a signed 32-bit number and the
    // NUL.
    char name[64];
    FormatChildRequestName(parentProcessId, name, sizeof name);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name);
    if (!mapping) return false;
    // Exactly the block's size: a smaller mapping of the name fails here instead of
    // letting the copy read past its end.
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, ChildRequestBlockSize));
    if (!view) {
        CloseHandle(mapping);
        return false;
    }
    BYTE* copy = static_cast<BYTE*>(HeapAllocZero(ChildRequestBlockSize));
    if (!copy) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return false;
    }
    // From here on the request is fixed for this process: later changes by the parent reach only
    // the live view.
    std::memcpy(copy, view, ChildRequestBlockSize);
    // A parent that did not terminate a text within its field: the copy ends it there.
    for (int slot = 0; slot < RequestTextSlotCount; ++slot)
        copy[RequestTextSlotsOffset + (slot + 1) * RequestTextSlotSize - 1] = 0;
    // These two fields lie outside the slot array and need their own terminators. The failure text
    // ends at 0x1540 + 0x400 = 0x1940, so its NUL is the last byte of the block.
    copy[RequestPackageTitleOffset + RequestPackageTitleSize - 1] = 0;
    copy[RequestFailureTextOffset + RequestFailureTextSize - 1] = 0;
    // Set only once nothing can fail any more, so a failed open leaves all three request globals
    // as they were.
    ChildRequestCopy = copy;
    if (keepLiveView) {
        ChildRequestView = view;
        ChildRequestMapping = mapping;
    } else {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    return true;
}

void ReleaseChildRequestView() { ReleaseBlock(&ChildRequestView, &ChildRequestMapping); }

DWORD ChildRequestCommand() {
    return ChildRequestCopy ? ReadBlockDword(ChildRequestCopy, RequestCommandOffset) : 0;
}

HWND ChildParentWindow() {
    if (!ChildRequestCopy) return nullptr;
    // The field holds 32 bits; going through uintptr_t zero-extends it to the width of a pointer.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(ReadBlockDword(ChildRequestCopy, RequestParentWindowOffset)));
}

const char* ChildRequestText(int slot) {
    if (!ChildRequestCopy || slot < 0 || slot >= RequestTextSlotCount) return "";
    // Slot 11, for example, starts at 0x34 + 11 * 256 = 0xB34.
    return reinterpret_cast<const char*>(ChildRequestCopy + RequestTextSlotsOffset + slot * RequestTextSlotSize);
}

void ReportChildProgress(DWORD position, DWORD range) {
    if (!ChildRequestView) return;
    // The command comes from the private copy, so what the parent does to its block later cannot
    // change this decision.
    DWORD command = ChildRequestCommand();
    if (command != RequestInstall && command != RequestInstallSilent) return;
    WriteBlockDword(ChildRequestView, RequestProgressPositionOffset, position);
    WriteBlockDword(ChildRequestView, RequestProgressRangeOffset, range);
}

void ReportChildPackageTitle(const char* title) {
    // The protocol number is read from the live view at each call, not from the copy.
    if (!ChildRequestView || ReadBlockDword(ChildRequestView, RequestProtocolOffset) < 2) return;
    WriteBlockText(ChildRequestView, RequestPackageTitleOffset, RequestPackageTitleSize - 1, title);
}

void ReportChildFailureText(const char* text, bool replace) {
    if (!ChildRequestView || ReadBlockDword(ChildRequestView, RequestProtocolOffset) < 3) return;
    BYTE* field = ChildRequestView + RequestFailureTextOffset;
    if (!replace && field[0] != 0) return;
    // Built aside and stored at once, so that the field never holds a half-converted text
    // longer than a moment.
    char converted[RequestFailureTextSize];
    size_t n = ExpandLineBreaksInto(text ? text : "", converted, sizeof converted);
    // n leaves out the terminator, hence n + 1; with n at most 1023 the copy stays within the
    // 1024-byte field.
    std::memcpy(field, converted, n + 1);
}

// ---------------------------------------------------------------- PACKSTATE block

void CreatePackStateBlock(const char* modulePath) {
    // Only a probe for existence: the handle is closed again and PackStateView stays null, which
    // turns the writers below into no-ops in a nested instance.
    HANDLE existing = OpenFileMappingA(FILE_MAP_READ, FALSE, PackStateBlockName);
    if (existing) {
        // An outer instance owns the block.
        CloseHandle(existing);
        return;
    }
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, PackStateBlockSize,
                                        PackStateBlockName);
    if (!mapping) return;
    // Creating a mapping under a name in use still succeeds and returns a handle to the existing
    // object; only the last error tells the cases apart, so it must be read before another call
    // can change it.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another instance made it between the two calls: it is that one's block.
        CloseHandle(mapping);
        return;
    }
    BYTE* view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, PackStateBlockSize));
    if (!view) {
        CloseHandle(mapping);
        return;
    }
    std::memset(view, 0, PackStateBlockSize);
    WriteBlockDword(view, 0, 0);
    WriteBlockText(view, PackStateVersionOffset, 15, PackStateProgramVersion);
    WriteBlockText(view, PackStateModulePathOffset, 255, modulePath);
    // Published after the block is filled in; the early returns above leave both globals null.
    PackStateView = view;
    PackStateMapping = mapping;
}

void ReleasePackStateBlock() { ReleaseBlock(&PackStateView, &PackStateMapping); }

void PackStateSetPackage(const char* description, const char* version, const char* productTitle) {
    if (!PackStateView) return;
    WriteBlockText(PackStateView, PackStateDescriptionOffset, 255, description);
    WriteBlockText(PackStateView, PackStatePackageVersionOffset, 63, version);
    WriteBlockText(PackStateView, PackStateProductTitleOffset, 255, productTitle);
    // The current title starts out as the description until PackStateSetCurrentTitle replaces it.
    WriteBlockText(PackStateView, PackStateCurrentTitleOffset, 255, description);
}

void PackStateSetCurrentTitle(const char* title) {
    if (!PackStateView) return;
    WriteBlockText(PackStateView, PackStateCurrentTitleOffset, 255, title);
}

void PackStateSetProgressOpen(bool open) {
    if (!PackStateView) return;
    // The field is a 16-bit word stored as two bytes, low byte first.
    PackStateView[PackStateProgressOpenOffset] = open ? 1 : 0;
    PackStateView[PackStateProgressOpenOffset + 1] = 0;
}

void PackStateSetProgress(DWORD upperPos, DWORD upperRange, DWORD lowerPos, DWORD lowerRange,
                          const char* upperText, const char* lowerText) {
    if (!PackStateView) return;
    WriteBlockDword(PackStateView, PackStateUpperPositionOffset, upperPos);
    WriteBlockDword(PackStateView, PackStateUpperRangeOffset, upperRange);
    WriteBlockDword(PackStateView, PackStateLowerPositionOffset, lowerPos);
    WriteBlockDword(PackStateView, PackStateLowerRangeOffset, lowerRange);
    if (upperText && *upperText) WriteBlockText(PackStateView, PackStateUpperTextOffset, 255, upperText);
    if (lowerText && *lowerText) WriteBlockText(PackStateView, PackStateLowerTextOffset, 255, lowerText);
}

void PackStateClearProgress() {
    if (!PackStateView) return;
    PackStateSetProgressOpen(false);
    WriteBlockDword(PackStateView, PackStateUpperPositionOffset, 0);
    WriteBlockDword(PackStateView, PackStateUpperRangeOffset, 0);
    WriteBlockDword(PackStateView, PackStateLowerPositionOffset, 0);
    WriteBlockDword(PackStateView, PackStateLowerRangeOffset, 0);
    // The texts are emptied directly because PackStateSetProgress skips empty ones. A maxChars of
    // 0 stores just the NUL in the first byte.
    WriteBlockText(PackStateView, PackStateUpperTextOffset, 0, "");
    WriteBlockText(PackStateView, PackStateLowerTextOffset, 0, "");
}
