// The registry functions of the layer over the SQLite database of registry_db.h.
//
// HKEY values other than the four predefined roots are entries of this file's own table of
// open keys: each remembers the key's row id, the access granted and the database it
// belongs to. A key deleted while open keeps its handle; calls through it give
// ERROR_KEY_DELETED (row ids are never reused: AUTOINCREMENT).
#include "winapi/registry.h"

#include <cstring>
#include <unordered_map>

#include "winapi/faults.h"
#include "winapi/registry_db.h"
#include "winapi/system.h"

namespace winapi {
namespace {

using regdb::Connect;
using regdb::MapError;
using regdb::Statement;
using regdb::Transaction;

constexpr REGSAM kMaximumAllowed = 0x02000000;
constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kWow64Flags = 0x0100 | 0x0200;
// Rights that change the key or its values: opening with any of them needs a database
// that can be written.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete |
                                0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */;
constexpr LONG kErrorNoAccess = 998;  // ERROR_NOACCESS: data pointer null with a size
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxKeyLevels = 512;  // a root's subkey is level 1

struct OpenKey {
    int64_t id;
    REGSAM access;
    std::string database;
};

struct KeyTable {
    std::unordered_map<uintptr_t, OpenKey> keys;
    uintptr_t next = 0x1000;
};

KeyTable& Keys() {
    static KeyTable* t = new KeyTable;
    return *t;
}

bool IsPredefined(HKEY h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v >= 0x80000000u && v <= 0x80000003u;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

REGSAM MapAccess(REGSAM requested) {
    REGSAM a = requested & ~kWow64Flags;
    REGSAM m = a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | kMaximumAllowed);
    if (a & GENERIC_READ) m |= KEY_READ;
    if (a & GENERIC_WRITE) m |= KEY_WRITE;
    if (a & GENERIC_EXECUTE) m |= KEY_EXECUTE;
    if (a & GENERIC_ALL) m |= KEY_ALL_ACCESS;
    if (a & kMaximumAllowed) m |= regdb::DatabaseWritable() ? KEY_ALL_ACCESS : KEY_READ;
    return m;
}

// A subkey path split into its names (as given) and their fold keys. Double-byte
// characters are honoured (a trail byte 0x5C is no separator). A leading backslash is an
// error (as on NT), trailing ones are ignored, an empty name inside is an error.
struct KeyPath {
    std::vector<std::string> names;
    std::vector<std::string> folds;
};

LONG ParsePath(LPCSTR subKey, KeyPath* path) {
    path->names.clear();
    path->folds.clear();
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    if (*subKey == '\\') return ERROR_BAD_PATHNAME;
    std::vector<std::pair<std::string, size_t>> parts(1);
    for (const char* p = subKey; *p;) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1]) {
            parts.back().first.append(p, 2);
            parts.back().second++;
            p += 2;
        } else if (*p == '\\') {
            parts.emplace_back();
            ++p;
        } else {
            parts.back().first += *p++;
            parts.back().second++;
        }
    }
    while (!parts.empty() && parts.back().first.empty()) parts.pop_back();
    for (auto& [name, chars] : parts) {
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (chars > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
        path->folds.push_back(FoldCase(name));
        path->names.push_back(std::move(name));
    }
    return ERROR_SUCCESS;
}

// The key a handle stands for. HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE with the names
// "SOFTWARE\Classes" put in front of the path (so that it is made when needed).
struct Base {
    int64_t id = 0;
    REGSAM access = KEY_ALL_ACCESS;
    bool predefined = false;
};

const char* const kClassesNames[] = {"SOFTWARE", "Classes"};
const char* const kClassesFolds[] = {"SOFTWARE", "CLASSES"};

LONG ResolveHandle(HKEY h, Base* base, KeyPath* path) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    base->predefined = true;
    base->access = KEY_ALL_ACCESS;
    switch (v) {
    case 0x80000000u:
        base->id = regdb::kRootLocalMachine;
        if (path) {
            path->names.insert(path->names.begin(), {kClassesNames[0], kClassesNames[1]});
            path->folds.insert(path->folds.begin(), {kClassesFolds[0], kClassesFolds[1]});
        }
        return ERROR_SUCCESS;
    case 0x80000001u: base->id = regdb::kRootCurrentUser; return ERROR_SUCCESS;
    case 0x80000002u: base->id = regdb::kRootLocalMachine; return ERROR_SUCCESS;
    case 0x80000003u: base->id = regdb::kRootUsers; return ERROR_SUCCESS;
    default: break;
    }
    base->predefined = false;
    auto& t = Keys();
    auto it = t.keys.find(v);
    if (it == t.keys.end() || it->second.database != regdb::ConnectedPath()) return ERROR_INVALID_HANDLE;
    base->id = it->second.id;
    base->access = it->second.access;
    return ERROR_SUCCESS;
}

// Walks down from start along folds as far as the keys exist.
LONG Walk(int64_t start, const std::vector<std::string>& folds, size_t* depth, int64_t* id) {
    int64_t cur = start;
    size_t i = 0;
    for (; i < folds.size(); ++i) {
        Statement s("SELECT id FROM keys WHERE parent = ? AND fold = ?");
        s.Bind(1, cur).BindBytes(2, folds[i]);
        int rc = s.Step();
        if (rc == SQLITE_ROW) {
            cur = s.Int(0);
        } else if (rc == SQLITE_DONE) {
            break;
        } else {
            return MapError(rc);
        }
    }
    *depth = i;
    *id = cur;
    return ERROR_SUCCESS;
}

// ERROR_SUCCESS when the key exists, ERROR_KEY_DELETED when it is gone.
LONG CheckKey(int64_t id) {
    Statement s("SELECT 1 FROM keys WHERE id = ?");
    s.Bind(1, id);
    int rc = s.Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    return MapError(rc);
}

// ERROR_SUCCESS when the key of a handle still exists (the predefined roots always do).
LONG CheckHandleKey(const Base& base) { return base.predefined ? ERROR_SUCCESS : CheckKey(base.id); }

LONG Touch(int64_t id, uint64_t now) {
    Statement s("UPDATE keys SET last_write = ? WHERE id = ?");
    s.Bind(1, static_cast<int64_t>(now)).Bind(2, id);
    int rc = s.Step();
    if (rc != SQLITE_DONE) return MapError(rc);
    return regdb::Changes() ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY NewHandle(int64_t id, REGSAM access) {
    auto& t = Keys();
    uintptr_t v;
    do {
        v = t.next;
        t.next += 4;
    } while (IsPredefined(reinterpret_cast<HKEY>(v)) || v == 0 || t.keys.count(v));
    t.keys.emplace(v, OpenKey{id, access, regdb::ConnectedPath()});
    return reinterpret_cast<HKEY>(v);
}

// Copies a name into a caller's buffer of *size characters (with the NUL); on success
// *size becomes its length without the NUL.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (name.size() + 1 > *size) return ERROR_MORE_DATA;
    memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// A key's class as RegEnumKeyEx and RegQueryInfoKey give it: as CopyName, and with
// ERROR_MORE_DATA *size becomes the length of the class.
LONG CopyClass(const std::string& keyClass, LPSTR buffer, LPDWORD size) {
    LONG r = CopyName(keyClass, buffer, size);
    if (r == ERROR_MORE_DATA) *size = static_cast<DWORD>(keyClass.size());
    return r;
}

// Copies value data as RegQueryValueEx does: size only with a null buffer, ERROR_MORE_DATA
// with the size needed for a small one. A string without its terminating NUL gets one
// after the data when the buffer has room (not counted in the size), as NT does.
LONG CopyData(DWORD type, const void* bytes, size_t length, LPBYTE data, LPDWORD size) {
    if (!size) return ERROR_SUCCESS;
    if (!data) {
        *size = static_cast<DWORD>(length);
        return ERROR_SUCCESS;
    }
    if (length > *size) {
        *size = static_cast<DWORD>(length);
        return ERROR_MORE_DATA;
    }
    if (length) memcpy(data, bytes, length);
    if (IsStringType(type) && length && length < *size && data[length - 1] != 0) data[length] = 0;
    *size = static_cast<DWORD>(length);
    return ERROR_SUCCESS;
}

// The level of a key: 0 for a root, 1 for its subkeys, and so on.
LONG KeyLevel(int64_t id, size_t* level) {
    Statement s(
        "WITH RECURSIVE up(id, n) AS (SELECT ?, 0 UNION ALL"
        " SELECT k.parent, up.n + 1 FROM keys k JOIN up ON k.id = up.id WHERE k.parent > 0)"
        " SELECT max(n) FROM up");
    s.Bind(1, id);
    int rc = s.Step();
    if (rc != SQLITE_ROW) return MapError(rc);
    *level = static_cast<size_t>(s.Int(0));
    return ERROR_SUCCESS;
}

// Creates the missing keys of path below start in one transaction (the walk is made again
// under the write lock); the last one gets the class. *created tells whether any key was made.
LONG CreatePath(int64_t start, const KeyPath& path, const std::string& keyClass, int64_t* id, bool* created) {
    *created = false;
    Transaction t;
    if (t.status() != ERROR_SUCCESS) return t.status();
    LONG r = CheckKey(start);
    if (r != ERROR_SUCCESS) return r;
    size_t depth = 0;
    int64_t cur = start;
    r = Walk(start, path.folds, &depth, &cur);
    if (r != ERROR_SUCCESS) return r;
    if (depth == path.folds.size()) {
        *id = cur;
        return t.Commit();
    }
    size_t level = 0;
    r = KeyLevel(cur, &level);
    if (r != ERROR_SUCCESS) return r;
    if (level + (path.folds.size() - depth) > kMaxKeyLevels) return ERROR_INVALID_PARAMETER;
    uint64_t now = regdb::NowFileTime();
    r = Touch(cur, now);
    if (r != ERROR_SUCCESS) return r;
    for (size_t i = depth; i < path.folds.size(); ++i) {
        Statement s(
            "INSERT INTO keys(parent, name, fold, class, last_write) VALUES(?, ?, ?, ?, ?) RETURNING id");
        s.Bind(1, cur).BindBytes(2, path.names[i]).BindBytes(3, path.folds[i]);
        s.BindBytes(4, i + 1 == path.folds.size() ? std::string_view(keyClass) : std::string_view());
        s.Bind(5, static_cast<int64_t>(now));
        int rc = s.Step();
        if (rc != SQLITE_ROW) return MapError(rc);
        cur = s.Int(0);
    }
    r = t.Commit();
    if (r != ERROR_SUCCESS) return r;
    *id = cur;
    *created = true;
    return ERROR_SUCCESS;
}

LONG FaultError() {
    DWORD e = GetLastError();
    return e ? static_cast<LONG>(e) : static_cast<LONG>(ERROR_ACCESS_DENIED);
}

// Opens or creates (create) a key; the common part of RegOpenKeyExA and RegCreateKeyExA.
LONG OpenOrCreate(HKEY key, LPCSTR subKey, const char* keyClass, REGSAM access, bool create, PHKEY result,
                  LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyPath path;
    LONG r = ParsePath(subKey, &path);  // before the lock work: may read the code page
    if (r != ERROR_SUCCESS) return r;
    std::string cls = keyClass ? keyClass : "";
    auto lock = regdb::Lock();
    r = Connect(false);
    if (r != ERROR_SUCCESS) return r;
    Base base;
    r = ResolveHandle(key, &base, &path);
    if (r != ERROR_SUCCESS) return r;
    size_t depth = 0;
    int64_t id = 0;
    r = Walk(base.id, path.folds, &depth, &id);
    if (r != ERROR_SUCCESS) return r;
    if (depth == 0 && (r = CheckHandleKey(base)) != ERROR_SUCCESS) return r;
    REGSAM granted = MapAccess(access);
    bool createdNew = false;
    if (depth < path.folds.size()) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        if (!base.predefined && !(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        r = Connect(true);
        if (r != ERROR_SUCCESS) return r;
        if (FaultPoint(FaultClass::RegistryWrite)) return FaultError();
        r = CreatePath(base.id, path, cls, &id, &createdNew);
        if (r != ERROR_SUCCESS) return r;
    } else if (granted & kWriteRights) {
        r = Connect(true);
        if (r != ERROR_SUCCESS) return r;
    }
    if (disposition) *disposition = createdNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(id, granted);
    return ERROR_SUCCESS;
}

// Common start of the calls through an open key: connection, handle, rights.
LONG Begin(HKEY key, REGSAM need, bool write, Base* base) {
    LONG r = Connect(false);
    if (r != ERROR_SUCCESS) return r;
    r = ResolveHandle(key, base, nullptr);
    if (r != ERROR_SUCCESS) return r;
    if ((base->access & need) != need) return ERROR_ACCESS_DENIED;
    if (reinterpret_cast<uintptr_t>(key) == 0x80000000u) {
        // HKEY_CLASSES_ROOT used directly: the Classes key, made when it is missing.
        KeyPath path;
        Base root;
        ResolveHandle(key, &root, &path);
        size_t depth = 0;
        int64_t id = 0;
        r = Walk(root.id, path.folds, &depth, &id);
        if (r != ERROR_SUCCESS) return r;
        if (depth < path.folds.size()) {
            r = Connect(true);
            if (r != ERROR_SUCCESS) return write ? r : ERROR_FILE_NOT_FOUND;
            bool created = false;
            r = CreatePath(root.id, path, "", &id, &created);
            if (r != ERROR_SUCCESS) return r;
        }
        base->id = id;
    }
    if (write) {
        r = Connect(true);
        if (r != ERROR_SUCCESS) return r;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition) {
    // REG_OPTION_VOLATILE keys are kept like the others (the simulated machine keeps
    // them across `setwright-machine reboot`).
    return OpenOrCreate(key, subKey, keyClass, access, true, result, disposition);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return OpenOrCreate(key, subKey, nullptr, kMaximumAllowed, true, result, nullptr);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    return OpenOrCreate(key, subKey, nullptr, access, false, result, nullptr);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    if (!subKey || !*subKey) {  // the same handle comes back, as on Windows
        *result = key;
        return ERROR_SUCCESS;
    }
    return OpenOrCreate(key, subKey, nullptr, kMaximumAllowed, false, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    auto lock = regdb::Lock();
    return Keys().keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    std::string fold = FoldCase(name ? name : "");
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_QUERY_VALUE, false, &base);
    if (r != ERROR_SUCCESS) return r;
    Statement s("SELECT type, data FROM vals WHERE key = ? AND fold = ?");
    s.Bind(1, base.id).BindBytes(2, fold);
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
        r = CheckKey(base.id);
        return r == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : r;
    }
    if (rc != SQLITE_ROW) return MapError(rc);
    DWORD t = static_cast<DWORD>(s.Int(0));
    if (type) *type = t;
    return CopyData(t, s.Blob(1), static_cast<size_t>(s.Size(1)), data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    if (!data && size) return kErrorNoAccess;
    std::string valueName = name ? name : "";
    std::string fold = FoldCase(valueName);
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_SET_VALUE, true, &base);
    if (r != ERROR_SUCCESS) return r;
    if (FaultPoint(FaultClass::RegistryWrite)) return FaultError();
    // One statement, one row: a new value goes after the key's last one, an existing one
    // keeps its place (and its first spelling). A deleted key fails the foreign key.
    Statement s(
        "INSERT INTO vals(key, seq, name, fold, type, data, written) "
        "VALUES(?1, (SELECT coalesce(max(seq), 0) + 1 FROM vals WHERE key = ?1), ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data, "
        "written = excluded.written");
    s.Bind(1, base.id).BindBytes(2, valueName).BindBytes(3, fold).Bind(4, static_cast<int64_t>(type));
    s.BindBytes(5, std::string_view(reinterpret_cast<const char*>(data), size));
    s.Bind(6, static_cast<int64_t>(regdb::NowFileTime()));
    int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    if ((rc & 0xff) == SQLITE_CONSTRAINT) return ERROR_KEY_DELETED;
    return MapError(rc);
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
    std::string fold = FoldCase(name ? name : "");
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_SET_VALUE, true, &base);
    if (r != ERROR_SUCCESS) return r;
    if (FaultPoint(FaultClass::RegistryDelete)) return FaultError();
    Transaction t;
    if (t.status() != ERROR_SUCCESS) return t.status();
    {
        Statement s("DELETE FROM vals WHERE key = ? AND fold = ?");
        s.Bind(1, base.id).BindBytes(2, fold);
        int rc = s.Step();
        if (rc != SQLITE_DONE) return MapError(rc);
    }
    if (regdb::Changes() == 0) {
        r = CheckKey(base.id);
        return r == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : r;
    }
    r = Touch(base.id, regdb::NowFileTime());
    if (r != ERROR_SUCCESS) return r;
    return t.Commit();
}

namespace {

// Deletes the keys below id (and id itself with withKey), deepest first: a key is removed
// only when it has no subkeys left, so that the cascade of a deletion reaches its values
// alone and no depth of tree runs into the database's limits on nested cascades.
LONG DeleteSubtreeRows(int64_t id, bool withKey) {
    std::vector<int64_t> ids;
    {
        Statement s(
            "WITH RECURSIVE below(id, n) AS (SELECT ?, 0 UNION ALL"
            " SELECT k.id, below.n + 1 FROM keys k JOIN below ON k.parent = below.id)"
            " SELECT id FROM below ORDER BY n DESC");
        s.Bind(1, id);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) ids.push_back(s.Int(0));
        if (rc != SQLITE_DONE) return MapError(rc);
    }
    if (!withKey && !ids.empty()) ids.pop_back();  // the key itself comes last
    for (int64_t key : ids) {
        Statement s("DELETE FROM keys WHERE id = ?");  // its values by cascade
        s.Bind(1, key);
        int rc = s.Step();
        if (rc != SQLITE_DONE) return MapError(rc);
    }
    if (!withKey) {
        Statement s("DELETE FROM vals WHERE key = ?");
        s.Bind(1, id);
        int rc = s.Step();
        if (rc != SQLITE_DONE) return MapError(rc);
    }
    return ERROR_SUCCESS;
}

// Deletes key id (childless unless tree) inside a new transaction; the parent's
// last-write time is updated. notFound: the error when the key is gone.
LONG DeleteKeyRow(int64_t id, bool tree, LONG notFound) {
    if (id <= regdb::kRootUsers) return ERROR_ACCESS_DENIED;
    if (FaultPoint(FaultClass::RegistryDelete)) return FaultError();
    Transaction t;
    if (t.status() != ERROR_SUCCESS) return t.status();
    int64_t parent = 0;
    {
        Statement s("SELECT parent FROM keys WHERE id = ?");
        s.Bind(1, id);
        int rc = s.Step();
        if (rc == SQLITE_DONE) return notFound;
        if (rc != SQLITE_ROW) return MapError(rc);
        parent = s.Int(0);
    }
    if (!tree) {
        Statement s("SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        s.Bind(1, id);
        int rc = s.Step();
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;  // NT: a key with subkeys stays
        if (rc != SQLITE_DONE) return MapError(rc);
    }
    LONG r = DeleteSubtreeRows(id, true);
    if (r != ERROR_SUCCESS) return r;
    r = Touch(parent, regdb::NowFileTime());
    if (r != ERROR_SUCCESS && r != ERROR_KEY_DELETED) return r;
    return t.Commit();
}

// Resolves key + subKey for the deletions: *id is the target (the handle's own key when
// subKey is empty, *self set).
LONG ResolveTarget(HKEY key, LPCSTR subKey, Base* base, int64_t* id, bool* self) {
    KeyPath path;
    LONG r = ParsePath(subKey, &path);
    if (r != ERROR_SUCCESS) return r;
    r = Connect(false);
    if (r != ERROR_SUCCESS) return r;
    *self = path.folds.empty();  // before HKEY_CLASSES_ROOT adds its own names
    r = ResolveHandle(key, base, &path);
    if (r != ERROR_SUCCESS) return r;
    size_t depth = 0;
    r = Walk(base->id, path.folds, &depth, id);
    if (r != ERROR_SUCCESS) return r;
    if (depth < path.folds.size()) {
        if (depth == 0 && CheckHandleKey(*base) != ERROR_SUCCESS) return ERROR_KEY_DELETED;
        return ERROR_FILE_NOT_FOUND;
    }
    if (*self && (r = CheckHandleKey(*base)) != ERROR_SUCCESS) return r;  // *id is the handle's own key
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (!subKey) return ERROR_INVALID_PARAMETER;
    auto lock = regdb::Lock();
    Base base;
    int64_t id = 0;
    bool self = false;
    LONG r = ResolveTarget(key, subKey, &base, &id, &self);
    if (r != ERROR_SUCCESS) return r;
    if (self) {
        // "" deletes the key of the handle itself; it needs DELETE access.
        if (base.predefined || !(base.access & kDelete)) return ERROR_ACCESS_DENIED;
    }
    r = Connect(true);
    if (r != ERROR_SUCCESS) return r;
    return DeleteKeyRow(id, false, self ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
}

LONG DeleteKeyTree(HKEY key, LPCSTR subKey) {
    auto lock = regdb::Lock();
    Base base;
    int64_t id = 0;
    bool self = false;
    LONG r = ResolveTarget(key, subKey, &base, &id, &self);
    if (r != ERROR_SUCCESS) return r;
    if (!self) {
        r = Connect(true);
        if (r != ERROR_SUCCESS) return r;
        return DeleteKeyRow(id, true, ERROR_FILE_NOT_FOUND);
    }
    // Everything below the key; the key stays.
    if (!base.predefined && !(base.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    r = Connect(true);
    if (r != ERROR_SUCCESS) return r;
    if (FaultPoint(FaultClass::RegistryDelete)) return FaultError();
    Transaction t;
    if (t.status() != ERROR_SUCCESS) return t.status();
    r = Touch(id, regdb::NowFileTime());
    if (r != ERROR_SUCCESS) return r;
    r = DeleteSubtreeRows(id, false);
    if (r != ERROR_SUCCESS) return r;
    return t.Commit();
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, LPFILETIME lastWrite) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    if (keyClass && !classSize) return ERROR_INVALID_PARAMETER;
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_ENUMERATE_SUB_KEYS, false, &base);
    if (r != ERROR_SUCCESS) return r;
    Statement s(
        "SELECT name, class, max(last_write, coalesce((SELECT max(written) FROM vals WHERE vals.key = keys.id), 0)) "
        "FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    s.Bind(1, base.id).Bind(2, static_cast<int64_t>(index));
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
        r = CheckHandleKey(base);
        return r == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : r;
    }
    if (rc != SQLITE_ROW) return MapError(rc);
    std::string n = s.Bytes(0), c = s.Bytes(1);
    if (lastWrite) *lastWrite = U64ToFileTime(static_cast<uint64_t>(s.Int(2)));
    if (n.size() + 1 > *nameSize) return ERROR_MORE_DATA;  // nothing is written then
    if (keyClass && (r = CopyClass(c, keyClass, classSize)) != ERROR_SUCCESS) return r;
    return CopyName(n, name, nameSize);
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    DWORD size = nameSize;
    return RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_QUERY_VALUE, false, &base);
    if (r != ERROR_SUCCESS) return r;
    Statement s("SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq LIMIT 1 OFFSET ?");
    s.Bind(1, base.id).Bind(2, static_cast<int64_t>(index));
    int rc = s.Step();
    if (rc == SQLITE_DONE) {
        r = CheckHandleKey(base);
        return r == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : r;
    }
    if (rc != SQLITE_ROW) return MapError(rc);
    std::string n = s.Bytes(0);
    DWORD t = static_cast<DWORD>(s.Int(1));
    if (type) *type = t;
    LONG nameResult = CopyName(n, name, nameSize);
    LONG dataResult = CopyData(t, s.Blob(2), static_cast<size_t>(s.Size(2)), data, dataSize);
    return nameResult != ERROR_SUCCESS ? nameResult : dataResult;
}

namespace {

// The figures RegQueryInfoKey gives of a key's subkeys or of its values.
struct Totals {
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestRest = 0;  // the longest class of the subkeys, the longest data of the values
};

// Runs one aggregate query of a key (its id bound to the one parameter) that answers a
// count and two lengths.
LONG SumUp(const char* sql, int64_t id, Totals* totals) {
    Statement s(sql);
    s.Bind(1, id);
    int rc = s.Step();
    if (rc != SQLITE_ROW) return MapError(rc);
    totals->count = static_cast<DWORD>(s.Int(0));
    totals->longestName = static_cast<DWORD>(s.Int(1));
    totals->longestRest = static_cast<DWORD>(s.Int(2));
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen,
                      LPDWORD values, LPDWORD maxValueNameLen, LPDWORD maxValueLen,
                      LPDWORD securityDescriptor, LPFILETIME lastWrite) {
    if (keyClass && !classSize) return ERROR_INVALID_PARAMETER;
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_QUERY_VALUE, false, &base);
    if (r != ERROR_SUCCESS) return r;
    std::string cls;
    uint64_t written = 0;
    {
        Statement s(
            "SELECT class, max(last_write, coalesce((SELECT max(written) FROM vals WHERE key = ?1), 0)) "
            "FROM keys WHERE id = ?1");
        s.Bind(1, base.id);
        int rc = s.Step();
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW) return MapError(rc);
        cls = s.Bytes(0);
        written = static_cast<uint64_t>(s.Int(1));
    }
    // Count, longest name and longest class (subkeys) or data (values).
    Totals keys, vals;
    r = SumUp("SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(class)), 0) "
              "FROM keys WHERE parent = ?",
              base.id, &keys);
    if (r != ERROR_SUCCESS) return r;
    r = SumUp("SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
              "FROM vals WHERE key = ?",
              base.id, &vals);
    if (r != ERROR_SUCCESS) return r;
    if (keyClass) r = CopyClass(cls, keyClass, classSize);
    else if (classSize) *classSize = static_cast<DWORD>(cls.size());
    if (subKeys) *subKeys = keys.count;
    if (maxSubKeyLen) *maxSubKeyLen = keys.longestName;
    if (maxClassLen) *maxClassLen = keys.longestRest;
    if (values) *values = vals.count;
    if (maxValueNameLen) *maxValueNameLen = vals.longestName;
    if (maxValueLen) *maxValueLen = vals.longestRest;
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWrite) *lastWrite = U64ToFileTime(written);
    return r;
}

LONG RegFlushKey(HKEY key) {
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, 0, false, &base);
    if (r != ERROR_SUCCESS) return r;
    r = CheckHandleKey(base);
    if (r != ERROR_SUCCESS) return r;
    regdb::Exec("PRAGMA wal_checkpoint(PASSIVE)");  // commits are already in the WAL
    return ERROR_SUCCESS;
}

void CloseRegistryDatabase() {
    auto lock = regdb::Lock();
    regdb::Disconnect();
}

bool CheckpointRegistryDatabase() {
    auto lock = regdb::Lock();
    if (regdb::ConnectedPath().empty()) return true;
    return regdb::Exec("PRAGMA wal_checkpoint(FULL)") == SQLITE_OK;
}

LONG ReadRegistryValue(HKEY key, LPCSTR subKey, LPCSTR name, DWORD* type, std::string* data) {
    HKEY k = nullptr;
    LONG r = RegOpenKeyExA(key, subKey, 0, KEY_QUERY_VALUE, &k);
    if (r != ERROR_SUCCESS) return r;
    DWORD size = 0;
    r = RegQueryValueExA(k, name, nullptr, type, nullptr, &size);
    if (r == ERROR_SUCCESS) {
        data->assign(size, '\0');
        r = RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(data->data()), &size);
        data->resize(size);
    }
    RegCloseKey(k);
    return r;
}

LONG ListRegistrySubKeys(HKEY key, std::vector<std::string>* names) {
    names->clear();
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_ENUMERATE_SUB_KEYS, false, &base);
    if (r != ERROR_SUCCESS) return r;
    if ((r = CheckHandleKey(base)) != ERROR_SUCCESS) return r;
    Statement s("SELECT name FROM keys WHERE parent = ? ORDER BY fold");
    s.Bind(1, base.id);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) names->push_back(s.Bytes(0));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc);
}

LONG ListRegistryValues(HKEY key, std::vector<RegistryValue>* values) {
    values->clear();
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, KEY_QUERY_VALUE, false, &base);
    if (r != ERROR_SUCCESS) return r;
    if ((r = CheckHandleKey(base)) != ERROR_SUCCESS) return r;
    Statement s("SELECT name, type, data FROM vals WHERE key = ? ORDER BY seq");
    s.Bind(1, base.id);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
        RegistryValue v;
        v.name = s.Bytes(0);
        v.type = static_cast<DWORD>(s.Int(1));
        v.data = s.Bytes(2);
        values->push_back(std::move(v));
    }
    return rc == SQLITE_DONE ? ERROR_SUCCESS : MapError(rc);
}

LONG GetRegistryKeyPath(HKEY key, std::string* path) {
    path->clear();
    auto lock = regdb::Lock();
    Base base;
    LONG r = Begin(key, 0, false, &base);
    if (r != ERROR_SUCCESS) return r;
    std::vector<std::string> names;
    int64_t id = base.id;
    for (int guard = 0; id && guard < 10000; ++guard) {
        Statement s("SELECT parent, name FROM keys WHERE id = ?");
        s.Bind(1, id);
        int rc = s.Step();
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW) return MapError(rc);
        names.push_back(s.Bytes(1));
        id = s.Int(0);
    }
    for (size_t i = names.size(); i-- > 0;) {
        *path += names[i];
        if (i) *path += '\\';
    }
    return ERROR_SUCCESS;
}

bool RegistryWritable() {
    auto lock = regdb::Lock();
    return regdb::DatabaseWritable();
}

}  // namespace winapi
