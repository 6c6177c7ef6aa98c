// LoadMessageText: the message catalogue of the resource module.
#include "ui/message_text.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/process_state.h"
#include "platform/run_log.h"
#include "winapi/resources.h"
#include "winapi/system.h"

namespace {

char MessageSlots[MessageSlotCount][MessageSlotSize];
int NextMessageSlot = 0;

constexpr char CatalogueKindWord[] = "Extrakit";
constexpr size_t CatalogueKindWordLength = sizeof CatalogueKindWord - 1;

// Puts kindWord in place of every "Extrakit" of the slot's text.
void SubstituteKindWord(char* slot, const char* kindWord) {
    // A separate buffer is needed because the words differ in length: "Rollupkit" has nine bytes
    // against eight, so writing in place would overwrite text not yet read.
    char work[MessageSlotSize];
    const size_t limit = MessageSlotSize - 1;
    const size_t wordLength = std::strlen(kindWord);
    size_t out = 0;
    size_t i = 0;
    while (slot[i] != '\0') {
        const unsigned char c = static_cast<unsigned char>(slot[i]);
        // Tested before the word match because a trail byte can equal an ASCII letter. A lead byte
        // right before the NUL is copied singly below, so the scan cannot step past the end.
        if (winapi::IsDBCSLeadByte(c) && slot[i + 1] != '\0') {
            if (out + 2 > limit) break;
            work[out++] = slot[i];
            work[out++] = slot[i + 1];
            i += 2;
            continue;
        }
        // The length check keeps the comparison from reading beyond the NUL into leftovers of an
        // earlier message.
        if (strnlen(slot + i, CatalogueKindWordLength) == CatalogueKindWordLength &&
            winapi::EqualNoCase(std::string_view(slot + i, CatalogueKindWordLength), CatalogueKindWord)) {
            // With "Rollupkit", out = 502 still fits (511), while 503 ends the text before the
            // word.
            if (out + wordLength > limit) break;
            std::memcpy(work + out, kindWord, wordLength);
            out += wordLength;
            i += CatalogueKindWordLength;
            continue;
        }
        if (out + 1 > limit) break;
        work[out++] = slot[i++];
    }
    work[out] = '\0';
    std::memcpy(slot, work, out + 1);
}

}  // namespace

const char* LoadMessageText(winapi::DWORD id) {
    const char* kindWord = RollupkitPackage ? "Rollupkit" : MendkitPackage ? "Mendkit" : nullptr;
    char* slot = MessageSlots[NextMessageSlot];
    // Clears the slot's previous message, so a failed load leaves an empty text.
    slot[0] = '\0';
    if (!ResourceModule) {
        std::snprintf(slot, MessageSlotSize, "#%u", static_cast<unsigned>(id));
    } else {
        // In uninstall mode 11002 tries 12002 first, while 13019 is loaded directly.
        if (UninstallMode != 0 && id < 12000) {
            if (winapi::LoadStringA(ResourceModule, id + 1000, slot, MessageSlotSize) == 0)
                winapi::LoadStringA(ResourceModule, id, slot, MessageSlotSize);
        } else {
            winapi::LoadStringA(ResourceModule, id, slot, MessageSlotSize);
        }
        if (kindWord && id < 14000) SubstituteKindWord(slot, kindWord);
    }
    // Comes after the substitution, so the id is noted with the final wording.
    NoteMessageText(slot, id);  // lets a message box name the id in the run log
    NextMessageSlot = (NextMessageSlot + 1) % MessageSlotCount;
    return slot;
}
