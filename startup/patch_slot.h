// The patch slot: 32 bytes in the program's initialised data that the package builder
// fills when it appends a package to a copy of the program.
//
//   bytes 0 to 19   a fixed tag by which the builder finds the slot in the program file
//   bytes 20 to 31  the stub size as decimal ASCII digits with one leading "0" and a NUL
//                   (room for 11 digits); anything but "0" in byte 20 means no package
//
// The tag must occur exactly once in the program file. It is therefore never spelled as
// a named constant (a constant could land in the file a second time, in read-only data
// or in debug information): the program's slot and the builder's search pattern are both
// initialised from the brace list below.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t PatchSlotTagSize = 20;
constexpr size_t PatchSlotFieldSize = 12;
constexpr size_t PatchSlotSize = PatchSlotTagSize + PatchSlotFieldSize;

// The 20 tag bytes, as an initialiser list.
#define SETWRIGHT_PATCH_SLOT_TAG_BYTES                                                       \
    'Q', 'F', 'S', 'W', '-', 'S', 'L', 'O', 'T', '\x8a', '\x3c', '\xe1', '\x5f', '\x92',  \
        '\x07', '\xd4', '\x6b', '\x1e', '\xb9', '\xa7'

struct PatchSlotData {
    char tag[PatchSlotTagSize];
    char field[PatchSlotFieldSize];
};

// Initialiser of a program's slot as built: the tag, and a field that says "no package".
#define SETWRIGHT_PATCH_SLOT_INIT {{SETWRIGHT_PATCH_SLOT_TAG_BYTES}, {'-'}}

// The stub size a slot field gives: 0 unless the field begins with "0"; otherwise the
// decimal digits up to the NUL (value = value x 10 + digit, the leading "0" included).
// The walk stops at the end of the field or at the first byte that is not a digit.
inline uint32_t StubSizeFromPatchSlotField(const char* field) {
    if (field[0] != '0') return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < PatchSlotFieldSize && field[i] >= '0' && field[i] <= '9'; ++i)
        value = value * 10 + static_cast<uint32_t>(field[i] - '0');
    return value;
}
