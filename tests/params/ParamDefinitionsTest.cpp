// Parameter declarations of a build description: the grammar of settings,
// group, setting and choice, the class each type makes, texts by language,
// and every failure of a faulty declaration.

#include "params/ParamManager.h"

#include "ParamsFixture.h"
#include "common/tinybind.h"
#include "components/ComponentFixture.h"
#include "messages/Messages.h"
#include "params/ParamTypes.h"
#include "support/EnglishCatalog.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using comptest::makeBuild;
using comptest::makeComponent;
using paramtest::find;
using paramtest::load;
using CS = ComponentsChangeset;

namespace {

// Two components of one build, both to be installed, declare into one manager, so a test can load
// several descriptions one after another and see how they add up. failureOf turns the outcome of a
// load into one string, which lets a table compare error class and text in a single check.
// GoogleTest builds a new fixture for each test, so nothing declared in one test reaches the next.
struct DefinitionsFixture : ::testing::Test {
    std::shared_ptr<Build> build = makeBuild();
    std::unique_ptr<ZuComponent> mail = makeComponent(build, "mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // Components outlive the manager, which saves their values when it ends.
    std::unique_ptr<ZuComponent> ftp = makeComponent(build, "ftp", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // Declared last so that it is destroyed first, because members end in reverse order of
    // declaration.
    ParamManager manager;

    /// The text of what loading xml raises: "CLASS|TEXT" for an error,
    /// "tinybind CODE|TEXT" for a tinybind failure, "ok" for none.
    std::string failureOf(const std::string& xml)
    {
        try {
            load(manager, mail.get(), xml);
        } catch (const error& e) {
            // The four numbers stand side by side without separators: "1113|" is class 1, repeat
            // 1, sysState 1 and support 3.
            return std::to_string(e.e_class) + std::to_string(e.repeat) + std::to_string(e.sysState) +
                   std::to_string(e.support) + "|" + e.text();
        } catch (const tinybind::err& e) {
            return "tinybind " + std::to_string(e.code) + "|" + e.message;
        }
        return "ok";
    }

    std::vector<std::string> ids() const
    {
        // Covers the top-level list only. A parameter inside a branch does not show up here,
        // although find can still reach it.
        std::vector<std::string> list;
        for (const auto& p : manager.getParams()) {
            list.push_back(p->getId());
        }
        return list;
    }
};

TEST_F(DefinitionsFixture, EveryTypeMakesItsKindWithItsAttributes)
{
    load(manager, mail.get(), R"(<settings>
      <setting id="i" type="integer" min="1" max="9"/>
      <setting id="b" type="boolean"/>
      <setting id="s" type="string" min-length="2" regex="^[a-z]+$"/>
      <setting id="pw" type="password" max-length="4" validate-with-login="admin" behaviour="secure"/>
      <setting id="f" type="float" min="0.5"/>
      <setting id="e" type="email"/>
      <setting id="d" type="domain-name"/>
      <setting id="h" type="host-name"/>
      <setting id="st" type="static-text"/>
      <setting id="hd" type="hidden"/>
      <setting id="en" type="enum"><choice id="x"><name>Ex</name></choice><choice><name>None</name></choice></setting>
      <setting id="p" type="path" exists="yes" behaviour="regular"/>
      <setting id="u" type="url" behaviour=""/>
    </settings>)");
    std::vector<std::string> types;
    for (const auto& p : manager.getParams()) {
        types.push_back(p->getType());
    }
    // The types come back in the order of declaration and spelled as declared, except hidden,
    // which reports a tag of its own.
    EXPECT_EQ(types, (std::vector<std::string>{"integer", "boolean", "string", "password", "float", "email",
                                               "domain-name", "host-name", "static-text",
                                               "__type_hidden__tei9Rae9__", "enum", "path", "url"}));
    // static_cast checks nothing at run time, so the class named here must be the one the declared
    // type makes. The bounds are compared as text, in the form the attribute had.
    EXPECT_EQ(static_cast<ParamInteger&>(*find(manager, "i")).getMax(), "9");
    EXPECT_EQ(static_cast<ParamFloat&>(*find(manager, "f")).getMin(), "0.5");
    // "a" matches the regex but has one character where min-length asks for two, so it is the
    // length that refuses it. In the same way "abcde" has five characters against a max-length of
    // 4.
    EXPECT_FALSE(find(manager, "s")->setValue("a"));
    EXPECT_FALSE(find(manager, "pw")->setValue("abcde"));
    EXPECT_EQ(static_cast<ParamPassword&>(*find(manager, "pw")).getValidateWithLogin(), "admin");
    EXPECT_EQ(find(manager, "pw")->getBehaviour(), Param::secure);
    // An empty behaviour attribute reads as regular, whereas an unknown word such as "Regular" is
    // a failure.
    EXPECT_EQ(find(manager, "u")->getBehaviour(), Param::regular);
    EXPECT_TRUE(static_cast<ParamPath&>(*find(manager, "p")).getMustExist());
    // A choice without an id is kept, with the empty string as its value.
    EXPECT_EQ(static_cast<ParamEnum&>(*find(manager, "en")).getChoices(),
              (ParamEnum::choices_t{{"x", "Ex"}, {"", "None"}}));
    // No default-value attribute means no default. An attribute that is present but empty does
    // count as one.
    EXPECT_FALSE(find(manager, "i")->hasDefault());
}

TEST_F(DefinitionsFixture, SubDeclarationsLieInTheirBranches)
{
    testsupport::LogCapture log(3);
    // What becomes of a nested declaration depends on its parent. A boolean takes settings and
    // groups but drops a choice with its contents, an enum takes settings only through a choice, a
    // group passes over a choice, and a string drops what is nested in it. None of these raises an
    // error, although a choice directly under settings does.
    load(manager, mail.get(), R"(<settings>
      <!-- a comment between declarations -->
      <setting id="ssl" type="boolean">
        <setting id="cert" type="string"/><choice id="z"><setting id="ignored" type="string"/></choice>
        <group><description>Keys</description><setting id="key" type="string"/></group>
      </setting>
      <group><description>Misc</description><setting id="g1" type="string"/><choice/></group>
      <setting id="mode" type="enum">
        <choice><setting id="plain" type="string"/></choice>
        <choice id="x"><name>X</name></choice>
        <setting id="outside" type="string"/>
      </setting>
      <setting id="empty" type="enum"/>
      <setting id="name" type="string"><setting id="nested" type="string"/></setting>
    </settings>)");
    // A group takes one place in the list, under the id "__SUBGROUP", and its members stay inside
    // it.
    EXPECT_EQ(ids(), (std::vector<std::string>{"ssl", "__SUBGROUP", "mode", "empty", "name"}));

    const auto& ssl = static_cast<SubParams&>(*find(manager, "ssl"));
    // The sub-parameters of a boolean belong to the value true; no branch exists for false.
    EXPECT_EQ(ssl.getBranches(), (std::vector<std::string>{"true"}));
    const auto branch = ssl.getBranch("true");
    // ASSERT ends the test here on a wrong size, before the lines below index into the branch.
    ASSERT_EQ(branch.size(), 2u);
    EXPECT_EQ(branch[0]->getId(), "cert");
    EXPECT_EQ(branch[1]->getType(), ParamGroup::typeTag);
    EXPECT_EQ(branch[1]->getDescription(), "Keys");
    EXPECT_EQ(branch[1]->getName(), "__group_cant_have_name__");
    EXPECT_EQ(branch[1]->getErrorMessage(), "__group_cant_have_errmsg__");

    const auto& group = static_cast<SubParams&>(*manager.getParams()[1]);
    // A group has no value to choose by, so its members lie in a single branch with an empty name.
    EXPECT_EQ(group.getBranches(), (std::vector<std::string>{""}));
    const auto& mode = static_cast<ParamEnum&>(*find(manager, "mode"));
    // The enum has two choices but one branch: choice "x" declares no settings and so makes none,
    // while the choice without an id files "plain" under the empty name.
    EXPECT_EQ(mode.getBranches(), (std::vector<std::string>{""}));
    EXPECT_EQ(mode.getBranch("")[0]->getId(), "plain");
    EXPECT_TRUE(static_cast<ParamEnum&>(*find(manager, "empty")).getChoices().empty());
    EXPECT_TRUE(static_cast<SubParams&>(*find(manager, "empty")).getBranches().empty());
    // find also looks inside branches, so null means that the declaration made no parameter at
    // all, not merely that it lies deeper.
    EXPECT_EQ(find(manager, "nested"), nullptr);
    EXPECT_EQ(find(manager, "ignored"), nullptr);
    EXPECT_EQ(find(manager, "outside"), nullptr);
    EXPECT_NE(log.text().find("ParamManager::create: push back ssl\n"), std::string::npos);
    EXPECT_NE(log.text().find("ParamManager::create: push back __SUBGROUP\n"), std::string::npos);
    // The "push back" line is written for top-level parameters; "cert" went into a branch and
    // leaves no such line.
    EXPECT_EQ(log.text().find("push back cert"), std::string::npos);
}

TEST_F(DefinitionsFixture, TextsFollowTheLocale)
{
    // The name has an entry without a language, which serves as the fallback; lang="fr" does not
    // match fr_FR. Description and error message have no such entry, so an unmatched locale gets
    // the first one written. Where a language occurs twice, the last one wins: "zweite" for de_DE.
    const char* const xml = R"(<settings><setting id="port" type="integer" default-value="">
        <name>Port</name><name lang="de_DE">Anschluss</name><name lang="fr">Port FR</name>
        <description lang="de_DE">erste</description><description lang="de_DE">zweite</description>
        <error-message lang="de_DE">Fehler</error-message><error-message lang="it_IT">Errore</error-message>
      </setting></settings>)";
    testsupport::EnglishCatalog restore;
    const std::vector<std::vector<std::string>> rows = {
        {"de_DE.UTF-8", "Anschluss", "zweite", "Fehler"},
        {"fr_FR.UTF-8", "Port", "erste", "Fehler"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row[0]);
        Messages::setLocale(row[0]);
        // With a new manager per row, index 0 is the parameter just loaded. The locale is set
        // before the load.
        ParamManager local;
        testsupport::LogCapture log(3);
        load(local, mail.get(), xml);
        const auto& port = *local.getParams()[0];
        EXPECT_EQ(port.getName(), row[1]);
        EXPECT_EQ(port.getDescription(), row[2]);
        EXPECT_EQ(port.getErrorMessage(), row[3]);
        EXPECT_TRUE(port.hasDefault());
        // An empty default is returned as it is; a missing one would raise an error.
        EXPECT_EQ(port.getDefault(), "");
        // The first five characters drop the encoding: "de_DE.UTF-8" is looked up as "de_DE".
        EXPECT_NE(log.text().find("DEBUG: ParamManager::get_localized_text_from_subnode. Find for lang=" +
                                  row[0].substr(0, 5) + "\n"),
                  std::string::npos);
    }
}

TEST_F(DefinitionsFixture, FaultyDeclarationsFailWithTheirTexts)
{
    // Faults found by the parameter code appear as "1113|", those of the XML binding as "tinybind
    // 1|". Rows and columns count from 1 and point to the start of the element: two line breaks
    // and four blanks before the tag give row:3 col:5. The reference &#10; puts a real line break
    // into the id, and the comment in the last row splits the text into two nodes.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"(<settings><choice id="a"/></settings>)", "1113|Unsupported tag <choice> in config.\n"},
        {R"(<settings><setting type="string"/></settings>)", "1113|ERROR: invalid '<setting id=' in config: ''\n"},
        {R"(<settings><setting id="a b" type="string"/></settings>)",
         "1113|ERROR: invalid '<setting id=' in config: 'a b'\n"},
        {R"(<settings><setting id="a&#10;b" type="string"/></settings>)",
         "1113|ERROR: invalid '<setting id=' in config: 'a\nb'\n"},
        {R"(<settings><setting id="a" type="Integer"/></settings>)",
         "1113|Unsupported 'setting type' in config: Integer\n"},
        {R"(<settings><setting id="a"/></settings>)", "1113|Unsupported 'setting type' in config: \n"},
        {R"(<settings><setting id="a" type="string" behaviour="Regular"/></settings>)",
         "1113|Unsupported attribute 'behaviour' value Regular\n"},
        {R"(<settings><setting id="a" type="string" behaviour="detectable"/></settings>)",
         "tinybind 1|There is no child element 'read-setting-value' in tag 'setting'"},
        {"<settings>\n  <setting id=\"a\" type=\"path\"/></settings>",
         "tinybind 1|There is no attribute 'exists' in element setting (row:2 col:3)"},
        {"<settings>\n\n    <setting id=\"a\" type=\"path\" exists=\"YES\"/></settings>",
         "tinybind 1|There is incorrect boolean attribute 'exists' in element setting (row:3 col:5). Must be 'true' "
         "or 'false'."},
        {"<settings><setting id=\"a\" type=\"string\">\n<name></name></setting></settings>",
         "tinybind 1|Text node not found in element 'name' (row:2 col:1)"},
        {"<settings><setting id=\"a\" type=\"string\">\n<name>a<!-- -->b</name></setting></settings>",
         "tinybind 1|There is not only text node in element 'name' (row:2 col:1)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(failureOf(row.first), row.second);
    }
    // The same behaviour fails in the table above, where the read-setting-value child is absent.
    EXPECT_EQ(failureOf(R"(<settings><setting id="a" type="string" behaviour="detectable" lock="true">
        <read-setting-value/></setting></settings>)"),
              "ok");
    EXPECT_EQ(find(manager, "a")->getBehaviour(), Param::detectable);
    // These four lower-case words are accepted; "YES" in the table is not. The four loads also
    // repeat the id "p" in one manager, which is no failure.
    for (const char* exists : {"true", "yes", "false", "no"}) {
        EXPECT_EQ(failureOf(std::string(R"(<settings><setting id="p" type="path" exists=")") + exists +
                            R"("/></settings>)"),
                  "ok");
    }
}

TEST_F(DefinitionsFixture, ParametersMadeBeforeAFailureStay)
{
    EXPECT_NE(failureOf(R"(<settings>
        <setting id="first" type="string"/>
        <group><setting id="inner" type="string"/><setting id="bad" type="Integer"/><setting id="late"
          type="string"/></group>
        <setting id="never" type="string"/>
      </settings>)"),
              "ok");
    // The group is in the list although its third member was not reached. "never" is missing
    // because the error also ended the loop over the outer settings.
    EXPECT_EQ(ids(), (std::vector<std::string>{"first", "__SUBGROUP"}));
    EXPECT_NE(find(manager, "inner"), nullptr);
    EXPECT_EQ(find(manager, "late"), nullptr);
}

TEST_F(DefinitionsFixture, TwoComponentsDeclaringOneIdGetTwoParameters)
{
    load(manager, mail.get(), R"(<settings><setting id="port" type="integer" default-value="25"/></settings>)");
    load(manager, ftp.get(), R"(<settings><setting id="port" type="integer" default-value="21"/>
        <setting id="url" type="url" default-value="ftp://h:[port]/"/></settings>)");
    // Loads append, so the order of the two calls fixes the indices used below.
    ASSERT_EQ(ids(), (std::vector<std::string>{"port", "port", "url"}));
    EXPECT_EQ(manager.getParams()[0]->getComponents()[0].get(), mail.get());
    EXPECT_EQ(manager.getParams()[1]->getComponents()[0].get(), ftp.get());
    // A reference finds the first parameter of that id.
    EXPECT_EQ(manager.getParams()[2]->getDefault(), "ftp://h:25/");
}

}  // namespace
