// Interim uninstall data writer, until the full one is merged: every record outside
// Scope 'N' in its 3.0.2 form, the end byte, the seal.
#include "description/container.h"
#include "description/records.h"
#include "platform/run_log.h"

int WriteUninstallRecords(BufferedFile* file, ActionRecord* first) {
    LogLine("uninstall data writer (interim form)");
    for (ActionRecord* r = first; r; r = r->Next) {
        if (r->Scope == 'N') continue;
        if (!WriteRecordFields(file, r, NewestFormatVersion)) return UninstallRecordRefused;
    }
    if (!WriteDescriptionByte(file, 0)) return UninstallDataWriteFailed;
    return SealDescription(file) ? UninstallDataWritten : UninstallDataWriteFailed;
}
