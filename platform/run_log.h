// The run log: a plain-text account of one run, written when SETWRIGHT_LOG names a host
// file. Every line is appended with one write, with the process id in front, so that a
// parent and its children may share one log.
//
// What goes in: the start-up facts (command line, machine, code page, language), the job
// chosen, every message shown or answered silently (id, text, answer), the restart, and
// the exit of the process with its full 32-bit code (the POSIX status keeps only the low
// 8 bits). Nothing secret is logged.
#pragma once
#include "winapi/types.h"

// Opens the log named by SETWRIGHT_LOG (once; later calls do nothing) and registers the
// exit line, which is written by the run-time's exit, after every other exit handler
// registered later, with the code given to exit. Without SETWRIGHT_LOG nothing is logged.
void OpenRunLog();
bool RunLogEnabled();

// One line (a line break is added; control characters are shown escaped). Texts of the
// Windows side are ANSI in the machine's code page; the log is UTF-8.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for texts of the host side (host paths), which are UTF-8 already.
void LogHostLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message box shown or answered silently: the message id of the text (0 when the text
// is no catalogue text), the text and the answer code (1 OK, 2 Cancel, 6 Yes, 7 No, or
// what the system box returned).
void LogMessageShown(winapi::DWORD id, const char* text, int answer);

// The message catalogue notes here which id each text it hands out came from, so that
// the message box can name the id of a text it is given: LoadMessageText calls
// NoteMessageText(slot, id) for each result; MessageIdOfText(text) answers the id of a
// text pointer noted last for that address, 0 for any other pointer.
void NoteMessageText(const char* text, winapi::DWORD id);
winapi::DWORD MessageIdOfText(const char* text);
