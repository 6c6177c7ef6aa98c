// Choosing the back end, and the "none" back end: windows exist and are listed, nothing
// is drawn, and a wait for input is answered as the close box would answer it.
#include "winapi/ui/backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winapi/ui/ui_internal.h"

namespace winapi {

namespace ui {

namespace {

// Keeps no state: nothing is drawn, so Poll has no work, and Wait hands each request for input to
// the shared close answer.
class NoneBackend final : public Backend {
public:
    UiBackendKind Kind() const override { return UiBackendKind::None; }
    void Poll() override {}
    bool Wait() override { return AnswerWaitAsClose(); }
};

std::unique_ptr<Backend>& Current() {
    // The holder is allocated once and never freed, so no back end is destroyed during static
    // destruction at exit, when other statics may be gone.
    static auto* b = new std::unique_ptr<Backend>;
    return *b;
}

// A regular file or a closed descriptor as standard input gives false, and the automatic choice
// then ends at the "none" back end.
bool InputIsTerminalOrPipe() {
    if (isatty(0)) return true;
    struct stat st;
    return fstat(0, &st) == 0 && S_ISFIFO(st.st_mode);
}

std::unique_ptr<Backend> ChooseAutomatically(bool sayWhy) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as not set.
    if (display && *display) {
        std::string why;
        if (auto gui = MakeGuiBackend(&why)) return gui;
        if (sayWhy) std::fprintf(stderr, "setwright: no window display (%s)\n", why.c_str());
    } else if (sayWhy) {
        std::fprintf(stderr, "setwright: no window display (DISPLAY is not set)\n");
    }
    if (InputIsTerminalOrPipe()) return MakeConsoleBackend(0, 1);
    return MakeNoneBackend();
}

std::unique_ptr<Backend> ChooseFromEnvironment() {
    const char* v = std::getenv("SETWRIGHT_UI");
    std::string choice = v ? v : "auto";
    if (choice == "none") return MakeNoneBackend();
    if (choice == "console") return MakeConsoleBackend(0, 1);
    // Does not insist on a window display: a failure is reported and the automatic fallback
    // follows.
    if (choice == "gui") return ChooseAutomatically(true);
    if (choice != "auto" && !choice.empty())
        std::fprintf(stderr, "setwright: SETWRIGHT_UI=%s is not one of auto, gui, console, none; using auto\n",
                     choice.c_str());
    return ChooseAutomatically(false);
}

}  // namespace

std::unique_ptr<Backend> MakeNoneBackend() { return std::make_unique<NoneBackend>(); }

Backend& CurrentBackend() {
    auto& b = Current();
    // An empty holder means that no choice was made yet, so the environment is read at the first
    // use.
    if (!b) b = ChooseFromEnvironment();
    return *b;
}

// Null before the first choice; unlike CurrentBackend it does not trigger one.
Backend* ExistingBackend() { return Current().get(); }

bool UseBackend(std::unique_ptr<Backend> backend) {
    // Windows must not change back ends during their life. On refusal the back end passed in is
    // destroyed here.
    if (!TopLevelWindows().empty()) return false;
    Current() = std::move(backend);
    return true;
}

}  // namespace ui

using namespace ui;

UiBackendKind CurrentUiBackend() { return CurrentBackend().Kind(); }

const char* UiBackendName(UiBackendKind kind) {
    switch (kind) {
        case UiBackendKind::Auto: return "auto";
        case UiBackendKind::Gui: return "gui";
        case UiBackendKind::Console: return "console";
        case UiBackendKind::None: return "none";
    }
    return "?";
}

bool SelectUiBackend(UiBackendKind kind) {
    // Checked before anything is built, because making a back end has effects of its own: the
    // console one installs a SIGINT handler.
    if (!TopLevelWindows().empty()) return false;
    std::unique_ptr<Backend> next;
    switch (kind) {
        case UiBackendKind::Auto: next = ChooseAutomatically(false); break;
        case UiBackendKind::Console: next = MakeConsoleBackend(0, 1); break;
        case UiBackendKind::None: next = MakeNoneBackend(); break;
        case UiBackendKind::Gui: {
            std::string why;
            next = MakeGuiBackend(&why);
            // An explicit request does not fall back, so the previous back end stays in use.
            if (!next) return false;
            break;
        }
    }
    return UseBackend(std::move(next));
}

bool SelectConsoleBackend(int inputFd, int outputFd) {
    if (!TopLevelWindows().empty()) return false;
    return UseBackend(MakeConsoleBackend(inputFd, outputFd));
}

}  // namespace winapi
