// The console back end: the windows as text on a terminal, answers read from standard
// input by lines.
//
// Every visible top-level window is a block of lines: its caption, then its visible
// controls from top to bottom (texts, edits, list boxes as numbered lines, progress bars
// as bars of '#'). On a terminal the blocks are redrawn in place with ANSI sequences; when
// the output is not a terminal, a line is printed only when its text changes, without any
// escape sequence (a log a test or a user can read).
//
// When the program waits for input, the active window is asked in turn for its editable
// fields (an edit reads a line, an empty line keeps the proposal; a list box reads the
// numbers of the lines to select) and then for a button: "[1] OK  [2] Cancel", answered by
// number, mnemonic letter or caption; an empty line presses the default button. The end of
// input answers every later wait as the close box would; Ctrl-C arrives as the system
// close command of the active window (a second Ctrl-C before it was handled ends the
// process as usual).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <sstream>

#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi::ui {

namespace {

// Set by the signal handler and cleared by TakeInterrupt; volatile sig_atomic_t is the type a
// handler may write portably. It belongs to the process, not to one back end object.
volatile sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) {
    // The flag is still set, so the program has not yet taken the first Ctrl-C. SIGINT is blocked
    // while its handler runs, so the raised signal arrives when the handler returns, now with the
    // default action that ends the process.
    if (g_interrupted) {
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
        return;
    }
    g_interrupted = 1;
    SignalInput();
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s) {
    for (char& c : s) {
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters and stay as they are; changing
        // one could break its sequence.
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Columns a UTF-8 text takes on a terminal (wide East Asian characters take two).
int Columns(const std::string& utf8) {
    int cols = 0;
    // Escape sequences take no columns. Each is skipped from ESC to its first letter, so "\x1b[1m"
    // ends at the m.
    bool inEscape = false;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (inEscape) {
            if (std::isalpha(c)) inEscape = false;
            ++i;
            continue;
        }
        if (c == 0x1B) {
            inEscape = true;
            ++i;
            continue;
        }
        unsigned cp = c;
        int len = 1;
        // The lead byte gives the length and the top bits, and each further byte adds six bits. E4
        // B8 AD gives 0x4, then 0x138, then 0x4E2D, which lies in the range 0x2E80 to 0xA4CF and
        // so counts two columns.
        if (c >= 0xF0) { len = 4; cp = c & 0x07; }
        else if (c >= 0xE0) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xC0) { len = 2; cp = c & 0x1F; }
        for (int k = 1; k < len && i + static_cast<size_t>(k) < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(len);
        bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
        cols += wide ? 2 : 1;
    }
    return cols;
}

// One line of the picture. key and part together identify it from one picture to the next, so that
// log output can tell a changed line from a new one.
struct Line {
    HWND key = nullptr;
    int part = 0;
    std::string text;  // UTF-8
};

// Null means that the icon has no text form, and the caller then prints no line for it.
const char* StockIconTag(StockIcon s) {
    switch (s) {
        case StockIcon::Hand: return "(x)";
        case StockIcon::Question: return "(?)";
        case StockIcon::Exclamation: return "(!)";
        case StockIcon::Asterisk: return "(i)";
        default: return nullptr;
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    // Starts with one empty line, so the result is never empty and out.back() is valid. Blank
    // lines at the end are dropped: "a\r\nb\n\n" gives "a" and "b".
    std::vector<std::string> out(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') continue;
        if (c == '\n') {
            out.emplace_back();
            continue;
        }
        out.back() += c == '\t' ? ' ' : c;
    }
    while (out.size() > 1 && out.back().empty()) out.pop_back();
    return out;
}

class ConsoleBackend final : public Backend {
public:
    ConsoleBackend(int in, int out) : in_(in), out_(out) {
        // Output and input are tested apart, because either may be redirected: tty_ decides on
        // redrawing and formats, inTty_ on echo.
        tty_ = isatty(out_);
        inTty_ = isatty(in_);
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: a read waiting for a line ends with EINTR
        // Keeps the handler found here so that the destructor can put it back.
        sigaction(SIGINT, &sa, &previous_);
    }

    ~ConsoleBackend() override { sigaction(SIGINT, &previous_, nullptr); }

    UiBackendKind Kind() const override { return UiBackendKind::Console; }

    void Changed(Window* w, Change change) override {
        // Just marks the picture as stale; drawing waits for Poll or Wait, so a burst of changes
        // costs one redraw.
        dirty_ = true;
        // Forgets how far the questions had come, so that a later window with the same handle
        // value would start at its first field.
        if (change == Change::Destroyed && fieldsAsked_ == w->handle) fieldsAsked_ = nullptr;
    }

    void Beep(UINT) override {
        // The bell is a control character, which has no place in a log.
        if (tty_) Write("\a");
    }

    void Poll() override {
        TakeInterrupt();
        // A terminal is redrawn at most once in 50 ms here. dirty_ stays set when a redraw is held
        // back, so a later Poll catches up. The unsigned difference stays right when the tick
        // count wraps past zero.
        if (dirty_ && (!tty_ || GetTickCount() - lastDraw_ >= 50)) Render();
    }

    bool Wait() override {
        // A pending Ctrl-C comes before any question: its close command has been posted, so there
        // is input to handle already.
        if (TakeInterrupt()) return true;
        // Draws without the 50 ms limit of Poll, since the user must see the current state before
        // being asked.
        Render();
        if (eof_) return AnswerWaitAsClose();
        Window* top = ActiveInputWindow();
        if (!top) return AnswerWaitAsClose();
        return Interact(top);
    }

private:
    bool TakeInterrupt() {
        if (!g_interrupted) return false;
        // Cleared before the close command is posted, so a Ctrl-C from here on counts as a new
        // first one.
        g_interrupted = 0;
        Window* top = ActiveInputWindow();
        if (!top) {
            // Without a window ready for input, the last of the top-level windows gets the close
            // command. With no window at all the Ctrl-C is used up and the answer is false.
            auto all = TopLevelWindows();
            if (!all.empty()) top = all.back().get();
        }
        if (top) PostInput(top->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (tty_) {
            // Leaves the line on which the terminal may have echoed the key, and counts the row so
            // that the next redraw goes up far enough.
            Write("\n");
            ++rows_;
        }
        return top != nullptr;
    }

    void Write(const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            // write may take just a part of the data or be interrupted by a signal, so the loop
            // goes on from where it stopped. Any other failure drops the rest without a report.
            ssize_t n = write(out_, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    int TerminalColumns() const {
        struct winsize ws;
        // The width is asked anew each time, so a resized terminal counts from the next use; 80
        // columns stand in when the size is unknown.
        if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
        return 80;
    }

    // Terminal rows a line takes on a terminal of cols columns.
    static int RowsOf(const std::string& utf8, int cols) {
        int c = Columns(utf8);
        // Rounds up: 80 columns on a terminal of 80 take one row, 81 take two. An empty line still
        // takes one.
        return c == 0 ? 1 : (c + cols - 1) / cols;
    }

    // ---- Building the picture ----

    std::string Utf8(const std::string& ansi) const { return AnsiToUtf8(ansi); }

    std::string RichLine(const std::vector<RichRun>& runs) const {
        std::string out;
        for (const auto& r : runs) {
            std::string t = Utf8(r.text);
            if (tty_) {
                std::string on;
                if (r.bold) on += "\x1b[1m";
                if (r.italic) on += "\x1b[3m";
                if (r.underline) on += "\x1b[4m";
                // Each formatted run ends with a reset, so its format cannot leak into the next
                // run.
                out += on.empty() ? t : on + t + "\x1b[0m";
            } else {
                // In a log, marks replace the formats, underline innermost and bold outermost: a
                // bold underlined x becomes *_x_*.
                if (r.underline) t = "_" + t + "_";
                if (r.italic) t = "/" + t + "/";
                if (r.bold) t = "*" + t + "*";
                out += t;
            }
        }
        return out;
    }

    void RichLines(Window* w, std::vector<Line>* out) const {
        // Split the runs at paragraph ends, keeping each piece's format.
        std::vector<std::vector<RichRun>> lines(1);
        for (const auto& run : w->rich.runs) {
            size_t start = 0;
            // The index goes one past the last character so that the piece after the last line end
            // is stored too. A run without a line end leaves its line open for the next run:
            // "a\nb" followed by "c" gives the lines "a" and "bc".
            for (size_t i = 0; i <= run.text.size(); ++i) {
                if (i == run.text.size() || run.text[i] == '\n') {
                    if (i > start) {
                        RichRun piece = run;
                        piece.text = run.text.substr(start, i - start);
                        for (char& c : piece.text) {
                            if (c == '\t') c = ' ';
                        }
                        lines.back().push_back(piece);
                    }
                    if (i < run.text.size()) lines.emplace_back();
                    start = i + 1;
                }
            }
        }
        while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
        int part = 0;
        for (const auto& l : lines) out->push_back(Line{w->handle, part++, "  " + RichLine(l)});
    }

    std::string Bar(const Window* w) const {
        long range = static_cast<long>(w->pbMax) - w->pbMin;
        long done = static_cast<long>(w->pbPos) - w->pbMin;
        // An empty or reversed range shows 0% and avoids a division by zero.
        int percent = range > 0 ? static_cast<int>(done * 100 / range) : 0;
        int cells = tty_ ? 30 : 10;
        if (!tty_) percent = percent / 10 * 10;  // a file gets one line per tenth
        // Position 90 of 0 to 200 is 45%: a terminal fills 45 * 30 / 100 = 13 of 30 cells, while a
        // log rounds down to 40% and fills 4 of 10.
        int filled = percent * cells / 100;
        std::string bar = "  [" + std::string(static_cast<size_t>(filled), '#') +
                          std::string(static_cast<size_t>(cells - filled), tty_ ? ' ' : '-') + "] ";
        char pct[8];
        std::snprintf(pct, sizeof pct, "%3d%%", percent);
        return bar + pct;
    }

    void ControlLines(Window* c, std::vector<Line>* out) const {
        switch (c->kind) {
            case ControlKind::Static: {
                DWORD type = c->style & SS_TYPEMASK;
                if (type == SS_ICON) {
                    IconObject* icon = IconOf(c->image);
                    if (const char* tag = icon ? StockIconTag(icon->stock) : nullptr) out->push_back(Line{c->handle, 0, tag});
                    return;
                }
                // Other static types, such as frames and bitmaps, have no text and add no line.
                if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_SIMPLE &&
                    type != SS_LEFTNOWORDWRAP)
                    return;
                std::string text = (c->style & SS_NOPREFIX) ? c->text : StripMnemonic(c->text);
                int part = 0;
                if (text.empty()) return;
                for (const auto& l : SplitLines(text)) out->push_back(Line{c->handle, part++, Utf8(l)});
                return;
            }
            case ControlKind::Edit: {
                if (c->style & ES_MULTILINE) {
                    int part = 0;
                    if (c->text.empty()) return;
                    for (const auto& l : SplitLines(c->text)) out->push_back(Line{c->handle, part++, "  " + Utf8(l)});
                    return;
                }
                // A password field shows one mask character for each byte of its text, so the text
                // itself reaches neither screen nor log.
                std::string shown = c->passwordChar ? std::string(c->text.size(), c->passwordChar) : Utf8(c->text);
                out->push_back(Line{c->handle, 0, "  [" + shown + "]"});
                return;
            }
            case ControlKind::RichEdit: RichLines(c, out); return;
            case ControlKind::ListBox: {
                bool multi = c->MultipleSelection();
                for (size_t i = 0; i < c->items.size(); ++i) {
                    // The mark shows the selection, and the number before it is the one AskList
                    // accepts, counted from 1.
                    bool sel = c->ItemSelected(i);
                    std::string mark = multi ? (sel ? "[x] " : "[ ] ") : (sel ? "> " : "  ");
                    char num[16];
                    std::snprintf(num, sizeof num, "%3d. ", static_cast<int>(i + 1));
                    out->push_back(Line{c->handle, static_cast<int>(i), "  " + std::string(num) + mark + Utf8(c->items[i].text)});
                }
                return;
            }
            case ControlKind::ProgressBar: out->push_back(Line{c->handle, 0, Bar(c)}); return;
            default: return;
        }
    }

    static void VisibleControls(Window* parent, std::vector<Window*>* out) {
        for (auto& c : parent->children) {
            if (!c->Visible()) continue;
            // A dialog inside a window is not listed itself; its visible controls join the same
            // flat list. Skipping a hidden dialog hides its controls too, whatever their own
            // state.
            if (c->isDialog) VisibleControls(c.get(), out);
            else out->push_back(c.get());
        }
    }

    // Top to bottom, then left to right; an icon comes before the texts beside it.
    static LONG SortTop(Window* w) {
        RECT r = ScreenRect(w);
        bool icon = w->kind == ControlKind::Static && (w->style & SS_TYPEMASK) == SS_ICON;
        // Moves an icon up by its own height for sorting. An icon from 20 to 52 sorts as -12 and
        // so comes before a text beside it whose top is 10.
        return icon ? r.top - (r.bottom - r.top) : r.top;
    }
    static void SortVisually(std::vector<Window*>* controls) {
        // Controls at the same place keep their order in the window, which keeps the order of
        // lines and questions the same from call to call.
        std::stable_sort(controls->begin(), controls->end(), [](Window* a, Window* b) {
            LONG ta = SortTop(a), tb = SortTop(b);
            if (ta != tb) return ta < tb;
            return ScreenRect(a).left < ScreenRect(b).left;
        });
    }

    std::vector<Line> Picture() const {
        std::vector<Line> lines;
        for (auto& top : TopLevelWindows()) {
            if (!top->Visible()) continue;
            // Part -1 sets the caption apart from the lines of controls, which count from 0.
            if (!top->text.empty()) lines.push_back(Line{top->handle, -1, "== " + Utf8(top->text) + " =="});
            std::vector<Window*> controls;
            VisibleControls(top.get(), &controls);
            SortVisually(&controls);
            for (Window* c : controls) ControlLines(c, &lines);
        }
        return lines;
    }

    void Render() {
        dirty_ = false;
        lastDraw_ = GetTickCount();
        std::vector<Line> lines = Picture();
        if (tty_) {
            std::vector<std::string> texts;
            for (auto& l : lines) texts.push_back(l.text);
            // Equal texts alone are not enough to skip the redraw: when rows_ is larger, prompts
            // or messages stand below the picture and have to be wiped.
            if (texts == screen_ && rows_ == drawnRows_) return;
            std::string out;
            // Goes up over the picture and everything written below it, then erases to the end of
            // the screen. Left out at 0 rows, since terminals take a count of 0 in this sequence
            // as 1.
            if (rows_ > 0) out += "\r\x1b[" + std::to_string(rows_) + "A";
            out += "\r\x1b[J";
            int rows = 0, cols = TerminalColumns();
            for (auto& t : texts) {
                out += t + "\n";
                rows += RowsOf(t, cols);
            }
            Write(out);
            screen_ = std::move(texts);
            // Both counts start equal again; rows_ then grows with each prompt and message.
            rows_ = drawnRows_ = rows;
            return;
        }
        std::map<std::pair<HWND, int>, std::string> now;
        std::string out;
        for (auto& l : lines) {
            auto key = std::make_pair(l.key, l.part);
            auto it = printed_.find(key);
            // Prints a line when it is new or its text differs from the last picture; unchanged
            // lines stay silent.
            if (it == printed_.end() || it->second != l.text) out += l.text + "\n";
            now[key] = l.text;
        }
        // Replaces the old map instead of adding to it, so a line that vanishes and comes back
        // later is printed again.
        printed_ = std::move(now);
        if (!out.empty()) Write(out);
    }

    // ---- Asking ----

    // Prints a prompt and reads one line; false at the end of input or on Ctrl-C.
    bool Ask(const std::string& prompt, std::string* answer, bool secret = false) {
        Write(prompt);
        termios saved{};
        // If the terminal settings cannot be read, nothing is changed, because there would be
        // nothing to restore.
        bool echoOff = secret && inTty_ && tcgetattr(in_, &saved) == 0;
        if (echoOff) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(in_, TCSANOW, &quiet);
        }
        bool ok = ReadLine(answer);
        if (echoOff) {
            // Restored whether or not a line was read, so Ctrl-C at a password prompt does not
            // leave the terminal mute. The user's Enter was not echoed either, hence the line end
            // written next.
            tcsetattr(in_, TCSANOW, &saved);
            Write("\n");
        }
        if (tty_) rows_ += RowsOf(prompt + (secret ? std::string() : *answer), TerminalColumns());
        else if (!ok) Write("\n");
        else if (!inTty_) Write((secret ? std::string(answer->size(), '*') : *answer) + "\n");  // a log shows the answer
        // The prompt now stands below the picture, so the next draw must look at it again.
        dirty_ = true;
        return ok;
    }

    bool ReadLine(std::string* line) {
        line->clear();
        while (true) {
            // One read may bring several lines. The rest stays in buffer_ for later calls: after
            // "a\nb\n" arrives at once, the second call returns "b" without reading.
            size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                *line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line->empty() && line->back() == '\r') line->pop_back();
                return true;
            }
            char chunk[512];
            ssize_t n = read(in_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                // Only Ctrl-C ends the wait for a line; another signal just restarts the read.
                if (g_interrupted) return false;
                continue;
            }
            if (n <= 0) {
                if (!buffer_.empty()) {  // a last line without its line end
                    *line = buffer_;
                    buffer_.clear();
                    return true;
                }
                // Set at the end of input and on a read error alike. From then on Wait asks no
                // more questions and answers each request as a close.
                eof_ = true;
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

    // The input was cut off: by Ctrl-C (the close command is posted) or by its end.
    bool Interrupted() {
        if (TakeInterrupt()) return true;
        return AnswerWaitAsClose();
    }

    // One numbered answer together with the message that is posted to target when it is picked.
    struct Choice {
        std::string label;  // UTF-8, without '&'
        char mnemonic = 0;
        HWND target = nullptr;
        UINT message = 0;
        WPARAM wParam = 0;
    };

    bool AskEdit(Window* e, bool* posted) {
        while (true) {
            std::string current = e->passwordChar ? std::string(e->text.size(), e->passwordChar) : Utf8(e->text);
            std::string answer;
            if (!Ask("  Enter a text [" + current + "]: ", &answer, e->passwordChar != 0)) return false;
            // An empty line keeps the text; *posted stays false, so Interact goes straight on to
            // the next field.
            if (answer.empty()) return true;
            // The terminal delivers UTF-8, while the controls hold ANSI text; characters outside
            // the code page become '?'.
            std::string text = Utf8ToAnsi(answer);
            // The typed text passes the control's own filter before it is set; a refusal repeats
            // the question and leaves the control unchanged.
            if (!FilterUserText(e, &text)) {
                Write("  Only digits, please.\n");
                if (tty_) ++rows_;
                continue;
            }
            UserSetEditText(e, text);
            *posted = true;
            return true;
        }
    }

    bool AskList(Window* l, bool* posted) {
        // A list without lines offers nothing to select, so it is passed over without a question.
        if (l->items.empty()) return true;
        bool multi = l->MultipleSelection();
        while (true) {
            std::string current;
            for (size_t i = 0; i < l->items.size(); ++i) {
                if (l->ItemSelected(i)) current += (current.empty() ? "" : " ") + std::to_string(i + 1);
            }
            std::string answer;
            std::string prompt = multi ? "  Select lines (numbers separated by blanks) [" : "  Select a line [";
            if (!Ask(prompt + current + "]: ", &answer)) return false;
            answer = Trim(answer);
            if (answer.empty()) return true;
            std::vector<int> chosen;
            std::istringstream in(answer);
            std::string word;
            bool bad = false;
            while (in >> word) {
                for (char& c : word) {
                    if (c == ',') c = ' ';
                }
                char* end = nullptr;
                long n = std::strtol(word.c_str(), &end, 10);
                // The whole word must be a number of an existing line: "3x", 0 and a number past
                // the last line are refused, and then none of the answer is used.
                if (!end || *end || n < 1 || n > static_cast<long>(l->items.size())) {
                    bad = true;
                    break;
                }
                chosen.push_back(static_cast<int>(n - 1));
            }
            if (bad || chosen.empty() || (!multi && chosen.size() != 1)) {
                Write(multi ? "  Answer with line numbers, please.\n" : "  Answer with one line number, please.\n");
                if (tty_) ++rows_;
                continue;
            }
            if (multi) {
                for (size_t i = 0; i < l->items.size(); ++i) {
                    bool want = std::find(chosen.begin(), chosen.end(), static_cast<int>(i)) != chosen.end();
                    if (want != l->items[i].selected) PostInput(l->handle, WMX_LISTSETSEL, i, want ? 1 : 0);
                }
            } else {
                PostInput(l->handle, WMX_LISTSETSEL, static_cast<WPARAM>(chosen[0]), 1);
            }
            *posted = true;
            return true;
        }
    }

    bool Interact(Window* top) {
        std::vector<Window*> controls;
        VisibleControls(top, &controls);
        SortVisually(&controls);
        // fieldsAsked_ and nextField_ remember the progress between calls, because Interact
        // returns after each change. Another window starts again at its first field.
        if (fieldsAsked_ != top->handle) {
            fieldsAsked_ = top->handle;
            nextField_ = 0;
        }
        std::vector<Window*> fields;
        for (Window* c : controls) {
            // The list is rebuilt at each call, so a field the program has just enabled or
            // disabled is judged by its present state.
            if (!ReallyEnabled(c)) continue;
            if ((c->kind == ControlKind::Edit && !(c->style & ES_READONLY)) ||
                (c->kind == ControlKind::ListBox && !(c->style & LBS_NOSEL)))
                fields.push_back(c);
        }
        while (nextField_ < fields.size()) {
            // Counted on before asking, so the field is not asked again when the next Wait comes
            // back here after a change.
            Window* c = fields[nextField_++];
            bool posted = false;
            bool ok = c->kind == ControlKind::Edit ? AskEdit(c, &posted) : AskList(c, &posted);
            if (!ok) return Interrupted();
            // The program sees a field's change (it may fill the next field or enable a
            // button) before the next question.
            if (posted) return true;
        }
        // Buttons and clickable texts come first, then the extra entries of the system menu. The
        // number of the first group is kept in buttons, as the default button is looked for in
        // that group alone.
        std::vector<Choice> choices;
        for (Window* c : controls) {
            if (!ReallyEnabled(c)) continue;
            if (c->IsPushButton()) {
                choices.push_back(Choice{Utf8(StripMnemonic(c->text)), MnemonicOf(c->text), c->handle, BM_CLICK, 0});
            } else if (c->kind == ControlKind::Static && (c->style & SS_NOTIFY) && !c->text.empty() &&
                       (c->style & SS_TYPEMASK) <= SS_RIGHT) {
                // A static text with SS_NOTIFY acts as a link, so it is offered like a button but
                // with a click message of its own.
                choices.push_back(Choice{Utf8(StripMnemonic(c->text)), 0, c->handle, WMX_STATICCLICK, 0});
            }
        }
        size_t buttons = choices.size();
        if (top->systemMenu) {
            for (const auto& item : top->systemMenu->items) {
                // The system's own commands, such as SC_CLOSE, have ids from 0xF000 up. Leaving
                // them out keeps just the entries added to the menu, for example an About line.
                bool standard = item.id >= 0xF000;
                if (standard || (item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) || item.text.empty()) continue;
                choices.push_back(Choice{Utf8(StripMnemonic(item.text)), 0, top->handle, WM_SYSCOMMAND, item.id});
            }
        }
        // A window with nothing to press could never be answered, so the wait ends as a close.
        if (choices.empty()) return AnswerWaitAsClose();
        std::string prompt;
        for (size_t i = 0; i < choices.size(); ++i) {
            // A bar marks where the buttons end and the menu entries begin: "[1] OK  [2] Cancel  |
            // [3] About".
            if (i) prompt += i == buttons ? "  | " : "  ";
            prompt += "[" + std::to_string(i + 1) + "] " + choices[i].label;
        }
        while (true) {
            std::string answer;
            if (!Ask(prompt + "\n> ", &answer)) return Interrupted();
            // The prompt holds a line end of its own, and RowsOf does not count the row it adds.
            if (tty_) ++rows_;
            int pick = Pick(choices, buttons, Trim(answer), top);
            if (pick < 0) {
                Write("  Answer with one of the numbers, please.\n");
                if (tty_) ++rows_;
                continue;
            }
            const Choice& c = choices[static_cast<size_t>(pick)];
            PostInput(c.target, c.message, c.wParam, 0);
            // Makes the next wait ask the fields again, even on the same window, since the button
            // may have brought up other contents.
            fieldsAsked_ = nullptr;
            return true;
        }
    }

    int Pick(const std::vector<Choice>& choices, size_t buttons, const std::string& answer, Window* top) {
        if (answer.empty()) {
            // The default button: the focused push button, else the dialog's default.
            Window* focus = Find(GetFocus());
            for (size_t i = 0; i < buttons; ++i) {
                // The focused control counts only if it is a push button among the choices; a
                // focused edit leaves the decision to the dialog.
                if (focus && choices[i].target == focus->handle && focus->IsPushButton()) return static_cast<int>(i);
            }
            LRESULT def = SendMessageA(top->handle, DM_GETDEFID, 0, 0);
            // The reply carries a marker in its high word and the id of the default button in its
            // low word. Without the marker there is no default, and an empty answer gives -1, so
            // the question is repeated.
            if (HIWORD(def) == DC_HASDEFID) {
                for (size_t i = 0; i < buttons; ++i) {
                    Window* b = Find(choices[i].target);
                    if (b && b->id == LOWORD(def)) return static_cast<int>(i);
                }
            }
            return -1;
        }
        char* end = nullptr;
        long n = std::strtol(answer.c_str(), &end, 10);
        // Numbers are tried before letters and captions, so a button whose caption is "2" is
        // reached by its place in the list when that number exists.
        if (end && !*end && n >= 1 && n <= static_cast<long>(choices.size())) return static_cast<int>(n - 1);
        std::string lower = Lower(answer);
        if (lower.size() == 1) {
            for (size_t i = 0; i < choices.size(); ++i) {
                // A mnemonic of 0 means that the choice has none, as with system menu entries.
                // When two choices share a letter, the first one wins.
                if (choices[i].mnemonic && choices[i].mnemonic == lower[0]) return static_cast<int>(i);
            }
        }
        for (size_t i = 0; i < choices.size(); ++i) {
            std::string label = Lower(choices[i].label);
            // A caption matches without case, and its closing dots may be left out: "browse" picks
            // "Browse...".
            if (label == lower || (label.size() > 3 && label.substr(label.size() - 3) == "..." &&
                                   label.substr(0, label.size() - 3) == lower))
                return static_cast<int>(i);
        }
        return -1;
    }

    int in_, out_;
    bool tty_ = false, inTty_ = false;
    bool eof_ = false;
    // Starts true so that the first Poll or Wait draws.
    bool dirty_ = true;
    DWORD lastDraw_ = 0;
    // Input read but not yet handed out as lines.
    std::string buffer_;
    // The texts last drawn on a terminal; a log uses printed_ instead.
    std::vector<std::string> screen_;
    int rows_ = 0;       // terminal rows written since the picture's first line
    int drawnRows_ = 0;  // rows of the picture itself
    std::map<std::pair<HWND, int>, std::string> printed_;
    HWND fieldsAsked_ = nullptr;
    size_t nextField_ = 0;
    struct sigaction previous_;
};

}  // namespace

std::unique_ptr<Backend> MakeConsoleBackend(int inputFd, int outputFd) {
    // The descriptors stay the caller's: the back end does not close them, so they must remain
    // open while it is in use.
    return std::make_unique<ConsoleBackend>(inputFd, outputFd);
}

}  // namespace winapi::ui
