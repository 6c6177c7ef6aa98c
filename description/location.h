// Product and component location: the registry search along a component's location
// template, and the reports that end a run whose product or component is not installed.
// LocateComponents (records.h) drives them for every record list.
#pragma once
#include <string>

#include "description/records.h"
#include "winapi/types.h"

// At most this many installed versions are kept for one component's search.
constexpr int MaxLocationMatches = 32;

// One installed version the search found: its versions, the keys down to its product
// and deepest version key, and its folder.
struct LocationMatch {
    std::string productVersion;
    std::string componentVersion;
    std::string productKey;
    std::string componentKey;
    std::string folder;
};

// The working state of one component's search.
struct LocationSearch {
    winapi::HKEY root;          // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
    std::string productKey;     // the product version key the walk is in (up to 511 characters)
    std::string componentKey;   // the deepest version key the walk is in (up to 511 characters)
    int count;                  // matches, at most MaxLocationMatches
    int levels;                 // bit 0: a product version key was accepted; bit 1: a component one
    LocationMatch matches[MaxLocationMatches];  // oldest first
};

// Walks template (the root prefix already removed) below search->root and adds the
// matches it finds; productVersionFound and componentVersionFound are the versions the
// walk has taken so far (null: none). Non-zero when at least one match was added.
int SearchLocationTemplate(LocationSearch* search, const ActionRecord* record, const char* locationTemplate,
                           const char* productVersionFound, const char* componentVersionFound);

// End the run: the product (the header's ProductVersion of ProductTitle), or the
// record's component of it, is not installed. Exit code 0 in a chained set-up or a
// silent uninstall job, else 2.
[[noreturn]] void ReportProductMissing(const ActionRecord* record);
[[noreturn]] void ReportComponentMissing(const ActionRecord* record);
