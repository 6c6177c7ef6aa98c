/*
 * Builds description files item by item on a temporary machine and runs the real loader on them. A
 * test fills HeaderFields, WriteDescription turns them into a sealed file, and Load returns the
 * record list and remembers it for TearDown to free. A fatal report becomes an exception through
 * the handler set in SetUp, and LoadExpectingFatal hands it to the test as a value. Loader and
 * fixture share process-wide state such as OpenDescriptionHandle and UninstallMode, so each test
 * starts from the values SetUp gives them.
 */
#include "loader/loader_fixture.h"

#include <cstring>
#include <set>

#include "description/container.h"
#include "platform/process_state.h"
#include "ui/ui.h"
#include "winapi/winapi.h"

using namespace winapi;

namespace loader_test {

namespace {

// Throwing leaves the loader at the point of the report and lets the test go on. A null text
// becomes "", since a std::string cannot be built from null.
void ThrowFatal(int exitCode, const char* text) { throw FatalReport{exitCode, text ? text : ""}; }

// The format matters for strings alone; bytes and 32-bit values are written the same way in each.
void WriteItem(BufferedFile* f, const Item& item, uint32_t version) {
    switch (item.kind) {
    case Item::Byte: WriteDescriptionByte(f, static_cast<BYTE>(item.value)); break;
    case Item::U32: WriteDescriptionU32(f, item.value); break;
    case Item::Str:
        ASSERT_EQ(WriteDescriptionBytesForVersion(f, item.text.data(), static_cast<DWORD>(item.text.size()),
                                                  version),
                  1);
        break;
    }
}

}  // namespace

// Lists the header fields in file order, leaving out those the format lacks. The reader finds
// fields by position, so an item added or moved here shifts everything after it.
std::vector<Item> HeaderItems(const HeaderFields& h) {
    const uint32_t v = h.version;
    std::vector<Item> items = {B(h.match), B('U'), B('B'), B('3'), B('R'), B('9'), B('6')};
    if (v >= 0x20107) items.push_back(B(static_cast<BYTE>(h.restore)));
    items.push_back(S("builder"));
    items.push_back(S(h.productName));
    if (v >= 0x20002) items.push_back(S(h.productTitle));
    items.push_back(S(h.productVersion));
    items.push_back(S(h.packageName));
    items.push_back(S("Description"));
    items.push_back(S("Display"));
    items.push_back(S("Text4"));
    items.push_back(S("1.0"));
    items.push_back(S(h.kindWord));
    items.push_back(S("2026-01-01"));
    items.push_back(S("Main"));
    items.push_back(S("Text2"));
    if (v >= 0x2010A) items.push_back(S(h.uninstallKey));
    // Per table: format 0x30000 gives A0 to A7, B0 to B7 and C0 to C7, 24 strings; from 0x30001 on
    // there are 192.
    const int stored = v >= 0x30001 ? 64 : 8;
    for (char table : {'A', 'B', 'C'})
        for (int i = 0; i < stored; ++i) items.push_back(S(std::string(1, table) + std::to_string(i)));
    // The number of running-program entries; three strings follow for each.
    items.push_back(B(2));
    for (const char* t : {"Tracer*", "QFTracer", "Tracer", "*", "Notepad", "Notepad"}) items.push_back(S(t));
    return items;
}

// Parameters are filled in at run time, so only the text before the first '%' is compared: for
// "Cannot read %s" the first 12 characters.
bool IsReportOf(const FatalReport& report, uint32_t id) {
    const std::string text = LoadMessageText(id);
    const size_t placeholder = text.find('%');
    if (placeholder == std::string::npos) return report.text == text;
    // A message that starts with its placeholder leaves nothing to compare and counts as no match.
    return placeholder > 0 && report.text.compare(0, placeholder, text, 0, placeholder) == 0;
}

void LoaderTest::SetUp() {
    machine = new testing_support::TempMachine();
    FatalReportHandler = ThrowFatal;
    SilentMode = 0;
    UninstallMode = 0;
    MendkitPackage = 0;
    StubSize = 0;
    ModulePath[0] = 0;
    DescriptionBase = 0;
    DescriptionFileName[0] = 0;
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
}

void LoaderTest::TearDown() {
    // The lists and their headers (a merged load shares the header of an earlier one).
    std::set<PackageHeader*> headers;
    for (ActionRecord* first : loaded_) {
        // Collected before the list is freed, because the pointer is read from its first record.
        // The set lets a shared header be freed once.
        headers.insert(first->Header);
        FreeRecordList(first);
    }
    loaded_.clear();
    for (PackageHeader* header : headers) FreePackageHeader(header);
    // Still set when a test stopped between opening and closing a file.
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    FatalReportHandler = nullptr;
    UninstallMode = 0;
    SilentMode = 0;
    delete machine;
    machine = nullptr;
}

std::string LoaderTest::HostPath(const std::string& name) const { return machine->host("drive_c/" + name); }
std::string LoaderTest::WinPath(const std::string& name) const { return "C:\\" + name; }

// A failed ASSERT in here returns from this function alone; the calling test runs on, marked as
// failed.
void LoaderTest::WriteDescription(const std::string& name, const HeaderFields& header, const std::vector<Item>& records,
                                  bool terminate, uint32_t gap) {
    BufferedFile* f = OpenBufferedFile(WinPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_BUFFERED_FILE);
    const uint32_t v = header.version;
    DescriptionBase = 0;
    WriteDescriptionTextHeader(f, header.kind == 'U' ? UninstallationKindText : InstallationKindText);
    WriteDescriptionBytesForVersion(f, "QFSetwrightPackage", 18, 0);
    WriteDescriptionByte(f, static_cast<BYTE>(header.kind));
    // Three bytes, highest first: 0x2010A is stored as 02 01 0A.
    WriteDescriptionByte(f, static_cast<BYTE>(v >> 16));
    WriteDescriptionByte(f, static_cast<BYTE>(v >> 8));
    WriteDescriptionByte(f, static_cast<BYTE>(v));
    // The offset counts its own four bytes and the gap: at position 100 with a gap of 37 the
    // fields start at 141.
    const DWORD fields = TellDescription() + 4 + gap;
    WriteDescriptionU32(f, fields);
    for (uint32_t i = 0; i < gap; ++i) WriteDescriptionByte(f, 0xA5);
    SeekDescription(f, fields);
    for (const Item& item : HeaderItems(header)) WriteItem(f, item, v);
    for (const Item& item : records) WriteItem(f, item, v);
    if (terminate) WriteDescriptionByte(f, 0);
    ASSERT_EQ(SealDescription(f), 1);
    ASSERT_TRUE(CloseBufferedFile(f));
}

// When the loader throws, the lines after the call are skipped, so the handle stays open for
// LoadExpectingFatal or TearDown to close.
ActionRecord* LoaderTest::Load(const std::string& name, PackageHeader* existing, char origin) {
    OpenDescriptionHandle = OpenBufferedFile(WinPath(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(OpenDescriptionHandle, INVALID_BUFFERED_FILE);
    ActionRecord* first = LoadDescription(OpenDescriptionHandle, existing, origin);
    if (first) loaded_.push_back(first);
    // Tested again because the handle is global and may have been reset during the load.
    if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
    OpenDescriptionHandle = INVALID_BUFFERED_FILE;
    return first;
}

FatalReport LoaderTest::LoadExpectingFatal(const std::string& name, PackageHeader* existing) {
    try {
        Load(name, existing);
    } catch (const FatalReport& report) {
        // The report would have ended the process: what the load left open is closed.
        if (OpenDescriptionHandle != INVALID_BUFFERED_FILE) CloseBufferedFile(OpenDescriptionHandle);
        OpenDescriptionHandle = INVALID_BUFFERED_FILE;
        return report;
    }
    ADD_FAILURE() << "the load of " << name << " ended without a fatal report";
    // Exit code -1 cannot pass for the 2 that the tests expect.
    return {-1, ""};
}

// The pointers still belong to the list and are valid until TearDown frees it.
std::vector<ActionRecord*> LoaderTest::ToVector(ActionRecord* first) {
    std::vector<ActionRecord*> v;
    for (ActionRecord* r = first; r; r = r->Next) v.push_back(r);
    return v;
}

}  // namespace loader_test
