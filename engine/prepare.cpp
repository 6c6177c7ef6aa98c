// The prepare phase: component location, then every record readied once for the
// executor (paths joined below the component folder, registry paths made absolute,
// backup names, sizes, type switches, tool-menu entries expanded into registry records).
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/files.h"
#include "winapi/process.h"
#include "winapi/registry.h"
#include "winapi/system.h"

using namespace winapi;

namespace {

// Every temporary name given out in this process (backups and staged copies), so that two
// components that share one folder never get the same name, and names that already exist
// are passed by.
std::set<std::string> g_givenNames;
// Canonical form of each folder spelling met in a temporary name, upper-cased.
std::unordered_map<std::string, std::string> g_folderForms;

std::string Folded(const char* path) {
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    CharUpperA(copy.data());
    return copy.data();
}

bool IsVariableLed(const char* path) { return path && (path[0] == '$' || path[0] == '%'); }

constexpr char InstallerBaseKey[] = "Software\\Quillfen\\Setwright";
constexpr DWORD MissingLocalSourceSize = 0x40000;
constexpr DWORD ShortcutSize = 150;
constexpr DWORD EveryRecordBelow = 500;
constexpr DWORD UpdateEvery = 32;

// The folder of the record's component. A record that needs it from a component that has
// none ends the run before anything is changed (never a path below "(null)").
const char* ComponentFolder(const ActionRecord* r) {
    const Component* c = r->Component;
    if (c && c->RootFolder && c->RootFolder[0]) return c->RootFolder;
    const PackageHeader* h = r->Header;
    LogLine("record %s needs the folder of component '%s', which has none", RecordTypeName(r->Type) ? RecordTypeName(r->Type) : "?",
            c && c->Name ? c->Name : "");
    ReportFatalError(LoadMessageText(11038), reinterpret_cast<intptr_t>(h && h->ProductName ? h->ProductName : ""),
                     reinterpret_cast<intptr_t>(c && c->Name ? c->Name : ""), 0);
}

void Store(char** field, char* text) {
    HeapFreeBlock(*field);
    *field = text;
}
void StoreCopy(char** field, const char* text) { Store(field, DuplicateText(text ? text : "")); }

// Size of an existing file; false for a missing path or a folder (one question to the
// file system: the size query answers all ones for both).
bool ProbeSize(const char* path, DWORD* size) {
    DWORD n = path ? GetFileSizeByName(path) : 0xFFFFFFFFu;
    if (n == 0xFFFFFFFFu) return false;
    *size = n;
    return true;
}

// Target rules: A (a variable-led target counts as the new size when it cannot be
// probed), B (a variable-led target counts as the new size), C (a variable-led target is
// not sized).
enum TargetRule { RuleA, RuleB, RuleC };

void ApplyTargetRule(ActionRecord* r, TargetRule rule) {
    if (IsVariableLed(r->Data)) {
        StoreCopy(&r->TargetPath, r->Data);
        if (rule == RuleA && !ProbeSize(r->TargetPath, &r->OldSize)) r->OldSize = r->NewSize;
        if (rule == RuleB) r->OldSize = r->NewSize;
        return;
    }
    Store(&r->TargetPath, JoinComponentPath(r, r->Data));
    ProbeSize(r->TargetPath, &r->OldSize);
}

// The source of a copying install must be there: the run ends naming it.
void SizeRequiredSource(ActionRecord* r) {
    StoreCopy(&r->SourcePath, r->Name);
    if (!ProbeSize(r->SourcePath, &r->NewSize))
        ReportFatalError(LoadMessageText(11010), reinterpret_cast<intptr_t>(r->Name ? r->Name : ""), 0, 0);
}

// Registry root codes relative to the product, the component or the package's own key
// become absolute; the path is taken from text. false when the root is none of them.
bool MakeKeyAbsolute(ActionRecord* r, DWORD* root, const char* text) {
    const PackageHeader* h = r->Header;
    std::string path;
    if (*root == 202) {
        path = std::string(h && h->ProductKey ? h->ProductKey : "") + "\\" + (text ? text : "");
    } else if (*root == 203) {
        path = std::string(r->Component && r->Component->Key ? r->Component->Key : "") + "\\" + (text ? text : "");
    } else if (*root == 205) {
        path = std::string(InstallerBaseKey) + "\\" + (h && h->ProductName ? h->ProductName : "") + "\\" +
               (h && h->ProductVersionKey ? h->ProductVersionKey : "") + "\\" + (text ? text : "");
    } else {
        return false;
    }
    StoreCopy(&r->TargetPath, path.c_str());
    *root = 200;
    return true;
}

void PrepareCondition(ActionRecord* r, bool fileCondition) {
    if (fileCondition) {
        Store(&r->TargetPath, JoinComponentPath(r, r->Text));
    } else if ((r->Param == 202 || r->Param == 203) && MakeKeyAbsolute(r, &r->Param, r->Text)) {
        StoreCopy(&r->Text, r->TargetPath);
    } else if (r->Param >= 200) {
        StoreCopy(&r->TargetPath, r->Text);
    }
}

// One SetRegistryValue of a tool-menu entry, linked after *tail.
void InsertMenuValue(ActionRecord* entry, ActionRecord** tail, const char* name, const std::string& data) {
    ActionRecord* v = NewRecordLike(entry, SetRegistryValue, entry->Origin);
    v->ValueType = 0xF1;
    v->Options = 1;
    v->Name = DuplicateText(name);
    v->Data = DuplicateText(data.c_str());
    v->ValueSize = static_cast<DWORD>(data.size());
    v->Next = (*tail)->Next;
    (*tail)->Next = v;
    *tail = v;
}

// An AddToolMenuEntry becomes the OpenRegistryKey of the product's tools menu followed by
// the values of the entry; the last record of the group.
ActionRecord* ExpandToolMenuEntry(ActionRecord* r) {
    const char* product = r->Header && r->Header->ProductKey ? r->Header->ProductKey : "";
    std::string keyPath;
    for (const char* form : {"%s\\IDE\\Tools", "%s\\QFIDE\\Tools"}) {
        char path[MAX_PATH * 2];
        std::snprintf(path, sizeof path, form, product);
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            keyPath = path;
            break;
        }
    }
    if (keyPath.empty()) {
        LogLine("tool-menu entry %s dropped: the product has no tools menu key", r->Name ? r->Name : "");
        r->Type = Done;
        return r;
    }
    const std::string menu = r->Name ? r->Name : "", folder = r->Data ? r->Data : "",
                      program = r->SourcePath ? r->SourcePath : "", arguments = r->TargetPath ? r->TargetPath : "",
                      helpMenu = r->Extra[0] ? r->Extra[0] : "", helpFile = r->Extra[1] ? r->Extra[1] : "";
    r->Type = OpenRegistryKey;
    r->Root = 200;
    StoreCopy(&r->TargetPath, keyPath.c_str());
    StoreCopy(&r->Data, keyPath.c_str());
    StoreCopy(&r->Name, "QFSetwright");
    r->Options = 1;
    Store(&r->SourcePath, nullptr);
    Store(&r->Extra[0], nullptr);
    Store(&r->Extra[1], nullptr);

    ActionRecord* tail = r;
    InsertMenuValue(r, &tail, "Menu", menu);
    if (!folder.empty()) {
        const char* f = folder.c_str();
        std::string dir;
        if (f[0] == '.')
            dir = ComponentFolder(r);
        else if (f[0] == '\\' || f[0] == '/' || f[0] == '%' || f[0] == '$' ||
                 (!IsDBCSLeadByte(static_cast<BYTE>(f[0])) && f[1] == ':') || r->Resolved == 'R')
            dir = folder;
        else
            dir = std::string(ComponentFolder(r)) + "\\" + folder;
        InsertMenuValue(r, &tail, "Dir_", dir);
    }
    InsertMenuValue(r, &tail, "Exe_", std::string(ComponentFolder(r)) + "\\" + program);
    if (!arguments.empty()) InsertMenuValue(r, &tail, "Arg_", arguments);
    if (!helpMenu.empty()) InsertMenuValue(r, &tail, "HelpMenu", helpMenu);
    if (!helpFile.empty()) InsertMenuValue(r, &tail, "HelpFile", helpFile);
    return tail;
}

bool DataModeB(const ActionRecord* r) { return r->Header && r->Header->UninstallDataMode == 'B'; }

// The rule of the record's type; the last record of what it became (a tool-menu entry
// inserts records after itself).
ActionRecord* PrepareRecord(ActionRecord* r) {
    switch (r->Type) {
    case If: case IfNot:
        PrepareCondition(r, r->Param >= 0x10 && r->Param <= 0x13);
        break;
    case SetVariable:
        PrepareCondition(r, r->Param == 0x30 || r->Param == 0x31 || r->Param == 0x32);
        break;
    case InstallFileConfirm: case InstallFile:
        SizeRequiredSource(r);
        Store(&r->BackupPath, TemporaryBackupName(r));
        ApplyTargetRule(r, RuleA);
        break;
    case ReplaceFile:
        if (!DataModeB(r)) {
            r->Type = InstallFile;
            Store(&r->BackupPath, TemporaryBackupName(r));
        }
        SizeRequiredSource(r);
        ApplyTargetRule(r, RuleB);
        break;
    case ReplacePackedFile: case InstallPackedFileConfirm: case InstallPackedFile:
        if (r->Type == ReplacePackedFile && !DataModeB(r)) r->Type = InstallPackedFile;
        StoreCopy(&r->SourcePath, r->Name);
        Store(&r->BackupPath, TemporaryBackupName(r));
        ApplyTargetRule(r, RuleB);
        break;
    case ExtractTempFile:
        StoreCopy(&r->SourcePath, r->Name);
        ApplyTargetRule(r, RuleB);
        break;
    case CreateShortcut:
        StoreCopy(&r->SourcePath, r->Name);
        r->NewSize = ShortcutSize;
        if (IsVariableLed(r->Data)) {
            StoreCopy(&r->TargetPath, r->Data);
            r->OldSize = ShortcutSize;
        } else {
            Store(&r->TargetPath, JoinComponentPath(r, r->Data));
            ProbeSize(r->TargetPath, &r->OldSize);
        }
        break;
    case InstallLocalFileConfirm: case InstallLocalFile: case ReplaceLocalFile:
        if (r->Type == ReplaceLocalFile && !DataModeB(r)) r->Type = InstallLocalFile;
        Store(&r->SourcePath, JoinComponentPath(r, r->Name));
        if (!ProbeSize(r->SourcePath, &r->NewSize)) r->NewSize = MissingLocalSourceSize;
        Store(&r->BackupPath, TemporaryBackupName(r));
        ApplyTargetRule(r, RuleA);
        break;
    case MoveFile:
        Store(&r->SourcePath, JoinComponentPath(r, r->Name));
        Store(&r->TargetPath, JoinComponentPath(r, r->Data));
        break;
    case CreateDirectory: case RemoveDirectory: case DeclareReadme: case AddSharedDllRef: case ReleaseSharedDllRef:
        Store(&r->TargetPath, JoinComponentPath(r, r->Data));
        break;
    case RestoreFile: case DeleteFile:
        // Backups wherever a failure can be rolled back: an interactive component
        // uninstall (2) too, or its rollback could not put back what it removed. A silent
        // one (3) ignores failures and never rolls back.
        if (UninstallMode == 3)
            r->Type = DeleteFileNoBackup;
        else if (UninstallMode == 0 || UninstallMode == 1 || UninstallMode == 2)
            Store(&r->BackupPath, TemporaryBackupName(r));
        Store(&r->TargetPath, JoinComponentPath(r, r->Data));
        break;
    case RemoveFileToData:
        if (!DataModeB(r) || UninstallJob != 0) {
            r->Type = DeleteFileToBackup;
            Store(&r->BackupPath, TemporaryBackupName(r));
        }
        ApplyTargetRule(r, RuleC);
        break;
    case SaveFileToData:
        if (!DataModeB(r))
            r->Type = Done;
        else
            ApplyTargetRule(r, RuleC);
        break;
    case DeleteFileToBackup: {
        StoreCopy(&r->TargetPath, r->Data);
        DWORD size = 0;
        if (!ProbeSize(r->TargetPath, &size)) {
            r->Type = Done;
        } else if (UninstallMode == 3) {
            r->Type = DeleteFileNoBackup;
        } else if (UninstallMode == 0 || UninstallMode == 1 || UninstallMode == 2) {
            r->OldSize = size;
            Store(&r->BackupPath, TemporaryBackupName(r));
        }
        break;
    }
    case RemoveDirectoryLate:
        StoreCopy(&r->TargetPath, r->Data);
        r->Type = RemoveDirectory;
        break;
    case OpenUninstallData:
        StoreCopy(&r->TargetPath, r->Data);
        break;
    case InstallFileReversible: case RemoveFileReversible:
        StoreCopy(&r->SourcePath, r->Name);
        StoreCopy(&r->TargetPath, r->Data);
        break;
    case OpenDocument: case InstallPackage: case InstallPackageQuiet:
        Store(&r->TargetPath, JoinComponentPath(r, r->Text));
        break;
    case OpenRegistryKey: case DeleteRegistryKeyIfEmpty: case DeleteRegistryKeyTree:
        if (MakeKeyAbsolute(r, &r->Root, r->Data))
            StoreCopy(&r->Data, r->TargetPath);
        else
            StoreCopy(&r->TargetPath, r->Data);
        break;
    case AddToolMenuEntry:
        return ExpandToolMenuEntry(r);
    default:
        break;
    }
    return r;
}

// The key of a temporary name in the set: the canonical form of its folder and the
// upper-cased name, so that the long and the short spelling of one folder (backup names
// are made from the component folder, staged names from the canonical target) give one
// key. The canonical form is asked once per folder spelling.
std::string TemporaryNameKey(const char* path) {
    const char* slash = FindLastChar(path, '\\');
    if (!slash) return Folded(path);
    std::string folder(path, slash);
    auto known = g_folderForms.find(folder);
    if (known == g_folderForms.end()) {
        char canonical[MAX_PATH * 2];
        std::string form = CanonicalizePath(folder.c_str(), canonical, sizeof canonical) ? Folded(canonical)
                                                                                          : Folded(folder.c_str());
        known = g_folderForms.emplace(folder, form).first;
    }
    return known->second + Folded(slash);
}

}  // namespace

void ResetBackupNames() {
    g_givenNames.clear();
    g_folderForms.clear();
}

bool ClaimTemporaryName(const char* path) {
    std::string key = TemporaryNameKey(path);
    if (g_givenNames.count(key) || GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
    g_givenNames.insert(std::move(key));
    return true;
}

char* JoinComponentPath(ActionRecord* r, const char* path) {
    if (!path) path = "";
    if (IsVariableLed(path) || r->Resolved == 'R') return DuplicateText(path);
    std::string joined = std::string(ComponentFolder(r)) + "\\" + path;
    return DuplicateText(joined.c_str());
}

char* TemporaryBackupName(ActionRecord* r) {
    Component* c = r->Component;
    const char* root = ComponentFolder(r);
    const DWORD pid = GetCurrentProcessId() & 0xFFFF;
    // A name that exists already, or was given out before in this process (components may
    // share a folder), is passed by: a second backup moved onto it would destroy the first.
    for (DWORD tries = 0; tries < 0x10000; ++tries) {
        DWORD counter = c->TempNameCounter++;
        char name[MAX_PATH * 2];
        std::snprintf(name, sizeof name, "%s\\%04lx%04lx.tmp", root, static_cast<unsigned long>(pid),
                      static_cast<unsigned long>(counter & 0xFFFF));
        if (ClaimTemporaryName(name)) return DuplicateText(name);
    }
    return nullptr;
}

ActionRecord* PrepareActions(ActionRecord* list) {
    list = LocateComponents(list);
    if (!list) return nullptr;
    PlaceUninstallerCopy(list);
    DWORD n = 0;
    for (ActionRecord* r = list; r; r = r->Next) ++n;
    ShowProgressPage(n, false);
    SetProgress(0, -1, LoadMessageText(11028), nullptr);
    SetFrameButtons(1, true);
    DWORD c = 0;
    for (ActionRecord* r = list; r; r = r->Next) {
        r = PrepareRecord(r);
        ++c;
        if (n < EveryRecordBelow || c % UpdateEvery == 0) {
            SetProgress(static_cast<long>(c), -1, nullptr, nullptr);
            if (LastFrameButton() == 2) {
                LogLine("prepare phase cancelled");
                if (SmsMode) ReportStatus(nullptr, 4, LoadMessageText(11048));
                ExitProcess(4);
            }
        }
    }
    SetFrameButtons(1, false);
    SetProgress(static_cast<long>(n), -1, nullptr, nullptr);
    CloseProgressPage();
    return list;
}
