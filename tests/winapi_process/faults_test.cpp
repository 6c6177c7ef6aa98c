// Fault injection: SETWRIGHT_FAULT fails exactly the n-th call of one class.
#include <cstdlib>
#include <cstring>

#include "process_fixture.h"

using namespace winapi;

namespace {

class WinProcFaultTest : public ::testing::Test {
protected:
    void Arm(const char* setting) {
        setenv("SETWRIGHT_FAULT", setting, 1);
        ReloadFaultInjection();
    }
    void TearDown() override {
        unsetenv("SETWRIGHT_FAULT");
        ReloadFaultInjection();
    }
    // Which of the first calls of c fail, and the last error of each failing one.
    std::vector<DWORD> Calls(FaultClass c, int count) {
        std::vector<DWORD> out;
        for (int i = 0; i < count; ++i) {
            SetLastError(0);
            out.push_back(FaultPoint(c) ? GetLastError() : 0);
        }
        return out;
    }
};

struct FaultCase {
    const char* setting;
    FaultClass target;
    std::vector<DWORD> calls;  // the last error of calls 1..n of target, 0 when it succeeds
};

class FaultCaseTest : public WinProcFaultTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultCaseTest, FailsTheNthCallWithItsError) {
    Arm(GetParam().setting);
    // Calls of other classes neither fail nor count.
    FaultClass other = GetParam().target == FaultClass::FileCreate ? FaultClass::FileDelete : FaultClass::FileCreate;
    EXPECT_EQ(Calls(other, 5), std::vector<DWORD>(5, 0));
    EXPECT_EQ(Calls(GetParam().target, static_cast<int>(GetParam().calls.size())), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FaultCaseTest,
    ::testing::Values(FaultCase{"file-write:3", FaultClass::FileWrite, {0, 0, ERROR_DISK_FULL, 0, 0}},
                      FaultCase{"file-create:1", FaultClass::FileCreate, {ERROR_ACCESS_DENIED, 0}},
                      FaultCase{"file-move:2:32", FaultClass::FileMove, {0, ERROR_SHARING_VIOLATION, 0}},
                      FaultCase{"FILE-DELETE:2:0x70", FaultClass::FileDelete, {0, ERROR_DISK_FULL, 0}},
                      FaultCase{"attribute-set:1", FaultClass::AttributeSet, {ERROR_ACCESS_DENIED}},
                      FaultCase{"dir-create:2", FaultClass::DirCreate, {0, ERROR_ACCESS_DENIED}},
                      FaultCase{"dir-remove:1:145", FaultClass::DirRemove, {ERROR_DIR_NOT_EMPTY, 0}},
                      FaultCase{"registry-write:4", FaultClass::RegistryWrite, {0, 0, 0, ERROR_ACCESS_DENIED}},
                      FaultCase{"registry-delete:1:1013", FaultClass::RegistryDelete, {ERROR_CANTWRITE}},
                      FaultCase{"process-start:1", FaultClass::ProcessStart, {ERROR_ACCESS_DENIED, 0}}));

TEST_F(WinProcFaultTest, MalformedOrMissingSettingInjectsNothing) {
    for (const char* setting :
         {"", "file-write", "file-write:0", "file-write:x", "disk:1", "file-write:1:", "file-write:1:-5"}) {
        Arm(setting);
        EXPECT_EQ(Calls(FaultClass::FileWrite, 3), std::vector<DWORD>(3, 0)) << setting;
    }
}

// Through the file layer: the second write of a file fails with "disk full", the others
// land, and nothing else counts as a write.
TEST_F(WinProcFaultTest, InjectedFaultFailsExactlyTheNthWrite) {
    testing_support::TempMachine machine;
    Arm("file-write:2");
    HANDLE f = CreateFileA("C:\\out.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<DWORD> errors;
    for (const char* piece : {"one ", "two ", "three"}) {
        DWORD written = 0;
        SetLastError(0);
        BOOL ok = WriteFile(f, piece, static_cast<DWORD>(std::strlen(piece)), &written, nullptr);
        errors.push_back(ok ? 0 : GetLastError());
    }
    CloseHandle(f);
    EXPECT_EQ(errors, (std::vector<DWORD>{0, ERROR_DISK_FULL, 0}));
    EXPECT_EQ(testing_support::ReadHostFile(machine.host("drive_c/out.txt")), "one three");
}

}  // namespace
