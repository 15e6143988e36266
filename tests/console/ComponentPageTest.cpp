// The component page on the sample catalog's 12.6.1 release: the panel core
// is required, the host's own shell and tools count as installed, a radio
// group chooses the web server and a sub-group holds the hosting services.

#include "ConsoleTestSupport.h"

#include "messages/MessageFormat.h"

#include <gtest/gtest.h>

#include <string>

using consoletest::count;
using consoletest::demo;
using consoletest::has;
using consoletest::text;

namespace {

testsupport::RunResult componentPage(const std::string& input)
{
    return demo({"components", std::string(MORVANE_SOURCE_DIR) + "/examples/catalog", "quarn_12_6_1"}, input);
}

}  // namespace

TEST(ComponentPage, ListsTheTreeWithItsMarksAndGroups)
{
    const auto result = componentPage("Q\n");
    EXPECT_TRUE(has(result.out, "Main components list for Quarn\n" + std::string(79, '=') + "\n\n " +
                                    formatMessage("components_page_num_selected", {"3", "11"}) + "\n\n" +
                                    formatMessage("components_page_body2", {"Quarn"}) + "\n\n"
                                    "1.  *  Panel core\n"
                                    "2. [=] Basic command-line tools for site users\n"
                                    "3. [=] Command shell for site users\n"
                                    "4. [ ] PHP support for web sites\n"
                                    "5. [ ] Scheduled backups of sites, mail and databases\n"
                                    "\n  Web server\n"
                                    "6. ( ) nginx web server\n"
                                    "7. ( ) Apache web server\n\n"
                                    "8. [ ] <+> Hosting services // " +
                                    formatMessage("components_page_num_selected", {"0", "5"}) + "\n\n" +
                                    text("components_page_bottom_toggle_groups") + "\n\n" +
                                    text("wizard_legend_header") + "\n" + text("wizard_legend_f_forward") + "\n"))
        << result.out;
    EXPECT_TRUE(has(result.out, " [F/b/q/a/d/1-8]: result: 202\nselection: quarn/base\n")) << result.out;
}

TEST(ComponentPage, TogglesAskForWhatTheRulesAddAndExplainRefusals)
{
    // The installed tools cannot be removed; in the services group IMAP needs
    // the mail server: refused once, accepted once; forward is no key inside
    // a group; B climbs out, D deselects all but the panel core, F leaves.
    const auto result = componentPage("2\n\n8\n3\nn\n3\ny\nF\nB\n4\ny\nD\n3\n\nF\n");
    const std::string& out = result.out;
    EXPECT_TRUE(has(out, formatMessage("err_comp_instalr", {"Basic command-line tools for site users"}) + "\n\n" +
                             text("message_press_enter")))
        << out;
    const std::string question = text("components_toggle_also") + "\n" + text("components_install_also") + "mail\n\n" +
                                 text("components_install_remove_them") + " [Y/n]: ";
    EXPECT_EQ(count(out, question), 2) << out;
    EXPECT_TRUE(has(out, "2. [*] Mail server\n3. [*] IMAP and POP3 mailbox access\n")) << out;
    EXPECT_TRUE(has(out, text("wizard_prompt_action_or_number_retry") + " [B/q/a/d/1-5]: ")) << out;
    EXPECT_TRUE(has(out, "Primary components list / Hosting services\n")) << out;
    // After D: the panel core stays, the web stack and the services go.
    EXPECT_TRUE(has(out, "1.  *  Panel core\n2. [=] Basic command-line tools for site users\n3. [=] Command shell for "
                         "site users\n4. [ ] PHP support"))
        << out;
    EXPECT_TRUE(has(out, "8. [ ] <+> Hosting services")) << out;
    EXPECT_TRUE(has(out, formatMessage("err_comp_instalr", {"Command shell for site users"}))) << out;
    EXPECT_TRUE(has(out, "result: 200\nselection: quarn/base\n")) << out;
}

TEST(ComponentPage, ForwardNeedsASelectionAndEndOfInputEndsThePage)
{
    // With the panel installed nothing is selected at first.
    consoletest::installInDpkg({{"quarn-core", "12.6.1-1"}, {"quarn-common", "12.6.1-1"}});
    const auto result = componentPage("F\n\n4\ny\nF\n");
    EXPECT_TRUE(has(result.out, "\n\n" + text("components_atleast_one") + "\n" + text("message_press_enter")))
        << result.out;
    EXPECT_TRUE(has(result.out, "1. [=] Panel core\n")) << result.out;
    EXPECT_TRUE(has(result.out, "result: 200\nselection: quarn/php quarn/nginx\n")) << result.out;

    const auto lost = componentPage("8\n");
    EXPECT_TRUE(has(lost.out, consoletest::userLostEnding())) << lost.out;
}
