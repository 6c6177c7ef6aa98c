// The controls: static text and images, push buttons, edits, list boxes, progress bars,
// animation controls and rich edits, each answering its messages as Windows does.
#include <algorithm>
#include <cstring>

#include "winapi/system.h"
#include "winapi/ui/ui_internal.h"

namespace winapi::ui {

// The size counts the terminator, so at most size - 1 characters are copied and the buffer always
// ends in a zero. With "Hello" and a size of 4, "Hel" is copied, the zero goes to buf[3] and the
// answer is 3. A zero size must return first, because size - 1 is unsigned and would wrap to a
// huge count.
LRESULT CopyText(const std::string& text, WPARAM size, LPARAM buffer) {
    char* buf = reinterpret_cast<char*>(buffer);
    if (!buf || size == 0) return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
    return static_cast<LRESULT>(n);
}

// The vector starts with one empty line, so empty text still gives one line and "a\r\n" gives "a"
// and "". A '\r' is dropped only in front of '\n'; a lone one stays in its line. EM_LINEINDEX and
// EM_LINELENGTH rely on that: a '\r' directly after a line's characters can only be the start of a
// two-character break.
std::vector<std::string> LogicalLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += c;
    }
    return lines;
}

namespace {

// Turns each '\n' of the runs into "\r\n", the form w->text uses, so "a\nb" grows from three
// characters to four and lengths and offsets taken from w->text count both characters of a break.
std::string RichToEditText(const RichText& rich) {
    std::string plain = rich.PlainText(), out;
    for (char c : plain) {
        if (c == '\n') out += "\r\n";
        else out += c;
    }
    return out;
}

// The reverse of RichToEditText: "\r\n" is folded to '\n' before the text becomes one run without
// bold, italic or underline. The old runs go first, since AppendRichText adds to what is there.
// w->text and the change notice are left to the caller.
void SetPlainRich(Window* w, const std::string& text) {
    w->rich.runs.clear();
    std::string t;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        t += text[i];
    }
    AppendRichText(&w->rich, t, false, false, false);
}

LRESULT StaticProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case STM_SETICON:
        case STM_SETIMAGE: {  // STM_SETICON takes the icon in wParam, STM_SETIMAGE the image in lParam
            // The previous handle goes back to the caller; nothing here destroys it.
            HICON old = w->image;
            w->image = reinterpret_cast<HICON>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
            NotifyChange(w, Change::Image);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETICON:
        case STM_GETIMAGE: return reinterpret_cast<LRESULT>(w->image);
        case WMX_STATICCLICK:
            // An lParam of 2 stands for a double click, any other value for a single one. The
            // parent hears of either only if the control has SS_NOTIFY and is really enabled.
            if ((w->style & SS_NOTIFY) && ReallyEnabled(w)) NotifyParent(w, lParam == 2 ? STN_DBLCLK : STN_CLICKED);
            return 0;
        default: return 0;
    }
}

// The check state lives in w->frame, the same field in which AnimateProc keeps the current frame,
// so its meaning depends on the control's kind.
LRESULT ButtonProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case BM_SETSTYLE: {
            // Only the low word, which holds the button's own style bits, is replaced; the general
            // window bits above it stay. A style of 0x50010000 with a wParam of 1 becomes
            // 0x50010001.
            DWORD style = (w->style & 0xFFFF0000u) | static_cast<DWORD>(wParam & 0xFFFF);
            if (style != w->style) {
                w->style = style;
                NotifyChange(w, Change::Style);
            }
            return 0;
        }
        case BM_CLICK:
            // A click only tells the parent. The check state in w->frame does not change here;
            // that takes a BM_SETCHECK.
            if (ReallyEnabled(w) && ReallyVisible(w)) NotifyParent(w, BN_CLICKED);
            return 0;
        case BM_GETCHECK: return w->frame;
        case BM_SETCHECK:
            w->frame = static_cast<int>(wParam);
            NotifyChange(w, Change::Style);
            return 0;
        case BM_GETSTATE: return w->frame;
        case WM_GETDLGCODE:
            return (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? 0x0010 : 0x0020;  // DLGC_(UN)DEFPUSHBUTTON
        default: return 0;
    }
}

LRESULT EditProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    bool multi = w->style & ES_MULTILINE;
    switch (message) {
        case WM_SETTEXT: {
            const char* t = reinterpret_cast<const char*>(lParam);
            // The text is stored before the parent is told, so a handler that reads the control
            // back sees the new text. Null counts as empty, and the modified flag is cleared
            // because the program, not the user, set the text. A multiline edit sends no EN_CHANGE
            // for this message, as on Windows.
            w->text = t ? t : "";
            w->modified = false;
            NotifyChange(w, Change::Text);
            if (!multi) NotifyParent(w, EN_CHANGE);
            return TRUE;
        }
        case WMX_EDITCHANGED:
            // Second half of a user's edit: UserSetEditText has already stored the text and queued
            // this message, so only the flag and the two notifications remain, EN_UPDATE before
            // EN_CHANGE.
            w->modified = true;
            NotifyParent(w, EN_UPDATE);
            NotifyParent(w, EN_CHANGE);
            return 0;
        case EM_GETLINECOUNT: return multi ? EditLineCount(w) : 1;
        case EM_SETPASSWORDCHAR:
            if (multi) return 0;
            // The character and the ES_PASSWORD bit are kept in step: a nonzero character sets the
            // bit, zero clears it. Multiline edits ignore the message altogether.
            w->passwordChar = static_cast<char>(wParam);
            if (w->passwordChar) w->style |= ES_PASSWORD;
            else w->style &= ~ES_PASSWORD;
            NotifyChange(w, Change::Style);
            return 0;
        case EM_GETPASSWORDCHAR: return static_cast<unsigned char>(w->passwordChar);
        case EM_SETREADONLY:
            if (wParam) w->style |= ES_READONLY;
            else w->style &= ~ES_READONLY;
            NotifyChange(w, Change::Style);
            return TRUE;
        case EM_LIMITTEXT:
            // Zero asks for the largest limit, and bigger values are capped so the result fits an
            // int. WM_SETTEXT and EM_REPLACESEL do not consult the limit; FilterUserText applies
            // it to what the user enters.
            w->limit = wParam ? static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
            return 0;
        case EM_GETLIMITTEXT: return w->limit;
        case EM_GETMODIFY: return w->modified;
        case EM_SETMODIFY: w->modified = wParam != 0; return 0;
        case EM_SETSEL: return 0;
        case EM_GETSEL: {
            // No selection is tracked, so the answer is an empty one at the end of the text: with
            // five characters both ends are 5. Each half of the returned value has 16 bits, hence
            // the cap at 0xFFFF. Either output pointer may be null.
            WORD n = static_cast<WORD>(std::min<size_t>(w->text.size(), 0xFFFF));
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = n;
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = n;
            return MAKELONG(n, n);
        }
        case EM_REPLACESEL: {
            const char* t = reinterpret_cast<const char*>(lParam);
            // The text goes to the end, the place EM_GETSEL reports as the selection. Null adds
            // nothing, yet the notifications still go out.
            w->text += t ? t : "";
            NotifyChange(w, Change::Text);
            NotifyParent(w, EN_CHANGE);
            return 0;
        }
        case EM_LINEINDEX: {
            auto lines = LogicalLines(w->text);
            int line = static_cast<int>(static_cast<intptr_t>(wParam));
            if (line < 0) line = 0;
            if (line >= static_cast<int>(lines.size())) return -1;
            size_t pos = 0;
            for (int i = 0; i < line; ++i) {
                pos += lines[static_cast<size_t>(i)].size();
                size_t at = pos;
                pos += (at < w->text.size() && w->text[at] == '\r') ? 2 : 1;
            }
            return static_cast<LRESULT>(pos);
        }
        // wParam is a character offset, not a line number. The loop walks the lines until one ends
        // at or after that offset. In "ab\r\ncde" offset 5 is past the first line's end at 2; the
        // second runs from 4 to 7, so the answer is 3. An offset beyond the text gives 0.
        case EM_LINELENGTH: {
            auto lines = LogicalLines(w->text);
            size_t pos = 0;
            for (const auto& l : lines) {
                size_t end = pos + l.size();
                if (static_cast<size_t>(wParam) <= end) return static_cast<LRESULT>(l.size());
                pos = end + ((end < w->text.size() && w->text[end] == '\r') ? 2 : 1);
            }
            return 0;
        }
        case EM_GETLINE: {
            auto lines = LogicalLines(w->text);
            if (wParam >= lines.size() || !lParam) return 0;
            char* buf = reinterpret_cast<char*>(lParam);
            // The caller passes the buffer's capacity in its first two bytes, so it has to be read
            // before the line is copied over it. Copying it out with memcpy works for a buffer of
            // any alignment. The caller must go by the returned count to know where the line ends.
            WORD size;
            std::memcpy(&size, buf, sizeof size);
            size_t n = std::min<size_t>(size, lines[wParam].size());
            std::memcpy(buf, lines[wParam].data(), n);  // not terminated, as on Windows
            return static_cast<LRESULT>(n);
        }
        case WM_GETDLGCODE: return 0x0080 | 0x0001 | 0x0002;  // DLGC_HASSETSEL | WANTARROWS | WANTTAB
        default: return 0;
    }
}

// A rich edit holds its content twice: w->rich has the formatted runs and w->text the plain form
// that WM_GETTEXT and the line count use. Whatever changes one must bring the other up to date
// before Change::Rich is announced.
LRESULT RichProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT: {
            const char* t = reinterpret_cast<const char*>(lParam);
            std::string text = t ? t : "";
            // Parsing goes into a local, so text that ReadRtf rejects leaves the control's runs
            // alone until SetPlainRich replaces them. Such text is then shown literally.
            RichText rich;
            if (ReadRtf(text, &rich)) {
                w->rich = std::move(rich);
                w->text = RichToEditText(w->rich);
            } else {
                w->text = text;
                SetPlainRich(w, text);
            }
            NotifyChange(w, Change::Rich);
            return TRUE;
        }
        // Pulls data from the caller's callback in chunks of up to 4096 bytes until it reports an
        // error or delivers nothing. An error is passed back in dwError, but what arrived before
        // it is still put into the control.
        case EM_STREAMIN: {
            auto* stream = reinterpret_cast<EDITSTREAM*>(lParam);
            if (!stream || !stream->pfnCallback) return 0;
            std::string data;
            BYTE buffer[4096];
            stream->dwError = 0;
            while (true) {
                LONG got = 0;
                DWORD err = stream->pfnCallback(stream->dwCookie, buffer, static_cast<LONG>(sizeof buffer), &got);
                if (err) {
                    stream->dwError = err;
                    break;
                }
                if (got <= 0) break;
                // The count comes from the callback, so it is held to the buffer's size: a claim
                // of 5000 bytes appends 4096 and does not read past the array.
                data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(std::min<LONG>(got, sizeof buffer)));
                // With a limit of 32767 reading stops once more than 32767 * 4 + 65536 = 196604
                // bytes have arrived. The test follows the append, so the data can pass that mark
                // by up to one chunk. dwError stays 0 in this case.
                if (data.size() > static_cast<size_t>(w->limit) * 4 + 65536) break;  // far beyond what it can show
            }
            RichText rich;
            // Both the SF_RTF flag and a successful parse are needed; otherwise the bytes go in as
            // one unformatted run.
            bool asRtf = (wParam & SF_RTF) && ReadRtf(data, &rich);
            if (!asRtf) AppendRichText(&rich, data, false, false, false);
            // With SFF_SELECTION the new runs are added after the existing ones, in line with
            // EM_REPLACESEL on a plain edit; without it they replace the whole content.
            if (wParam & SFF_SELECTION) {
                for (auto& run : rich.runs) AppendRichText(&w->rich, run.text, run.bold, run.italic, run.underline);
            } else {
                w->rich = std::move(rich);
            }
            // Built from the control's runs, not from the new data, so that after an append it
            // covers old and new text together.
            w->text = RichToEditText(w->rich);
            NotifyChange(w, Change::Rich);
            // The answer is the number of bytes read from the callback, RTF markup included, not
            // the number of characters shown.
            return static_cast<LRESULT>(data.size());
        }
        case EM_SETBKGNDCOLOR: {
            // The colour in effect is taken before anything changes, and it is the system window
            // colour while none has been set. A nonzero wParam goes back to that system colour and
            // ignores lParam.
            COLORREF old = w->richBackgroundSet ? w->richBackground : GetSysColor(COLOR_WINDOW);
            if (wParam) {
                w->richBackgroundSet = false;
            } else {
                w->richBackground = static_cast<COLORREF>(lParam);
                w->richBackgroundSet = true;
            }
            NotifyChange(w, Change::Rich);
            return static_cast<LRESULT>(old);
        }
        case EM_SETOPTIONS: {
            DWORD opts = static_cast<DWORD>(lParam);
            switch (wParam) {
                case ECOOP_SET: w->richOptions = opts; break;
                case ECOOP_OR: w->richOptions |= opts; break;
                case ECOOP_AND: w->richOptions &= opts; break;
                case ECOOP_XOR: w->richOptions ^= opts; break;
                default: break;
            }
            if (w->richOptions & ECO_READONLY) w->style |= ES_READONLY;
            // The answer is the options after the operation, not the previous ones.
            return static_cast<LRESULT>(w->richOptions);
        }
        case EM_GETOPTIONS: return static_cast<LRESULT>(w->richOptions);
        case EM_SETEVENTMASK: return 0;
        // The limit comes in lParam here, not in wParam as with EM_LIMITTEXT, and zero or less
        // gives 32767 instead of the largest limit.
        case EM_EXLIMITTEXT: w->limit = lParam > 0 ? static_cast<int>(std::min<LPARAM>(lParam, 0x7FFFFFFE)) : 32767; return 0;
        case EM_GETLINECOUNT: return EditLineCount(w);
        // These messages touch only w->style, w->limit and w->text, which a rich edit keeps in the
        // same fields as a plain one, so EditProc can answer them.
        case EM_SETREADONLY:
        case EM_GETLIMITTEXT:
        case EM_SETSEL:
        case EM_GETSEL:
            return EditProc(w, message, wParam, lParam);
        default: return 0;
    }
}

void NotifyList(Window* w, UINT code) {
    if (w->style & LBS_NOTIFY) NotifyParent(w, code);
}

// Selection is kept in two ways. A single-selection list uses curSel alone; a multiple-selection
// list uses each item's selected flag, with curSel as its caret. LB_ messages that change the
// selection only announce it through NotifyChange, while the WMX_ messages also tell the parent.
// count is taken on entry and does not follow later inserts or deletes.
LRESULT ListProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    bool multi = w->MultipleSelection();
    int count = static_cast<int>(w->items.size());
    // Goes through a signed type so that a wParam of -1 arrives as -1 and the range checks can
    // catch it.
    int index = static_cast<int>(static_cast<intptr_t>(wParam));
    auto valid = [&](int i) { return i >= 0 && i < count; };
    switch (message) {
        case LB_ADDSTRING:
        case LB_INSERTSTRING: {
            const char* t = reinterpret_cast<const char*>(lParam);
            ListItem item;
            item.text = t ? t : "";
            int at;
            if (message == LB_ADDSTRING && (w->style & LBS_SORT)) {
                // Finds the first item that sorts after the new one, ignoring case. Since equal
                // items are passed over, a duplicate lands behind those already there: adding "b"
                // to "a", "b", "c" gives index 2.
                at = 0;
                while (at < count && lstrcmpiA(w->items[static_cast<size_t>(at)].text.c_str(), item.text.c_str()) <= 0) ++at;
            } else if (message == LB_ADDSTRING || index < 0 || index > count) {
                // An insert at -1 appends, and an index equal to count is still allowed; only
                // beyond that is it an error. LB_ADDSTRING never looks at the index.
                if (message == LB_INSERTSTRING && index > count) return LB_ERR;
                at = count;
            } else {
                at = index;
            }
            w->items.insert(w->items.begin() + at, std::move(item));
            // Keeps the same item selected when a row goes in at or above it: with curSel 2, an
            // insert at 1 moves it to 3. A curSel of -1 is below any position and stays. Multiple
            // selections need no fixing, as their flags travel with the items.
            if (!multi && w->curSel >= at) ++w->curSel;
            NotifyChange(w, Change::Items);
            return at;
        }
        case LB_DELETESTRING:
            if (!valid(index)) return LB_ERR;
            w->items.erase(w->items.begin() + index);
            // Deleting the current item leaves none; deleting one above it shifts the index down,
            // so curSel 3 becomes 2 when item 1 goes.
            if (w->curSel == index) w->curSel = -1;
            else if (w->curSel > index) --w->curSel;
            NotifyChange(w, Change::Items);
            // count predates the erase, so count - 1 is the number of items left.
            return count - 1;
        case LB_RESETCONTENT:
            w->items.clear();
            w->curSel = -1;
            w->topIndex = 0;
            NotifyChange(w, Change::Items);
            return 0;
        case LB_GETCOUNT: return count;
        case LB_GETTEXT:
            // The caller's buffer has to hold the text and a terminator, so it needs one byte more
            // than LB_GETTEXTLEN answers. The returned length leaves the terminator out too.
            if (!valid(index) || !lParam) return LB_ERR;
            std::strcpy(reinterpret_cast<char*>(lParam), w->items[static_cast<size_t>(index)].text.c_str());
            return static_cast<LRESULT>(w->items[static_cast<size_t>(index)].text.size());
        case LB_GETTEXTLEN:
            return valid(index) ? static_cast<LRESULT>(w->items[static_cast<size_t>(index)].text.size()) : LB_ERR;
        case LB_SETITEMDATA:
            if (!valid(index)) return LB_ERR;
            w->items[static_cast<size_t>(index)].data = lParam;
            return TRUE;
        case LB_GETITEMDATA:
            return valid(index) ? w->items[static_cast<size_t>(index)].data : LB_ERR;
        case LB_SETCURSEL:
            if (multi) return LB_ERR;
            if (index == -1) {
                w->curSel = -1;
                NotifyChange(w, Change::Selection);
                return LB_ERR;  // as on Windows, clearing answers LB_ERR
            }
            if (!valid(index)) return LB_ERR;
            w->curSel = index;
            NotifyChange(w, Change::Selection);
            return index;
        case LB_GETCURSEL:
            // A multiple-selection list without a valid caret answers 0 as long as it has items,
            // where a single-selection list answers LB_ERR.
            if (multi) return valid(w->curSel) ? w->curSel : (count ? 0 : LB_ERR);
            return valid(w->curSel) ? w->curSel : LB_ERR;
        case LB_SETSEL: {
            if (!multi) return LB_ERR;
            // Here the item is in lParam and the new state in wParam, so index is not used. An
            // item of -1 sets every flag and leaves the caret where it is; a single item also
            // takes the caret.
            int which = static_cast<int>(lParam);
            bool select = wParam != 0;
            if (which == -1) {
                for (auto& it : w->items) it.selected = select;
            } else {
                if (!valid(which)) return LB_ERR;
                w->items[static_cast<size_t>(which)].selected = select;
                w->curSel = which;
            }
            NotifyChange(w, Change::Selection);
            return 0;
        }
        case LB_GETSEL:
            if (!valid(index)) return LB_ERR;
            return w->ItemSelected(static_cast<size_t>(index)) ? 1 : 0;
        case LB_GETSELCOUNT: {
            if (!multi) return LB_ERR;
            return std::count_if(w->items.begin(), w->items.end(), [](const ListItem& i) { return i.selected; });
        }
        case LB_GETSELITEMS: {
            if (!multi) return LB_ERR;
            int* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            // For this message index is the capacity of the caller's array. With items 1, 3 and 4
            // selected and room for two, 1 and 3 are written and the answer is 2.
            for (int i = 0; i < count && n < index; ++i) {
                if (w->items[static_cast<size_t>(i)].selected) out[n++] = i;
            }
            return n;
        }
        case LB_SETCARETINDEX:
            if (!valid(index)) return LB_ERR;
            // In a single-selection list curSel is the selection itself, so moving the caret there
            // would change what is selected; it is left as it is.
            w->curSel = multi ? index : w->curSel;
            return 0;
        case LB_GETCARETINDEX: return valid(w->curSel) ? w->curSel : 0;
        case LB_SETHORIZONTALEXTENT:
            w->horizontalExtent = std::max(0, index);
            NotifyChange(w, Change::Items);
            return 0;
        case LB_GETHORIZONTALEXTENT: return w->horizontalExtent;
        case LB_SETTOPINDEX:
            // Index 0 is accepted for an empty list as well, though no item has it.
            if (!valid(index) && !(index == 0 && count == 0)) return LB_ERR;
            w->topIndex = index;
            NotifyChange(w, Change::Selection);
            return 0;
        case LB_GETTOPINDEX: return w->topIndex;
        case LB_FINDSTRINGEXACT: {
            const char* t = reinterpret_cast<const char*>(lParam);
            if (!t) return LB_ERR;
            for (int k = 0; k < count; ++k) {
                // The search starts behind the given item and wraps, so that item is tried last:
                // with four items and index 2 the order is 3, 0, 1, 2. A negative index searches
                // from the top.
                int i = (index + 1 + k) % std::max(count, 1);
                if (index < 0) i = k;
                if (lstrcmpiA(w->items[static_cast<size_t>(i)].text.c_str(), t) == 0) return i;
            }
            return LB_ERR;
        }
        case WMX_LISTCLICK: {
            if (!valid(index) || !ReallyEnabled(w) || (w->style & LBS_NOSEL)) return 0;
            // A double click (lParam 2) reports itself and leaves the selection alone.
            if (lParam == 2) {
                NotifyList(w, LBN_DBLCLK);
                return 0;
            }
            if (w->style & LBS_MULTIPLESEL) {
                w->items[static_cast<size_t>(index)].selected = !w->items[static_cast<size_t>(index)].selected;
                w->curSel = index;
            } else if (w->style & LBS_EXTENDEDSEL) {
                // In an extended list an lParam of 1 toggles just this item and keeps the others;
                // a plain click selects it and clears the rest.
                if (lParam == 1) {
                    w->items[static_cast<size_t>(index)].selected = !w->items[static_cast<size_t>(index)].selected;
                } else {
                    for (int i = 0; i < count; ++i) w->items[static_cast<size_t>(i)].selected = i == index;
                }
                w->curSel = index;
            } else {
                // Clicking the item that is already selected is no change, so nobody is notified.
                if (w->curSel == index) return 0;
                w->curSel = index;
            }
            NotifyChange(w, Change::Selection);
            NotifyList(w, LBN_SELCHANGE);
            return 0;
        }
        // Unlike a click, this sets a given state instead of toggling, and does nothing if the
        // item already has it. In a single-selection list it can only select; a request to
        // deselect is ignored.
        case WMX_LISTSETSEL: {
            if (!valid(index) || !ReallyEnabled(w)) return 0;
            bool select = lParam != 0;
            if (multi) {
                if (w->items[static_cast<size_t>(index)].selected == select) return 0;
                w->items[static_cast<size_t>(index)].selected = select;
                w->curSel = index;
            } else {
                if (!select || w->curSel == index) return 0;
                w->curSel = index;
            }
            NotifyChange(w, Change::Selection);
            NotifyList(w, LBN_SELCHANGE);
            return 0;
        }
        case WM_GETDLGCODE: return 0x0001;  // DLGC_WANTARROWS
        default: return 0;
    }
}

LRESULT ProgressProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Reads the range at the time of the call, so PBM_SETRANGE has to store the new ends before it
    // clamps the position. Should the minimum be above the maximum, the minimum wins.
    auto clamp = [&](int pos) { return std::max(w->pbMin, std::min(w->pbMax, pos)); };
    switch (message) {
        case PBM_SETRANGE: {
            // The old range is packed with the minimum in the low word and the maximum in the high
            // word: 0 to 100 gives 0x00640000. The new one is unpacked the same way, so each end
            // lies between 0 and 65535.
            LRESULT old = MAKELONG(static_cast<WORD>(w->pbMin), static_cast<WORD>(w->pbMax));
            w->pbMin = LOWORD(static_cast<uintptr_t>(lParam));
            w->pbMax = HIWORD(static_cast<uintptr_t>(lParam));
            w->pbPos = clamp(w->pbPos);
            NotifyChange(w, Change::Progress);
            return old;
        }
        case PBM_SETPOS: {
            int old = w->pbPos;
            w->pbPos = clamp(static_cast<int>(static_cast<intptr_t>(wParam)));
            if (old != w->pbPos) NotifyChange(w, Change::Progress);
            return old;
        }
        case PBM_DELTAPOS: {
            int old = w->pbPos;
            // The signed cast lets a negative delta move the bar back; the result stops at the
            // ends and does not wrap.
            w->pbPos = clamp(w->pbPos + static_cast<int>(static_cast<intptr_t>(wParam)));
            if (old != w->pbPos) NotifyChange(w, Change::Progress);
            return old;
        }
        case PBM_SETSTEP: {
            int old = w->pbStep;
            w->pbStep = static_cast<int>(static_cast<intptr_t>(wParam));
            return old;
        }
        case PBM_STEPIT: {
            int old = w->pbPos;
            int next = w->pbPos + w->pbStep;
            // In a range of 0 to 100 at position 95, a step of 10 gives 105, which becomes 0 + 5 =
            // 5. Landing exactly on 100 stays there, and a negative step stops at the minimum.
            w->pbPos = clamp(next > w->pbMax ? w->pbMin + (next - w->pbMax) : next);  // wraps past the end
            NotifyChange(w, Change::Progress);
            return old;
        }
        case PBM_GETPOS: return w->pbPos;
        case PBM_GETRANGE: return wParam ? w->pbMin : w->pbMax;
        default: return 0;
    }
}

LRESULT AnimateProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case ACM_OPENA: {
            const char* name = reinterpret_cast<const char*>(lParam);
            // The old clip is dropped before the new one is checked, so a failed open leaves the
            // control empty, just as a null name does. clip points into what clipOwner holds and
            // has to be cleared along with it.
            w->playing = false;
            w->frame = 0;
            w->clip = nullptr;
            w->clipOwner.reset();
            if (!name) {
                NotifyChange(w, Change::Animation);
                return TRUE;
            }
            if (!IS_INTRESOURCE(name)) {  // clips are resources of a module here
                NotifyChange(w, Change::Animation);
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
            // Without a module in wParam the clip is looked up in the control's own module.
            HINSTANCE module = wParam ? reinterpret_cast<HINSTANCE>(wParam) : w->module;
            auto res = GetModuleResources(module);
            int id = static_cast<int>(reinterpret_cast<uintptr_t>(name));
            // A clip without frames is refused, so while w->clip is set the last frame index, size
            // minus one, is at least 0. ACM_PLAY depends on that.
            if (!res || !res->clips.count(id) || res->clips.at(id).frames.empty()) {
                NotifyChange(w, Change::Animation);
                SetLastError(1812);
                return FALSE;
            }
            // clip is a pointer into the resources' own map, so the control keeps hold of them in
            // clipOwner for as long as it uses the clip.
            w->clipOwner = res;
            w->clip = &res->clips.at(id);
            if (w->style & ACS_AUTOPLAY) {
                w->playFrom = 0;
                w->playTo = static_cast<int>(w->clip->frames.size()) - 1;
                // -1 repeats without end, the same value ACM_PLAY gets from a wParam of all ones.
                w->playRepeat = -1;
                w->playing = true;
            }
            NotifyChange(w, Change::Animation);
            return TRUE;
        }
        case ACM_PLAY: {
            if (!w->clip) return FALSE;
            int last = static_cast<int>(w->clip->frames.size()) - 1;
            int from = LOWORD(static_cast<uintptr_t>(lParam));
            int to = HIWORD(static_cast<uintptr_t>(lParam));
            // 0xFFFF means up to the last frame, and a larger end is cut to it. In a clip of 12
            // frames, from 3 to 0xFFFF plays 3 to 11. A start past the last frame is refused
            // before any state changes, and an end before the start is raised to the start.
            if (to == 0xFFFF || to > last) to = last;
            if (from > last) return FALSE;
            int repeat = static_cast<int>(static_cast<UINT>(wParam));
            w->playFrom = from;
            w->playTo = std::max(from, to);
            w->playRepeat = repeat;
            w->frame = from;
            // One pass over a single frame is a seek: the frame is shown, nothing plays.
            w->playing = !(repeat == 1 && w->playFrom == w->playTo) && repeat != 0;
            NotifyChange(w, Change::Animation);
            return TRUE;
        }
        case ACM_STOP:
            // The clip and the current frame stay, so the control can be played again without
            // another open.
            w->playing = false;
            NotifyChange(w, Change::Animation);
            return TRUE;
        default: return 0;
    }
}

}  // namespace

// Counts the rows the text takes at the given width. A width of zero or less turns wrapping off,
// so each logical line counts once, as an empty line always does.
int CountWrappedLines(HFONT font, const std::string& text, int width) {
    auto lines = LogicalLines(text);
    int total = 0;
    for (const auto& line : lines) {
        if (width <= 0 || line.empty() || TextWidth(font, line) <= width) {
            ++total;
            continue;
        }
        // Greedy word wrap; a word wider than the line is broken between characters.
        size_t pos = 0;
        int count = 0;
        while (pos < line.size()) {
            size_t end = pos;
            size_t lastBreak = std::string::npos;
            while (end < line.size()) {
                // A double-byte character is measured and broken as a unit, so its two bytes never
                // end up on different rows. A lead byte at the very end of the line counts as one
                // byte.
                size_t next = end + ((IsDBCSLeadByte(static_cast<BYTE>(line[end])) && end + 1 < line.size()) ? 2 : 1);
                // The condition end > pos lets at least one character onto every row; without it a
                // character wider than the row would keep the loop from advancing.
                if (TextWidth(font, std::string_view(line).substr(pos, next - pos)) > width && end > pos) break;
                if (line[end] == ' ') lastBreak = end;
                end = next;
            }
            // Goes back to just behind the last space that fitted. If four characters of "ab cd"
            // fit, the scan stops at 'd', the row becomes "ab " and the next begins at "cd", which
            // makes two rows. Without a space after the row's start the break stays between
            // characters.
            if (end < line.size() && lastBreak != std::string::npos && lastBreak > pos) end = lastBreak + 1;
            ++count;
            // Any further spaces at the break are skipped, so they do not start the next row.
            pos = end;
            while (pos < line.size() && line[pos] == ' ' && end < line.size()) ++pos;
        }
        total += std::max(1, count);
    }
    return total;
}

int EditTextWidth(const Window* w) {
    // In a very narrow control this can come out at zero or below, which CountWrappedLines takes
    // as no wrapping.
    RECT c = ClientArea(w);
    return (c.right - c.left) - 4;  // the edit's margins
}

int EditLineCount(Window* w) {
    // An edit that can scroll sideways does not wrap, and the zero width passed for it makes only
    // the real line breaks count.
    bool wraps = !(w->style & ES_AUTOHSCROLL) && !(w->style & WS_HSCROLL);
    return CountWrappedLines(EffectiveFont(w), w->text, wraps ? EditTextWidth(w) : 0);
}

// Applies the edit's style to text from the user. False means the whole text is refused and left
// unchanged, as "12a" is with ES_NUMBER; true means it may be used, perhaps altered in place.
bool FilterUserText(const Window* w, std::string* text) {
    if (w->style & ES_NUMBER) {
        for (char c : *text) {
            if (c < '0' || c > '9') return false;
        }
    }
    if (w->style & (ES_LOWERCASE | ES_UPPERCASE)) {
        // CharLowerA and CharUpperA convert a zero-terminated string in place, hence the copy with
        // an added zero. If both styles are set, lower case wins.
        std::vector<char> buf(text->begin(), text->end());
        buf.push_back(0);
        if (w->style & ES_LOWERCASE) CharLowerA(buf.data());
        else CharUpperA(buf.data());
        *text = buf.data();
    }
    // The limit counts bytes: with a limit of 4, "abcdef" becomes "abcd".
    if (static_cast<int>(text->size()) > w->limit) text->resize(static_cast<size_t>(w->limit));
    return true;
}

// Stores the user's text at once but leaves the modified flag and the parent's notifications to
// EditProc, which sends them when WMX_EDITCHANGED arrives. Setting the same text again does
// nothing, so it raises no EN_CHANGE.
void UserSetEditText(Window* w, const std::string& text) {
    if (text == w->text) return;
    w->text = text;
    NotifyChange(w, Change::Text);
    PostInput(w->handle, WMX_EDITCHANGED, 0, 0);
}

// Entry point for all the controls. Messages that every kind answers alike are dealt with first;
// what remains goes to the procedure for the window's kind, and one that nobody handles answers 0.
LRESULT ControlProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wParam);
            NotifyChange(w, Change::Font);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
        case WM_GETTEXT:
            if (w->kind == ControlKind::ListBox) return 0;
            return CopyText(w->text, wParam, lParam);
        case WM_GETTEXTLENGTH: return w->kind == ControlKind::ListBox ? 0 : static_cast<LRESULT>(w->text.size());
        case WM_SETTEXT:
            // Edits and rich edits have more to update than the text, such as the modified flag or
            // the runs, so they take this message themselves.
            if (w->kind == ControlKind::Edit) return EditProc(w, message, wParam, lParam);
            if (w->kind == ControlKind::RichEdit) return RichProc(w, message, wParam, lParam);
            if (w->kind == ControlKind::ListBox) return TRUE;  // a list box has no text of its own
            {
                const char* t = reinterpret_cast<const char*>(lParam);
                std::string text = t ? t : "";
                // For the remaining kinds, setting the text they already have is not announced as
                // a change.
                if (text != w->text) {
                    w->text = std::move(text);
                    NotifyChange(w, Change::Text);
                }
            }
            return TRUE;
        // Answered here for every kind, so a control's own procedure never sees these messages.
        case WM_SETFOCUS: case WM_KILLFOCUS: case WM_ENABLE: case WM_SHOWWINDOW: case WM_SIZE:
        case WM_DESTROY: case WM_NCDESTROY:
            return 0;
        default: break;
    }
    switch (w->kind) {
        case ControlKind::Static: return StaticProc(w, message, wParam, lParam);
        case ControlKind::Button: return ButtonProc(w, message, wParam, lParam);
        case ControlKind::Edit: return EditProc(w, message, wParam, lParam);
        case ControlKind::RichEdit: return RichProc(w, message, wParam, lParam);
        case ControlKind::ListBox: return ListProc(w, message, wParam, lParam);
        case ControlKind::ProgressBar: return ProgressProc(w, message, wParam, lParam);
        case ControlKind::Animation: return AnimateProc(w, message, wParam, lParam);
        case ControlKind::Other: return 0;
    }
    return 0;
}

}  // namespace winapi::ui
