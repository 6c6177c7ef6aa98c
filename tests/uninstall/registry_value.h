// A registry value as the uninstall tests compare it: its type and exact bytes.
#pragma once
#include <string>
#include <utility>

#include "winapi/winapi.h"

namespace uninstall_test {

// The type and bytes of the value name of the key below HKEY_LOCAL_MACHINE; type 0 when
// the key or the value is missing.
inline std::pair<winapi::DWORD, std::string> RegistryValue(const char* key, const char* name) {
    using namespace winapi;
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return {0, ""};
    DWORD type = 0, size = 0;
    std::string data;
    if (RegQueryValueExA(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        data.assign(size, '\0');
        RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    } else {
        type = 0;
    }
    RegCloseKey(k);
    return {type, data};
}

}  // namespace uninstall_test
