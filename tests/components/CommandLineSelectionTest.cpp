// The command line's requests for components: by installation type and by
// name, over a small tree of two products.

#include "components/ComponentManager.h"

#include "ComponentFixture.h"
#include "TreeBuilder.h"
#include "catalog/InstTypes.h"
#include "components/ZuComponent.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using CS = ComponentsChangeset;

namespace {

/// quarn: base, a, b (requires a), c (conflicts with b), h (hidden); other: x.
struct SelectionTree : comptest::TreeBuilder {
    SelectionTree()
    {
        for (const char* name : {"base", "a", "b", "c", "h"}) {
            manager.rootNodes.push_back(node(component(name)));
        }
        comptest::findComponent(manager, "quarn", "h")->hidden = true;
        comptest::findComponent(manager, "quarn", "b")->requires = {"a"};
        comptest::findComponent(manager, "quarn", "c")->conflicts = {"b"};
        manager.rootNodes.push_back(node(component("x", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE, other)));
    }

    /// The names selected for install, in tree order.
    std::string selected() const
    {
        std::string names;
        for (const auto& n : manager.rootNodes) {
            const auto* c = static_cast<const ZuComponent*>(n.get());
            if (c->selection == CS::REQ_INSTALL) {
                names += (names.empty() ? "" : " ") + c->name;
            }
        }
        return names;
    }

    std::shared_ptr<Build> other = comptest::makeBuild("other");
};

}  // namespace

TEST(CommandLineSelection, InstallationTypesSelectTheirPresets)
{
    struct Case {
        std::vector<InstTypes::insttype_t> types;
        const char* type;
        const char* selected;
    } cases[] = {
        // Full takes every loaded product's components, not only the named
        // one's, hidden ones too: only the web wizard's own resets skip them.
        {{{{"Full"}, "", InstTypes::kindFull, {}}}, "Full", "base a b c h x"},
        {{{{"Mail"}, "", InstTypes::kindListed, {"b"}}}, "Mail", "a b"},
        // Custom starts from the first type's list, or the base component alone.
        {{{{"Mail"}, "", InstTypes::kindListed, {"b"}}, {{"Custom"}, "", InstTypes::kindCustom, {}}}, "Custom",
         "a b"},
        {{{{"Full"}, "", InstTypes::kindFull, {}}, {{"Custom", "Own"}, "", InstTypes::kindCustom, {}}}, "Own",
         "base"},
    };
    for (const Case& c : cases) {
        SelectionTree tree;
        for (const InstTypes::insttype_t& type : c.types) {
            tree.manager.installationTypes.add(*tree.build, type);
        }
        testsupport::LogCapture log(2);
        tree.manager.selectComponentsByInstallationType(c.type, "quarn");
        EXPECT_EQ(tree.selected(), c.selected) << c.type;
        EXPECT_NE(log.text().find(std::string("Select components by installation type: product = quarn, "
                                              "installation type = ") +
                                  c.type),
                  std::string::npos)
            << log.text();
    }
    SelectionTree untyped;
    EXPECT_NE(testsupport::errorOf([&] { untyped.manager.selectComponentsByInstallationType("Full", "quarn"); }), "");
}

TEST(CommandLineSelection, RequestsByNameReportWhatTheRulesAddAndApplyNothingOnAConflict)
{
    SelectionTree tree;
    {
        testsupport::LogCapture log(0);
        tree.manager.selectComponentsByName("quarn", {"b"}, {});
        EXPECT_EQ(log.text(), "The following components will be installed because they are required by the "
                              "components you selected: 'a'\n");
    }
    EXPECT_EQ(tree.selected(), "a b");

    SelectionTree fresh;
    const error e = testsupport::caughtError([&] { fresh.manager.selectComponentsByName("quarn", {"b", "c"}, {}); });
    EXPECT_EQ(e.text(), "Installation or removal requests for the following components conflict with each other: "
                        "b, c\n");
    EXPECT_EQ(e.e_class, 5);
    EXPECT_EQ(fresh.selected(), "");

    // The same component asked for install and removal is a conflict too.
    SelectionTree both;
    EXPECT_EQ(testsupport::errorOf([&] { both.manager.selectComponentsByName("quarn", {"a"}, {"a"}); }),
              "5112 Installation or removal requests for the following components conflict with each other: a\n");
    EXPECT_EQ(both.selected(), "");
}
