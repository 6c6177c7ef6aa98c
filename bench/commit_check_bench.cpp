// Cost per record of the space and conflict check and of the commit, at 10,000, 30,000
// and 100,000 records, side by side in one run: flat figures show that neither walks the
// list again per record (the RestoreFile look-back, the pending renames per staged copy,
// the commit's search for the other copies of a target are one-pass maps).
//  - check: packed installs (in-use and ownership checks, space), RestoreFile records on
//    the same targets, and staged copies judged against one pending rename per ten
//    records and named in their folders;
//  - commit: two staged copies per target (versions 1.0 and 2.0), the newer placed, the
//    older deleted, then the backups deleted.
//
// usage: commit_check_bench [--quick]   (--quick: a tenth of the sizes)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "description/records.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/process_state.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace {

constexpr int FilesPerFolder = 1000;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Run {
    PackageHeader* header;
    Component* component;
};

Run NewRun() {
    ResetBackupNames();
    PackageHeader* h = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    h->ProductName = DuplicateText("Tracer");
    h->ProductTitle = DuplicateText("Quillfen Tracer");
    h->ProductVersionKey = DuplicateText("5.1");
    h->PackageName = DuplicateText("BENCH");
    h->BackupCompression = '9';
    h->UninstallDataMode = 'B';
    h->StagedNameCounter = 0xF000;
    Component* c = FindOrAddComponent(h, "Main");
    c->RootFolder = DuplicateText("C:\\APP");
    CreateDirectoryA("C:\\APP", nullptr);
    return {h, c};
}

ActionRecord* NewRecord(const Run& run, DWORD type, const std::string& data) {
    ActionRecord* r = static_cast<ActionRecord*>(HeapAllocZero(sizeof(ActionRecord)));
    r->Type = type;
    r->Header = run.header;
    r->Component = run.component;
    r->Phase = 'N';
    r->Resolved = 'R';
    r->Origin = 'I';
    r->Data = DuplicateText(data.c_str());
    r->TargetPath = DuplicateText(("C:\\APP\\" + data).c_str());
    return r;
}

std::string FileName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "D%03d\\F%06d.DLL", i / FilesPerFolder, i);
    return name;
}

void MakeFolders(int count) {
    for (int d = 0; d <= count / FilesPerFolder; ++d) {
        char folder[64];
        std::snprintf(folder, sizeof folder, "C:\\APP\\D%03d", d);
        CreateDirectoryA(folder, nullptr);
    }
}

// n records made by make(i), linked in list order, below folders that exist.
template <typename Make>
ActionRecord* MakeList(int n, Make make) {
    MakeFolders(n);
    ActionRecord* first = nullptr;
    ActionRecord** tail = &first;
    for (int i = 0; i < n; ++i) {
        ActionRecord* r = make(i);
        *tail = r;
        tail = &r->Next;
    }
    return first;
}

void PutSmallFile(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, "staged", 6, &written, nullptr);
    CloseHandle(h);
}

// Seconds of one check over n records.
double TimeCheck(int n) {
    BenchMachine machine;
    Run run = NewRun();
    PendingRename* pending = nullptr;
    ActionRecord* first = MakeList(n, [&](int i) {
        const std::string data = FileName(i / 2);
        DWORD type = i % 4 == 0 ? RestoreFile : i % 4 == 3 ? ExtractTempFile : InstallPackedFile;
        ActionRecord* r = NewRecord(run, type, type == ExtractTempFile ? data + ".NEW" : data);
        r->NewSize = 4096;
        r->DataLength = 2048;
        if (type == ExtractTempFile) {
            r->ValueSize = 2;
            r->Text = DuplicateText("1.0");
        }
        if (i % 10 == 0) {
            PendingRename* p = static_cast<PendingRename*>(HeapAllocZero(sizeof(PendingRename)));
            p->Source = DuplicateText(("\\??\\C:\\APP\\" + data + ".OLD").c_str());
            p->Next = pending;
            pending = p;
        }
        return r;
    });
    run.header->PendingRenames = pending;
    auto start = std::chrono::steady_clock::now();
    CheckSpaceAndConflicts(first);
    return Seconds(start);
}

// Seconds of the commit and the deletion of backups over n staged records.
double TimeCommit(int n) {
    BenchMachine machine;
    Run run = NewRun();
    ActionRecord* first = MakeList(n, [&](int i) {
        ActionRecord* r = NewRecord(run, ExtractTempFile, FileName(i / 2));
        r->ValueSize = 1 | 0x2000000;
        r->Text = DuplicateText(i % 2 ? "2.0" : "1.0");
        char temporary[64];
        std::snprintf(temporary, sizeof temporary, "C:\\APP\\D%03d\\S%06d.TMP", i / 2 / FilesPerFolder, i);
        r->Extra[1] = DuplicateText(temporary);
        PutSmallFile(temporary);
        // The targets exist: the commit deletes each before the move.
        if (i % 2 == 0) PutSmallFile(r->TargetPath);
        return r;
    });
    auto start = std::chrono::steady_clock::now();
    if (CommitStagedFiles(first)) std::fprintf(stderr, "commit_check_bench: a copy was not placed\n");
    DeleteBackups(first);
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    SilentMode = 1;
    const int sizes[] = {10000, 30000, 100000};
    double check[3], commit[3];
    for (int i = 0; i < 3; ++i) {
        const int n = quick ? sizes[i] / 10 : sizes[i];
        check[i] = TimeCheck(n) * 1e9 / n;
        commit[i] = TimeCommit(n) * 1e9 / n;
    }
    std::printf("%-28s", "records");
    for (int s : sizes) std::printf("%12d", quick ? s / 10 : s);
    std::printf("%14s\n", "largest/least");
    std::printf("%-28s", "check, ns per record");
    for (double v : check) std::printf("%12.0f", v);
    std::printf("%14.2f\n", check[2] / check[0]);
    std::printf("%-28s", "commit, ns per record");
    for (double v : commit) std::printf("%12.0f", v);
    std::printf("%14.2f\n", commit[2] / commit[0]);
    return 0;
}
