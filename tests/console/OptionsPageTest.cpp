// The parameter page on a product whose web and mail components declare
// settings of several kinds: a string, an integer, a static text, a hidden
// value, an enumeration without choices and one whose default is none of
// its choices.

#include "ConsoleTestSupport.h"

#include "common/ConsoleText.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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

// The page's opening sentences in a terminal narrower than the first: it is
// broken, and the second carries on its last row instead of leaving a word or
// two alone there. Where the first fits, each keeps its own line.
TEST(OptionsPage, TheOpeningSentencesFlowInANarrowTerminal)
{
    for (const char* locale : {"en_US", "de_DE", "ja_JP"}) {
        const testsupport::TempDir dir;
        const std::vector<std::string> env =
            testsupport::localeEnvironment(dir, locale, std::string(locale) + ".UTF-8");
        if (env.empty()) {
            GTEST_SKIP() << "localedef and the locale sources (Debian package locales) are needed";
        }
        Messages::setLocale(std::string(locale) + ".UTF-8");
        const std::string first = "2" + Messages::getMessage("options_page_body1");
        const std::string legend = Messages::getMessage("wizard_legend_header");
        for (int width : {60, 80, 120}) {
            SCOPED_TRACE(std::string(locale) + " at " + std::to_string(width) + " columns");
            const testsupport::RunResult r =
                testsupport::run({PAGE_DEMO, "--no-clear", "--width", std::to_string(width), "options",
                                  std::string(CONSOLE_DATA) + "/params", "TP1", "--install", "web", "--install",
                                  "mail"},
                                 env, "q\n");
            const std::size_t rule = r.out.find(std::string(std::min(79, width - 1), '=') + "\n\n");
            const std::size_t end = r.out.find(legend);
            ASSERT_TRUE(rule != std::string::npos && end != std::string::npos) << r.out;
            const std::size_t start = r.out.find('\n', rule) + 2;
            std::istringstream intro(r.out.substr(start, end - start));
            std::vector<std::string> rows;
            for (std::string row; std::getline(intro, row);) {
                rows.push_back(row);
            }
            ASSERT_GE(rows.size(), 2u) << r.out;
            const bool fits = displayWidth(first.substr(0, first.size() - 1)) <= static_cast<std::size_t>(width);
            if (fits) {
                EXPECT_EQ(rows.front() + "\n", first) << r.out;
            }
            for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
                EXPECT_LE(displayWidth(rows[i]), static_cast<std::size_t>(width)) << r.out;
                // A row that ends the first sentence stands alone only where the sentence fits.
                EXPECT_TRUE(fits || displayWidth(rows[i]) * 3 > static_cast<std::size_t>(width))
                    << "a short row alone:\n" << r.out;
            }
        }
    }
    Messages::setLocale("en_US.UTF-8");
}
