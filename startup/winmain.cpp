// The entry point: the start-up sequence and the dispatch of the command line to the one
// job of the process.
#include <cstring>
#include <string>
#include <vector>

#include "description/container.h"
#include "description/embedded_package.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "startup/drivers.h"
#include "startup/lock_marker.h"
#include "startup/resource_module.h"
#include "startup/startup.h"
#include "ui/ui.h"
#include "winapi/machine.h"
#include "winapi/modules.h"
#include "winapi/objects.h"
#include "winapi/handles.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"
#include "winapi/ui/windows.h"

using namespace winapi;

// In initialised data, so that the package builder finds and patches it in the file.
// Never folded into a constant: it is read at run time through a volatile view.
__attribute__((used)) PatchSlotData PatchSlot = SETWRIGHT_PATCH_SLOT_INIT;

namespace {

constexpr const char SetupEvent[] = "SETUP_MENDKITS";

bool SwitchIs(const std::string& argument, const char* name) { return lstrcmpiA(argument.c_str(), name) == 0; }

// The stub size the patch slot gives, read from the slot as the file holds it.
DWORD StubSizeFromPatchSlot() {
    const volatile char* field = PatchSlot.field;
    char copy[PatchSlotFieldSize];
    for (size_t i = 0; i < PatchSlotFieldSize; ++i) copy[i] = field[i];
    return StubSizeFromPatchSlotField(copy);
}

void LogStartFacts() {
    if (!RunLogEnabled()) return;
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    bool haveVersion = GetVersionExA(&info) != FALSE;
    LogHostLine("machine %s", MachinePrefix().c_str());
    if (haveVersion)
        LogLine("os platform %u version %u.%u build %u, flags 0x%02X", static_cast<unsigned>(info.dwPlatformId),
                static_cast<unsigned>(info.dwMajorVersion), static_cast<unsigned>(info.dwMinorVersion),
                static_cast<unsigned>(info.dwBuildNumber), static_cast<unsigned>(OsVersionFlags));
    else
        LogLine("os version unknown, flags 0x%02X", static_cast<unsigned>(OsVersionFlags));
    LogLine("code page %u, language %s", static_cast<unsigned>(GetACP()), JapaneseUi ? "Japanese" : "English");
    LogLine("program %s, stub size %u", ModulePath, static_cast<unsigned>(StubSize));
}

// The text argument of a driver: refused with the usage error when it does not fit the
// driver's 260-byte buffer.
const char* DriverArgument(const std::string& argument) {
    if (argument.size() > MaxArgumentLength) {
        LogLine("argument of %u characters refused (at most %u)", static_cast<unsigned>(argument.size()),
                static_cast<unsigned>(MaxArgumentLength));
        ShowUsageError();
    }
    return argument.c_str();
}

// The jobs that take one text argument: the switch and its short form, the flags the job
// sets, its words in the run log ("job: <words> <argument>") and its driver.
struct TextJob {
    const char* name;
    const char* shortName;  // null: none
    bool silent;
    bool skipInstanceCheck;
    const char* words;
    void (*run)(const char* argument);
};

constexpr TextJob TextJobs[] = {
    {"-InstallFile", nullptr, false, false, "install", RunInstall},
    {"-QuietInstallFile", nullptr, true, false, "silent install", RunInstall},
    {"-Uninstall", "-u", false, false, "uninstall", RunUninstall},
    {"-SilentUninstall", "-s", true, true, "silent uninstall", RunUninstall},
    {"-UninstallFile", nullptr, false, false, "uninstall file", RunUninstallFile},
    {"-SilentUninstallFile", nullptr, true, true, "silent uninstall file", RunUninstallFile},
    {"-UninstallComponent", "-c", false, false, "uninstall component",
     [](const char* key) { RunUninstallComponent(key, false); }},
    {"-SilentUninstallComponent", "-cc", true, false, "silent uninstall component",
     [](const char* key) { RunUninstallComponent(key, true); }},
};

// Step 13: the switches (no two of them equal without regard to case). Returns when the
// driver returns.
void Dispatch(const std::vector<std::string>& args) {
    const size_t given = args.size() - 1;  // arguments after the program name
    if (given == 0) ShowUsageError();
    const std::string& first = args[1];
    // The entries that need a second argument.
    auto second = [&]() -> const char* {
        if (given < 2) ShowUsageError();
        return DriverArgument(args[2]);
    };

    for (const TextJob& job : TextJobs) {
        if (!SwitchIs(first, job.name) && !(job.shortName && SwitchIs(first, job.shortName))) continue;
        const char* argument = second();
        if (job.silent) SilentMode = 1;
        if (job.skipInstanceCheck) SkipInstanceCheck = 1;
        LogLine("job: %s %s", job.words, argument);
        job.run(argument);
        return;
    }
    if (SwitchIs(first, "-WrapperMode")) {
        const char* entry = second();
        bool confirmed = given >= 3 && (SwitchIs(args[3], "-y") || SwitchIs(args[3], "-a"));
        LogLine("job: wrapper mode %s%s", entry, confirmed ? ", confirmed" : "");
        RunWrapperMode(entry, confirmed);
    } else if (SwitchIs(first, "-Muskox")) {
        LogLine("job: set the installation lock");
        CreateLockMarker();
    } else if (SwitchIs(first, "-Tortoisery")) {
        LogLine("job: clear the installation lock");
        DeleteLockMarker();
    } else {
        ShowUsageError();
    }
}

}  // namespace

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    OpenRunLog();
    const char* commandLine = GetCommandLineA();
    LogLine("start: %s", commandLine);
    const std::vector<std::string> args = CommandLineToArgs(commandLine);
    const size_t given = args.empty() ? 0 : args.size() - 1;

    // 1. The program file.
    GetModuleFileNameA(nullptr, ModulePath, MAX_PATH);

    // 2. "-runOnce" ends at once, before anything else is done.
    StubSize = 0;
    if (given >= 1 && SwitchIs(args[1], "-runOnce")) ExitProcess(ExitDone);

    // 3. A parent's request block, or server registration.
    if (given >= 2) {
        if (SwitchIs(args[1], "-sub")) {
            DWORD parent = ParseChildNumber(args[2].c_str());
            bool live = given >= 3 && SwitchIs(args[3], "v2");
            if (OpenChildRequestBlock(parent, live))
                LogLine("child of process %d, command 0x%X%s", static_cast<int>(parent),
                        static_cast<unsigned>(ChildRequestCommand()), live ? ", live view" : "");
            else
                LogLine("request block of process %d not found", static_cast<int>(parent));
        } else if (SwitchIs(args[1], "-registerServer") || SwitchIs(args[1], "-unregisterServer")) {
            RegisterServerDll(args[2].c_str(), SwitchIs(args[1], "-registerServer"));
        }
    }

    // 4. A DLL call for the parent, before anything else of the start-up.
    if (ChildRequestCopy && ChildRequestCommand() == RequestCallDll) RunChildCall();

    // 5. The stub size from the patch slot.
    StubSize = StubSizeFromPatchSlot();

    // 6. Language and Windows version.
    JapaneseUi = UserLocaleIsJapanese() ? 1 : 0;
    OsVersionFlags = DetectOsVersion();
    LogStartFacts();

    // 7. Temporary folder and resource module; registers ExitCleanup, or ends with 3.
    PrepareResourceModule(ExitCleanup);

    // 8. Process-wide state of the job.
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    SilentMode = 0;
    ChainedSetup = 0;
    MainWindow = nullptr;
    MendkitPackage = 0;

    // 9. A product set-up program that runs this installer says so with its event.
    if (HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, SetupEvent)) {
        SilentMode = 1;
        ChainedSetup = 1;
        SkipInstanceCheck = 1;
        CloseHandle(event);
        LogLine("set-up event present: silent, chained set-up");
    }

    // 10. The outermost instance publishes its state.
    if (!ChildRequestCopy) {
        CreatePackStateBlock(ModulePath);
        LogLine(PackStateView ? "PACKSTATE block created" : "PACKSTATE block belongs to another instance");
    }

    // 11.
    CheckRegistryAccess();

    // 12. A package appended to the program file.
    if (ProbeEmbeddedPackage()) {
        DWORD command = ChildRequestCommand();
        if (command == RequestInstall || command == RequestInstallSilent) {
            if (command == RequestInstallSilent) SilentMode = 1;
            LogLine("job: install the appended package for the parent%s", SilentMode ? ", silent" : "");
            RunInstall(ModulePath);
            return 0;
        }
        size_t n = given;
        if (n >= 1 && SwitchIs(args[1], "-q")) {
            SilentMode = 1;
            --n;
        } else if (n >= 1 && (SwitchIs(args[1], "/SMS") || SwitchIs(args[1], "-SMS"))) {
            SilentMode = 1;
            SmsMode = 1;
            --n;
        }
        if (n == 0) {
            LogLine("job: install the appended package%s%s", SilentMode ? ", silent" : "", SmsMode ? ", SMS" : "");
            RunInstall(ModulePath);
            return 0;
        }
        // Other switches: the appended package is ignored.
    }

    // 13. The command line.
    DescriptionBase = 0;
    Dispatch(args);

    // 14.
    ExitProcess(ExitDone);
}

void ShowUsageError() {
    const char* caption = LoadMessageText(11004);
    const char* text = LoadMessageText(11005);
    ShowMessage(nullptr, text, caption, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
    ReportChildFailureText(text, true);
    ExitProcess(ExitUsage);
}

void CheckRegistryAccess() {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_ALL_ACCESS, &key);
    if (result != static_cast<LONG>(ERROR_SUCCESS)) {
        LogLine("no full access to HKLM\\SOFTWARE (error %d)", static_cast<int>(result));
        ReportFatalError(LoadMessageText(11047), 0, 0, 0);
    }
    RegCloseKey(key);
}

DWORD DetectOsVersion() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    DWORD flags = 0;
    if (GetVersionExA(&info)) {
        if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && info.dwMajorVersion == 4)
            flags |= info.dwMinorVersion == 0 ? 0x01 : 0x02;
        else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion == 4)
            flags |= 0x04;
        else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion > 4)
            flags |= 0x08;
    }
    flags |= JapaneseUi ? 0x10 : 0x20;
    return flags;
}
