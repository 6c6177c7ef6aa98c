// Setwright.exe as the child of a parent instance: the test plays the parent with a
// request block of its own, starts the program with "-sub", and reads the exit code and
// what the child wrote back.
#include <cstring>
#include <string>
#include <vector>

#include "platform/shared_blocks.h"
#include "program_runs.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::CommandResult;

namespace {

constexpr DWORD ParentId = 1234;  // named in the command line as 1234 or 0x4D2

class ChildInstance : public startup_test::ProgramRunTest {
protected:
    void SetUp() override {
        char name[64];
        FormatChildRequestName(ParentId, name, sizeof name);
        mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, ChildRequestBlockSize, name);
        ASSERT_NE(mapping, nullptr);
        block = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override {
        if (block) UnmapViewOfFile(block);
        if (mapping) CloseHandle(mapping);
    }

    // A request as a parent of this program writes it.
    void Request(DWORD command, DWORD protocol) {
        std::memset(block, 0, ChildRequestBlockSize);
        WriteBlockDword(block, RequestCommandOffset, command);
        WriteBlockDword(block, RequestProtocolOffset, protocol);
        WriteBlockDword(block, RequestProgressRangeOffset, 100);
    }
    void Slot(int slot, const std::string& text) {
        WriteBlockText(block, RequestTextSlotsOffset + slot * RequestTextSlotSize, 255, text.c_str());
    }
    std::string FailureText() const { return reinterpret_cast<const char*>(block + RequestFailureTextOffset); }
    bool TempFolderMade() const { return Logged("resource module"); }

    HANDLE mapping = nullptr;
    BYTE* block = nullptr;
};

TEST_F(ChildInstance, DllCallRunsTheFunctionWithItsTextsAndExitsWithItsResult) {
    const std::string dll = HostToWindowsPath(SWTEST_STARTUP_DLL);
    struct Case {
        const char* number;
        const char* function;
        DWORD count;
        std::vector<std::string> texts;
        int status;
        std::string trace;
    };
    const Case cases[] = {
        {"1234", "NoArguments", 0, {}, 9, "none\n"},
        {"0x4D2", "TwoTexts", 2, {"ab", "cde"}, 5, "two ab|cde\n"},
        {"02322", "TenTexts", 10, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 10, "ten 0,1,2,3,4,5,6,7,8,9\n"},
        {"1234", "TwoTexts", 11, {"ab", "cde"}, 253, ""},  // more than ten: nothing is called
        {"1234", "NoSuchFunction", 0, {}, 253, ""},
    };
    for (const Case& c : cases) {
        Request(RequestCallDll, 3);
        WriteBlockDword(block, RequestArgumentCountOffset, c.count);
        for (size_t i = 0; i < c.texts.size(); ++i) Slot(static_cast<int>(i), c.texts[i]);
        Slot(RequestDllPathSlot, dll);
        Slot(RequestFunctionSlot, c.function);
        CommandResult r = Run({"-sub", c.number, "v2"});
        EXPECT_EQ(r.status, c.status) << c.function << " " << c.count;
        EXPECT_EQ(Trace(), c.trace) << c.function;
        // Before the rest of the start-up: no temporary folder, nothing written back.
        EXPECT_FALSE(TempFolderMade());
        EXPECT_EQ(FailureText(), "");
    }

    Request(RequestCallDll, 3);
    Slot(RequestDllPathSlot, "C:\\missing.dll");
    Slot(RequestFunctionSlot, "NoArguments");
    EXPECT_EQ(Run({"-sub", "1234"}).status, 254);
}

TEST_F(ChildInstance, UsageErrorTextGoesBackOnlyThroughALiveViewOfProtocolThree) {
    const std::string written =
        "The parameters for this program are incorrect.\r\n\r\nIf you need to manually install or remove a "
        "Setwright Mendkit or Extrakit, please contact your system administrator, or Tolvane, for assistance.";
    struct Case {
        DWORD protocol;
        bool live;
        std::string text;
    };
    const Case cases[] = {
        {3, true, written},
        {3, false, ""},
        {2, true, ""},
    };
    for (const Case& c : cases) {
        // An install request to a program without an appended package: "-sub" is then
        // dispatched as a switch, which it is not.
        Request(RequestInstall, c.protocol);
        std::vector<std::string> args = {"-sub", "0x4d2"};
        if (c.live) args.push_back("V2");
        CommandResult r = Run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(FailureText(), c.text) << c.protocol << " " << c.live;
        EXPECT_TRUE(Logged("child of process 1234, command 0x1"));
        // A child never makes the PACKSTATE block.
        EXPECT_FALSE(Logged("PACKSTATE"));
        EXPECT_TRUE(TempFolderMade());
    }
}

TEST_F(ChildInstance, InstallRequestTakesTheAppendedPackageWhateverTheArguments) {
    if (!startup_test::ProgramTakesPackages()) GTEST_SKIP() << "Setwright.exe of this build is 16 MiB or more";
    const std::string kit = scratch.path() + "/Kit.exe";
    CommandResult packed = startup_test::MakeSelfInstallingKit(kit);
    ASSERT_EQ(packed.status, 0) << packed.errors;
    struct Case {
        DWORD command;
        const char* job;
    };
    const Case cases[] = {
        {RequestInstall, "job: install the appended package for the parent\n"},
        {RequestInstallSilent, "job: install the appended package for the parent, silent\n"},
    };
    for (const Case& c : cases) {
        Request(c.command, 3);
        CommandResult r = Run({"-sub", "1234", "v2"}, {}, kit);
        EXPECT_TRUE(Logged(c.job)) << Log();
        // The kit's product is not on the machine: the parent reads why.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(FailureText().find("To install this Extrakit, you must have version"), std::string::npos) << FailureText();
    }
    // Another command: the arguments are dispatched as usual, and "-sub" is no switch.
    Request(7, 3);
    Run({"-sub", "1234", "v2"}, {}, kit);
    EXPECT_FALSE(Logged("job:"));
    EXPECT_TRUE(Logged("message 11005"));
}

}  // namespace
