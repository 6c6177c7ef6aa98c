// The gui back end: the windows drawn with FLTK under X11, in the classic Windows look.
//
// Every top-level window is an undecorated FLTK window that draws its own frame and
// caption (with the minimize and close boxes and the system menu), so that its geometry
// is the one the window model computes (frame and caption sizes of GetSystemMetrics)
// whatever window manager runs, or none. Child dialogs are groups inside it; controls
// are widgets placed at their rectangles. All of it runs on the program's one thread: the
// message calls pump FLTK (PeekMessage checks, GetMessage waits), and a user's actions
// are posted as messages, so that dialog procedures run from the program's own loops.
#include "winapi/ui/ui_internal.h"  // before FLTK: its headers may pull in X macros

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "winapi/system.h"

namespace winapi::ui {

// MakeGuiBackend calls this before it constructs the back end and gives up when it answers false.
bool OpenGuiDisplay(std::string* why);
// The constructor of GuiBackend hands this descriptor to SetInputSource, and the destructor takes
// it back with -1.
int GuiDisplayFd();

namespace {

constexpr int kFrame = 3;     // SM_CXDLGFRAME
// DrawCaption fills one row less than this, 18 rows, and the mouse test in TopWindow::handle uses
// the same 18.
constexpr int kCaption = 19;  // SM_CYCAPTION

Fl_Color Rgb(COLORREF c) { return fl_rgb_color(GetRValue(c), GetGValue(c), GetBValue(c)); }
Fl_Color Face() { return fl_rgb_color(192, 192, 192); }
Fl_Color Shadow() { return fl_rgb_color(128, 128, 128); }
Fl_Color Light() { return fl_rgb_color(223, 223, 223); }
Fl_Color White() { return fl_rgb_color(255, 255, 255); }
Fl_Color Black() { return fl_rgb_color(0, 0, 0); }
Fl_Color Navy() { return fl_rgb_color(0, 0, 128); }

// The window model holds ANSI bytes while FLTK draws and measures UTF-8, so a text must be
// converted before it goes to an fl_ call.
std::string U8(const std::string& ansi) { return AnsiToUtf8(ansi); }

// Text as a static control or a multi-line edit shows it: CR LF, a lone LF and a lone CR
// each end a line, and no CR is ever drawn (FLTK would show it as "^M"). In code page
// 932 neither byte occurs inside a double-byte character, so bytes are compared alone.
std::string DisplayLines(const std::string& text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    // A CR before an LF is dropped because the LF follows anyway; any other CR becomes an LF.
    // "a\r\nb\rc" gives "a\nb\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
    }
    return out;
}

// The other way, for what is typed into a multi-line edit: every line ends with CR LF.
std::string WindowsLines(const std::string& text) {
    // Expects text without CR, as DisplayLines leaves it: a text that already had CR LF would come
    // out with two CRs on each line.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// "Small Fonts", the narrow face of small print, and "MS Sans Serif", in a condensed
// sans-serif face whose letters are as narrow, so that texts laid out for them keep their
// width. Four styles, as FLTK numbers its own faces; after the Japanese ones.
constexpr Fl_Font kNarrowFaces = FL_FREE_FONT + 8;

// Registers the faces on first use. The first character of a name is FLTK's style mark (blank, B,
// I, P for both), and the order makes adding FL_BOLD or FL_ITALIC to the first face land on the
// right one.
Fl_Font NarrowFace() {
    static const bool registered = [] {
        const char* const names[] = {" DejaVu Sans Condensed", "BDejaVu Sans Condensed",
                                     "IDejaVu Sans Condensed", "PDejaVu Sans Condensed"};
        // FLTK keeps the pointer it is given and does not copy the name, so the names must be
        // literals or otherwise outlive it.
        for (int i = 0; i < 4; ++i) Fl::set_font(kNarrowFaces + i, names[i]);
        return true;
    }();
    (void)registered;
    return kNarrowFaces;
}

// The result of mapping a LOGFONTA to FLTK. Underline is carried separately since an FLTK face has
// none; the drawing code adds the line itself.
struct FontChoice {
    Fl_Font face = FL_HELVETICA;
    int size = 11;
    bool underline = false;
};

FontChoice ChooseFont(const LOGFONTA& lf) {
    FontChoice f;
    // A positive height is a cell, so 10/12 of it is taken as the character height: 16 gives 13.
    // Zero means the default of 11.
    f.size = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight > 0 ? std::max(6, lf.lfHeight * 10 / 12) : 11;
    std::string face = lf.lfFaceName;
    // A negative height is the character height without internal leading. The faces drawn
    // here have about two pixels of it; a dialog face with less (the Japanese one has none,
    // and the templates give its lines just its character height) is drawn that much
    // smaller, so that its text fits the same lines.
    constexpr int kDrawnFaceLeading = 2;
    // For "MS Sans Serif" at -11 the leading is 2, so the size stays 11. For "MS UI Gothic" at -12
    // it is 0, so the size drops to 10. Six is the floor.
    if (lf.lfHeight < 0) f.size = std::max(6, f.size - (kDrawnFaceLeading - InternalLeadingOfFace(face)));
    Fl_Font base = FL_HELVETICA;
    if (face.find("Courier") != std::string::npos || face == "Fixedsys" || face == "Terminal") base = FL_COURIER;
    else if (face.find("Times") != std::string::npos || face == "Serif") base = FL_TIMES;
    // "MS Sans Serif", the dialogs' face, is as narrow as the condensed face: the texts
    // the templates lay out for it fit their controls in it (in the wide face the last
    // words of a line fall off).
    else if (face == "Small Fonts" || face == "MS Sans Serif") base = NarrowFace();
    // Works for each base chosen above, because its four styles lie next to each other in the
    // order plain, bold, italic, both.
    if (lf.lfWeight >= 600) base += FL_BOLD;
    if (lf.lfItalic) base += FL_ITALIC;
    f.face = base;
    f.underline = lf.lfUnderline != 0;
    return f;
}

// EffectiveFont resolves the window, dialog and default fonts in turn, so a window without a font
// of its own still gets its dialog's.
FontChoice FontOfWindow(const Window* w) {
    FontObject* f = FontOf(EffectiveFont(w));
    return f ? ChooseFont(f->lf) : FontChoice{};
}

// Sets FLTK's one current font, on which fl_width, fl_height and fl_draw depend. It must be called
// before measuring or drawing, and FitFontTo after it.
void UseFont(const FontChoice& f) { fl_font(f.face, f.size); }

// The 16-pixel vertical scroll bar along the right edge (ending at x) of a scrolling
// control: shown with *position kept within what can scroll when needed (page of total
// units visible, line units per arrow click), else hidden with *position back at 0.
void PlaceVerticalScrollBar(Fl_Scrollbar* bar, bool needed, int right, int top, int height, int* position,
                            int page, int total, int line) {
    // Resetting the position matters: content that has shrunk to fit would otherwise stay shifted
    // with no bar to bring it back.
    if (!needed) {
        *position = 0;
        bar->hide();
        return;
    }
    bar->resize(right - 16, top, 16, height);
    *position = std::clamp(*position, 0, std::max(0, total - page));
    // The total is raised to the page when the content is shorter, so a bar that is shown
    // regardless has a slider filling it. With 30 rows and a page of 10, positions run from 0 to
    // 20.
    bar->value(*position, page, 0, std::max(total, page));
    bar->linesize(line);
    bar->show();
}

// Japanese text. FLTK draws a string in one font and takes no glyphs from others, and the
// dialog faces have none for the characters of code page 932 beyond ASCII; a string with
// such characters is drawn in a Japanese face instead (the VL Gothic fonts). Four styles
// of the proportional face, then four of the fixed one, as FLTK numbers its own faces.
constexpr Fl_Font kJapaneseFaces = FL_FREE_FONT;

Fl_Font JapaneseFace(Fl_Font face) {
    static const bool registered = [] {
        const char* const names[] = {" VL PGothic", "BVL PGothic", "IVL PGothic", "PVL PGothic",
                                     " VL Gothic",  "BVL Gothic",  "IVL Gothic",  "PVL Gothic"};
        for (int i = 0; i < 8; ++i) Fl::set_font(kJapaneseFaces + i, names[i]);
        return true;
    }();
    (void)registered;
    // A face that is already Japanese must be returned as it is; mapped again, a fixed one would
    // no longer equal FL_COURIER below and would turn proportional.
    if (face >= kJapaneseFaces && face < kJapaneseFaces + 8) return face;
    int style = face & 3;  // FL_BOLD, FL_ITALIC
    // FLTK numbers faces in groups of four, so the low two bits are the style. Bold Courier is
    // group FL_COURIER with style 1 and becomes the sixth name, "BVL Gothic".
    return kJapaneseFaces + ((face & ~3) == FL_COURIER ? 4 : 0) + style;
}

// Whether a UTF-8 text has a character from U+3000 on (CJK, kana, full- and half-width
// forms): only the lead bytes of those are 0xE3 or more.
bool NeedsJapaneseFace(const std::string& utf8) {
    for (unsigned char c : utf8)
        if (c >= 0xE3) return true;
    return false;
}

// Switches the current font to its Japanese face when the text needs it.
void FitFontTo(const std::string& utf8) {
    // Changes the current font and leaves it changed. A loop that draws several texts must call
    // UseFont again before each, or the Japanese face carries over to the next.
    if (NeedsJapaneseFace(utf8)) fl_font(JapaneseFace(fl_font()), fl_size());
}

// Position of a window relative to its top-level window's rectangle.
void Geometry(Window* w, int* x, int* y, int* wd, int* ht) {
    // FLTK places a widget relative to its window, not to the group it is in, so even a control on
    // a nested page is measured from the top-level rectangle.
    RECT s = ScreenRect(w);
    RECT t = ScreenRect(TopLevelOf(w));
    *x = s.left - t.left;
    *y = s.top - t.top;
    *wd = std::max<LONG>(0, s.right - s.left);
    *ht = std::max<LONG>(0, s.bottom - s.top);
}

// Widgets carry the window handle and not a Window pointer, so each event or redraw looks it up
// with Find and can stop when the window is gone.
HWND HandleOf(Fl_Widget* widget) { return static_cast<HWND>(widget->user_data()); }

// Whether a control is drawn enabled: its own state and its pages', not its top-level
// window's (a window disabled under a modal dialog keeps its look, as on Windows).
bool LooksEnabled(const Window* w) {
    // The loop ends at the first window that is not a child, so the top-level window's own state
    // is not asked.
    for (; w && w->Child(); w = w->parent) {
        if (!w->Enabled()) return false;
    }
    return true;
}

// ---- Drawing helpers ----

void Edge(int x, int y, int w, int h, Fl_Color topLeft, Fl_Color bottomRight) {
    // Nested calls pass sizes reduced by 2, which may reach zero or less for tiny controls; those
    // draw nothing.
    if (w <= 0 || h <= 0) return;
    fl_color(topLeft);
    fl_xyline(x, y, x + w - 1);
    fl_yxline(x, y, y + h - 1);
    // Drawn second, so the top right and bottom left corner pixels take this colour.
    fl_color(bottomRight);
    fl_xyline(x, y + h - 1, x + w - 1);
    fl_yxline(x + w - 1, y, y + h - 1);
}

// Two one-pixel edges, so a raised box uses up 2 pixels on each side.
void Raised(int x, int y, int w, int h) {
    Edge(x, y, w, h, White(), Black());
    Edge(x + 1, y + 1, w - 2, h - 2, Light(), Shadow());
}

void Sunken(int x, int y, int w, int h) {
    Edge(x, y, w, h, Shadow(), White());
    Edge(x + 1, y + 1, w - 2, h - 2, Black(), Light());
}

// Whether a control's WS_BORDER is drawn as the 3-D border a dialog's edits and lists take.
bool SunkenBorder(const Window* c) {
    return c->kind == ControlKind::Edit || c->kind == ControlKind::ListBox || c->kind == ControlKind::RichEdit;
}

// Width of the border ControlBorder draws on each side of a control.
int BorderWidth(const Window* c) {
    // Must stay in step with ControlBorder, as scrolling controls are laid out with this and
    // painted with that. An edit with WS_EX_CLIENTEDGE and WS_BORDER gives 2 + 2 = 4.
    return ((c->exStyle & WS_EX_CLIENTEDGE) ? 2 : 0) + ((c->exStyle & WS_EX_STATICEDGE) ? 1 : 0) +
           ((c->style & WS_BORDER) ? (SunkenBorder(c) ? 2 : 1) : 0);
}

// Borders of a child control after its styles; returns the inner rectangle.
void ControlBorder(const Window* c, int* x, int* y, int* w, int* h) {
    // The borders are drawn from the outside in, and each shrinks the rectangle for the next one,
    // so the order of these tests decides which border lies outermost.
    if (c->exStyle & WS_EX_CLIENTEDGE) {
        Sunken(*x, *y, *w, *h);
        *x += 2, *y += 2, *w -= 4, *h -= 4;
    }
    if (c->exStyle & WS_EX_STATICEDGE) {
        Edge(*x, *y, *w, *h, Shadow(), White());
        *x += 1, *y += 1, *w -= 2, *h -= 2;
    }
    if (c->style & WS_BORDER) {
        if (SunkenBorder(c)) {
            Sunken(*x, *y, *w, *h);
            *x += 2, *y += 2, *w -= 4, *h -= 4;
        } else {
            fl_color(c->kind == ControlKind::ProgressBar ? Shadow() : Black());
            fl_rect(*x, *y, *w, *h);
            *x += 1, *y += 1, *w -= 2, *h -= 2;
        }
    }
}

// A label with '&' marks: the marked letter underlined, "&&" one '&'.
void DrawMnemonicText(const std::string& text, int x, int y, int w, int h, Fl_Align align) {
    // Draws in the current colour and font, which the caller must have set. The underline is
    // placed by measuring the text before the marked letter, as the label itself is drawn in one
    // piece.
    const std::string caption = DisplayLines(text);
    std::string plain = U8(StripMnemonic(caption));
    FitFontTo(plain);
    // The final 0 turns off FLTK's symbol codes, so an '@' in a text is drawn as it is.
    fl_draw(plain.c_str(), x, y, w, h, align, nullptr, 0);
    size_t mark = MnemonicIndex(caption);
    if (mark == std::string::npos) return;
    // The marked letter's line (line ends only; a word-wrapped line is not followed).
    size_t lineStart = caption.rfind('\n', mark);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    size_t lineEnd = caption.find('\n', mark);
    if (lineEnd == std::string::npos) lineEnd = caption.size();
    // Which line holds the mark, counted by the line ends before it; it is needed to place the
    // underline in labels of several lines.
    int lineIndex = static_cast<int>(std::count(caption.begin(), caption.begin() + static_cast<long>(lineStart), '\n'));
    int lines = static_cast<int>(std::count(caption.begin(), caption.end(), '\n')) + 1;
    std::string line = U8(StripMnemonic(caption.substr(lineStart, lineEnd - lineStart)));
    // For "Save &As" the mark is at 5, so this is "Save " and the letter is "A". Marks are
    // stripped before measuring because they are not drawn.
    std::string before = U8(StripMnemonic(caption.substr(lineStart, mark - lineStart)));
    std::string letter = U8(caption.substr(mark + 1, 1));
    int total = static_cast<int>(fl_width(line.c_str()));
    int left = x;
    // FL_ALIGN_CENTER has no bits of its own, so centring is what remains when neither left nor
    // right is set.
    if (align & FL_ALIGN_LEFT) left = x;
    else if (align & FL_ALIGN_RIGHT) left = x + w - total;
    else left = x + (w - total) / 2;
    int ux = left + static_cast<int>(fl_width(before.c_str()));
    int uw = static_cast<int>(fl_width(letter.c_str()));
    // Without top alignment the whole block of lines is centred, as fl_draw does it, and the
    // underline goes one pixel below the baseline of its line.
    int top = (align & FL_ALIGN_TOP) ? y : y + (h - lines * fl_height()) / 2;
    int base = top + (lineIndex + 1) * fl_height() - fl_descent() + 1;
    fl_xyline(ux, base, ux + uw - 1);
}

// Reorders 0xAARRGGBB into the bytes R, G, B, A that FLTK takes. If the pixel list is shorter than
// width times height, the rest stays zero and so transparent; extra pixels are ignored.
std::vector<uchar> ToRgba(const Image& img) {
    std::vector<uchar> bytes(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4);
    for (size_t i = 0; i < img.pixels.size() && i * 4 + 3 < bytes.size(); ++i) {
        uint32_t p = img.pixels[i];
        bytes[i * 4] = static_cast<uchar>(p >> 16);
        bytes[i * 4 + 1] = static_cast<uchar>(p >> 8);
        bytes[i * 4 + 2] = static_cast<uchar>(p);
        bytes[i * 4 + 3] = static_cast<uchar>(p >> 24);
    }
    return bytes;
}

void DrawImage(const Image& img, int x, int y) {
    if (img.width <= 0 || img.height <= 0) return;
    // Fl_RGB_Image refers to these bytes without copying them, so they must live until the draw
    // call is over.
    std::vector<uchar> bytes = ToRgba(img);
    Fl_RGB_Image rgb(bytes.data(), img.width, img.height, 4);
    rgb.draw(x, y);
}

// The shapes are given in fractions of the size, so the same code serves the 32-pixel icon of a
// static and the 16-pixel one of a caption.
void DrawStockIcon(StockIcon which, int x, int y, int size) {
    int s = size;
    switch (which) {
        case StockIcon::Hand:
            fl_color(fl_rgb_color(200, 0, 0));
            fl_pie(x + 1, y + 1, s - 2, s - 2, 0, 360);
            fl_color(Black());
            fl_arc(x + 1, y + 1, s - 2, s - 2, 0, 360);
            fl_color(White());
            fl_line_style(FL_SOLID, std::max(2, s / 8));
            fl_line(x + s * 3 / 10, y + s * 3 / 10, x + s * 7 / 10, y + s * 7 / 10);
            fl_line(x + s * 7 / 10, y + s * 3 / 10, x + s * 3 / 10, y + s * 7 / 10);
            // The line style is global in FLTK. Left thick, it would change the lines of whatever
            // is drawn next.
            fl_line_style(0);
            return;
        case StockIcon::Question:
        case StockIcon::Asterisk: {
            fl_color(White());
            fl_pie(x + 1, y + 1, s - 3, s - 3, 0, 360);
            fl_color(Black());
            fl_arc(x + 1, y + 1, s - 3, s - 3, 0, 360);
            fl_color(fl_rgb_color(0, 0, 224));
            fl_font(FL_TIMES_BOLD, s * 3 / 4);
            const char* glyph = which == StockIcon::Question ? "?" : "i";
            fl_draw(glyph, x, y, s - 2, s - 2, FL_ALIGN_CENTER, nullptr, 0);
            return;
        }
        case StockIcon::Exclamation: {
            fl_color(fl_rgb_color(255, 224, 0));
            fl_polygon(x + s / 2, y + 1, x + s - 2, y + s - 3, x + 1, y + s - 3);
            fl_color(Black());
            fl_loop(x + s / 2, y + 1, x + s - 2, y + s - 3, x + 1, y + s - 3);
            fl_font(FL_HELVETICA_BOLD, s * 2 / 3);
            fl_draw("!", x, y + s / 8, s - 1, s - 4, FL_ALIGN_CENTER, nullptr, 0);
            return;
        }
        case StockIcon::Application:
        case StockIcon::WinLogo:
            fl_color(White());
            fl_rectf(x + 2, y + 4, s - 4, s - 8);
            fl_color(Navy());
            fl_rectf(x + 2, y + 4, s - 4, std::max(3, s / 6));
            fl_color(Black());
            fl_rect(x + 2, y + 4, s - 4, s - 8);
            return;
        case StockIcon::Document: {
            // A sheet with its top right corner folded, and lines of text.
            int fold = std::max(3, s / 4);
            int l = x + s / 5, r = x + s - s / 5, t = y + 1, b = y + s - 2;
            fl_color(White());
            // The outline has five corners and fl_polygon takes at most four, so the sheet is
            // filled as a quadrilateral and a triangle.
            fl_polygon(l, t, r - fold, t, r, t + fold, r, b);
            fl_polygon(l, t, r, b, l, b);
            fl_color(Black());
            fl_begin_loop();
            fl_vertex(l, t);
            fl_vertex(r - fold, t);
            fl_vertex(r, t + fold);
            fl_vertex(r, b);
            fl_vertex(l, b);
            fl_end_loop();
            fl_line(r - fold, t, r - fold, t + fold, r, t + fold);
            fl_color(Navy());
            // The lines start below the fold and keep clear of the bottom edge; at size 32 they
            // are 4 pixels apart.
            for (int ly = t + fold + 2; ly < b - 2; ly += std::max(2, s / 8)) fl_line(l + 2, ly, r - 3, ly);
            return;
        }
        default: return;
    }
}

// The size applies to stock icons. A module's image is drawn in its own size, and a handle that is
// no icon draws nothing.
void DrawIcon(HICON handle, int x, int y, int size) {
    IconObject* icon = IconOf(handle);
    if (!icon) return;
    if (icon->stock != StockIcon::Module) DrawStockIcon(icon->stock, x, y, size);
    else DrawImage(icon->image, x, y);
}

class GuiBackend;
// Set by the constructor of GuiBackend and cleared by its destructor, so that the timer callback
// Tick, a plain function, can reach the back end or see that it is gone.
GuiBackend* g_gui = nullptr;
void PopupSystemMenu(Window* top, int x, int y);

// ---- Top-level windows ----

class TopWindow : public Fl_Double_Window {
public:
    TopWindow(HWND hwnd, int x, int y, int w, int h) : Fl_Double_Window(x, y, w, h) {
        user_data(hwnd);
        border(0);
        box(FL_NO_BOX);
        // With no resizable child FLTK does not stretch the controls when the window changes size;
        // their places come from the window model through Place.
        resizable(nullptr);
        callback([](Fl_Widget* widget, void*) {
            // The window manager's close request, as the close box.
            Window* w = Find(HandleOf(widget));
            // The request is posted like a press on the close box, in place of FLTK's default of
            // hiding the window, so the dialog procedure decides what happens.
            if (w && CloseEnabled(w)) PostInput(w->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        });
        // The base constructor makes the window the current group; ending it keeps widgets created
        // later from being added to it by accident.
        end();
    }

    void draw() override {
        Window* w = Find(HandleOf(this));
        fl_color(Face());
        fl_rectf(0, 0, this->w(), this->h());
        if (w) {
            if (w->style & (WS_DLGFRAME | WS_THICKFRAME) || (w->style & DS_MODALFRAME)) {
                Edge(0, 0, this->w(), this->h(), Light(), Black());
                Edge(1, 1, this->w() - 2, this->h() - 2, White(), Shadow());
            } else if (w->style & WS_BORDER) {
                fl_color(Black());
                fl_rect(0, 0, this->w(), this->h());
            }
            // WS_CAPTION consists of two bits, one of them WS_BORDER, so both must be tested; a
            // plain bordered window has no caption.
            if ((w->style & WS_CAPTION) == WS_CAPTION) DrawCaption(w);
        }
        draw_children();
    }

    int handle(int event) override {
        Window* w = Find(HandleOf(this));
        if (!w) return Fl_Double_Window::handle(event);
        int mx = Fl::event_x(), my = Fl::event_y();
        bool captioned = (w->style & WS_CAPTION) == WS_CAPTION;
        // The caption rows are 3 to 20 counted from the window's top, the ones DrawCaption paints.
        bool inCaption = captioned && my >= kFrame && my < kFrame + kCaption - 1 && mx >= kFrame && mx < this->w() - kFrame;
        switch (event) {
            case FL_PUSH:
                if (!inCaption) break;
                // The boxes are tested before the menu and the drag, because they lie inside the
                // caption and would otherwise start a move.
                if (InBox(CloseBox(), mx, my)) {
                    pressed_ = 1;
                } else if ((w->style & WS_MINIMIZEBOX) && InBox(MinimizeBox(), mx, my)) {
                    pressed_ = 2;
                } else if (Fl::event_button() == FL_RIGHT_MOUSE || ((w->style & WS_SYSMENU) && mx < kFrame + 18)) {
                    // The system menu opens on a right click in the caption or a click on its
                    // first 18 pixels, where the small icon is drawn.
                    PopupSystemMenu(w, Fl::event_x_root(), Fl::event_y_root());
                    return 1;
                } else {
                    dragging_ = true;
                    // Kept in screen coordinates. The window moves under the pointer during the
                    // drag, so window-relative positions would shift with it.
                    dragX_ = Fl::event_x_root() - x();
                    dragY_ = Fl::event_y_root() - y();
                }
                redraw();
                return 1;
            case FL_DRAG:
                if (dragging_) {
                    // Moves just the FLTK window; the window model learns the final place once, on
                    // release.
                    position(Fl::event_x_root() - dragX_, Fl::event_y_root() - dragY_);
                    return 1;
                }
                if (pressed_) return 1;
                break;
            case FL_RELEASE:
                if (dragging_) {
                    dragging_ = false;
                    // Brings the model's rectangle into line with where the user dropped the
                    // window. Without it, child positions and later moves would start from the old
                    // place.
                    SetWindowPos(w->handle, nullptr, x(), y(), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
                    return 1;
                }
                if (pressed_) {
                    // A box acts only when the button is released over the same box; sliding off
                    // before letting go cancels it.
                    if (pressed_ == 1 && InBox(CloseBox(), mx, my) && CloseEnabled(w))
                        PostInput(w->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
                    if (pressed_ == 2 && InBox(MinimizeBox(), mx, my)) PostInput(w->handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
                    pressed_ = 0;
                    redraw();
                    return 1;
                }
                break;
            case FL_SHOW:
                // The window manager brought back a window that the model holds as minimized, so
                // the model is asked to restore it.
                if (w->minimized && shown()) PostInput(w->handle, WM_SYSCOMMAND, SC_RESTORE, 0);
                break;
            case FL_HIDE:
                // Iconified by the window manager while the model still shows it.
                if (w->Visible() && !w->minimized && !closing_) PostInput(w->handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
                break;
            default: break;
        }
        return Fl_Double_Window::handle(event);
    }

    bool closing_ = false;  // set while the model hides or destroys it

private:
    struct Box {
        int x, y, w, h;
    };
    // Boxes are counted from the right edge: in a window 300 wide the close box starts at 300 - 3
    // - 2 - 16 = 279 and the minimize box at 261. Drawing and mouse tests share these rectangles.
    Box CloseBox() const { return Box{w() - kFrame - 2 - 16, kFrame + 2, 16, 14}; }
    Box MinimizeBox() const { return Box{CloseBox().x - 2 - 16, kFrame + 2, 16, 14}; }
    static bool InBox(const Box& b, int x, int y) { return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h; }

    void DrawBox(const Box& b, bool down, bool enabled, int glyph) {
        fl_color(Face());
        fl_rectf(b.x, b.y, b.w, b.h);
        if (down) Sunken(b.x, b.y, b.w, b.h);
        else Raised(b.x, b.y, b.w, b.h);
        int ox = b.x + (down ? 1 : 0), oy = b.y + (down ? 1 : 0);
        auto glyphs = [&](Fl_Color c, int d) {
            fl_color(c);
            if (glyph == 1) {
                // Two diagonals side by side make a stroke two pixels wide.
                for (int k = 0; k < 2; ++k) {
                    fl_line(ox + 4 + k + d, oy + 3 + d, ox + 10 + k + d, oy + 9 + d);
                    fl_line(ox + 10 + k + d, oy + 3 + d, ox + 4 + k + d, oy + 9 + d);
                }
            } else {
                fl_rectf(ox + 4 + d, oy + 9 + d, 6, 2);
            }
        };
        // A disabled sign looks engraved: a white copy one pixel lower and to the right, then the
        // grey one over it. The white one must come first.
        if (!enabled) glyphs(White(), 1);
        glyphs(enabled ? Black() : Shadow(), 0);
    }

    void DrawCaption(Window* w) {
        int cx = kFrame, cy = kFrame, cw = this->w() - 2 * kFrame, ch = kCaption - 1;
        bool active = GetActiveWindow() == w->handle;
        Fl_Color left = active ? Navy() : Shadow();
        Fl_Color right = active ? fl_rgb_color(16, 132, 208) : fl_rgb_color(192, 192, 192);
        for (int i = 0; i < cw; ++i) {
            // The weight is the share of the right colour, so the first column is pure left and
            // the last pure right. The max avoids a division by zero in a caption one pixel wide.
            fl_color(fl_color_average(right, left, static_cast<float>(i) / std::max(1, cw - 1)));
            fl_yxline(cx + i, cy, cy + ch - 1);
        }
        int tx = cx + 3;
        HICON icon = w->smallIcon ? w->smallIcon : w->bigIcon;
        if (icon) {
            IconObject* obj = IconOf(icon);
            if (obj && obj->stock != StockIcon::Module) {
                DrawStockIcon(obj->stock, cx + 1, cy + 1, 16);
            } else if (obj && obj->image.width > 0) {
                std::vector<uchar> bytes = ToRgba(obj->image);
                Fl_RGB_Image rgb(bytes.data(), obj->image.width, obj->image.height, 4);
                // Makes a scaled copy that this code owns, hence the delete after drawing.
                Fl_Image* small = rgb.copy(16, 16);
                small->draw(cx + 1, cy + 1);
                delete small;
            }
            tx = cx + 20;
        }
        fl_font(FL_HELVETICA_BOLD, 11);
        fl_color(active ? White() : Light());
        // The room kept free for the boxes: 2 + 18 with the close box alone, 38 with the minimize
        // box too, and 0 without a system menu.
        int boxes = (w->style & WS_SYSMENU) ? 2 + 18 + ((w->style & WS_MINIMIZEBOX) ? 18 : 0) : 0;
        std::string title = U8(w->text);
        FitFontTo(title);
        // The title is drawn with the full caption width, and this clip is what stops a long one
        // before the boxes.
        fl_push_clip(tx, cy, std::max(0, cw - (tx - cx) - boxes), ch);
        fl_draw(title.c_str(), tx, cy, cw, ch, FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
        fl_pop_clip();
        if (w->style & WS_SYSMENU) {
            DrawBox(CloseBox(), pressed_ == 1, CloseEnabled(w), 1);
            if (w->style & WS_MINIMIZEBOX) DrawBox(MinimizeBox(), pressed_ == 2, true, 2);
        }
    }

    bool dragging_ = false;
    int dragX_ = 0, dragY_ = 0;
    // The box being held down: 0 for none, 1 for close, 2 for minimize.
    int pressed_ = 0;
};

void PopupSystemMenu(Window* top, int x, int y) {
    MenuObject* menu = SystemMenuOf(top);
    std::vector<std::string> labels;
    std::vector<Fl_Menu_Item> items;
    // The menu items keep pointers into these strings. Without the reserve, growing the vector
    // would move the strings and leave the earlier pointers dangling.
    labels.reserve(menu->items.size());
    for (const auto& item : menu->items) {
        if (item.flags & MF_SEPARATOR) {
            // FLTK has no separator items, so the line is attached to the item before it. A
            // separator at the very top has none and is dropped.
            if (!items.empty()) items.back().flags |= FL_MENU_DIVIDER;
            continue;
        }
        // The part after a tab is the shortcut's name and is left out; a text without a tab is
        // taken whole.
        std::string text = item.text.substr(0, item.text.find('\t'));
        labels.push_back(U8(text));
        Fl_Menu_Item mi{};
        mi.text = labels.back().c_str();
        mi.user_data_ = reinterpret_cast<void*>(static_cast<uintptr_t>(item.id));
        if (item.flags & (MF_GRAYED | MF_DISABLED)) mi.flags |= FL_MENU_INACTIVE;
        items.push_back(mi);
    }
    // An item with null text ends the array; popup reads until it finds one.
    items.push_back(Fl_Menu_Item{});
    // The arguments are screen coordinates, while popup wants them relative to the window of the
    // current event, so the offset between the two is taken off. The call returns when the user
    // has chosen or dismissed the menu.
    const Fl_Menu_Item* chosen = items.data()->popup(x - Fl::event_x_root() + Fl::event_x(), y - Fl::event_y_root() + Fl::event_y());
    if (chosen && chosen->text) {
        UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(chosen->user_data_));
        // The choice is posted as WM_SYSCOMMAND, so it takes the same way as the caption boxes.
        PostInput(top->handle, WM_SYSCOMMAND, id, 0);
    }
}

// ---- Child dialogs ----

class PageGroup : public Fl_Group {
public:
    PageGroup(HWND hwnd, int x, int y, int w, int h) : Fl_Group(x, y, w, h) {
        user_data(hwnd);
        box(FL_NO_BOX);
        resizable(nullptr);
        // Closes the group that the base constructor opened. Build adds the page's controls
        // explicitly.
        end();
    }
    // Paints no background, so the face colour of the top-level window shows through between the
    // controls.
    void draw() override {
        Window* w = Find(HandleOf(this));
        if (w) {
            int x0 = x(), y0 = y(), wd = this->w(), ht = h();
            ControlBorder(w, &x0, &y0, &wd, &ht);
        }
        draw_children();
    }
};

// ---- Static, button, progress bar, animation ----

class ControlWidget : public Fl_Widget {
public:
    // Holds no copy of text, style or progress: each redraw reads them from the Window, so after a
    // change in the model a redraw is enough.
    ControlWidget(HWND hwnd, int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
        user_data(hwnd);
        box(FL_NO_BOX);
    }

    void draw() override {
        Window* w = Find(HandleOf(this));
        if (!w) return;
        // Keeps a long text or a large image inside the control. The drawing methods return early
        // in places, but control comes back here, so the clip is popped in each case.
        fl_push_clip(x(), y(), this->w(), h());
        switch (w->kind) {
            case ControlKind::Static: DrawStatic(w); break;
            case ControlKind::Button: DrawButton(w); break;
            case ControlKind::ProgressBar: DrawProgress(w); break;
            case ControlKind::Animation: DrawAnimation(w); break;
            default: {
                int x0 = x(), y0 = y(), wd = this->w(), ht = h();
                ControlBorder(w, &x0, &y0, &wd, &ht);
                break;
            }
        }
        fl_pop_clip();
    }

    int handle(int event) override {
        Window* w = Find(HandleOf(this));
        if (!w) return 0;
        if (w->kind == ControlKind::Button) return HandleButton(w, event);
        // A static without SS_NOTIFY answers 0 below, so a click on it goes on to whatever
        // contains it.
        if (w->kind == ControlKind::Static && (w->style & SS_NOTIFY)) {
            switch (event) {
                case FL_ENTER:
                    if (w->cursor) window()->cursor(FL_CURSOR_HAND);
                    // FLTK sends the later move and leave events to a widget only if it accepted
                    // the enter event.
                    return 1;
                case FL_LEAVE:
                    window()->cursor(FL_CURSOR_DEFAULT);
                    return 1;
                case FL_MOVE: return 1;
                // Accepting the push is what makes FLTK deliver the release, where the click is
                // counted; a disabled static refuses it.
                case FL_PUSH: return ReallyEnabled(w) ? 1 : 0;
                case FL_RELEASE:
                    // The last argument tells a double click (2) from a single one (0).
                    if (Fl::event_inside(this)) PostInput(w->handle, WMX_STATICCLICK, 0, Fl::event_clicks() ? 2 : 0);
                    return 1;
                default: return 0;
            }
        }
        return 0;
    }

private:
    void DrawStatic(Window* w) {
        int x0 = x(), y0 = y(), wd = this->w(), ht = h();
        DWORD type = w->style & SS_TYPEMASK;
        // Lines, rectangles and frames are complete in themselves and return before borders,
        // colours and text are considered.
        switch (type) {
            case SS_ETCHEDHORZ:
                fl_color(Shadow());
                fl_xyline(x0, y0, x0 + wd - 1);
                fl_color(White());
                fl_xyline(x0, y0 + 1, x0 + wd - 1);
                return;
            case SS_ETCHEDVERT:
                fl_color(Shadow());
                fl_yxline(x0, y0, y0 + ht - 1);
                fl_color(White());
                fl_yxline(x0 + 1, y0, y0 + ht - 1);
                return;
            case SS_ETCHEDFRAME:
                Edge(x0, y0, wd, ht, Shadow(), White());
                Edge(x0 + 1, y0 + 1, wd - 2, ht - 2, White(), Shadow());
                return;
            case SS_BLACKRECT: case SS_GRAYRECT: case SS_WHITERECT:
                fl_color(type == SS_BLACKRECT ? Black() : type == SS_GRAYRECT ? Shadow() : White());
                fl_rectf(x0, y0, wd, ht);
                return;
            case SS_BLACKFRAME: case SS_GRAYFRAME: case SS_WHITEFRAME:
                fl_color(type == SS_BLACKFRAME ? Black() : type == SS_GRAYFRAME ? Shadow() : White());
                fl_rect(x0, y0, wd, ht);
                return;
            default: break;
        }
        if (w->style & SS_SUNKEN) {
            Edge(x0, y0, wd, ht, Shadow(), White());
            x0 += 1, y0 += 1, wd -= 2, ht -= 2;
        }
        ControlBorder(w, &x0, &y0, &wd, &ht);
        StaticColors colors = QueryStaticColors(w);
        // Without a set background, or with a transparent one, nothing is filled and the parent's
        // face stays visible.
        if (colors.backgroundSet && !colors.transparent) {
            fl_color(Rgb(colors.background));
            fl_rectf(x0, y0, wd, ht);
        }
        if (type == SS_ICON) {
            if (w->image) DrawIcon(w->image, x0, y0, 32);
            return;
        }
        if (type == SS_BITMAP) {
            if (IconObject* img = IconOf(w->image)) DrawImage(img->image, x0, y0);
            return;
        }
        FontChoice font = FontOfWindow(w);
        UseFont(font);
        Fl_Align align = FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP;
        if (type == SS_CENTER) align |= FL_ALIGN_CENTER;
        else if (type == SS_RIGHT) align |= FL_ALIGN_RIGHT;
        else align |= FL_ALIGN_LEFT;
        // Just the three plain text types wrap at words; other types keep a long line whole and
        // are cut at the edge.
        if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) align |= FL_ALIGN_WRAP;
        bool enabled = LooksEnabled(w);
        Fl_Color text = colors.textSet ? Rgb(colors.text) : Black();
        auto drawText = [&](int dx, int dy, Fl_Color c) {
            fl_color(c);
            // With SS_NOPREFIX an '&' is an ordinary character; otherwise the text goes through
            // the mnemonic drawing, which takes it as a mark.
            if (w->style & SS_NOPREFIX) {
                std::string t = U8(DisplayLines(w->text));
                FitFontTo(t);
                fl_draw(t.c_str(), x0 + dx, y0 + dy, wd, ht, align, nullptr, 0);
                if (font.underline) {
                    // The width of the whole text, limited to the control, so the underline
                    // belongs to a text of one line and follows its alignment.
                    int tw = std::min(wd, static_cast<int>(fl_width(t.c_str())));
                    int lx = x0 + dx;
                    if (type == SS_CENTER) lx += (wd - tw) / 2;
                    else if (type == SS_RIGHT) lx += wd - tw;
                    fl_xyline(lx, y0 + dy + fl_height() - fl_descent() + 1, lx + tw - 1);
                }
            } else {
                DrawMnemonicText(w->text, x0 + dx, y0 + dy, wd, ht, align);
            }
        };
        if (!enabled) {
            // The white copy one pixel off must be drawn first, so that the grey text on top looks
            // engraved.
            drawText(1, 1, White());
            drawText(0, 0, Shadow());
        } else {
            drawText(0, 0, text);
        }
    }

    void DrawButton(Window* w) {
        int x0 = x(), y0 = y(), wd = this->w(), ht = h();
        fl_color(Face());
        fl_rectf(x0, y0, wd, ht);
        // As on Windows, a push button with the focus looks like the default one, and the
        // default button gives up its look meanwhile.
        bool focused = GetFocus() == w->handle;
        Window* focus = Find(GetFocus());
        // A focused push button counts only within the same top-level window; one in another
        // window leaves this dialog's default button its look.
        bool focusOnButton = focus && focus->IsPushButton() && TopLevelOf(focus) == TopLevelOf(w);
        bool isDefault = focused || (!focusOnButton && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        if (isDefault) {
            fl_color(Black());
            fl_rect(x0, y0, wd, ht);
            x0 += 1, y0 += 1, wd -= 2, ht -= 2;
        }
        // While the mouse is held, the button looks pressed only with the pointer over it, which
        // shows that letting go outside does nothing.
        bool down = pressed_ && inside_;
        if (down) {
            fl_color(Shadow());
            fl_rect(x0, y0, wd, ht);
        } else {
            Raised(x0, y0, wd, ht);
        }
        UseFont(FontOfWindow(w));
        int off = down ? 1 : 0;
        if (LooksEnabled(w)) {
            fl_color(Black());
            DrawMnemonicText(w->text, x0 + off, y0 + off, wd, ht, FL_ALIGN_CENTER);
        } else {
            fl_color(White());
            DrawMnemonicText(w->text, x0 + 1, y0 + 1, wd, ht, FL_ALIGN_CENTER);
            fl_color(Shadow());
            DrawMnemonicText(w->text, x0, y0, wd, ht, FL_ALIGN_CENTER);
        }
        if (focused) {
            fl_color(Black());
            fl_line_style(FL_DOT);
            fl_rect(x0 + 3, y0 + 3, wd - 6, ht - 6);
            fl_line_style(0);
        }
    }

    int HandleButton(Window* w, int event) {
        switch (event) {
            case FL_PUSH:
                // Accepted but ignored: a disabled button or another mouse button swallows the
                // push and does not pass it to what lies beneath.
                if (!ReallyEnabled(w) || Fl::event_button() != FL_LEFT_MOUSE) return 1;
                pressed_ = inside_ = true;
                // The focus moves on the press, before the click is posted, so the control that
                // had it loses it first.
                SetFocus(w->handle);
                redraw();
                return 1;
            case FL_DRAG: {
                bool in = Fl::event_inside(this);
                if (in != inside_) {
                    inside_ = in;
                    redraw();
                }
                return 1;
            }
            case FL_RELEASE:
                // A click needs both a press that began here and a release inside. It is posted,
                // so the dialog procedure does not run from within FLTK's event handling.
                if (pressed_ && Fl::event_inside(this)) PostInput(w->handle, BM_CLICK, 0, 0);
                pressed_ = false;
                redraw();
                return 1;
            case FL_FOCUS: case FL_UNFOCUS: redraw(); return 1;
            default: return 0;
        }
    }

    void DrawProgress(Window* w) {
        int x0 = x(), y0 = y(), wd = this->w(), ht = h();
        ControlBorder(w, &x0, &y0, &wd, &ht);
        fl_color(Face());
        fl_rectf(x0, y0, wd, ht);
        long range = static_cast<long>(w->pbMax) - w->pbMin;
        // An empty or reversed range would divide by zero or give a negative fill, so just the
        // empty trough is shown.
        if (range <= 0 || wd <= 2) return;
        int inner = wd - 2;
        // Multiplied before dividing and in long long, so that large ranges do not overflow.
        // Position 50 of 0 to 200 in an inner width of 100 fills 25 pixels.
        int filled = static_cast<int>(static_cast<long long>(w->pbPos - w->pbMin) * inner / range);
        fl_color(Navy());
        if (w->style & PBS_SMOOTH) {
            fl_rectf(x0 + 1, y0 + 1, filled, ht - 2);
            return;
        }
        // Blocks are two thirds as wide as they are high, at least 3. With a height of 16 they are
        // 9 wide, so a fill of 25 draws 9, 9 and a last one cut to 3.
        int block = std::max(3, (ht - 2) * 2 / 3), gap = 2;
        for (int bx = 0; bx < filled; bx += block + gap) fl_rectf(x0 + 1 + bx, y0 + 1, std::min(block, filled - bx), ht - 2);
    }

    void DrawAnimation(Window* w) {
        int x0 = x(), y0 = y(), wd = this->w(), ht = h();
        if (!(w->style & ACS_TRANSPARENT)) {
            fl_color(Face());
            fl_rectf(x0, y0, wd, ht);
        }
        // The check for no frames must stand before the clamp below, whose upper bound would
        // otherwise be -1.
        if (!w->clip || w->clip->frames.empty()) return;
        // The frame number comes from the model and may lie outside the clip, so it is brought to
        // the nearest frame there is.
        const Image& img = w->clip->frames[static_cast<size_t>(std::clamp(w->frame, 0, static_cast<int>(w->clip->frames.size()) - 1))];
        int ix = x0, iy = y0;
        if (w->style & ACS_CENTER) {
            ix += (wd - img.width) / 2;
            iy += (ht - img.height) / 2;
        }
        DrawImage(img, ix, iy);
    }

    bool pressed_ = false, inside_ = false;
};

// ---- Edits ----

class EditBox : public Fl_Input {
public:
    EditBox(HWND hwnd, int x, int y, int w, int h) : Fl_Input(x, y, w, h) {
        user_data(hwnd);
        box(FL_DOWN_BOX);
        // The callback runs on each change by the user; setting the value from code does not call
        // it.
        when(FL_WHEN_CHANGED);
        callback([](Fl_Widget* widget, void*) { static_cast<EditBox*>(widget)->Changed(); });
    }

    // Carries the model's state into the FLTK input. The way back is Changed, and syncing_ keeps
    // the two from answering each other.
    void Refresh(Window* w) {
        int t = (w->style & ES_MULTILINE) ? FL_MULTILINE_INPUT : (w->passwordChar ? FL_SECRET_INPUT : FL_NORMAL_INPUT);
        if (type() != t) type(static_cast<uchar>(t));
        readonly((w->style & ES_READONLY) ? 1 : 0);
        FontChoice f = FontOfWindow(w);
        std::string shown = Shown(w, w->text);
        // On a Japanese machine anything may be typed: the face with Japanese glyphs.
        textfont(GetACP() == 932 || NeedsJapaneseFace(shown) ? JapaneseFace(f.face) : f.face);
        textsize(f.size);
        color(LooksEnabled(w) && !(w->style & ES_READONLY) ? White() : Face());
        if (LooksEnabled(w)) activate();
        else deactivate();
        // Setting the value moves the cursor, so it is done only when the text differs, and not
        // while Changed is handing the user's own typing to the model.
        if (!syncing_ && shown != value()) value(shown.c_str());
        redraw();
    }

    int handle(int event) override {
        Window* w = Find(HandleOf(this));
        // FLTK may move the focus by itself, for instance on a click, and the model has to follow.
        // The comparison stops the round trip when the focus came from the model in the first
        // place.
        if (event == FL_FOCUS && w && GetFocus() != w->handle) SetFocus(w->handle);
        return Fl_Input::handle(event);
    }

private:
    // A multi-line edit shows its CR LF pairs as line ends and gets CR LF back for the
    // line ends typed into it; a single-line edit shows its text as it is.
    static std::string Shown(const Window* w, const std::string& ansi) {
        return U8((w->style & ES_MULTILINE) ? DisplayLines(ansi) : ansi);
    }

    // Runs after FLTK has already put the user's change into the input. The text is converted,
    // passed through FilterUserText, corrected in the input if needed and only then stored in the
    // model.
    void Changed() {
        Window* w = Find(HandleOf(this));
        if (!w) return;
        std::string ansi = Utf8ToAnsi(value());
        if (w->style & ES_MULTILINE) ansi = WindowsLines(ansi);
        std::string filtered = ansi;
        if (!FilterUserText(w, &filtered)) {
            // The refused character is gone after the old text is restored, so the cursor goes
            // back by one: typed at 4, it stood at 5 and returns to 4.
            int at = std::max(0, position() - 1);
            value(Shown(w, w->text).c_str());
            position(std::min(at, size()));
            fl_beep();
            return;
        }
        // The filter accepted the input but altered it, so the input must show the altered text.
        // The cursor stays where it was, or at the end if the text became shorter.
        if (filtered != ansi) {
            int at = position();
            value(Shown(w, filtered).c_str());
            position(std::min(at, size()));
        }
        // Storing the text may cause a refresh of this same widget; the flag keeps that from
        // writing the value again and moving the cursor.
        syncing_ = true;
        UserSetEditText(w, filtered);
        syncing_ = false;
    }

    bool syncing_ = false;
};

// ---- Scrolling controls ----

// A control drawn in a group of its own, with a vertical scroll bar along its right edge
// that PlaceVerticalScrollBar shows when the content needs it (list boxes, read-only
// multi-line edits, rich edits). scrolled hears the bar's moves, with the view as data.
class ScrolledView : public Fl_Group {
protected:
    ScrolledView(HWND hwnd, int x, int y, int w, int h, Fl_Callback* scrolled) : Fl_Group(x, y, w, h) {
        user_data(hwnd);
        box(FL_NO_BOX);
        resizable(nullptr);
        // Created while the group is still open, so it becomes its child. Its place here is
        // provisional; PlaceVerticalScrollBar moves it to the right edge when it is needed.
        bar_ = new Fl_Scrollbar(x, y, 16, h);
        bar_->type(FL_VERTICAL);
        bar_->callback(scrolled, this);
        end();
    }

    // The rectangle inside the control's border.
    void InsideBorder(const Window* w, int* x0, int* y0, int* wd, int* ht) const {
        int edge = BorderWidth(w);
        *x0 = x() + edge, *y0 = y() + edge, *wd = this->w() - 2 * edge, *ht = h() - 2 * edge;
    }
    // The width of the content beside the scroll bar, in a width of wd.
    int BesideBar(int wd) const { return bar_->visible() ? wd - 16 : wd; }
    // Whether a mouse event is the scroll bar's.
    bool ForScrollBar(int event) const {
        // A wheel turn over the bar is left out on purpose of these three: it goes to the view's
        // own wheel handling.
        bool mouse = event == FL_PUSH || event == FL_DRAG || event == FL_RELEASE;
        return mouse && bar_->visible() && Fl::event_inside(bar_);
    }
    void DrawScrollBar() {
        if (bar_->visible()) draw_child(*bar_);
    }

    Fl_Scrollbar* bar_;
};

// ---- List boxes ----

class ListView : public ScrolledView {
public:
    ListView(HWND hwnd, int x, int y, int w, int h)
        : ScrolledView(hwnd, x, y, w, h, [](Fl_Widget* sb, void* data) {
              auto* self = static_cast<ListView*>(data);
              // The first visible row is kept in the model, not in the widget, so the bar, the
              // wheel and the drawing all work on the same number.
              if (Window* w = Find(HandleOf(self))) w->topIndex = static_cast<Fl_Scrollbar*>(sb)->value();
              self->redraw();
          }) {}

    void Layout() {
        Window* w = Find(HandleOf(this));
        if (!w) return;
        int x0, y0, wd, ht;
        InsideBorder(w, &x0, &y0, &wd, &ht);
        // Counts whole rows only: 70 pixels with rows of 13 give 5. At least one is assumed, even
        // in a control lower than a row.
        int rows = std::max(1, ht / RowHeight(w));
        int count = static_cast<int>(w->items.size());
        // Without WS_VSCROLL there is no bar, and PlaceVerticalScrollBar then sets the first row
        // back to 0.
        bool need = (w->style & WS_VSCROLL) && (count > rows || (w->style & LBS_DISABLENOSCROLL));
        PlaceVerticalScrollBar(bar_, need, x0 + wd, y0, ht, &w->topIndex, rows, count, 1);
        redraw();
    }

    void draw() override {
        Window* w = Find(HandleOf(this));
        if (!w) return;
        int x0 = x(), y0 = y(), wd = this->w(), ht = h();
        ControlBorder(w, &x0, &y0, &wd, &ht);
        bool enabled = LooksEnabled(w);
        fl_color(enabled ? White() : Face());
        fl_rectf(x0, y0, wd, ht);
        int textW = BesideBar(wd);
        FontChoice f = FontOfWindow(w);
        UseFont(f);
        int rh = RowHeight(w);
        fl_push_clip(x0, y0, textW, ht);
        // Goes on while a row's top is inside the control, so a last row that fits only in part is
        // drawn and cut by the clip.
        for (int i = w->topIndex, row = 0; i < static_cast<int>(w->items.size()) && row * rh < ht; ++i, ++row) {
            const ListItem& item = w->items[static_cast<size_t>(i)];
            bool sel = w->ItemSelected(static_cast<size_t>(i));
            int ry = y0 + row * rh;
            if (sel) {
                fl_color(Navy());
                fl_rectf(x0, ry, textW, rh);
            }
            fl_color(!enabled ? Shadow() : sel ? White() : Black());
            std::string t = U8(item.text);
            // Set anew for each row, since the row before may have switched to the Japanese face.
            UseFont(f);
            FitFontTo(t);
            fl_draw(t.c_str(), x0 + 2, ry, textW + w->horizontalExtent, rh, FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
            // The dotted frame marks the current row, or the first one when nothing is selected
            // and curSel is negative.
            if (GetFocus() == w->handle && i == std::max(0, w->curSel)) {
                fl_color(sel ? White() : Black());
                fl_line_style(FL_DOT);
                fl_rect(x0, ry, textW, rh);
                fl_line_style(0);
            }
        }
        fl_pop_clip();
        DrawScrollBar();
    }

    int handle(int event) override {
        Window* w = Find(HandleOf(this));
        if (!w) return 0;
        if (ForScrollBar(event)) return Fl_Group::handle(event);
        switch (event) {
            case FL_PUSH: {
                if (!ReallyEnabled(w)) return 1;
                SetFocus(w->handle);
                int x0, y0, wd, ht;
                InsideBorder(w, &x0, &y0, &wd, &ht);
                // With row 3 on top and rows of 13, a click 30 pixels below the inner edge is 3 +
                // 2 = row 5. A click under the last item gives a number past the end and is
                // ignored.
                int i = w->topIndex + (Fl::event_y() - y0) / RowHeight(w);
                if (i >= 0 && i < static_cast<int>(w->items.size())) {
                    // 2 for a double click, 1 with Ctrl held, 0 for a plain one; a double click
                    // with Ctrl counts as double.
                    LPARAM how = Fl::event_clicks() ? 2 : ((Fl::event_state() & FL_CTRL) ? 1 : 0);
                    PostInput(w->handle, WMX_LISTCLICK, static_cast<WPARAM>(i), how);
                }
                return 1;
            }
            case FL_MOUSEWHEEL:
                // Three rows per wheel step. Just the lower limit is kept here; the Layout call
                // right after brings the value under the upper one.
                w->topIndex = std::max(0, w->topIndex + Fl::event_dy() * 3);
                Layout();
                return 1;
            case FL_FOCUS: case FL_UNFOCUS: redraw(); return 1;
            case FL_RELEASE: case FL_DRAG: return 1;
            default: return Fl_Group::handle(event);
        }
    }

private:
    static int RowHeight(Window* w) {
        FontObject* f = FontOf(EffectiveFont(w));
        // Uses the model's cell height and not FLTK's line height, so row positions do not depend
        // on the face that is drawn.
        return f ? FontCellHeight(f->lf) : 13;
    }
};

// ---- Read-only multi-line edits and rich edits ----

class TextView : public ScrolledView {
public:
    TextView(HWND hwnd, int x, int y, int w, int h)
        : ScrolledView(hwnd, x, y, w, h, [](Fl_Widget* sb, void* data) {
              static_cast<TextView*>(data)->scroll_ = static_cast<Fl_Scrollbar*>(sb)->value();
              static_cast<TextView*>(data)->redraw();
          }) {}

    // Breaks the lines for the full width first and, if the text proves too tall, once more beside
    // the bar. The 4 pixels are a margin of 2 on each side: an inner width of 200 is set at 196,
    // then at 180.
    void Layout() {
        Window* w = Find(HandleOf(this));
        if (!w) return;
        int x0, y0, wd, ht;
        InsideBorder(w, &x0, &y0, &wd, &ht);
        // The scroll bar shows only when the text is taller than the control.
        Reflow(w, wd - 4);
        bool scrolls = (w->style & WS_VSCROLL) && height_ > ht;
        if (scrolls) Reflow(w, wd - 16 - 4);
        // Here the units are pixels, not rows: the page is the visible height and an arrow click
        // moves 13.
        PlaceVerticalScrollBar(bar_, scrolls, x0 + wd, y0, ht, &scroll_, ht, height_, 13);
        redraw();
    }

    void draw() override {
        Window* w = Find(HandleOf(this));
        if (!w) return;
        int x0 = x(), y0 = y(), wd = this->w(), ht = h();
        ControlBorder(w, &x0, &y0, &wd, &ht);
        Fl_Color bg = w->kind == ControlKind::RichEdit ? (w->richBackgroundSet ? Rgb(w->richBackground) : White())
                                                       : ((w->style & ES_READONLY) ? Face() : White());
        fl_color(bg);
        fl_rectf(x0, y0, wd, ht);
        int textW = BesideBar(wd);
        fl_push_clip(x0, y0, textW, ht);
        // The pieces were placed by Reflow from the text's own origin, so scrolling needs no new
        // line breaking, just this subtraction. Pieces wholly outside are skipped.
        for (const auto& piece : pieces_) {
            int py = y0 + piece.y - scroll_;
            if (py + piece.height < y0 || py > y0 + ht) continue;
            UseFont(piece.font);
            FitFontTo(piece.text);
            fl_color(LooksEnabled(w) ? Black() : Shadow());
            // This form of fl_draw takes the baseline, hence the piece's bottom less the descent.
            fl_draw(piece.text.c_str(), x0 + 2 + piece.x, py + piece.height - fl_descent());
            if (piece.font.underline) {
                int pw = static_cast<int>(fl_width(piece.text.c_str()));
                fl_xyline(x0 + 2 + piece.x, py + piece.height - fl_descent() + 1, x0 + 2 + piece.x + pw - 1);
            }
        }
        fl_pop_clip();
        DrawScrollBar();
    }

    int handle(int event) override {
        Window* w = Find(HandleOf(this));
        if (!w) return 0;
        if (ForScrollBar(event)) return Fl_Group::handle(event);
        switch (event) {
            case FL_MOUSEWHEEL:
                // With nothing to scroll the event is refused, so that something around the
                // control may take it.
                if (!bar_->visible()) return 0;
                scroll_ = std::clamp(scroll_ + Fl::event_dy() * 3 * 13, 0, std::max(0, height_ - h()));
                Layout();
                return 1;
            case FL_PUSH:
                if (ReallyEnabled(w)) SetFocus(w->handle);
                return 1;
            case FL_FOCUS: case FL_UNFOCUS: return 1;
            default: return Fl_Group::handle(event);
        }
    }

private:
    struct Piece {
        std::string text;  // UTF-8
        FontChoice font;
        int x = 0, y = 0, height = 13;
    };

    // Turns the text into pieces, one per word, each with its font and place. It must run again
    // after a change of text, font or width, as draw uses just the stored pieces.
    void Reflow(Window* w, int width) {
        pieces_.clear();
        FontObject* base = FontOf(EffectiveFont(w));
        LOGFONTA lf = base ? base->lf : LOGFONTA{};
        // One line height, from the control's font, serves all runs.
        int lineH = FontCellHeight(lf);
        std::vector<RichRun> runs;
        if (w->kind == ControlKind::RichEdit) {
            runs = w->rich.runs;
        } else {
            RichRun r;
            for (size_t i = 0; i < w->text.size(); ++i) {
                // Line ends are recognised by the LF alone below, so the CR is left out here.
                if (w->text[i] != '\r') r.text += w->text[i];
            }
            runs.push_back(r);
        }
        // Carried on from run to run, so a bold word in mid-sentence continues the same line.
        int x = 0, y = 0;
        for (const auto& run : runs) {
            LOGFONTA rl = lf;
            if (run.bold) rl.lfWeight = FW_BOLD;
            if (run.italic) rl.lfItalic = 1;
            if (run.underline) rl.lfUnderline = 1;
            FontChoice fc = ChooseFont(rl);
            UseFont(fc);
            // Words with the blanks after them; tabs and line ends apart.
            size_t i = 0;
            const std::string& t = run.text;
            while (i < t.size()) {
                if (t[i] == '\n') {
                    x = 0;
                    y += lineH;
                    ++i;
                    continue;
                }
                if (t[i] == '\t') {
                    int tab = 48;
                    // Moves to the next multiple of 48, and by a full step when already on one: 50
                    // gives 96, and so does 48.
                    x = (x / tab + 1) * tab;
                    ++i;
                    continue;
                }
                size_t j = i;
                while (j < t.size() && t[j] != ' ' && t[j] != '\n' && t[j] != '\t') ++j;
                while (j < t.size() && t[j] == ' ') ++j;
                // Cutting at blanks, tabs and line ends does not split a double-byte character of
                // code page 932, as second bytes lie above those values.
                std::string word = U8(t.substr(i, j - i));
                UseFont(fc);
                FitFontTo(word);
                int ww = static_cast<int>(std::ceil(fl_width(word.c_str())));
                // The test for x > 0 lets a word wider than the control stay on a line of its own,
                // where the clip cuts it, instead of leaving an empty line before it.
                if (x > 0 && width > 0 && x + ww > width) {
                    x = 0;
                    y += lineH;
                }
                pieces_.push_back(Piece{word, fc, x, y, lineH});
                x += ww;
                i = j;
            }
        }
        // Includes the last line even if it is empty, so an empty text is one line high.
        height_ = y + lineH;
    }

    std::vector<Piece> pieces_;
    int scroll_ = 0;
    int height_ = 0;
};

// ---- The back end ----

void Tick(void* data);

class GuiBackend final : public Backend {
public:
    GuiBackend() {
        g_gui = this;
        // From here on FLTK passes its events to Dispatch first, which filters input for disabled
        // windows and handles dialog keys.
        Fl::event_dispatch(Dispatch);
        SetInputSource(GuiDisplayFd());
    }

    ~GuiBackend() override {
        // Must come first: the ticker thread uses this object, and stopping joins it before the
        // rest goes.
        StopTicker();
        Fl::event_dispatch(nullptr);
        SetInputSource(-1);
        g_gui = nullptr;
    }

    UiBackendKind Kind() const override { return UiBackendKind::Gui; }

    void Poll() override { Fl::check(); }

    // Blocks until FLTK has handled an event or a timeout, such as an animation step.
    bool Wait() override {
        Fl::wait();
        return true;
    }

    // Chooses the face exactly as the drawing code does, Japanese switch included, so a text
    // measured here takes that width on the screen. Parts of pixels are rounded up.
    int MeasureText(const LOGFONTA& lf, std::string_view ansi) override {
        UseFont(ChooseFont(lf));
        std::string t = AnsiToUtf8(ansi);
        FitFontTo(t);
        return static_cast<int>(std::ceil(fl_width(t.c_str())));
    }

    // The text itself matters, because the Japanese face may have another line height than the one
    // the font asks for.
    int MeasureLineHeight(const LOGFONTA& lf, std::string_view ansi) override {
        UseFont(ChooseFont(lf));
        FitFontTo(AnsiToUtf8(ansi));
        return fl_height();
    }

    void ScreenSize(int* width, int* height) override {
        *width = Fl::w();
        *height = Fl::h();
    }

    void Beep(UINT type) override {
        switch (type & MB_ICONMASK) {
            case MB_ICONHAND: fl_beep(FL_BEEP_ERROR); break;
            case MB_ICONQUESTION: fl_beep(FL_BEEP_QUESTION); break;
            case MB_ICONEXCLAMATION: fl_beep(FL_BEEP_ERROR); break;
            case MB_ICONASTERISK: fl_beep(FL_BEEP_MESSAGE); break;
            default: fl_beep(FL_BEEP_DEFAULT); break;
        }
    }

    void CursorChanged(HCURSOR cursor) override {
        Fl_Cursor c = FL_CURSOR_DEFAULT;
        if (IconObject* obj = IconOf(cursor)) {
            // These are the ids that LoadCursorA stores in the cursor object. Null or another id
            // leaves the default arrow.
            switch (obj->resourceId) {
                case 32514: case 32650: c = FL_CURSOR_WAIT; break;
                case 32649: c = FL_CURSOR_HAND; break;
                case 32513: c = FL_CURSOR_INSERT; break;
                default: break;
            }
        }
        for (auto& top : TopLevelWindows()) {
            if (auto* win = static_cast<Fl_Window*>(top->backendData); win && win->shown()) win->cursor(c);
        }
        // Sends the change to the display now; a program that sets a wait pointer usually goes to
        // work without pumping messages.
        Fl::flush();
    }

    void Changed(Window* w, Change change) override {
        // Handled before the widget is fetched below, since a new window has none yet.
        if (change == Change::Created) {
            Build(w, w->Child() && w->parent ? static_cast<Fl_Group*>(w->parent->backendData) : nullptr);
            return;
        }
        auto* widget = static_cast<Fl_Widget*>(w->backendData);
        // A window whose widget is not built, or is already forgotten, has nothing to update.
        if (!widget) return;
        switch (change) {
            case Change::Destroyed: Destroy(w, widget); break;
            case Change::Visible: ApplyVisible(w, widget); break;
            case Change::Rect: Place(w); break;
            // The whole tree is refreshed, because children draw themselves disabled when the page
            // above them is.
            case Change::Enabled: RefreshTree(w); break;
            case Change::Animation: Animate(w); break;
            case Change::Focus: ApplyFocus(w, widget); break;
            case Change::Text:
                if (!w->Child()) static_cast<Fl_Window*>(widget)->copy_label(U8(w->text).c_str());
                Refresh(w);
                break;
            default: Refresh(w); break;
        }
    }

    // Ends the timer of one window, and the wake-up thread along with the last playing clip. It is
    // public because Tick calls it.
    void StopAnimation(HWND h) {
        Fl::remove_timeout(Tick, h);
        playing_.erase(h);
        if (playing_.empty()) StopTicker();
    }

private:
    static int Dispatch(int event, Fl_Window* win) {
        Window* top = win ? Find(HandleOf(win)) : nullptr;
        bool input = event == FL_PUSH || event == FL_RELEASE || event == FL_DRAG || event == FL_KEYBOARD ||
                     event == FL_SHORTCUT || event == FL_MOUSEWHEEL;
        // Moves, redraws and focus events still pass for a disabled window; clicks, keys and the
        // wheel end here, and a click beeps.
        if (top && input && !top->Enabled()) {
            if (event == FL_PUSH) fl_beep();
            return 1;  // a window under a modal dialog takes no input
        }
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && Key(top)) return 1;
        // Goes to FLTK's inner handler. Fl::handle would call this function again without end.
        return Fl::handle_(event, win);
    }

    // Turns keys into the messages a dialog loop expects and answers true when the key is used up.
    // The tests run from dialog keys to control keys to plain characters, so the first match
    // decides.
    static bool Key(Window* top) {
        int key = Fl::event_key();
        int state = Fl::event_state();
        HWND target = KeyTarget();
        if (!target) return false;
        Window* focus = Find(GetFocus());
        bool inEdit = focus && focus->IsEdit();
        if (key == FL_Enter || key == FL_KP_Enter) {
            // A control that takes line breaks gets Enter itself, through FLTK.
            if (focus && focus->WantsReturn()) return false;
            PostInput(target, WM_KEYDOWN, VK_RETURN, 0);
            return true;
        }
        if (key == FL_Escape) {
            PostInput(target, WM_KEYDOWN, VK_ESCAPE, 0);
            return true;
        }
        if (key == FL_Tab) {
            // WM_KEYDOWN for Tab does not say whether Shift is down, so the state is stored before
            // the message is posted.
            SetShiftDown(state & FL_SHIFT);
            PostInput(target, WM_KEYDOWN, VK_TAB, 0);
            return true;
        }
        Window* active = ActiveInputWindow();
        if ((state & FL_ALT) && key == ' ' && active) {
            PopupSystemMenu(active, Fl::event_x_root(), Fl::event_y_root());
            return true;
        }
        if ((state & FL_ALT) && key == FL_F + 4 && active) {
            // The key is used up even when closing is disabled, so FLTK does not act on it.
            if (CloseEnabled(active)) PostInput(active->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
            return true;
        }
        // The bound on the key must come before isalnum, which accepts only values of an unsigned
        // char.
        if ((state & FL_ALT) && key < 0x80 && std::isalnum(key)) {
            PostInput(target, WM_SYSCHAR, static_cast<WPARAM>(std::tolower(key)), 0);
            return true;
        }
        if (focus && focus->kind == ControlKind::ListBox && (key == FL_Up || key == FL_Down)) {
            // With nothing selected, curSel below 0 counts as row 0, so Down selects row 1. At
            // either end the key is used up without effect.
            int next = std::max(0, focus->curSel) + (key == FL_Up ? -1 : 1);
            if (next >= 0 && next < static_cast<int>(focus->items.size()))
                PostInput(focus->handle, WMX_LISTSETSEL, static_cast<WPARAM>(next), 1);
            return true;
        }
        if (focus && focus->IsPushButton() && key == ' ') {
            PostInput(focus->handle, BM_CLICK, 0, 0);
            return true;
        }
        // In an edit, characters are left to FLTK's input. Elsewhere a printable ASCII character
        // becomes WM_CHAR, unless Ctrl or Meta is held.
        if (!inEdit && Fl::event_length() == 1 && !(state & (FL_CTRL | FL_META))) {
            unsigned char c = static_cast<unsigned char>(Fl::event_text()[0]);
            if (c >= 0x20 && c < 0x7F) {
                PostInput(target, WM_CHAR, c, 0);
                return true;
            }
        }
        return false;
    }

    Fl_Widget* MakeWidget(Window* w, int x, int y, int wd, int ht) {
        switch (w->kind) {
            case ControlKind::Edit:
                // Read-only multi-line text is laid out by TextView. The choice is made when the
                // widget is built; a style changed later does not exchange it.
                if ((w->style & ES_MULTILINE) && (w->style & ES_READONLY)) return new TextView(w->handle, x, y, wd, ht);
                return new EditBox(w->handle, x, y, wd, ht);
            case ControlKind::RichEdit: return new TextView(w->handle, x, y, wd, ht);
            case ControlKind::ListBox: return new ListView(w->handle, x, y, wd, ht);
            default: return new ControlWidget(w->handle, x, y, wd, ht);
        }
    }

    // Makes the widget for a window and, for a dialog, for its children in turn. The widget is
    // stored in backendData before Refresh runs, because Refresh finds it there.
    void Build(Window* w, Fl_Group* parent) {
        int x, y, wd, ht;
        // With no group open, a new widget is not added anywhere by itself; the explicit add below
        // puts it in its place.
        Fl_Group::current(nullptr);
        Fl_Widget* widget;
        if (w->isDialog && !w->Child()) {
            // A top-level window is placed by its screen rectangle, unlike the children, which
            // Geometry measures from it.
            auto* win = new TopWindow(w->handle, w->rect.left, w->rect.top, w->rect.right - w->rect.left,
                                      w->rect.bottom - w->rect.top);
            win->copy_label(U8(w->text).c_str());
            widget = win;
        } else if (w->isDialog) {
            Geometry(w, &x, &y, &wd, &ht);
            widget = new PageGroup(w->handle, x, y, wd, ht);
        } else {
            Geometry(w, &x, &y, &wd, &ht);
            widget = MakeWidget(w, x, y, wd, ht);
        }
        Fl_Group::current(nullptr);
        w->backendData = widget;
        if (parent) parent->add(widget);
        if (w->isDialog) {
            for (auto& c : w->children) Build(c.get(), static_cast<Fl_Group*>(widget));
        }
        // FLTK widgets start out visible. A top-level window needs no such step, as it appears
        // only when ApplyVisible shows it.
        if (w->Child() && !w->Visible()) widget->hide();
        Refresh(w);
        if (w->kind == ControlKind::Animation) Animate(w);
    }

    // Edits, lists and text views keep a state of their own that must be brought up to date. The
    // other widgets read the model as they draw, so a redraw is enough.
    void Refresh(Window* w) {
        auto* widget = static_cast<Fl_Widget*>(w->backendData);
        if (!widget) return;
        if (auto* e = dynamic_cast<EditBox*>(widget)) e->Refresh(w);
        else if (auto* l = dynamic_cast<ListView*>(widget)) l->Layout();
        else if (auto* t = dynamic_cast<TextView*>(widget)) t->Layout();
        widget->redraw();
    }

    void RefreshTree(Window* w) {
        Refresh(w);
        for (auto& c : w->children) RefreshTree(c.get());
    }

    void Place(Window* w) {
        auto* widget = static_cast<Fl_Widget*>(w->backendData);
        if (!widget) return;
        if (!w->Child()) {
            widget->resize(w->rect.left, w->rect.top, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
        } else {
            int x, y, wd, ht;
            Geometry(w, &x, &y, &wd, &ht);
            // Naming the base version skips the group's own resize, which would shift the children
            // a second time.
            widget->Fl_Widget::resize(x, y, wd, ht);  // the children are placed one by one below
            // Redraws the parent so that the place the control has left is painted over.
            if (widget->parent()) widget->parent()->redraw();
        }
        // Child positions are relative to the top-level window, so moving a page changes those of
        // everything inside it.
        for (auto& c : w->children) Place(c.get());
        Refresh(w);
    }

    void ApplyVisible(Window* w, Fl_Widget* widget) {
        if (!w->Child()) {
            auto* win = static_cast<TopWindow*>(widget);
            if (!w->Visible()) {
                // Hiding raises FL_HIDE, which the window otherwise takes for an act of the window
                // manager; the flag marks it as the model's own.
                win->closing_ = true;
                win->hide();
                win->closing_ = false;
            } else if (w->minimized) {
                if (!win->shown()) win->show();
                win->iconize();
            } else {
                win->show();
                win->redraw();
            }
            // Draws at once, so the window is seen even if the program does not pump messages for
            // a while.
            Fl::flush();
            return;
        }
        if (w->Visible()) widget->show();
        else widget->hide();
        if (widget->parent()) widget->parent()->redraw();
    }

    void ApplyFocus(Window* w, Fl_Widget* widget) {
        widget->redraw();
        // The top-level window is redrawn too, because the look of a default button depends on
        // which control has the focus.
        if (Window* top = TopLevelOf(w); top && top->backendData) static_cast<Fl_Widget*>(top->backendData)->redraw();
        // The notice may be for the control that lost the focus; that one needs the redraw above
        // and nothing more.
        if (GetFocus() != w->handle) return;
        // Skips the call when FLTK already has the focus there, as after a click into an edit.
        if (Fl::focus() != widget) {
            widget->set_visible_focus();
            Fl::focus(widget);
        }
    }

    void Destroy(Window* w, Fl_Widget* widget) {
        // Comes first, so that no window in this subtree still points to a widget and no timer
        // runs on while the widgets are taken away.
        Forget(w);
        if (!w->Child()) {
            auto* win = static_cast<TopWindow*>(widget);
            win->closing_ = true;
            win->hide();
        } else if (widget->parent()) {
            Fl_Group* p = widget->parent();
            p->remove(widget);
            p->redraw();
        }
        // FLTK deletes the widget later, from its event loop. The destruction may come from within
        // the widget's own event, where an immediate delete would pull it from under its running
        // code.
        Fl::delete_widget(widget);
    }

    // Only clears the links: the child widgets belong to the FLTK group and are deleted with it.
    void Forget(Window* w) {
        if (w->kind == ControlKind::Animation) StopAnimation(w->handle);
        w->backendData = nullptr;
        for (auto& c : w->children) Forget(c.get());
    }

    void Animate(Window* w) {
        Refresh(w);
        // Removes a timer left from before; otherwise a restarted clip would have two and run at
        // double speed.
        Fl::remove_timeout(Tick, w->handle);
        if (w->playing && w->clip) {
            // FLTK counts in seconds, so 100 milliseconds become 0.1.
            Fl::add_timeout(w->clip->frameMilliseconds / 1000.0, Tick, w->handle);
            playing_.insert(w->handle);
            StartTicker(w->clip->frameMilliseconds);
        } else {
            StopAnimation(w->handle);
        }
    }

    // While a clip plays, a wait for window input (MsgWaitForMultipleObjects) is woken at
    // the frame rate, so that the program's pump lets the animation run.
    void StartTicker(unsigned ms) {
        // One thread serves all clips. It keeps the rate of the clip that started it, and clips
        // that start later do not change it.
        if (tickerRunning_) return;
        tickerRunning_ = true;
        ticker_ = std::thread([this, ms] {
            while (tickerRunning_) {
                // Waits at least 20 milliseconds, so a clip with a very short or zero frame time
                // does not keep the thread spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::max(20u, ms)));
                // Asked again after the sleep, since the stop may have come meanwhile. The thread
                // only signals; widgets and frames are left to the program's own thread.
                if (tickerRunning_) SignalInput();
            }
        });
    }

    void StopTicker() {
        if (!tickerRunning_) return;
        tickerRunning_ = false;
        // Waits for the thread to finish its current sleep, so stopping can take up to one frame
        // time.
        if (ticker_.joinable()) ticker_.join();
    }

    // The windows with a running clip; the ticker stops when this becomes empty.
    std::set<HWND> playing_;
    std::atomic<bool> tickerRunning_{false};
    std::thread ticker_;
};

// Shows the next frame and sets the timer again. The handle is looked up each time, as the window
// may have been destroyed or stopped since the timer was set.
void Tick(void* data) {
    HWND h = static_cast<HWND>(data);
    Window* w = Find(h);
    if (!w || !w->playing || !w->clip || !g_gui) {
        if (g_gui) g_gui->StopAnimation(h);
        return;
    }
    int next = w->frame + 1;
    // playTo is the last frame shown, not one past it. A positive playRepeat counts down at the
    // end of each round and stops the clip on its last frame at zero: with 2, frames 0 to 3 run
    // twice. Zero or less repeats without end.
    if (next > w->playTo) {
        if (w->playRepeat > 0 && --w->playRepeat == 0) {
            w->playing = false;
            g_gui->StopAnimation(h);
            return;
        }
        next = w->playFrom;
    }
    w->frame = next;
    if (auto* widget = static_cast<Fl_Widget*>(w->backendData)) widget->redraw();
    // Counts from when this step was due and not from now, so delays do not add up over a long
    // clip.
    Fl::repeat_timeout(w->clip->frameMilliseconds / 1000.0, Tick, data);
}

}  // namespace

// On failure the result is null and no back end is constructed, so event dispatch and input source
// stay untouched.
std::unique_ptr<Backend> MakeGuiBackend(std::string* why) {
    if (!OpenGuiDisplay(why)) return nullptr;
    return std::make_unique<GuiBackend>();
}

}  // namespace winapi::ui
