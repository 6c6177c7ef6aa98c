/*
 * Keeps the process's one SQLite connection to the registry database and lends it out as cached
 * statements, transactions and batches. Connect must succeed first, because Statement, Exec and
 * Transaction work on whatever Conn() holds and fail when it holds nothing. A writable open also
 * creates the tables and fixed keys. The generation number ties the parts together: it changes
 * with every open and close, and a statement, transaction or batch carrying an older number is
 * treated as dead. Statements and transactions take no lock themselves, so the caller holds
 * Mutex() around them.
 */
#include "winapi/registry_db.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <unordered_map>
#include <vector>

#include "winapi/machine.h"
#include "winapi/system.h"

namespace winapi::regdb {
namespace {

struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};

// What EndBatch needs to finish a level: the connection it began on, and whether it ends with a
// savepoint or a real COMMIT.
struct BatchEntry {
    uint64_t generation;
    bool nested;
};

struct Connection {
    sqlite3* db = nullptr;
    std::string prefix;  // MachinePrefix() it was opened for
    std::string path;
    bool readOnly = false;
    pid_t pid = 0;
    uint64_t generation = 0;  // changes with every open and close
    int txnDepth = 0;         // open transactions and savepoints
    // Keyed by the address of the SQL text, not its content, so callers must pass strings that
    // stay in place unchanged, such as literals.
    std::unordered_map<const char*, CachedStatement*> cache;
    // Survives a disconnect on purpose: each entry stands for one hold on Mutex() that EndBatch
    // still has to release.
    std::vector<BatchEntry> batches;
};

// Set in a forked child (pthread_atfork), so that no call needs getpid().
std::atomic<bool> g_forked{false};

Connection& Conn() {
    static Connection* c = [] {
        pthread_atfork(nullptr, nullptr, [] { g_forked.store(true); });
        return new Connection;  // outlives static destructors of callers
    }();
    return *c;
}

// Write permission of an existing host file or folder (st is its stat): by mode bits and
// access(2).
bool ModeWritable(const std::string& path, const struct stat& st) {
    return (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
}

// "/a/registry.db" gives "/a", "/registry.db" gives "/", and a bare "registry.db" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The folder must be writable too, because SQLite creates the -wal and -shm files beside the
// database.
bool WritableAt(const std::string& path) {
    std::string folder = FolderOf(path);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !ModeWritable(folder, st)) return false;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT;  // made on first use
    return S_ISREG(st.st_mode) && ModeWritable(path, st);
}

std::string UriEscape(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file:";
    // Unsigned, so that a byte above 0x7F stays a valid index into hex. A blank (0x20) becomes
    // "%20"; an unescaped '?' would start the URI's parameters.
    for (unsigned char c : path) {
        if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

int QueryInt(const char* sql, int64_t* value) {
    Statement s(sql);
    if (!s.ok()) return s.prepareResult();
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
        *value = s.Int(0);
        return SQLITE_OK;
    }
    // A query without a row counts as an error, so SQLITE_OK guarantees that *value was set.
    return rc == SQLITE_DONE ? SQLITE_ERROR : rc;
}

// AUTOINCREMENT never hands out the id of a deleted key again, so a stale id cannot come to mean a
// newer key. SQLite treats NULL parents as distinct in a unique index, so for the roots only the
// fixed id prevents duplicates.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, class BLOB NOT NULL,"
    " last_write INTEGER NOT NULL)",
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_parent_fold ON keys(parent, fold)",
    // Values in creation order are the primary key itself (key, seq).
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " written INTEGER NOT NULL,"
    " PRIMARY KEY(key, seq)) WITHOUT ROWID",
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_key_fold ON vals(key, fold)",
};

const char* kInsertRoot =
    "INSERT OR IGNORE INTO keys(id, parent, name, fold, class, last_write) VALUES(?, ?, ?, ?, x'', ?)";

// Creates the tables and the fixed keys (the roots, HKLM\SOFTWARE and its Classes key,
// which is HKEY_CLASSES_ROOT) when the database has none yet.
int EnsureSchema() {
    int64_t version = 0;
    int rc = QueryInt("PRAGMA user_version", &version);
    if (rc != SQLITE_OK) return rc;
    // The usual case ends here without taking the write lock.
    if (version == 1) return SQLITE_OK;
    if (version > 1) return SQLITE_NOTADB;
    rc = Exec("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return rc;
    // Read again under the write lock: another process may have built the schema since the first
    // look, in which case nothing is left to do but commit.
    rc = QueryInt("PRAGMA user_version", &version);
    if (rc == SQLITE_OK && version == 0) {
        for (const char* sql : kSchema) {
            rc = Exec(sql);
            if (rc != SQLITE_OK) break;
        }
        struct Fixed {
            int64_t id;
            int64_t parent;  // 0 = none
            const char* name;
            const char* fold;
        };
        // Parents come before children, since foreign keys are already enforced: 4 refers to root
        // 1, and 5 refers to 4.
        const Fixed fixed[] = {
            {kRootLocalMachine, 0, "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE"},
            {kRootCurrentUser, 0, "HKEY_CURRENT_USER", "HKEY_CURRENT_USER"},
            {kRootUsers, 0, "HKEY_USERS", "HKEY_USERS"},
            {4, kRootLocalMachine, "SOFTWARE", "SOFTWARE"},
            {5, 4, "Classes", "CLASSES"},
        };
        uint64_t now = NowFileTime();
        for (const Fixed& f : fixed) {
            if (rc != SQLITE_OK) break;
            Statement s(kInsertRoot);
            if (!s.ok()) {
                rc = s.prepareResult();
                break;
            }
            s.Bind(1, f.id);
            // Left unbound for a root, the parameter is NULL, which the foreign key accepts; a 0
            // would refer to a key that does not exist.
            if (f.parent) s.Bind(2, f.parent);
            s.BindBytes(3, f.name).BindBytes(4, f.fold).Bind(5, static_cast<int64_t>(now));
            rc = s.Step();
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        // Set last and in the same transaction, so version 1 is only ever seen with the tables and
        // fixed keys complete.
        if (rc == SQLITE_OK) rc = Exec("PRAGMA user_version = 1");
    } else if (rc == SQLITE_OK && version > 1) {
        rc = SQLITE_NOTADB;
    }
    if (rc != SQLITE_OK) {
        Exec("ROLLBACK");
        return rc;
    }
    return Exec("COMMIT");
}

// Drops the pointers without closing or freeing anything; Disconnect does that first when the
// connection belongs to this process. Raising the generation disables the objects still holding
// the old connection.
void Forget(Connection& c) {
    c.db = nullptr;
    c.prefix.clear();
    c.path.clear();
    c.readOnly = false;
    c.cache.clear();
    c.txnDepth = 0;
    ++c.generation;
}

LONG OpenAt(Connection& c, const std::string& prefix, const std::string& path, bool immutable) {
    struct stat st;
    std::string folder = FolderOf(path);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_CANTOPEN;
    bool exists = Exists(path);
    bool writable = !immutable && WritableAt(path);
    if (!exists && !writable) return ERROR_CANTOPEN;
    // NOMUTEX turns off SQLite's own locking of the connection, which leaves Mutex() as the only
    // guard between threads.
    int flags = SQLITE_OPEN_NOMUTEX | (writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY);
    std::string name = path;
    if (immutable) {
        flags |= SQLITE_OPEN_URI;
        name = UriEscape(path) + "?immutable=1";
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails, and it must be closed all the
        // same.
        if (db) sqlite3_close_v2(db);
        return rc == SQLITE_CANTOPEN ? ERROR_CANTOPEN : MapError(rc);
    }
    sqlite3_busy_timeout(db, 10000);
    c.db = db;
    c.prefix = prefix;
    c.path = path;
    c.readOnly = !writable;
    c.pid = getpid();
    c.txnDepth = 0;
    ++c.generation;
    if (writable) {
        rc = Exec("PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) rc = Exec("PRAGMA synchronous=NORMAL");
        if (rc == SQLITE_OK) rc = Exec("PRAGMA foreign_keys=ON");
        if (rc == SQLITE_OK) rc = EnsureSchema();
    } else {
        rc = Exec("PRAGMA foreign_keys=ON");
        int64_t version = 0;
        if (rc == SQLITE_OK) rc = QueryInt("PRAGMA user_version", &version);
        // A read-only connection cannot create the schema, so an empty database (version 0) is
        // refused as well.
        if (rc == SQLITE_OK && version != 1) rc = SQLITE_NOTADB;
        // Opening is lazy, so a missing WAL file shows up only at the first real read, the
        // user_version query. The retry passes immutable, which keeps it from recursing again.
        if ((rc & 0xff) == SQLITE_CANTOPEN && !immutable) {
            // A WAL database whose -shm/-wal files cannot be made here: read it as an
            // unchanging file instead.
            Disconnect();
            return OpenAt(c, prefix, path, true);
        }
    }
    if (rc != SQLITE_OK) {
        // Every failure closes the half-prepared connection, so a later Connect starts afresh
        // instead of finding c.db set.
        LONG error = MapError(rc);
        Disconnect();
        return error == ERROR_SUCCESS ? ERROR_BADDB : error;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::recursive_mutex& Mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
}

std::unique_lock<std::recursive_mutex> Lock() {
    MachinePrefix();
    return std::unique_lock<std::recursive_mutex>(Mutex());
}

bool DatabaseWritable() { return WritableAt(RegistryDatabasePath()); }

// The reference follows the live connection: a disconnect empties it and a reopen changes it. Copy
// it to keep the value.
const std::string& ConnectedPath() { return Conn().path; }

void Disconnect() {
    Connection& c = Conn();
    if (!c.db) return;
    if (c.pid == getpid()) {
        // Finalized before the close, as sqlite3_close_v2 keeps a connection alive while it has
        // unfinalized statements.
        for (auto& [sql, cached] : c.cache) {
            sqlite3_finalize(cached->stmt);
            delete cached;
        }
        sqlite3_close_v2(c.db);
    }
    // In a forked child the parent's connection is abandoned, never closed: closing it
    // here could checkpoint or delete the WAL under the parent's feet.
    Forget(c);
}

LONG Connect(bool write) {
    Connection& c = Conn();
    // The flag stays set in the child for good, so the pid decides: once the child has opened its
    // own connection, the pids match and it is kept.
    if (g_forked.load(std::memory_order_relaxed) && c.db && c.pid != getpid()) Forget(c);
    const std::string& prefix = MachinePrefix();
    if (c.db && c.prefix != prefix) {
        // A batch belongs to one database, so the prefix cannot be switched under it.
        if (!c.batches.empty()) return ERROR_BUSY;
        Disconnect();
    }
    if (c.db) {
        if (!write) return ERROR_SUCCESS;
        // Checked at every write: a database made read-only meanwhile refuses writes.
        if (!WritableAt(c.path)) return ERROR_ACCESS_DENIED;
        if (!c.readOnly) return ERROR_SUCCESS;
        // Reopening would end the batch's snapshot and make its generation stale.
        if (c.txnDepth > 0) return ERROR_ACCESS_DENIED;  // inside a read batch
        Disconnect();
    }
    std::string path = RegistryDatabasePath();
    if (write && Exists(path) && !WritableAt(path)) return ERROR_ACCESS_DENIED;
    LONG r = OpenAt(c, prefix, path, false);
    // Reached when write permission went away between the check above and the open; the connection
    // stays open for reading.
    if (r == ERROR_SUCCESS && write && c.readOnly) return ERROR_ACCESS_DENIED;
    return r;
}

LONG MapError(int rc) {
    // The low byte is the primary code of an extended one: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_ERROR: return ERROR_BADDB;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    // A row whose parent key has been deleted fails its foreign key and ends up here, but so does
    // any other constraint, such as a duplicate fold.
    case SQLITE_CONSTRAINT: return ERROR_KEY_DELETED;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

uint64_t NowFileTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeToU64(now);
}

// ---- Statement ----

Statement::Statement(const char* sql) {
    Connection& c = Conn();
    if (!c.db) {
        prepareRc_ = SQLITE_MISUSE;
        return;
    }
    auto it = c.cache.find(sql);
    if (it != c.cache.end() && !it->second->inUse) {
        stmt_ = it->second->stmt;
        inUse_ = &it->second->inUse;
        *inUse_ = true;
        generation_ = c.generation;
        return;
    }
    sqlite3_stmt* s = nullptr;
    // False when the cached statement is busy, for instance when a loop over its rows runs the
    // same SQL again; the private statement then leaves the outer loop's position alone.
    bool cache = it == c.cache.end();
    int rc = sqlite3_prepare_v3(c.db, sql, -1, cache ? SQLITE_PREPARE_PERSISTENT : 0, &s, nullptr);
    // Text holding no SQL prepares with SQLITE_OK but yields no statement, which is turned into an
    // error.
    if (rc != SQLITE_OK || !s) {
        if (s) sqlite3_finalize(s);
        prepareRc_ = rc == SQLITE_OK ? SQLITE_ERROR : rc;
        return;
    }
    stmt_ = s;
    generation_ = c.generation;
    if (cache) {
        auto* entry = new CachedStatement{s, true};
        c.cache.emplace(sql, entry);
        inUse_ = &entry->inUse;
    } else {
        owned_ = true;
    }
}

Statement::~Statement() {
    if (!stmt_) return;
    // Must come first: Disconnect has already finalized the cached statement and deleted the entry
    // that inUse_ points into.
    if (generation_ != Conn().generation) return;  // the connection went away meanwhile
    if (owned_) {
        sqlite3_finalize(stmt_);
        return;
    }
    sqlite3_reset(stmt_);
    // The next user of the cached statement may leave a parameter unbound and expect NULL, as
    // EnsureSchema does for the roots.
    sqlite3_clear_bindings(stmt_);
    if (inUse_) *inUse_ = false;
}

// Parameters count from 1, result columns from 0. After a failed prepare this does nothing, and
// Step reports the error.
Statement& Statement::Bind(int index, int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

// SQLite takes its own copy of the bytes, so the caller's buffer may go away before Step.
Statement& Statement::BindBytes(int index, std::string_view bytes) {
    static const char empty = 0;
    // A null pointer would bind NULL, not a zero-length BLOB.
    if (stmt_)
        sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

int Statement::Step() {
    if (!stmt_) return prepareRc_;
    if (generation_ != Conn().generation) return SQLITE_MISUSE;
    return sqlite3_step(stmt_);
}

int64_t Statement::Int(int column) { return sqlite3_column_int64(stmt_, column); }

// The pointer holds only until the next Step or the end of the Statement; Bytes gives a copy that
// outlives both.
const void* Statement::Blob(int column) { return sqlite3_column_blob(stmt_, column); }

int Statement::Size(int column) { return sqlite3_column_bytes(stmt_, column); }

std::string Statement::Bytes(int column) {
    const void* p = sqlite3_column_blob(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length BLOB, so NULL and empty both come back as an
    // empty string.
    if (!p || n <= 0) return std::string();
    return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

int Exec(const char* sql) {
    Statement s(sql);
    if (!s.ok()) return s.prepareResult();
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Counts the rows of the latest INSERT, UPDATE or DELETE, so read it before running another.
int64_t Changes() {
    Connection& c = Conn();
    return c.db ? sqlite3_changes64(c.db) : 0;
}

// ---- Transactions ----

namespace {

// The outermost level of a transaction ends with COMMIT or ROLLBACK; a nested one is the
// savepoint "sw".
int CommitLevel(bool nested) { return Exec(nested ? "RELEASE sw" : "COMMIT"); }

void RollBackLevel(bool nested) {
    if (nested) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE removes it. The
        // shared name works because SQLite picks the innermost match.
        Exec("ROLLBACK TO sw");
        Exec("RELEASE sw");
    } else {
        Exec("ROLLBACK");
    }
}

}  // namespace

Transaction::Transaction() {
    Connection& c = Conn();
    if (!c.db) {
        status_ = ERROR_CANTOPEN;
        done_ = true;
        return;
    }
    nested_ = c.txnDepth > 0;
    int rc = Exec(nested_ ? "SAVEPOINT sw" : "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        status_ = MapError(rc);
        // Nothing was begun, so the destructor must not roll back, and Commit just returns this
        // status.
        done_ = true;
        return;
    }
    generation_ = c.generation;
    ++c.txnDepth;
}

LONG Transaction::Commit() {
    if (done_) return status_;
    Connection& c = Conn();
    if (generation_ != c.generation) {
        done_ = true;
        return status_ = ERROR_REGISTRY_IO_FAILED;
    }
    int rc = CommitLevel(nested_);
    if (rc != SQLITE_OK) return status_ = MapError(rc);  // rolled back when this ends
    done_ = true;
    --c.txnDepth;
    return ERROR_SUCCESS;
}

Transaction::~Transaction() {
    if (done_) return;
    Connection& c = Conn();
    // The depth was reset to 0 with the old connection; lowering it here would make it negative.
    if (generation_ != c.generation) return;
    RollBackLevel(nested_);
    --c.txnDepth;
}

LONG BeginBatch(bool write) {
    MachinePrefix();
    // Held past the return, until EndBatch on the same thread. Nested batches each add one hold,
    // and the failure paths below give theirs back.
    Mutex().lock();
    LONG r = Connect(write);
    if (r != ERROR_SUCCESS) {
        Mutex().unlock();
        return r;
    }
    Connection& c = Conn();
    bool nested = c.txnDepth > 0;
    int rc = Exec(nested ? "SAVEPOINT sw" : write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc != SQLITE_OK) {
        Mutex().unlock();
        return MapError(rc);
    }
    ++c.txnDepth;
    c.batches.push_back({c.generation, nested});
    return ERROR_SUCCESS;
}

LONG EndBatch(bool commit) {
    Connection& c = Conn();
    // Without an open batch there is no hold to release, so the mutex is left alone.
    if (c.batches.empty()) return ERROR_INVALID_FUNCTION;
    BatchEntry entry = c.batches.back();
    c.batches.pop_back();
    LONG r = ERROR_SUCCESS;
    if (c.db && entry.generation == c.generation) {
        int rc = commit ? CommitLevel(entry.nested) : SQLITE_OK;
        if (rc != SQLITE_OK) r = MapError(rc);
        // A failed COMMIT can leave the transaction open, so it is rolled back to let the next
        // BEGIN succeed.
        if (!commit || rc != SQLITE_OK) RollBackLevel(entry.nested);
        --c.txnDepth;
    } else {
        r = ERROR_REGISTRY_IO_FAILED;  // the connection was closed during the batch
    }
    // Released whatever the outcome: the batch is over even when an error is returned, and
    // EndBatch must not be called again for it.
    Mutex().unlock();
    return r;
}

}  // namespace winapi::regdb
