// The status report to a systems-management agent: one call of "InstallStatusMIF" in the
// agent's library, only in SmsMode. A machine without the agent gets no report.
#include <cstring>
#include <string>

#include "description/records.h"
#include "platform/process_state.h"
#include "platform/run_log.h"
#include "ui/ui.h"
#include "winapi/modules.h"

using namespace winapi;

namespace {

using InstallStatusMifProc = BOOL (*)(LPSTR fileName, LPSTR manufacturer, LPSTR product, LPSTR version, LPSTR locale,
                                      LPSTR serialNumber, LPSTR description, BOOL success);

// The program file's name without folder and extension.
std::string ProgramBaseName() {
    std::string name = ModulePath;
    size_t slash = name.find_last_of("\\/:");
    // The folder goes first so that a dot in it cannot be taken for the extension's:
    // "C:\app.v2\setup" gives "setup".
    if (slash != std::string::npos) name.erase(0, slash + 1);
    size_t dot = name.rfind('.');
    // Only the last dot counts, so "setup.v2.exe" gives "setup.v2"; a leading dot is kept, since
    // cutting there would leave an empty name.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace

void ReportStatus(const ActionRecord* record, int code, const char* text) {
    if (!SmsMode) return;
    HMODULE library = LoadLibraryA("ismif32.dll");
    if (!library) {
        LogLine("status report %d not made: no ismif32.dll", code);
        return;
    }
    auto report = reinterpret_cast<InstallStatusMifProc>(GetProcAddress(library, "InstallStatusMIF"));
    if (report) {
        std::string fileName = ProgramBaseName();
        const PackageHeader* header = record ? record->Header : nullptr;
        // The program's name and "1.0.00" stand in only when there is no header; a header with a
        // null field reports an empty text instead.
        std::string product = header ? (header->PackageDescription ? header->PackageDescription : "") : fileName;
        std::string version = header ? (header->PackageVersion ? header->PackageVersion : "") : "1.0.00";
        // Each text is copied into a local string because the agent's function takes non-const
        // pointers, and LoadMessageText's buffer is reused after four further calls.
        std::string manufacturer = "Quillfen", locale = LoadMessageText(13033), serial = "0000";
        std::string description = text ? text : "";
        // Code 0 alone is reported as success.
        report(fileName.data(), manufacturer.data(), product.data(), version.data(), locale.data(), serial.data(),
               description.data(), code == 0);
        LogLine("status report %d made for %s", code, fileName.c_str());
    }
    // The library is released only after the call, as report points into it.
    FreeLibrary(library);
}
