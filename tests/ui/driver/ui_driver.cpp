// Drives the installer's user interface the way the drivers will: the resource module
// loaded (the English one, the Japanese one on a Japanese machine), the frame created, a
// package's titles shown, the progress page, the questions and the fatal reports. The
// console tests, the cross-process tests and the Xvfb test run it.
//
//   ui-driver --machine DIR [options] SCENARIO [ARG...]
//
// Options: --silent, --skip-instance-check, --child (a request block of protocol 3 is
// made for this process and opened as a child's), --wrapper, --uninstall N; for a new
// machine --codepage 1252|932 and --locale english|japanese.
//
// Texts given as arguments are in the machine's code page. Scenarios (each prints what
// it did, one line per step, "answer N" for answers):
//   flow                  frame with the package's titles and the progress page at 4 of
//                         10 and 70 %, then (after a frame button) a Yes/No question
//   frame                 creates the frame and destroys it again
//   question SET TEXT     ShowQuestionPage with the question icon and frame button set SET
//   message FLAGS TEXT    ShowMessage with the MB_* flags (decimal or 0x...)
//   running TITLE CLASS NAME [TITLE CLASS NAME...]
//                         FindRunningPrograms over such a list
//   fatal CODE TEXT [ARG] ReportFatalErrorWithCode; ARG fills a "%s"
//   damaged PATH          the delete question of a damaged file (ReportFatalError, -1)
//   version V [V...]      SelectVersion over product versions V ("answer 0x1002")
//   folder                ChooseDestinationFolder for the product "Tracer" ("folder X")
//   text TYPE PROMPT [PROPOSAL]
//                         AskText with ValueType TYPE ("text X"; a hidden one is not shown)
//   removal NAME [NAME...]
//                         SelectForRemoval over entries so named ("entry Y NAME" each)
//   replace NAME [NAME...]
//                         makes C:\Tracer\NAME (1536 bytes, 5 March 1999 14:07:09) and asks
//                         ConfirmReplace for each in turn, offering 2048 bytes of 14 June 2001
//   about                 the frame with the package's titles, waiting for a frame button
//                         (the About box is reached through the system menu)
//   trust FILEVERSION BROWSER
//                         gives the machine a wintrust.dll of that file version and the
//                         browser version value (the About box's certificate button)
//   run COMMAND [nowait]  RunAndWait ("exit N")
// Before a page waits, the driver says "showing PAGE".
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "description/records.h"
#include "platform/pe_fixture.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "resources/resources.h"
#include "ui/frame.h"
#include "ui/ui.h"
#include "winapi/machine.h"
#include "winapi/modules.h"
#include "winapi/objects.h"
#include "winapi/paths.h"
#include "winapi/files.h"
#include "winapi/handles.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"
#include "winapi/ui/backend.h"

using namespace winapi;

namespace {

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The package the scenarios show, and the running-program list of "running".
std::deque<std::string> g_texts;  // growing at its end keeps every element in place
std::vector<RunningProgram> g_programs;
PackageHeader g_package{};

char* Text(const std::string& s) {
    g_texts.push_back(s);
    return g_texts.back().data();
}

PackageHeader* SamplePackage() {
    g_package.ProductTitle = Text("Tracer Professional 4.2");
    g_package.PackageDescription = Text("Tracer 4.2 Service Pack 1");
    g_package.PackageVersion = Text("4.2.1");
    g_package.BuildDate = Text("2001-06-14");
    return &g_package;
}

// A request block like a parent of protocol 3 makes it, opened as this process's parent's.
bool BecomeChild() {
    char name[64];
    FormatChildRequestName(GetCurrentProcessId(), name, sizeof name);
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, ChildRequestBlockSize, name);
    if (!mapping) return false;
    auto* block = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!block) return false;
    WriteBlockDword(block, RequestCommandOffset, RequestInstall);
    WriteBlockDword(block, RequestProtocolOffset, RequestProtocolVersion);
    WriteBlockDword(block, RequestProgressRangeOffset, 100);
    // The mapping stays open (and so alive) for the whole run.
    return OpenChildRequestBlock(GetCurrentProcessId(), true);
}

// The Japanese module is built next to the English one.
std::string JapaneseModulePath() {
    std::string path = SWRES_EN_DLL;
    size_t at = path.rfind("swres-en.dll");
    if (at != std::string::npos) path.replace(at, 12, "swres-ja.dll");
    return path;
}

// "<what> text W of C": the width of a control's text in its own font beside the
// control's width, in pixels, so that a test can see whether the text fits.
void SayTextFit(const char* what, int id) {
    HWND control = GetDlgItem(MainWindow, id);
    if (!control) return;
    char text[256];
    int n = GetWindowTextA(control, text, sizeof text);
    SIZE extent = {0, 0};
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
    GetTextExtentPoint32A(dc, text, n, &extent);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    RECT r{};
    GetClientRect(control, &r);
    Say("%s text %ld of %ld", what, static_cast<long>(extent.cx), static_cast<long>(r.right - r.left));
}

// An AskUser-like record of the sample package (its header holds the result slots).
ActionRecord* SampleRecord() {
    static ActionRecord record{};
    static Component component{};
    PackageHeader* h = SamplePackage();
    h->ProductName = Text("Tracer");
    component.DisplayName = Text("Tracer Engine");
    record.Header = h;
    record.Component = &component;
    return &record;
}

// A file of 1536 bytes last written on 5 March 1999 at 14:07:09.
bool MakeOldFile(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    std::string bytes(1536, 'x');
    DWORD written = 0;
    SYSTEMTIME st{1999, 3, 0, 5, 14, 7, 9, 0};
    FILETIME ft;
    bool ok = WriteFile(f, bytes.data(), 1536, &written, nullptr) && SystemTimeToFileTime(&st, &ft) &&
              SetFileTime(f, nullptr, nullptr, &ft);
    CloseHandle(f);
    return ok;
}

// The About box's certificate facility: the browser's version value and a trust library
// whose version block names fileVersion.
bool OfferTrustCheck(const std::string& fileVersion, const std::string& browser) {
    HKEY key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Internet Explorer", &key) != ERROR_SUCCESS) return false;
    RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(browser.c_str()),
                   static_cast<DWORD>(browser.size() + 1));
    RegCloseKey(key);
    pe_fixture::VersionInfo info;
    info.tables = {{"040904b0", {{"FileVersion", fileVersion}}}};
    info.translations = {{0x0409, 0x04b0}};
    std::string pe = pe_fixture::PeFile(pe_fixture::VersionBlock(info));
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof system);
    HANDLE f = CreateFileA((std::string(system) + "\\wintrust.dll").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(f, pe.data(), static_cast<DWORD>(pe.size()), &written, nullptr);
    CloseHandle(f);
    return ok;
}

// The page scenarios: the frame with the package's titles, then the page.
int PageScenario(const std::string& scenario, const std::vector<std::string>& args) {
    CreateMainWindow();
    ShowPackageInfo(SamplePackage());
    ActionRecord* record = SampleRecord();
    Say("showing %s", scenario.c_str());
    if (scenario == "version") {
        static VersionCandidates candidates{};
        for (size_t i = 1; i < args.size() && i <= MaxVersionCandidates; ++i) {
            candidates.productVersions[i - 1] = Text(args[i]);
            candidates.componentVersions[i - 1] = Text("1.0");
            candidates.count = static_cast<int>(i);
        }
        Say("answer 0x%x", static_cast<unsigned>(SelectVersion(false, &candidates, record)));
    } else if (scenario == "folder") {
        const char* folder = ChooseDestinationFolder(record);
        Say("folder %s", folder ? folder : "none");
    } else if (scenario == "text") {
        record->ValueType = static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 0));
        record->Text = Text(args[2]);
        record->Name = Text(args.size() > 3 ? args[3] : "");
        const char* text = AskText(record);
        if (!text) Say("text none");
        else if (record->ValueType & 0x80) Say("text (hidden, %zu characters)", std::strlen(text));
        else Say("text %s", text);
    } else if (scenario == "removal") {
        static std::vector<ActionRecord> entries(args.size() - 1);
        for (size_t i = 0; i < entries.size(); ++i) {
            entries[i].Text = Text(args[i + 1]);
            entries[i].Options = 'N';
            entries[i].Next = i + 1 < entries.size() ? &entries[i + 1] : nullptr;
        }
        Say("answer %d", SelectForRemoval(entries.empty() ? nullptr : &entries[0]));
        for (const ActionRecord& e : entries) Say("entry %c %s", e.Options, e.Text);
    } else if (scenario == "replace") {
        CreateDirectoryA("C:\\Tracer", nullptr);
        for (size_t i = 1; i < args.size(); ++i) {
            std::string path = "C:\\Tracer\\" + args[i];
            if (!MakeOldFile(path)) return 70;
            record->TargetPath = Text(path);
            record->NewSize = 2048;
            SYSTEMTIME st{2001, 6, 0, 14, 9, 30, 0, 0};
            FILETIME ft;
            SystemTimeToFileTime(&st, &ft);
            record->FileTime[0] = ft.dwHighDateTime;
            record->FileTime[1] = ft.dwLowDateTime;
            Say("answer %d", ConfirmReplace(record));
        }
    } else if (scenario == "about") {
        Say("button %d", WaitForFrameButton(true, false, true));
    }
    DestroyMainWindow();
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: ui-driver --machine DIR [options] SCENARIO [ARG...]\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::string machine;
    std::vector<std::string> args;
    bool child = false;
    MachineOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--machine" && i + 1 < argc) machine = argv[++i];
        else if (a == "--silent") SilentMode = 1;
        else if (a == "--skip-instance-check") SkipInstanceCheck = 1;
        else if (a == "--child") child = true;
        else if (a == "--wrapper") WrapperModeActive = 1;
        else if (a == "--uninstall" && i + 1 < argc) UninstallMode = std::atoi(argv[++i]);
        else if (a == "--codepage" && i + 1 < argc) options.codePage = static_cast<UINT>(std::atoi(argv[++i]));
        else if (a == "--locale" && i + 1 < argc) options.japanese = std::strcmp(argv[++i], "japanese") == 0;
        else args.push_back(a);
    }
    if (args.empty()) return Usage();
    if (!machine.empty()) {
        bool existed = false;
        std::string error;
        if (!MachineExists(machine) && !InitMachine(machine, options, &existed, &error)) {
            std::fprintf(stderr, "ui-driver: %s\n", error.c_str());
            return 70;
        }
        SetMachinePrefix(machine);
    }
    // The dialogs that start in the current folder start on the machine's drive C.
    SetCurrentDirectoryA("C:\\");
    OpenRunLog();
    JapaneseUi = MachineJapaneseLocale() ? 1 : 0;
    HMODULE module = LoadLibraryA(HostToWindowsPath(JapaneseUi ? JapaneseModulePath() : SWRES_EN_DLL).c_str());
    std::string error;
    if (!module || !RegisterModuleResources(module, &error)) {
        std::fprintf(stderr, "ui-driver: the resource module cannot be loaded: %s\n", error.c_str());
        return 70;
    }
    ResourceModule = module;
    if (child && !BecomeChild()) {
        std::fprintf(stderr, "ui-driver: no request block\n");
        return 70;
    }
    Say("backend %s", UiBackendName(CurrentUiBackend()));

    const std::string& scenario = args[0];
    if (scenario == "frame") {
        CreateMainWindow();
        Say("frame created");
        DestroyMainWindow();
        return 0;
    }
    if (scenario == "flow") {
        CreateMainWindow();
        ShowPackageInfo(SamplePackage());
        ShowProgressPage(10, true);
        SetProgress(4, 70, LoadMessageText(11063), "C:\\Program Files\\Tracer\\tracer.dll");
        SayTextFit("notice", FrameNotice);
        SayTextFit("link", FrameLink);
        Say("ready progress");
        int button = WaitForFrameButton(true, false, true);
        Say("button %d", button);
        int answer = ShowQuestionPage(IDI_QUESTION, 4, LoadMessageText(11042), LoadMessageText(13002), nullptr);
        Say("answer %d", answer);
        CloseProgressPage();
        DestroyMainWindow();
        return 0;
    }
    if (scenario == "question" && args.size() >= 3) {
        CreateMainWindow();
        ShowPackageInfo(SamplePackage());
        int answer = ShowQuestionPage(IDI_QUESTION, static_cast<int>(std::strtol(args[1].c_str(), nullptr, 0)),
                                      args[2].c_str(), nullptr, nullptr);
        Say("answer %d", answer);
        DestroyMainWindow();
        return 0;
    }
    if (scenario == "message" && args.size() >= 3) {
        CreateMainWindow();
        int answer = ShowMessage(MainWindow, args[2].c_str(), "Driver",
                                 static_cast<UINT>(std::strtoul(args[1].c_str(), nullptr, 0)));
        Say("answer %d", answer);
        DestroyMainWindow();
        return 0;
    }
    if (scenario == "running" && args.size() >= 4) {
        CreateMainWindow();
        PackageHeader* h = SamplePackage();
        g_programs.reserve(args.size() / 3);
        for (size_t i = 1; i + 2 < args.size(); i += 3)
            g_programs.push_back(RunningProgram{nullptr, Text(args[i]), Text(args[i + 1]), Text(args[i + 2])});
        for (size_t i = 0; i + 1 < g_programs.size(); ++i) g_programs[i].Next = &g_programs[i + 1];
        h->RunningProgramList = g_programs.empty() ? nullptr : &g_programs[0];
        FindRunningPrograms(h);
        Say("no program running");
        DestroyMainWindow();
        return 0;
    }
    if (scenario == "fatal" && args.size() >= 3) {
        CreateMainWindow();
        ReportFatalErrorWithCode(std::atoi(args[1].c_str()), args[2].c_str(),
                                 args.size() > 3 ? reinterpret_cast<intptr_t>(args[3].c_str()) : 0, 0, 0);
    }
    if ((scenario == "version" && args.size() >= 2) || scenario == "folder" || (scenario == "text" && args.size() >= 3) ||
        (scenario == "removal" && args.size() >= 2) || (scenario == "replace" && args.size() >= 2) ||
        scenario == "about")
        return PageScenario(scenario, args);
    if (scenario == "trust" && args.size() >= 3) {
        if (!OfferTrustCheck(args[1], args[2])) return 70;
        Say("trust ready");
        return 0;
    }
    if (scenario == "run" && args.size() >= 2) {
        bool wait = !(args.size() > 2 && args[2] == "nowait");
        Say("exit %d", RunAndWait(args[1].c_str(), 0, 0, nullptr, wait, SW_SHOW));
        return 0;
    }
    if (scenario == "damaged" && args.size() >= 2) {
        CreateMainWindow();
        ReportFatalErrorWithCode(SilentMode ? 0 : 2, LoadMessageText(13008), -1,
                                 reinterpret_cast<intptr_t>(args[1].c_str()), 0);
    }
    return Usage();
}
