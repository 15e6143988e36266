// The component manager: the walk over the tree, the tree edits after the
// switch rules, the counters and queries, and the preparation of a loaded
// tree.

#include "components/ComponentManager.h"

#include "ComponentFixture.h"
#include "TreeBuilder.h"
#include "FakeConfigurator.h"
#include "components/MicroUpdateHooks.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using comptest::makeBuild;
using comptest::makeComponent;
using CS = ComponentsChangeset;

namespace {

/// The tree builder with a printed form of the root list.
struct TreeFixture : ::testing::Test, comptest::TreeBuilder {
    /// The root list as names ("c:" before a component's), sub-groups with
    /// their children in brackets.
    std::string shape() const { return shapeOf(manager.rootNodes); }
    // Recurses into sub-groups only; a radio group shows as its bare name, so its members stay
    // invisible. The last branch casts without a check, so a list passed here must hold nothing
    // but components, sub-groups and other groups, and no null. A root component A, a sub-group S
    // holding B and a radio group G1 print as "c:A S[c:B] G1".
    static std::string shapeOf(const std::vector<std::shared_ptr<ZuCompNode>>& nodes)
    {
        std::string text;
        for (const auto& n : nodes) {
            // The separator goes in front of an entry and is left out while the text is empty, so
            // neither end carries a stray space that would break the exact comparisons.
            text += text.empty() ? "" : " ";
            if (auto* c = dynamic_cast<ZuComponent*>(n.get())) {
                text += "c:" + c->name;
            } else if (auto* s = dynamic_cast<ZuSubGroup*>(n.get())) {
                text += s->name + "[" + shapeOf(s->children) + "]";
            } else {
                text += static_cast<ZuGroup*>(n.get())->name;
            }
        }
        return text;
    }
    // Runs the remover the way a caller would, through accept(). It is a local object, so it is
    // already gone when a test looks at the tree.
    void shrink()
    {
        ComponentManager::ShriveledRadioGroupsRemover remover(manager);
        manager.accept(remover);
    }
};

// The tree starts as A, G1, G2 and one of the groups holds a single member M. M replaces its group
// under the group's name, then swaps with the first group that is left. With G2 shrinking, M
// stands third and swaps with G1, giving "c:A c:G2 G1". With G1 shrinking, M stands second and
// swaps with G2, giving "c:A G2 c:G1". The plain component A keeps its place in both rows.
TEST_F(TreeFixture, AOneMemberRadioGroupBecomesItsMemberAndTradesPlacesWithTheFirstGroup)
{
    struct Case {
        const char* shrinking;
        const char* shape;
    };
    for (const Case& c : {Case{"G2", "c:A c:G2 G1"}, Case{"G1", "c:A G2 c:G1"}}) {
        SCOPED_TRACE(c.shrinking);
        // Both rows share the fixture's manager, so the roots of the first row are dropped before
        // the second tree is built.
        manager.rootNodes.clear();
        ZuComponent* a = component("A");
        ZuComponent* m = component("M");
        ZuComponent* x = component("X");
        ZuComponent* y = component("Y");
        const bool secondShrinks = std::string(c.shrinking) == "G2";
        // Exactly one of the two groups gets the lone member and the other gets x and y, so only
        // the group named in the row can shrink.
        auto g1 = radio("G1", secondShrinks ? std::vector<ZuComponent*>{x, y} : std::vector<ZuComponent*>{m});
        auto g2 = radio("G2", secondShrinks ? std::vector<ZuComponent*>{m} : std::vector<ZuComponent*>{x, y});
        manager.rootNodes = {node(a), g1, g2};
        testsupport::LogCapture log(3);
        shrink();
        EXPECT_EQ(shape(), c.shape);
        // The member takes over the group's name and loses its link to the group, which has left
        // the tree.
        EXPECT_EQ(m->name, c.shrinking);
        EXPECT_EQ(m->radioGroup, nullptr);
        // Serial numbers are assigned at run time, so the expected text is put together from the
        // member's own. The message still shows the old name M, beside the new one.
        EXPECT_NE(log.text().find("rename component M(#" + std::to_string(m->getSerial()) + ") to " + c.shrinking),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("DEBUG: find_and_edit: replace " + std::string(c.shrinking) + " (#"),
                  std::string::npos);
    }
}

// Three cases in one walk: "inner" shrinks within its sub-group, "web" shrinks at the root after a
// switch rule has thinned it, and "none" has no members at all. S counts as a group for the swap,
// so the renamed apache moves from second place to first. Inside S there is no other group, so the
// order of A and inner stays.
TEST_F(TreeFixture, GroupsInsideSubGroupsAreEditedThereAndEmptyOnesGo)
{
    ZuComponent* a = component("A");
    ZuComponent* only = component("only");
    ZuComponent* apache = component("apache", ZuComponent::MODE_UP2DATE);
    ZuComponent* lighttpd = component("lighttpd");
    auto sub = std::make_shared<ZuSubGroup>(build, "S", "sub");
    sub->children = {node(a), radio("inner", {only})};
    // Switch rules that allow the installed member nothing leave it alone...
    auto web = radio("web", {apache, lighttpd});
    // Restriction is on and the one rule for the installed apache leads to nginx, which the group
    // does not contain. That rules lighttpd out and leaves a single member.
    web->restrictSwitches = true;
    web->addSwitchRule("apache", "nginx");
    manager.rootNodes = {sub, web, radio("none", {})};
    testsupport::LogCapture log(3);
    shrink();
    // ... so the group shrinks to the installed member, which trades places
    // with the first group; the empty group goes.
    EXPECT_EQ(shape(), "c:web S[c:A c:inner]");
    // The erase message belongs to the empty group; the two shrunk groups are replaced instead.
    EXPECT_NE(log.text().find("DEBUG: find_and_edit: erase #"), std::string::npos);
    // The member the switch rule took out lives on with the manager.
    EXPECT_EQ(lighttpd->radioGroup, nullptr);
    // A member that is taken out keeps its own name, unlike the last one left, which inherits the
    // group's.
    EXPECT_EQ(lighttpd->name, "lighttpd");
}

// Both edits search the tree for the group they are given. When it is not there they change
// nothing and log its serial, rather than throw.
TEST_F(TreeFixture, EditsOfGroupsNotInTheTreeAreOnlyLogged)
{
    ZuComponent* a = component("A");
    manager.rootNodes = {node(a)};
    auto stray = radio("stray", {});
    testsupport::LogCapture log(3);
    edit_components_tree_remove(manager, stray.get());
    // The replacement is a component already at the root, so a wrong insertion would show up as a
    // second "c:A" in the shape.
    edit_components_tree_replace(manager, stray.get(), a);
    EXPECT_EQ(shape(), "c:A");
    const std::string id = "#" + std::to_string(stray->getSerial());
    EXPECT_NE(log.text().find("DEBUG: edit_components_tree_remove: " + id + " not found!"), std::string::npos);
    EXPECT_NE(log.text().find("DEBUG: edit_components_tree_replace: " + id + " not found!"), std::string::npos);
}

// Counts are pairs of selected and total, keyed by sub-group name, with the empty key for the
// whole tree. In S only b belongs to the counted product and it is not selected, hence 0 of 1. The
// whole tree has a, b and the radio group R, of which a and R are selected, hence 2 of 3; c is
// skipped because its product is "other".
TEST_F(TreeFixture, SelectedCounterCountsPerGroupAndARadioGroupAsOne)
{
    const auto other = makeBuild("other");
    ZuComponent* a = component("a", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    ZuComponent* b = component("b", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE);
    ZuComponent* c = manager.adopt(makeComponent(other, "c", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL)).get();
    ZuComponent* r1 = component("r1", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    ZuComponent* r2 = component("r2");
    auto sub = std::make_shared<ZuSubGroup>(build, "S", "sub");
    sub->children = {node(b), node(c)};
    manager.rootNodes = {node(a), sub, radio("R", {r1, r2})};
    ComponentManager::SelectedCounter counter("quarn");
    manager.accept(counter);
    EXPECT_EQ(counter.counts["S"], std::make_pair(0, 1));
    EXPECT_EQ(counter.counts[""], std::make_pair(2, 3));
}

// The tree is changed step by step, so each query relies on the state left by the lines before it.
// Component b sits in a radio group to show that the queries look inside groups. A requested
// removal counts as selected, and a pending micro-update is enough to make an up-to-date component
// not fully installed.
TEST_F(TreeFixture, QueriesOverEveryComponent)
{
    ZuComponent* a = component("a", ZuComponent::MODE_UP2DATE);
    ZuComponent* b = component("b", ZuComponent::MODE_UP2DATE);
    manager.rootNodes = {node(a), radio("R", {b})};
    EXPECT_TRUE(manager.isAllInstalled());
    EXPECT_FALSE(manager.isAnySelected());
    b->selection = CS::REQ_REMOVE;
    EXPECT_TRUE(manager.isAnySelected());
    a->setMicroUpdateAvailable();
    EXPECT_FALSE(manager.isAllInstalled());

    // This build has no release and so no product to name, which is why its component is listed as
    // "bare" without a prefix.
    const auto unnamed = std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "", "", "x", "");
    ZuComponent* bare = manager.adopt(makeComponent(unnamed, "bare", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL)).get();
    a->selection = CS::REQ_INSTALL;
    manager.rootNodes.push_back(node(bare));
    // Component b is still marked for removal here and is missing from the list, which holds the
    // requested installs.
    EXPECT_EQ(manager.getSelection(), (std::vector<std::string>{"quarn/a", "bare"}));

    manager.rootNodes.push_back(nullptr);
    // The visitor does nothing, so the error must come from the walk itself when it meets the null
    // root.
    struct Nothing : ComponentManager::Visitor {
        void visit(ZuComponent*) override {}
    } nothing;
    const error e = testsupport::caughtError([&] { manager.accept(nothing); });
    EXPECT_NE(e.text().find("ComponentManager, line 1055."), std::string::npos) << e.text();
}

// The lookup considers root entries and ignores those inside sub-groups. A root component named
// "base" of the product is preferred; without one, another root component of the product is taken.
// An empty product id matches any product. An empty tree and an unknown product each raise an
// error.
TEST_F(TreeFixture, TheBaseComponentIsTheRootBaseOfTheProduct)
{
    EXPECT_EQ(testsupport::errorOf([&] { manager.getBaseComponent("quarn"); }),
              "3113 The list of product components is empty.\n");
    const auto other = makeBuild("other");
    ZuComponent* w = component("W");
    ZuComponent* base = component("base");
    ZuComponent* nested = component("base");
    ZuComponent* otherBase = manager.adopt(makeComponent(other, "base")).get();
    auto sub = std::make_shared<ZuSubGroup>(build, "S", "sub");
    sub->children = {node(nested)};
    // Wrong candidates stand ahead of the right one: the nested base comes first, then the base of
    // the other product, then W. A search that ignored depth, product or name would stop too
    // early.
    manager.rootNodes = {sub, node(otherBase), node(w), node(base)};
    EXPECT_EQ(manager.getBaseComponent("quarn"), base);
    EXPECT_EQ(manager.getBaseComponent("other"), otherBase);
    EXPECT_EQ(manager.getBaseComponent(""), otherBase);
    // With both root bases gone, W is the answer although the nested base still precedes it.
    manager.rootNodes = {sub, node(w)};
    EXPECT_EQ(manager.getBaseComponent("quarn"), w);
    const error e = testsupport::caughtError([&] { manager.getBaseComponent("none"); });
    EXPECT_NE(e.text().find("ComponentManager, line 90."), std::string::npos) << e.text();
}

// One call to prepare() has to run its steps in order: gather the key packages, detect the
// components, apply the patches, and shrink radio groups. The checks below cover the outcome of
// each step.
TEST(ComponentManagerPrepare, KeyPackagesDetectionSwitchRulesThenPatches)
{
    const auto build = makeBuild();
    ComponentManager manager;
    auto base = manager.adopt(makeComponent(build, "base", ZuComponent::NOT_CHECKED, CS::REQ_LEAVE,
                                            {comptest::keys({"quarn-base"}, {"quarn-old"})}));
    ZuComponent* solo = manager.adopt(makeComponent(build, "solo", ZuComponent::NOT_CHECKED, CS::REQ_LEAVE,
                                                    {comptest::keys({"quarn-solo"})}))
                            .get();
    auto group = std::make_shared<ZuRadioGroup>(build, "web", "Web");
    group->push(solo);
    manager.rootNodes = {base, group};

    // The hook records whether solo had been detected at the moment it was called. Looking at solo
    // after prepare() could not tell which of the two came first.
    struct Patches : MicroUpdateHooks {
        void addBuildPatchUrls(const std::weak_ptr<Build>&) override {}
        void markComponentsWithMicroUpdates() override { marked = solo->getInstallMode() != ZuComponent::NOT_CHECKED; }
        ZuComponent* solo = nullptr;
        bool marked = false;
    } patches;
    patches.solo = solo;
    comptest::FakeConfigurator configurator;
    Repository repository;
    testsupport::LogCapture log(0);
    manager.prepare(repository, &configurator, &patches);
    // The names of both components arrive in a single list, with the negative key package ahead of
    // the key package of the same record.
    EXPECT_EQ(configurator.prepared,
              (std::vector<std::vector<std::string>>{{"quarn-old", "quarn-base", "quarn-solo"}}));
    // The whole text is compared, so at level 0 the preparation may log this line and nothing
    // more.
    EXPECT_EQ(log.text(), "Detecting installed product components.\n");
    EXPECT_TRUE(patches.marked);
    EXPECT_EQ(solo->name, "web");
    // No other group exists to swap with, so solo stays at the index its group had.
    EXPECT_EQ(manager.rootNodes[1].get(), solo);
}

TEST(ComponentManagerRemovers, OnlyTheRepositorysRemoversCount)
{
    Repository repository;
    EXPECT_TRUE(isDummyRemover(repository.addRemoverFor("old-tool")));
}

}  // namespace
