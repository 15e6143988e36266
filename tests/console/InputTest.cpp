// The console prompts and the simple pages, driven through pipes.

#include "ConsoleTestSupport.h"

#include "console/TextDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using consoletest::count;
using consoletest::demo;
using consoletest::text;
using consoletest::userLostEnding;

namespace {

// All digits, so it reads as one number far too large. The welcome page must refuse it once, not
// once per chunk read.
const std::string longLine(200000, '7');

// A function rather than a constant, so the text is looked up while a test runs and not during
// static initialisation.
std::string inputRetry()
{
    return text("wizard_prompt_action_retry");
}

}  // namespace

// One run answers the whole table: the demo keeps prompting until its input ends, so every row
// also shows that the line before it was consumed completely.
TEST(ActionPrompt, AnswersAreParsedAsLettersWordsAndNumbers)
{
    struct Case {
        std::string line;
        std::string parsed;
    };
    // Letters appear as character codes: 70 is F, 81 is Q. Input that does not start with a letter
    // counts as a number even without digits, so "#" gives 0. A typed -1 and a number too large
    // both give -1 and cannot be told apart afterwards.
    const std::vector<Case> cases = {
        {"", "isNumber=0 number=0 letter=70"},         // the default letter F
        {"q", "isNumber=0 number=0 letter=81"},        // one letter, upper-cased
        {"quit", "isNumber=0 number=0 letter=255"},    // a word matches no key
        {"12ab", "isNumber=1 number=12 letter=0"},     // the digits count
        {" 5", "isNumber=1 number=5 letter=0"},        // leading blanks are allowed
        {"-1", "isNumber=1 number=-1 letter=0"},
        {std::string(30, '9'), "isNumber=1 number=-1 letter=0"},  // too large
        {"99999999999", "isNumber=1 number=-1 letter=0"},         // fits a long, not an int
        {"#", "isNumber=1 number=0 letter=0"},
        {"\x01", "isNumber=1 number=0 letter=0"},
    };
    std::string input;
    std::string expected;
    // Input and expected output grow in step. Piped input is not echoed, so each parsed answer
    // follows its prompt on the same line.
    for (const Case& c : cases) {
        input += c.line + "\n";
        expected += "action [F/b/q]: " + c.parsed + "\n";
    }
    const auto result = demo({"action"}, input);
    // After the last row one more prompt is printed, meets the end of input and ends the run with
    // the error.
    EXPECT_EQ(result.out, expected + "action [F/b/q]: \n" + userLostEnding());
    EXPECT_EQ(result.exitCode, 1);
}

// With no numbered items the leading F disappears as well, one item adds a plain 1, and several
// add a range such as 1-12.
TEST(ActionPrompt, KeyHintNamesTheNumberedItems)
{
    EXPECT_EQ(TextDialog::keyHint("F/b/q", 0), "b/q");
    EXPECT_EQ(TextDialog::keyHint("F/b/q", 1), "F/b/q/1");
    EXPECT_EQ(TextDialog::keyHint("F/b/q", 12), "F/b/q/1-12");
}

TEST(WelcomePage, KeysAndRetries)
{
    struct Case {
        std::string input;
        int retries;
        std::string ending;
    };
    // In the long row six answers are refused: 3, back, b, the escape sequence, -4 and the long
    // line. Only Q then ends the page. The letter b fails because this page offers no way back.
    const std::vector<Case> cases = {
        {"x\nN\n", 1, "result: 200\n"},
        {"\n", 0, "result: 200\n"},
        {"f\n", 0, "result: 200\n"},
        {"q\n", 0, "result: 202\n"},
        {"3\nback\nb\n\x1b[A\n-4\n" + longLine + "\nQ\n", 6, "result: 202\n"},
        {"", 0, userLostEnding()},
        {"x\n", 1, userLostEnding()},
        // A last line without a newline is still an answer.
        {"q", 0, "result: 202\n"},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters to keep the 200000-digit line out of the failure message.
        SCOPED_TRACE(c.input.substr(0, 40));
        const auto result = demo({"hello"}, c.input);
        EXPECT_EQ(count(result.out, inputRetry()), c.retries);
        // Must stop the test here: with shorter output the unsigned subtraction below would wrap
        // around and substr would throw.
        ASSERT_GE(result.out.size(), c.ending.size());
        EXPECT_EQ(result.out.substr(result.out.size() - c.ending.size()), c.ending);
    }
}

TEST(WelcomePage, WithoutClearingItStartsAfterFiveEmptyLines)
{
    const auto result = demo({"hello"}, "\n");
    // The complete output, so any extra line or changed order fails. The result follows the prompt
    // directly because the piped newline is not echoed.
    const std::string top = "\n\n\n\n\n" + text("hello_page_hdr") + "\n" + std::string(79, '=') + "\n\n" +
                            text("hello_page_body") + "\n" + text("wizard_legend_header") + "\n" +
                            text("wizard_legend_f_forward") + "\n" + text("wizard_legend_q_quit") + "\n\n" +
                            text("wizard_prompt_action") + " [F/q]: result: 200\n";
    EXPECT_EQ(result.out, top);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

// The two forms differ on an empty line: the strict one asks again, the other takes it as yes.
TEST(YesNoPage, StrictAndDefaultYesForms)
{
    struct Case {
        std::string form;
        std::string input;
        int retries;
        std::string ending;
    };
    // Upper and lower case are equal, but a word must be complete: "ye" and "nope" are refused.
    // The 5000 letters count as one wrong answer, so a single retry precedes the yes.
    const std::vector<Case> cases = {
        {"yesno-strict", "\nYeS\n", 1, "result: 203\n"},
        {"yesno-strict", "ye\nNO\n", 1, "result: 204\n"},
        {"yesno-strict", "y\n", 0, "result: 203\n"},
        {"yesno-strict", "nope\n\n", 2, userLostEnding()},
        {"yesno", "\n", 0, "result: 203\n"},
        {"yesno", "n\n", 0, "result: 204\n"},
        {"yesno", std::string(5000, 'y') + "\nyes\n", 1, "result: 203\n"},
        {"yesno", "", 0, userLostEnding()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form + " " + c.input.substr(0, 20));
        const auto result = demo({c.form, "Go on?"}, c.input);
        // The capital Y announces the default, so the bracket shows which form is running.
        const std::string bracket = c.form == "yesno" ? " [Y/n]: " : " [y/n]: ";
        // rfind with position 0 matches only at the very start, which makes this a prefix check.
        EXPECT_EQ(result.out.rfind("\nGo on?" + bracket, 0), 0u) << result.out;
        EXPECT_EQ(count(result.out, text("yesno_retry") + bracket), c.retries);
        ASSERT_GE(result.out.size(), c.ending.size());
        EXPECT_EQ(result.out.substr(result.out.size() - c.ending.size()), c.ending);
    }
}

TEST(SettingsPage, ShowsTheSourceTheProxyAndTheRcFile)
{
    const std::string source = text("source_product_source");
    {
        const auto result = demo({"settings", "--source", "/opt/x", "--rc-file", "/root/.morvanerc"}, "\n");
        EXPECT_NE(result.out.find(source + text("source_from_local") + " /opt/x\n"), std::string::npos);
        // With a local source and no proxy or retry arguments, none of these labels may appear.
        for (const char* key : {"source_target_dir", "proxy_proxy_host", "proxy_no_proxy", "proxy_no_auth",
                                "settings_download_retries"}) {
            EXPECT_EQ(result.out.find(text(key)), std::string::npos) << key;
        }
        EXPECT_NE(result.out.find(text("settings_page_cfg") + "/root/.morvanerc\n"), std::string::npos);
        EXPECT_NE(result.out.find(text("wizard_legend_b_back")), std::string::npos);
        // An empty line gives 201 here, the same result as going back, and not the 200 it gives on
        // the welcome page.
        EXPECT_TRUE(result.out.find("result: 201\n") != std::string::npos);
    }
    {
        const auto result = demo({"settings", "--source", "http://mirror.example/", "--target", "/var/dl",
                                  "--proxy-host", "proxy.local", "--proxy-port", "8080", "--proxy-password",
                                  "hunter2", "--retries", "7"},
                                 "q\n");
        // One joined string pins the order of the rows as well as their text. A password without a
        // user still counts as no authentication.
        EXPECT_NE(result.out.find(source + text("source_from_network") + " http://mirror.example/\n" +
                                  text("source_target_dir") + "/var/dl\n" + text("proxy_proxy_host") +
                                  "proxy.local:8080\n" + text("proxy_no_auth") + "\n" +
                                  text("settings_download_retries") + "7\n"),
                  std::string::npos)
            << result.out;
        // The password was given on the command line but must not reach the screen.
        EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
        EXPECT_NE(result.out.find("result: 202\n"), std::string::npos);
    }
    {
        const auto result = demo({"settings", "--source", "http://updates.nordavine.example/", "--proxy-host", "p",
                                  "--proxy-user", "bob", "--proxy-password", "hunter2"},
                                 "p\n");
        // The newline directly after the label shows that this source is named without its
        // address.
        EXPECT_NE(result.out.find(source + text("source_from_quarn") + "\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(text("proxy_auth") + "bob\n"), std::string::npos);
        EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
        EXPECT_NE(result.out.find("result: 201\n"), std::string::npos);
    }
}

// B, p, f and 12 are each refused, which makes four retries. The empty line then takes the only
// key left, Q, and gives 202.
TEST(SettingsPage, QuitOnlyFormRefusesBack)
{
    const auto result = demo({"settings", "--quit-only"}, "B\np\nf\n12\n\n");
    EXPECT_EQ(count(result.out, text("wizard_prompt_action_retry") + " [Q]: "), 4);
    EXPECT_EQ(result.out.find(text("wizard_legend_b_back")), std::string::npos);
    EXPECT_NE(result.out.find(text("wizard_legend_q_quit") + "\n\n" + text("wizard_prompt_action") + " [Q]: "),
              std::string::npos);
    EXPECT_NE(result.out.find("result: 202\n"), std::string::npos);
}

TEST(MessageAndPromptPages, PauseAndDefaults)
{
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string ending;
    };
    // Any line ends the message pause, whatever it says. A prompt shows its default in brackets
    // and returns it for an empty line; without a default the brackets are missing too.
    const std::vector<Case> cases = {
        {{"message", "Disk is full"}, "anything\n", text("message_press_enter") + " result: 205\n"},
        // End of input met while waiting ends the pause; the next prompt reports it.
        {{"message", "Disk is full"}, "", text("message_press_enter") + " result: 205\n"},
        {{"prompt", "Host name", "example.com"}, "\n", "Host name [example.com]: answer: example.com\nresult: 205\n"},
        {{"prompt", "Host name", "example.com"}, "my.host\n", "answer: my.host\nresult: 205\n"},
        {{"prompt", "Host name"}, "", "Host name: \n" + userLostEnding()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.input);
        const auto result = demo(c.args, c.input);
        ASSERT_GE(result.out.size(), c.ending.size()) << result.out;
        EXPECT_EQ(result.out.substr(result.out.size() - c.ending.size()), c.ending);
    }
    // The loop checks only endings, so the start of the message page is checked separately.
    const auto message = demo({"message", "Disk is full"}, "\n");
    EXPECT_EQ(message.out.rfind("\n\nDisk is full\n", 0), 0u);
}
