// An EDITSTREAM reader over a text in memory, for the rich edits of the window tests and
// of the demo program: each call hands out as much of the rest as the buffer holds.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "winapi/ui/windows.h"

namespace ui_test {

struct TextSource {
    const char* text;
    size_t left;
};

inline winapi::DWORD ReadTextSource(winapi::DWORD_PTR cookie, winapi::LPBYTE buffer, winapi::LONG size,
                                    winapi::LONG* done) {
    auto* source = reinterpret_cast<TextSource*>(cookie);
    size_t n = std::min(static_cast<size_t>(size), source->left);
    std::memcpy(buffer, source->text, n);
    source->text += n;
    source->left -= n;
    *done = static_cast<winapi::LONG>(n);
    return 0;
}

}  // namespace ui_test
