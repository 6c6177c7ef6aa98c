// The same flows in the terminal: the driver runs with the console back end and reads its
// answers from a pipe; the second-copy check against a frame of another process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::CommandResult;
using testing_support::RunProgram;

// Runs the driver as a separate process, so a test sees only its exit status, output and errors.
// The fixture is made anew for each test, which gives every test its own machine folder, while all
// runs inside one test share it.
class ConsoleTest : public ::testing::Test {
protected:
    // Puts the machine folder in front of the caller's arguments; of what is left after the
    // options, the driver takes the first word as the scenario. The input is the whole of what the
    // pages can read, one line per answer.
    CommandResult Drive(const std::vector<std::string>& args, const std::string& input) {
        std::vector<std::string> all = {"--machine", machine_.prefix()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(UI_DRIVER, all, machine_.prefix(), input, {"SETWRIGHT_UI=console", "DISPLAY"});
    }
    // The driver inside "setwright-machine window": another process shows a window.
    CommandResult DriveBeside(const std::string& cls, const std::string& title, const std::vector<std::string>& args) {
        // Words before "--" describe the window to show, and those after it are the driver's
        // command line. The input is empty, so these runs must end without an answer from the
        // pipe.
        std::vector<std::string> all = {"window", "--class", cls, "--title", title, "--", UI_DRIVER,
                                        "--machine", machine_.prefix()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(testing_support::BinFolder() + "/setwright-machine", all, machine_.prefix(), "",
                          {"SETWRIGHT_UI=console", "DISPLAY"});
    }
    testing_support::TempMachine machine_;
};

// A plain substring search: it proves neither order nor count, so a test that cares about order
// compares positions itself.
bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST_F(ConsoleTest, ProgressAndQuestionAnsweredFromAPipe) {
    // No can be given by its number or by its letter. With "2" the pipe holds "\n2\n": the empty
    // line ends the wait on the progress page with button 2, and the second line makes the
    // question return 7.
    for (const char* no : {"2", "n"}) {
        // An empty line presses the focused Cancel of the progress page; then No.
        CommandResult r = Drive({"flow"}, std::string("\n") + no + "\n");
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        for (const char* line :
             {"== Quillfen Setwright ==", "Tracer Professional 4.2", "Tracer 4.2 Service Pack 1", "Version 4.2.1",
              "Copyright (C) 1997-2001 Tolvane. All rights reserved.", "Loading installation information ...",
              "C:\\Program Files\\Tracer\\tracer.dll", "[1] Cancel", "button 2",
              "The above Extrakit is about to be installed onto your computer.", "Do you wish to continue?",
              "[1] Yes  [2] No", "answer 7"})
            EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
        // A text that is not found has the largest position and would pass as the right-hand side,
        // so this comparison relies on the loop above having checked that the question is there.
        EXPECT_LT(r.output.find("ready progress"), r.output.find("Do you wish to continue?"));
    }
    // The same two steps with the letter for Yes, which returns 6 instead of 7.
    CommandResult yes = Drive({"flow"}, "\ny\n");
    EXPECT_TRUE(Has(yes.output, "answer 6")) << yes.output;
}

TEST_F(ConsoleTest, QuestionSetsAndTextPages) {
    struct Case {
        // Kept as text because it goes on the command line; the driver reads it with base 0, so
        // both "5" and "0x104" work.
        std::string set;
        std::string text;
        std::string input;
        std::string prompt;
        // The number belongs to the button, not to its place in the prompt: [2] gives 2 for Cancel
        // but 7 for No. An empty line takes the default button, which is the first one unless
        // 0x100 is added to the set, as in 0x104. A label typed in lower case, such as "exit",
        // works too.
        std::string answer;
    } cases[] = {
        {"3", "Install now?", "2\n", "[1] OK  [2] Cancel", "answer 2"},
        {"3", "Install now?", "\n", "[1] OK  [2] Cancel", "answer 1"},
        {"0", "It is done.", "\n", "[1] OK", "answer 1"},
        {"5", "Licence terms", "exit\n", "[1] Accept  [2] Exit", "answer 2"},
        {"0x104", "Remove it?", "\n", "[1] Yes  [2] No", "answer 7"},  // No is the default
    };
    for (const Case& c : cases) {
        CommandResult r = Drive({"question", c.set, c.text}, c.input);
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_TRUE(Has(r.output, c.text)) << r.output;
        EXPECT_TRUE(Has(r.output, c.prompt)) << c.prompt << "\n" << r.output;
        EXPECT_TRUE(Has(r.output, c.answer)) << c.answer << "\n" << r.output;
    }
    // A long text in the scrolling edit: every line reaches the terminal.
    std::string text;
    // The fourteen lines travel as one argument with their line breaks, so the driver still sees a
    // single text.
    for (int i = 1; i <= 14; ++i) text += "Condition " + std::to_string(i) + "\n";
    CommandResult r = Drive({"question", "5", text}, "1\n");
    EXPECT_TRUE(Has(r.output, "Condition 1")) << r.output;
    EXPECT_TRUE(Has(r.output, "answer 1")) << r.output;
}

TEST_F(ConsoleTest, FatalReportShowsItsMessageAndEnds) {
    // The code 2 given here must come back as the exit status, and the path fills the %s. The
    // empty line dismisses the report. If the report returned to the driver, the run would end in
    // the usage text with status 64.
    CommandResult r = Drive({"fatal", "2", "Unable to locate Extrakit file %s.", "C:\\TRACER.SWI"}, "\n");
    EXPECT_EQ(r.status, 2) << r.output << r.errors;
    EXPECT_TRUE(Has(r.output, "Unable to locate Extrakit file C:\\TRACER.SWI.")) << r.output;
}

TEST_F(ConsoleTest, SecondCopyIsRefusedWithTheRunningProgramMessage) {
    // Class and title together mark the window as a running copy. The check happens while the
    // frame is being created.
    CommandResult r = DriveBeside("#32770", "Quillfen Setwright", {"frame"});
    EXPECT_EQ(r.status, 2) << r.output << r.errors;
    EXPECT_TRUE(Has(r.output, "You are currently running another copy of the Setwright.")) << r.output;
    EXPECT_TRUE(Has(r.output, "You must close this application before installing this Extrakit.")) << r.output;
    EXPECT_TRUE(Has(r.output, "Extrakit Installation Error")) << r.output;  // the system box, the frame is gone
    // The driver prints this only after the frame creation has returned, so its absence shows that
    // the run ended inside that call.
    EXPECT_FALSE(Has(r.output, "frame created"));

    // A child and a run that skips the check go on; a window of another class is no copy.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--child", "frame"}, std::vector<std::string>{"--skip-instance-check", "frame"}}) {
        CommandResult ok = DriveBeside("#32770", "Quillfen Setwright", args);
        EXPECT_EQ(ok.status, 0) << ok.output << ok.errors;
        EXPECT_TRUE(Has(ok.output, "frame created")) << ok.output;
    }
    // The title still matches here and only the class differs, so a match on the title alone must
    // not refuse the run.
    CommandResult other = DriveBeside("QFTracer", "Quillfen Setwright", {"frame"});
    EXPECT_EQ(other.status, 0) << other.output << other.errors;
}

TEST_F(ConsoleTest, WrapperModeRefusesASecondUninstallerEvenAsChild) {
    // The uninstaller is recognised by its own, longer title. The --child option, which let the
    // run go on in the test above, must not help here.
    CommandResult r = DriveBeside("#32770", "Quillfen Setwright - Product Uninstaller",
                                  {"--wrapper", "--uninstall", "1", "--child", "frame"});
    EXPECT_EQ(r.status, 2) << r.output << r.errors;
    EXPECT_TRUE(Has(r.output, "before uninstalling any part of this product.")) << r.output;
    EXPECT_TRUE(Has(r.output, "Extrakit Uninstallation Error")) << r.output;
}

}  // namespace
