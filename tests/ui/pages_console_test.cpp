// The question pages, the replace confirmation and the About box in the terminal: the
// driver runs with the console back end and reads its answers from a pipe; the silent
// answers of every page; program runs through the driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "winapi/paths.h"

namespace {

using testing_support::CommandResult;
using testing_support::RunProgram;

class PagesConsoleTest : public ::testing::Test {
protected:
    CommandResult Drive(const std::vector<std::string>& args, const std::string& input) {
        std::vector<std::string> all = {"--machine", machine_.prefix()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(UI_DRIVER, all, machine_.prefix(), input, {"SETWRIGHT_UI=console", "DISPLAY"});
    }
    testing_support::TempMachine machine_;
};

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// Each text is in the output, after the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& e : expected) {
        size_t found = output.find(e, at);
        EXPECT_NE(found, std::string::npos) << e << "\n" << output;
        if (found != std::string::npos) at = found + e.size();
    }
}

// Each page answered from a pipe: lines of a list, edits, buttons by caption or number.
TEST_F(PagesConsoleTest, PagesAnsweredFromAPipe) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> expected;  // in the output, in this order
    } cases[] = {
        {{"version", "2.0", "2.0", "3.1"}, "1\nok\n",
         {"Select the product to which you wish to apply this Extrakit:", "1.   Tracer Professional 4.2 version 2.0",
          "2. > Tracer Professional 4.2 version 3.1", "answer 0x1000"}},
        {{"version", "2.0", "2.0", "3.1"}, "\n2\n", {"answer 0x2"}},  // Cancel by number
        // A folder whose parent does not exist is refused, then one is accepted.
        {{"folder"}, "C:\\Nowhere\\Tracer\nok\nok\nC:\\Program Files\\Tracer\\\nok\nyes\n",
         {"Enter a text [C:\\Program Files\\Tracer]", "The 'C:\\Nowhere\\Tracer' folder does not exist or is not acceptable.",
          "Enter a text [C:\\Nowhere\\Tracer]", "The 'C:\\Program Files\\Tracer' folder does not exist.",
          "folder C:\\Program Files\\Tracer"}},
        {{"text", "0x23", "Licence code:", "ab-1"}, "\nok\n", {"Licence code:", "Enter a text [AB-1]", "text AB-1"}},
        {{"text", "0x34", "Copies:"}, "x1\n12\nok\n", {"Only digits, please.", "text 12"}},
        {{"text", "0x81", "Password:"}, "Sesame\nok\n", {"Enter a text []: ******", "text (hidden, 6 characters)"}},
        {{"text", "0x50", "Document:"}, "C:\\a.txt\ncancel\n", {"[1] Browse...", "text none"}},
        {{"removal", "Tracer Professional", "Service Pack 1", "Service Pack 2"}, "2 3\nok\n",
         {"Select the components to be removed from your computer, then click OK.", "answer 1",
          "entry N Tracer Professional", "entry Y Service Pack 1", "entry Y Service Pack 2"}},
        {{"removal", "Tracer Professional", "Service Pack 1"}, "1\nok\n",  // the first line selects all
         {"answer 1", "entry Y Tracer Professional", "entry Y Service Pack 1"}},
    };
    for (const Case& c : cases) {
        CommandResult r = Drive(c.args, c.input);
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        ExpectInOrder(r.output, c.expected);
        EXPECT_FALSE(Has(r.output, "Sesame")) << r.output;
    }
}

TEST_F(PagesConsoleTest, YesToAllThenNoMoreQuestions) {
    CommandResult r = Drive({"replace", "a.dll", "b.dll", "c.dll"}, "a\n");
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    for (const char* line : {"== Confirm File Replace ==", "The folder 'C:\\Tracer\\' already contains a file named 'a.dll'",
                             "1536 bytes", "modified on 5 March 1999, 14:07:09", "2048 bytes",
                             "modified on 14 June 2001, 09:30:00", "[1] Yes  [2] Yes to All  [3] No  [4] Cancel"})
        EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "named 'b.dll'")) << r.output;
    size_t first = r.output.find("answer 6");
    ASSERT_NE(first, std::string::npos);
    size_t second = r.output.find("answer 6", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(r.output.find("answer 6", second + 1), std::string::npos) << r.output;
    CommandResult no = Drive({"replace", "a.dll", "b.dll"}, "no\ncancel\n");
    EXPECT_TRUE(Has(no.output, "answer 7\n")) << no.output;
    EXPECT_TRUE(Has(no.output, "answer 2\n")) << no.output;
}

TEST_F(PagesConsoleTest, AboutBoxThroughTheSystemMenu) {
    CommandResult r = Drive({"about"}, "about\nok\ncancel\n");
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    for (const char* line : {"[1] OK  [2] Cancel  | [3] About...", "== About Quillfen Setwright ==", "Version 3.0.11",
                             "Tracer 4.2 Service Pack 1", "This program is protected by copyright law.", "button 2"})
        EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
    EXPECT_FALSE(Has(r.output, "Certificate...")) << r.output;
    // On a machine that offers the trust check, the button is there.
    ASSERT_EQ(Drive({"trust", "5.101.1701.1", "4.0"}, "").status, 0);
    CommandResult trusted = Drive({"about"}, "about\nok\ncancel\n");
    EXPECT_TRUE(Has(trusted.output, "[1] OK  [2] Certificate...")) << trusted.output;
}

// Browse of a file entry: the open-file dialog (the file must exist) or the save-file
// dialog (replacing asks first), starting in the folder of the edit's text with its name.
TEST_F(PagesConsoleTest, BrowseOpensTheFileDialogs) {
    const std::string library = "C:\\WINDOWS\\SYSTEM32\\wintrust.dll";
    struct Case {
        std::string kind;
        std::string input;
        std::vector<std::string> expected;
    } cases[] = {
        {"0x50", "C:\\WINDOWS\\missing.ini\nbrowse\n\n\nopen\nok\n",
         {"== Open ==", "Look in:\nC:\\WINDOWS\n", "Enter a text [missing.ini]", "File not found.", "text none"}},
        {"0x50", library + "\nbrowse\n\n\nopen\n\nok\n", {"== Open ==", "text " + library}},
        {"0x60", library + "\nbrowse\n\n\nsave\nyes\n\nok\n",
         {"== Save As ==", library + " already exists.", "text " + library}},
    };
    for (const Case& c : cases) {
        CommandResult r = Drive({"text", c.kind, "File:"}, c.input);
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        ExpectInOrder(r.output, c.expected);
    }
}

// On a Japanese machine: "表" (95 5C in code page 932) ends with the backslash's byte, yet
// it is no trailing backslash: the folder keeps its last character.
TEST_F(PagesConsoleTest, DoubleByteFolderNameKeepsItsLastCharacter) {
    testing_support::TempMachine japanese({"--codepage", "932", "--locale", "japanese"});
    CommandResult r = RunProgram(UI_DRIVER, {"--machine", japanese.prefix(), "folder"}, japanese.prefix(),
                                 "C:\\Program Files\\表\nok\ny\n", {"SETWRIGHT_UI=console", "DISPLAY"});
    ASSERT_EQ(r.status, 0) << r.output << r.errors;
    // The terminal shows UTF-8; the driver prints the answer in the machine's code page.
    ExpectInOrder(r.output, {"フォルダ 'C:\\Program Files\\表' は存在しません。", "folder C:\\Program Files\\\x95\x5C\n"});
}

// The end of input answers as the close box: every page cancels, nothing is chosen.
TEST_F(PagesConsoleTest, EndOfInputCancels) {
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        {{"version", "1", "2"}, "answer 0x2"},
        {{"folder"}, "folder none"},
        {{"text", "0x01", "Name:"}, "text none"},
        {{"removal", "Tracer"}, "answer 2"},
        {{"replace", "a.dll"}, "answer 2"},
    };
    for (const Case& c : cases) {
        CommandResult r = Drive(c.args, "");
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_TRUE(Has(r.output, c.answer)) << c.answer << "\n" << r.output;
    }
}

TEST_F(PagesConsoleTest, SilentAnswers) {
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        {{"version", "2.0", "2.0", "3.1"}, "answer 0x1002"},  // the last candidate
        {{"folder"}, "folder none"},
        {{"text", "0x01", "Name:"}, "text none"},
        {{"removal", "Tracer"}, "answer 2"},
        {{"replace", "a.dll", "b.dll"}, "answer 6"},
    };
    for (const char* mode : {"--silent", "--uninstall"}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {mode};
            if (std::string(mode) == "--uninstall") args.push_back("3");
            args.insert(args.end(), c.args.begin(), c.args.end());
            CommandResult r = Drive(args, "");
            ASSERT_EQ(r.status, 0) << r.output << r.errors;
            EXPECT_TRUE(Has(r.output, c.answer)) << mode << " " << c.answer << "\n" << r.output;
            EXPECT_FALSE(Has(r.output, "[1]")) << r.output;  // nothing asked
        }
    }
}

TEST_F(PagesConsoleTest, ProgramRunsAnswerTheirExitCodes) {
    std::string child = "Z:" + std::string(SWTEST_CHILD);
    for (char& c : child)
        if (c == '/') c = '\\';
    struct Case {
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        {{"run", child + " exit 7"}, "exit 7"},
        {{"run", child + " exit 300"}, "exit 255"},  // the layer's ExitProcess(300)
        {{"run", "C:\\nowhere\\missing.exe"}, "exit 255"},
        {{"run", child + " exit 7", "nowait"}, "exit 0"},
    };
    for (const Case& c : cases) {
        CommandResult r = Drive(c.args, "");
        ASSERT_EQ(r.status, 0) << r.output << r.errors;
        EXPECT_TRUE(Has(r.output, c.answer + "\n")) << c.answer << "\n" << r.output;
    }
}

}  // namespace
