// The start-up step that makes the resource module available: the user interface
// language, the private temporary folder, the module unpacked into it and loaded.
//
// The state it sets lives in platform/process_state.h: JapaneseUi, TempFolder and
// ResourceModule.
#pragma once

// Whether the English name of the user-default locale's language is "japanese" or
// "jpn" (without regard to case).
bool UserLocaleIsJapanese();

// Sets JapaneseUi; makes TempFolder (the Windows temporary folder, or the Windows folder
// when that is no folder, plus "sw%06x" of the process id); unpacks the module of the
// language into TempFolder as "sw%06x.DLL" and keeps a delete-on-close handle on it;
// registers exitHandler with the run-time's exit; loads RICHED32.DLL and the module
// (ResourceModule), whose dialogs and pictures it hands to the windowing layer.
//
// An existing folder of that name is used only when it is ours: a real folder (no link)
// of the current host user that neither group nor others may write; a folder this step
// creates is made so. Anything else counts as an extraction failure, and the folder is
// left alone.
//
// Failures end the process with exit code 3 after a system-modal message box (no owner,
// stop icon): the temporary-location message when neither folder exists, the extraction
// failure (English or Japanese by JapaneseUi) otherwise. The text also goes to a parent
// that asked for results, and exitHandler runs before the exit.
//
// exitHandler is the program's exit clean-up (ExitCleanup, which calls
// ReleaseResourceModule); it must be safe to run more than once.
void PrepareResourceModule(void (*exitHandler)());

// Frees ResourceModule (withdrawing its windowing resources first), closes the
// delete-on-close handle (which removes the module file) and deletes TempFolder with
// everything in it; TempFolder is then empty. Safe to run more than once.
void ReleaseResourceModule();
