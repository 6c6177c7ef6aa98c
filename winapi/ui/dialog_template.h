// Dialog templates, their readable text form, dialog units, and the resources a module
// supplies to the windowing layer (templates, icons, bitmaps, animation clips).
//
// Text form (one dialog; a text may hold several):
//
//   100 DIALOG 0, 0, 316, 170
//   STYLE DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU
//   EXSTYLE WS_EX_CONTROLPARENT
//   CAPTION "Quillfen Setwright"
//   FONT 8, "MS Sans Serif"
//   BEGIN
//       DEFPUSHBUTTON "OK", 1, 204, 144, 50, 14
//       LTEXT "", 1000, 60, 3, 220, 8, SS_NOPREFIX
//       CONTROL "", 1010, "SysAnimate32", ACS_CENTER | ACS_TRANSPARENT, 288, 8, 20, 20
//   END
//
// Statements of a control: CONTROL text, id, class, style, x, y, cx, cy [, exstyle];
// LTEXT, CTEXT, RTEXT, PUSHBUTTON, DEFPUSHBUTTON text, id, x, y, cx, cy [, style [, exstyle]];
// EDITTEXT, LISTBOX id, x, y, cx, cy [, style [, exstyle]]; ICON text, id, x, y [, cx, cy
// [, style [, exstyle]]]. Every control is WS_CHILD | WS_VISIBLE; the short statements add
// their class's usual style (LTEXT: SS_LEFT | WS_GROUP; PUSHBUTTON: WS_TABSTOP; EDITTEXT:
// WS_BORDER | WS_TABSTOP; LISTBOX: LBS_NOTIFY | WS_BORDER; ICON: SS_ICON), to which a given
// style is added; "NOT name" removes a bit. Styles are the constant names of windows.h or
// numbers (decimal or 0x hexadecimal). Texts are in double quotes ("" or \" for a quote,
// \n, \t, \\); a text "#123" of an icon or bitmap static names resource 123. Comments run
// from // to the end of the line. DIALOGEX is accepted as DIALOG; BEGIN/END may be { }.
//
// Bytes of texts are kept as they are (ANSI of the module's code page).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "winapi/ui/windows.h"

namespace winapi {

enum class ControlKind { Static, Button, Edit, ListBox, ProgressBar, Animation, RichEdit, Other };
ControlKind ControlKindOfClass(std::string_view className);  // class names without case

struct DialogItem {
    std::string className;  // "Button", "Static", "Edit", "ListBox", "msctls_progress32", ...
    std::string text;
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = 0;
    DWORD exStyle = 0;
    bool operator==(const DialogItem&) const = default;
};

struct DialogTemplate {
    int id = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string caption;
    int pointSize = 0;  // 0: no FONT statement (the system font)
    std::string faceName;
    std::vector<DialogItem> items;
    bool operator==(const DialogTemplate&) const = default;
};

// Parses every dialog of a text (dialog ids 0 to 65535, as resource ids are). On an error
// answers false with "line N: reason".
bool ParseDialogTemplates(std::string_view text, std::vector<DialogTemplate>* out, std::string* error);
// The text form of one dialog; ParseDialogTemplates gives it back unchanged (for every
// dialog that it accepts).
std::string FormatDialogTemplate(const DialogTemplate& dialog);

// Base units of a font as the dialog manager takes them: the average width of the
// letters A-Z and a-z (rounded) and the character cell height, in pixels at 96 dpi.
struct DialogBaseUnits {
    int cx = 6;
    int cy = 13;
};
DialogBaseUnits BaseUnitsOfFont(std::string_view faceName, int pointSize);
// Internal leading (cell height minus character height, in pixels) of a dialog face as
// its Windows metrics have it: 2 for the sans-serif faces, 0 for "MS UI Gothic", whose
// cell is as tall as its characters.
int InternalLeadingOfFace(std::string_view faceName);
// Dialog units to pixels: x * cx / 4 and y * cy / 8, rounded as MulDiv rounds.
int DialogUnitsToPixelsX(int units, const DialogBaseUnits& base);
int DialogUnitsToPixelsY(int units, const DialogBaseUnits& base);
// MapDialogRect of a dialog window: a rectangle in dialog units into pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect);

// ---- Resources of a module ----
// Pixels are 0xAARRGGBB, rows from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};
struct AnimationClip {
    std::vector<Image> frames;
    unsigned frameMilliseconds = 100;
};
struct ModuleResources {
    std::map<int, DialogTemplate> dialogs;
    std::map<int, Image> icons;
    std::map<int, Image> bitmaps;
    std::map<int, AnimationClip> clips;
};

// Makes resources known under a module handle (any value a caller uses as HINSTANCE: a
// loaded module, or a test's own token). Replaces what the module had; null removes.
void SetModuleResources(HINSTANCE module, std::shared_ptr<const ModuleResources> resources);
std::shared_ptr<const ModuleResources> GetModuleResources(HINSTANCE module);
// Parses a text of templates into the module's resources, keeping its other resources.
bool AddDialogTemplates(HINSTANCE module, std::string_view text, std::string* error);

}  // namespace winapi
