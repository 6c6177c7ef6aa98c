// The window model: handles, the window tree, dialogs from templates, the dialog manager,
// the message queue and the calls on windows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"
#include "winapi/windowlist.h"

namespace winapi {

using ui::Change;
using ui::Window;

namespace ui {

namespace {

// Windows live in one table keyed by handle, and what happens to them arrives as messages. A
// template becomes a dialog with its controls, which is entered in the table, announced to the
// back end and then sent WM_INITDIALOG. Input posted by PostInput waits in one queue for
// GetMessageA or PeekMessageA; IsDialogMessageA turns keys into focus moves and commands, and
// CallWindow hands a message to the dialog procedure or to ControlProc. Showing, enabling,
// focusing and destroying share the focus and the activation list. A procedure may destroy
// windows, so code that calls one holds a shared_ptr or looks the handle up again.
struct State {
    // This entry is what makes a handle valid: once ReleaseTree erases it, Lookup and Find answer
    // null.
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::vector<std::shared_ptr<Window>> topLevel;  // creation order
    // Handles instead of pointers, so a stale entry is merely skipped by Find. A handle is erased
    // before it is pushed again, so it stands here at most once.
    std::vector<HWND> activation;                   // last = most recently activated
    std::deque<MSG> queue;
    // The quit request is a flag beside the queue, not a message in it: TakeMessage delivers it
    // only when no queued message matches, and a second request merely replaces the code.
    bool quitPosted = false;
    int quitCode = 0;
    HWND focus = nullptr;
    bool shiftDown = false;
    int unansweredCloses = 0;  // answers of the none back end that changed nothing
};

// Declared ahead because S() needs it, while its body needs WindowLayerOwner, which is defined
// further down.
void InstallWindowLayerOwner();

// The state is made on first use, together with the registration that lets window queries from
// elsewhere reach this process's windows.
State& S() {
    static State* s = [] {
        auto* state = new State;  // never destroyed: windows may outlive static destructors
        InstallWindowLayerOwner();
        return state;
    }();
    return *s;
}

// Limit for AnswerWaitAsClose. The count starts again when a window is destroyed, goes through
// ShowWindow or changes its enabled state, since the program has then reacted.
constexpr int kMaxCloseAnswers = 200;

void SetLastErrorWindow() { SetLastError(ERROR_INVALID_WINDOW_HANDLE); }

// Makes a top-level window the active one and gives it a focus. Children and the window that is
// already last in the list are left as they are, so a repeated call costs nothing.
void Activate(Window* top) {
    if (!top || top->Child()) return;
    auto& act = S().activation;
    HWND previous = act.empty() ? nullptr : act.back();
    if (previous == top->handle) return;
    if (Window* old = Find(previous)) {
        // Noted before the focus moves below, so that the old window gets the same control back
        // when it is activated again.
        if (S().focus && IsDescendant(old, Find(S().focus))) old->savedFocus = S().focus;
    }
    act.erase(std::remove(act.begin(), act.end(), top->handle), act.end());
    act.push_back(top->handle);
    // Captions show which window is active.
    if (Window* old = Find(previous)) NotifyChange(old, Change::Style);
    NotifyChange(top, Change::Style);
    Window* focus = Find(S().focus);
    // A focus that already lies in this window stays. Otherwise the saved control is tried,
    // provided it still exists, belongs here and is enabled; then, for a dialog, the first tab
    // stop.
    if (!focus || TopLevelOf(focus) != top) {
        HWND target = nullptr;
        if (Window* saved = Find(top->savedFocus); saved && IsDescendant(top, saved) && ReallyEnabled(saved))
            target = saved->handle;
        else if (top->isDialog)
            target = GetNextDlgTabItem(top->handle, nullptr, FALSE);
        // The window is already last in the activation list here, so SetFocus does not reorder the
        // list a second time.
        if (target) SetFocus(target);
    }
}

// Takes a window out of the activation order. Only when it was the active one does another window
// take over; otherwise focus and activation stay where they are.
void Deactivate(Window* top) {
    auto& act = S().activation;
    if (act.empty() || act.back() != top->handle) {
        act.erase(std::remove(act.begin(), act.end(), top->handle), act.end());
        return;
    }
    if (S().focus && IsDescendant(top, Find(S().focus))) top->savedFocus = S().focus;
    act.pop_back();
    // The next window that can take input becomes active.
    if (Window* next = ActiveInputWindow()) {
        // Activate returns at once for the window that is last in the list. With [A, B] and B
        // leaving, A is last already, so it must be taken out first or it would get neither its
        // focus nor its redraw.
        act.erase(std::remove(act.begin(), act.end(), next->handle), act.end());
        Activate(next);
    }
}

// Default answers to the text messages of a dialog. The separate handled flag is needed because 0
// is also a real answer, such as the length of an empty caption.
LRESULT DefWindowText(Window* w, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
    *handled = true;
    switch (message) {
        case WM_SETTEXT: {
            const char* t = reinterpret_cast<const char*>(lParam);
            // A null text sets an empty caption.
            std::string text = t ? t : "";
            if (text != w->text) {
                w->text = std::move(text);
                NotifyChange(w, Change::Text);
                // The machine's window list carries the captions of top-level windows, so a
                // child's text does not concern it.
                if (!w->Child()) ListTopLevel(w);
            }
            return TRUE;
        }
        case WM_GETTEXT: return CopyText(w->text, wParam, lParam);
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
        default: *handled = false; return 0;
    }
}

// Goes by the button style, not by defId, and takes the first match in tab order; null when no
// button carries the style.
Window* FindDefaultButton(Window* dialog) {
    std::vector<Window*> controls;
    CollectControls(dialog, &controls);
    for (Window* c : controls) {
        if (c->kind == ControlKind::Button && (c->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return c;
    }
    return nullptr;
}

// Also searches inside children with WS_EX_CONTROLPARENT, which GetDlgItem does not. When an id
// occurs twice, the first in tab order wins.
Window* FindControlById(Window* dialog, int id) {
    std::vector<Window*> controls;
    CollectControls(dialog, &controls);
    for (Window* c : controls) {
        if (c->id == id) return c;
    }
    return nullptr;
}

void SetButtonDefault(Window* b, bool isDefault) {
    // Null is accepted so that callers can pass the result of FindControlById unchecked. Check
    // boxes and other button types are skipped, since the new style would turn them into push
    // buttons.
    if (!b || !b->IsPushButton()) return;
    SendMessageA(b->handle, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

// Messages whose answer is the dialog procedure's return value itself.
bool DirectResult(UINT message) {
    switch (message) {
        case WM_CTLCOLORMSGBOX: case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG: case WM_CTLCOLORSCROLLBAR: case WM_CTLCOLORSTATIC: case WM_INITDIALOG:
            return true;
        default: return false;
    }
}

// The one way a message reaches a window, sent or dispatched. The shared_ptr keeps the object
// readable even when the procedure destroys the window, which is why callers can test destroyed
// afterwards.
LRESULT CallWindow(const std::shared_ptr<Window>& keep, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = keep.get();
    if (!w->isDialog) return ControlProc(w, message, wParam, lParam);
    INT_PTR r = w->dlgProc ? w->dlgProc(w->handle, message, wParam, lParam) : 0;
    // The handle is dead by now, so default handling is skipped.
    if (w->destroyed) return r;
    if (DirectResult(message)) {
        // Zero from a colour message means the procedure chose no brush, so the default supplies
        // one. Zero from WM_INITDIALOG is a real answer (leave the focus alone) and must pass
        // through.
        if (r == 0 && message != WM_INITDIALOG) return DefDlgProcA(w->handle, message, wParam, lParam);
        return r;
    }
    // A nonzero return only says "handled"; the answer for the sender is what the procedure stored
    // through DWLP_MSGRESULT.
    if (r) return w->msgResult;
    return DefDlgProcA(w->handle, message, wParam, lParam);
}

// WM_SIZE with the window's client size, as a restored or resized window hears it.
void SendRestoredSize(const std::shared_ptr<Window>& w) {
    RECT c = ClientArea(w.get());
    CallWindow(w, WM_SIZE, SIZE_RESTORED,
               MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
}

// Parents hear WM_DESTROY before their children, and the handles still work meanwhile, so a dialog
// procedure can read its controls one last time.
void SendDestroy(const std::shared_ptr<Window>& w) {
    CallWindow(w, WM_DESTROY, 0, 0);
    // A copy of the list, because a procedure called here may change the children.
    for (auto& c : std::vector<std::shared_ptr<Window>>(w->children)) SendDestroy(c);
}

// Cuts the handles of a whole tree. It sends no messages, so the child lists cannot change while
// they are walked.
void ReleaseTree(const std::shared_ptr<Window>& w) {
    for (auto& c : w->children) ReleaseTree(c);
    // Tells code that still holds the object through a shared_ptr that the window is gone.
    w->destroyed = true;
    if (S().focus == w->handle) S().focus = nullptr;
    S().windows.erase(w->handle);
    // Messages still queued for it are dropped: their handle no longer names a window.
}

// Destroys a window in a fixed order: owned windows, hiding, activation and focus, WM_DESTROY, the
// back end's notice, unlinking, and the handles last. The caller must pass its own shared_ptr, not
// an element of topLevel or children, as those lists are edited here.
void DestroyTree(const std::shared_ptr<Window>& w) {
    if (w->destroyed) return;
    // Owned top-level windows go first, as they do on Windows.
    for (auto& other : std::vector<std::shared_ptr<Window>>(S().topLevel)) {
        // The loop runs over a copy because each nested call shortens topLevel; the destroyed test
        // skips a window that an earlier round already took down.
        if (other->owner == w->handle && !other->destroyed) DestroyTree(other);
    }
    // Procedures of the owned windows have run by now and may have destroyed this window
    // themselves.
    if (w->destroyed) return;
    bool top = !w->Child();
    if (w->Visible()) {
        // The style is changed directly: the back end hears of it, but the procedure gets no
        // WM_SHOWWINDOW.
        w->style &= ~WS_VISIBLE;
        NotifyChange(w.get(), Change::Visible);
    }
    // Done before the focus test below, since activating the next window usually moves the focus
    // out of this tree.
    if (top) Deactivate(w.get());
    if (S().focus && IsDescendant(w.get(), Find(S().focus))) {
        HWND old = S().focus;
        // Cleared before the message goes out, so a procedure that calls GetFocus while handling
        // WM_KILLFOCUS does not get the control being destroyed.
        S().focus = nullptr;
        if (auto f = Lookup(old)) CallWindow(f, WM_KILLFOCUS, 0, 0);
    }
    SendDestroy(w);
    // The tree is still whole here, so the back end can reach each window's backendData to release
    // it.
    NotifyChange(w.get(), Change::Destroyed);
    if (top) {
        UnlistTopLevel(w.get());
        auto& tl = S().topLevel;
        tl.erase(std::remove(tl.begin(), tl.end(), w), tl.end());
        FreeSystemMenu(w.get());
    } else if (w->parent) {
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    }
    if (w->dialogFont) {
        // Deleted only after WM_DESTROY went round, because the controls draw with the same font
        // handle.
        DeleteObject(w->dialogFont);
        w->dialogFont = nullptr;
    }
    ReleaseTree(w);
    S().unansweredCloses = 0;
}

// Decides whether a queued message suits the caller's filter, first by window and then by message
// number.
bool MatchesFilter(const MSG& m, HWND filter, UINT first, UINT last) {
    // The handle -1 asks only for messages that belong to no window.
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        if (m.hwnd) return false;
    } else if (filter) {
        Window* f = Find(filter);
        Window* target = Find(m.hwnd);
        // A window filter also lets through messages for that window's children at any depth.
        if (!f || !target || !IsDescendant(f, target)) return false;
    }
    // Two zeros mean no range at all, not just message 0.
    if (first == 0 && last == 0) return true;
    return m.message >= first && m.message <= last;
}

// Takes the oldest message that matches; later ones keep their order. The quit request comes after
// the queue, so work already posted is finished first.
bool TakeMessage(MSG* msg, HWND filter, UINT first, UINT last, bool remove) {
    auto& q = S().queue;
    for (auto it = q.begin(); it != q.end(); ++it) {
        if (it->hwnd && !Find(it->hwnd)) continue;  // for a window that is gone
        if (!MatchesFilter(*it, filter, first, last)) continue;
        *msg = *it;
        // Without removal the same message is found again by the next call.
        if (remove) q.erase(it);
        return true;
    }
    // Messages for windows that are gone are dropped.
    q.erase(std::remove_if(q.begin(), q.end(), [](const MSG& m) { return m.hwnd && !Find(m.hwnd); }), q.end());
    // The window filter plays no part here: a pending quit is reported whatever window is asked
    // for, as long as the range admits WM_QUIT.
    bool wantsQuit = (first == 0 && last == 0) || (WM_QUIT >= first && WM_QUIT <= last);
    if (S().quitPosted && wantsQuit) {
        std::memset(msg, 0, sizeof *msg);
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(S().quitCode);
        msg->time = GetTickCount();
        // A mere peek leaves the quit pending for the loop that really takes it.
        if (remove) S().quitPosted = false;
        return true;
    }
    return false;
}

// Finds the neighbour of a control among the tab stops, wrapping at both ends; null when the
// dialog has no usable stop.
Window* NextTabItem(Window* dialog, Window* from, bool previous) {
    std::vector<Window*> controls;
    CollectControls(dialog, &controls);
    std::vector<Window*> stops;
    for (Window* c : controls) {
        // Visibility is tested on the control alone, because the dialog is still hidden when the
        // first focus is chosen; ReallyVisible would reject each control then. The enabled state
        // does take the parents into account.
        if ((c->style & WS_TABSTOP) && c->Visible() && c->Enabled() && ReallyEnabled(c)) stops.push_back(c);
    }
    if (stops.empty()) return nullptr;
    auto it = std::find(stops.begin(), stops.end(), from);
    // With no starting control, or one that is no tab stop, the search begins at the near end: the
    // first stop going forward, the last going back.
    if (it == stops.end()) return previous ? stops.back() : stops.front();
    size_t i = static_cast<size_t>(it - stops.begin());
    size_t n = stops.size();
    // With 3 stops, back from index 0 gives (0 + 3 - 1) % 3 = 2, and forward from index 2 gives (2
    // + 1) % 3 = 0. Adding n first keeps the unsigned index from dropping below zero.
    return stops[previous ? (i + n - 1) % n : (i + 1) % n];
}

}  // namespace

// Use this instead of Find when a procedure may run while the window is still needed. The last
// error is left to the callers, which set it where their own contract asks for it.
std::shared_ptr<Window> Lookup(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return nullptr;
    return it->second;
}

// The pointer is good only while the window exists, so look it up again after anything that sends
// a message.
Window* Find(HWND hwnd) {
    if (!hwnd) return nullptr;
    auto it = S().windows.find(hwnd);
    return it == S().windows.end() ? nullptr : it->second.get();
}

// Returns a copy, so a caller may create or destroy windows while walking it.
std::vector<std::shared_ptr<Window>> TopLevelWindows() { return S().topLevel; }

// Searches from the most recently activated window backwards. An owner disabled by RunModal is
// passed over, so input goes to the modal dialog.
Window* ActiveInputWindow() {
    auto& act = S().activation;
    for (auto it = act.rbegin(); it != act.rend(); ++it) {
        Window* w = Find(*it);
        if (w && w->Visible() && w->Enabled()) return w;
    }
    return nullptr;
}

Window* TopLevelOf(Window* w) {
    while (w && w->Child() && w->parent) w = w->parent;
    return w;
}

// A window counts as its own descendant. The walk ends at a top-level window, so being owned does
// not make a window a descendant.
bool IsDescendant(Window* ancestor, Window* w) {
    for (; w; w = w->Child() ? w->parent : nullptr) {
        if (w == ancestor) return true;
    }
    return false;
}

bool ReallyVisible(const Window* w) {
    for (; w; w = w->Child() ? w->parent : nullptr) {
        if (!w->Visible()) return false;
    }
    return true;
}

// One disabled parent is enough: the controls of a dialog disabled behind a modal one count as
// disabled too, though their own style says otherwise.
bool ReallyEnabled(const Window* w) {
    for (; w; w = w->Child() ? w->parent : nullptr) {
        if (!w->Enabled()) return false;
    }
    return true;
}

// Computes the frame around the client area. A captioned dialog with a modal frame gets 3 on each
// side and 3 + 19 = 22 at the top.
void NonClientSize(DWORD style, DWORD exStyle, bool topLevel, int* left, int* top, int* right, int* bottom) {
    int edge = 0;
    if (topLevel) {
        // A top-level window has a single frame, so the thickest style wins and the others add
        // nothing.
        if ((style & WS_THICKFRAME)) edge = 4;
        else if ((style & WS_DLGFRAME) || (style & DS_MODALFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) edge = 3;
        else if (style & WS_BORDER) edge = 1;
    } else {
        // The edges of a child add up: WS_BORDER with WS_EX_CLIENTEDGE gives 1 + 2 = 3.
        if (style & WS_BORDER) edge += 1;
        if (exStyle & WS_EX_CLIENTEDGE) edge += 2;
        if (exStyle & WS_EX_STATICEDGE) edge += 1;
        if ((exStyle & WS_EX_DLGMODALFRAME)) edge += 3;
    }
    *left = *top = *right = *bottom = edge;
    // WS_CAPTION consists of two style bits, one of them WS_BORDER. Comparing with the full value
    // keeps a plain border from counting as a caption.
    if (topLevel && (style & WS_CAPTION) == WS_CAPTION) *top += 19;
    if (style & WS_VSCROLL) *right += 16;
    if (style & WS_HSCROLL) *bottom += 16;
}

RECT ClientArea(const Window* w) {
    int l, t, r, b;
    NonClientSize(w->style, w->exStyle, !w->Child(), &l, &t, &r, &b);
    RECT c;
    c.left = l;
    c.top = t;
    // A window smaller than its frame gets an empty client area, not an inverted one: 2 wide with
    // edges of 3 gives left 3 and right max(3, -1) = 3.
    c.right = std::max<LONG>(l, (w->rect.right - w->rect.left) - r);
    c.bottom = std::max<LONG>(t, (w->rect.bottom - w->rect.top) - b);
    return c;
}

// Calls itself up the tree by way of ClientOrigin until it meets a top-level window, whose
// rectangle is in screen coordinates already. A child at 10 in a parent at 100 with an edge of 3
// lands at 113.
RECT ScreenRect(const Window* w) {
    if (!w->Child() || !w->parent) return w->rect;
    POINT origin = ClientOrigin(w->parent);
    RECT r = w->rect;
    r.left += origin.x;
    r.right += origin.x;
    r.top += origin.y;
    r.bottom += origin.y;
    return r;
}

POINT ClientOrigin(const Window* w) {
    RECT r = ScreenRect(w), c = ClientArea(w);
    return POINT{r.left + c.left, r.top + c.top};
}

// A container is listed itself, followed directly by its own children, so tab order runs through a
// nested page at the place where the page stands. The pointers last only as long as the tree is
// unchanged.
void CollectControls(Window* dialog, std::vector<Window*>* out) {
    for (auto& c : dialog->children) {
        out->push_back(c.get());
        if (c->exStyle & WS_EX_CONTROLPARENT) CollectControls(c.get(), out);
    }
}

void NotifyChange(Window* w, Change change) {
    // ExistingBackend does not force a choice, so a change made before a back end is chosen simply
    // goes unheard.
    if (Backend* b = ExistingBackend()) b->Changed(w, change);
}

// The message is sent, not queued, so the parent's procedure has run on return and may have
// destroyed the control. The id goes in the low word and the code in the high one.
void NotifyParent(Window* control, UINT code) {
    if (!control->Child() || !control->parent) return;
    HWND parent = control->parent->handle;
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), static_cast<WORD>(code)),
                 reinterpret_cast<LPARAM>(control->handle));
}

// A handle that dies while its message waits does no harm: TakeMessage skips and later drops such
// messages.
void PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG m{};
    m.hwnd = hwnd;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = GetTickCount();
    S().queue.push_back(m);
    SignalInput();
}

void SetShiftDown(bool down) { S().shiftDown = down; }

HWND KeyTarget() {
    Window* top = ActiveInputWindow();
    if (!top) return nullptr;
    Window* f = Find(S().focus);
    if (f && TopLevelOf(f) == top) return f->handle;
    return top->handle;
}

// Only posts its answer, so that the program meets it in its message loop like a real user's
// action.
bool AnswerAsCloseImpl(Window* top) {
    if (!top) return false;
    if ((top->style & WS_SYSMENU) && CloseEnabled(top)) {
        PostInput(top->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    std::vector<Window*> controls;
    CollectControls(top, &controls);
    std::vector<Window*> buttons;
    for (Window* c : controls) {
        if (c->IsPushButton() && ReallyVisible(c) && ReallyEnabled(c)) buttons.push_back(c);
    }
    if (buttons.empty()) return false;
    // The outer loop runs over the ids, so their order decides and not the order of the buttons: a
    // Yes, No, Cancel box is answered with No even if Cancel comes first.
    for (int id : {IDNO, IDABORT, IDCANCEL}) {
        for (Window* b : buttons) {
            if (b->id == id) {
                PostInput(b->handle, BM_CLICK, 0, 0);
                return true;
            }
        }
    }
    // None of the cautious answers is offered, so a box with only OK is answered with OK.
    PostInput(buttons.back()->handle, BM_CLICK, 0, 0);
    return true;
}

bool AnswerWaitAsClose() {
    Window* top = ActiveInputWindow();
    // The count rises only when there is a window to answer. The 200th answer in a row is still
    // given, the 201st refused.
    if (!top || ++S().unansweredCloses > kMaxCloseAnswers) return false;
    return AnswerAsCloseImpl(top);
}

// Asks the parent as Windows would: the procedure may set colours in the drawing context and
// return a brush, and both are read back from there.
StaticColors QueryStaticColors(Window* control) {
    StaticColors colors;
    if (!control->parent) return colors;
    HDC dc = GetDC(control->handle);
    LRESULT brush = SendMessageA(control->parent->handle, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(control->handle));
    int mode = OPAQUE;
    // Read before ReleaseDC, while the context still holds what the procedure set.
    DcColors(dc, &colors.text, &colors.textSet, &mode);
    colors.transparent = mode == TRANSPARENT;
    colors.backgroundSet = BrushColor(reinterpret_cast<HBRUSH>(brush), &colors.background);
    ReleaseDC(control->handle, dc);
    return colors;
}

// The pointer returned lies inside the module's resources, which *keep holds; the caller must not
// let go of keep while using the template.
const DialogTemplate* FindTemplate(HINSTANCE module, LPCSTR name, std::shared_ptr<const ModuleResources>* keep) {
    if (!IS_INTRESOURCE(name)) {
        SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND: templates are known by number
        return nullptr;
    }
    *keep = GetModuleResources(module);
    if (!*keep) {
        SetLastError(1813);  // ERROR_RESOURCE_TYPE_NOT_FOUND
        return nullptr;
    }
    // A numeric resource name carries its number in the pointer value itself, so it is converted
    // and not read as a string.
    auto it = (*keep)->dialogs.find(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
    if (it == (*keep)->dialogs.end()) {
        SetLastError(1812);  // ERROR_RESOURCE_DATA_NOT_FOUND
        return nullptr;
    }
    return &it->second;
}

// Builds the window and its controls completely before a message is sent, then lets the procedure
// initialise it, and shows it last. The result is null when creation fails or when the procedure
// destroys the dialog on the way.
HWND CreateDialogFromTemplate(HINSTANCE module, const DialogTemplate& t, HWND parentHandle, DLGPROC proc,
                              LPARAM param, bool modal) {
    CurrentBackend();  // chosen before the first window exists
    auto d = std::make_shared<Window>();
    d->className = WC_DIALOG;
    d->isDialog = true;
    // Created hidden even if the template says visible, so the procedure can fill the controls
    // first and the later ShowWindow is a real change.
    d->style = t.style & ~WS_VISIBLE;
    d->exStyle = t.exStyle;
    d->text = t.caption;
    d->module = module;
    d->dlgProc = proc;
    d->base = BaseUnitsOfFont(t.faceName, t.pointSize);
    bool child = t.style & WS_CHILD;
    Window* parent = Find(parentHandle);
    if (child) {
        if (!parent) {
            SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
            return nullptr;
        }
        d->parent = parent;
    } else if (parentHandle) {
        if (!parent) {
            SetLastErrorWindow();
            return nullptr;
        }
        // Any window may be passed as the parent; a control's handle leads to the top-level window
        // around it.
        d->owner = TopLevelOf(parent)->handle;
    }
    if (t.pointSize > 0) {
        // Points become pixels at 96 per inch, rounded: 8 points give (8 * 96 + 36) / 72 = 11. The
        // minus sign asks for that character height and not a cell height.
        d->dialogFont = CreateFontA(-((t.pointSize * 96 + 36) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0,
                                    0, 0, 0, t.faceName.c_str());
    }
    int cw = DialogUnitsToPixelsX(t.cx, d->base), ch = DialogUnitsToPixelsY(t.cy, d->base);
    int l, tp, r, b;
    NonClientSize(d->style, d->exStyle, !child, &l, &tp, &r, &b);
    // The template gives the client size, so the frame is added: with a modal frame and caption
    // the window is 6 wider and 3 + 22 = 25 higher.
    int ww = cw + l + r, wh = ch + tp + b;
    int x = DialogUnitsToPixelsX(t.x, d->base), y = DialogUnitsToPixelsY(t.y, d->base);
    if (!child) {
        int sw, sh;
        CurrentBackend().ScreenSize(&sw, &sh);
        // A centred dialog ignores the template's position. Otherwise an owned one is placed
        // relative to its owner's client area, unless DS_ABSALIGN says the position is the
        // screen's.
        if (t.style & DS_CENTER) {
            x = (sw - ww) / 2;
            y = (sh - wh) / 2;
        } else if (Window* o = Find(d->owner); o && !(t.style & DS_ABSALIGN)) {
            POINT origin = ClientOrigin(o);
            x += origin.x;
            y += origin.y;
        }
        // Keeps the top left corner on the screen: a dialog 1100 wide centred on 1024 would start
        // at -38 and is moved to 0.
        x = std::max(0, x);
        y = std::max(0, y);
    }
    d->rect = RECT{x, y, x + ww, y + wh};
    d->handle = NewWindowHandle();
    // From here on the handle resolves, as the tab and focus calls further down require.
    S().windows[d->handle] = d;
    if (child) parent->children.push_back(d);
    else S().topLevel.push_back(d);

    // The stock font is used only for the controls; dialogFont stays null, so DestroyTree has
    // nothing to delete.
    HFONT font = d->dialogFont ? d->dialogFont : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    for (const auto& item : t.items) {
        auto c = std::make_shared<Window>();
        c->className = item.className;
        c->kind = ControlKindOfClass(item.className);
        // Forced on, because the walks up the tree follow parent only for windows with WS_CHILD.
        c->style = item.style | WS_CHILD;
        c->exStyle = item.exStyle;
        c->id = item.id;
        c->parent = d.get();
        c->module = module;
        c->font = font;
        // Despite their names, cx and cy here are the control's left and top in pixels.
        int cx = DialogUnitsToPixelsX(item.x, d->base), cy = DialogUnitsToPixelsY(item.y, d->base);
        c->rect = RECT{cx, cy, cx + DialogUnitsToPixelsX(item.cx, d->base), cy + DialogUnitsToPixelsY(item.cy, d->base)};
        c->handle = NewWindowHandle();
        bool imageStatic = c->kind == ControlKind::Static &&
                           ((c->style & SS_TYPEMASK) == SS_ICON || (c->style & SS_TYPEMASK) == SS_BITMAP);
        if (imageStatic) {
            // "#101" names resource 101 of the module. A static of this kind keeps no text, and
            // anything other than such a number leaves it without an image.
            if (item.text.size() > 1 && item.text[0] == '#') {
                WORD rid = static_cast<WORD>(std::atoi(item.text.c_str() + 1));
                c->image = (c->style & SS_TYPEMASK) == SS_ICON
                               ? LoadIconA(module, MAKEINTRESOURCEA(rid))
                               : static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(rid), IMAGE_BITMAP, 0, 0, 0));
            }
        } else if (c->kind != ControlKind::ListBox) {
            c->text = item.text;
        }
        if (c->kind == ControlKind::Edit && (c->style & ES_PASSWORD)) c->passwordChar = '*';
        if (c->kind == ControlKind::Edit && (c->style & ES_MULTILINE)) c->limit = 0x7FFFFFFE;
        if (c->kind == ControlKind::RichEdit) {
            c->limit = 32767;
            AppendRichText(&c->rich, c->text, false, false, false);
        }
        S().windows[c->handle] = c;
        d->children.push_back(c);
    }
    if (!child) ListTopLevel(d.get());
    // Sent once for the finished tree, so the back end finds the controls in place; the single
    // controls are not announced.
    NotifyChange(d.get(), Change::Created);

    HWND hwnd = d->handle;
    HWND first = GetNextDlgTabItem(hwnd, nullptr, FALSE);
    LRESULT r0 = CallWindow(d, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may have destroyed the dialog while initialising it; d still keeps the object
    // readable.
    if (d->destroyed) return nullptr;
    if (r0) {
        // Looked up again, because the procedure may have hidden, disabled or changed controls
        // since the first search. An answer of 0 means it has set the focus itself.
        HWND target = GetNextDlgTabItem(hwnd, nullptr, FALSE);
        if (target) SetFocus(target);
    }
    // A modal dialog is left hidden here: RunModal shows it once the owner is disabled.
    if ((t.style & WS_VISIBLE) && !modal && !d->destroyed) ShowWindow(hwnd, SW_SHOWNORMAL);
    // Showing also calls the procedure, so the dialog may be gone by now.
    return d->destroyed ? nullptr : hwnd;
}

// Not marked visible, so whoever creates the dialog has to show it; DS_CENTER makes a position
// unnecessary.
DialogTemplate ModalTemplate(const std::string& caption, int cx, int cy) {
    DialogTemplate t;
    t.style = DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT;
    t.caption = caption;
    t.pointSize = 8;
    t.faceName = "MS Sans Serif";
    t.cx = cx;
    t.cy = cy;
    return t;
}

DialogItem TemplateItem(const char* className, int id, DWORD style, int x, int y, int cx, int cy,
                        const std::string& text) {
    DialogItem i;
    i.className = className;
    i.id = id;
    // WS_TABSTOP is not added, so a control that Tab should reach needs it in style.
    i.style = WS_CHILD | WS_VISIBLE | style;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.text = text;
    return i;
}

// Runs a message loop of its own until EndDialog marks the dialog or it is destroyed. On the way
// out it enables the owner, destroys the dialog and activates the owner, in that order.
INT_PTR RunModal(HWND dialog, HWND ownerHandle) {
    auto d = Lookup(dialog);
    if (!d) return -1;
    // The owner is kept by handle: it may be destroyed while the dialog runs.
    Window* ownerWindow = Find(ownerHandle);
    HWND owner = ownerWindow ? TopLevelOf(ownerWindow)->handle : nullptr;
    bool reenable = false;
    // An owner that is disabled already, for instance by an outer modal dialog, is not enabled
    // again at the end.
    if (Window* o = Find(owner); o && o->Enabled()) {
        EnableWindow(owner, FALSE);
        reenable = true;
    }
    // A dialog ended during WM_INITDIALOG is never shown; the loop is skipped and its result
    // returned.
    if (!d->ended) ShowWindow(dialog, SW_SHOWNORMAL);
    while (!d->ended && !d->destroyed) {
        MSG msg;
        // There is no filter, so other windows of the process keep getting their messages while
        // the dialog runs.
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            // This loop has used up the quit, so it is posted again with the same code for the
            // loop that called.
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            break;
        }
        if (got < 0) {
            // GetMessageA failed because no input can come any more, and the caller learns it as
            // -1.
            d->endResult = -1;
            break;
        }
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    INT_PTR result = d->endResult;
    // Must come before the dialog goes: DestroyTree passes activation to a window that is enabled,
    // and a disabled owner would be passed over for some other window.
    if (reenable && Find(owner)) EnableWindow(owner, TRUE);
    if (!d->destroyed) DestroyWindow(dialog);
    if (Window* o = Find(owner)) Activate(o);
    return result;
}

size_t MnemonicIndex(std::string_view caption) {
    // Stops one short of the end, so a trailing '&' with no letter after it marks nothing. In
    // "Save && &Exit" the pair at 5 is skipped and 8 is returned.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (caption[i + 1] == '&') {
                ++i;
                continue;
            }
            return i;
        }
    }
    return std::string_view::npos;
}

char MnemonicOf(std::string_view caption) {
    size_t mark = MnemonicIndex(caption);
    if (mark == std::string_view::npos) return 0;
    unsigned char c = static_cast<unsigned char>(caption[mark + 1]);
    // Only ASCII letters are lowered; bytes from 0x80 up are compared as they are.
    // IsDialogMessageA treats the typed key in the same way.
    return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
}

// "A && &B" becomes "A & B". A lone '&' at the end is dropped as well.
std::string StripMnemonic(std::string_view caption) {
    std::string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += caption[i];
    }
    return out;
}

}  // namespace ui

using namespace ui;

// ---- Dialogs ----

HWND CreateDialogParamA(HINSTANCE module, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    // Must outlive the creation call, since the template is used by reference even after
    // WM_INITDIALOG has run.
    std::shared_ptr<const ModuleResources> keep;
    const DialogTemplate* t = FindTemplate(module, templateName, &keep);
    if (!t) return nullptr;
    return CreateDialogFromTemplate(module, *t, parent, proc, param, false);
}

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
    std::shared_ptr<const ModuleResources> keep;
    const DialogTemplate* t = FindTemplate(module, templateName, &keep);
    if (!t) return -1;
    // Changed in a copy because the module's resources are shared and const. WS_CHILD goes because
    // a modal dialog has to be a top-level window beside its owner: as a child it would be
    // disabled along with it.
    DialogTemplate modal = *t;
    modal.style &= ~WS_CHILD;
    HWND d = CreateDialogFromTemplate(module, modal, owner, proc, param, true);
    // Also the result when the procedure destroyed the dialog during WM_INITDIALOG.
    if (!d) return -1;
    return RunModal(d, owner);
}

// Destroys nothing: it stores the result and hides the dialog, and RunModal destroys it once its
// loop sees the mark. The procedure that called it can therefore go on using its controls.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    Window* d = Find(dialog);
    if (!d || !d->isDialog) {
        SetLastErrorWindow();
        return FALSE;
    }
    d->ended = true;
    d->endResult = result;
    if (d->Visible()) ShowWindow(dialog, SW_HIDE);
    SignalInput();
    return TRUE;
}

BOOL DestroyWindow(HWND window) {
    auto w = Lookup(window);
    if (!w) {
        SetLastErrorWindow();
        return FALSE;
    }
    DestroyTree(w);
    return TRUE;
}

// Default handling for what the dialog procedure left unanswered; text messages are tried first.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* d = Find(dialog);
    if (!d) return 0;
    bool handled;
    LRESULT r = DefWindowText(d, message, wParam, lParam, &handled);
    if (handled) return r;
    switch (message) {
        // Closing does not destroy the dialog but posts the Cancel command, so the procedure
        // decides. A disabled Cancel button blocks the close; without such a button the command is
        // still posted, with a null control handle.
        case WM_CLOSE: {
            Window* cancel = FindControlById(d, IDCANCEL);
            if (cancel && !ReallyEnabled(cancel)) return 0;
            PostInput(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                      reinterpret_cast<LPARAM>(cancel ? cancel->handle : nullptr));
            return 0;
        }
        case WM_SYSCOMMAND:
            // The low four bits of a system command are reserved and must be masked off: 0xF063
            // still means SC_CLOSE, 0xF060.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    if (CloseEnabled(d)) SendMessageA(dialog, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE: ShowWindow(dialog, SW_MINIMIZE); return 0;
                case SC_RESTORE: ShowWindow(dialog, SW_RESTORE); return 0;
                default: return 0;
            }
        case DM_GETDEFID: {
            // DC_HASDEFID in the high word tells a found id from the plain 0 that means none.
            if (d->defId) return MAKELONG(static_cast<WORD>(d->defId), DC_HASDEFID);
            if (Window* b = FindDefaultButton(d)) return MAKELONG(static_cast<WORD>(b->id), DC_HASDEFID);
            return 0;
        }
        case DM_SETDEFID: {
            int oldId = d->defId;
            // Without an id set earlier, the button styled as default is the old one. It has to be
            // found before the new button gets that style.
            if (!oldId) {
                if (Window* b = FindDefaultButton(d)) oldId = b->id;
            }
            d->defId = static_cast<int>(wParam);
            if (oldId && oldId != d->defId) SetButtonDefault(FindControlById(d, oldId), false);
            SetButtonDefault(FindControlById(d, d->defId), true);
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            // A nonzero low word says wParam is the handle to focus; otherwise wParam tells the
            // direction, nonzero being backwards.
            if (LOWORD(lParam)) {
                SetFocus(reinterpret_cast<HWND>(wParam));
            } else {
                HWND next = GetNextDlgTabItem(dialog, GetFocus(), wParam != 0);
                if (next) SetFocus(next);
            }
            return 0;
        }
        case WM_GETFONT: return reinterpret_cast<LRESULT>(d->dialogFont);
        case WM_SETFONT: d->dialogFont = nullptr; return 0;  // a font given from outside is not ours to delete
        case WM_SETICON: {
            // Anything but ICON_BIG counts as the small icon.
            HICON old = wParam == ICON_BIG ? d->bigIcon : d->smallIcon;
            (wParam == ICON_BIG ? d->bigIcon : d->smallIcon) = reinterpret_cast<HICON>(lParam);
            NotifyChange(d, Change::Image);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_GETICON: return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? d->bigIcon : d->smallIcon);
        case WM_CTLCOLORSTATIC: case WM_CTLCOLORDLG: case WM_CTLCOLORBTN: case WM_CTLCOLORMSGBOX:
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX:
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_COMMAND:
            // A child dialog (a page) hands commands it does not handle to nobody: the page
            // procedure decides what it forwards.
            return 0;
        default: return 0;
    }
}

HWND GetDlgItem(HWND dialog, int id) {
    Window* d = Find(dialog);
    if (!d) {
        SetLastErrorWindow();
        return nullptr;
    }
    // Looks at direct children only, so a control inside a nested page must be asked for through
    // the page's own handle.
    for (auto& c : d->children) {
        if (c->id == id) return c->handle;
    }
    SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    Window* w = Find(window);
    if (!w) {
        SetLastErrorWindow();
        return 0;
    }
    // A top-level window has no control id and answers 0, without an error.
    return w->Child() ? w->id : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    return SetWindowTextA(c, text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // The caller gets an empty string when the control is missing, not whatever was in the
        // buffer.
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(c, buffer, size));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageA(c, message, wParam, lParam) : 0;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    Window* d = Find(dialog);
    if (!d) {
        SetLastErrorWindow();
        return nullptr;
    }
    Window* n = NextTabItem(d, Find(control), previous != 0);
    return n ? n->handle : nullptr;
}

// TRUE means the message is finished with, because it was used as a dialog key or dispatched here;
// the caller must then not dispatch it again. FALSE leaves it to the caller.
BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    Window* d = Find(dialog);
    if (!d || !msg) return FALSE;
    Window* target = Find(msg->hwnd);
    if (!target || !IsDescendant(d, target)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        Window* focus = Find(GetFocus());
        // A focus outside this dialog counts as none, so Tab starts at the first or last stop.
        if (focus && !IsDescendant(d, focus)) focus = nullptr;
        switch (msg->wParam) {
            case VK_TAB: {
                bool back = GetKeyState(static_cast<int>(VK_SHIFT)) < 0;
                if (Window* next = NextTabItem(d, focus, back)) SetFocus(next->handle);
                return TRUE;
            }
            case VK_RETURN: {
                // Leaves the switch and reaches the dispatch at the end, so the edit itself gets
                // the Enter key.
                if (focus && focus->WantsReturn()) break;
                // A focused push button is clicked by Enter even when another button is the
                // default.
                if (focus && focus->IsPushButton() && ReallyEnabled(focus)) {
                    SendMessageA(focus->handle, BM_CLICK, 0, 0);
                    return TRUE;
                }
                LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
                // With no default id the command is IDOK, even if the dialog has no such button;
                // the control handle is null then.
                int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
                Window* button = FindControlById(d, id);
                if (button && !ReallyEnabled(button)) {
                    MessageBeep(0);
                    return TRUE;
                }
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(button ? button->handle : nullptr));
                return TRUE;
            }
            case VK_ESCAPE: {
                Window* cancel = FindControlById(d, IDCANCEL);
                // A disabled Cancel uses up Escape without effect, as it does for WM_CLOSE.
                if (cancel && !ReallyEnabled(cancel)) return TRUE;
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(cancel ? cancel->handle : nullptr));
                return TRUE;
            }
            default: break;
        }
    }
    if (msg->message == WM_SYSCHAR || msg->message == WM_CHAR) {
        Window* focus = Find(GetFocus());
        // A plain letter belongs to the edit with the focus. With Alt it arrives as WM_SYSCHAR and
        // is taken as a mnemonic even there.
        bool typing = focus && focus->IsEdit() && msg->message == WM_CHAR;
        unsigned char ch = static_cast<unsigned char>(msg->wParam);
        char key = static_cast<char>(ch < 0x80 ? std::tolower(ch) : ch);
        // Key 0 has to be kept out, since MnemonicOf answers 0 for a caption without a mark and
        // each such button would match.
        if (!typing && key) {
            std::vector<Window*> controls;
            CollectControls(d, &controls);
            for (Window* c : controls) {
                if (c->IsPushButton() && ReallyVisible(c) && ReallyEnabled(c) && MnemonicOf(c->text) == key) {
                    SendMessageA(c->handle, BM_CLICK, 0, 0);
                    return TRUE;
                }
            }
            // An Alt letter that fits no button ends here, while a plain character goes on to the
            // focused control.
            if (msg->message == WM_SYSCHAR) return TRUE;
        }
    }
    // Every other message of the dialog's windows is dispatched here.
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

// ---- Windows ----

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    if (!Find(window)) {
        SetLastErrorWindow();
        return FALSE;
    }
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

namespace {

// Answers the window queries for the windows of this process (see windowlist.h).
struct WindowLayerOwner final : LocalWindowOwner {
    bool Owns(HWND window) override { return Find(window) != nullptr; }
    int Text(HWND window, LPSTR buffer, int size) override {
        // The buffer is terminated first, so it holds a valid string even if nothing is copied.
        if (buffer && size > 0) buffer[0] = 0;
        if (!buffer || size <= 0) return 0;
        // Sent as a message so that a dialog procedure can supply its own text.
        return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
    }
    int TextLength(HWND window) override { return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)); }
    int ClassName(HWND window, LPSTR buffer, int size) override {
        Window* w = Find(window);
        if (!w || size <= 0) return 0;
        auto copied = CopyText(w->className, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer));
        return static_cast<int>(copied);
    }
    bool Visible(HWND window) override {
        Window* w = Find(window);
        return w && ReallyVisible(w);
    }
};

}  // namespace

namespace ui {
namespace {
// Runs while S() is still initialising its static, so nothing here may call S(). The owner is
// never deleted, like the state it reads.
void InstallWindowLayerOwner() {
    static WindowLayerOwner* owner = new WindowLayerOwner;
    SetLocalWindowOwner(owner);
}
}  // namespace
}  // namespace ui

BOOL ShowWindow(HWND window, int cmd) {
    auto w = Lookup(window);
    if (!w) {
        SetLastErrorWindow();
        return FALSE;
    }
    // The result is the visibility before the call, not success; several steps below return it
    // early.
    bool wasVisible = w->Visible();
    bool show = cmd != SW_HIDE;
    bool minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
    bool restore = cmd == SW_RESTORE || cmd == SW_SHOWNORMAL || cmd == SW_SHOWDEFAULT;
    if (show != wasVisible) {
        // Sent before the style changes, so the procedure still sees the old state.
        CallWindow(w, WM_SHOWWINDOW, show, 0);
        // The procedure may have destroyed the window; the back end must not hear of it again
        // after Destroyed.
        if (w->destroyed) return wasVisible;
        if (show) w->style |= WS_VISIBLE;
        else w->style &= ~WS_VISIBLE;
        NotifyChange(w.get(), Change::Visible);
        if (!w->Child()) ListTopLevel(w.get());
    }
    if (!w->Child()) {
        if (minimize && !w->minimized) {
            w->minimized = true;
            w->style |= WS_MINIMIZE;
            NotifyChange(w.get(), Change::Visible);
            CallWindow(w, WM_SIZE, SIZE_MINIMIZED, 0);
        } else if (restore && w->minimized) {
            // Cleared before WM_SIZE goes out, so a procedure that asks IsIconic during that
            // message gets the new state.
            w->minimized = false;
            w->style &= ~WS_MINIMIZE;
            NotifyChange(w.get(), Change::Visible);
            SendRestoredSize(w);
        }
        if (w->destroyed) return wasVisible;
        // The three commands named here show the window but leave the active one in place.
        bool activates = show && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE;
        if (!show) Deactivate(w.get());
        else if (activates && w->Enabled()) Activate(w.get());
    }  // as on Windows, a hidden child keeps the focus until it moves
    S().unansweredCloses = 0;
    return wasVisible;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    auto w = Lookup(window);
    if (!w) {
        SetLastErrorWindow();
        return FALSE;
    }
    // The result tells whether the window was disabled before, not whether the call worked.
    bool wasDisabled = !w->Enabled();
    // Enabling a disabled window compares 1 with 1, disabling an enabled one 0 with 0; both mean a
    // change. Otherwise no message or notice goes out.
    if (enable == wasDisabled) {  // a change
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        if (!enable) {
            Window* f = Find(S().focus);
            // A disabled control must not keep receiving keys, so the focus is dropped if it lies
            // in this window or below it.
            if (f && IsDescendant(w.get(), f)) SetFocus(nullptr);
        }
        NotifyChange(w.get(), Change::Enabled);
        CallWindow(w, WM_ENABLE, enable, 0);
        // The window may now be the best target while hidden or disabled windows stand after it in
        // the activation list; Activate moves it to the end.
        if (!w->Child() && enable && w->Visible() && ActiveInputWindow() == w.get()) Activate(w.get());
        S().unansweredCloses = 0;
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window) {
    Window* w = Find(window);
    return w && w->Enabled();
}
BOOL IsIconic(HWND window) {
    Window* w = Find(window);
    return w && w->minimized;
}

// The window to insert after is ignored, as this model keeps no stacking order.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    auto w = Lookup(window);
    if (!w) {
        SetLastErrorWindow();
        return FALSE;
    }
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
        // The old size is carried along, so that a move alone does not resize the window.
        LONG width = r.right - r.left, height = r.bottom - r.top;
        r.left = x;
        r.top = y;
        r.right = x + width;
        r.bottom = y + height;
    }
    if (!(flags & SWP_NOSIZE)) {
        // Measured from the left and top just set, so moving and sizing in one call fit together;
        // a negative size becomes 0.
        r.right = r.left + std::max(0, cx);
        r.bottom = r.top + std::max(0, cy);
    }
    bool sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    if (std::memcmp(&r, &w->rect, sizeof r) != 0) {
        w->rect = r;
        NotifyChange(w.get(), Change::Rect);
        // A pure move sends no WM_SIZE, and a minimized window hears its size when it is restored.
        if (sized && !w->minimized) SendRestoredSize(w);
    }
    if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    Window* w = Find(window);
    if (!w || !rect) {
        SetLastErrorWindow();
        return FALSE;
    }
    *rect = ScreenRect(w);
    return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    Window* w = Find(window);
    if (!w || !rect) {
        SetLastErrorWindow();
        return FALSE;
    }
    RECT c = ClientArea(w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
    Window* w = Find(window);
    if (!w || !point) return FALSE;
    POINT origin = ClientOrigin(w);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    Window* w = Find(window);
    if (!w || !point) return FALSE;
    POINT origin = ClientOrigin(w);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    // A null window stands for the screen, whose origin is 0, 0. From an origin of 103 to one of
    // 53, dx is 50 and each x grows by 50.
    POINT origin{0, 0};
    if (from) ClientToScreen(from, &origin);
    POINT dest{0, 0};
    if (to) ClientToScreen(to, &dest);
    LONG dx = origin.x - dest.x, dy = origin.y - dest.y;
    for (UINT i = 0; i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

HWND GetParent(HWND window) {
    Window* w = Find(window);
    if (!w) {
        SetLastErrorWindow();
        return nullptr;
    }
    // A top-level window answers with its owner, as on Windows, so the result need not be a parent
    // in the tree.
    if (w->Child()) return w->parent ? w->parent->handle : nullptr;
    return w->owner;
}

HWND GetWindow(HWND window, UINT relation) {
    Window* w = Find(window);
    if (!w) return nullptr;
    if (relation == GW_OWNER) return w->Child() ? nullptr : w->owner;
    return nullptr;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
    Window* w = Find(window);
    if (!w) return FALSE;
    // Style serves as the request to redraw; the rectangle is ignored and the whole window is
    // meant.
    NotifyChange(w, Change::Style);
    return TRUE;
}

BOOL UpdateWindow(HWND window) { return Find(window) != nullptr; }

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    Window* w = Find(window);
    if (!w) {
        SetLastErrorWindow();
        return 0;
    }
    switch (index) {
        // Goes through the signed 32-bit type, so a style with the top bit set, such as WS_POPUP,
        // comes back negative on 64-bit systems too.
        case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
        case GWLP_ID: return w->id;
        case GWLP_USERDATA: return w->userData;
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->module);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->Child() && w->parent ? w->parent->handle : w->owner);
        default: break;
    }
    // The DWLP indexes have a meaning only for dialogs; a control falls through to the error.
    if (w->isDialog) {
        if (index == DWLP_MSGRESULT) return w->msgResult;
        if (index == DWLP_USER) return w->dlgUser;
        if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
    }
    SetLastError(1413);  // ERROR_INVALID_INDEX
    return 0;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    Window* w = Find(window);
    if (!w) {
        SetLastErrorWindow();
        return 0;
    }
    LONG_PTR old = GetWindowLongPtrA(window, index);
    switch (index) {
        case GWL_STYLE: {
            DWORD before = w->style;
            // Writes the bits alone: unlike ShowWindow and EnableWindow, no message is sent and
            // neither activation nor focus moves.
            w->style = static_cast<DWORD>(value);
            if ((before ^ w->style) & WS_VISIBLE) NotifyChange(w, Change::Visible);
            if ((before ^ w->style) & WS_DISABLED) NotifyChange(w, Change::Enabled);
            // The mask character follows the style bit of a plain edit, replacing one set before.
            if (w->kind == ControlKind::Edit && ((before ^ w->style) & ES_PASSWORD))
                w->passwordChar = (w->style & ES_PASSWORD) ? '*' : 0;
            NotifyChange(w, Change::Style);
            return old;
        }
        case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); NotifyChange(w, Change::Style); return old;
        case GWLP_ID: w->id = static_cast<int>(value); return old;
        case GWLP_USERDATA: w->userData = value; return old;
        case GWLP_HINSTANCE: w->module = reinterpret_cast<HINSTANCE>(value); return old;
        default: break;
    }
    if (w->isDialog) {
        if (index == DWLP_MSGRESULT) { w->msgResult = value; return old; }
        if (index == DWLP_USER) { w->dlgUser = value; return old; }
        if (index == DWLP_DLGPROC) { w->dlgProc = reinterpret_cast<DLGPROC>(value); return old; }
    }
    SetLastError(1413);
    return 0;
}

ULONG_PTR GetClassLongPtrA(HWND window, int index) {
    Window* w = Find(window);
    if (!w) return 0;
    // These values are kept per window here, so setting them changes this window and not others of
    // its class.
    if (index == GCLP_HCURSOR) return reinterpret_cast<ULONG_PTR>(w->cursor);
    if (index == GCLP_HICON) return reinterpret_cast<ULONG_PTR>(w->bigIcon);
    return 0;
}

ULONG_PTR SetClassLongPtrA(HWND window, int index, LONG_PTR value) {
    Window* w = Find(window);
    if (!w) {
        SetLastErrorWindow();
        return 0;
    }
    ULONG_PTR old = GetClassLongPtrA(window, index);
    if (index == GCLP_HCURSOR) {
        w->cursor = reinterpret_cast<HCURSOR>(value);
        NotifyChange(w, Change::Cursor);
    } else if (index == GCLP_HICON) {
        w->bigIcon = reinterpret_cast<HICON>(value);
        NotifyChange(w, Change::Image);
    }
    return old;
}

// Returns the previous focus. Null can mean failure or that nothing had the focus; a refused
// window leaves the focus where it was.
HWND SetFocus(HWND window) {
    HWND old = S().focus;
    if (window == old) return old;
    std::shared_ptr<Window> w;
    if (window) {
        w = Lookup(window);
        if (!w) {
            SetLastErrorWindow();
            return nullptr;
        }
        if (!ReallyEnabled(w.get())) return nullptr;
    }
    // Set before the messages, so that both procedures see the new focus through GetFocus.
    S().focus = window;
    if (auto o = Lookup(old)) {
        CallWindow(o, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
        NotifyChange(o.get(), Change::Focus);
    }
    // The procedure losing the focus may have moved it elsewhere or destroyed the new window; then
    // WM_SETFOCUS would be wrong.
    if (w && !w->destroyed && S().focus == window) {
        Window* top = TopLevelOf(w.get());
        auto& act = S().activation;
        // Focus in another visible top-level window makes that window active. The list is edited
        // directly, since Activate would choose a focus itself. A hidden window, such as a dialog
        // still in WM_INITDIALOG, waits for ShowWindow.
        if (top && !top->Child() && (act.empty() || act.back() != top->handle) && top->Visible()) {
            act.erase(std::remove(act.begin(), act.end(), top->handle), act.end());
            act.push_back(top->handle);
        }
        CallWindow(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
        NotifyChange(w.get(), Change::Focus);
    }
    return old;
}

HWND GetFocus() { return S().focus; }

HWND GetActiveWindow() {
    auto& act = S().activation;
    for (auto it = act.rbegin(); it != act.rend(); ++it) {
        Window* w = Find(*it);
        // Unlike ActiveInputWindow, a disabled window counts as active here.
        if (w && w->Visible()) return w->handle;
    }
    return nullptr;
}

BOOL SetForegroundWindow(HWND window) {
    Window* w = Find(window);
    if (!w) return FALSE;
    Activate(TopLevelOf(w));
    return TRUE;
}

SHORT GetKeyState(int virtualKey) {
    // The shift key is the only one tracked. The top bit makes the SHORT negative, which is what
    // the Tab handling tests for.
    if (virtualKey == static_cast<int>(VK_SHIFT)) return S().shiftDown ? static_cast<SHORT>(0x8000) : 0;
    return 0;
}

BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    Window* d = Find(dialog);
    if (!d || !d->isDialog || !rect) {
        SetLastErrorWindow();
        return FALSE;
    }
    // Horizontal and vertical units are scaled separately, by the base of this dialog's own font;
    // the rectangle is changed in place.
    rect->left = DialogUnitsToPixelsX(rect->left, d->base);
    rect->right = DialogUnitsToPixelsX(rect->right, d->base);
    rect->top = DialogUnitsToPixelsY(rect->top, d->base);
    rect->bottom = DialogUnitsToPixelsY(rect->bottom, d->base);
    return TRUE;
}

// ---- Messages ----

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The procedure is called directly and its answer returned; the queue is not involved. Holding
    // the shared_ptr keeps the window readable during the call.
    auto w = Lookup(window);
    if (!w) {
        SetLastErrorWindow();
        return 0;
    }
    return CallWindow(w, message, wParam, lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A null window is allowed: the message then reaches the loop but DispatchMessageA gives it to
    // nobody.
    if (window && !Find(window)) {
        SetLastErrorWindow();
        return FALSE;
    }
    PostInput(window, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    S().quitPosted = true;
    S().quitCode = exitCode;
    SignalInput();
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT first, UINT last, UINT remove) {
    // Ready input is collected first, without waiting, so a program that only peeks still sees the
    // user's actions.
    CurrentBackend().Poll();
    return TakeMessage(msg, window, first, last, (remove & PM_REMOVE) != 0);
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
    if (window && !Find(window)) {
        SetLastErrorWindow();
        return -1;
    }
    Backend& b = CurrentBackend();
    // Input is collected and the queue searched before each wait, so the call blocks only when
    // nothing matches. A wakeup for a message outside the filter just goes round again.
    while (true) {
        b.Poll();
        if (TakeMessage(msg, window, first, last, true)) return msg->message == WM_QUIT ? 0 : 1;
        // The back end says no input can ever come, so the loop ends with -1 where it would
        // otherwise hang.
        if (!b.Wait()) {
            std::fprintf(stderr, "setwright: a window waits for input that cannot come\n");
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
}

// Queues no WM_CHAR: the character messages have to be posted by whoever posts the keys.
BOOL TranslateMessage(const MSG* msg) { return msg && msg->message == WM_KEYDOWN; }

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    auto w = Lookup(msg->hwnd);
    // The window may have been destroyed since the message was taken from the queue.
    if (!w) return 0;
    return CallWindow(w, msg->message, msg->wParam, msg->lParam);
}

}  // namespace winapi
