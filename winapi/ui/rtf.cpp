// The RTF reader of the rich edit control.
#include "winapi/ui/rtf.h"

#include <cctype>
#include <cstring>

#include "winapi/system.h"

namespace winapi {

namespace {

// Destinations whose content is not document text.
const char* const kSkippedDestinations[] = {
    "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr",
    "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "fldinst", "listtable",
    "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "themedata",
    "colorschememapping", "latentstyles", "datastore", "filetbl", "pgdsctbl", "mmathPr",
    "bkmkstart", "bkmkend", "comment", "annotation", "atnid", "atnauthor", "author", "operator",
    "title", "subject", "keywords", "doccomm", "company", "userprops", "nonshppict", "blipuid",
    "shppict", "wgrffmtfilter", "pnseclvl", "pntext", "pntxta", "pntxtb", "falt", "panose",
    "leveltext", "levelnumbers", "printim", "template", "expandedcolortbl",
};

// Compares exactly, case included. ControlSequence acts on the answer just for the first control
// word after an opening brace, so a listed word later in a group has no effect.
bool IsSkippedDestination(const std::string& word) {
    for (const char* d : kSkippedDestinations) {
        if (word == d) return true;
    }
    return false;
}

// What an opening brace saves and its closing brace restores. As skip is part of it, a group
// nested in a skipped destination starts out skipped too, and text resumes when the destination's
// own group closes.
struct State {
    bool bold = false, italic = false, underline = false;
    bool skip = false;
    int unicodeSkip = 1;
};

// Reads the text once from front to back without copying it, so the viewed characters must outlive
// the reader.
class Reader {
public:
    Reader(std::string_view s, RichText* out) : s_(s), out_(out) {}

    void Run() {
        // The caller checked the "{\rtf" start; the outer group is read as any other.
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '{') {
                ++pos_;
                // The current state is saved but not reset, so the group inherits it: "{\b a{\i
                // b}c}" gives bold a, bold italic b, bold c.
                stack_.push_back(st_);
                pendingDestination_ = true;
            } else if (c == '}') {
                ++pos_;
                if (stack_.empty()) return;  // end of the document
                st_ = stack_.back();
                stack_.pop_back();
                pendingDestination_ = false;
                // The outermost group has closed, which leaves whatever follows it unread.
                if (stack_.empty()) return;
            } else if (c == '\\') {
                ++pos_;
                ControlSequence();
            } else if (c == '\r' || c == '\n') {
                // A raw line break is no text and leaves pendingDestination_ set, so a destination
                // word may stand on the line after its brace.
                ++pos_;
            } else {
                ++pos_;
                pendingDestination_ = false;
                Emit(std::string(1, c));
            }
        }
    }

private:
    void Emit(const std::string& text) {
        if (st_.skip) return;
        if (pendingUnicodeSkip_ > 0) {  // the fallback characters of a \u
            // One call uses up one fallback character, whether it carries a plain byte, a \'hh
            // byte or the text of a control word.
            --pendingUnicodeSkip_;
            return;
        }
        EmitDirect(text);
    }

    // A text that must not be swallowed by a \u fallback count (the \u character itself).
    void EmitDirect(const std::string& text) {
        if (st_.skip) return;
        AppendRichText(out_, text, st_.bold, st_.italic, st_.underline);
    }

    // Answers -1 for a character that is no hex digit, which keeps it apart from the digit 0.
    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The typographic byte is used just where the machine's code page is 1252; in another code
    // page the same byte may be a different character, so plain ASCII stands in.
    std::string Cp1252OrAscii(unsigned char cp1252, const char* ascii) {
        if (GetACP() == 1252) return std::string(1, static_cast<char>(cp1252));
        return ascii;
    }

    // Called with pos_ just past the backslash; leaves it past the whole sequence, its parameter
    // and its delimiter.
    void ControlSequence() {
        if (pos_ >= s_.size()) return;
        char c = s_[pos_];
        // The flag is taken and cleared before anything else, so that no later control in the
        // group can be read as its destination.
        bool wasPending = pendingDestination_;
        pendingDestination_ = false;
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
                case '\\': case '{': case '}': Emit(std::string(1, c)); break;
                case '~': Emit(" "); break;
                case '_': Emit("-"); break;
                case '-': break;  // optional hyphen
                case '*':
                    // The skip lasts until the closing brace brings back the saved state, whatever
                    // word follows the star.
                    if (wasPending) st_.skip = true;  // an ignorable destination
                    break;
                case '\'': {
                    int hi = pos_ < s_.size() ? HexDigit(s_[pos_]) : -1;
                    int lo = pos_ + 1 < s_.size() ? HexDigit(s_[pos_ + 1]) : -1;
                    // The digits are consumed only as a valid pair: \'e9 gives 14 * 16 + 9 = 233,
                    // while in \'4z the "4z" is left to be read as text.
                    if (hi >= 0 && lo >= 0) {
                        pos_ += 2;
                        Emit(std::string(1, static_cast<char>(hi * 16 + lo)));
                    }
                    break;
                }
                // With "\r\n" the first character gives the break and Run drops the second, so one
                // line end is not counted twice.
                case '\r': case '\n': Emit("\n"); break;  // "\" before a line end is \par
                default: break;
            }
            return;
        }
        std::string word;
        while (pos_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[pos_]))) word += s_[pos_++];
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        if (pos_ < s_.size() && s_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
            hasParam = true;
            // The test comes before the multiplication, so the value stays at or below 999999999
            // and fits a 32-bit long. Further digits are still consumed, or they would turn up as
            // text.
            if (param < 100000000) param = param * 10 + (s_[pos_] - '0');
            ++pos_;
        }
        if (negative) param = -param;
        // One space is taken and no more: in "\b  x" the second space is text.
        if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

        if (wasPending && IsSkippedDestination(word)) {
            st_.skip = true;
            return;
        }
        // A bare \b or \b1 switches the format on, \b0 switches it off.
        bool on = !hasParam || param != 0;
        if (word == "par" || word == "line" || word == "sect" || word == "page") Emit("\n");
        else if (word == "tab") Emit("\t");
        else if (word == "b") st_.bold = on;
        else if (word == "i") st_.italic = on;
        else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw") st_.underline = on;
        else if (word == "ulnone") st_.underline = false;
        else if (word == "plain") st_.bold = st_.italic = st_.underline = false;
        else if (word == "uc") st_.unicodeSkip = hasParam && param >= 0 ? static_cast<int>(param) : 1;
        else if (word == "u" && hasParam) {
            // The parameter is a signed 16-bit number, so codes from 0x8000 up arrive negative:
            // -4064 + 65536 = 61472, which is 0xF020.
            long code = param < 0 ? param + 65536 : param;
            std::string utf8;
            if (code < 0x80) utf8 = std::string(1, static_cast<char>(code));
            else if (code < 0x800) {
                // Two UTF-8 bytes: 0xE9 becomes C3 A9.
                utf8 += static_cast<char>(0xC0 | (code >> 6));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                // Three UTF-8 bytes: 0x20AC becomes E2 82 AC.
                utf8 += static_cast<char>(0xE0 | (code >> 12));
                utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (code & 0x3F));
            }
            EmitDirect(code < 0x80 ? utf8 : Utf8ToAnsi(utf8));
            pendingUnicodeSkip_ = st_.unicodeSkip;
        } else if (word == "bin" && hasParam) {
            size_t n = param > 0 ? static_cast<size_t>(param) : 0;
            // The raw bytes may hold braces or backslashes and must be jumped unread. Comparing
            // with what remains, instead of adding first, keeps a large count from passing the
            // end.
            pos_ = n > s_.size() - pos_ ? s_.size() : pos_ + n;
        } else if (word == "emdash") Emit(Cp1252OrAscii(0x97, "-"));
        else if (word == "endash") Emit(Cp1252OrAscii(0x96, "-"));
        else if (word == "lquote") Emit(Cp1252OrAscii(0x91, "'"));
        else if (word == "rquote") Emit(Cp1252OrAscii(0x92, "'"));
        else if (word == "ldblquote") Emit(Cp1252OrAscii(0x93, "\""));
        else if (word == "rdblquote") Emit(Cp1252OrAscii(0x94, "\""));
        else if (word == "bullet") Emit(Cp1252OrAscii(0x95, "*"));
        // every other word (fonts, sizes, colours, paragraph layout) changes no text
    }

    std::string_view s_;
    RichText* out_;
    size_t pos_ = 0;
    State st_;
    // One saved state for each open group.
    std::vector<State> stack_;
    bool pendingDestination_ = false;
    int pendingUnicodeSkip_ = 0;
};

}  // namespace

std::string RichText::PlainText() const {
    std::string s;
    for (const auto& r : runs) s += r.text;
    return s;
}

// Empty text adds no run, and text in the last run's format extends that run. A rich text built
// through here alone therefore has no empty runs and no two neighbours of the same format.
void AppendRichText(RichText* rich, std::string_view text, bool bold, bool italic, bool underline) {
    if (text.empty()) return;
    if (!rich->runs.empty()) {
        RichRun& last = rich->runs.back();
        if (last.bold == bold && last.italic == italic && last.underline == underline) {
            last.text.append(text);
            return;
        }
    }
    RichRun run;
    run.text = std::string(text);
    run.bold = bold;
    run.italic = italic;
    run.underline = underline;
    rich->runs.push_back(std::move(run));
}

bool ReadRtf(std::string_view rtf, RichText* out) {
    // Cleared before the check, so a refused text leaves an empty result and not the previous
    // document.
    out->runs.clear();
    if (rtf.size() < 5 || rtf[0] != '{' || rtf[1] != '\\') return false;
    if (std::tolower(static_cast<unsigned char>(rtf[2])) != 'r' ||
        std::tolower(static_cast<unsigned char>(rtf[3])) != 't' ||
        std::tolower(static_cast<unsigned char>(rtf[4])) != 'f')
        return false;
    Reader(rtf, out).Run();
    return true;
}

}  // namespace winapi
