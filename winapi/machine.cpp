// The machine prefix: which machine this process works on, how a standard machine is
// made, and the machine facts (OS, code page, locale, computer name) read from its
// registry the way Windows keeps them.
#include "winapi/machine.h"

#include <pwd.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "winapi/registry.h"
#include "winapi/system.h"

namespace winapi {

namespace fs = std::filesystem;

namespace {

// Holds which prefix folder this process works on and the facts read from that machine's registry.
// MachinePrefix picks the folder on first use and may call InitMachine to fill it; Facts then runs
// LoadFacts, and the query functions answer from here. A change of prefix or settings clears
// loaded, so the next query reads again. InitMachine borrows the same state: it points the prefix
// at the new folder, writes the registry there, and puts the old prefix back. The lock is
// recursive because these calls nest on one thread.
struct MachineState {
    std::recursive_mutex lock;  // InitMachine of the default prefix runs under it
    std::string prefix;
    bool prefixChosen = false;
    // Facts, valid when loaded is set.
    std::atomic<bool> loaded{false};
    // Set by whoever is reading the facts or writing a new machine's registry. While it is set
    // LoadFacts returns at once and MachineCodePage answers from codePage as it stands.
    std::atomic<bool> loading{false};
    OsKind os = OsKind::NT5;
    UINT codePage = 1252;
    bool japanese = false;
    std::string computerName = "SETWRIGHT";
    std::string writableDrives;
};

// Changes whenever the process's machine changes (see MachinePrefixGeneration).
std::atomic<unsigned> g_prefixGeneration{1};

MachineState& State() {
    // Allocated once and not freed, so the state stays usable from destructors that run at process
    // exit.
    static MachineState* s = new MachineState;
    return *s;
}

// An empty HOME counts as unset; then the user's passwd entry is asked, and /tmp is the last
// resort.
std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home && *home) return home;
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

// Reads one REG_SZ value; empty when absent. Used only while loading the facts.
std::string ReadText(HKEY root, const char* key, const char* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "";
    char buf[512];
    // One byte of the buffer is held back, so the terminator written at buf[size] stays inside
    // even when the value fills all 511 bytes offered.
    DWORD size = sizeof buf - 1, type = 0;
    std::string out;
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Registry text may be stored without its terminating NUL, so one is added before buf is
        // read as a C string.
        buf[size] = 0;
        out = buf;
    }
    RegCloseKey(k);
    return out;
}

// The host's settings for the machine: "NAME=value" lines of <prefix>/settings.
std::vector<std::pair<std::string, std::string>> ReadSettings(const std::string& file) {
    // Pairs keep the order of the file. The split is at the first '=', so "A=b=c" gives "A" and
    // "b=c"; blanks around it are kept. A file that cannot be opened gives an empty list.
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Goes before the other tests so that a line holding just a carriage return counts as
        // empty, and no value ends in one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}

std::string ReadSetting(const char* name) {
    for (const auto& [key, value] : ReadSettings(SettingsFilePath()))
        if (key == name) return value;
    return "";
}

void LoadFacts(MachineState& s) {
    // The exchange lets one caller become the loader. A call that comes back here from the
    // registry functions during the load returns at once instead of starting the load again.
    if (s.loaded.load() || s.loading.exchange(true)) return;
    // While loading, the facts keep their defaults (registry lookups of the facts
    // themselves fold ASCII names, the same in every code page).
    const char* ntKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    const char* winKey = "Software\\Microsoft\\Windows\\CurrentVersion";
    OsKind os = OsKind::NT5;
    // This value decides the family: when it is present the machine is NT, and the Windows 9x
    // version number is not looked at.
    std::string ntVersion = ReadText(HKEY_LOCAL_MACHINE, ntKey, "CurrentVersion");
    if (!ntVersion.empty()) {
        // rfind with position 0 is a prefix test: "4.0" gives NT4, while "5.0" or anything else
        // non-empty gives NT5.
        os = ntVersion.rfind("4.", 0) == 0 ? OsKind::NT4 : OsKind::NT5;
    } else {
        std::string number = ReadText(HKEY_LOCAL_MACHINE, winKey, "VersionNumber");
        // "4.00.950" starts with "4.00" and gives Win95; "4.10.1998" does not and gives Win98.
        // With neither version value in the registry, os stays NT5.
        if (number.rfind("4.00", 0) == 0) os = OsKind::Win95;
        else if (!number.empty()) os = OsKind::Win98;
    }
    std::string acp = ReadText(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP");
    std::string locale = ReadText(HKEY_CURRENT_USER, "Control Panel\\International", "Locale");
    std::string name = ReadText(HKEY_LOCAL_MACHINE,
                                "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName");
    std::string writable = ReadSetting("WritableDrives");
    // The state is changed after the last registry read, so lookups made by those reads do not
    // meet a half-updated set of facts.
    s.os = os;
    // Two code pages are supported; a missing or different ACP value falls back to 1252.
    s.codePage = acp == "932" ? 932 : 1252;
    // The value is hexadecimal text: "00000411" parses to 0x411 and means Japanese. Text shorter
    // than four characters is refused, so a bare "411" does not count.
    s.japanese = locale.size() >= 4 && strtoul(locale.c_str(), nullptr, 16) == 0x411;
    s.computerName = name.empty() ? "SETWRIGHT" : name;
    s.writableDrives = writable;
    // loaded is set before loading is cleared. In the other order a second thread could find both
    // false and load again.
    s.loaded.store(true);
    s.loading.store(false);
}

MachineState& Facts() {
    MachineState& s = State();
    if (!s.loaded.load()) {
        // The prefix is settled before the load begins, because creating a missing default machine
        // uses the loading flag itself and clears it at the end.
        MachinePrefix();
        LoadFacts(s);
    }
    return s;
}

// Creates a host folder with the folders above it; false with *error on failure.
bool MakeFolder(const std::string& path, std::string* error) {
    std::error_code ec;
    // Folders that already exist are no error here, so InitMachine can be run again over a partly
    // made prefix.
    fs::create_directories(path, ec);
    if (ec) {
        *error = "cannot create " + path + ": " + ec.message();
        return false;
    }
    return true;
}

// Windows path under C:\ -> host path under drive_c.
std::string DriveCHost(const std::string& prefix, const std::string& windows) {
    // Drops the "C:\" in front, so the path must begin with it: "C:\WINDOWS\TEMP" under prefix /p
    // becomes /p/drive_c/WINDOWS/TEMP.
    std::string rel = windows.substr(3);
    for (char& c : rel)
        if (c == '\\') c = '/';
    return prefix + "/drive_c/" + rel;
}

LONG SetText(HKEY root, const std::string& key, const char* name, const std::string& value,
             DWORD type = REG_SZ) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) return r;
    // The size counts the terminating NUL, as Windows expects for string values.
    r = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return r;
}

// For keys that must exist although they start out without values.
LONG MakeKey(HKEY root, const std::string& key) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (r == ERROR_SUCCESS) RegCloseKey(k);
    return r;
}

// Content of the stand-in files of the system libraries whose functions the layer
// provides itself: the file only has to exist (deleting it makes loading fail).
std::string SystemLibraryContent(const std::string& name) {
    return "Setwright machine: built-in system library " + name + "\r\n";
}

}  // namespace

unsigned MachinePrefixGeneration() { return g_prefixGeneration.load(std::memory_order_acquire); }

std::string DefaultMachinePrefix() { return HomeFolder() + "/.setwright"; }

// Both parts are required, so a folder that InitMachine left before creating the registry database
// is not taken for a machine and can be completed by another call. The second stat refills st, so
// the directory test applies to dosdevices.
bool MachineExists(const std::string& folder) {
    struct stat st;
    return stat((folder + "/registry.db").c_str(), &st) == 0 &&
           stat((folder + "/dosdevices").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
// The size test keeps the root: "/p//" becomes "/p", but "/" stays "/".
std::string WithoutTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
// The prefix named by the environment, else the default one; nothing is created.
std::string PrefixFromEnvironment() {
    const char* env = getenv("SETWRIGHT_PREFIX");
    // An empty variable counts as unset, the same test MachinePrefix uses to decide whether it may
    // create the folder.
    return WithoutTrailingSlashes(env && *env ? env : DefaultMachinePrefix());
}
}  // namespace

std::string SelectedMachinePrefix() {
    MachineState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    // The environment's answer is returned without being stored, so asking does not fix the choice
    // for the process.
    return s.prefixChosen ? s.prefix : PrefixFromEnvironment();
}

// Chooses once and keeps the answer; later changes to the environment have no effect. The result
// refers to the shared string, so its text changes when SetMachinePrefix or InitMachine switches
// machines; copy it to keep the old value.
const std::string& MachinePrefix() {
    MachineState& s = State();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (!s.prefixChosen) {
        const char* env = getenv("SETWRIGHT_PREFIX");
        s.prefix = PrefixFromEnvironment();
        g_prefixGeneration.fetch_add(1);
        // Must be set before InitMachine runs: its registry calls ask for the prefix again on this
        // thread, and would otherwise choose and create once more.
        s.prefixChosen = true;
        // Only the default prefix is made on first use; a named one is used as it is.
        if (!(env && *env) && !MachineExists(s.prefix)) {
            bool existed = false;
            std::string error;
            // A failure is reported on stderr and the prefix stays chosen, so creation is not
            // tried again at the next call.
            if (!InitMachine(s.prefix, MachineOptions{}, &existed, &error))
                fprintf(stderr, "setwright: cannot create the machine %s: %s\n", s.prefix.c_str(), error.c_str());
        }
    }
    return s.prefix;
}

void SetMachinePrefix(const std::string& hostFolder) {
    // The database path is derived from the prefix, so the open database is let go before the
    // prefix moves to another folder.
    CloseRegistryDatabase();
    MachineState& s = State();
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.prefix = WithoutTrailingSlashes(hostFolder);
        g_prefixGeneration.fetch_add(1);
        s.prefixChosen = true;
    }
    // Cleared after the new prefix is in place, so a load that this sets off reads the new
    // machine.
    s.loaded.store(false);
    ResetEnvironment();
}

void ReloadMachineConfig() {
    // Nothing is read here directly; the next question about a fact finds loaded false and goes
    // through LoadFacts.
    State().loaded.store(false);
    ResetEnvironment();
}

OsKind MachineOs() { return Facts().os; }
bool MachineIsNT() {
    OsKind os = MachineOs();
    return os == OsKind::NT4 || os == OsKind::NT5;
}
UINT MachineCodePage() {
    MachineState& s = State();
    // Answers without going through Facts while the registry is being read or written. InitMachine
    // relies on this: it puts the new machine's code page in the state, and text written to the
    // registry is then handled in that page.
    if (s.loading.load()) return s.codePage;
    return Facts().codePage;
}
bool MachineJapaneseLocale() { return Facts().japanese; }
std::string MachineComputerName() { return Facts().computerName; }

bool DriveWritable(char letter) {
    // The setting is a plain run of letters, so "YZ" opens Y: and Z:. Case does not matter, and an
    // empty setting opens none.
    const std::string& w = Facts().writableDrives;
    for (char c : w)
        if (toupper(static_cast<unsigned char>(c)) == toupper(static_cast<unsigned char>(letter))) return true;
    return false;
}

// Rewrites the settings file from its parsed pairs with one WritableDrives line at the end. Other
// settings keep their order, but comment lines and lines without '=' are not carried over.
bool SetDriveWritable(char letter, bool writable, std::string* error) {
    if (!isalpha(static_cast<unsigned char>(letter))) {
        *error = "not a drive letter";
        return false;
    }
    char upper = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
    const std::string file = SettingsFilePath();
    auto settings = ReadSettings(file);
    std::string letters;
    for (const auto& [key, value] : settings)
        if (key == "WritableDrives") letters = value;
    std::string kept;
    for (char c : letters) {
        char u = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Drops non-letters, repeats and the letter being changed, which is added back below if it
        // is to be writable. So asking twice gives the same result: "zY1z" with 'c' turned on
        // becomes "CYZ".
        if (isalpha(static_cast<unsigned char>(u)) && u != upper && kept.find(u) == std::string::npos) kept += u;
    }
    if (writable) kept += upper;
    std::sort(kept.begin(), kept.end());
    std::string text = "# The host's settings for this machine (no Windows path reaches this file).\n";
    for (const auto& [key, value] : settings)
        if (key != "WritableDrives") text += key + "=" + value + "\n";
    text += "WritableDrives=" + kept + "\n";
    // The new text goes to a file beside the old one, in the same folder, so the rename replaces
    // the settings in one step and a failed write leaves the old file whole.
    const std::string temp = file + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << text;
        // Flushing here brings write errors such as a full disk to light before the rename; the
        // end of the block then closes the stream.
        if (!out.flush()) {
            *error = "cannot write " + temp;
            return false;
        }
    }
    if (rename(temp.c_str(), file.c_str()) != 0) {
        *error = "cannot replace " + file + ": " + strerror(errno);
        return false;
    }
    // Without this, DriveWritable would go on answering from the letters loaded earlier.
    ReloadMachineConfig();
    return true;
}

std::string SettingsFilePath() { return MachinePrefix() + "/settings"; }
std::string RegistryDatabasePath() { return MachinePrefix() + "/registry.db"; }
std::string DosDevicesFolder() { return MachinePrefix() + "/dosdevices"; }
std::string UncFolder() { return MachinePrefix() + "/unc"; }
std::string RunFolder() {
    std::string run = MachinePrefix() + "/run";
    // The result is ignored because the folder usually exists already; a real failure shows when a
    // caller uses the path.
    mkdir(run.c_str(), 0755);
    return run;
}

// Values are compared as exact text, so "WIN95" or "0932" is refused. A refused option leaves
// *options as it was, which lets a caller apply options one by one to a set of defaults.
bool ParseMachineOption(const std::string& option, const std::string& value, MachineOptions* options) {
    if (option == "--os") {
        if (value == "win95") options->os = OsKind::Win95;
        else if (value == "win98") options->os = OsKind::Win98;
        else if (value == "nt4") options->os = OsKind::NT4;
        else if (value == "nt5") options->os = OsKind::NT5;
        else return false;
    } else if (option == "--codepage") {
        if (value == "1252") options->codePage = 1252;
        else if (value == "932") options->codePage = 932;
        else return false;
    } else if (option == "--locale") {
        if (value == "english") options->japanese = false;
        else if (value == "japanese") options->japanese = true;
        else return false;
    } else if (option == "--computer-name") {
        if (value.empty() || value.size() > 15) return false;
        options->computerName = value;
    } else {
        return false;
    }
    return true;
}

// Makes folders, drive links and library files first and the registry last. Each step before the
// registry can be repeated over what an earlier attempt left behind. Both existed and error may be
// null.
bool InitMachine(const std::string& folder, const MachineOptions& options, bool* existed,
                 std::string* error) {
    std::string dummy;
    if (!error) error = &dummy;
    if (existed) *existed = false;
    if (MachineExists(folder)) {
        if (existed) *existed = true;
        return true;
    }
    // NT and 9x machines differ below in system folder, shared profile, network library and
    // registry keys.
    const bool nt = options.os == OsKind::NT4 || options.os == OsKind::NT5;
    const std::string windows = "C:\\WINDOWS";
    const std::string system = windows + (nt ? "\\SYSTEM32" : "\\SYSTEM");
    const std::string programFiles = "C:\\Program Files";
    const std::string commonFiles = programFiles + "\\Common Files";
    const std::string user = "User";

    // Per-user and all-users shell folders as each Windows generation lays them out.
    std::string profile, allUsers;
    switch (options.os) {
    case OsKind::Win95:
    // On 9x the profile is the Windows folder itself and allUsers stays empty. The desktop is then
    // C:\WINDOWS\Desktop, against C:\WINDOWS\Profiles\User\Desktop on NT4.
    case OsKind::Win98: profile = windows; break;
    case OsKind::NT4:
        profile = windows + "\\Profiles\\" + user;
        allUsers = windows + "\\Profiles\\All Users";
        break;
    case OsKind::NT5:
        profile = "C:\\Documents and Settings\\" + user;
        allUsers = "C:\\Documents and Settings\\All Users";
        break;
    }
    const std::string startMenu = profile + "\\Start Menu";
    // One entry serves twice: path is created on the host, and name with path becomes a value of
    // the Shell Folders key.
    struct Folder {
        const char* name;
        std::string path;
    };
    std::vector<Folder> userFolders = {
        {"Desktop", profile + "\\Desktop"},
        {"Start Menu", startMenu},
        {"Programs", startMenu + "\\Programs"},
        {"Startup", startMenu + "\\Programs\\Startup"},
        {"Personal", nt ? profile + "\\My Documents" : std::string("C:\\My Documents")},
        {"Favorites", profile + "\\Favorites"},
        {"SendTo", profile + "\\SendTo"},
        {"Recent", profile + "\\Recent"},
        {"Templates", nt ? profile + "\\Templates" : windows + "\\ShellNew"},
        {"AppData", profile + "\\Application Data"},
        {"NetHood", profile + "\\NetHood"},
        {"Fonts", windows + "\\Fonts"},
    };
    // Stays empty on 9x, so the loops over it below do nothing there.
    std::vector<Folder> commonFolders;
    if (nt) {
        const std::string commonStart = allUsers + "\\Start Menu";
        commonFolders = {
            {"Common Desktop", allUsers + "\\Desktop"},
            {"Common Start Menu", commonStart},
            {"Common Programs", commonStart + "\\Programs"},
            {"Common Startup", commonStart + "\\Programs\\Startup"},
        };
    }

    if (!MakeFolder(folder, error)) return false;
    for (const char* name : {"dosdevices", "unc", "run"})
        if (!MakeFolder(folder + "/" + name, error)) return false;
    for (const std::string& w : {windows, system, windows + "\\TEMP", windows + "\\Fonts", programFiles, commonFiles})
        if (!MakeFolder(DriveCHost(folder, w), error)) return false;
    // DriveCHost cuts three characters off blindly, so a path that does not start with "C:\" is
    // left out.
    for (const auto& f : userFolders)
        if (f.path.rfind("C:\\", 0) == 0 && !MakeFolder(DriveCHost(folder, f.path), error)) return false;
    for (const auto& f : commonFolders)
        if (!MakeFolder(DriveCHost(folder, f.path), error)) return false;

    auto link = [&](const char* target, const char* name) {
        std::string path = folder + "/dosdevices/" + name;
        // symlink fails on an existing name, so a link left by an earlier attempt is removed
        // first. Its absence is no error.
        unlink(path.c_str());
        if (symlink(target, path.c_str()) != 0) {
            *error = "cannot create " + path + ": " + strerror(errno);
            return false;
        }
        return true;
    };
    // The c: target is relative to dosdevices, so the prefix folder can be moved without breaking
    // it. z: shows the whole host file system.
    if (!link("../drive_c", "c:") || !link("/", "z:")) return false;

    // System libraries whose functions the layer provides built in.
    std::vector<std::string> libraries = {"RICHED32.DLL", "MPR.DLL", "wintrust.dll", "ismif32.dll"};
    // The two families export their share functions from different libraries. The names must match
    // entries of BuiltIns in modules.cpp, since LoadLibraryA finds a built-in library by file name
    // and requires its file in the system folder.
    libraries.push_back(nt ? "NETAPI32.DLL" : "SVRAPI.DLL");
    for (const auto& lib : libraries) {
        std::ofstream f(DriveCHost(folder, system + "\\" + lib), std::ios::binary);
        f << SystemLibraryContent(lib);
        if (!f) {
            *error = "cannot write " + lib;
            return false;
        }
    }

    // The registry, in a database of its own: switch this process to the new machine
    // while writing it, then back to the machine it had.
    MachineState& s = State();
    std::string previous;
    bool hadPrevious;
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        // Both values are saved, so a process that had not chosen a prefix yet is again free to
        // choose afterwards.
        previous = s.prefix;
        hadPrevious = s.prefixChosen;
        s.prefix = folder;
        g_prefixGeneration.fetch_add(1);
        s.prefixChosen = true;
    }
    // Makes the next registry call open the database of the folder just switched to, not the one
    // already open.
    CloseRegistryDatabase();
    s.loaded.store(false);
    // The registry is written with the new machine's code page in force.
    s.loading.store(true);
    s.codePage = options.codePage;

    LONG r = ERROR_SUCCESS;
    // Keeps the first error: once a write fails the later ones are skipped, so r still names the
    // cause at the end.
    auto set = [&](HKEY root, const std::string& key, const char* name, const std::string& value,
                   DWORD type = REG_SZ) {
        if (r == ERROR_SUCCESS) r = SetText(root, key, name, value, type);
    };
    const std::string win = "Software\\Microsoft\\Windows\\CurrentVersion";
    const std::string winNt = "Software\\Microsoft\\Windows NT\\CurrentVersion";
    // LoadFacts reads these version values back, so their form matters: "4.00" in front for Win95,
    // "4." for NT4. The 9x cases must not write the NT CurrentVersion value, since its presence
    // alone makes the machine NT.
    switch (options.os) {
    case OsKind::Win95:
        set(HKEY_LOCAL_MACHINE, win, "Version", "Windows 95");
        set(HKEY_LOCAL_MACHINE, win, "VersionNumber", "4.00.950");
        break;
    case OsKind::Win98:
        set(HKEY_LOCAL_MACHINE, win, "Version", "Windows 98");
        set(HKEY_LOCAL_MACHINE, win, "VersionNumber", "4.10.1998");
        break;
    case OsKind::NT4:
        set(HKEY_LOCAL_MACHINE, winNt, "CurrentVersion", "4.0");
        set(HKEY_LOCAL_MACHINE, winNt, "CurrentBuildNumber", "1381");
        set(HKEY_LOCAL_MACHINE, winNt, "CSDVersion", "Service Pack 6");
        set(HKEY_LOCAL_MACHINE, winNt, "ProductName", "Microsoft Windows NT");
        break;
    case OsKind::NT5:
        set(HKEY_LOCAL_MACHINE, winNt, "CurrentVersion", "5.0");
        set(HKEY_LOCAL_MACHINE, winNt, "CurrentBuildNumber", "2195");
        set(HKEY_LOCAL_MACHINE, winNt, "CSDVersion", "Service Pack 4");
        set(HKEY_LOCAL_MACHINE, winNt, "ProductName", "Microsoft Windows 2000");
        break;
    }
    set(HKEY_LOCAL_MACHINE, nt ? winNt : win, "SystemRoot", windows);
    set(HKEY_LOCAL_MACHINE, win, "ProgramFilesDir", programFiles);
    set(HKEY_LOCAL_MACHINE, win, "CommonFilesDir", commonFiles);
    set(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\CodePage", "ACP",
        std::to_string(options.codePage));
    set(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\CodePage", "OEMCP",
        options.codePage == 932 ? "932" : "437");
    set(HKEY_CURRENT_USER, "Control Panel\\International", "Locale",
        options.japanese ? "00000411" : "00000409");
    set(HKEY_CURRENT_USER, "Control Panel\\International", "sLanguage", options.japanese ? "JPN" : "ENU");
    set(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName",
        options.computerName);
    const std::string shell = win + "\\Explorer\\Shell Folders";
    // Per-user folders go to the current user's registry tree, the all-users ones to the
    // machine's.
    for (const auto& f : userFolders) set(HKEY_CURRENT_USER, shell, f.name, f.path);
    for (const auto& f : commonFolders) set(HKEY_LOCAL_MACHINE, shell, f.name, f.path);
    if (r == ERROR_SUCCESS) r = MakeKey(HKEY_LOCAL_MACHINE, win + "\\Uninstall");
    if (r == ERROR_SUCCESS) r = MakeKey(HKEY_LOCAL_MACHINE, win + "\\SharedDlls");
    if (r == ERROR_SUCCESS) r = MakeKey(HKEY_LOCAL_MACHINE, "Software\\Classes");
    if (r == ERROR_SUCCESS) r = MakeKey(HKEY_CURRENT_USER, "Network");
    if (r == ERROR_SUCCESS)
        r = MakeKey(HKEY_LOCAL_MACHINE, nt ? "System\\CurrentControlSet\\Services\\LanmanServer\\Shares"
                                           : "Software\\Microsoft\\Windows\\CurrentVersion\\Network\\LanMan");
    if (r == ERROR_SUCCESS)
        r = MakeKey(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager");

    // Closed while the new prefix is still in force, so later registry calls open the database of
    // the restored machine.
    CloseRegistryDatabase();
    {
        std::lock_guard<std::recursive_mutex> g(s.lock);
        s.prefix = previous;
        g_prefixGeneration.fetch_add(1);
        s.prefixChosen = hadPrevious;
    }
    // Back to the default, since the new machine's page must not stay in force for the old machine
    // before its facts are loaded.
    s.codePage = 1252;
    s.loading.store(false);
    s.loaded.store(false);
    // Tested after the switch back, so a failed write does not leave the process on the unfinished
    // machine.
    if (r != ERROR_SUCCESS) {
        *error = "cannot write the registry (error " + std::to_string(r) + ")";
        return false;
    }
    return true;
}

bool SyncMachineToDisk() {
    // The order matters: the checkpoint moves logged changes into the database file, and the sync
    // after it takes that file to disk too.
    bool ok = CheckpointRegistryDatabase();
    const std::string& prefix = MachinePrefix();
    int fd = open(prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // syncfs stands before ok in the test, so it runs even when the checkpoint failed; either
    // failure makes the result false.
    ok = syncfs(fd) == 0 && ok;
    close(fd);
    return ok;
}

}  // namespace winapi
