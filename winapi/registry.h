// The registry of the machine, kept in the SQLite database <prefix>/registry.db.
// HKLM, HKCU and HKU are roots; HKCR is HKLM\Software\Classes. Names compare without case;
// subkeys enumerate in case-insensitive order, values in creation order. Several
// processes may use the database at once (WAL, busy timeout, bound parameters only).
//
// Behaviour pinned by tests/winapi/registry_test.cpp (NT semantics throughout):
// - Names compare by FoldCase (machine code page; double-byte characters honoured, a
//   trail byte 0x5C is no separator) and keep the spelling they were created with, also
//   when a value is set again under another spelling. Setting an existing value keeps
//   its enumeration place; a deleted and re-created value goes to the end.
// - Paths: a leading backslash is ERROR_BAD_PATHNAME (161), trailing ones are ignored,
//   an empty name inside is 161, a name above 255 characters ERROR_INVALID_PARAMETER.
//   RegCreateKeyEx makes every missing key of the path; only the last gets the class.
// - Values are stored as given (type any number, size exactly; a REG_SZ without its NUL
//   stays so). RegQueryValueEx/RegEnumValue: null data gives the size, a small buffer
//   ERROR_MORE_DATA (234) with the size needed, a text without its NUL gets one after it
//   when the buffer has room (not counted), null or "" names the default value, a
//   missing value is ERROR_FILE_NOT_FOUND (2). RegSetValueEx with null data and a size
//   is ERROR_NOACCESS (998).
// - Handles: the four predefined roots, or entries of the layer's own table (not the
//   kernel table of handles.h) with the rights granted at opening (GENERIC_* mapped,
//   MAXIMUM_ALLOWED = all rights, or KEY_READ when the database cannot be written).
//   A call needing a right the handle lacks is ERROR_ACCESS_DENIED (5): values need
//   KEY_QUERY_VALUE / KEY_SET_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS, making a
//   new subkey KEY_CREATE_SUB_KEY, RegDeleteKeyA(key, "") DELETE. Opening a subkey needs
//   no right on the parent handle. A key deleted while open (by this or another process)
//   gives ERROR_KEY_DELETED (1018); a re-created key of the same name is another key.
//   RegOpenKeyA with a null or empty subkey gives the same handle back.
// - RegDeleteKeyA: a key with subkeys stays (ERROR_ACCESS_DENIED); its values go with
//   it; roots cannot be deleted (5). Win9x machines get the NT rule too.
// - A database that cannot be written (registry.db or its folder without write permission
//   bits or failing access(W_OK), or SQLite reporting read-only): opening or creating any
//   key with a write right (KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_CREATE_LINK, DELETE,
//   WRITE_DAC, WRITE_OWNER, or what maps to them) is ERROR_ACCESS_DENIED, so is every
//   write through a handle opened before; reading works (the file is opened read-only).
//   Made writable again, the next write reopens it for writing.
// - No prefix folder, or no database and none can be made: ERROR_CANTOPEN (1011); a file
//   that is no registry database: ERROR_BADDB (1009). A registry.db is made on first use
//   in an existing writable prefix folder.
// - Key last-write times (RegQueryInfoKey, RegEnumKeyEx) change when values are set or
//   deleted and subkeys made or deleted. REG_OPTION_VOLATILE keys are kept like others.
// - Fault injection: registry-write fails RegSetValueEx and key creation,
//   registry-delete RegDeleteValue, RegDeleteKey and DeleteKeyTree (faults.h).
// - Thread-safe (one lock); a forked child opens its own connection (it never closes
//   the parent's). Reg functions return the error and do not set the last error.
#pragma once
#include <string>
#include <vector>
#include "winapi/types.h"

namespace winapi {

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);  // NT rule: fails with 5 when it has subkeys
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, LPFILETIME lastWrite);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                      LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityDescriptor, LPFILETIME lastWrite);
LONG RegFlushKey(HKEY key);

// The database this process uses is closed (for tools and tests that switch prefixes).
// The next registry call reopens it at the current prefix. Handles stay open; those of a
// database other than the one in use then give ERROR_INVALID_HANDLE.
void CloseRegistryDatabase();
// Moves the committed changes of the write-ahead log into the registry database file
// (nothing to do when no database is open); false when that failed.
bool CheckpointRegistryDatabase();

// ---- Beyond Win32: helpers of the layer (not Windows functions) ----

// Deletes subKey of key with all its subkeys and values (as RegDeleteTree/SHDeleteKey).
// With a null or empty subKey everything below key goes (its values and subkeys) and key
// itself stays; key must then have KEY_SET_VALUE. ERROR_FILE_NOT_FOUND when subKey is
// missing; ERROR_ACCESS_DENIED for a root key or a database that cannot be written.
LONG DeleteKeyTree(HKEY key, LPCSTR subKey);

// One value of subKey of key (opened with KEY_QUERY_VALUE; null or "" name the default
// value): its type and its bytes as stored. Returns the error of the opening or the query.
LONG ReadRegistryValue(HKEY key, LPCSTR subKey, LPCSTR name, DWORD* type, std::string* data);

struct RegistryValue {
    std::string name;       // "" = the default value
    DWORD type = REG_NONE;
    std::string data;       // the bytes as stored
};

// All subkey names of an open key in enumeration order (without case), and all its
// values in enumeration order (creation order), each in one query. The key needs
// KEY_ENUMERATE_SUB_KEYS, resp. KEY_QUERY_VALUE.
LONG ListRegistrySubKeys(HKEY key, std::vector<std::string>* names);
LONG ListRegistryValues(HKEY key, std::vector<RegistryValue>* values);

// Full path of an open key with the spellings as stored, from its root:
// "HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt" (HKEY_CLASSES_ROOT is shown as the
// HKEY_LOCAL_MACHINE key it is); a root alone is "HKEY_CURRENT_USER".
LONG GetRegistryKeyPath(HKEY key, std::string* path);

// Whether the registry database of the current machine can be written (the condition
// under which opening a key with write access is refused with ERROR_ACCESS_DENIED).
bool RegistryWritable();

}  // namespace winapi
