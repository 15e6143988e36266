// The parameter page on a product whose web and mail components declare
// settings of several kinds: a string, an integer, a static text, a hidden
// value, an enumeration without choices and one whose default is none of
// its choices.

#include "ConsoleTestSupport.h"

#include "messages/MessageFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using consoletest::count;
using consoletest::demo;
using consoletest::has;
using consoletest::text;

namespace {

testsupport::RunResult optionsPage(const std::string& input, const std::vector<std::string>& values = {},
                                   const std::vector<std::string>& components = {"web", "mail"})
{
    std::vector<std::string> args = {"options", std::string(CONSOLE_DATA) + "/params", "TP1"};
    for (const std::string& component : components) {
        args.insert(args.end(), {"--install", component});
    }
    for (const std::string& value : values) {
        args.insert(args.end(), {"--set", value});
    }
    return demo(args, input);
}

const std::vector<std::string> webConfigured = {"site=a.example", "port=81", "note=x"};

}  // namespace

TEST(OptionsPage, AsksEveryKindInItsOwnWayAndOffersToRedefine)
{
    // A word first; then F: the site kept, the port refused once, the web
    // server's values redefined, the relay typed, the filter refused three
    // times and taken from the list.
    const auto result = optionsPage("x\nF\n\nabc\n8080\nR\nb.example\n\nF\nsmtp.example\n0\n-1\nx\n2\nF\n");
    const std::string& out = result.out;
    EXPECT_TRUE(has(out, text("options_page_hdr") + "\n" + std::string(79, '=') + "\n\n2" +
                             text("options_page_body1") + text("options_page_body3") + "\n" +
                             text("wizard_legend_header") + "\n" + text("wizard_legend_f_forward_specify_params") +
                             "\n" + text("wizard_legend_b_back") + "\n"))
        << out;
    EXPECT_TRUE(has(out, " [F/b/q]: " + text("wizard_prompt_action_retry") + " [F/b/q]: ")) << out;
    EXPECT_TRUE(has(out, "\n\n1) Component: Web server\n\nName of the first site\nSite name [www.example]: ")) << out;
    EXPECT_TRUE(has(out, "Port [80]: The port is a number from 1 to 65535\nPort [80]: ")) << out;
    EXPECT_TRUE(has(out, "Before you go on\nNote: See the manual\n\n")) << out;
    EXPECT_TRUE(has(out, formatMessage("options_page_body5", {"Web server"}) + "\n" + text("wizard_legend_header") +
                             "\n" + text("wizard_legend_f_forward") + "\n" +
                             text("wizard_legend_r_redefine_params_one") + "\n\n" + text("wizard_prompt_action") +
                             " [F/r]: "))
        << out;
    // The walk after R starts again at the web server, numbered 1 again.
    EXPECT_EQ(count(out, "1) Component: Web server"), 2) << out;
    EXPECT_TRUE(has(out, "Port [8080]: ")) << out;
    EXPECT_TRUE(has(out, "\n\n2) Component: Mail server\n\n")) << out;
    // An enumeration without choices is only described.
    EXPECT_TRUE(has(out, "A choice that offers nothing\n\nHow mail is filtered\n 1. ( ) No filtering\n 2. ( ) Basic "
                         "filtering\n 3. ( ) Strict filtering\n" +
                             text("wizard_prompt_number") + " [1-3]: "))
        << out;
    EXPECT_EQ(count(out, text("wizard_prompt_number_retry") + " [1-3]: "), 3) << out;
    EXPECT_TRUE(has(out, "result: 200\nvalues: site=b.example port=8080 note=See the manual build_tag=h1 "
                         "relay=smtp.example filter=basic\n"))
        << out;
}

TEST(OptionsPage, TheLegendFollowsHowManyComponentsAreConfigured)
{
    // All configured: F goes on without a question.
    const auto all = optionsPage("F\n", webConfigured, {"web"});
    EXPECT_TRUE(has(all.out, text("options_page_body4") + "\n" + text("wizard_legend_header") + "\n" +
                                 text("wizard_legend_f_forward_skip_params") + "\n" +
                                 text("wizard_legend_r_redefine_params_all") + "\n"))
        << all.out;
    EXPECT_TRUE(has(all.out, " [F/r/b/q]: result: 200\n")) << all.out;
    EXPECT_FALSE(has(all.out, "Component: ")) << all.out;

    // Some configured: U asks only what has no value yet.
    const auto some = optionsPage("U\n\n\n\nF\n", webConfigured);
    EXPECT_TRUE(has(some.out, formatMessage("options_page_body2", {"1"}) + "\n" + text("wizard_legend_header") + "\n" +
                                  text("wizard_legend_f_forward_specify_params") + "\n" +
                                  text("wizard_legend_u_specify_undefined_params") + "\n"))
        << some.out;
    EXPECT_FALSE(has(some.out, "Web server")) << some.out;
    EXPECT_TRUE(has(some.out, "\n\n1) Component: Mail server\n\nHost that relays outgoing mail\n")) << some.out;
    EXPECT_TRUE(has(some.out, "result: 200\nvalues: site=a.example port=81 note=x build_tag=h1 relay=relay.example "
                              "filter=off\n"))
        << some.out;

    // None configured: neither U nor R is a key; B goes back.
    const auto none = optionsPage("U\nR\nB\n");
    EXPECT_EQ(count(none.out, text("wizard_prompt_action_retry") + " [F/b/q]: "), 2) << none.out;
    EXPECT_TRUE(has(none.out, "result: 201\n")) << none.out;

    const auto lost = optionsPage("F\n\n");
    EXPECT_TRUE(has(lost.out, consoletest::userLostEnding())) << lost.out;
}
