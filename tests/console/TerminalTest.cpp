// The prompts that need a real terminal: screen clearing, the password
// prompt without echo, and Ctrl+C and Ctrl+D at every kind of prompt.

#include "ConsoleTestSupport.h"

#include "support/TmuxPane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using consoletest::text;
using testsupport::TmuxPane;

namespace {

// Puts the demo's path in front of its arguments, giving the complete command line a pane runs.
std::vector<std::string> demoArgs(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {PAGE_DEMO};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// LC_ALL overrides the other locale variables, so the demo runs in the same locale whatever the
// machine has set.
const std::vector<std::string> englishEnvironment = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"};

}  // namespace

TEST(TerminalPages, TheScreenIsClearedBeforeTheTitle)
{
    // The shell leaves a marker on the terminal before exec replaces it with the demo. The marker
    // can be gone from the screen only if the demo cleared it.
    TmuxPane pane({"sh", "-c", "echo EARLIER-OUTPUT; exec " + std::string(PAGE_DEMO) + " hello"}, englishEnvironment);
    ASSERT_TRUE(pane.waitFor(text("wizard_prompt_action") + " [F/q]: ")) << pane.history();
    const std::string screen = pane.screen();
    EXPECT_EQ(screen.find("EARLIER-OUTPUT"), std::string::npos) << screen;
    const std::string title = text("hello_page_hdr");
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the screen begins with the title's first line.
    EXPECT_EQ(screen.rfind(title.substr(0, title.find('\n')), 0), 0u) << screen;
    pane.type("q");
    pane.press("Enter");
    EXPECT_TRUE(pane.waitFor("result: 202")) << pane.history();
}

TEST(TerminalPages, PasswordPromptReadsWithoutEchoAndEndsAtEndOfInput)
{
    const std::string prompt = "Password [********]: ";
    {
        TmuxPane pane(demoArgs({"password", "Password", "secret12"}), englishEnvironment);
        ASSERT_TRUE(pane.waitFor(prompt)) << pane.history();
        // Enter alone accepts the default, and a default needs no retyping.
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor("answer: secret12")) << pane.history();
        EXPECT_EQ(pane.history().find(text("retype_password")), std::string::npos);
    }
    {
        TmuxPane pane(demoArgs({"password", "Password", "secret12"}), englishEnvironment);
        ASSERT_TRUE(pane.waitFor(prompt)) << pane.history();
        pane.type("first-entry");
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor(text("retype_password"))) << pane.history();
        pane.type("other-entry");
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor(text("err_passwds_missmatch"))) << pane.history();
        // The first prompt is still in the pane's text, so the wait is for a second occurrence.
        // Without the 2 it could succeed before the demo asks again, and the next entry would be
        // typed too early.
        ASSERT_TRUE(pane.waitFor(prompt, 2)) << pane.history();
        pane.type("same-entry");
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor(text("retype_password"), 2)) << pane.history();
        pane.type("same-entry");
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor("answer: same-entry")) << pane.history();
        const std::string shown = pane.history();
        EXPECT_EQ(shown.find("first-entry"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("other-entry"), std::string::npos) << shown;
        // The single occurrence is the demo's own answer line; neither time the password was typed
        // may show.
        EXPECT_EQ(TmuxPane::occurrences(shown, "same-entry"), 1) << shown;
    }
    {
        // Without a default an empty entry asks again; Ctrl+D ends the prompt.
        TmuxPane pane(demoArgs({"password", "Password"}), englishEnvironment);
        ASSERT_TRUE(pane.waitFor("Password: ")) << pane.history();
        pane.press("Enter");
        ASSERT_TRUE(pane.waitFor("Password: ", 2)) << pane.history();
        pane.press("C-d");
        ASSERT_TRUE(pane.waitFor("error 4,2,1,1: " + text("err_user_lost"))) << pane.history();
    }
}

TEST(TerminalPages, InterruptAndEndOfInputAtEveryKindOfPrompt)
{
    // One prompt to open and the text that shows it is waiting. Keys are sent only after that text
    // appears, so they reach the read under test.
    struct Case {
        std::vector<std::string> args;
        std::string prompt;
    };
    const std::vector<Case> cases = {
        {{"hello"}, " [F/q]: "},
        {{"prompt", "Host name", "example.com"}, "Host name [example.com]: "},
        {{"password", "Password", "secret12"}, "Password [********]: "},
        {{"message", "Disk is full"}, text("message_press_enter")},
        {{"yesno-strict", "Go on?"}, "Go on? [y/n]: "},
    };
    // All panes run side by side, so the machine's load is paid once.
    std::vector<std::unique_ptr<TmuxPane>> interrupted;
    // Each case needs two panes, because Ctrl+C and Ctrl+D each end the demo they are sent to.
    std::vector<std::unique_ptr<TmuxPane>> ended;
    for (const Case& c : cases) {
        interrupted.push_back(std::make_unique<TmuxPane>(demoArgs(c.args), englishEnvironment));
        ended.push_back(std::make_unique<TmuxPane>(demoArgs(c.args), englishEnvironment));
    }
    // Only sends the keys; the outcomes are collected in the second loop, so one slow pane does
    // not delay the start of the others.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args[0]);
        ASSERT_TRUE(interrupted[i]->waitFor(cases[i].prompt)) << interrupted[i]->history();
        interrupted[i]->press("C-c");
        ASSERT_TRUE(ended[i]->waitFor(cases[i].prompt)) << ended[i]->history();
        ended[i]->press("C-d");
    }
    // Ctrl+C must give the same cancel error in all five cases. Ctrl+D gives the lost-user error
    // in four, while the message page finishes normally with 205.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args[0]);
        EXPECT_TRUE(interrupted[i]->waitFor("error 2,2,2,1: " + text("user_canceled"))) << interrupted[i]->history();
        if (cases[i].args[0] == "message") {
            // End of input during a pause ends the pause; the next prompt reports it.
            EXPECT_TRUE(ended[i]->waitFor("result: 205")) << ended[i]->history();
        } else {
            EXPECT_TRUE(ended[i]->waitFor("error 4,2,1,1: " + text("err_user_lost"))) << ended[i]->history();
        }
    }
}
