// Internal to winapi/: the SQLite connection behind the registry (registry.cpp and
// regfile.cpp use it; nothing outside the layer should).
//
// One connection per process, to RegistryDatabasePath() of the current prefix, opened on
// first use and reopened when the prefix changes, after a fork (the child never touches
// the parent's connection) or when a read-only connection must become writable.
// WAL journal, synchronous=NORMAL, busy timeout 10 s, foreign keys on; every statement is
// prepared once per connection with bound parameters.
//
// Schema (user_version 1):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent → keys(id) ON DELETE CASCADE (NULL
//        for the three roots), name BLOB, fold BLOB (FoldCase of name), class BLOB,
//        last_write INTEGER FILETIME), UNIQUE(parent, fold)
//   vals(key → keys(id) ON DELETE CASCADE, seq INTEGER (creation order within the key),
//        name BLOB, fold BLOB, type INTEGER, data BLOB, written INTEGER FILETIME),
//        PRIMARY KEY(key, seq) WITHOUT ROWID, UNIQUE(key, fold)
// A key's last-write time is the later of its own last_write (subkeys made or deleted,
// values deleted) and the written times of its values: setting a value writes only its
// own row.
// Roots: id 1 HKEY_LOCAL_MACHINE, 2 HKEY_CURRENT_USER, 3 HKEY_USERS. Names and data are
// stored as bytes (ANSI in the machine code page), never as SQLite text.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "winapi/types.h"

namespace winapi::regdb {

constexpr int64_t kRootLocalMachine = 1;
constexpr int64_t kRootCurrentUser = 2;
constexpr int64_t kRootUsers = 3;

// Every use of the connection holds this (recursive: the code-page lookups of FoldCase
// may read the registry on the same thread).
std::recursive_mutex& Mutex();
// Takes Mutex() after MachinePrefix() is settled, so that the machine's own lock (held
// while a default prefix is initialised through the registry) is never taken inside ours.
std::unique_lock<std::recursive_mutex> Lock();

// Makes sure the connection is open for the current prefix. write: it must be able to
// write (ERROR_ACCESS_DENIED when the database cannot be written). Other failures:
// ERROR_CANTOPEN (no prefix folder, no database and none can be made), ERROR_BADDB.
LONG Connect(bool write);
// Whether <prefix>/registry.db can be written: the file (when it exists) and its folder
// have write permission bits and pass access(W_OK). Mode bits are tested because root
// passes access(2) on a 0444 file.
bool DatabaseWritable();
// Path of the open database (empty when none is open).
const std::string& ConnectedPath();
void Disconnect();

// Windows error for a SQLite result code.
LONG MapError(int rc);

// Current time as FILETIME (100 ns since 1601).
uint64_t NowFileTime();

// A cached prepared statement of the current connection; reset when this ends. When the
// cached statement is already in use (re-entrant call), a private one is prepared.
class Statement {
public:
    explicit Statement(const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    int prepareResult() const { return prepareRc_; }
    Statement& Bind(int index, int64_t value);
    Statement& BindBytes(int index, std::string_view bytes);  // a BLOB, empty = zero-length
    int Step();  // SQLITE_ROW, SQLITE_DONE or an error
    int64_t Int(int column);
    std::string Bytes(int column);
    int Size(int column);
    const void* Blob(int column);

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = false;
    bool* inUse_ = nullptr;
    int prepareRc_ = SQLITE_OK;
    uint64_t generation_ = 0;
};

// Runs one statement without results (for DDL and the like). Returns the SQLite code.
int Exec(const char* sql);
int64_t Changes();

// A write transaction: BEGIN IMMEDIATE at the outermost level (the write lock is taken at
// once, waiting up to the busy timeout), a savepoint when nested (inside a batch).
// Rolled back when it ends without Commit().
class Transaction {
public:
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    LONG status() const { return status_; }
    LONG Commit();

private:
    LONG status_ = ERROR_SUCCESS;
    bool nested_ = false;
    bool done_ = false;
    uint64_t generation_ = 0;
};

// A batch: one transaction around many registry calls of this thread (atomic import,
// consistent export). write: BEGIN IMMEDIATE, else a read snapshot. The registry mutex
// is held from Begin to End. Every successful BeginBatch needs one EndBatch.
LONG BeginBatch(bool write);
LONG EndBatch(bool commit);

}  // namespace winapi::regdb
