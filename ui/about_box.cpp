// The About box of the frame's system menu, in its plain form: the program's name and
// version in a message box owned by the frame. The full box (bitmap, legal notice and the
// package's certificate) takes its place with the About box's own page.
#include <cstdio>

#include "platform/shared_blocks.h"
#include "ui/frame.h"
#include "ui/ui.h"

using namespace winapi;

void ShowAboutBox(HWND owner) {
    char caption[256];
    std::snprintf(caption, sizeof caption, "%s", LoadMessageText(11000));
    char text[512];
    int n = std::snprintf(text, sizeof text, "%s\n", caption);
    if (n < 0 || n >= static_cast<int>(sizeof text)) n = 0;
    FormatMessageText(text + n, sizeof text - static_cast<size_t>(n), LoadMessageText(11027),
                      reinterpret_cast<intptr_t>(PackStateProgramVersion), 0, 0);
    MessageBoxA(owner, text, caption, MB_OK | MB_ICONINFORMATION);
}
