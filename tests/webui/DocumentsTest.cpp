// The component and parameter documents made by doc_probe from the fixture
// catalog through the real catalog, component and parameter code, and what
// the request readers make of fixture requests; all against golden files.

#include "webui/DocTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using webuitest::golden;
using webuitest::withoutLastNewline;

namespace {

const std::string data = WEBUI_DATA;

std::vector<std::string> treeOptions()
{
    return {"--catalog", data + "/cat", "--release", "R1", "--release", "F1", "--installed",
            data + "/installed.cache", "--os", "Linux,Debian,12,x86_64,"};
}

struct ProbeCase {
    const char* golden;
    std::vector<std::string> args;  // the sender, then options after the tree's
};

/// Runs doc_probe for each case and compares its answer with the golden file.
void expectGoldenAnswers(const std::vector<ProbeCase>& cases)
{
    for (const ProbeCase& c : cases) {
        std::vector<std::string> argv{DOC_PROBE, c.args.front()};
        for (const std::string& option : treeOptions()) {
            argv.push_back(option);
        }
        argv.insert(argv.end(), c.args.begin() + 1, c.args.end());
        const testsupport::RunResult result = testsupport::run(argv);
        EXPECT_EQ(result.exitCode, 0) << c.golden << "\n" << result.err;
        const std::string answer = withoutLastNewline(result.out);
        EXPECT_EQ(answer, golden(c.golden)) << c.golden;
        EXPECT_EQ(testsupport::xmllintProblems(answer), "") << c.golden;
    }
}

}  // namespace

TEST(ComponentDocuments, TreeSelectionAndDependenciesMatchTheGoldenFiles)
{
    expectGoldenAnswers({
        {"components.xml", {"components"}},
        {"components-excluded.xml", {"components", "--exclude", "folimar"}},
        {"components-requested.xml", {"components", "--product", "quarn", "--install", "mail,nginx", "--remove", "base"}},
        {"dependencies.xml",
         {"dependencies", "--product", "quarn", "--install", "mail,ftp", "--remove", "base"}},
    });
    const std::string tree = testsupport::readFile(data + "/golden/components.xml");
    // Two sibling groups of one name each keep their own member.
    EXPECT_NE(tree.find("<group name=\"tools\" description=\"Tools A\"><component id=\"tools1\""), std::string::npos);
    EXPECT_NE(tree.find("<group name=\"tools\" description=\"Tools B\"><component id=\"tools2\""), std::string::npos);
    // Hidden components show only when installed and marked to show then.
    EXPECT_NE(tree.find("<component id=\"agent\""), std::string::npos);
    EXPECT_EQ(tree.find("<component id=\"monitor\""), std::string::npos);
    EXPECT_NE(tree.find("<group name=\"hiddenonly\" description=\"Only hidden members\" />"), std::string::npos);
    // An excluded product leaves no element behind, groups included.
    EXPECT_EQ(testsupport::readFile(data + "/golden/components-excluded.xml").find("folimar"), std::string::npos);
    // The rules' additions in the changeset's order, then the conflicts in tree order.
    const std::string dependencies = testsupport::readFile(data + "/golden/dependencies.xml");
    std::vector<std::string> types;
    for (std::size_t at = dependencies.find("type=\""); at != std::string::npos;
         at = dependencies.find("type=\"", at + 1)) {
        types.push_back(dependencies.substr(at + 6, dependencies.find('"', at + 6) - at - 6));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"install", "denied-remove", "remove", "conflict", "conflict"}));
}

TEST(ComponentDocuments, TheExaminationAnswerShowsTheScriptsThatFailed)
{
    // mail's disk script fails with output on both streams; its ports script passes.
    expectGoldenAnswers({{"examine.xml", {"examine", "--product", "quarn", "--install", "mail"}}});
    const std::string answer = testsupport::readFile(data + "/golden/examine.xml");
    EXPECT_NE(answer.find("<warning name=\"disk &lt;root&gt; &amp; var\"><output>12% free on /"), std::string::npos);
    EXPECT_NE(answer.find("<error>less than 1 GB &lt;left&gt; &amp; falling"), std::string::npos);
    EXPECT_EQ(answer.find("ports"), std::string::npos);
}

TEST(ParameterDocuments, SettingsValuesAndErrorsMatchTheGoldenFiles)
{
    expectGoldenAnswers({
        {"params.xml", {"params", "--product", "quarn", "--install", "mail"}},
        {"params-bad.xml",
         {"params", "--product", "quarn", "--install", "mail", "--value", "port=2x5", "--value", "mode=c", "--value",
          "ssl=true"}},
        {"params-chosen.xml", {"params", "--product", "quarn", "--install", "mail", "--value", "mode=b"}},
    });
    const std::string params = testsupport::readFile(data + "/golden/params.xml");
    EXPECT_NE(params.find("<product id=\"quarn\" name=\"Quarn &amp; &lt;Co&gt;\"><components><component id=\"mail\" "
                          "description=\"Mail &lt;SMTP&gt; &amp; IMAP\"><settings><setting id=\"port\""),
              std::string::npos);
    // Two parameter groups at one level keep their own parameters.
    EXPECT_NE(params.find("<group><description>First group</description><setting id=\"first_opt\""),
              std::string::npos);
    EXPECT_NE(params.find("<group><description>Second group</description><setting id=\"second_opt\""),
              std::string::npos);
    // An invalid entry shows beside the value it did not replace.
    const std::string bad = testsupport::readFile(data + "/golden/params-bad.xml");
    EXPECT_EQ(bad.find("<morvane status=\"bad_values\">"), 0u);
    EXPECT_NE(bad.find("<setting id=\"mode\" type=\"enum\" value=\"c\" default=\"a\">"), std::string::npos);
    EXPECT_NE(bad.find("<error-message>A number, please</error-message><error>A number, please</error>"),
              std::string::npos);
}

TEST(RequestReaders, FixtureRequestsReadAsTheGoldenFilesSay)
{
    const std::vector<std::pair<const char*, const char*>> requests = {
        {"product_selection", "product_selection"},
        {"product_selection", "product_selection-bad"},
        {"product_selection", "product_selection-none"},
        {"product_selection", "broken"},
        {"component_selection", "component_selection"},
        {"component_selection", "component_selection-nocomponents"},
        {"component_selection", "component_selection-unconfirmed"},
        {"examine", "examine-ignored"},
        {"examine", "examine-shown"},
        {"examine", "examine-missing"},
        {"component_params", "component_params"},
        {"component_params", "component_params-nosettings"},
        {"preferences", "preferences"},
    };
    for (const auto& request : requests) {
        const std::string base = data + "/requests/" + request.second;
        const testsupport::RunResult result = testsupport::run({DOC_PROBE, "read", request.first, base + ".xml"});
        EXPECT_EQ(result.out + "rc=" + std::to_string(result.exitCode) + "\n", testsupport::readFile(base + ".out"))
            << request.second;
    }
}
