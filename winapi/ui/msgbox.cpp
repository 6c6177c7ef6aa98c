// MessageBoxA: a modal dialog built on the fly from a template sized to its text, so that
// every back end shows it as it shows any other dialog.
#include <algorithm>
#include <string>
#include <vector>

#include "winapi/machine.h"
#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi {

using namespace ui;

namespace {

// Turns a message box request into an ordinary dialog template and runs it modally. The type bits
// are first resolved into a button list and a default button, then the text is measured and the
// template laid out around it. The dialog procedure receives the same BoxState by pointer, sets up
// icon, focus and Close item from it, and ends the dialog with the id of the chosen button. That
// id becomes the return value, with 0 standing for failure.
constexpr DWORD ERROR_INVALID_MSGBOX_STYLE = 1438;
constexpr int kTextId = 0xFFFF;
// Used both when the template is built and when the procedure sends the icon to the control, so
// the two must agree.
constexpr int kIconId = 20;

struct ButtonLabel {
    int id;
    const char* english;
    const char* japanese;  // UTF-8, converted to the machine's code page
};

const ButtonLabel kOk{IDOK, "OK", "OK"};
const ButtonLabel kCancel{IDCANCEL, "Cancel", "\xe3\x82\xad\xe3\x83\xa3\xe3\x83\xb3\xe3\x82\xbb\xe3\x83\xab"};
const ButtonLabel kAbort{IDABORT, "&Abort", "\xe4\xb8\xad\xe6\xad\xa2(&A)"};
const ButtonLabel kRetry{IDRETRY, "&Retry", "\xe5\x86\x8d\xe8\xa9\xa6\xe8\xa1\x8c(&R)"};
const ButtonLabel kIgnore{IDIGNORE, "&Ignore", "\xe7\x84\xa1\xe8\xa6\x96(&I)"};
const ButtonLabel kYes{IDYES, "&Yes", "\xe3\x81\xaf\xe3\x81\x84(&Y)"};
const ButtonLabel kNo{IDNO, "&No", "\xe3\x81\x84\xe3\x81\x84\xe3\x81\x88(&N)"};
// Accept and Exit reuse IDOK and IDCANCEL, so callers get those ids back and the Exit box counts
// as closable.
const ButtonLabel kAccept{IDOK, "&Accept", "\xe5\x90\x8c\xe6\x84\x8f\xe3\x81\x99\xe3\x82\x8b(&A)"};
const ButtonLabel kExit{IDCANCEL, "E&xit", "\xe7\xb5\x82\xe4\xba\x86(&X)"};

// The order is the left-to-right order on screen and also the order the default-button index
// counts in.
bool ButtonsOf(UINT set, std::vector<ButtonLabel>* out) {
    switch (set) {
        case MB_OK: *out = {kOk}; return true;
        case MB_OKCANCEL: *out = {kOk, kCancel}; return true;
        case MB_ABORTRETRYIGNORE: *out = {kAbort, kRetry, kIgnore}; return true;
        case MB_YESNOCANCEL: *out = {kYes, kNo, kCancel}; return true;
        case MB_YESNO: *out = {kYes, kNo}; return true;
        case MB_RETRYCANCEL: *out = {kRetry, kCancel}; return true;
        case MB_ACCEPTEXIT: *out = {kAccept, kExit}; return true;
        default: return false;
    }
}

// Lives on the stack of MessageBoxA while the dialog keeps a raw pointer to it, so it must outlast
// the modal loop.
struct BoxState {
    UINT type = 0;
    std::vector<ButtonLabel> buttons;
    int defaultId = IDOK;
};

bool HasButton(const BoxState* s, int id) {
    for (const auto& b : s->buttons) {
        if (b.id == id) return true;
    }
    return false;
}

// Boxes with a Cancel button close with it; an OK box closes with OK; the others have no
// close command at all (and Escape does nothing), as on Windows.
bool Closable(const BoxState* s) { return HasButton(s, IDCANCEL) || (s->type & MB_TYPEMASK) == MB_OK; }

INT_PTR MessageBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* s = reinterpret_cast<BoxState*>(GetWindowLongPtrA(box, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            s = reinterpret_cast<BoxState*>(lParam);
            // Stored so that later messages can find the state; until then the pointer read at the
            // top is not usable.
            SetWindowLongPtrA(box, DWLP_USER, lParam);
            LPCSTR icon = nullptr;
            switch (s->type & MB_ICONMASK) {
                case MB_ICONHAND: icon = IDI_HAND; break;
                case MB_ICONQUESTION: icon = IDI_QUESTION; break;
                case MB_ICONEXCLAMATION: icon = IDI_EXCLAMATION; break;
                case MB_ICONASTERISK: icon = IDI_ASTERISK; break;
                default: break;
            }
            if (icon) SendDlgItemMessageA(box, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, icon)), 0);
            // Applies to the Abort/Retry/Ignore and Yes/No boxes, which have no Cancel button and
            // are not plain OK boxes.
            if (!Closable(s)) EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
            SendMessageA(box, DM_SETDEFID, static_cast<WPARAM>(s->defaultId), 0);
            SetFocus(GetDlgItem(box, s->defaultId));
            MessageBeep(s->type & MB_ICONMASK);
            return FALSE;  // the focus is set
        }
        case WM_COMMAND: {
            if (!s) return FALSE;
            int id = LOWORD(wParam);
            // Ids that match no button are swallowed. An OK box has no Cancel button, so a cancel
            // command there is answered as IDOK.
            if (HasButton(s, id)) {
                EndDialog(box, id);
            } else if (id == IDCANCEL && (s->type & MB_TYPEMASK) == MB_OK) {
                EndDialog(box, IDOK);
            }
            return TRUE;
        }
        default: return FALSE;
    }
}

std::string Label(const ButtonLabel& b, bool japanese) {
    if (!japanese) return b.english;
    return Utf8ToAnsi(b.japanese);
}

// The buttons and default of a box type; false for a type with no button set.
bool BoxStateOf(UINT type, BoxState* state, size_t* defIndex) {
    state->type = type;
    if (!ButtonsOf(type & MB_TYPEMASK, &state->buttons)) return false;
    *defIndex = (type & MB_DEFMASK) >> 8;
    // A default beyond the last button falls back to the first: MB_YESNO with MB_DEFBUTTON3 gives
    // index 2 of 2 buttons, so Yes becomes the default.
    if (*defIndex >= state->buttons.size()) *defIndex = 0;
    state->defaultId = state->buttons[*defIndex].id;
    return true;
}

// The box's dialog, laid out in dialog units of its font from the measured text: each
// line as high as the font's real line height, so that the last line keeps its
// descenders.
DialogTemplate BoxTemplate(const BoxState& state, size_t defIndex, LPCSTR text, LPCSTR caption) {
    const UINT type = state.type;
    bool japanese = MachineJapaneseLocale();

    // Layout in dialog units of the 8-point dialog font, from the measured text.
    std::string title = caption ? caption : (japanese ? Utf8ToAnsi("\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc") : "Error");
    // The size is passed as zero here and filled in once the text and the button row are known.
    DialogTemplate t = ModalTemplate(title, 0, 0);
    if (type & (MB_SYSTEMMODAL | MB_TOPMOST)) t.exStyle |= WS_EX_TOPMOST;
    DialogBaseUnits bu = BaseUnitsOfFont(t.faceName, t.pointSize);
    // Pixels to dialog units, rounded up so that a control is not made smaller than its measured
    // text. With a base width of 6, 100 pixels give 405 / 6 = 67 units.
    auto dluX = [&](int px) { return (px * 4 + bu.cx - 1) / bu.cx; };
    auto dluY = [&](int px) { return (px * 8 + bu.cy - 1) / bu.cy; };
    std::string body = text ? text : "";
    HFONT font = DefaultGuiFont();
    int screenW = GetSystemMetrics(SM_CXSCREEN);
    // The text may take five eighths of the screen width less 60 pixels, but at least 200: a
    // 1024-pixel screen allows 580.
    int maxTextPx = std::max(200, screenW * 5 / 8 - 60);
    int widest = 0;
    for (const auto& line : LogicalLines(body)) widest = std::max(widest, TextWidth(font, line));
    int textPx = std::min(std::max(widest + 2, 1), maxTextPx);
    // Lines must be counted at the capped width, because a line longer than the cap wraps and adds
    // to the height.
    int lines = CountWrappedLines(font, body, textPx);
    int textH = dluY(lines * TextLineHeight(font, body));
    int textW = dluX(textPx);
    // The same four icon values the dialog procedure handles; other icon bits reserve no space.
    bool hasIcon = (type & MB_ICONMASK) >= MB_ICONHAND && (type & MB_ICONMASK) <= MB_ICONASTERISK;
    const int margin = 7, iconW = 21, iconH = 20, buttonW = 50, buttonH = 14, gap = 4;
    int textX = hasIcon ? margin + iconW + 8 : margin + 3;
    int contentH = std::max(textH, hasIcon ? iconH : 0);
    // The shorter of text and icon is centred against the taller. A text 8 units high beside the
    // 20-unit icon starts at 7 + 6 = 13.
    int textY = margin + (contentH - textH) / 2;
    int n = static_cast<int>(state.buttons.size());
    int rowW = n * buttonW + (n - 1) * gap;
    int captionW = dluX(TextWidth(font, t.caption)) + 30;
    // The widest of text, button row and caption decides. Three buttons take 3 * 50 + 2 * 4 = 158
    // units, so such a box is at least 172 wide.
    t.cx = std::max({textX + textW + margin + 3, rowW + 2 * margin, captionW});
    int rowY = margin + contentH + 9;
    t.cy = rowY + buttonH + margin;
    if (hasIcon) {
        int iconY = margin + (contentH - iconH) / 2;
        t.items.push_back(TemplateItem(WC_STATICA, kIconId, SS_ICON, margin, iconY, iconW, iconH));
    }
    // SS_NOPREFIX keeps an ampersand in the message as a literal character instead of an underline
    // mark.
    t.items.push_back(
        TemplateItem(WC_STATICA, kTextId, WS_GROUP | SS_LEFT | SS_NOPREFIX, textX, textY, textW, textH, body));
    int x = (t.cx - rowW) / 2;
    for (size_t i = 0; i < state.buttons.size(); ++i) {
        // WS_GROUP on the first button alone puts the whole row in one group, apart from the text,
        // for arrow-key movement.
        DWORD style = WS_TABSTOP | (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | (i == 0 ? WS_GROUP : 0);
        t.items.push_back(TemplateItem(WC_BUTTONA, state.buttons[i].id, style, x, rowY, buttonW, buttonH,
                                       Label(state.buttons[i], japanese)));
        x += buttonW + gap;
    }
    return t;
}

}  // namespace

// Gives the layout without showing a box; a type with no button set yields a default-constructed
// template.
DialogTemplate ui::MessageBoxTemplate(LPCSTR text, LPCSTR caption, UINT type) {
    BoxState state;
    size_t defIndex = 0;
    if (!BoxStateOf(type, &state, &defIndex)) return DialogTemplate{};
    return BoxTemplate(state, defIndex, text, caption);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    BoxState state;
    size_t defIndex = 0;
    if (!BoxStateOf(type, &state, &defIndex)) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    if (owner && !Find(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    DialogTemplate t = BoxTemplate(state, defIndex, text, caption);

    // Task-modal without an owner: every top-level window of the process waits.
    std::vector<HWND> disabled;
    if (type & MB_TASKMODAL) {
        for (auto& w : TopLevelWindows()) {
            // Only windows that were enabled are recorded, so those already disabled stay so
            // afterwards. This runs before the box is created, which keeps the box itself out of
            // the list.
            if (w->Enabled() && w->handle != owner) {
                EnableWindow(w->handle, FALSE);
                disabled.push_back(w->handle);
            }
        }
    }
    HWND box = CreateDialogFromTemplate(nullptr, t, owner, MessageBoxProc, reinterpret_cast<LPARAM>(&state), true);
    int answer = 0;
    if (box) {
        INT_PTR r = RunModal(box, owner);
        // Zero and negative results of the modal loop are both reported as 0, the failure value.
        answer = r > 0 ? static_cast<int>(r) : 0;
    }
    // Reached even when the box could not be created, otherwise the windows would stay disabled.
    // Some may have been destroyed in the meantime, hence the IsWindow test.
    for (HWND w : disabled) {
        if (IsWindow(w)) EnableWindow(w, TRUE);
    }
    if (!box) return 0;
    return answer;
}

}  // namespace winapi
