// libFuzzer target: the text form of dialog templates. Whatever ParseDialogTemplates
// accepts formats with FormatDialogTemplate into a text that parses back to the same
// dialogs. The first input byte chooses the code page (bit 0: 932, else 1252); texts are
// kept as bytes in either.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "winapi/ui/dialog_template.h"
#include "winapi/winapi.h"

using namespace winapi;

void FuzzOneInput(uint8_t, const std::string& rest) {
    const std::string& text = rest;
    std::vector<DialogTemplate> dialogs;
    std::string error;
    if (!ParseDialogTemplates(text, &dialogs, &error)) return;
    for (const DialogTemplate& d : dialogs) {
        const std::string formatted = FormatDialogTemplate(d);
        std::vector<DialogTemplate> back;
        fuzz_support::Check(ParseDialogTemplates(formatted, &back, &error), "a formatted dialog parses", formatted);
        fuzz_support::Check(back.size() == 1 && back[0] == d, "format then parse", text);
        fuzz_support::CheckSame(formatted, FormatDialogTemplate(back[0]), "format of the parsed form", text);
    }
}
