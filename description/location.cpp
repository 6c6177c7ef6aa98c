// Interim product and component location, until the registry search along the location
// templates is built: a component must already have its root folder (the two system
// components, or one set by the caller); a record of any other component ends the run
// with the message that the product is missing. The run log says that this is the
// interim form.
#include "description/records.h"
#include "platform/run_log.h"
#include "ui/ui.h"

ActionRecord* LocateComponents(ActionRecord* list) {
    LogLine("component location (interim form): components keep the folders they already have");
    for (ActionRecord* r = list; r; r = r->Next) {
        Component* c = r->Component;
        if (!c || c->Absent || (c->RootFolder && c->RootFolder[0])) continue;
        const PackageHeader* h = r->Header;
        const char* version = c->Version ? c->Version : (h && h->ProductVersion ? h->ProductVersion : "");
        const char* product = h && h->ProductTitle ? h->ProductTitle : (h ? h->ProductName : nullptr);
        LogLine("component location (interim): component '%s' has no root folder", c->Name ? c->Name : "");
        ReportFatalError(LoadMessageText(11011), reinterpret_cast<intptr_t>(version),
                         reinterpret_cast<intptr_t>(product ? product : ""), 0);
    }
    return list;
}
