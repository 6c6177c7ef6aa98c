// Stand-in for the systems-management status report until the status actions are
// built: the report goes to standard error. To be replaced.
#include <cstdio>

#include "platform/process_state.h"
#include "ui/ui.h"

void ReportStatus(const ActionRecord*, int code, const char* text) {
    if (SmsMode) std::fprintf(stderr, "status %d: %s\n", code, text ? text : "");
}
