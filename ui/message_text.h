// The message catalogue: every user-visible text by message id, from the string table of
// the resource module (ResourceModule), with the uninstall wording and the package kind
// word put in.
//
// Ids: 11000-11074 install wording (and texts of both directions), 12000-12072 the
// uninstall twins of the install ids 1000 lower, 13001-13055 shared texts, 14000 the
// README of the uninstall data folder. Every text is written for an Extrakit.
#pragma once
#include "winapi/types.h"

// Size of each of the four result slots, terminating NUL included.
constexpr int MessageSlotSize = 512;
constexpr int MessageSlotCount = 4;

// The text of id in one of four rotating slots: valid until four further calls (the
// fifth call after it reuses its slot). Never null; an id the module lacks gives an
// empty text.
//   - While UninstallMode is not 0, an id below 12000 is looked up 1000 higher first;
//     the id itself serves when that text is absent.
//   - For ids below 14000, "Extrakit" in any letter case (also inside longer words) is
//     replaced by "Rollupkit" when RollupkitPackage is set, else by "Mendkit" when
//     MendkitPackage is set. The scan steps over double-byte characters of the machine
//     code page whole, so no replacement starts inside one.
//   - A text longer than 511 bytes, or one that would grow beyond that by the
//     replacement, is cut at a character boundary before the piece that does not fit.
// Without a loaded resource module (tools and tests that run the lower subsystems
// without the start-up step) the text is the id itself, "#11008", so that a report
// still names its message.
const char* LoadMessageText(winapi::DWORD id);
