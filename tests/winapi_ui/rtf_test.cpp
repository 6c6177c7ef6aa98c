// The RTF reader of the rich edit.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "winapi/ui/rtf.h"

using namespace winapi;

namespace {

// The bracket is written for every run, plain ones too, so the result shows where runs begin as
// well as their format. Two neighbouring runs of equal format that were left unjoined would read
// "[]a[]b" and fail against "[]ab".
std::string Describe(const RichText& r) {
    // Each run as its text in brackets with its format letters: [b|i|u]text.
    std::string out;
    for (const auto& run : r.runs) {
        out += "[";
        if (run.bold) out += "b";
        if (run.italic) out += "i";
        if (run.underline) out += "u";
        out += "]" + run.text;
    }
    return out;
}

TEST(RtfReader, FormatsParagraphsAndEscapes) {
    testing_support::TempMachine machine;  // code page 1252
    struct Case {
        const char* rtf;
        const char* runs;
    } cases[] = {
        {"{\\rtf1 plain}", "[]plain"},
        {"{\\rtf1\\ansi Read \\b bold\\b0  and \\i italic\\i0 .\\par Next}", "[]Read [b]bold[] and [i]italic[].\nNext"},
        {"{\\rtf1 \\ul under\\ulnone  \\b\\i both\\plain  none}", "[u]under[] [bi]both[] none"},
        {"{\\rtf1 a{\\b inner}b}", "[]a[b]inner[]b"},
        {"{\\rtf1 col1\\tab col2\\line x}", "[]col1\tcol2\nx"},
        {"{\\rtf1 caf\\'e9 \\{x\\} back\\\\slash}", "[]caf\xe9 {x} back\\slash"},
        {"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue255;}{\\*\\generator w;}\\f0 text}", "[]text"},
        {"{\\rtf1{\\info{\\title T}{\\author A}}{\\*\\unknowndest skipped}shown}", "[]shown"},
        {"{\\rtf1\\uc1 x\\u8364?y}", "[]x\x80y"},
        {"{\\RTF1 upper}", "[]upper"},
        {"{\\rtf1 \\lquote q\\rquote  \\emdash  line1\r\nline2}", "[]\x91q\x92 \x97 line1line2"},
        {"{\\rtf1 unbalanced {\\b bold", "[]unbalanced [b]bold"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so runs of an earlier text cannot show up in a later one.
        RichText r;
        ASSERT_TRUE(ReadRtf(c.rtf, &r)) << c.rtf;
        EXPECT_EQ(Describe(r), c.runs) << c.rtf;
    }
}

TEST(RtfReader, RefusesTextThatIsNotRtf) {
    RichText r;
    // The signature has to stand at the very first byte, so even one blank before it is refused.
    // The next text stops in the middle of the signature.
    EXPECT_FALSE(ReadRtf(" {\\rtf1 leading blank}", &r));
    EXPECT_FALSE(ReadRtf("{\\rt", &r));
    EXPECT_FALSE(ReadRtf("plain text", &r));
}

}  // namespace
