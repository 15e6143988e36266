// The installation-type page on a catalog of three products with two, two
// and three installation types (every product gets "Full", unless it names
// one, and "Custom").

#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using consoletest::count;
using consoletest::demo;
using consoletest::has;
using consoletest::text;

namespace {

// The catalog is the same for every test; the releases passed decide which products the page
// offers.
testsupport::RunResult typesPage(const std::vector<std::string>& releases, const std::string& input)
{
    std::vector<std::string> args = {"insttypes", std::string(CONSOLE_DATA) + "/types"};
    args.insert(args.end(), releases.begin(), releases.end());
    return demo(args, input);
}

}  // namespace

TEST(InstTypesPage, ProductsComeFirstThenTheTypesOfTheCurrentOne)
{
    // 3 makes Product C current, so its three types take the numbers 4 to 6, and 6 picks Custom.
    // Then 7, 0 and x are refused, and F leaves the page.
    const auto result = typesPage({"TA1", "TB1", "TC1"}, "3\n6\n7\n0\nx\nF\n");
    const std::string& out = result.out;
    EXPECT_TRUE(has(out, text("insttypes_page_hdr") + "\n" + std::string(79, '=') + "\n\n" +
                             text("insttypes_page_body") + "\n\n" +
                             " 1. (*) Product A (Full installation)\n"
                             " 2. ( ) Product B (Full installation)\n"
                             " 3. ( ) Product C (Small installation)\n"
                             "\nSelect the installation type for Product A:\n\n"
                             " 4. (*) Full\n       Every component of A.\n\n"
                             " 5. ( ) Custom\n       Custom components selection. Recommended only for experienced "
                             "users.\n\n\n" +
                             text("wizard_legend_header")))
        << out;
    // The range covers products and types together: three products and the two types of Product A
    // give 1-5. Once Product C is current it grows to 1-6.
    EXPECT_TRUE(has(out, " [F/b/q/1-5]: "));
    // Choosing a product only moves the mark and the type list; its type stays Small until a type
    // is picked.
    EXPECT_TRUE(has(out, " 3. (*) Product C (Small installation)\n\nSelect the installation type for Product C:"));
    EXPECT_TRUE(has(out, " 3. (*) Product C (Custom installation)")) << out;
    EXPECT_TRUE(has(out, " 6. (*) Custom\n"));
    EXPECT_EQ(count(out, text("wizard_prompt_action_or_number_retry") + " [F/b/q/1-6]: "), 3) << out;
    // Products never made current keep their first type. Choosing Custom does not set customize;
    // only the hidden key does.
    EXPECT_TRUE(has(out, "result: 200\ntypes: ta=Full tb=Full tc=Custom\ncustomize: 0\n")) << out;
}

TEST(InstTypesPage, OneProductListsOnlyItsTypes)
{
    // Without a product list the types are numbered from 1, so 2 is Full. Going back still reports
    // the type chosen.
    const auto result = typesPage({"TC1"}, "2\nb\n");
    EXPECT_TRUE(has(result.out, "Select the installation type for Product C\n" + std::string(79, '=') + "\n\n" +
                                    text("insttypes_page_body") + "\n\n 1. (*) Small\n"))
        << result.out;
    EXPECT_FALSE(has(result.out, "Product A"));
    EXPECT_TRUE(has(result.out, " 2. (*) Full\n"));
    EXPECT_TRUE(has(result.out, "result: 201\ntypes: tc=Full\ncustomize: 0\n")) << result.out;
}

// L is not among the keys the prompt shows. It leaves with the same result as F but sets
// customize, and the types stay unchanged.
TEST(InstTypesPage, HiddenKeyAsksToCustomise)
{
    for (const std::string key : {"L", "l"}) {
        const auto result = typesPage({"TA1", "TB1"}, key + "\n");
        EXPECT_TRUE(has(result.out, "result: 200\ntypes: ta=Full tb=Full\ncustomize: 1\n")) << result.out;
    }
    const auto quit = typesPage({"TA1", "TB1"}, "q\n");
    EXPECT_TRUE(has(quit.out, "result: 202\n")) << quit.out;
    const auto lost = typesPage({"TA1"}, "");
    EXPECT_TRUE(has(lost.out, consoletest::userLostEnding())) << lost.out;
}
