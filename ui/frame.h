// The frame's window-level pieces that the pages shown inside it share: the dialog
// procedures, the content area, the progress page handle, the frame's icon and the
// restoring of the button set a page replaced.
//
// A page follows one pattern: hide the progress page, create the page from its template
// as a child of MainWindow with PageProc, set the frame's icon, SetFrameButtons, PlacePage
// and show it, wait with WaitForFrameButton while CancelState is 0, destroy it, then
// ShowFrameIcon(nullptr), ShowProgressPageAgain() and RestoreFrameButtons().
#pragma once
#include "winapi/ui/windows.h"

// Control ids of the frame (template 100).
constexpr int FrameButton1 = 1;
constexpr int FrameButton2 = 2;
constexpr int FrameProductTitle = 1000;
constexpr int FramePackageDescription = 1001;
constexpr int FrameVersionLine = 1002;
constexpr int FrameOwnershipLine = 1003;
constexpr int FrameContentArea = 1005;
constexpr int FrameNotice = 1006;
constexpr int FrameRights = 1007;
constexpr int FrameLink = 1008;
constexpr int FrameIcon = 1009;
constexpr int FrameSmallClip = 1010;
constexpr int FrameLargeClip = 1011;
// The progress page (template 101).
constexpr int ProgressUpperText = 1100;
constexpr int ProgressUpperBar = 1101;
constexpr int ProgressLowerText = 1102;
constexpr int ProgressLowerBar = 1103;
// The text page (template 102).
constexpr int TextPageEdit = 1700;
constexpr int TextPageStatic = 1701;
constexpr int TextPageRichEdit = 1702;

// Templates, icons and clips of the resource module.
constexpr int FrameTemplate = 100;
constexpr int ProgressPageTemplate = 101;
constexpr int TextPageTemplate = 102;
constexpr int ClipInstall = 107;
constexpr int ClipUninstall = 108;
constexpr int ClipLarge = 109;
constexpr int IconInstall = 200;
constexpr int IconUninstall = 201;
constexpr int IconFrame = 203;
// The system menu command of the About box.
constexpr winapi::UINT AboutCommand = 0x10;

// Whether the frame stays hidden in this run (silent runs and uninstall mode 3): nothing
// is shown and every question answers without asking.
bool FrameHidden();

winapi::INT_PTR FrameProc(winapi::HWND frame, winapi::UINT message, winapi::WPARAM wParam,
                          winapi::LPARAM lParam);
// The dialog procedure every page shares: commands that the page does not handle itself
// (Enter and Escape among them) go on to the frame, where they become frame buttons.
winapi::INT_PTR PageProc(winapi::HWND page, winapi::UINT message, winapi::WPARAM wParam,
                         winapi::LPARAM lParam);

// The dialog procedure of the file replace confirmation (template 104): only its four
// buttons and the close box end it.
winapi::INT_PTR ReplaceDialogProc(winapi::HWND dialog, winapi::UINT message, winapi::WPARAM wParam,
                                  winapi::LPARAM lParam);

// The frame's bold font (its dialog font, weight 700) and small font, null while there is
// none.
winapi::HFONT FrameBoldFont();
winapi::HFONT FrameSmallFont();

// The progress page while it is open, else null.
winapi::HWND ProgressPageWindow();
// The text page of ShowTextPage while it waits for its answer, else null.
winapi::HWND TextPageWindow();
// The content area (control 1005's rectangle in the frame's client coordinates).
winapi::RECT FrameContentRect();
// Puts a page at the top-left corner of the content area, without resizing it.
void PlacePage(winapi::HWND page);
// Hides the progress page while another page shows; shows it again afterwards.
void HideProgressPageForPage();
void ShowProgressPageAgain();
// The frame's icon control: a stock icon (IDI_*), or null for icon 203 of the module.
void ShowFrameIcon(winapi::LPCSTR stockIcon);
// Back to the button state before the last SetFrameButtons.
void RestoreFrameButtons();
