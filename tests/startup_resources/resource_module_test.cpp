// The start-up step that unpacks and loads the resource module, run in a probe program on
// a throw-away machine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

using testing_support::CommandResult;
using testing_support::HostFileExists;
using testing_support::RunProgram;
using testing_support::TempMachine;

namespace {

// Turns the probe's report into a lookup table. Each line is cut at its first '=', so a value may
// hold further '=' signs: "pid=001234" gives "pid" the value "001234". Lines without '=', such as
// message text, are skipped, and a repeated name keeps its last value.
std::map<std::string, std::string> Fields(const std::string& output) {
    std::map<std::string, std::string> fields;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

class StartupResourceTest : public ::testing::Test {
protected:
    explicit StartupResourceTest(std::vector<std::string> options = {}) : machine_(options) {}

    CommandResult Run(const std::vector<std::string>& args = {}, const std::string& ui = "none") {
        // The report replaces the one of any earlier run, so the helpers below speak of the latest
        // run. The ui value picks how messages are shown; tests that look for a message in the
        // standard output pass "console".
        CommandResult r = RunProgram(RESOURCE_PROBE, args, machine_.prefix(), "", {"SETWRIGHT_UI=" + ui});
        fields_ = Fields(r.output);
        return r;
    }
    // Host path of the folder the probe's process id gives, in a Windows folder.
    std::string HostFolder(const std::string& windowsFolder) {
        // Needs a Run first, since the name comes from the reported pid. The probe flushes that
        // line before the step starts, so it is there even when the step ends the process.
        return machine_.host("drive_c/" + windowsFolder + "/sw" + fields_["pid"]);
    }
    // Nothing of the run is left in the folders the step may use.
    void ExpectNothingLeft() {
        // Compares only the start of each name, so the folder itself and names that merely begin
        // with it are both caught. Subfolders are not searched.
        for (const char* folder : {"drive_c/WINDOWS/TEMP", "drive_c/WINDOWS"})
            for (const auto& entry : std::filesystem::directory_iterator(machine_.host(folder)))
                EXPECT_EQ(entry.path().filename().string().rfind("sw" + fields_["pid"], 0), std::string::npos)
                    << entry.path();
    }

    TempMachine machine_;
    std::map<std::string, std::string> fields_;
};

class JapaneseStartupTest : public StartupResourceTest {
protected:
    JapaneseStartupTest() : StartupResourceTest({"--codepage", "932", "--locale", "japanese"}) {}
};

TEST_F(StartupResourceTest, UnpacksAndLoadsTheModuleAndLeavesNothing) {
    CommandResult r = Run();
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    // The probe masks its process id to 24 bits and prints it with %06x, so there are always six
    // digits: 4660 becomes "001234".
    ASSERT_EQ(fields_["pid"].size(), 6u);
    const std::string folder = "C:\\WINDOWS\\TEMP\\sw" + fields_["pid"];
    EXPECT_EQ(fields_["folder"], folder);
    EXPECT_EQ(fields_["module"], folder + "\\sw" + fields_["pid"] + ".DLL");
    // Reported while the module is loaded. The checks on the host below run after the exit, and
    // this run asked for no clean-up of its own, so they show that the exit removes the files.
    EXPECT_EQ(fields_["module-exists"], "1");
    EXPECT_EQ(fields_["japanese"], "0");
    EXPECT_EQ(fields_["text-13045"], "OK");
    EXPECT_EQ(fields_["text-11045"], "436f6e6669726d6174696f6e");  // "Confirmation"
    EXPECT_EQ(fields_["dialogs"], "8");
    EXPECT_FALSE(HostFileExists(HostFolder("WINDOWS/TEMP")));
    ExpectNothingLeft();
}

TEST_F(StartupResourceTest, TheCleanUpReleasesEverythingAndCanRunAgain) {
    CommandResult r = Run({"--release", "yes"});
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(fields_["module-exists"], "1");
    // The clean-up empties the folder name, which is why the probe keeps a copy of it beforehand
    // for the existence check below.
    EXPECT_EQ(fields_["released-folder"], "");
    EXPECT_EQ(fields_["released-module-exists"], "0");
    EXPECT_EQ(fields_["released-folder-exists"], "0");
    EXPECT_EQ(fields_["released-texts"], "#13045");  // no module any more
    ExpectNothingLeft();
}

TEST_F(JapaneseStartupTest, AJapaneseLocaleLoadsTheJapaneseModule) {
    CommandResult r = Run();
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(fields_["japanese"], "1");
    EXPECT_EQ(fields_["text-11045"], "8a6d9446");  // "確認" in code page 932
    EXPECT_EQ(fields_["text-13045"], "OK");
    EXPECT_FALSE(HostFileExists(HostFolder("WINDOWS/TEMP")));
}

TEST_F(StartupResourceTest, AMissingTemporaryFolderFallsBackToTheWindowsFolder) {
    CommandResult r = Run({"--tmp", "C:\\NO-SUCH-FOLDER"});
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    // A folder named by TMP and TEMP that does not exist is passed over, and the Windows folder
    // takes its place.
    EXPECT_EQ(fields_["folder"], "C:\\WINDOWS\\sw" + fields_["pid"]);
    EXPECT_EQ(fields_["text-13045"], "OK");
    EXPECT_FALSE(HostFileExists(HostFolder("WINDOWS")));
    // The step must not create the missing folder on its way to the other one.
    EXPECT_FALSE(HostFileExists(machine_.host("drive_c/NO-SUCH-FOLDER")));
}

TEST_F(StartupResourceTest, WithoutTheRichEditLibraryTheExtractionFails) {
    // Taken away on the host before the probe starts, so the step finds a folder but cannot finish
    // the extraction.
    std::filesystem::remove(machine_.host("drive_c/WINDOWS/SYSTEM32/RICHED32.DLL"));
    CommandResult r = Run({}, "console");
    EXPECT_EQ(r.status, 3) << r.output << r.errors;
    EXPECT_NE(r.output.find("Unable to extract Setwright data"), std::string::npos) << r.output;
    // Uses count because the [] operator would insert the name. A missing "folder" line shows that
    // the process ended inside the step, before the probe could report.
    EXPECT_EQ(fields_.count("folder"), 0u);
    EXPECT_FALSE(HostFileExists(HostFolder("WINDOWS/TEMP")));
    ExpectNothingLeft();
}

TEST_F(JapaneseStartupTest, TheExtractionFailureSpeaksJapanese) {
    std::filesystem::remove(machine_.host("drive_c/WINDOWS/SYSTEM32/RICHED32.DLL"));
    CommandResult r = Run({}, "console");
    EXPECT_EQ(r.status, 3) << r.output << r.errors;
    // "データを展開できません" as the console shows it (UTF-8).
    EXPECT_NE(r.output.find("\xe3\x83\x87\xe3\x83\xbc\xe3\x82\xbf\xe3\x82\x92\xe5\xb1\x95\xe9\x96\x8b"),
              std::string::npos)
        << r.output;
}

// One rename takes away both choices, because the standard temporary folder lies inside WINDOWS.
TEST_F(StartupResourceTest, WithoutAnyFolderTheTemporaryLocationMessageEndsTheRun) {
    // Neither the temporary folder nor the Windows folder exists.
    std::filesystem::rename(machine_.host("drive_c/WINDOWS"), machine_.host("drive_c/WINDOWS.OLD"));
    CommandResult r = Run({}, "console");
    EXPECT_EQ(r.status, 3) << r.output << r.errors;
    EXPECT_NE(r.output.find("Setwright is unable to identify a suitable location to store temporary files."),
              std::string::npos)
        << r.output;
}

TEST_F(StartupResourceTest, AFolderOfOursIsReused) {
    // The probe plants the folder itself, as its name depends on a process id the test cannot know
    // beforehand. Here it has mode 0700 and already holds a file.
    CommandResult r = Run({"--plant-folder", "private"});
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(fields_["text-13045"], "OK");
    // It is ours: it goes at exit with everything in it.
    EXPECT_FALSE(HostFileExists(HostFolder("WINDOWS/TEMP")));
}

TEST_F(StartupResourceTest, AFolderOthersCouldWriteIsRefusedAndLeftAlone) {
    struct Case {
        const char* plant;
        const char* what;
    };
    for (const Case& c : {Case{"shared", "writable by group and others"}, Case{"link", "a link to another folder"}}) {
        CommandResult r = Run({"--plant-folder", c.plant}, "console");
        EXPECT_EQ(r.status, 3) << c.what << "\n" << r.output << r.errors;
        EXPECT_NE(r.output.find("Unable to extract Setwright data"), std::string::npos) << c.what;
        // Both cases share one machine, so the path has to be worked out anew from the pid of the
        // run just made.
        const std::string host = HostFolder("WINDOWS/TEMP");
        struct stat st;
        // lstat looks at the entry itself. With stat a link would be followed to its target, and
        // the S_ISLNK check below could not succeed.
        ASSERT_EQ(lstat(host.c_str(), &st), 0) << c.what << ": the folder was removed";
        // No module was put into it.
        EXPECT_FALSE(HostFileExists(host + "/sw" + fields_["pid"] + ".DLL")) << c.what;
        if (std::string(c.plant) == "link") {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            // An empty target shows that nothing was written through the link.
            EXPECT_TRUE(std::filesystem::is_empty(host + "-elsewhere"));
        } else {
            // The planted file must survive, so a refused folder is not emptied by the exit
            // clean-up either.
            EXPECT_TRUE(HostFileExists(host + "/left-behind.txt"));
        }
    }
}

}  // namespace
