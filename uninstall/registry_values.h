// Registry value helpers shared by the files of the uninstall subsystem.
#pragma once
#include <string>

#include "winapi/types.h"

// A value read whole, at whatever size it has: its bytes and type; false when it is
// missing.
bool ReadValue(winapi::HKEY key, const char* name, std::string* bytes, winapi::DWORD* type);
bool ValueExists(winapi::HKEY key, const char* name);
// Writes text with the type given, its terminating NUL counted when withNul.
bool WriteText(winapi::HKEY key, const char* name, winapi::DWORD type, const std::string& text, bool withNul);
// The value at index with its name and data at their full sizes (the key's longest);
// false when the enumeration ends.
bool EnumValueWhole(winapi::HKEY key, winapi::DWORD index, std::string* name, std::string* data,
                    winapi::DWORD* type);
