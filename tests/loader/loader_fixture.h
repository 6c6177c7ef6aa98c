// Description files for the loader tests, written item by item through the stream
// operations, so that each test states the exact bytes a format version carries; and
// the capture of fatal reports, which the tests must survive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "description/records.h"
#include "support/test_support.h"

namespace loader_test {

// One stream item of a hand-made description.
struct Item {
    enum Kind { Byte, U32, Str } kind;
    uint32_t value = 0;
    std::string text;
};
inline Item B(uint32_t v) { return {Item::Byte, v, {}}; }
inline Item U(uint32_t v) { return {Item::U32, v, {}}; }
inline Item S(const std::string& t) { return {Item::Str, 0, t}; }

// Header fields of a hand-made package, with the items a version stores.
struct HeaderFields {
    char kind = 'I';
    uint32_t version = 0x30002;
    std::string productName = "Tracer", productTitle = "Quillfen Tracer", productVersion = "5.1";
    std::string packageName = "PKG", kindWord = "Extrakit", uninstallKey = "Tracer 5.1";
    char restore = '-';
    uint32_t match = 0x96;
};

// The header record items for head at its version (magic, kind and version excluded).
std::vector<Item> HeaderItems(const HeaderFields& head);

// A fatal report caught by the hook.
struct FatalReport {
    int exitCode;
    std::string text;
};

// A machine, the hook that turns fatal reports into FatalReport exceptions, and clean
// process state for every test.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host and Windows path of a file in the machine's C:\ drive.
    std::string HostPath(const std::string& name) const;
    std::string WinPath(const std::string& name) const;

    // Writes a description file: text header, magic, kind, version, FieldsOffset (after
    // gap zero bytes), the header items, the record items, and the final 0 unless
    // terminate is false; then seals it. Strings use the length code of the version.
    void WriteDescription(const std::string& name, const HeaderFields& header, const std::vector<Item>& records,
                          bool terminate = true, uint32_t gap = 0);
    // LoadDescription of the file (opened as OpenDescriptionHandle) with origin 'I'. The
    // list and its header are freed when the test ends.
    ActionRecord* Load(const std::string& name, PackageHeader* existing = nullptr, char origin = 'I');
    // The fatal report a load ends with; fails the test when it ends without one.
    FatalReport LoadExpectingFatal(const std::string& name, PackageHeader* existing = nullptr);

    static std::vector<ActionRecord*> ToVector(ActionRecord* first);

    testing_support::TempMachine* machine = nullptr;
    std::vector<ActionRecord*> loaded_;  // every list Load gave
};

// Whether a fatal report shows the text of message id: the whole text, or for a text with
// placeholders, the part before the first of them.
bool IsReportOf(const FatalReport& report, uint32_t id);

}  // namespace loader_test
