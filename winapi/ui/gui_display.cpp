// Opening the X display for the gui back end, kept apart because the X headers define
// macros (None, Bool, Status) that clash with the layer's own names.
#include <FL/Fl.H>
#include <FL/x.H>

#include <string>

namespace winapi::ui {

bool OpenGuiDisplay(std::string* why) {
    if (fl_display) return true;
    // FLTK ends the process when it cannot open the display itself: try first.
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        if (why) *why = "the X display cannot be opened";
        return false;
    }
    fl_open_display(d);
    return true;
}

int GuiDisplayFd() { return fl_display ? ConnectionNumber(fl_display) : -1; }

}  // namespace winapi::ui
