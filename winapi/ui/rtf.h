// A small reader of Rich Text Format, for the rich edit control: paragraphs and line
// breaks, bold, italic and underline, tabs, "\'hh" bytes, "\uN" characters, and every
// destination that holds no text of the document (font and colour tables, style sheets,
// document information, pictures, objects, "{\*...}") skipped.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace winapi {

struct RichRun {
    std::string text;  // ANSI of the machine code page; '\n' ends a paragraph, '\t' a tab
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct RichText {
    std::vector<RichRun> runs;
    std::string PlainText() const;  // the runs' texts joined
};

// Reads an RTF document; text outside any group and after the last brace is ignored, an
// unbalanced document keeps what was read. Answers false when the text is not RTF (it
// does not begin with "{\rtf").
bool ReadRtf(std::string_view rtf, RichText* out);

// Appends text with a format to a rich text, joining it to the last run of that format.
void AppendRichText(RichText* rich, std::string_view text, bool bold, bool italic, bool underline);

}  // namespace winapi
