// registry_bench [N] [folder]: the registry of the layer against plain SQLite, side by side
// in one run. N RegSetValueExA (new values, then the same values again) and N
// RegQueryValueExA on one key, against N inserts, updates and selects of prepared
// statements on a simple table with the same settings (WAL, synchronous=NORMAL, busy
// timeout, one transaction per write). Prints rates and the ratio registry / SQLite.
// The databases are made in a fresh temporary folder (or in folder) and removed.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "winapi/machine.h"
#include "winapi/registry.h"

using namespace winapi;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Total time of one loop over all names, not of a single operation; main divides by n. The label
// points to a string literal, so nothing has to be freed.
struct Figure {
    const char* what;
    double seconds;
};

// The code is a registry result, an SQLite error or errno, depending on the caller, and 0 where
// there is none to report. The process ends here, so a temporary folder is not removed.
void Fail(const char* what, long code) {
    fprintf(stderr, "registry_bench: %s failed (%ld)\n", what, code);
    exit(1);
}

// The names are made once, before any clock starts, so both sides use the same strings and neither
// pays for building them.
std::vector<std::string> Names(int n) {
    std::vector<std::string> names;
    names.reserve(n);
    for (int i = 0; i < n; ++i) names.push_back("Value" + std::to_string(i));
    return names;
}

// The layer: three figures.
void RunRegistry(const std::string& prefix, const std::vector<std::string>& names, Figure out[3]) {
    SetMachinePrefix(prefix);
    HKEY k = nullptr;
    // The key is opened once and kept for all three loops, so creating it and resolving its path
    // are not part of the figures.
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr);
    if (r != ERROR_SUCCESS) Fail("RegCreateKeyExA", r);
    auto t0 = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        DWORD v = static_cast<DWORD>(i);
        r = RegSetValueExA(k, names[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        if (r != ERROR_SUCCESS) Fail("RegSetValueExA", r);
    }
    auto t1 = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        // The second round writes i + 1 where the first wrote i, so each write really changes the
        // data: Value7 goes from 7 to 8. The read loop then expects 8, which also proves that the
        // second write took effect.
        DWORD v = static_cast<DWORD>(i + 1);
        r = RegSetValueExA(k, names[i].c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        if (r != ERROR_SUCCESS) Fail("RegSetValueExA again", r);
    }
    auto t2 = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        // size goes in as the room in the buffer and comes back as the length of the data, so it
        // is set again for each call. Starting v at 0 keeps a call that stores nothing from
        // passing the check, as the expected values begin at 1.
        DWORD v = 0, type = 0, size = 4;
        r = RegQueryValueExA(k, names[i].c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        if (r != ERROR_SUCCESS || v != i + 1) Fail("RegQueryValueExA", r);
    }
    auto t3 = Clock::now();
    // Closing the key and the database comes after the last time stamp and is not counted.
    RegCloseKey(k);
    CloseRegistryDatabase();
    out[0] = {"RegSetValueExA (new value)", Seconds(t0, t1)};
    out[1] = {"RegSetValueExA (existing)", Seconds(t1, t2)};
    out[2] = {"RegQueryValueExA", Seconds(t2, t3)};
}

void Exec(sqlite3* db, const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        fprintf(stderr, "registry_bench: %s: %s\n", sql, msg ? msg : "?");
        exit(1);
    }
}

// Plain SQLite: the same three figures.
void RunSqlite(const std::string& path, const std::vector<std::string>& names, Figure out[3]) {
    sqlite3* db = nullptr;
    // NOMUTEX leaves out the locking of the connection, which is fine as long as a single thread
    // uses it, as here.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        Fail("sqlite3_open_v2", 0);
    sqlite3_busy_timeout(db, 10000);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
    // UNIQUE gives name an index of its own: an insert writes the row and the index entry, a
    // select goes through the index to the row, and an update of data leaves the index alone. The
    // names must be bound as blobs in all three statements, because SQLite never finds a blob
    // equal to a text.
    Exec(db, "CREATE TABLE kv(id INTEGER PRIMARY KEY, name BLOB UNIQUE NOT NULL, data BLOB NOT NULL)");
    sqlite3_stmt *ins = nullptr, *upd = nullptr, *sel = nullptr;
    sqlite3_prepare_v3(db, "INSERT INTO kv(name, data) VALUES(?, ?)", -1, SQLITE_PREPARE_PERSISTENT, &ins, nullptr);
    sqlite3_prepare_v3(db, "UPDATE kv SET data = ? WHERE name = ?", -1, SQLITE_PREPARE_PERSISTENT, &upd, nullptr);
    sqlite3_prepare_v3(db, "SELECT data FROM kv WHERE name = ?", -1, SQLITE_PREPARE_PERSISTENT, &sel, nullptr);
    // The results of the three prepare calls are not looked at one by one; a failed prepare leaves
    // its pointer null, and that is caught here.
    if (!ins || !upd || !sel) Fail("sqlite3_prepare_v3", 0);
    auto t0 = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        DWORD v = static_cast<DWORD>(i);
        // SQLITE_STATIC avoids a copy, as names outlives the statement and is not changed. The
        // number below is a local of the loop and is therefore copied.
        sqlite3_bind_blob(ins, 1, names[i].data(), static_cast<int>(names[i].size()), SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, &v, 4, SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) Fail("INSERT", sqlite3_errcode(db));
        sqlite3_reset(ins);
    }
    auto t1 = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        DWORD v = static_cast<DWORD>(i + 1);
        // In the UPDATE the data is parameter 1 and the name parameter 2, the reverse of the
        // INSERT.
        sqlite3_bind_blob(upd, 1, &v, 4, SQLITE_TRANSIENT);
        sqlite3_bind_blob(upd, 2, names[i].data(), static_cast<int>(names[i].size()), SQLITE_STATIC);
        // An UPDATE that matches no row also ends with SQLITE_DONE. Such a miss shows up only in
        // the next loop, where the old value i is not the expected i + 1.
        if (sqlite3_step(upd) != SQLITE_DONE) Fail("UPDATE", sqlite3_errcode(db));
        sqlite3_reset(upd);
    }
    auto t2 = Clock::now();
    for (size_t i = 0; i < names.size(); ++i) {
        sqlite3_bind_blob(sel, 1, names[i].data(), static_cast<int>(names[i].size()), SQLITE_STATIC);
        if (sqlite3_step(sel) != SQLITE_ROW || sqlite3_column_bytes(sel, 0) != 4) Fail("SELECT", sqlite3_errcode(db));
        DWORD v;
        // The length was checked to be 4 just above. The copy is needed because the blob pointer
        // promises no alignment for a DWORD and is valid only until the statement is stepped,
        // reset or finalized.
        memcpy(&v, sqlite3_column_blob(sel, 0), 4);
        if (v != i + 1) Fail("SELECT value", v);
        sqlite3_reset(sel);
    }
    auto t3 = Clock::now();
    sqlite3_finalize(ins);
    sqlite3_finalize(upd);
    sqlite3_finalize(sel);
    sqlite3_close(db);
    out[0] = {"sqlite3 INSERT", Seconds(t0, t1)};
    out[1] = {"sqlite3 UPDATE", Seconds(t1, t2)};
    out[2] = {"sqlite3 SELECT", Seconds(t2, t3)};
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 20000;
    // atoi returns 0 for text that is not a number, so "abc" and "-5" both end up at the default.
    if (n <= 0) n = 20000;
    std::string base;
    // Only a temporary folder made by this run is deleted at the end; a folder named on the
    // command line is kept, with the databases in it.
    bool remove = argc <= 2;
    if (argc > 2) {
        base = argv[2];
    } else {
        const char* tmp = getenv("TMPDIR");
        // An empty TMPDIR counts as unset and falls back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/swbench-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        // mkdtemp replaces the X characters in place and needs a writable, null-terminated buffer,
        // hence the vector.
        buf.push_back(0);
        if (!mkdtemp(buf.data())) Fail("mkdtemp", errno);
        base = buf.data();
    }
    std::string prefix = base + "/prefix";
    mkdir(prefix.c_str(), 0755);
    std::vector<std::string> names = Names(n);

    Figure reg[3], sql[3];
    RunRegistry(prefix, names, reg);
    RunSqlite(base + "/plain.db", names, sql);

    printf("registry_bench: N = %d on one key; WAL, synchronous=NORMAL, one transaction per write\n", n);
    printf("%-30s %12s %10s   %-18s %12s %10s   %s\n", "layer", "ops/s", "us/op", "plain SQLite", "ops/s", "us/op",
           "ratio (time layer / SQLite)");
    for (int i = 0; i < 3; ++i) {
        // Operations per second; 1e6 over that is microseconds per operation. For n = 20000 in 0.5
        // s: 40,000 per second and 25 us. The last column divides times, not rates, so 0.5 s
        // against 0.4 s prints 1.25x and a figure above 1 means the layer is slower.
        double rr = n / reg[i].seconds, rs = n / sql[i].seconds;
        printf("%-30s %12.0f %10.2f   %-18s %12.0f %10.2f   %.2fx\n", reg[i].what, rr, 1e6 / rr, sql[i].what, rs,
               1e6 / rs, reg[i].seconds / sql[i].seconds);
    }
    if (remove) {
        std::error_code ec;
        // The overload with an error code does not throw, so a failed deletion cannot end the
        // program with an exception after the results are printed.
        std::filesystem::remove_all(base, ec);
    }
    return 0;
}
