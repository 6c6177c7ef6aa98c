// The named shared-memory blocks between instances of the program: the request block a
// parent hands to a child ("/SHAREMEM/QFSETWRIGHT/SW<parent pid>"), and the PACKSTATE
// block in which the outermost instance mirrors its visible state for other programs.
// Both are packed, little-endian, with NUL-terminated ANSI texts in fixed fields.
//
// The start-up code opens the blocks; the user interface, the drivers and the fatal
// reports write back through the operations here, each of which does nothing unless the
// block in question is there (and, for the request block, its protocol allows it). The
// state lives at the bottom of the library graph so that every subsystem can write back.
#pragma once
#include "winapi/types.h"

// ---------------------------------------------------------------- request block

constexpr winapi::DWORD ChildRequestBlockSize = 0x1940;
constexpr const char ChildRequestNameFormat[] = "/SHAREMEM/QFSETWRIGHT/SW%d";

constexpr winapi::DWORD RequestCommandOffset = 0x0000;
constexpr winapi::DWORD RequestParentWindowOffset = 0x0004;
constexpr winapi::DWORD RequestArgumentCountOffset = 0x0010;
constexpr winapi::DWORD RequestTextSlotsOffset = 0x0034;
constexpr winapi::DWORD RequestTextSlotSize = 256;
constexpr int RequestTextSlotCount = 20;
constexpr winapi::DWORD RequestProtocolOffset = 0x1434;
constexpr winapi::DWORD RequestProgressPositionOffset = 0x1438;
constexpr winapi::DWORD RequestProgressRangeOffset = 0x143C;
constexpr winapi::DWORD RequestPackageTitleOffset = 0x1440;
constexpr winapi::DWORD RequestPackageTitleSize = 256;
constexpr winapi::DWORD RequestFailureTextOffset = 0x1540;
constexpr winapi::DWORD RequestFailureTextSize = 1024;

// Commands.
constexpr winapi::DWORD RequestInstall = 1;        // install the package appended to the child
constexpr winapi::DWORD RequestInstallSilent = 0x41;
constexpr winapi::DWORD RequestCallDll = 2;        // call one function of a DLL

// Text slots of a DLL call.
constexpr int RequestMaxArguments = 10;
constexpr int RequestDllPathSlot = 10;
constexpr int RequestFunctionSlot = 11;

// The protocol version of this program's parents.
constexpr winapi::DWORD RequestProtocolVersion = 3;

// The private copy of the parent's block taken at start (every text field ends with a
// NUL within its field), or null when this instance has no parent.
extern winapi::BYTE* ChildRequestCopy;
// The live view of the parent's block, kept only when the child was told "v2"; null
// otherwise. ChildRequestMapping is its mapping handle.
extern winapi::BYTE* ChildRequestView;
extern winapi::HANDLE ChildRequestMapping;

// The block name for a parent process id (signed decimal).
void FormatChildRequestName(winapi::DWORD parentProcessId, char* name, winapi::DWORD capacity);

// Opens the parent's block by name, takes the private copy, and keeps the live view when
// keepLiveView is set. false, with nothing kept, when the block cannot be opened or
// mapped whole (a mapping smaller than the block counts as absent).
bool OpenChildRequestBlock(winapi::DWORD parentProcessId, bool keepLiveView);
// Unmaps and closes the live view; the private copy stays. Safe when there is none.
void ReleaseChildRequestView();

// Fields of the private copy: the command (0 without parent), the parent's main window,
// and a text slot (0 to 19; empty without parent or for a slot out of range).
winapi::DWORD ChildRequestCommand();
winapi::HWND ChildParentWindow();
const char* ChildRequestText(int slot);

// Write-backs into the live view.
// Progress of the first bar: only for install requests (1, 0x41). Each field is written
// with one 32-bit store.
void ReportChildProgress(winapi::DWORD position, winapi::DWORD range);
// The package title: protocol version 2 or later; cut to 255 characters.
void ReportChildPackageTitle(const char* title);
// The failure text: protocol version 3 or later; every single-byte LF becomes CR LF,
// double-byte characters are copied whole, at most 1023 characters. With replace false
// the text is stored only while the field is still empty (the first failure stays);
// usage errors, start-up failures and fatal reports pass true.
void ReportChildFailureText(const char* text, bool replace);

// ---------------------------------------------------------------- PACKSTATE block

constexpr winapi::DWORD PackStateBlockSize = 0x666;
constexpr const char PackStateBlockName[] = "/SHAREMEM/QFSETWRIGHT/PACKSTATE";
constexpr const char PackStateProgramVersion[] = "3.0.11";

constexpr winapi::DWORD PackStateVersionOffset = 0x004;          // 16 bytes
constexpr winapi::DWORD PackStateModulePathOffset = 0x014;       // 256
constexpr winapi::DWORD PackStateDescriptionOffset = 0x114;      // 256
constexpr winapi::DWORD PackStatePackageVersionOffset = 0x214;   // 64
constexpr winapi::DWORD PackStateProductTitleOffset = 0x254;     // 256
constexpr winapi::DWORD PackStateCurrentTitleOffset = 0x354;     // 256
constexpr winapi::DWORD PackStateProgressOpenOffset = 0x454;     // 2
constexpr winapi::DWORD PackStateUpperPositionOffset = 0x456;    // 4
constexpr winapi::DWORD PackStateUpperRangeOffset = 0x45A;       // 4
constexpr winapi::DWORD PackStateUpperTextOffset = 0x45E;        // 256
constexpr winapi::DWORD PackStateLowerPositionOffset = 0x55E;    // 4
constexpr winapi::DWORD PackStateLowerRangeOffset = 0x562;       // 4
constexpr winapi::DWORD PackStateLowerTextOffset = 0x566;        // 256

// The block's view and mapping handle, kept only by the instance that created it.
extern winapi::BYTE* PackStateView;
extern winapi::HANDLE PackStateMapping;

// Creates the block unless another instance owns it already; fills in the program version
// and modulePath. Without success the program runs without the block.
void CreatePackStateBlock(const char* modulePath);
void ReleasePackStateBlock();

// Writers; each does nothing without the block. Texts are cut to their field at a
// character boundary (package version 63 characters, the others 255).
void PackStateSetPackage(const char* description, const char* version, const char* productTitle);
void PackStateSetCurrentTitle(const char* title);
void PackStateSetProgressOpen(bool open);
// Both bars; a null or empty text leaves that line unchanged.
void PackStateSetProgress(winapi::DWORD upperPos, winapi::DWORD upperRange, winapi::DWORD lowerPos,
                          winapi::DWORD lowerRange, const char* upperText, const char* lowerText);
// Positions, ranges and texts cleared, progress-open word 0.
void PackStateClearProgress();

// ---------------------------------------------------------------- field helpers

winapi::DWORD ReadBlockDword(const winapi::BYTE* block, winapi::DWORD offset);
void WriteBlockDword(winapi::BYTE* block, winapi::DWORD offset, winapi::DWORD value);
// Copies at most maxChars bytes of text into the field, never ending inside a double-byte
// character, and a NUL. A null text stores an empty one.
void WriteBlockText(winapi::BYTE* block, winapi::DWORD offset, winapi::DWORD maxChars, const char* text);
