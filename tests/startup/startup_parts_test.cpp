// The pieces of the start-up subsystem in-process: the child number, the write-backs into
// a parent's block, the blocks themselves, the folder-tree deletion, the OS flags, the
// installation lock, the restart of the machine and the exit clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process_state.h"
#include "platform/shared_blocks.h"
#include "startup/lock_marker.h"
#include "startup/startup.h"
#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::TempMachine;

namespace {

// ---------------------------------------------------------------- child number

struct NumberCase {
    const char* text;
    DWORD value;
};

TEST(ChildNumber, BaseFollowsThePrefixAndParsingStopsAtTheFirstMisfit) {
    // 02322 is octal, 2*512 + 3*64 + 2*8 + 2 = 1234, and 0x4D2 is 4*256 + 13*16 + 2, the same
    // number. In "0789" the leading 0 chooses octal, 7 is taken and 8 ends the number, so the
    // result is 7. A value above 32 bits becomes 0xFFFFFFFF instead of wrapping.
    const NumberCase cases[] = {
        {"1234", 1234},        {"0x4D2", 1234},  {"0X4d2", 1234}, {"02322", 1234},
        {"1234v2", 1234},      {"0x4D2g", 1234}, {"0789", 7},     {"0x", 0},
        {"", 0},               {"abc", 0},       {"0", 0},        {"4294967295", 0xFFFFFFFFu},
        {"99999999999", 0xFFFFFFFFu},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(ParseChildNumber(c.text), c.value) << c.text;
}

TEST(ChildNumber, BlockNameCarriesTheNumberInSignedDecimal) {
    char name[64];
    FormatChildRequestName(ParseChildNumber("0x4D2"), name, sizeof name);
    EXPECT_STREQ(name, "/SHAREMEM/QFSETWRIGHT/SW1234");
    // 0xFFFFFFFE lies above the signed range and is printed as 4294967294 - 4294967296 = -2. Both
    // sides must form the name in the same way, or the child will not find its parent's block.
    FormatChildRequestName(0xFFFFFFFEu, name, sizeof name);
    EXPECT_STREQ(name, "/SHAREMEM/QFSETWRIGHT/SW-2");
}

// ---------------------------------------------------------------- write-backs

// A parent's block in plain memory, made the live view (and the private copy) of this
// process for the length of a test.
class WriteBack : public ::testing::Test {
protected:
    // Zeroes both buffers and points the program's globals at them. One test calls this again
    // between its rows, so it must remain usable more than once in a test.
    void SetUp() override {
        block.assign(ChildRequestBlockSize, 0);
        copy.assign(ChildRequestBlockSize, 0);
        ChildRequestView = block.data();
        ChildRequestCopy = copy.data();
    }
    // The vectors own the memory, so the globals are cleared and not freed. Left set, they would
    // point at released memory in the next test.
    void TearDown() override {
        ChildRequestView = nullptr;
        ChildRequestCopy = nullptr;
    }
    // The protocol goes into the live block and the command into the private copy, because the
    // report functions take each from that place. Written to the other buffer, the values would
    // read as 0.
    void Set(DWORD protocol, DWORD command) {
        WriteBlockDword(block.data(), RequestProtocolOffset, protocol);
        WriteBlockDword(copy.data(), RequestCommandOffset, command);
    }
    // Reads up to the first NUL; a field that was not written gives an empty text because SetUp
    // zeroed the block.
    std::string Field(DWORD offset) const { return reinterpret_cast<const char*>(block.data() + offset); }
    std::string FailureText() const { return Field(RequestFailureTextOffset); }

    TempMachine machine;
    std::vector<BYTE> block, copy;
};

TEST_F(WriteBack, FailureTextNeedsProtocolThreeAndGetsCarriageReturns) {
    Set(2, RequestInstall);
    ReportChildFailureText("first\nsecond", true);
    EXPECT_EQ(FailureText(), "");
    // With protocol 3 each line feed is stored as CR LF, so the 13 characters of the text below
    // become 15 bytes.
    Set(3, RequestInstall);
    ReportChildFailureText("first\n\nsecond", true);
    EXPECT_EQ(FailureText(), "first\r\n\r\nsecond");
}

TEST_F(WriteBack, FirstFailureStaysUnlessTheReportReplacesIt) {
    Set(3, RequestInstall);
    // With false a report fills the field only while it is empty; with true it overwrites what is
    // there.
    ReportChildFailureText("first failure", false);
    ReportChildFailureText("second failure", false);
    EXPECT_EQ(FailureText(), "first failure");
    ReportChildFailureText("usage error", true);
    EXPECT_EQ(FailureText(), "usage error");
}

TEST_F(WriteBack, FailureTextIsCutBeforeWhatDoesNotFitIn1023Bytes) {
    Set(3, RequestInstall);
    struct Case {
        std::string text;
        std::string stored;
    };
    // With its NUL the text may take 1024 bytes. 1021 + 2 makes 1023 and fits; 1022 + 2 makes
    // 1024, so the break is dropped whole, and the z after it is dropped too although one byte is
    // still free.
    const std::string a1021(1021, 'a'), a1022(1022, 'a'), a1023(1023, 'a');
    const Case cases[] = {
        {a1021 + "\n", a1021 + "\r\n"},  // the line break fits exactly
        {a1022 + "\nz", a1022},          // CR LF would need 1024 bytes
        {a1023 + "z", a1023},
    };
    for (const Case& c : cases) {
        // The true is needed for the rows to be independent; with false the text of the first row
        // would stay for all of them.
        ReportChildFailureText(c.text.c_str(), true);
        EXPECT_EQ(FailureText(), c.stored) << c.text.size();
    }
}

TEST_F(WriteBack, DoubleByteCharactersAreCopiedWholeOrNotAtAll) {
    // Hides the fixture's machine for this test, so that 0x95 is the lead byte of a two-byte
    // character under code page 932.
    TempMachine machine({"--codepage", "932"});
    Set(3, RequestInstall);
    // 0x95 0x5C: a double-byte character whose trail byte is a backslash.
    const std::string kanji = "\x95\x5C";
    // 1021 + 2 fills the 1023 bytes exactly, which leaves no room for the line break at the end.
    ReportChildFailureText((std::string(1021, 'a') + kanji + "\n").c_str(), true);
    EXPECT_EQ(FailureText(), std::string(1021, 'a') + kanji);
    // Only one byte is free after 1022, so the character is left out as a whole; a lone lead byte
    // would swallow the byte that follows it.
    ReportChildFailureText((std::string(1022, 'a') + kanji).c_str(), true);
    EXPECT_EQ(FailureText(), std::string(1022, 'a'));
}

TEST_F(WriteBack, ProgressOnlyForInstallRequestsTitleFromProtocolTwo) {
    struct Case {
        DWORD protocol, command;
        bool progress, title;
    };
    // The two fields have separate conditions: progress depends on the command, the title on the
    // protocol. A DLL call with protocol 3 therefore gets a title but no progress, and an install
    // with protocol 1 the reverse.
    const Case cases[] = {
        {3, RequestInstall, true, true},
        {3, RequestInstallSilent, true, true},
        {3, RequestCallDll, false, true},
        {2, RequestInstall, true, true},
        {1, RequestInstall, true, false},
    };
    for (const Case& c : cases) {
        // Clears what the row before wrote. Otherwise the DLL-call row would find the 40 and 120
        // of the silent install and fail.
        SetUp();
        Set(c.protocol, c.command);
        ReportChildProgress(40, 120);
        // 300 characters are more than the title field holds; 255 of them are kept, followed by
        // the NUL.
        ReportChildPackageTitle(std::string(300, 'T').c_str());
        EXPECT_EQ(ReadBlockDword(block.data(), RequestProgressPositionOffset), c.progress ? 40u : 0u);
        EXPECT_EQ(ReadBlockDword(block.data(), RequestProgressRangeOffset), c.progress ? 120u : 0u);
        EXPECT_EQ(Field(RequestPackageTitleOffset), c.title ? std::string(255, 'T') : "");
    }
}

TEST_F(WriteBack, NothingIsWrittenWithoutTheLiveView) {
    Set(3, RequestInstall);
    // The private copy still says install, so it is the missing view alone that must stop the
    // three reports.
    ChildRequestView = nullptr;
    ReportChildProgress(1, 2);
    ReportChildPackageTitle("title");
    ReportChildFailureText("failure", true);
    // Compares the whole block with one that holds just the protocol number, so a stray write at
    // any offset shows up.
    EXPECT_EQ(block, std::vector<BYTE>([&] {
                  std::vector<BYTE> expected(ChildRequestBlockSize, 0);
                  WriteBlockDword(expected.data(), RequestProtocolOffset, 3);
                  return expected;
              }()));
}

// ---------------------------------------------------------------- the blocks

class Blocks : public ::testing::Test {
protected:
    // OpenChildRequestBlock leaves the copy on the heap, so it is freed here. Setting the pointer
    // to null lets a test call this between rounds without a double free when the framework calls
    // it again at the end.
    void TearDown() override {
        ReleaseChildRequestView();
        ReleasePackStateBlock();
        if (ChildRequestCopy) HeapFreeBlock(ChildRequestCopy);
        ChildRequestCopy = nullptr;
    }
    TempMachine machine;
};

TEST_F(Blocks, RequestBlockIsCopiedWithItsTextsEndedAndKeptLiveOnlyWhenAsked) {
    char name[64];
    FormatChildRequestName(4242, name, sizeof name);
    // The test plays the parent: it creates the block under the name that the child derives from
    // 4242, and keeps the mapping open until the end so that the block lives through both rounds.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, ChildRequestBlockSize, name);
    ASSERT_NE(mapping, nullptr);
    BYTE* parent = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(parent, nullptr);
    WriteBlockDword(parent, RequestCommandOffset, RequestInstall);
    WriteBlockText(parent, RequestTextSlotsOffset, 255, "Product\\1.0");
    // Slot 1 filled to its last byte without a NUL.
    std::memset(parent + RequestTextSlotsOffset + RequestTextSlotSize, 'x', RequestTextSlotSize);

    for (bool live : {false, true}) {
        ASSERT_TRUE(OpenChildRequestBlock(4242, live));
        EXPECT_EQ(ChildRequestCommand(), RequestInstall);
        EXPECT_STREQ(ChildRequestText(0), "Product\\1.0");
        // The slot came without a NUL, so the copy must have put one in its last byte; otherwise
        // the text would run on into the next slot.
        EXPECT_EQ(std::string(ChildRequestText(1)), std::string(255, 'x'));
        EXPECT_EQ(ChildRequestView != nullptr, live);
        if (live) {
            // The live view is the parent's block.
            WriteBlockDword(ChildRequestView, RequestProgressPositionOffset, 77);
            EXPECT_EQ(ReadBlockDword(parent, RequestProgressPositionOffset), 77u);
        }
        // Ends the round by hand, so that the next one does not start with the view and copy of
        // this one.
        TearDown();
    }
    // No block has the number 4243. The copy was null after the last round, so a pointer found
    // below would be left over from the failed opening.
    EXPECT_FALSE(OpenChildRequestBlock(4243, true));
    EXPECT_EQ(ChildRequestCopy, nullptr);
    UnmapViewOfFile(parent);
    CloseHandle(mapping);
}

TEST_F(Blocks, RequestBlockSmallerThanItsLayoutCountsAsAbsent) {
    char name[64];
    FormatChildRequestName(4244, name, sizeof name);
    // 4096 bytes are less than the request layout takes. The opening must be refused before the
    // copy is made, since copying the whole layout would read past the end of the mapping.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    ASSERT_NE(mapping, nullptr);
    EXPECT_FALSE(OpenChildRequestBlock(4244, true));
    EXPECT_EQ(ChildRequestCopy, nullptr);
    EXPECT_EQ(ChildRequestView, nullptr);
    CloseHandle(mapping);
}

TEST_F(Blocks, PackStateIsMadeByTheFirstInstanceOnly) {
    CreatePackStateBlock("C:\\KITS\\Setwright.exe");
    ASSERT_NE(PackStateView, nullptr);
    // A second handle and view, opened by name as another process would do it, so the checks read
    // the shared block itself and not the creator's pointer.
    HANDLE other = OpenFileMappingA(FILE_MAP_READ, FALSE, PackStateBlockName);
    ASSERT_NE(other, nullptr);
    const BYTE* seen = static_cast<const BYTE*>(MapViewOfFile(other, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(ReadBlockDword(seen, 0), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen + PackStateVersionOffset), "3.0.11");
    EXPECT_STREQ(reinterpret_cast<const char*>(seen + PackStateModulePathOffset), "C:\\KITS\\Setwright.exe");

    // Of the 80 nines 63 are kept, which with the NUL makes a field of 64 bytes.
    PackStateSetPackage("Kit", std::string(80, '9').c_str(), "Product");
    PackStateSetProgress(3, 10, 50, 100, "upper", nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen + PackStatePackageVersionOffset), std::string(63, '9').c_str());
    EXPECT_STREQ(reinterpret_cast<const char*>(seen + PackStateCurrentTitleOffset), "Kit");
    EXPECT_EQ(ReadBlockDword(seen, PackStateLowerRangeOffset), 100u);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen + PackStateUpperTextOffset), "upper");

    // An inner instance sees the block and leaves it alone.
    BYTE* const mine = PackStateView;
    // With its view and handle set aside, this process looks like one that has no block yet, while
    // the named block goes on existing through them.
    PackStateView = nullptr;
    HANDLE mineMapping = PackStateMapping;
    PackStateMapping = nullptr;
    CreatePackStateBlock("C:\\INNER.EXE");
    EXPECT_EQ(PackStateView, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(seen + PackStateModulePathOffset), "C:\\KITS\\Setwright.exe");
    // Put back so that TearDown releases the original view and mapping; otherwise both would leak
    // and the name would stay taken.
    PackStateView = mine;
    PackStateMapping = mineMapping;
    UnmapViewOfFile(seen);
    CloseHandle(other);
}

// ---------------------------------------------------------------- folder tree

std::string Host(const char* windowsPath) { return WindowsToHostPath(windowsPath); }

// An ASSERT here leaves just this helper, not the calling test, which goes on with its next step.
void MakeFile(const char* windowsPath, bool readOnly) {
    testing_support::WriteHostFile(Host(windowsPath), "data");
    if (readOnly) {
        ASSERT_TRUE(SetFileAttributesA(windowsPath, FILE_ATTRIBUTE_READONLY));
    }
}

TEST(FolderTree, EverythingGoesButWhatALinkPointsTo) {
    TempMachine machine;
    ASSERT_TRUE(CreateDirectoryA("C:\\OUTSIDE", nullptr));
    // Made read-only as a tripwire: a deletion that followed one of the links would either remove
    // the file or clear this attribute, and the exact comparison at the end notices both.
    MakeFile("C:\\OUTSIDE\\keep.txt", true);
    ASSERT_TRUE(CreateDirectoryA("C:\\TREE", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\TREE\\Sub", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\TREE\\Sub\\Deeper", nullptr));
    MakeFile("C:\\TREE\\a.txt", false);
    MakeFile("C:\\TREE\\Sub\\locked.txt", true);
    MakeFile("C:\\TREE\\Sub\\Deeper\\b.txt", false);
    // Marks the folder after its contents are in place; the deletion then has to cope with a
    // read-only folder as well as a read-only file.
    ASSERT_TRUE(SetFileAttributesA("C:\\TREE\\Sub", FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(symlink(Host("C:\\OUTSIDE").c_str(), (Host("C:\\TREE") + "/folderlink").c_str()), 0);
    ASSERT_EQ(symlink(Host("C:\\OUTSIDE\\keep.txt").c_str(), (Host("C:\\TREE") + "/filelink").c_str()), 0);

    DeleteFolderTree("C:\\TREE");

    EXPECT_EQ(GetFileAttributesA("C:\\TREE"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("C:\\OUTSIDE\\keep.txt"), FILE_ATTRIBUTE_READONLY);
    DeleteFolderTree("C:\\NOWHERE");  // nothing to do, nothing reported
}

// ---------------------------------------------------------------- OS flags

TEST(OsVersion, OneFamilyBitAndOneLanguageBit) {
    struct Case {
        const char* os;
        int japanese;
        DWORD flags;
    };
    // The low bits name the family, 0x01, 0x02, 0x04 or 0x08, and 0x10 or 0x20 the language.
    // Japanese NT 5 is 0x08 + 0x10 = 0x18, and the same system in another language 0x08 + 0x20 =
    // 0x28.
    const Case cases[] = {
        {"win95", 0, 0x21}, {"win98", 0, 0x22}, {"nt4", 0, 0x24}, {"nt5", 0, 0x28}, {"nt5", 1, 0x18},
    };
    for (const Case& c : cases) {
        TempMachine machine({"--os", c.os});
        // DetectOsVersion takes the language from this global, so it must be set before the call.
        // It is reset after the loop because later tests share the process.
        JapaneseUi = c.japanese;
        EXPECT_EQ(DetectOsVersion(), c.flags) << c.os;
    }
    JapaneseUi = 0;
}

// ---------------------------------------------------------------- installation lock

TEST(InstallationLock, MarkerKeyOfAFixedClassIdentifier) {
    TempMachine machine;
    EXPECT_STREQ(LockMarkerKey(), "CLSID\\{5A3C91E7-2B6D-4f1a-9C82-3E71D0A4B5C6}\\MiscStatus");
    EXPECT_FALSE(InstallationLocked());
    // Called twice on purpose: a marker that already exists must do no harm, and the single
    // deletion further down must still clear it.
    CreateLockMarker();
    CreateLockMarker();
    EXPECT_TRUE(InstallationLocked());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, LockMarkerKey(), 0, KEY_READ, &key), 0);
    char keyClass[64] = "";
    // Goes in as the size of the buffer and is overwritten with the length of the class name.
    DWORD classSize = sizeof keyClass;
    ASSERT_EQ(RegQueryInfoKeyA(key, keyClass, &classSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(keyClass, "QFSetwright");
    RegCloseKey(key);

    DeleteLockMarker();
    EXPECT_FALSE(InstallationLocked());
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID\\{5A3C91E7-2B6D-4f1a-9C82-3E71D0A4B5C6}", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
}

// ---------------------------------------------------------------- restart and exit clean-up

TEST(Restart, RebootCarriesOutThePendingRenamesLogoffDoesNot) {
    TempMachine machine;
    MakeFile("C:\\old.txt", false);
    // The delayed move is merely noted down; the file keeps its old name until a restart carries
    // the move out.
    ASSERT_TRUE(MoveFileExA("C:\\old.txt", "C:\\new.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
    EXPECT_NE(GetFileAttributesA("C:\\old.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(GetFileAttributesA("C:\\old.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("C:\\new.txt"), INVALID_FILE_ATTRIBUTES);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges{};
    // The name is in lower case to show that the lookup ignores case.
    ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "seshutdownprivilege", &privileges.Privileges[0].Luid));
    EXPECT_EQ(privileges.Privileges[0].Luid.LowPart, 19u);
    privileges.PrivilegeCount = 1;
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(token));
    LUID luid;
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
}

TEST(ExitCleanupRun, RestartComesAfterTheTemporaryFolderIsGoneAndOnlyOnce) {
    TempMachine machine;
    ASSERT_TRUE(CreateDirectoryA("C:\\WINDOWS\\TEMP\\swtest", nullptr));
    MakeFile("C:\\WINDOWS\\TEMP\\swtest\\inside.txt", true);
    // The control for this test: its pending rename must succeed, which proves that a restart took
    // place at all.
    MakeFile("C:\\outside.txt", false);
    // A rename of a file in the temporary folder can only happen if the restart came first.
    ASSERT_TRUE(MoveFileExA("C:\\WINDOWS\\TEMP\\swtest\\inside.txt", "C:\\rescued.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\outside.txt", "C:\\moved.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    // Sets by hand the state that a run would leave for ExitCleanup. TempFolder is the program's
    // global path buffer here, not the helper class of the same name in testing_support.
    std::strcpy(TempFolder, "C:\\WINDOWS\\TEMP\\swtest");
    OsVersionFlags = 0x28;
    RebootRequired = 1;

    ExitCleanup();

    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\TEMP\\swtest"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("C:\\rescued.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA("C:\\moved.txt"), INVALID_FILE_ATTRIBUTES);
    // The emptied path and the cleared flag are what keep a second call from deleting or
    // restarting again.
    EXPECT_EQ(TempFolder[0], 0);
    EXPECT_EQ(RebootRequired, 0);

    // A second run finds nothing: a rename scheduled now stays pending.
    MakeFile("C:\\later.txt", false);
    ASSERT_TRUE(MoveFileExA("C:\\later.txt", "C:\\later2.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    ExitCleanup();
    EXPECT_NE(GetFileAttributesA("C:\\later.txt"), INVALID_FILE_ATTRIBUTES);
    OsVersionFlags = 0;
}

}  // namespace
