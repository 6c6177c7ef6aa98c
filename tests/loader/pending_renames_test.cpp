// The boot-time renames already pending on the machine, on NT and on Windows 98.
#include <cstring>
#include <string>
#include <vector>

#include "loader/loader_fixture.h"
#include "platform/process_state.h"
#include "winapi/winapi.h"

using namespace loader_test;
using namespace winapi;

namespace {

// Stores pending renames in the system's own form, reads them back through ReadPendingRenames and
// compares them, in list order, as plain values. The NT tests put raw bytes in a registry value
// with SetValue; the Windows 98 tests swap the machine with UseWindows98 before they write
// WININIT.INI, because the file has to land on the new machine. Renames copies the strings before
// it frees the list, so the compared values stay valid.
struct Rename {
    std::string source;
    std::string destination;  // "<delete>" for a deletion
    int replace;
    bool operator==(const Rename& o) const {
        return source == o.source && destination == o.destination && replace == o.replace;
    }
};

// gtest prints differing lists through this; it has to stand in the namespace of Rename to be
// found.
std::ostream& operator<<(std::ostream& os, const Rename& r) {
    return os << "{" << r.source << " -> " << r.destination << (r.replace ? " replace" : "") << "}";
}

std::vector<Rename> Renames() {
    std::vector<Rename> out;
    // The list is freed with a header that holds it, as a loaded header does.
    PackageHeader* holder = static_cast<PackageHeader*>(HeapAllocZero(sizeof(PackageHeader)));
    holder->PendingRenames = ReadPendingRenames();
    for (PendingRename* p = holder->PendingRenames; p; p = p->Next) {
        EXPECT_EQ(p->Unused, 0u);
        // A null Destination means deletion.
        out.push_back({p->Source, p->Destination ? p->Destination : "<delete>", p->ReplaceExisting});
    }
    FreePackageHeader(holder);
    return out;
}

class PendingRenamesTest : public LoaderTest {
protected:
    // The byte count is data.size(), which leaves out the string's own ending zero, so callers
    // spell out the zeros they want stored.
    void SetValue(DWORD type, const std::string& data) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Session Manager", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "PendingFileRenameOperations", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
    void UseWindows98() {
        delete machine;
        machine = new testing_support::TempMachine({"--os", "win98"});
        OsVersionFlags = 0;
    }
};

TEST_F(PendingRenamesTest, NtPairsWithDeletionsReplacingMovesAndAnOddString) {
    using namespace std::string_literals;
    // Strings pair up as source and destination. An empty destination is a deletion; a leading '!'
    // sets ReplaceExisting and is dropped from the name. The final zero reads as an empty string,
    // so LONE pairs with it.
    SetValue(REG_MULTI_SZ, "\\??\\C:\\T1.TMP\0\\??\\C:\\A.DLL\0"s   // a move
                           "\\??\\C:\\OLD.DLL\0\0"s                // a deletion
                           "\\??\\C:\\T2.TMP\0!\\??\\C:\\B.DLL\0"s  // a replacing move
                           "\\??\\C:\\LONE\0\0"s);                 // an odd string, then the list end
    std::vector<Rename> want = {{"\\??\\C:\\T1.TMP", "\\??\\C:\\A.DLL", 0},
                                {"\\??\\C:\\OLD.DLL", "<delete>", 0},
                                {"\\??\\C:\\T2.TMP", "\\??\\C:\\B.DLL", 1},
                                {"\\??\\C:\\LONE", "<delete>", 0}};
    EXPECT_EQ(Renames(), want);
}

TEST_F(PendingRenamesTest, NtOddCountIgnoresTheLastAndOtherTypesAreIgnored) {
    using namespace std::string_literals;
    // Three strings: A pairs with B, while C has not even an empty string after it and is dropped.
    SetValue(REG_MULTI_SZ, "A\0B\0C"s);
    EXPECT_EQ(Renames(), (std::vector<Rename>{{"A", "B", 0}}));
    SetValue(REG_BINARY, "A\0B\0"s);
    EXPECT_TRUE(Renames().empty());
}

TEST_F(PendingRenamesTest, NtWithoutTheValueIsEmpty) { EXPECT_TRUE(Renames().empty()); }

TEST_F(PendingRenamesTest, Windows98ReadsTheRenameSectionsOfWininit) {
    UseWindows98();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    // Lines read destination=source, the reverse of the registry order. Indented lines, blank ones
    // and those without '=' give nothing but do not end the section. The section name matches in
    // any case, but '[rename] trailing' does not count, so C.DLL is not expected.
    const std::string ini = std::string("[rename]\r\n"
                            "C:\\A.DLL=C:\\A.TMP\r\n"
                            "nul=C:\\GONE.DLL\r\n"
                            "  C:\\INDENTED=C:\\X\r\n"
                            "\r\n"
                            "NO EQUALS SIGN\r\n"
                            "\"C:\\Q=1\"=C:\\Q.TMP\r\n"
                            "[other]\r\n"
                            "C:\\NOT=C:\\THIS\r\n"
                            "[RENAME]\r\n"
                            "C:\\B.DLL=C:\\B.TMP\r\n"
                            "[rename] trailing\r\n"
                            "C:\\C.DLL=C:\\C.TMP\r\n");
    testing_support::WriteHostFile(machine->host("drive_c/WINDOWS/WININIT.INI"), ini);
    std::vector<Rename> want = {{"C:\\A.TMP", "C:\\A.DLL", 0},
                                {"C:\\GONE.DLL", "<delete>", 0},
                                {"C:\\Q.TMP", "\"C:\\Q=1\"", 0},
                                {"C:\\B.TMP", "C:\\B.DLL", 0}};
    EXPECT_EQ(Renames(), want);
}

// Line one has no '=' outside quotes and gives nothing; line three splits normally because the
// second line closed the quote.
TEST_F(PendingRenamesTest, Windows98QuoteStateRunsOnAcrossLines) {
    UseWindows98();
    testing_support::WriteHostFile(machine->host("drive_c/WINDOWS/WININIT.INI"),
                                   "[rename]\r\n\"C:\\OPEN=1\r\nC:\\X=2\"=C:\\Y\r\nC:\\Z=C:\\W\r\n");
    // The first line's quote stays open into the second line: its first '=' is inside
    // the quotes, the second one splits it.
    std::vector<Rename> want = {{"C:\\Y", "C:\\X=2\"", 0}, {"C:\\W", "C:\\Z", 0}};
    EXPECT_EQ(Renames(), want);
}

TEST_F(PendingRenamesTest, Windows98WithoutWininitIsEmpty) {
    UseWindows98();
    EXPECT_TRUE(Renames().empty());
}

}  // namespace
