// The program records: a command line run, a document opened through the shell, a DLL
// function called by a child instance of this program, and nested packages installed by
// a child that reports its progress and failure text through the request block.
#include <cstdio>
#include <cstring>
#include <string>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "platform/shared_blocks.h"
#include "ui/ui.h"
#include "uninstall/uninstall.h"
#include "winapi/handles.h"
#include "winapi/objects.h"
#include "winapi/process.h"
#include "winapi/shell.h"
#include "winapi/ui/windows.h"

using namespace winapi;

namespace {

constexpr DWORD NotStarted = 0xFF;  // the exit code of a program that could not be started
constexpr DWORD RelayPeriod = 330;  // ms between two looks at a nested install's progress
constexpr DWORD MaxSlotText = RequestTextSlotSize - 1;
constexpr size_t MaxChildErrorText = sizeof ChildErrorText - 2;
constexpr int ShowNormal = 5;  // SW_SHOW

const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// Strings resolved unless final already, then marked final.
void FinaliseRecordStrings(ActionRecord* r) {
    if (r->Resolved != 'R') ResolveRecordStrings(r);
    r->Resolved = 'R';
}

// The request block of the child that runs now (null otherwise), for the progress relay.
BYTE* g_childBlock = nullptr;
DWORD g_relayedRange = 0;
std::string g_relayedTitle;

// The request block of this process, created and mapped for writing, zero-filled.
struct RequestBlock {
    HANDLE mapping = nullptr;
    BYTE* view = nullptr;
};

bool CreateRequestBlock(RequestBlock* block) {
    char name[64];
    FormatChildRequestName(GetCurrentProcessId(), name, sizeof name);
    block->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, ChildRequestBlockSize, name);
    if (!block->mapping) {
        LogLine("request block %s cannot be created", name);
        return false;
    }
    block->view = static_cast<BYTE*>(MapViewOfFile(block->mapping, FILE_MAP_WRITE, 0, 0, ChildRequestBlockSize));
    if (!block->view) {
        LogLine("request block %s cannot be mapped", name);
        CloseHandle(block->mapping);
        block->mapping = nullptr;
        return false;
    }
    // A block left by an earlier child of the same name keeps its bytes: start clean.
    std::memset(block->view, 0, ChildRequestBlockSize);
    return true;
}

void CloseRequestBlock(RequestBlock* block) {
    g_childBlock = nullptr;
    if (block->view) UnmapViewOfFile(block->view);
    if (block->mapping) CloseHandle(block->mapping);
    *block = RequestBlock{};
}

// Whether every text fits its 256-byte slot; a cut text would name another DLL, function,
// path or component, so the record then starts nothing.
bool TextsFitSlots(const ActionRecord* r, const char* const* texts, int count) {
    for (int i = 0; i < count; ++i)
        if (texts[i] && std::strlen(texts[i]) > MaxSlotText) {
            LogLine("%s not started: a text of %zu characters does not fit the request block (255 at most)",
                    TextOrEmpty(r->Text ? r->Text : r->TargetPath), std::strlen(texts[i]));
            return false;
        }
    return true;
}

void WriteSlot(BYTE* view, int slot, const char* text) {
    WriteBlockText(view, RequestTextSlotsOffset + RequestTextSlotSize * slot, MaxSlotText, text);
}

// The child's command line: the program to start and this process's id.
std::string ChildCommandLine(const char* program) {
    char tail[48];
    std::snprintf(tail, sizeof tail, " -sub 0x%08lx v2", static_cast<unsigned long>(GetCurrentProcessId()));
    return QuoteProgramPath(program) + tail;
}

// A text field of the block, read only within the field (a field without a NUL ends at
// its end) and cut to maxChars.
std::string BlockText(const BYTE* view, DWORD offset, DWORD fieldSize, size_t maxChars) {
    const char* field = reinterpret_cast<const char*>(view + offset);
    size_t length = strnlen(field, fieldSize);
    return std::string(field, length < maxChars ? length : maxChars);
}

// The frame's buttons are off while a child runs, and come back as they were unless the
// package locked them.
struct ButtonsOff {
    bool wasEnabled = EnableFrameButtons(false, false, false);
    void Restore() const {
        EnableFrameButtons(wasEnabled && ButtonLock == 0, false, true);
        PumpMessages();
    }
};

// Every RelayPeriod while a nested install runs: its progress into the lower bar, its
// package title into the PACKSTATE block.
void RelayChildProgress() {
    if (!g_childBlock) return;
    const DWORD range = ReadBlockDword(g_childBlock, RequestProgressRangeOffset);
    const DWORD position = ReadBlockDword(g_childBlock, RequestProgressPositionOffset);
    if (range != g_relayedRange) {
        g_relayedRange = range;
        SetLowerBarRange(range);
    }
    if (position < range) {
        SetProgress(-1, static_cast<long>(position), nullptr, nullptr);
        LogLine("nested install progress %lu of %lu", static_cast<unsigned long>(position),
                static_cast<unsigned long>(range));
    }
    if (PackStateView && ReadBlockDword(g_childBlock, RequestProtocolOffset) > 1) {
        std::string title = BlockText(g_childBlock, RequestPackageTitleOffset, RequestPackageTitleSize, 255);
        if (!title.empty() && title != g_relayedTitle) {
            g_relayedTitle = title;
            PackStateSetCurrentTitle(title.c_str());
            LogLine("nested install title %s", title.c_str());
        }
    }
}

// Cut at a character boundary: a double-byte character is kept whole or dropped.
void SetChildErrorText(const std::string& text) {
    WriteBlockText(reinterpret_cast<BYTE*>(ChildErrorText), 0, MaxChildErrorText, text.c_str());
}

// The failure text of a nested install that ended with result.
void TakeChildErrorText(DWORD result, const BYTE* view) {
    if (result == 0) {
        ChildErrorText[0] = 0;
        return;
    }
    if (view && ReadBlockDword(view, RequestProtocolOffset) >= 3) {
        std::string text = BlockText(view, RequestFailureTextOffset, RequestFailureTextSize, RequestFailureTextSize);
        if (!text.empty()) {
            SetChildErrorText(text);
            return;
        }
    }
    if (result == 4) {
        SetChildErrorText(LoadMessageText(11049));
    } else if (result == 5) {
        SetChildErrorText(LoadMessageText(13035));
    } else {
        char text[96];
        std::snprintf(text, sizeof text, "Error #%lu - no additional information available.",
                      static_cast<unsigned long>(result));
        SetChildErrorText(text);
    }
}

// A child that could not be started at all.
void ChildNotStarted(bool nestedInstall) {
    LastExitCode = NotStarted;
    if (nestedInstall) TakeChildErrorText(NotStarted, nullptr);
}

}  // namespace

void RunProgramRecord(ActionRecord* r) {
    FinaliseRecordStrings(r);
    ButtonsOff buttons;
    const bool wait = (r->Options & 4) != 0;
    const int show = static_cast<int>(r->ValueSize & 0xFFFF);
    LastExitCode = static_cast<DWORD>(RunAndWait(r->Text, STARTF_USESHOWWINDOW, 0, nullptr, wait, show));
    buttons.Restore();
    LogLine("program %s ended with %lu", TextOrEmpty(r->Text), static_cast<unsigned long>(LastExitCode));
}

void PrepareDocumentCommand(ActionRecord* r) {
    FinaliseRecordStrings(r);
    // The undo record runs this text as a command line: a path with a blank is quoted.
    const std::string command = QuoteProgramPath(r->TargetPath);
    HeapFreeBlock(r->Text);
    r->Text = DuplicateText(command.c_str());
}

void OpenDocumentRecord(ActionRecord* r) {
    PrepareDocumentCommand(r);
    SHELLEXECUTEINFOA info{};
    info.cbSize = 60;
    info.fMask = 0x140;  // keep the process handle, wait for DDE
    info.hwnd = MainWindow;
    info.lpVerb = "Open";
    info.lpFile = TextOrEmpty(r->TargetPath);
    info.nShow = ShowNormal;
    ButtonsOff buttons;
    HCURSOR previous = SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    PumpMessages();
    if (!ShellExecuteExA(&info)) LogLine("document %s cannot be opened", info.lpFile);
    if (!(r->Options & 8) && info.hProcess) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        while (MsgWaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE, 0xFF) == WAIT_OBJECT_0 + 1)
            PumpMessages();
    }
    if (info.hProcess) CloseHandle(info.hProcess);
    SetCursor(previous);
    buttons.Restore();
}

void CallDllFunctionRecord(ActionRecord* r) {
    FinaliseRecordStrings(r);
    const char* arguments[RequestMaxArguments] = {r->Name, r->SourcePath, r->TargetPath};
    for (int i = 0; i < RecordExtraCount; ++i) arguments[3 + i] = r->Extra[i];
    const char* named[] = {r->Text, r->Data};
    RequestBlock block;
    if (!TextsFitSlots(r, arguments, RequestMaxArguments) || !TextsFitSlots(r, named, 2) ||
        !CreateRequestBlock(&block)) {
        ChildNotStarted(false);
        return;
    }
    for (int i = 0; i < RequestMaxArguments; ++i) WriteSlot(block.view, i, arguments[i]);
    WriteSlot(block.view, RequestDllPathSlot, r->Text);
    WriteSlot(block.view, RequestFunctionSlot, r->Data);
    WriteBlockDword(block.view, RequestCommandOffset, RequestCallDll);
    WriteBlockDword(block.view, RequestArgumentCountOffset, r->ValueSize);
    WriteBlockDword(block.view, RequestParentWindowOffset, static_cast<DWORD>(reinterpret_cast<uintptr_t>(MainWindow)));
    WriteBlockDword(block.view, RequestProtocolOffset, RequestProtocolVersion);
    g_childBlock = block.view;
    const std::string command = ChildCommandLine(ModulePath);
    ButtonsOff buttons;
    LastExitCode = static_cast<DWORD>(RunAndWait(command.c_str(), 0, 0, nullptr, true, ShowNormal));
    buttons.Restore();
    LogLine("DLL function %s of %s: child ended with %lu", TextOrEmpty(r->Data), TextOrEmpty(r->Text),
            static_cast<unsigned long>(LastExitCode));
    CloseRequestBlock(&block);
}

void InstallPackageRecord(ActionRecord* r) {
    ResolveRecordStrings(r);
    r->Resolved = 'R';
    const PackageHeader* h = r->Header;
    const char* slots[RequestTextSlotCount] = {h ? h->ProductVersionKey : nullptr, nullptr};
    int next = 2;
    for (const Component* c = h ? h->ComponentList : nullptr; c && next + 1 < RequestTextSlotCount; c = c->Next) {
        slots[next++] = c->Name;
        slots[next++] = c->Version ? c->Version : "";
    }
    RequestBlock block;
    if (!TextsFitSlots(r, slots, RequestTextSlotCount) || !CreateRequestBlock(&block)) {
        ChildNotStarted(true);
        return;
    }
    for (int i = 0; i < RequestTextSlotCount; ++i) WriteSlot(block.view, i, slots[i]);
    const DWORD command = r->Type == InstallPackageQuiet ? RequestInstallSilent : RequestInstall;
    WriteBlockDword(block.view, RequestCommandOffset, command);
    WriteBlockDword(block.view, RequestParentWindowOffset, static_cast<DWORD>(reinterpret_cast<uintptr_t>(MainWindow)));
    WriteBlockDword(block.view, RequestProtocolOffset, RequestProtocolVersion);
    WriteBlockDword(block.view, RequestProgressPositionOffset, 0);
    WriteBlockDword(block.view, RequestProgressRangeOffset, 100);
    g_childBlock = block.view;
    g_relayedRange = 0;
    g_relayedTitle.clear();
    const std::string commandLine = ChildCommandLine(r->TargetPath);
    ButtonsOff buttons;
    LastExitCode =
        static_cast<DWORD>(RunAndWait(commandLine.c_str(), 0, RelayPeriod, RelayChildProgress, true, ShowNormal));
    TakeChildErrorText(LastExitCode, block.view);
    if (PackStateView && h) PackStateSetCurrentTitle(h->PackageDescription);
    LogLine("nested package %s ended with %lu%s%s", TextOrEmpty(r->TargetPath),
            static_cast<unsigned long>(LastExitCode),
            ChildErrorText[0] ? ": " : "", ChildErrorText);
    buttons.Restore();
    SetLowerBarRange(100);
    PumpMessages();
    CloseRequestBlock(&block);
}
