// Fonts, drawing contexts, colours and brushes, icons and cursors, sounds, system
// metrics, and the small COM and common-controls entry points the dialogs need.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi {

using ui::FontObject;
using ui::IconObject;
using ui::StockIcon;

namespace ui {

namespace {

// A brush is nothing but its colour. The stock flag marks those that GetSysColorBrush keeps in its
// cache, which DeleteObject must not free.
struct BrushObject {
    COLORREF color = 0;
    bool stock = false;
};

struct DcObject {
    HWND window = nullptr;
    HFONT font = nullptr;
    COLORREF text = 0;
    // Set by SetTextColor. The colour starts as 0, which is also plain black, so this flag is what
    // tells a chosen black from no choice at all.
    bool textSet = false;
    COLORREF background = RGB(255, 255, 255);
    int bkMode = OPAQUE;
};

// The register of live objects. A handle is the object's address, and it counts as valid while
// that address is in the matching set, so a lookup must come before a handle is dereferenced. The
// maps below the sets are caches whose objects are also in the sets. No lock guards them.
struct Gdi {
    std::set<FontObject*> fonts;
    std::set<BrushObject*> brushes;
    std::set<DcObject*> dcs;
    std::set<IconObject*> icons;
    std::map<std::pair<HINSTANCE, int>, IconObject*> moduleIcons;   // shared, as LoadIcon gives them
    // Kept apart from the icons because an icon and a bitmap of one module may have the same id.
    std::map<std::pair<HINSTANCE, int>, IconObject*> moduleBitmaps;
    std::map<int, IconObject*> stockCursors;
    std::map<int, BrushObject*> sysBrushes;
    HCURSOR cursor = nullptr;
};

// Created on first use and not freed, so it still exists while other static objects are being
// destroyed at exit.
Gdi& G() {
    static Gdi* g = new Gdi;
    return *g;
}

// Makes a stock font on first request and gives the same object afterwards. An index other than
// SYSTEM_FONT gets the dialog font: height -11, which FontCellHeight turns into a 13-pixel cell.
FontObject* StockFont(int index) {
    static auto& stock = *new std::map<int, FontObject*>;  // never destroyed, as G()
    auto it = stock.find(index);
    if (it != stock.end()) return it->second;
    auto* f = new FontObject;
    if (index == SYSTEM_FONT) {
        f->lf.lfHeight = 16;
        f->lf.lfWeight = FW_BOLD;
        std::strcpy(f->lf.lfFaceName, "System");
    } else {
        f->lf.lfHeight = -11;
        f->lf.lfWeight = FW_NORMAL;
        std::strcpy(f->lf.lfFaceName, "MS Sans Serif");
    }
    f->lf.lfCharSet = DEFAULT_CHARSET;
    // Keeps DeleteObject from freeing the font; otherwise the map above would go on handing out a
    // dead pointer.
    f->stock = true;
    G().fonts.insert(f);
    stock[index] = f;
    return f;
}

// The description of a font, or of the default font for a handle that is none.
const LOGFONTA& FontOrDefault(HFONT font) {
    FontObject* f = FontOf(font);
    return (f ? f : StockFont(DEFAULT_GUI_FONT))->lf;
}

// The address is looked up before it is used as an object, so a released or foreign handle gives
// null instead of a bad read.
DcObject* DcOf(HDC dc) {
    auto* d = reinterpret_cast<DcObject*>(dc);
    return G().dcs.count(d) ? d : nullptr;
}

// Widths of the proportional dialog font at its 13-pixel cell, for the characters 32-126.
const unsigned char kModelWidths[95] = {
    // space ! " # $ % & ' ( ) * + , - . /
    3, 2, 4, 7, 6, 8, 7, 2, 3, 3, 4, 6, 3, 4, 2, 4,
    // 0-9
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    // : ; < = > ? @
    2, 2, 6, 6, 6, 6, 11,
    // A-Z
    7, 7, 8, 8, 7, 6, 8, 8, 2, 5, 7, 6, 9, 8, 8, 7, 8, 8, 7, 6, 8, 7, 11, 7, 8, 7,
    // [ \ ] ^ _ `
    3, 4, 3, 6, 6, 3,
    // a-z
    6, 6, 5, 6, 6, 4, 6, 6, 2, 2, 5, 2, 8, 6, 6, 6, 6, 4, 5, 4, 6, 6, 8, 6, 6, 5,
    // { | } ~
    4, 2, 4, 7,
};

}  // namespace

FontObject* FontOf(HFONT font) {
    auto* f = reinterpret_cast<FontObject*>(font);
    return G().fonts.count(f) ? f : nullptr;
}

HFONT DefaultGuiFont() { return reinterpret_cast<HFONT>(StockFont(DEFAULT_GUI_FONT)); }

// The window's own font wins, then its dialog's, then the default. Testing with FontOf skips a
// font that was deleted while the window still held it, so the result is a live font.
HFONT EffectiveFont(const Window* w) {
    if (w) {
        if (w->font && FontOf(w->font)) return w->font;
        if (w->dialogFont && FontOf(w->dialogFont)) return w->dialogFont;
    }
    return DefaultGuiFont();
}

int FontCellHeight(const LOGFONTA& lf) {
    // A negative height is the character height; the cell is taken as 1.2 times that, rounded to
    // nearest: 11 gives (132 + 5) / 10 = 13, and 8 gives 10.
    if (lf.lfHeight < 0) return (-lf.lfHeight * 12 + 5) / 10;
    if (lf.lfHeight > 0) return lf.lfHeight;
    return 13;
}

// Estimates a width without a display by adding table widths made for a 13-pixel cell and scaling
// the sum to the font's cell. "OK" is 8 + 7 = 15 units: 15 pixels at cell 13, and (15 * 16 + 6) /
// 13 = 18 at cell 16.
int ModelTextWidth(const LOGFONTA& lf, std::string_view ansi) {
    int cell = FontCellHeight(lf);
    long units = 0;  // in thirteenths of a pixel at cell 13
    for (size_t i = 0; i < ansi.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(ansi[i]);
        // A double-byte character counts once and its second byte is skipped. A lead byte that
        // ends the text has no partner and falls through to the single-byte cases.
        if (IsDBCSLeadByte(c) && i + 1 < ansi.size()) {
            units += 12;
            ++i;
        } else if (c >= 32 && c <= 126) {
            units += kModelWidths[c - 32];
        } else if (c >= 0xA0) {
            units += 6;
        } else if (c == '\t') {
            // A tab adds a fixed width and does not move to a tab stop. Other control characters,
            // line ends included, add nothing.
            units += 24;
        }
    }
    int width = static_cast<int>((units * cell + 6) / 13);
    // Bold text gets one more pixel for each eight bytes, so 20 bytes add 2. Bytes are counted
    // here, not characters.
    if (lf.lfWeight >= FW_BOLD) width += static_cast<int>(ansi.size()) / 8;
    return width;
}

// Asks a back end that already exists but does not start one. A negative answer means it cannot
// measure, and the table estimate is used instead.
int TextWidth(HFONT font, std::string_view ansi) {
    const LOGFONTA& lf = FontOrDefault(font);
    if (Backend* b = ExistingBackend()) {
        int w = b->MeasureText(lf, ansi);
        if (w >= 0) return w;
    }
    return ModelTextWidth(lf, ansi);
}

int TextLineHeight(HFONT font, std::string_view ansi) {
    const LOGFONTA& lf = FontOrDefault(font);
    if (Backend* b = ExistingBackend()) {
        int h = b->MeasureLineHeight(lf, ansi);
        if (h > 0) return h;
    }
    return FontCellHeight(lf);
}

// The outputs are written only when the handle is a live context; on false the caller's values
// stay as they were.
bool DcColors(HDC dc, COLORREF* text, bool* textSet, int* bkMode) {
    DcObject* d = DcOf(dc);
    if (!d) return false;
    *text = d->text;
    *textSet = d->textSet;
    *bkMode = d->bkMode;
    return true;
}

bool BrushColor(HBRUSH brush, COLORREF* color) {
    auto* b = reinterpret_cast<BrushObject*>(brush);
    if (!brush || !G().brushes.count(b)) return false;
    *color = b->color;
    return true;
}

IconObject* IconOf(HICON icon) {
    auto* i = reinterpret_cast<IconObject*>(icon);
    return G().icons.count(i) ? i : nullptr;
}

// Keeps one object for each stock icon, so repeated requests give equal handles.
HICON StockIconHandle(StockIcon which) {
    static auto& stock = *new std::map<StockIcon, IconObject*>;  // never destroyed, as G()
    auto it = stock.find(which);
    if (it != stock.end()) return reinterpret_cast<HICON>(it->second);
    auto* icon = new IconObject;
    icon->stock = which;
    G().icons.insert(icon);
    stock[which] = icon;
    return reinterpret_cast<HICON>(icon);
}

}  // namespace ui

using namespace ui;

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    // The flags arrive as DWORD and are reduced to 0 or 1, since a bare cast to BYTE would turn
    // 256 into 0.
    lf.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
    lf.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut ? 1 : 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // The copy is cut to LF_FACESIZE with its terminating zero. With no name given the face stays
    // empty.
    if (faceName) lstrcpynA(lf.lfFaceName, faceName, LF_FACESIZE);
    return CreateFontIndirectA(&lf);
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* f = new FontObject;
    f->lf = *font;
    // The caller's structure may hold a name that fills the whole array; later code reads it as a
    // C string, so the last byte is forced to zero.
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    G().fonts.insert(f);
    return reinterpret_cast<HFONT>(f);
}

// Describes fonts only. A null buffer asks for the size needed; otherwise at most size bytes are
// copied, so a short buffer gets the first part of the LOGFONTA.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    if (FontObject* f = FontOf(static_cast<HFONT>(object))) {
        if (!buffer) return static_cast<int>(sizeof(LOGFONTA));
        int n = std::min(size, static_cast<int>(sizeof(LOGFONTA)));
        // Must come before the cast below, where a negative count would become a huge size_t.
        if (n <= 0) return 0;
        std::memcpy(buffer, &f->lf, static_cast<size_t>(n));
        return n;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

HGDIOBJ GetStockObject(int index) {
    switch (index) {
        case DEFAULT_GUI_FONT: case ANSI_VAR_FONT: case SYSTEM_FONT: return StockFont(index);
        default: return nullptr;
    }
}

// The casts serve only to look the address up in each set; it is used as an object once found
// there. Stock objects, icons, bitmaps and cursors answer TRUE but stay alive, because caches
// still point at them.
BOOL DeleteObject(HGDIOBJ object) {
    auto& g = G();
    if (auto* f = static_cast<FontObject*>(object); g.fonts.count(f)) {
        if (f->stock) return TRUE;  // stock objects stay
        g.fonts.erase(f);
        delete f;
        return TRUE;
    }
    if (auto* b = static_cast<BrushObject*>(object); g.brushes.count(b)) {
        if (b->stock) return TRUE;
        g.brushes.erase(b);
        delete b;
        return TRUE;
    }
    if (auto* i = static_cast<IconObject*>(object); g.icons.count(i)) {
        return TRUE;  // bitmaps of modules are shared
    }
    return FALSE;
}

// Each call makes a new context, which lives until ReleaseDC. The font is chosen now, so a later
// change of the window's font does not reach it.
HDC GetDC(HWND window) {
    auto* d = new DcObject;
    d->window = window;
    d->font = EffectiveFont(Find(window));  // the default font without a window
    G().dcs.insert(d);
    return reinterpret_cast<HDC>(d);
}

int ReleaseDC(HWND, HDC dc) {
    DcObject* d = DcOf(dc);
    if (!d) return 0;
    G().dcs.erase(d);
    delete d;
    return 1;
}

// Only fonts can be selected. For another object the answer is null and the context keeps its
// font.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DcObject* d = DcOf(dc);
    if (!d) return nullptr;
    if (FontOf(static_cast<HFONT>(object))) {
        HGDIOBJ old = d->font;
        d->font = static_cast<HFONT>(object);
        return old;
    }
    return nullptr;
}

int GetDeviceCaps(HDC, int index) {
    if (index == LOGPIXELSX || index == LOGPIXELSY) return 96;
    if (index == 8 || index == 10) {  // HORZRES, VERTRES
        int w, h;
        CurrentBackend().ScreenSize(&w, &h);
        return index == 8 ? w : h;
    }
    if (index == 12) return 24;  // BITSPIXEL
    return 0;
}

// The length is explicit, so the text needs no terminating zero, and null text is accepted with
// length 0. The height comes from the cell rule, not from the back end.
BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
    DcObject* d = DcOf(dc);
    if (!d || !size || (!text && length > 0) || length < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size->cx = TextWidth(d->font, std::string_view(text ? text : "", static_cast<size_t>(length)));
    size->cy = FontCellHeight(FontOrDefault(d->font));
    return TRUE;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* tm) {
    DcObject* d = DcOf(dc);
    if (!d || !tm) return FALSE;
    const LOGFONTA& lf = FontOrDefault(d->font);
    std::memset(tm, 0, sizeof *tm);
    tm->tmHeight = FontCellHeight(lf);
    tm->tmAscent = tm->tmHeight * 4 / 5;
    tm->tmDescent = tm->tmHeight - tm->tmAscent;
    // Cell height minus character height: 13 - 11 = 2 for the default font. A positive height
    // already names the cell, so nothing can be derived from it.
    tm->tmInternalLeading = lf.lfHeight < 0 ? tm->tmHeight + lf.lfHeight : 0;
    int letters = TextWidth(d->font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Half the sum of the 52 letters over 26, rounded. With the table at cell 13 the letters make
    // 326, so 326 / 26 = 12 and (12 + 1) / 2 = 6.
    tm->tmAveCharWidth = (letters / 26 + 1) / 2;
    tm->tmMaxCharWidth = TextWidth(d->font, "W");
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    return TRUE;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    DcObject* d = DcOf(dc);
    if (!d) return 0xFFFFFFFFu;
    COLORREF old = d->text;
    d->text = color;
    d->textSet = true;
    return old;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    DcObject* d = DcOf(dc);
    if (!d) return 0xFFFFFFFFu;
    COLORREF old = d->background;
    d->background = color;
    return old;
}

int SetBkMode(HDC dc, int mode) {
    DcObject* d = DcOf(dc);
    if (!d) return 0;
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

DWORD GetSysColor(int index) {
    switch (index) {
        case COLOR_ACTIVECAPTION: return RGB(0, 0, 128);
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT: case COLOR_BTNTEXT: return RGB(0, 0, 0);
        case COLOR_CAPTIONTEXT: case COLOR_HIGHLIGHTTEXT: case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
        case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
        case COLOR_BTNFACE: return RGB(192, 192, 192);
        case COLOR_BTNSHADOW: case COLOR_GRAYTEXT: return RGB(128, 128, 128);
        default: return RGB(192, 192, 192);
    }
}

// One brush per index, made on first request and marked stock, so callers may pass it to
// DeleteObject without ending it for others.
HBRUSH GetSysColorBrush(int index) {
    auto& g = G();
    auto it = g.sysBrushes.find(index);
    if (it != g.sysBrushes.end()) return reinterpret_cast<HBRUSH>(it->second);
    auto* b = new BrushObject;
    b->color = GetSysColor(index);
    b->stock = true;
    g.brushes.insert(b);
    g.sysBrushes[index] = b;
    return reinterpret_cast<HBRUSH>(b);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    auto* b = new BrushObject;
    b->color = color;
    G().brushes.insert(b);
    return reinterpret_cast<HBRUSH>(b);
}

// ---- Icons, cursors, sounds ----

namespace {

// Finds an image by its number; a name given as a string fails. The module's present resources are
// checked before the cache, so an id the module no longer has fails even if a handle for it was
// made earlier.
HICON ModuleImage(HINSTANCE module, LPCSTR name, bool bitmap) {
    if (!IS_INTRESOURCE(name)) {
        SetLastError(1814);
        return nullptr;
    }
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    auto& cache = bitmap ? G().moduleBitmaps : G().moduleIcons;
    auto key = std::make_pair(module, id);
    auto it = cache.find(key);
    auto res = GetModuleResources(module);
    const auto* images = res ? (bitmap ? &res->bitmaps : &res->icons) : nullptr;
    if (!images || !images->count(id)) {
        SetLastError(1812);  // ERROR_RESOURCE_DATA_NOT_FOUND
        return nullptr;
    }
    if (it != cache.end()) {
        // The existing object gets the new picture, so handles given out before show it too.
        it->second->image = images->at(id);  // the module may have been replaced
        return reinterpret_cast<HICON>(it->second);
    }
    auto* icon = new IconObject;
    icon->resourceId = id;
    icon->isBitmap = bitmap;
    icon->image = images->at(id);
    G().icons.insert(icon);
    cache[key] = icon;
    return reinterpret_cast<HICON>(icon);
}

}  // namespace

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
    if (!module) {
        switch (reinterpret_cast<uintptr_t>(name)) {
            case 32512: return StockIconHandle(StockIcon::Application);
            case 32513: return StockIconHandle(StockIcon::Hand);
            case 32514: return StockIconHandle(StockIcon::Question);
            case 32515: return StockIconHandle(StockIcon::Exclamation);
            case 32516: return StockIconHandle(StockIcon::Asterisk);
            case 32517: return StockIconHandle(StockIcon::WinLogo);
            default: SetLastError(1812); return nullptr;
        }
    }
    return ModuleImage(module, name, false);
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
    if (module) {
        SetLastError(1812);  // modules of this layer carry no cursors
        return nullptr;
    }
    int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
    switch (id) {
        case 32512: case 32513: case 32514: case 32649: case 32650: break;
        default: SetLastError(1812); return nullptr;
    }
    auto& g = G();
    auto it = g.stockCursors.find(id);
    if (it != g.stockCursors.end()) return reinterpret_cast<HCURSOR>(it->second);
    auto* c = new IconObject;
    c->isCursor = true;
    // The id is what the gui back end later looks at to pick the pointer shape.
    c->resourceId = id;
    g.icons.insert(c);
    g.stockCursors[id] = c;
    return reinterpret_cast<HCURSOR>(c);
}

HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int, int, UINT) {
    if (type == IMAGE_ICON) return LoadIconA(module, name);
    if (type == IMAGE_CURSOR) return LoadCursorA(module, name);
    if (type == IMAGE_BITMAP) return module ? ModuleImage(module, name, true) : nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

BOOL DestroyIcon(HICON icon) { return IconOf(icon) != nullptr; }  // icons of modules are shared

// The back end hears of a change only when the handle really differs, and is not created for it.
HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = G().cursor;
    if (cursor != old) {
        G().cursor = cursor;
        if (Backend* b = ExistingBackend()) b->CursorChanged(cursor);
    }
    return old;
}

HCURSOR GetCursor() { return G().cursor; }

BOOL MessageBeep(UINT type) {
    CurrentBackend().Beep(type);
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: case SM_CYSCREEN: case SM_CXFULLSCREEN: case SM_CYFULLSCREEN: {
            int w, h;
            CurrentBackend().ScreenSize(&w, &h);
            if (index == SM_CXSCREEN || index == SM_CXFULLSCREEN) return w;
            // The full-screen height leaves out one caption of 19 pixels: 600 gives 581.
            return index == SM_CYSCREEN ? h : h - 19;
        }
        case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
        case SM_CYCAPTION: return 19;
        case SM_CXBORDER: case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
        case SM_CXFRAME: case SM_CYFRAME: return 4;
        case SM_CXEDGE: case SM_CYEDGE: return 2;
        case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
        case SM_CXSMICON: case SM_CYSMICON: return 16;
        case SM_CXSIZE: case SM_CYSIZE: return 18;
        case SM_MOUSEPRESENT: return 1;
        default: return 0;
    }
}

// ---- Common controls and COM ----

void InitCommonControls() {}
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) { return init && init->dwSize >= sizeof *init; }

// CoInitialize, CoUninitialize, CoIsInitialized and CoTaskMemFree are the shell's (shell.cpp).

namespace {

// The one allocator is a static object, so its reference counts are constants and Release frees
// nothing.
struct HeapAllocator final : IMalloc {
    // malloc(0) may return null, which a caller would take for a failure, so at least one byte is
    // asked for.
    void* Alloc(ULONG size) override { return std::malloc(size ? size : 1); }
    void Free(void* block) override { std::free(block); }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

}  // namespace

HRESULT SHGetMalloc(IMalloc** allocator) {
    static HeapAllocator heap;
    if (!allocator) return E_FAIL;
    *allocator = &heap;
    return S_OK;
}

}  // namespace winapi
