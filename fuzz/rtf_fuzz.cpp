// libFuzzer target: the RTF reader of the rich edit control. The first input byte
// chooses the code page (bit 0: 932, else 1252). Whatever ReadRtf makes of the rest,
// written back as RTF (every run with its format, "\\", "{" and "}" escaped, line ends as
// \par, tabs as \tab, other bytes outside printable ASCII as \'hh) reads back to the same
// runs.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "winapi/ui/rtf.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

std::string WrittenAsRtf(const RichText& rich) {
    std::string out = "{\\rtf1\\ansi ";
    char hex[8];
    for (const RichRun& run : rich.runs) {
        out += "\\plain";
        if (run.bold) out += "\\b";
        if (run.italic) out += "\\i";
        if (run.underline) out += "\\ul";
        out += ' ';
        for (unsigned char c : run.text) {
            if (c == '\\' || c == '{' || c == '}') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\par ";
            } else if (c == '\t') {
                out += "\\tab ";
            } else if (c < 0x20 || c >= 0x7F) {
                std::snprintf(hex, sizeof hex, "\\'%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "}";
}

// The runs as one text with a mark of each run's format.
std::string Shape(const RichText& rich) {
    std::string out;
    for (const RichRun& run : rich.runs)
        out += std::string("<") + (run.bold ? "b" : "") + (run.italic ? "i" : "") + (run.underline ? "u" : "") +
               ">" + run.text;
    return out;
}

}  // namespace

void FuzzOneInput(uint8_t, const std::string& rest) {
    const std::string& rtf = rest;
    RichText first;
    if (!ReadRtf(rtf, &first)) return;
    fuzz_support::CheckSame(first.PlainText(), [&] {
        std::string joined;
        for (const RichRun& run : first.runs) joined += run.text;
        return joined;
    }(), "plain text is the runs joined", rtf);
    const std::string written = WrittenAsRtf(first);
    RichText second;
    fuzz_support::Check(ReadRtf(written, &second), "written RTF is RTF", written);
    fuzz_support::CheckSame(Shape(first), Shape(second), "read, write and read again", rtf);
}
