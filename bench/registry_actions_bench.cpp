// registry_actions_bench [--quick]: the registry and text-search actions of the engine
// against plain references, side by side in one run (ratios: reference time over ours,
// above 1 we are faster):
//  - DeleteRegistryKeyTree of 10,000 values in 100 keys, plus running its saved records
//    to restore the tree, against bound DELETEs and INSERTs of the same rows in a plain
//    SQLite table (WAL, synchronous=NORMAL, one transaction per statement, as the layer);
//  - 10,000 SetRegistryValue records that save the old values they replace, against a
//    bound SELECT and UPDATE per row;
//  - FileContainsText over a 100 MB file whose text is at its end, against grep -c -F.
// --quick: a tenth of the sizes.
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Exits at once, so the remove_all at the end of main does not run and the temporary folder stays
// behind after a failure.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "registry_actions_bench: %s failed\n", what);
    std::exit(1);
}

// Builds one action record on the heap. The memory comes zeroed, so every field not set here is
// null or 0, and the list ends at this record until a caller links Next. TargetPath is a
// duplicate, since the std::string passed in is often a temporary that dies at the end of the
// call.
ActionRecord* Rec(DWORD type, const std::string& target) {
    ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
    r->Type = type;
    r->Phase = 'N';
    r->Origin = 'I';
    r->Resolved = 'R';
    r->Root = 200;
    r->TargetPath = DuplicateText(target.c_str());
    return r;
}

// The text depends on the value's index alone, so the registry tree and the SQLite table hold the
// same data, and value 7 reads "data of value 7" in each key.
std::string ValueData(int i) { return "data of value " + std::to_string(i); }

// Makes keys subkeys Key0, Key1 and so on, each with perKey REG_SZ values named Value0 onwards.
// SqliteReference fills its table with the same names and texts.
void FillTree(int keys, int perKey) {
    for (int k = 0; k < keys; ++k) {
        HKEY key = nullptr;
        std::string path = "Software\\Quillfen\\Bench\\Key" + std::to_string(k);
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            Fail("RegCreateKeyExA");
        for (int v = 0; v < perKey; ++v) {
            std::string name = "Value" + std::to_string(v), data = ValueData(v);
            // The size counts the terminating null, as REG_SZ data is stored with it: "data of
            // value 7" has 15 characters and is passed as 16 bytes.
            RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>(data.size() + 1));
        }
        RegCloseKey(key);
    }
}

// Ours: the deletion and the restore of the whole tree.
double DeleteAndRestoreTree(int keys, int perKey) {
    // Filling the tree comes before the clock starts, just as the reference fills its table
    // untimed.
    FillTree(keys, perKey);
    auto t = Clock::now();
    if (ExecuteActions(Rec(DeleteRegistryKeyTree, "Software\\Quillfen\\Bench"), RegistryPass, 'N') != 0)
        Fail("DeleteRegistryKeyTree");
    // The deletion leaves its undo records in UndoList. They are taken out and the global is
    // cleared before they are run, so that anything the restore saves in its turn starts a list of
    // its own and does not join the one being executed.
    ActionRecord* saved = UndoList;
    UndoList = nullptr;
    if (ExecuteActions(saved, RegistryPass, 'N') != 0) Fail("restore");
    double seconds = Since(t);
    // Whatever the restore saved is dropped, so that the next measurement starts with an empty
    // undo list.
    UndoList = nullptr;
    HKEY key = nullptr;
    // A spot check after the clock has stopped: Key0 must open again. The other keys and the
    // values are not compared.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Quillfen\\Bench\\Key0", 0, KEY_READ, &key) != ERROR_SUCCESS)
        Fail("restored tree");
    RegCloseKey(key);
    return seconds;
}

// Ours: values set over existing ones, each old value saved for the undo.
double SetValuesSavingOld(int count) {
    // The list begins with the record that opens Key0. The value records behind it have an empty
    // target and name no key themselves, so this record has to stay first.
    ActionRecord* open = Rec(OpenRegistryKey, "Software\\Quillfen\\Bench\\Key0");
    ActionRecord* last = open;
    for (int i = 0; i < count; ++i) {
        ActionRecord* r = Rec(SetRegistryValue, "");
        std::string name = "Value" + std::to_string(i), data = "new " + ValueData(i);
        r->Name = DuplicateText(name.c_str());
        r->Data = DuplicateText(data.c_str());
        r->ValueType = REG_SZ;
        r->ValueSize = static_cast<DWORD>(data.size() + 1);
        // Appending at the tail keeps the records in index order behind the opening record,
        // without walking the list for each one.
        last->Next = r;
        last = r;
    }
    // The records and their texts are all built by now, so only their execution is timed.
    auto t = Clock::now();
    if (ExecuteActions(open, RegistryPass, 'N') != 0) Fail("SetRegistryValue");
    double seconds = Since(t);
    UndoList = nullptr;
    return seconds;
}

// On an error the SQL text itself goes to Fail, so the message names the statement. No BEGIN is
// issued anywhere, so each statement commits on its own.
void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
}

// Length -1 reads the SQL up to its terminating null. The persistent flag tells SQLite that the
// statement will be kept and run many times.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
}

// A write is expected to end with SQLITE_DONE and a lookup to give SQLITE_ROW. The reset must
// follow, because SQLite refuses new bindings on a statement that is still active; it also ends
// the read of a SELECT stopped at its first row.
void Step(sqlite3_stmt* s, int expected) {
    if (sqlite3_step(s) != expected) Fail("sqlite3_step");
    sqlite3_reset(s);
}

// The references: the same rows in a plain table.
void SqliteReference(const std::string& path, int keys, int perKey, int updates, double* tree, double* values) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite3_open");
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
    // The primary key over key and name gives SQLite an index for the WHERE clause of the DELETE,
    // SELECT and UPDATE, so none of them scans the table.
    Exec(db, "CREATE TABLE vals(key INTEGER, name TEXT, type INTEGER, data BLOB, PRIMARY KEY(key, name))");
    sqlite3_stmt* ins = Prepare(db, "INSERT INTO vals VALUES(?1, ?2, 1, ?3)");
    sqlite3_stmt* del = Prepare(db, "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    sqlite3_stmt* sel = Prepare(db, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
    // The parameters are numbered, not positional: ?1 is the key, ?2 the name and ?3 the data in
    // all four statements, so one bind helper serves them even though ?3 comes first in this text.
    sqlite3_stmt* upd = Prepare(db, "UPDATE vals SET data = ?3 WHERE key = ?1 AND name = ?2");
    auto bind = [](sqlite3_stmt* s, int key, const std::string& name, const std::string* data) {
        sqlite3_bind_int(s, 1, key);
        // The callers pass names built on the spot, so SQLite has to take its own copy.
        sqlite3_bind_text(s, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        // DELETE and SELECT have no third parameter, so their callers pass null and the bind is
        // left out.
        if (data) sqlite3_bind_blob(s, 3, data->data(), static_cast<int>(data->size()), SQLITE_TRANSIENT);
    };
    for (int k = 0; k < keys; ++k)
        for (int v = 0; v < perKey; ++v) {
            std::string data = ValueData(v);
            bind(ins, k, "Value" + std::to_string(v), &data);
            Step(ins, SQLITE_DONE);
        }
    auto t = Clock::now();
    // Pass 0 deletes each row and pass 1 inserts it again, the counterpart of deletion plus
    // restore. With 100 keys of 100 values that makes 20,000 statements.
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 0; k < keys; ++k)
            for (int v = 0; v < perKey; ++v) {
                std::string data = ValueData(v);
                sqlite3_stmt* s = pass == 0 ? del : ins;
                bind(s, k, "Value" + std::to_string(v), pass == 0 ? nullptr : &data);
                Step(s, SQLITE_DONE);
            }
    *tree = Since(t);
    t = Clock::now();
    for (int i = 0; i < updates; ++i) {
        // Update i goes to key i / perKey and value i % perKey: with 100 values per key, i = 257
        // is Value57 of key 2. As updates equals keys * perKey, each row is hit exactly once and
        // the SELECT has a row to find.
        std::string name = "Value" + std::to_string(i % perKey), data = "new " + ValueData(i);
        bind(sel, i / perKey, name, nullptr);
        Step(sel, SQLITE_ROW);
        bind(upd, i / perKey, name, &data);
        Step(upd, SQLITE_DONE);
    }
    *values = Since(t);
    // Statements come first, since sqlite3_close refuses a connection that still has unfinalized
    // ones.
    for (sqlite3_stmt* s : {ins, del, sel, upd}) sqlite3_finalize(s);
    sqlite3_close(db);
}

// FileContainsText against grep over the same file.
void SearchText(size_t megabytes, double* ours, double* grep) {
    // The host path lets stdio write the file and grep read it, while FileContainsText is given
    // the Windows path. The machine prefix must be set before this call.
    const std::string host = WindowsToHostPath("C:\\BIG.TXT");
    {
        std::string block;
        while (block.size() < (1u << 20)) block += "Quillfen Tracer setup log line with some words\r\n";
        // Cuts the block to exactly 1 MiB. A line is 48 bytes, so the loop stops at 21,846 lines
        // or 1,048,608 bytes, and the last 32 bytes go.
        block.resize(1u << 20);
        FILE* f = std::fopen(host.c_str(), "wb");
        if (!f) Fail("writing the search file");
        for (size_t i = 0; i < megabytes; ++i) std::fwrite(block.data(), 1, block.size(), f);
        // The marker appears nowhere else in the file, so neither side can stop early.
        std::fputs("Version 3.0.11 final marker", f);
        std::fclose(f);
    }
    ActionRecord* r = Rec(If, "C:\\BIG.TXT");
    r->SourcePath = DuplicateText("Version 3.0.11 final marker");
    auto t = Clock::now();
    if (!FileContainsText(r)) Fail("FileContainsText");
    *ours = Since(t);
    // grep exits with 0 only if some line matched, so the check below also proves the hit. The
    // time includes starting the shell and grep.
    const std::string command = "grep -c -F 'Version 3.0.11 final marker' '" + host + "' > /dev/null";
    t = Clock::now();
    if (std::system(command.c_str()) != 0) Fail("grep");
    *grep = Since(t);
    std::filesystem::remove(host);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The quick run has 10 keys and 1,000 updates, the full one 100 keys and 10,000 updates.
    const int keys = quick ? 10 : 100, perKey = 100, updates = keys * perKey;
    const size_t megabytes = quick ? 10 : 100;
    // mkdtemp writes the final name over the X characters, so this must be an array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/registry_actions_bench.XXXXXX";
    if (!mkdtemp(pattern)) Fail("mkdtemp");
    const std::string root = pattern;
    MachineOptions options;
    bool existed = false;
    std::string error;
    if (!InitMachine(root + "/machine", options, &existed, &error)) Fail(error.c_str());
    SetMachinePrefix(root + "/machine");
    SilentMode = 1;

    const double treeOurs = DeleteAndRestoreTree(keys, perKey);
    // Needs the tree that the previous call has restored, as it opens Key0.
    const double valuesOurs = SetValuesSavingOld(updates);
    CloseRegistryDatabase();
    double treeRef = 0, valuesRef = 0;
    SqliteReference(root + "/plain.db", keys, perKey, updates, &treeRef, &valuesRef);
    double searchOurs = 0, searchGrep = 0;
    SearchText(megabytes, &searchOurs, &searchGrep);

    std::printf("%-58s %9s %9s %7s\n", "", "ours s", "ref s", "ratio");
    std::printf("%-58s %9.3f %9.3f %7.2f\n", "DeleteRegistryKeyTree + restore vs sqlite3 DELETE+INSERT", treeOurs,
                treeRef, treeRef / treeOurs);
    std::printf("%-58s %9.3f %9.3f %7.2f\n", "SetRegistryValue saving old vs sqlite3 SELECT+UPDATE", valuesOurs,
                valuesRef, valuesRef / valuesOurs);
    std::printf("%-58s %9.3f %9.3f %7.2f\n", "FileContainsText vs grep -c -F", searchOurs, searchGrep,
                searchGrep / searchOurs);
    std::printf("(%d keys x %d values, %d updates, %zu MB)\n", keys, perKey, updates, megabytes);
    std::filesystem::remove_all(root);
    return 0;
}
