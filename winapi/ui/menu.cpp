// The system menu of top-level windows: its standard items, greying, appended commands.
#include <algorithm>
#include <cstring>
#include <set>

#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi {

using ui::MenuItem;
using ui::MenuObject;
using ui::Window;

namespace ui {

namespace {

// Gives a window a menu object on first request and uses the object's address as its HMENU. The
// menu functions look an incoming handle up in this set before reading through it, so a value that
// is not registered is refused. Edits go to the object's item list and are then reported through
// NotifyChange to the window that owns it. The set is allocated once and not deleted, so it is
// still usable while static objects are being destroyed.
std::set<MenuObject*>& Menus() {
    static auto* m = new std::set<MenuObject*>;
    return *m;
}

// Greying is a snapshot of the window's style and minimized state at the time of the call.
// Clearing first also drops appended commands, which is what a revert relies on.
void FillStandard(MenuObject* m, const Window* w) {
    m->items.clear();
    auto add = [&](UINT id, const char* text, bool grey) {
        MenuItem item;
        item.id = id;
        item.text = text;
        item.flags = grey ? MF_GRAYED : MF_ENABLED;
        m->items.push_back(item);
    };
    add(SC_RESTORE, "&Restore", !w->minimized);
    add(SC_MOVE, "&Move", w->minimized);
    add(SC_SIZE, "&Size", !(w->style & WS_THICKFRAME) || w->minimized);
    add(SC_MINIMIZE, "Mi&nimize", !(w->style & WS_MINIMIZEBOX) || w->minimized);
    add(SC_MAXIMIZE, "Ma&ximize", !(w->style & WS_MAXIMIZEBOX));
    MenuItem sep;
    sep.flags = MF_SEPARATOR;
    m->items.push_back(sep);
    add(SC_CLOSE, "&Close\tAlt+F4", false);
}

// Positions count separators, while a command search skips them, so id 0 cannot match one. With
// duplicate ids the first wins. The pointer goes into the vector and is invalid once an item is
// appended.
MenuItem* ItemOf(MenuObject* m, UINT item, UINT flags) {
    if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
    for (auto& i : m->items) {
        if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
    }
    return nullptr;
}

void Changed(MenuObject* m) {
    if (Window* w = Find(m->window)) NotifyChange(w, Change::Menu);
}

}  // namespace

MenuObject* MenuOf(HMENU menu) {
    auto* m = reinterpret_cast<MenuObject*>(menu);
    return Menus().count(m) ? m : nullptr;
}

MenuObject* SystemMenuOf(Window* w) {
    if (!w->systemMenu) {
        w->systemMenu = new MenuObject;
        w->systemMenu->window = w->handle;
        FillStandard(w->systemMenu, w);
        Menus().insert(w->systemMenu);
    }
    return w->systemMenu;
}

void FreeSystemMenu(Window* w) {
    if (!w->systemMenu) return;
    // The handle must leave the set before the object is deleted, or MenuOf would accept a
    // dangling pointer.
    Menus().erase(w->systemMenu);
    delete w->systemMenu;
    w->systemMenu = nullptr;
}

bool CloseEnabled(Window* top) {
    if (!(top->style & WS_SYSMENU)) return false;
    // No menu object yet means nobody has changed the items, and the standard Close item starts
    // enabled.
    if (!top->systemMenu) return true;
    MenuItem* close = ItemOf(top->systemMenu, SC_CLOSE, MF_BYCOMMAND);
    return close && !(close->flags & (MF_GRAYED | MF_DISABLED));
}

}  // namespace ui

using namespace ui;

HMENU GetSystemMenu(HWND window, BOOL revert) {
    Window* w = Find(window);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->Child() || !(w->style & WS_SYSMENU)) return nullptr;
    MenuObject* m = SystemMenuOf(w);
    if (revert) {
        // Refilled in place, so a handle obtained earlier stays valid.
        FillStandard(m, w);
        Changed(m);
        return nullptr;
    }
    return reinterpret_cast<HMENU>(m);
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuObject* m = MenuOf(menu);
    if (!m) return -1;
    MenuItem* i = ItemOf(m, item, flags);
    if (!i) return -1;
    UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
    // Only the two grey bits are replaced. Greying an enabled item returns 0 and notifies; greying
    // it again returns MF_GRAYED and does not.
    i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    if (old != (i->flags & (MF_GRAYED | MF_DISABLED))) Changed(m);
    return static_cast<BOOL>(old);
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
    MenuObject* m = MenuOf(menu);
    if (!m) {
        SetLastError(1401);  // ERROR_INVALID_MENU_HANDLE
        return FALSE;
    }
    MenuItem item;
    item.flags = flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_CHECKED);
    item.id = (flags & MF_SEPARATOR) ? 0 : static_cast<UINT>(id);
    if (!(flags & MF_SEPARATOR) && text) item.text = text;
    m->items.push_back(std::move(item));
    Changed(m);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    MenuObject* m = MenuOf(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuObject* m = MenuOf(menu);
    MenuItem* i = m ? ItemOf(m, item, flags) : nullptr;
    return i ? i->flags : 0xFFFFFFFFu;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
    MenuObject* m = MenuOf(menu);
    MenuItem* i = m ? ItemOf(m, item, flags) : nullptr;
    if (!i) return 0;
    // Without a buffer the result is the full length, terminator excluded. With one, it is the
    // length actually copied: "&Size" into 3 bytes gives "&S" and 2.
    if (!buffer || size <= 0) return static_cast<int>(i->text.size());
    lstrcpynA(buffer, i->text.c_str(), size);
    return lstrlenA(buffer);
}

UINT GetMenuItemID(HMENU menu, int position) {
    MenuObject* m = MenuOf(menu);
    // The sign is tested before the cast to size_t. In the standard menu position 5 is the
    // separator and gives 0, position 6 gives SC_CLOSE.
    if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return 0xFFFFFFFFu;
    const MenuItem& i = m->items[static_cast<size_t>(position)];
    return (i.flags & MF_SEPARATOR) ? 0 : i.id;
}

}  // namespace winapi
