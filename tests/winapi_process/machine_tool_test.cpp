// setwright-machine window / event / assoc: live objects while a command runs.
#include "process_fixture.h"

using namespace winapi;
using namespace process_test;
using testing_support::RunProgram;

namespace {

// Reads the unnamed default value of a key under HKEY_CLASSES_ROOT. A missing key and a missing or
// non-text value give different marker texts, so a failed comparison shows which it was.
std::string DefaultValue(const char* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "<no key>";
    char value[256];
    DWORD size = sizeof value, type = 0;
    LONG r = RegQueryValueExA(k, "", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS && type == REG_SZ ? std::string(value) : "<no value>";
}

// What follows "--" is the command the tool runs while its window exists. The child looks the
// window up from a separate process, exits with 0 when it finds it, and the tool passes that
// status on.
TEST_F(WinProcTest, WindowExistsForOtherProcessesWhileTheCommandRuns) {
    for (bool hidden : {false, true}) {
        std::vector<std::string> args = {"window", "--class", "#32770", "--title", "Quillfen Setwright"};
        // The option has to come before "--"; after it, the word would belong to the child's
        // command.
        if (hidden) args.push_back("--hidden");
        for (const char* a : {"--", SWTEST_CHILD, "findwindow", "#32770", "Quillfen Setwright"}) args.push_back(a);
        auto r = RunProgram("setwright-machine", args, machine.prefix());
        EXPECT_EQ(r.status, 0) << r.errors;  // the child found the tool's window
    }
    EXPECT_EQ(FindWindowA("#32770", "Quillfen Setwright"), nullptr);  // gone with the tool
    // The same lookup without the tool must give 1, which shows that the 0 above depended on the
    // live window.
    auto r = RunProgram(SWTEST_CHILD, {"findwindow", "#32770", "Quillfen Setwright"}, machine.prefix());
    EXPECT_EQ(r.status, 1);
}

TEST_F(WinProcTest, EventExistsWhileTheCommandRuns) {
    auto r = RunProgram("setwright-machine", {"event", "SETUP_MENDKITS", "--", SWTEST_CHILD, "openevent", "SETUP_MENDKITS"},
                        machine.prefix());
    EXPECT_EQ(r.status, 0) << r.errors;
    r = RunProgram(SWTEST_CHILD, {"openevent", "SETUP_MENDKITS"}, machine.prefix());
    EXPECT_EQ(r.status, 1);
    // The command's own status comes back.
    r = RunProgram("setwright-machine", {"event", "X", "--", SWTEST_CHILD, "exit", "9"}, machine.prefix());
    EXPECT_EQ(r.status, 9);
}

// The class name is made from the extension without its dot plus "file", so .swd leads to swdfile.
// The extension's key names the class, and the class key holds the open command, stored with its
// quotes intact.
TEST_F(WinProcTest, AssocWritesTheAssociationChain) {
    auto r = RunProgram("setwright-machine", {"assoc", ".swd", "viewer.exe \"%1\""}, machine.prefix());
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(DefaultValue(".swd"), "swdfile");
    EXPECT_EQ(DefaultValue("swdfile\\shell\\open\\command"), "viewer.exe \"%1\"");
}

struct UsageCase {
    std::vector<std::string> args;
};

class ToolUsageTest : public WinProcTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ToolUsageTest, BadArgumentsGiveTheUsage) {
    auto r = RunProgram("setwright-machine", GetParam().args, machine.prefix());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("usage:"), std::string::npos) << r.errors;
}

// The cases leave out the title, the "--" with its command, the event's command, the "--" alone,
// the dot of the extension, and the association's command.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolUsageTest,
    ::testing::Values(UsageCase{{"window", "--class", "C", "--", "true"}}, UsageCase{{"window", "--class", "C", "--title", "T"}},
                      UsageCase{{"event", "NAME"}}, UsageCase{{"event", "NAME", "true"}}, UsageCase{{"lnk"}},
                      UsageCase{{"assoc", "swd", "viewer.exe"}}, UsageCase{{"assoc", ".swd"}}));

}  // namespace
