// Dialog templates: the text form (parse and format), base units, module resources.
#include "winapi/ui/dialog_template.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace winapi {

namespace {

// Converts dialog templates between resource-script text and structures, and keeps them per
// module. On the way in, Parser pulls tokens one at a time from Lexer, looks style names up in the
// tables below and builds each DialogTemplate with its items. On the way out, FormatDialogTemplate
// turns style bits back into names from the same tables and writes text the parser reads again.
// Parsed dialogs are merged into a map of shared, read-only ModuleResources guarded by one mutex.
// Separate helpers choose a font's base units and scale dialog units to pixels with them.
struct NamedValue {
    const char* name;
    DWORD value;
};

// Window styles of every window, then the bits whose names depend on the kind of window:
// WS_GROUP and WS_TABSTOP of controls share them with the minimize and maximize boxes of
// top-level windows.
const NamedValue kWindowStyles[] = {
    {"WS_POPUP", WS_POPUP},       {"WS_CHILD", WS_CHILD},       {"WS_MINIMIZE", WS_MINIMIZE},
    {"WS_VISIBLE", WS_VISIBLE},   {"WS_DISABLED", WS_DISABLED}, {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_MAXIMIZE", WS_MAXIMIZE}, {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},     {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},   {"WS_SYSMENU", WS_SYSMENU},   {"WS_THICKFRAME", WS_THICKFRAME},
};
const NamedValue kControlWindowStyles[] = {{"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP}};
const NamedValue kDialogWindowStyles[] = {{"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX}};
const NamedValue kDialogStyles[] = {
    {"DS_ABSALIGN", DS_ABSALIGN}, {"DS_SYSMODAL", DS_SYSMODAL}, {"DS_3DLOOK", DS_3DLOOK},
    {"DS_FIXEDSYS", DS_FIXEDSYS}, {"DS_NOFAILCREATE", DS_NOFAILCREATE}, {"DS_LOCALEDIT", DS_LOCALEDIT},
    {"DS_SETFONT", DS_SETFONT},   {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_NOIDLEMSG", DS_NOIDLEMSG},
    {"DS_SETFOREGROUND", DS_SETFOREGROUND}, {"DS_CONTROL", DS_CONTROL}, {"DS_CENTER", DS_CENTER},
    {"DS_CENTERMOUSE", DS_CENTERMOUSE}, {"DS_CONTEXTHELP", DS_CONTEXTHELP},
};
// Enumerated kinds in the low bits (SS_TYPEMASK, BS_TYPEMASK) and flag bits per class.
const NamedValue kStaticTypes[] = {
    {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
    {"SS_BLACKRECT", SS_BLACKRECT}, {"SS_GRAYRECT", SS_GRAYRECT}, {"SS_WHITERECT", SS_WHITERECT},
    {"SS_BLACKFRAME", SS_BLACKFRAME}, {"SS_GRAYFRAME", SS_GRAYFRAME}, {"SS_WHITEFRAME", SS_WHITEFRAME},
    {"SS_SIMPLE", SS_SIMPLE}, {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP}, {"SS_BITMAP", SS_BITMAP},
    {"SS_ETCHEDHORZ", SS_ETCHEDHORZ}, {"SS_ETCHEDVERT", SS_ETCHEDVERT}, {"SS_ETCHEDFRAME", SS_ETCHEDFRAME},
};
// These bits lie outside SS_TYPEMASK and can be combined with one another and with one kind from
// kStaticTypes.
const NamedValue kStaticFlags[] = {
    {"SS_NOPREFIX", SS_NOPREFIX}, {"SS_NOTIFY", SS_NOTIFY}, {"SS_CENTERIMAGE", SS_CENTERIMAGE},
    {"SS_RIGHTJUST", SS_RIGHTJUST}, {"SS_REALSIZEIMAGE", SS_REALSIZEIMAGE}, {"SS_SUNKEN", SS_SUNKEN},
    {"SS_ENDELLIPSIS", SS_ENDELLIPSIS}, {"SS_PATHELLIPSIS", SS_PATHELLIPSIS},
};
// Kinds left out of this table can't be given by name, but a number works, and NameType leaves
// their bits to be written in hex.
const NamedValue kButtonTypes[] = {
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON}, {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
};
// BS_CENTER has to stay ahead of BS_LEFT and BS_RIGHT: it is both bits together (0x300 = 0x100 |
// 0x200), and NameFlags takes the first entry that fits.
const NamedValue kButtonFlags[] = {
    {"BS_CENTER", BS_CENTER}, {"BS_LEFT", BS_LEFT}, {"BS_RIGHT", BS_RIGHT},
    {"BS_MULTILINE", BS_MULTILINE}, {"BS_NOTIFY", BS_NOTIFY}, {"BS_FLAT", BS_FLAT},
};
// Used for plain and rich edit controls alike, which is why ES_SUNKEN and ES_SAVESEL, styles of
// the rich edit control, stand among the ordinary ones.
const NamedValue kEditFlags[] = {
    {"ES_CENTER", ES_CENTER}, {"ES_RIGHT", ES_RIGHT}, {"ES_MULTILINE", ES_MULTILINE},
    {"ES_UPPERCASE", ES_UPPERCASE}, {"ES_LOWERCASE", ES_LOWERCASE}, {"ES_PASSWORD", ES_PASSWORD},
    {"ES_AUTOVSCROLL", ES_AUTOVSCROLL}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_NOHIDESEL", ES_NOHIDESEL},
    {"ES_OEMCONVERT", ES_OEMCONVERT}, {"ES_READONLY", ES_READONLY}, {"ES_WANTRETURN", ES_WANTRETURN},
    {"ES_NUMBER", ES_NUMBER}, {"ES_SUNKEN", ES_SUNKEN}, {"ES_SAVESEL", ES_SAVESEL},
};
const NamedValue kListFlags[] = {
    {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_NOREDRAW", LBS_NOREDRAW},
    {"LBS_MULTIPLESEL", LBS_MULTIPLESEL}, {"LBS_HASSTRINGS", LBS_HASSTRINGS},
    {"LBS_USETABSTOPS", LBS_USETABSTOPS}, {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
    {"LBS_WANTKEYBOARDINPUT", LBS_WANTKEYBOARDINPUT}, {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL},
    {"LBS_DISABLENOSCROLL", LBS_DISABLENOSCROLL}, {"LBS_NOSEL", LBS_NOSEL},
};
const NamedValue kProgressFlags[] = {{"PBS_SMOOTH", PBS_SMOOTH}, {"PBS_VERTICAL", PBS_VERTICAL}};
const NamedValue kAnimateFlags[] = {
    {"ACS_CENTER", ACS_CENTER}, {"ACS_TRANSPARENT", ACS_TRANSPARENT},
    {"ACS_AUTOPLAY", ACS_AUTOPLAY}, {"ACS_TIMER", ACS_TIMER},
};
const NamedValue kExStyles[] = {
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY},
    {"WS_EX_TOPMOST", WS_EX_TOPMOST}, {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW}, {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE},
    {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE}, {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP},
    {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
    {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
};
// Names understood when parsing but not used when formatting. Most are zero, so no bit could show
// they were meant; LBS_STANDARD is a combination whose parts are named separately by kListFlags
// and kWindowStyles.
const NamedValue kOtherNames[] = {
    {"SS_LEFT", SS_LEFT}, {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"ES_LEFT", ES_LEFT},
    {"WS_OVERLAPPED", WS_OVERLAPPED}, {"LBS_STANDARD", LBS_STANDARD},
};

// Linear search with an exact, case-sensitive match. *value is written only when the name is
// found, so StyleByName can try table after table with the same pointer.
template <size_t N>
bool FindName(const NamedValue (&table)[N], std::string_view name, DWORD* value) {
    for (const auto& e : table) {
        if (name == e.name) {
            *value = e.value;
            return true;
        }
    }
    return false;
}

// The lookup ignores which control or statement the name stands in. Names sharing a bit, such as
// WS_GROUP and WS_MINIMIZEBOX, simply give the same value; telling them apart matters only when
// formatting.
bool StyleByName(std::string_view name, DWORD* value) {
    return FindName(kWindowStyles, name, value) || FindName(kControlWindowStyles, name, value) ||
           FindName(kDialogWindowStyles, name, value) ||
           FindName(kDialogStyles, name, value) || FindName(kStaticTypes, name, value) ||
           FindName(kStaticFlags, name, value) || FindName(kButtonTypes, name, value) ||
           FindName(kButtonFlags, name, value) || FindName(kEditFlags, name, value) ||
           FindName(kListFlags, name, value) || FindName(kProgressFlags, name, value) ||
           FindName(kAnimateFlags, name, value) || FindName(kExStyles, name, value) ||
           FindName(kOtherNames, name, value);
}

// ---- Tokenizer ----
enum class Tok { End, Number, Name, Text, Comma, Bar, Open, Close, Minus, Error };

// The text field holds the name, the unescaped contents of a quoted text or, for Tok::Error, the
// message that Parser::Fail reports. Punctuation leaves it empty.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    long long number = 0;
    int line = 1;
};

// Keeps only a view of the input, so the caller's text must outlive the lexer. Tokens own copies
// of their text and don't depend on it.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // Returns the next token and moves past it. At the end of the input the position no longer
    // changes, so further calls keep giving End. Lexical errors come back as tokens rather than by
    // a separate channel, so the parser meets them where it expected something else.
    Token Next() {
        SkipBlanks();
        Token t;
        // Taken after the blanks are skipped, so the token carries the line it starts on and not
        // the line of the token before.
        t.line = line_;
        if (pos_ >= s_.size()) return t;
        char c = s_[pos_];
        if (c == ',') return Single(t, Tok::Comma);
        if (c == '|') return Single(t, Tok::Bar);
        if (c == '{') return Single(t, Tok::Open);
        if (c == '}') return Single(t, Tok::Close);
        if (c == '-') return Single(t, Tok::Minus);
        if (c == '"') return ReadText(t);
        // The cast matters: the ctype functions are undefined for negative values, which a plain
        // char may hold for bytes above 127.
        if (std::isdigit(static_cast<unsigned char>(c))) return ReadNumber(t);
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = pos_;
            while (pos_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
            t.kind = Tok::Name;
            t.text = std::string(s_.substr(start, pos_ - start));
            return t;
        }
        // A lone '/' ends up here too, since SkipBlanks only consumes it when a second one
        // follows.
        t.kind = Tok::Error;
        t.text = std::string("unexpected character '") + c + "'";
        ++pos_;
        return t;
    }

private:
    Token Single(Token t, Tok k) {
        t.kind = k;
        ++pos_;
        return t;
    }

    // Skips white space and // comments. A comment is skipped up to its newline but not past it,
    // so that the next round of the loop counts the line.
    void SkipBlanks() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
            } else {
                break;
            }
        }
    }

    // Reads an unsigned decimal or 0x number. A leading zero doesn't mean octal: 010 is ten. The
    // sign is a token of its own, which Parser::Integer applies.
    Token ReadNumber(Token t) {
        size_t start = pos_;
        int base = 10;
        if (s_[pos_] == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
            base = 16;
            pos_ += 2;
        }
        long long v = 0;
        // Records whether a digit was seen, so that a bare "0x" is refused instead of being read
        // as zero.
        bool any = false;
        while (pos_ < s_.size()) {
            int d;
            char c = s_[pos_];
            if (c >= '0' && c <= '9') d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else break;
            v = v * base + d;
            // Checked after each digit, so v is at most 0xFFFFFFFF before the next multiplication
            // and can't overflow a long long, however many digits follow.
            if (v > 0xFFFFFFFFLL) {
                t.kind = Tok::Error;
                t.text = "number too large";
                return t;
            }
            any = true;
            ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'L' || s_[pos_] == 'l')) ++pos_;  // 0x10L
        // A letter or digit directly after the number makes the whole a mistake: "12ab" gives "bad
        // number '12a'", the message including the first character that didn't fit. At the end of
        // the input substr just stops short.
        if (!any || (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_])))) {
            t.kind = Tok::Error;
            t.text = "bad number '" + std::string(s_.substr(start, pos_ - start + 1)) + "'";
            return t;
        }
        t.kind = Tok::Number;
        t.number = v;
        return t;
    }

    // Reads a quoted text and undoes its escapes. A quote can be written doubled or with a
    // backslash, so "say ""hi""" and "say \"hi\"" give the same text. Quote() writes the doubled
    // form and must produce only escapes known here.
    Token ReadText(Token t) {
        ++pos_;
        std::string out;
        while (true) {
            // A text can't run over a line end; stopping here keeps a forgotten quote from
            // swallowing the statements that follow.
            if (pos_ >= s_.size() || s_[pos_] == '\n') {
                t.kind = Tok::Error;
                t.text = "text without closing quote";
                return t;
            }
            char c = s_[pos_++];
            if (c == '"') {
                // The first quote is already consumed, so a second one right behind it stands for
                // a quote in the text; anything else means the text has ended.
                if (pos_ < s_.size() && s_[pos_] == '"') {
                    out += '"';
                    ++pos_;
                    continue;
                }
                break;
            }
            if (c == '\\' && pos_ < s_.size()) {
                char e = s_[pos_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    case '\\': out += '\\'; break;
                    case '"': out += '"'; break;
                    default:
                        t.kind = Tok::Error;
                        t.text = std::string("unknown escape \\") + e;
                        return t;
                }
                continue;
            }
            out += c;
        }
        t.kind = Tok::Text;
        t.text = std::move(out);
        return t;
    }

    std::string_view s_;
    size_t pos_ = 0;
    int line_ = 1;
};

// Recursive descent with one token of lookahead in cur_. Each parsing method expects cur_ to be
// the first token of its construct and, on success, leaves it on the first token after. On failure
// it returns false with error_ set, and callers just pass the false up.
class Parser {
public:
    // Loads the first token, which the methods rely on finding in cur_.
    explicit Parser(std::string_view text) : lex_(text) { Advance(); }

    // Reads dialogs until the end of the input; empty text is a success with none. After an error,
    // *out still holds the dialogs completed before it, which is why ParseDialogTemplates passes a
    // vector of its own. The error pointer may be null.
    bool ParseAll(std::vector<DialogTemplate>* out, std::string* error) {
        while (cur_.kind != Tok::End) {
            DialogTemplate d;
            if (!ParseDialog(&d)) break;
            out->push_back(std::move(d));
        }
        if (!error_.empty()) {
            if (error) *error = error_;
            return false;
        }
        return true;
    }

private:
    void Advance() { cur_ = lex_.Next(); }

    bool Fail(const std::string& why) {
        if (error_.empty()) {
            error_ = "line " + std::to_string(cur_.line) + ": " +
                     (cur_.kind == Tok::Error ? cur_.text : why);
        }
        return false;
    }

    bool IsName(const char* name) const { return cur_.kind == Tok::Name && cur_.text == name; }

    bool ExpectComma() {
        if (cur_.kind != Tok::Comma) return Fail("',' expected");
        Advance();
        return true;
    }

    bool Integer(long long* v) {
        bool negative = false;
        if (cur_.kind == Tok::Minus) {
            negative = true;
            Advance();
        }
        if (cur_.kind != Tok::Number) return Fail("number expected");
        *v = negative ? -cur_.number : cur_.number;
        Advance();
        return true;
    }

    // The range covers 16-bit values written either signed or unsigned. The number is stored as
    // written: -1 and 65535 are both accepted but stay different ints.
    bool Int(int* v) {
        long long n = 0;
        if (!Integer(&n)) return false;
        if (n < -32768 || n > 65535) return Fail("number out of range");
        *v = static_cast<int>(n);
        return true;
    }

    bool Text(std::string* s) {
        if (cur_.kind != Tok::Text) return Fail("text in quotes expected");
        *s = cur_.text;
        Advance();
        return true;
    }

    // term ('|' term)*, term = [NOT] name | number. NOT clears bits of the default and of
    // what came before.
    bool Style(DWORD* value) {
        // Works on a copy, so *value keeps the default if a later term fails. With a default of
        // WS_CHILD | WS_VISIBLE (0x50000000), "NOT WS_VISIBLE | WS_GROUP" gives 0x40020000.
        DWORD v = *value;
        while (true) {
            bool negate = false;
            if (IsName("NOT")) {
                negate = true;
                Advance();
            }
            DWORD term;
            if (cur_.kind == Tok::Number) {
                term = static_cast<DWORD>(cur_.number);
                Advance();
            } else if (cur_.kind == Tok::Name) {
                if (!StyleByName(cur_.text, &term)) return Fail("unknown style '" + cur_.text + "'");
                Advance();
            } else {
                return Fail("style expected");
            }
            // Terms apply from left to right, so order counts: "WS_BORDER | NOT WS_BORDER" ends
            // with the bit clear, the reverse order with it set.
            v = negate ? (v & ~term) : (v | term);
            if (cur_.kind != Tok::Bar) break;
            Advance();
        }
        *value = v;
        return true;
    }

    // ICON passes withSize = false because its width and height are optional and it reads them
    // itself.
    bool Rect(DialogItem* item, bool withSize = true) {
        if (!Int(&item->x) || !ExpectComma() || !Int(&item->y)) return false;
        if (!withSize) return true;
        return ExpectComma() && Int(&item->cx) && ExpectComma() && Int(&item->cy);
    }

    // [, style [, exstyle]]
    bool OptionalStyles(DialogItem* item) {
        // The absence of a comma means that the statement ends here, and the styles set by the
        // caller stand as they are.
        if (cur_.kind != Tok::Comma) return true;
        Advance();
        if (!Style(&item->style)) return false;
        if (cur_.kind != Tok::Comma) return true;
        Advance();
        return Style(&item->exStyle);
    }

    // Reads id, DIALOG or DIALOGEX, the rectangle, the optional statements in whatever order they
    // come, and the controls. Both keywords are treated alike; the extra numbers of the extended
    // form are accepted and dropped.
    bool ParseDialog(DialogTemplate* d) {
        long long id = 0;
        if (cur_.kind != Tok::Number) return Fail("dialog id expected");
        // Tested before Integer moves on, so that the message carries the line of the id itself. A
        // negative id has already been refused, as it starts with a minus token.
        if (cur_.number > 65535) return Fail("dialog id out of range (0 to 65535)");
        if (!Integer(&id)) return false;
        d->id = static_cast<int>(id);
        if (!IsName("DIALOG") && !IsName("DIALOGEX")) return Fail("DIALOG expected");
        Advance();
        if (!Int(&d->x) || !ExpectComma() || !Int(&d->y) || !ExpectComma() || !Int(&d->cx) ||
            !ExpectComma() || !Int(&d->cy))
            return false;
        if (cur_.kind == Tok::Comma) {  // help id of DIALOGEX
            Advance();
            long long ignored;
            if (!Integer(&ignored)) return false;
        }
        bool styled = false;
        while (true) {
            if (IsName("STYLE")) {
                Advance();
                // STYLE replaces what was there instead of adding to it, so of two STYLE
                // statements the last one wins. EXSTYLE, by contrast, adds to the value already in
                // exStyle.
                d->style = 0;
                if (!Style(&d->style)) return false;
                styled = true;
            } else if (IsName("EXSTYLE")) {
                Advance();
                if (!Style(&d->exStyle)) return false;
            } else if (IsName("CAPTION")) {
                Advance();
                if (!Text(&d->caption)) return false;
            } else if (IsName("FONT")) {
                Advance();
                if (!Int(&d->pointSize) || !ExpectComma() || !Text(&d->faceName)) return false;
                while (cur_.kind == Tok::Comma) {  // weight, italic, charset of DIALOGEX
                    Advance();
                    long long ignored;
                    if (!Integer(&ignored)) return false;
                }
            } else {
                break;
            }
        }
        // Decided only after the loop, because STYLE may come after the other statements. The flag
        // is needed since an explicit "STYLE 0" must not be taken for a missing one.
        if (!styled) d->style = WS_POPUP | WS_BORDER | WS_SYSMENU;
        // Has to follow the default above, whose assignment would wipe the bit out.
        // FormatDialogTemplate drops the bit again when it writes a FONT of positive size.
        if (d->pointSize > 0) d->style |= DS_SETFONT;
        if (!(IsName("BEGIN") || cur_.kind == Tok::Open)) return Fail("BEGIN expected");
        Advance();
        // Words and braces are interchangeable, and an opening BEGIN may even be closed by '}'.
        while (!(IsName("END") || cur_.kind == Tok::Close)) {
            if (cur_.kind == Tok::End) return Fail("END expected");
            DialogItem item;
            if (!ParseControl(&item)) return false;
            d->items.push_back(std::move(item));
        }
        Advance();
        return true;
    }

    // Each keyword sets class and default style first and then reads its operands, so that the
    // styles in the text modify the defaults. EDITTEXT and LISTBOX take no text; CONTROL names its
    // class and has its style ahead of the rectangle.
    bool ParseControl(DialogItem* item) {
        if (cur_.kind != Tok::Name) return Fail("control statement expected");
        // A copy, since Advance overwrites cur_ and the keyword is still compared further down.
        std::string kw = cur_.text;
        Advance();
        const DWORD base = WS_CHILD | WS_VISIBLE;
        int idValue = 0;
        if (kw == "CONTROL") {
            // Style starts from these bits, so a CONTROL is a visible child unless the text says
            // NOT. ControlStyleText depends on this default and must change with it.
            item->style = base;
            if (!Text(&item->text) || !ExpectComma() || !Int(&idValue) || !ExpectComma()) return false;
            if (!Text(&item->className) || !ExpectComma() || !Style(&item->style) || !ExpectComma() ||
                !Rect(item))
                return false;
            if (cur_.kind == Tok::Comma) {
                Advance();
                if (!Style(&item->exStyle)) return false;
            }
        } else if (kw == "LTEXT" || kw == "CTEXT" || kw == "RTEXT") {
            item->className = WC_STATICA;
            item->style = base | WS_GROUP | (kw == "CTEXT" ? SS_CENTER : kw == "RTEXT" ? SS_RIGHT : SS_LEFT);
            if (!Text(&item->text) || !ExpectComma() || !Int(&idValue) || !ExpectComma() || !Rect(item) ||
                !OptionalStyles(item))
                return false;
        } else if (kw == "PUSHBUTTON" || kw == "DEFPUSHBUTTON") {
            item->className = WC_BUTTONA;
            item->style = base | WS_TABSTOP | (kw == "DEFPUSHBUTTON" ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            if (!Text(&item->text) || !ExpectComma() || !Int(&idValue) || !ExpectComma() || !Rect(item) ||
                !OptionalStyles(item))
                return false;
        } else if (kw == "EDITTEXT" || kw == "LISTBOX") {
            bool edit = kw == "EDITTEXT";
            item->className = edit ? WC_EDITA : WC_LISTBOXA;
            item->style = base | WS_BORDER | (edit ? (WS_TABSTOP | ES_LEFT) : LBS_NOTIFY);
            if (!Int(&idValue) || !ExpectComma() || !Rect(item) || !OptionalStyles(item)) return false;
        } else if (kw == "ICON") {
            item->className = WC_STATICA;
            item->style = base | SS_ICON;
            if (!Text(&item->text) || !ExpectComma() || !Int(&idValue) || !ExpectComma() || !Rect(item, false))
                return false;
            // Without a size, cx and cy keep the values DialogItem gave them. Styles can only
            // follow a size, because the first number after the position is taken as the width.
            if (cur_.kind == Tok::Comma) {
                Advance();
                if (!Int(&item->cx) || !ExpectComma() || !Int(&item->cy) || !OptionalStyles(item)) return false;
            }
        } else {
            return Fail("unknown control statement '" + kw + "'");
        }
        item->id = idValue;
        return true;
    }

    Lexer lex_;
    Token cur_;
    std::string error_;
};

// ---- Formatting ----
std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\"\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Moves flags from *rest to names, so whatever remains is what no table could name. Tables must
// list combinations before their parts: for 0xC00000, WS_CAPTION takes both bits and WS_BORDER no
// longer matches, while 0x800000 alone gives WS_BORDER.
template <size_t N>
void NameFlags(const NamedValue (&table)[N], DWORD* rest, std::vector<std::string>* names) {
    for (const auto& e : table) {
        // An entry must have its full set of bits present. Zero entries are passed over because
        // the mask test would hold for them with every style.
        if (e.value != 0 && (*rest & e.value) == e.value) {
            names->push_back(e.name);
            *rest &= ~e.value;
        }
    }
}

// For fields that hold a number and not independent bits, so the whole field is compared: a static
// type of 3 is SS_ICON, not SS_CENTER with SS_RIGHT. A zero field is the default kind and gets no
// name; an unlisted kind stays in *rest for JoinStyle to write in hex.
template <size_t N>
void NameType(const NamedValue (&table)[N], DWORD mask, DWORD* rest, std::vector<std::string>* names) {
    DWORD type = *rest & mask;
    if (type == 0) return;
    for (const auto& e : table) {
        if (e.value == type) {
            names->push_back(e.name);
            *rest &= ~mask;
            return;
        }
    }
}

// Bits left without a name are added as one hex number, so no style is lost in the text. With
// nothing to write it returns "0", since Parser::Style needs at least one term.
std::string JoinStyle(std::vector<std::string> names, DWORD rest) {
    if (rest != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", rest);
        names.push_back(hex);
    }
    if (names.empty()) return "0";
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += " | ";
        out += names[i];
    }
    return out;
}

// Writes the style relative to the default of CONTROL, a visible child. A centred static text with
// 0x50020001 becomes "SS_CENTER | WS_GROUP", and the child and visible bits appear only as NOT
// when they are missing.
std::string ControlStyleText(const DialogItem& item) {
    std::vector<std::string> names;
    DWORD rest = item.style;
    bool child = rest & WS_CHILD;
    bool visible = rest & WS_VISIBLE;
    rest &= ~(WS_CHILD | WS_VISIBLE);
    // The class decides which table applies, because the low bits are reused: 1 is SS_CENTER for a
    // static, BS_DEFPUSHBUTTON for a button and LBS_NOTIFY for a list box.
    switch (ControlKindOfClass(item.className)) {
        case ControlKind::Static:
            NameType(kStaticTypes, SS_TYPEMASK, &rest, &names);
            NameFlags(kStaticFlags, &rest, &names);
            break;
        case ControlKind::Button:
            NameType(kButtonTypes, BS_TYPEMASK, &rest, &names);
            NameFlags(kButtonFlags, &rest, &names);
            break;
        case ControlKind::Edit:
        case ControlKind::RichEdit:
            NameFlags(kEditFlags, &rest, &names);
            break;
        case ControlKind::ListBox: NameFlags(kListFlags, &rest, &names); break;
        case ControlKind::ProgressBar: NameFlags(kProgressFlags, &rest, &names); break;
        case ControlKind::Animation: NameFlags(kAnimateFlags, &rest, &names); break;
        case ControlKind::Other: break;
    }
    std::vector<std::string> windowNames;
    NameFlags(kWindowStyles, &rest, &windowNames);
    NameFlags(kControlWindowStyles, &rest, &windowNames);
    names.insert(names.end(), windowNames.begin(), windowNames.end());
    // A hex remainder that JoinStyle puts after these terms can't undo them, as both bits were
    // removed from rest above.
    if (!child) names.push_back("NOT WS_CHILD");
    if (!visible) names.push_back("NOT WS_VISIBLE");
    return JoinStyle(names, rest);
}

std::string ExStyleText(DWORD exStyle) {
    std::vector<std::string> names;
    DWORD rest = exStyle;
    NameFlags(kExStyles, &rest, &names);
    return JoinStyle(names, rest);
}

// Guards the map returned by Resources(); hold it for every use of the map. The ModuleResources
// objects are const and are read without it.
std::mutex g_resourcesMutex;
std::map<HINSTANCE, std::shared_ptr<const ModuleResources>>& Resources() {
    // Never destroyed: the program's exit clean-up withdraws a module's resources from an
    // exit handler, which may run after the static destructors of objects made later.
    static auto* m = new std::map<HINSTANCE, std::shared_ptr<const ModuleResources>>;
    return *m;
}

}  // namespace

// Compares whole names without regard to case, as Windows does for class names. An unknown class
// gives Other, for which ControlStyleText writes class-specific bits in hex.
ControlKind ControlKindOfClass(std::string_view className) {
    auto is = [&](const char* n) {
        // The length is compared first, which also keeps the loop from reading past the end of n.
        if (className.size() != std::strlen(n)) return false;
        for (size_t i = 0; i < className.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(className[i])) != std::tolower(static_cast<unsigned char>(n[i])))
                return false;
        }
        return true;
    };
    if (is("Static")) return ControlKind::Static;
    if (is("Button")) return ControlKind::Button;
    if (is("Edit")) return ControlKind::Edit;
    if (is("ListBox")) return ControlKind::ListBox;
    if (is("msctls_progress32")) return ControlKind::ProgressBar;
    if (is("SysAnimate32")) return ControlKind::Animation;
    if (is("RICHEDIT") || is("RichEdit20A")) return ControlKind::RichEdit;
    return ControlKind::Other;
}

// All or nothing: *out is touched only when the entire text parsed, and the new dialogs are then
// appended to what it already held.
bool ParseDialogTemplates(std::string_view text, std::vector<DialogTemplate>* out, std::string* error) {
    std::vector<DialogTemplate> parsed;
    Parser p(text);
    if (!p.ParseAll(&parsed, error)) return false;
    for (auto& d : parsed) out->push_back(std::move(d));
    return true;
}

// Writes one normal form: each control becomes a CONTROL statement with its style spelled out,
// whichever keyword it was read from. Parsing the result goes through the same defaults, so what
// they imply can be left out here.
std::string FormatDialogTemplate(const DialogTemplate& d) {
    std::string out = std::to_string(d.id) + " DIALOG " + std::to_string(d.x) + ", " + std::to_string(d.y) +
                      ", " + std::to_string(d.cx) + ", " + std::to_string(d.cy) + "\n";
    {
        std::vector<std::string> names;
        DWORD rest = d.style;
        if (d.pointSize > 0) rest &= ~DS_SETFONT;  // implied by FONT
        NameFlags(kDialogStyles, &rest, &names);
        NameFlags(kWindowStyles, &rest, &names);
        NameFlags(kDialogWindowStyles, &rest, &names);
        // Written even when the style is 0, because ParseDialog would give a dialog without STYLE
        // the popup, border and system menu bits.
        out += "STYLE " + JoinStyle(names, rest) + "\n";
    }
    if (d.exStyle) out += "EXSTYLE " + ExStyleText(d.exStyle) + "\n";
    if (!d.caption.empty()) out += "CAPTION " + Quote(d.caption) + "\n";
    // Any FONT statement the text had (a size of 0 or below sets no DS_SETFONT but keeps its face).
    if (d.pointSize != 0 || !d.faceName.empty())
        out += "FONT " + std::to_string(d.pointSize) + ", " + Quote(d.faceName) + "\n";
    out += "BEGIN\n";
    for (const auto& item : d.items) {
        out += "    CONTROL " + Quote(item.text) + ", " + std::to_string(item.id) + ", " + Quote(item.className) +
               ", " + ControlStyleText(item) + ", " + std::to_string(item.x) + ", " + std::to_string(item.y) +
               ", " + std::to_string(item.cx) + ", " + std::to_string(item.cy);
        if (item.exStyle) out += ", " + ExStyleText(item.exStyle);
        out += "\n";
    }
    out += "END\n";
    return out;
}

// The face must match exactly, including case; any other name gives 2.
int InternalLeadingOfFace(std::string_view faceName) { return faceName == "MS UI Gothic" ? 0 : 2; }

// Tries three sources in turn: a fixed 8 by 16 for a size of 0 or below, the table for an exact
// face and size, and a computed estimate for the rest.
DialogBaseUnits BaseUnitsOfFont(std::string_view faceName, int pointSize) {
    // The fonts of the templates keep the base units they have on a 96-dpi Windows screen;
    // other faces take those of a sans-serif font of the size asked for.
    DialogBaseUnits b;
    if (pointSize <= 0) {
        b.cx = 8;  // the system font
        b.cy = 16;
        return b;
    }
    // MS UI Gothic at 9 points shows why the table comes first: it has a height of 12, where the
    // formula below would give 14.
    struct Known {
        const char* face;
        int points, cx, cy;
    } known[] = {
        {"MS Sans Serif", 8, 6, 13}, {"MS Shell Dlg", 8, 6, 13}, {"MS Shell Dlg 2", 8, 6, 13},
        {"Tahoma", 8, 6, 13},        {"MS UI Gothic", 9, 6, 12}, {"MS Sans Serif", 10, 7, 16},
    };
    for (const auto& k : known) {
        if (k.points == pointSize && faceName == k.face) {
            b.cx = k.cx;
            b.cy = k.cy;
            return b;
        }
    }
    // Points times 96/72 are pixels, and 12/10 is the 1.2; adding 360, half the divisor 720, does
    // the rounding. For 12 points: (13824 + 360) / 720 = 19.
    b.cy = (pointSize * 96 * 12 + 36 * 10) / (72 * 10);  // cell height: 1.2 em, rounded
    // Scales the width in the ratio 6 to 13 of the 8-point fonts above, rounded to nearest: a
    // height of 19 gives (114 + 6) / 13 = 9.
    b.cx = (b.cy * 6 + 6) / 13;
    if (b.cx < 1) b.cx = 1;
    return b;
}

// A horizontal unit is a quarter of the base width. Halves round away from zero, and negative
// values are handled through their magnitude so that both signs mirror: with a base of 6, 7 units
// are 10.5 and give 11, and -7 gives -11.
int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base) {
    long long v = static_cast<long long>(units) * base.cx;
    return static_cast<int>(v >= 0 ? (v + 2) / 4 : -((-v + 2) / 4));
}

// A vertical unit is an eighth of the base height, rounded the same way: 14 units with a base of
// 13 are 182 / 8 = 22.75, giving 23.
int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base) {
    long long v = static_cast<long long>(units) * base.cy;
    return static_cast<int>(v >= 0 ? (v + 4) / 8 : -((-v + 4) / 8));
}

// Replaces the module's whole set; a null pointer removes the entry. Callers that fetched the
// earlier set keep it alive through their own shared_ptr.
void SetModuleResources(HINSTANCE module, std::shared_ptr<const ModuleResources> resources) {
    std::lock_guard<std::mutex> lock(g_resourcesMutex);
    if (resources) Resources()[module] = std::move(resources);
    else Resources().erase(module);
}

// Returns null for a module without resources. The pointer is copied under the lock, so the set
// stays valid for the caller even if it is replaced or withdrawn afterwards.
std::shared_ptr<const ModuleResources> GetModuleResources(HINSTANCE module) {
    std::lock_guard<std::mutex> lock(g_resourcesMutex);
    auto it = Resources().find(module);
    return it == Resources().end() ? nullptr : it->second;
}

// Builds a new set instead of changing the current one, which other holders may be reading. If the
// text doesn't parse, the module's resources stay as they were.
bool AddDialogTemplates(HINSTANCE module, std::string_view text, std::string* error) {
    std::vector<DialogTemplate> dialogs;
    if (!ParseDialogTemplates(text, &dialogs, error)) return false;
    auto merged = std::make_shared<ModuleResources>();
    // Starts from a full copy, so everything else in the module's resources is carried over; a
    // module without any starts empty.
    if (auto old = GetModuleResources(module)) *merged = *old;
    // A dialog whose id is already present replaces the old one, and of two with the same id in
    // one text the later wins.
    for (auto& d : dialogs) merged->dialogs[d.id] = std::move(d);
    SetModuleResources(module, merged);
    return true;
}

}  // namespace winapi
