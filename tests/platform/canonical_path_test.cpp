// Canonical forms of paths across prefixes, relative paths, dot elements, substituted
// drives, mapped drives, this computer's shares and long and short names; and the
// setwright-machine commands that set the drives and shares up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/process_state.h"
#include "support/test_support.h"
#include "winapi/winapi.h"

using namespace winapi;
using testing_support::RunProgram;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// A zero result becomes "(failed)", which equals no expected path, so a failure shows up in the
// comparison.
std::string Canonical(const std::string& path) {
    char out[MAX_PATH];
    if (!CanonicalizePath(path.c_str(), out, MAX_PATH)) return "(failed)";
    return out;
}

std::string Upper(std::string s) {
    CharUpperA(s.data());
    return s;
}

// The layer's short form of an existing path, upper-cased.
std::string ShortOf(const std::string& path) {
    char out[MAX_PATH];
    // 0 means failure, and MAX_PATH or more means that out was too small. Both become "(none)",
    // which a test can rule out before relying on the result.
    DWORD n = GetShortPathNameA(path.c_str(), out, MAX_PATH);
    return n && n < MAX_PATH ? Upper(out) : "(none)";
}

// Base of the path tests: a temporary machine with a long-named file and a short-named
// SHARED\SUB\a.txt. Derived fixtures hand their options to the constructor because the machine is
// made there, before SetUp fills it. Expected short names come from ShortOf instead of being
// written out, since the layer chooses them.
class CanonicalTest : public ::testing::Test {
protected:
    explicit CanonicalTest(std::vector<std::string> options = {}) : machine(options) {}
    void SetUp() override {
        OsVersionFlags = 0;  // the machine's own OS
        // Not asserted, because it fails when the folder is already there. The assertion on the
        // subfolder covers both cases, as that needs its parent.
        CreateDirectoryA("C:\\Program Files", nullptr);  // part of a standard machine
        ASSERT_TRUE(CreateDirectoryA("C:\\Program Files\\Long Folder Name", nullptr));
        WriteHostFile(machine.host("drive_c/Program Files/Long Folder Name/Library File.dll"), "x");
        ASSERT_TRUE(CreateDirectoryA("C:\\SHARED", nullptr));
        ASSERT_TRUE(CreateDirectoryA("C:\\SHARED\\SUB", nullptr));
        WriteHostFile(machine.host("drive_c/SHARED/SUB/a.txt"), "a");
    }
    // Runs the command as a separate program on this machine's prefix. In the cases below, status
    // 1 goes with a well-formed request that is refused and 2 with malformed arguments. A failed
    // assertion leaves only this helper, so the calling test goes on.
    void Machine(const std::vector<std::string>& args, int status = 0) {
        auto r = RunProgram("setwright-machine", args, machine.prefix());
        ASSERT_EQ(r.status, status) << args[0] << ": " << r.errors;
    }
    TempMachine machine;
    const std::string library = "C:\\Program Files\\Long Folder Name\\Library File.dll";
};

class CanonicalWin95Test : public CanonicalTest {
protected:
    CanonicalWin95Test() : CanonicalTest({"--os", "win95"}) {}
};
class CanonicalWin98Test : public CanonicalTest {
protected:
    CanonicalWin98Test() : CanonicalTest({"--os", "win98"}) {}
};

TEST_F(CanonicalTest, PrefixesCaseAndShortNames) {
    const std::string expect = ShortOf(library);
    ASSERT_NE(expect, "(none)");
    EXPECT_NE(expect.find('~'), std::string::npos);  // long names have short twins here
    EXPECT_EQ(Canonical(library), expect);
    EXPECT_EQ(Canonical("\\??\\" + library), expect);
    EXPECT_EQ(Canonical("\\\\?\\" + library), expect);
    EXPECT_EQ(Canonical("c:/program files/long folder name/library file.dll"), expect);
    // A prefix behind a prefix goes too: the canonical form is its own canonical form.
    for (const std::string& prefixes : {"\\\\?\\\\??\\", "\\??\\\\\\?\\", "\\\\?\\\\\\?\\"}) {
        EXPECT_EQ(Canonical(prefixes + library), expect) << prefixes;
        EXPECT_EQ(Canonical(Canonical(prefixes + library)), expect) << prefixes;
    }
    EXPECT_EQ(Canonical("\\\\?\\UNC\\?\\C:\\PROGRAM FILES"), ShortOf("C:\\Program Files"));
    EXPECT_EQ(Canonical(expect), expect);
    EXPECT_TRUE(PathsEqual(("\\??\\" + library).c_str(), "c:\\program files\\long folder name\\library file.dll"));
    EXPECT_FALSE(PathsEqual(library.c_str(), "C:\\Program Files\\Long Folder Name\\Other.dll"));
    EXPECT_FALSE(PathsEqual(library.c_str(), nullptr));
}

TEST_F(CanonicalTest, RelativeDotsAndMissingElements) {
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\SHARED"));
    EXPECT_EQ(Canonical("SUB\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical(".\\SUB\\..\\SUB\\.\\a.txt"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("\\SHARED\\SUB"), "C:\\SHARED\\SUB");
    EXPECT_EQ(Canonical("C:SUB\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");  // drive-relative
    // Elements that do not exist stay as written, upper-cased, after the existing part.
    const std::string folder = ShortOf("C:\\Program Files\\Long Folder Name");
    EXPECT_EQ(Canonical("C:\\Program Files\\Long Folder Name\\New Folder\\new file.txt"),
              folder + "\\NEW FOLDER\\NEW FILE.TXT");
    // ".." at the root stays at the root, so surplus ones are dropped and do not make the path
    // fail.
    EXPECT_EQ(Canonical("C:\\..\\..\\SHARED"), "C:\\SHARED");
}

struct DotCase {
    const char* in;
    const char* out;
};

// Works on the text alone, so none of these paths has to exist. ".." never climbs above the root,
// which for a network path is server and share together: \\SERVER\SHARE\..\X keeps SHARE. A final
// "." or ".." leaves a trailing backslash, as in C:\A\B\.. giving C:\A\. Names that merely contain
// dots, like "A.." and ".B", are kept.
TEST(RemoveDotSegments, Table) {
    const DotCase cases[] = {
        {"C:\\..\\A", "C:\\A"},
        {"C:\\A\\..\\..\\B", "C:\\B"},
        {"c:\\a\\.\\b\\", "C:\\A\\B\\"},
        {"C:\\A\\B\\..", "C:\\A\\"},
        {"C:\\A\\B\\.", "C:\\A\\B\\"},
        {"\\\\SERVER\\SHARE\\..\\X", "\\\\SERVER\\SHARE\\X"},
        {"\\\\server\\share", "\\\\SERVER\\SHARE"},
        {"C:\\A..\\.B\\", "C:\\A..\\.B\\"},
    };
    for (const auto& c : cases) {
        char out[MAX_PATH];
        ASSERT_EQ(RemoveDotSegments(c.in, out, MAX_PATH), 1) << c.in;
        EXPECT_STREQ(out, c.out) << c.in;
    }
    char out[8] = "junk";
    EXPECT_EQ(RemoveDotSegments("C:\\LONGER\\THAN\\EIGHT", out, 8), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(RemoveDotSegments("", out, 8), 0);
    std::string many = "C:";
    // 300 elements make only 602 characters, which fit the 1000-byte buffer, so the failure comes
    // from the number of elements and not from the length.
    for (int i = 0; i < 300; ++i) many += "\\A";
    std::vector<char> big(1000);
    EXPECT_EQ(RemoveDotSegments(many.c_str(), big.data(), 1000), 0);  // more than 256 elements
}

TEST_F(CanonicalTest, LongAndShortForms) {
    const std::string shortForm = ShortOf(library);
    char out[MAX_PATH];
    ASSERT_EQ(LongPathForm(shortForm.c_str(), out, MAX_PATH), 1);
    EXPECT_STREQ(out, library.c_str());  // as the folders spell the names
    ASSERT_EQ(ShortPathForm("c:\\program files\\long folder name\\library file.dll", out, MAX_PATH), 1);
    EXPECT_EQ(out, shortForm);
    // A drive-relative path keeps its drive (and is its own long form again).
    ASSERT_EQ(LongPathForm("c:program files", out, MAX_PATH), 1);
    EXPECT_STREQ(out, "C:Program Files");
    // The part that exists takes the spelling found in the folders; from the first missing element
    // on, the rest is upper-cased.
    ASSERT_EQ(LongPathForm("c:\\program files\\missing\\x", out, MAX_PATH), 1);
    EXPECT_STREQ(out, "C:\\Program Files\\MISSING\\X");
    // Wildcards never match several names.
    ASSERT_EQ(LongPathForm("C:\\PROGRAM*\\X", out, MAX_PATH), 1);
    // A folder search for PROGRAM* would find Program Files; putting that name in would turn the
    // pattern into a different path.
    EXPECT_STREQ(out, "C:\\PROGRAM*\\X");
    EXPECT_EQ(ShortPathForm(library.c_str(), out, 10), 0);
    EXPECT_STREQ(out, "");
    // '/' separates elements as '\' does: the folders before the last name stay.
    ASSERT_EQ(LongPathForm("c:/program files/long folder name/library file.dll", out, MAX_PATH), 1);
    EXPECT_STREQ(out, library.c_str());
    ASSERT_EQ(ShortPathForm("c:/program files/long folder name/library file.dll", out, MAX_PATH), 1);
    EXPECT_EQ(out, shortForm);
    ASSERT_EQ(LongPathForm("C:/program files", out, MAX_PATH), 1);
    EXPECT_STREQ(out, "C:\\Program Files");
}

TEST_F(CanonicalTest, FailuresGiveEmptyResults) {
    char out[MAX_PATH] = "junk";
    EXPECT_EQ(CanonicalizePath(nullptr, out, MAX_PATH), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CanonicalizePath("", out, MAX_PATH), 0);
    EXPECT_EQ(CanonicalizePath("\\??\\", out, MAX_PATH), 0);
    EXPECT_EQ(CanonicalizePath(library.c_str(), out, 12), 0);  // longer than the buffer
    EXPECT_STREQ(out, "");
}

TEST_F(CanonicalTest, SubstitutedDrivesAreFollowed) {
    Machine({"subst", "X:", "C:\\SHARED"});
    // A substitution on top of another, so following one step is not enough: Y:\A.TXT becomes
    // X:\SUB\A.TXT and then C:\SHARED\SUB\A.TXT.
    Machine({"subst", "Y:", "X:\\SUB"});
    char device[MAX_PATH];
    ASSERT_GT(QueryDosDeviceA("Y:", device, MAX_PATH), 0u);
    EXPECT_STREQ(device, "\\??\\X:\\SUB");
    ASSERT_GT(QueryDosDeviceA("C:", device, MAX_PATH), 0u);
    EXPECT_EQ(std::string(device).find("\\??\\"), std::string::npos);
    EXPECT_EQ(Canonical("x:\\sub\\a.txt"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("Y:\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("Y:\\"), "C:\\SHARED\\SUB\\");
    EXPECT_TRUE(PathsEqual("Y:\\a.txt", "\\??\\C:\\SHARED\\SUB\\A.TXT"));
    // The commands refuse what they cannot do, and undo what they did.
    Machine({"subst", "X:", "C:\\SHARED"}, 1);
    Machine({"subst", "Q:", "C:\\NO SUCH FOLDER"}, 1);
    Machine({"subst", "C:", "/D"}, 1);
    Machine({"subst", "X:"}, 2);
    Machine({"subst", "Y:", "/D"});
    EXPECT_EQ(QueryDosDeviceA("Y:", device, MAX_PATH), 0u);
}

// The same substitution as in the test above, but on win95 the drive letter stays and the path is
// only upper-cased.
TEST_F(CanonicalWin95Test, SubstitutedDrivesAreNotFollowedOnWindows95) {
    Machine({"subst", "X:", "C:\\SHARED"});
    EXPECT_EQ(Canonical("X:\\SUB\\A.TXT"), "X:\\SUB\\A.TXT");
}

// SETWRIGHT is this computer's own name here, so a drive mapped to its share is followed twice:
// N:\SUB\A.TXT to \\SETWRIGHT\DATA\SUB\A.TXT, then to the shared folder, C:\SHARED\SUB\A.TXT. A
// drive mapped to \\OTHER stops after the first step.
TEST_F(CanonicalTest, MappedDrivesAndSharesOfThisComputer) {
    Machine({"share", "DATA", "C:\\SHARED", "--remark", "data files"});
    Machine({"net", "use", "N:", "\\\\SETWRIGHT\\DATA"});
    Machine({"net", "use", "R:", "\\\\OTHER\\PUB"});
    EXPECT_EQ(GetDriveTypeA("N:\\"), DRIVE_REMOTE);
    EXPECT_EQ(Canonical("N:\\SUB\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("n:\\sub\\..\\sub\\a.txt"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("\\\\setwright\\data\\SUB\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("\\??\\UNC\\SETWRIGHT\\DATA\\SUB"), "C:\\SHARED\\SUB");
    EXPECT_EQ(Canonical("\\\\SETWRIGHT\\DATA"), "C:\\SHARED");
    EXPECT_TRUE(PathsEqual("N:\\SUB\\A.TXT", "C:\\SHARED\\SUB\\A.TXT"));
    // Another computer's share stays a network path.
    EXPECT_EQ(Canonical("R:\\Docs\\x.txt"), "\\\\OTHER\\PUB\\DOCS\\X.TXT");
    EXPECT_EQ(Canonical("\\\\?\\UNC\\other\\pub\\x"), "\\\\OTHER\\PUB\\X");
    // A share this computer does not have.
    EXPECT_EQ(Canonical("\\\\SETWRIGHT\\NONE\\X"), "\\\\SETWRIGHT\\NONE\\X");

    // Refused because N: is in use, then because this computer has no share NONE; the third lacks
    // the leading backslashes, hence status 2.
    Machine({"net", "use", "N:", "\\\\SETWRIGHT\\DATA"}, 1);
    Machine({"net", "use", "M:", "\\\\SETWRIGHT\\NONE"}, 1);
    Machine({"net", "use", "M:", "SETWRIGHT\\DATA"}, 2);
    Machine({"net", "use", "N:", "/delete"});
    EXPECT_EQ(GetDriveTypeA("N:\\"), DRIVE_NO_ROOT_DIR);
    Machine({"share", "DATA", "/delete"});
    // The share is looked up at each call: the same kind of path that led to C:\SHARED above now
    // stays a network path.
    EXPECT_EQ(Canonical("\\\\SETWRIGHT\\DATA\\SUB"), "\\\\SETWRIGHT\\DATA\\SUB");
}

// Mapped drives and own shares must resolve on win98 just as they do on the default machine.
TEST_F(CanonicalWin98Test, SharesThroughTheAnsiInterface) {
    Machine({"share", "DATA", "C:\\SHARED"});
    Machine({"net", "use", "N:", "\\\\SETWRIGHT\\DATA"});
    EXPECT_EQ(Canonical("N:\\SUB\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("\\\\SETWRIGHT\\DATA\\SUB\\A.TXT"), "C:\\SHARED\\SUB\\A.TXT");
}

// The share and the drive are set up before the two libraries are deleted, so the results show
// only what their absence changes. Mapped drives are looked up through MPR.DLL and shares through
// NETAPI32.DLL; without them the path must come back unresolved, not as a failure.
TEST_F(CanonicalTest, WithoutNetworkLibrariesThoseStepsAreSkipped) {
    Machine({"share", "DATA", "C:\\SHARED"});
    Machine({"net", "use", "N:", "\\\\SETWRIGHT\\DATA"});
    char system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    ASSERT_TRUE(DeleteFileA((std::string(system) + "\\MPR.DLL").c_str()));
    ASSERT_TRUE(DeleteFileA((std::string(system) + "\\NETAPI32.DLL").c_str()));
    EXPECT_EQ(Canonical("N:\\SUB\\A.TXT"), "N:\\SUB\\A.TXT");
    EXPECT_EQ(Canonical("\\\\SETWRIGHT\\DATA\\SUB\\A.TXT"), "\\\\SETWRIGHT\\DATA\\SUB\\A.TXT");
}

// Code page 932: names whose last character has 0x5C (the backslash's code) as its trail
// byte (0x83 0x5C, 0x95 0x5C) are found under their own name, and a second pass over a
// canonical form changes nothing.
class CanonicalJapaneseTest : public CanonicalTest {
protected:
    CanonicalJapaneseTest() : CanonicalTest({"--codepage", "932"}) {}
};

// Folder and file names both end in a double-byte character whose second byte is 0x5C. A search
// for backslashes byte by byte would see an extra separator there and look for names that do not
// exist.
TEST_F(CanonicalJapaneseTest, TrailBytesLikeBackslashesEndNoElement) {
    const std::string folder = "C:\\Data Folder \x95\x5C";
    const std::string file = folder + "\\Long File \x83\x5C";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    const std::string shortFolder = ShortOf(folder), shortFile = ShortOf(file);
    ASSERT_NE(shortFile, "(none)");
    EXPECT_NE(shortFile, Upper(file));  // the long names have short twins
    EXPECT_EQ(Canonical(folder), shortFolder);
    EXPECT_EQ(Canonical(file), shortFile);
    char out[MAX_PATH];
    // Starting from the upper-cased name, the long form must bring back the spelling in the
    // folders, with the trail bytes intact.
    ASSERT_TRUE(LongPathForm(Upper(file).c_str(), out, MAX_PATH));
    EXPECT_EQ(std::string(out), file);
    // Only stability is checked here, not a particular result. Besides the two real names, the
    // list has a lone lead byte 0x81 at the end of a path, one before a dot, which is no valid
    // trail byte, and a "." element between two names ending in 0x5C. A second pass that split
    // such names differently would change the text.
    for (const std::string& path : {folder, file, folder + "\\..\\X\x81", std::string("C:\\A\x81.\\B"),
                                    std::string("C:\\\x83\x5C\\.\\\x83\x5C")}) {
        const std::string once = Canonical(path);
        EXPECT_EQ(Canonical(once), once) << path;
    }
}

}  // namespace
