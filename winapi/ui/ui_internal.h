// The window model shared by the calls of windows.h and the back ends; not for callers
// outside winapi/ui/.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "winapi/ui/backend.h"
#include "winapi/ui/dialog_template.h"
#include "winapi/ui/rtf.h"
#include "winapi/ui/windows.h"

namespace winapi::ui {

// Private messages of the layer (in the system range, below WM_USER): what a back end
// posts for a user's action, so that it reaches the program through its message loop.
constexpr UINT WMX_LISTCLICK = 0x03E0;     // list box: wParam item, lParam 1 = toggle/add, 2 = double click
constexpr UINT WMX_EDITCHANGED = 0x03E1;   // edit: its text was changed by the user
constexpr UINT WMX_STATICCLICK = 0x03E2;   // static: clicked
constexpr UINT WMX_LISTSETSEL = 0x03E3;    // list box: wParam item, lParam selected (user, notifies)

enum class Change {
    Created,    // the window and its children exist (sent for the top of a new tree)
    Destroyed,  // the window goes (sent before its children are released)
    Text,
    Visible,
    Enabled,
    Rect,
    Style,
    Font,
    Items,      // list box lines
    Selection,  // list box selection
    Progress,
    Image,      // icon or bitmap of a static, icon of a dialog
    Animation,  // clip, frame or play state
    Rich,       // rich edit content or colour
    Focus,
    Cursor,
    Menu,       // system menu items
};

struct FontObject;
struct IconObject;
struct MenuObject;

struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
};

struct Window {
    HWND handle = nullptr;
    std::string className;
    ControlKind kind = ControlKind::Other;
    bool isDialog = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    std::string text;
    Window* parent = nullptr;  // for WS_CHILD windows
    HWND owner = nullptr;      // for top-level windows
    std::vector<std::shared_ptr<Window>> children;  // in creation (tab) order
    RECT rect{};               // window rectangle: screen for top-level, parent client otherwise
    HINSTANCE module = nullptr;
    LONG_PTR userData = 0;
    HCURSOR cursor = nullptr;  // the class cursor set for this window
    bool destroyed = false;

    // dialog
    DLGPROC dlgProc = nullptr;
    LONG_PTR msgResult = 0;
    LONG_PTR dlgUser = 0;
    int defId = 0;             // 0: none set through DM_SETDEFID
    bool ended = false;
    INT_PTR endResult = 0;
    HWND savedFocus = nullptr;
    DialogBaseUnits base;
    HFONT dialogFont = nullptr;  // made for the dialog from its template, deleted with it
    MenuObject* systemMenu = nullptr;
    HICON bigIcon = nullptr, smallIcon = nullptr;
    bool minimized = false;

    // controls
    HFONT font = nullptr;
    HICON image = nullptr;     // static icon or bitmap
    char passwordChar = 0;
    int limit = 30000;
    bool modified = false;
    std::vector<ListItem> items;
    int curSel = -1;           // single selection; the caret of a multiple-selection list
    int topIndex = 0;
    int horizontalExtent = 0;
    int pbMin = 0, pbMax = 100, pbPos = 0, pbStep = 10;
    std::shared_ptr<const ModuleResources> clipOwner;  // keeps the clip alive
    const AnimationClip* clip = nullptr;
    int frame = 0, playFrom = 0, playTo = 0, playRepeat = 0;
    bool playing = false;
    RichText rich;
    COLORREF richBackground = 0;
    bool richBackgroundSet = false;
    DWORD richOptions = 0;

    void* backendData = nullptr;  // owned by the back end, released on Destroyed

    bool Visible() const { return style & WS_VISIBLE; }
    bool Enabled() const { return !(style & WS_DISABLED); }
    bool Child() const { return style & WS_CHILD; }
    bool IsPushButton() const {
        return kind == ControlKind::Button && ((style & BS_TYPEMASK) == BS_PUSHBUTTON || (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    }
    bool IsEdit() const { return kind == ControlKind::Edit || kind == ControlKind::RichEdit; }
    // A multi-line edit that takes Enter as a line end instead of the default button.
    bool WantsReturn() const { return IsEdit() && (style & ES_MULTILINE) && (style & ES_WANTRETURN); }
    // List box: each line keeps its own selection in a multiple-selection list, else the
    // current line is the selected one.
    bool MultipleSelection() const { return style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
    bool ItemSelected(size_t i) const {
        return MultipleSelection() ? items[i].selected : curSel == static_cast<int>(i);
    }
};

// ---- Handles and the window tree ----
std::shared_ptr<Window> Lookup(HWND hwnd);  // null (last error 1400) when not a window
Window* Find(HWND hwnd);                    // same, without keeping it alive
// Top-level windows of this process, in the order they were created.
std::vector<std::shared_ptr<Window>> TopLevelWindows();
// The top-level window a user's input goes to: the last shown, visible and enabled one.
Window* ActiveInputWindow();
Window* TopLevelOf(Window* w);
bool IsDescendant(Window* ancestor, Window* w);
bool ReallyVisible(const Window* w);  // the window and its parents
bool ReallyEnabled(const Window* w);
// Window rectangle in screen coordinates; client rectangle relative to the window.
RECT ScreenRect(const Window* w);
RECT ClientArea(const Window* w);     // in the window's own coordinates (left/top = border)
POINT ClientOrigin(const Window* w);  // screen position of the client area's top left corner
void NonClientSize(DWORD style, DWORD exStyle, bool topLevel, int* left, int* top, int* right, int* bottom);

// Controls of a dialog in tab order, descending into children with WS_EX_CONTROLPARENT.
void CollectControls(Window* dialog, std::vector<Window*>* out);

void NotifyChange(Window* w, Change change);
LRESULT ControlProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam);  // controls.cpp
// WM_GETTEXT's copy: as much of text as fits a buffer of size bytes, terminated; answers
// the bytes copied.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer);
// Logical lines of a text ("\r\n", or a lone "\n", ends a line).
std::vector<std::string> LogicalLines(const std::string& text);
// Lines of a text in a font when wrapped at width pixels (0: no wrapping).
int CountWrappedLines(HFONT font, const std::string& text, int width);
int EditLineCount(Window* edit);
int EditTextWidth(const Window* edit);
// A user's entry for an edit after its style: case converted, cut to its limit; false
// when the style refuses it (ES_NUMBER and a character that is not a digit).
bool FilterUserText(const Window* edit, std::string* text);
// Puts a user's entry into an edit and queues its change notification.
void UserSetEditText(Window* edit, const std::string& text);
// Sends WM_COMMAND with a notification to a control's parent.
void NotifyParent(Window* control, UINT code);
// The colours a static control is drawn with, asked from its dialog (WM_CTLCOLORSTATIC).
struct StaticColors {
    COLORREF text = 0;
    bool textSet = false;
    bool transparent = false;
    COLORREF background = 0;
    bool backgroundSet = false;
};
StaticColors QueryStaticColors(Window* control);

// Queues a message (PostMessage without the handle check, for back ends).
void PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void SetShiftDown(bool down);  // the shift state GetKeyState reports for a posted key
// The window a key press goes to: the focus when it lies in the active input window,
// else that window.
HWND KeyTarget();
// Answers a wait for input as closing the active window would: posts SC_CLOSE when its
// close item is enabled, else a click on the button that answers most cautiously (No,
// Abort, Cancel, else the last one). For the none back end and the end of console input.
// False when there is nothing to answer, or after many answers that changed nothing (a
// program that ignores every close would otherwise wait for ever).
bool AnswerWaitAsClose();
// The colours a dialog set into a drawing context and the colour of a brush (gdi.cpp).
bool DcColors(HDC dc, COLORREF* text, bool* textSet, int* bkMode);
bool BrushColor(HBRUSH brush, COLORREF* color);

// ---- Fonts, icons, menus (gdi.cpp, menu.cpp) ----
struct FontObject {
    LOGFONTA lf{};
    bool stock = false;  // a stock font: DeleteObject keeps it
};
FontObject* FontOf(HFONT font);
HFONT DefaultGuiFont();
// The font a control draws with: its own, its dialog's, or the default.
HFONT EffectiveFont(const Window* w);
int FontCellHeight(const LOGFONTA& lf);
// Width of an ANSI text in a font: the back end's measure when it draws real text,
// else a model of the proportional dialog font.
int TextWidth(HFONT font, std::string_view ansi);
// Line height of an ANSI text in a font: the back end's when it draws real text, else the
// font's cell height.
int TextLineHeight(HFONT font, std::string_view ansi);
int ModelTextWidth(const LOGFONTA& lf, std::string_view ansi);

// Document: the shell's icon of a file that is no program (SHGetFileInfoA).
enum class StockIcon { Module, Application, Hand, Question, Exclamation, Asterisk, WinLogo, Document };
struct IconObject {
    StockIcon stock = StockIcon::Module;  // Module: an icon of a module, not a stock one
    int resourceId = 0;
    bool isCursor = false;
    bool isBitmap = false;
    Image image;  // the pixels (stock icons are drawn into it too)
};
IconObject* IconOf(HICON icon);
HICON StockIconHandle(StockIcon which);

struct MenuItem {
    UINT id = 0;
    UINT flags = 0;  // MF_GRAYED, MF_SEPARATOR, ...
    std::string text;
};
struct MenuObject {
    HWND window = nullptr;
    std::vector<MenuItem> items;
};
MenuObject* MenuOf(HMENU menu);
MenuObject* SystemMenuOf(Window* w);  // made on first use
void FreeSystemMenu(Window* w);
bool CloseEnabled(Window* top);       // SC_CLOSE is in the system menu and not greyed

// ---- Back ends ----
class Backend {
public:
    virtual ~Backend() = default;
    virtual UiBackendKind Kind() const = 0;
    virtual void Changed(Window* w, Change change) {}
    // Takes the user's input that is ready into the message queue, without waiting.
    virtual void Poll() = 0;
    // Blocks until the user's input (or a timer of the back end) may have queued a
    // message; false when no input can ever come (nothing to wait for).
    virtual bool Wait() = 0;
    // Width of a text in pixels when the back end draws real fonts; -1 to use the model.
    virtual int MeasureText(const LOGFONTA& lf, std::string_view ansi) { return -1; }
    // Distance between the lines of a text in pixels, in the face the back end draws it
    // with, when it draws real fonts; -1 to use the font's cell height.
    virtual int MeasureLineHeight(const LOGFONTA& lf, std::string_view ansi) { return -1; }
    virtual void ScreenSize(int* width, int* height) {
        *width = 1024;
        *height = 768;
    }
    virtual void Beep(UINT type) {}
    virtual void CursorChanged(HCURSOR cursor) {}
};

Backend& CurrentBackend();
Backend* ExistingBackend();  // null before the choice
// Makes backend the process's back end; false (nothing changed) while windows exist.
bool UseBackend(std::unique_ptr<Backend> backend);
std::unique_ptr<Backend> MakeNoneBackend();
std::unique_ptr<Backend> MakeConsoleBackend(int inputFd, int outputFd);
// Null when no display can be opened; *why tells the reason.
std::unique_ptr<Backend> MakeGuiBackend(std::string* why);

// ---- The machine's window list ----
HWND NewWindowHandle();
void ListTopLevel(Window* w);      // registers or updates class, caption and visibility
void UnlistTopLevel(Window* w);
void SignalInput();                // wakes a MsgWaitForMultipleObjects of this process
void SetInputSource(int fd);

// ---- Dialog creation (window.cpp) ----
HWND CreateDialogFromTemplate(HINSTANCE module, const DialogTemplate& t, HWND parent, DLGPROC proc,
                              LPARAM param, bool modal);
INT_PTR RunModal(HWND dialog, HWND owner);
const DialogTemplate* FindTemplate(HINSTANCE module, LPCSTR name, std::shared_ptr<const ModuleResources>* keep);
// The dialogs the layer builds itself (message boxes, shell dialogs): a centred modal frame
// with a caption and a close box, in the 8-point dialog font, cx by cy dialog units.
DialogTemplate ModalTemplate(const std::string& caption, int cx, int cy);
// The dialog MessageBoxA shows for these arguments (empty for a type without buttons).
DialogTemplate MessageBoxTemplate(LPCSTR text, LPCSTR caption, UINT type);
// A visible control of such a template, at x, y and cx by cy dialog units.
DialogItem TemplateItem(const char* className, int id, DWORD style, int x, int y, int cx, int cy,
                        const std::string& text = "");

// Position of the '&' that marks a caption's mnemonic letter, npos when none ("&&" is a
// plain '&').
size_t MnemonicIndex(std::string_view caption);
// Mnemonic letter of a caption ("&Yes" -> 'y'), 0 when none.
char MnemonicOf(std::string_view caption);
// A caption without its '&' marks ("&&" stays one '&').
std::string StripMnemonic(std::string_view caption);

}  // namespace winapi::ui
