// Changesets: their lists and printed form, the writers of requests in bulk,
// the resolution over the rules between components, and the selection
// operations of the manager.

#include "components/ComponentsChangeset.h"

#include "ComponentFixture.h"
#include "TreeBuilder.h"
#include "components/ComponentManager.h"
#include "components/ComponentSettings.h"
#include "components/MarkComponentsByName.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "components/ZuRadioGroup.h"
#include "common/Log.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using CS = ComponentsChangeset;
using ZC = ZuComponent;

namespace {

// Goes through the stream operator, whose form also appears in the manager's DEBUG lines, so the
// tests compare exactly what a log would show. It also serves as the failure message of the rules
// table.
std::string printed(const CS& changeset)
{
    std::ostringstream os;
    os << changeset;
    return os.str();
}

/// A tree and a changeset over it.
struct World : comptest::TreeBuilder {
    // resolve() changes this changeset in place, and requests() and explicitIds() read it back.
    // Requests pile up over a test, since nothing here clears them between steps.
    CS cs;

    // Replaces the whole root list, while root() appends to it. Calling this after root() would
    // drop the components placed before.
    void place(const std::vector<std::shared_ptr<ZuCompNode>>& nodes) { manager.rootNodes = nodes; }
    /// A component placed at the root.
    ZuComponent* root(const std::string& name, int mode = ZC::MODE_INSTALL, CS::request_mode_t selection = CS::REQ_LEAVE)
    {
        // component() only makes the component. The manager sees it once a node holding it is in
        // rootNodes, which is why radio members are made with component() and enter the tree
        // through their group alone.
        ZuComponent* made = component(name, mode, selection);
        manager.rootNodes.push_back(node(made));
        return made;
    }
    /// Names with their request mark, in request order: "+b ~c".
    std::string requests() const
    {
        // The order is that of the map, not of insertion: the expected strings follow the order in
        // which the components were made. Changing the order of the component() calls in a test
        // therefore changes its expected text.
        std::string text;
        for (const auto& entry : cs.requests) {
            text += (text.empty() ? "" : " ") + std::string(CS::getRequestModeMark(entry.second)) +
                    entry.first->name;
        }
        return text;
    }
    // False means that a conflict remained. The changeset then still holds its requests, along
    // with the names in conflict.
    bool resolve() { return manager.resolveComponents(&cs); }
    std::string explicitIds() const
    {
        // explicitNames is a set of bare names, so the text is alphabetical, carries no product,
        // and has one entry for components of the same name in two products.
        std::string ids;
        for (const auto& id : cs.explicitNames) {
            ids += (ids.empty() ? "" : " ") + id;
        }
        return ids;
    }
};

// Each TEST_F gets a fresh World through this fixture. The table of rules makes its own World per
// case instead, as its cases must not share a tree.
struct Changesets : ::testing::Test, World {};

// Every printed changeset ends with this legend. It begins with the space and bracket that close
// the list, so an empty changeset prints as "ComponentsChangeset[ ]" and the legend.
const char* const closing = " ] (! is explicit, = is leave, + is install, ~ is remove)";

TEST_F(Changesets, ListsArePerIdAndThePrintedFormFollowsTheRequests)
{
    EXPECT_EQ(printed(cs), std::string("ComponentsChangeset[") + closing);
    const auto other = comptest::makeBuild("other");
    ZuComponent* web = component("web", ZC::MODE_UP2DATE);
    // Same name as the component before, but of another product. The printed form tells them apart
    // by the product prefix; the lists of names cannot, and show "web" twice.
    ZuComponent* otherWeb = component("web", ZC::MODE_UP2DATE, CS::REQ_LEAVE, other);
    ZuComponent* mail = component("mail");
    ZuComponent* keep = component("keep", ZC::MODE_UP2DATE);
    keep->deny_implicit_removal = true;
    // The requests go in as keep, mail, other web, web and are printed in the reverse of that,
    // which is the order the components were made in.
    cs.requests[keep] = CS::REQ_REMOVE;
    cs.requests[mail] = CS::REQ_INSTALL;
    cs.requests[otherWeb] = CS::REQ_REMOVE;
    cs.requests[web] = CS::REQ_REMOVE;
    cs.explicitNames = {"web", "mail"};
    cs.conflictNames = {"mail"};

    // The explicit mark is looked up by name: the single "web" entry gives both web components
    // their "!". Only keep, absent from explicitNames, is printed without one.
    EXPECT_EQ(printed(cs),
              std::string("ComponentsChangeset[ !~quarn/web, !~other/web, !+quarn/mail (conflict), ~quarn/keep") +
                  closing);
    // The list is sorted by name and keeps duplicates: keep comes first although it was made last,
    // and each product's web counts.
    EXPECT_EQ(cs.getRemovals(), (std::vector<std::string>{"keep", "web", "web"}));
    // One explicit "web" takes away one of the two.
    EXPECT_EQ(cs.getImplicitRemovals(), (std::vector<std::string>{"keep", "web"}));
    // The one install, mail, is explicit, so the implicit changes reported next come from the
    // removals alone.
    EXPECT_TRUE(cs.getImplicitInstalls().empty());
    EXPECT_TRUE(cs.hasImplicitChanges());
    EXPECT_EQ(cs.getDeniedImplicitRemovals(), std::vector<ZuComponent*>{keep});
    EXPECT_EQ(cs.getConflicts(), std::vector<std::string>{"mail"});
    // Denial needs both the component's flag and the absence of its name here. Once "keep" is
    // explicit, the same removal is no longer denied.
    cs.explicitNames.insert("keep");
    EXPECT_TRUE(cs.getDeniedImplicitRemovals().empty());
}

TEST_F(Changesets, NamesReachTheFirstComponentOrRadioGroupOfTheProduct)
{
    const auto other = comptest::makeBuild("other");
    ZuComponent* mail = component("mail");
    ZuComponent* otherMail = component("mail", ZC::MODE_INSTALL, CS::REQ_LEAVE, other);
    ZuComponent* apache = component("apache", ZC::MODE_UP2DATE);
    ZuComponent* nginx = component("nginx");
    auto web = radio("web", {apache, nginx});
    ZuComponent* a = component("a");
    ZuComponent* b = component("b");
    auto pair = radio("pair", {a, b});
    // Matters only while no member of the group is installed or selected: web below resolves to
    // its installed apache without needing a default.
    pair->defaultName = "b";
    place({node(mail), node(otherMail), web, pair});

    // "mail" is given twice but leads to one request, and the product keeps other's mail out. A
    // group name stands for one member, and it is the member's name that becomes explicit:
    // "apache" and "b", not "web" and "pair".
    CS::MarkComponentsByName installs(&cs, "quarn", {"mail", "web", "pair", "mail"}, CS::REQ_INSTALL, true);
    manager.accept(installs);
    // The installed member is the chosen one of web; pair has none, so its default.
    EXPECT_EQ(requests(), "+mail +apache +b");
    // An empty product matches any. A leave request on a group reaches all its members, so b turns
    // from + to = and a is added. With the last flag false explicitNames stays as it was, and b
    // remains in it.
    CS::MarkComponentsByName leaves(&cs, "", {"pair"}, CS::REQ_LEAVE, false);
    manager.accept(leaves);
    EXPECT_EQ(requests(), "+mail +apache =a =b");
    EXPECT_EQ(cs.explicitNames, (std::set<std::string>{"apache", "b", "mail"}));

    // Constructing the marker with a null changeset raises nothing; the error comes when the
    // manager runs it over the tree.
    CS::MarkComponentsByName nothing(nullptr, "quarn", {"mail"}, CS::REQ_INSTALL, true);
    EXPECT_NE(testsupport::errorOf([&] { manager.accept(nothing); }).find("Try of use NULL pointer"),
              std::string::npos);
}

TEST_F(Changesets, NamesNotFoundAreAWarningAndInStrictModeAnError)
{
    place({node(component("mail"))});
    struct Case {
        const char* product;
        bool strict;
        const char* line;
        const char* error;
    };
    // The missing names are given as zed, foo and reported sorted, as foo, zed. Strict mode adds
    // error 2112 to the warning rather than replacing it, and an empty product changes the wording
    // of both.
    for (const Case& c :
         {Case{"quarn", false, "Warning: the following component(s) were not found in product quarn:  'foo' 'zed'\n",
               "no error"},
          Case{"quarn", true, "Warning: the following component(s) were not found in product quarn:  'foo' 'zed'\n",
               "2112 The following component(s) were not found in the product 'quarn': foo, zed. Use the 'list' "
               "command to check the names of available components.\n"},
          Case{"", true, "Warning: the following component(s) were not found:  'foo' 'zed'\n",
               "2112 The following product component(s) were not found: foo, zed. Use the 'list' command to check the "
               "names of available components.\n"}}) {
        SCOPED_TRACE(c.line);
        // A new changeset per case, so that the install checked at the end was written by this
        // pass and not left by an earlier one.
        CS written;
        componentSettings::strict = c.strict;
        testsupport::LogCapture log(2);
        CS::MarkComponentsByName marker(&written, c.product, {"zed", "mail", "foo"}, CS::REQ_INSTALL, true);
        EXPECT_EQ(testsupport::errorOf([&] { manager.accept(marker); }), c.error);
        // The setting is global to the process. It is put back before the expectations so that
        // strict mode doesn't reach the next case or other tests.
        componentSettings::strict = false;
        EXPECT_EQ(log.text(), c.line);
        // What was found stays requested.
        EXPECT_EQ(written.getInstalls(), std::vector<std::string>{"mail"});
    }
}

TEST_F(Changesets, RequestAllComponentsCoversTheRange)
{
    const auto other = comptest::makeBuild("other");
    ZuComponent* shown = component("shown", ZC::MODE_UP2DATE);
    shown->hidden = true;
    // With this flag an installed hidden component counts as visible, so it gets a request below
    // while the plain hidden one is passed over.
    shown->show_installed_hidden = true;
    ZuComponent* hidden = component("hidden");
    hidden->hidden = true;
    ZuComponent* nested = component("nested");
    // The component sits one level down, which shows that the request descends into subgroups and
    // not just along the root range.
    auto sub = std::make_shared<ZuSubGroup>(build, "S", "sub");
    sub->children = {node(nested)};
    ZuComponent* apache = component("apache", ZC::MODE_UP2DATE);
    ZuComponent* nginx = component("nginx");
    ZuComponent* foreign = component("foreign", ZC::MODE_INSTALL, CS::REQ_LEAVE, other);
    place({node(shown), node(hidden), sub, radio("web", {apache, nginx}), node(foreign)});

    // foreign is left out by the product. shown is requested though up to date; that exemption is
    // for the chosen radio member only.
    RequestAllComponents(&cs, "quarn", CS::REQ_INSTALL, true, true)
        .apply(manager.rootNodes.begin(), manager.rootNodes.end());
    // The up-to-date chosen member of web needs no request.
    EXPECT_EQ(requests(), "+shown +nested");
    // With any product and both flags false, hidden components and both radio members are covered
    // too. Earlier installs are overwritten with leave, not erased, and explicitNames keeps the
    // names from the first pass.
    RequestAllComponents(&cs, "", CS::REQ_LEAVE, false, false)
        .apply(manager.rootNodes.begin(), manager.rootNodes.end());
    EXPECT_EQ(requests(), "=shown =hidden =nested =apache =nginx =foreign");
    EXPECT_EQ(cs.explicitNames, (std::set<std::string>{"nested", "shown"}));
}

TEST_F(Changesets, AnEmptyChangesetResolvesToNothing)
{
    place({node(component("a"))});
    // Level 3 lets the DEBUG lines through. At level 2, as in the conflict test below, resolving
    // logs only its warnings.
    testsupport::LogCapture log(3);
    EXPECT_TRUE(resolve());
    EXPECT_EQ(log.text(),
              std::string("DEBUG: ComponentManager::resolveComponents() before resolve: ComponentsChangeset[") +
                  closing + "\nDEBUG: ComponentManager::resolveComponents() after resolve: ComponentsChangeset[" +
                  closing + "; resolution succeeded\n");
    EXPECT_TRUE(cs.requests.empty());
}

TEST(ChangesetResolution, TheRulesExtendTheRequests)
{
    // setUp fills a fresh World, and the two strings are what requests() and explicitIds() must
    // give after resolving. The cases never write explicitNames: the resolution itself records the
    // initial requests as explicit, and what the rules add stays implicit.
    struct Case {
        const char* name;
        std::function<void(World&)> setUp;
        const char* requests;
        const char* explicitIds;
    };
    const std::vector<Case> cases = {
        {"rule 4: what an install needs is installed",
         [](World& t) {
             ZuComponent* a = t.root("a");
             t.root("b");
             // Relations hold names, not pointers, so b has to be in the tree to be found.
             a->requires = {"b"};
             t.cs.requests[a] = CS::REQ_INSTALL;
         },
         "+a +b", "a"},
        {"rule 5: what needs a removed component goes, and what needs that",
         [](World& t) {
             // c is made first and so is printed first, although the removal spreads the other
             // way: from b to a, which requires it, and then to c, which requires a.
             ZuComponent* c = t.root("c", ZC::MODE_UP2DATE);
             ZuComponent* a = t.root("a", ZC::MODE_UP2DATE);
             ZuComponent* b = t.root("b", ZC::MODE_UP2DATE);
             a->requires = {"b"};
             c->requires = {"a"};
             t.cs.requests[b] = CS::REQ_REMOVE;
         },
         "~c ~a ~b", "b"},
        {"rule 1: an installed conflicting component is removed",
         [](World& t) {
             ZuComponent* a = t.root("a");
             ZuComponent* b = t.root("b", ZC::MODE_UP2DATE);
             // Only b declares the conflict, while the request is for a. The rule works from
             // either side of the pair.
             b->conflicts = {"a"};
             t.cs.requests[a] = CS::REQ_INSTALL;
         },
         "+a ~b", "a"},
        {"rule 2: what is hard-wired to a component left older is left when upgradable",
         [](World& t) {
             ZuComponent* a = t.root("a", ZC::MODE_UPGRADE);
             // b enters selected for install but without a request. Leaving a at its old version
             // holds b back as well, so the result is "=b" despite the selection.
             t.root("b", ZC::MODE_UPGRADE, CS::REQ_INSTALL);
             a->hardwired_with = {"b"};
             t.cs.requests[a] = CS::REQ_LEAVE;
         },
         "=a =b", "a"},
        {"rule 2: ... and removed otherwise",
         [](World& t) {
             ZuComponent* a = t.root("a", ZC::MODE_UPGRADE);
             // An up-to-date b cannot stay with an older a, so it has to go. c is not installed at
             // all; its removal request cancels the pending install.
             t.root("b", ZC::MODE_UP2DATE);
             t.root("c", ZC::MODE_INSTALL, CS::REQ_INSTALL);
             a->hardwired_with = {"b", "c"};
             t.cs.requests[a] = CS::REQ_LEAVE;
         },
         "=a ~b ~c", "a"},
        {"rule 3: what is hard-wired to a component going newer is upgraded",
         [](World& t) {
             ZuComponent* a = t.root("a", ZC::MODE_UPGRADE);
             ZuComponent* b = t.root("b", ZC::MODE_UPGRADE);
             b->hardwired_with = {"a"};
             t.cs.requests[a] = CS::REQ_INSTALL;
         },
         "+a +b", "a"},
        {"radio: an initial install removes the installed member explicitly",
         [](World& t) {
             // r1 becomes explicit along with r2: swapping members follows directly from what was
             // asked for, so it isn't reported as a side effect.
             ZuComponent* r1 = t.component("r1", ZC::MODE_UP2DATE);
             ZuComponent* r2 = t.component("r2");
             t.manager.rootNodes.push_back(t.radio("R", {r1, r2}));
             t.cs.requests[r2] = CS::REQ_INSTALL;
         },
         "~r1 +r2", "r1 r2"},
        {"radio: a member pulled in by the rules removes the installed one implicitly",
         [](World& t) {
             ZuComponent* x = t.root("x");
             ZuComponent* r1 = t.component("r1", ZC::MODE_UP2DATE);
             ZuComponent* r2 = t.component("r2");
             t.manager.rootNodes.push_back(t.radio("R", {r1, r2}));
             // r2 arrives through this requirement and not as an initial request. So neither it
             // nor the removal of r1 is explicit, and only "x" is listed.
             x->requires = {"r2"};
             t.cs.requests[x] = CS::REQ_INSTALL;
         },
         "+x ~r1 +r2", "x"},
        {"radio: of two initial installs the member made first stays",
         [](World& t) {
             ZuComponent* r1 = t.component("r1");
             ZuComponent* r2 = t.component("r2");
             // The group lists r2 first and r2 is also requested first, yet r1 stays: the order of
             // making decides. The loser's install turns into a removal, and both names remain
             // explicit.
             t.manager.rootNodes.push_back(t.radio("R", {r2, r1}));
             t.cs.requests[r2] = CS::REQ_INSTALL;
             t.cs.requests[r1] = CS::REQ_INSTALL;
         },
         "+r1 ~r2", "r1 r2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World t;
        c.setUp(t);
        EXPECT_TRUE(t.resolve()) << printed(t.cs);
        EXPECT_EQ(t.requests(), c.requests);
        EXPECT_EQ(t.explicitIds(), c.explicitIds);
    }
}

TEST_F(Changesets, TwoRequestsInConflictAreReportedOnceAndTheResultFails)
{
    ZuComponent* mail = root("mail");
    ZuComponent* ftp = root("ftp");
    ZuComponent* web = root("web");
    // Declared on ftp only, but both components are requested, so the pair could be met from
    // either end; the log must still hold one warning.
    ftp->conflicts = {"mail"};
    cs.requests[web] = CS::REQ_INSTALL;
    cs.requests[ftp] = CS::REQ_INSTALL;
    cs.requests[mail] = CS::REQ_INSTALL;
    testsupport::LogCapture log(2);
    EXPECT_FALSE(resolve());
    // "2 more change(s)" counts the other requests: three in all, less mail, which is named as the
    // first in request order.
    EXPECT_EQ(log.text(),
              "Warning: found inter-component dependencies conflict between 'mail' (will be installed: 1, request = "
              "REQ_INSTALL) and 'ftp' (will be installed: 1, request = REQ_INSTALL) while trying to resolve "
              "REQ_INSTALL of component 'mail' and 2 more change(s)\n");
    // Sorted by name, unlike the printed form below, which has mail before ftp. web takes no part
    // in the conflict and isn't marked.
    EXPECT_EQ(cs.getConflicts(), (std::vector<std::string>{"ftp", "mail"}));
    EXPECT_EQ(printed(cs), std::string("ComponentsChangeset[ !+quarn/mail (conflict), !+quarn/ftp (conflict), "
                                       "!+quarn/web") +
                               closing);

    // Applying it fails the same way and selects nothing.
    CS again;
    // A second changeset, because cs already carries conflict marks and explicit names from the
    // failed resolution.
    again.requests[ftp] = CS::REQ_INSTALL;
    again.requests[mail] = CS::REQ_INSTALL;
    const error e = testsupport::caughtError([&] { manager.resolveAndApply(&again); });
    testsupport::expectAttributes(e, 5, 1, 1, 2);
    EXPECT_EQ(e.text(), "Unable to resolve components request mode changeset due to inter-component dependencies. "
                        "You possibly need to remove some of the conflicting components. Check '" +
                            Log::fileName() + "' for more details.\n");
    EXPECT_FALSE(manager.isAnySelected());
    // Passes because the failed apply left mail unselected: ftp alone conflicts with nothing.
    EXPECT_EQ(testsupport::errorOf([&] { manager.changeComponentState(ftp, CS::REQ_INSTALL); }), "no error");
    mail->selection = CS::REQ_INSTALL;
    // ftp was selected just above. Putting it back leaves no conflicting pair among the selections
    // when web is changed.
    ftp->selection = CS::REQ_LEAVE;
    EXPECT_EQ(testsupport::errorOf([&] { manager.changeComponentState(web, CS::REQ_INSTALL); }), "no error");
}

TEST_F(Changesets, ARequirementOnAnUnavailableComponentIsAWarningOnly)
{
    ZuComponent* a = root("a");
    // MODE_ERROR marks a component as not available. The requirement can't be met, but the
    // resolution still succeeds and adds no request for ghost.
    root("ghost", ZC::MODE_ERROR);
    a->requires = {"ghost"};
    cs.requests[a] = CS::REQ_INSTALL;
    testsupport::LogCapture log(1);
    EXPECT_TRUE(resolve());
    EXPECT_EQ(log.text(), "Warning: component 'a' requires component 'ghost', which is not available\n");
    EXPECT_EQ(requests(), "+a");
}

TEST_F(Changesets, AppliedRequestsSetSelectionsByNameWithinEachProduct)
{
    const auto other = comptest::makeBuild("other");
    ZuComponent* fresh = root("fresh");
    ZuComponent* current = root("current", ZC::MODE_UP2DATE, CS::REQ_INSTALL);
    ZuComponent* absent = root("absent", ZC::MODE_INSTALL, CS::REQ_INSTALL);
    ZuComponent* old = root("old", ZC::MODE_UPGRADE);
    ZuComponent* ghost = root("ghost", ZC::MODE_ERROR);
    ZuComponent* otherFresh = component("fresh", ZC::MODE_INSTALL, CS::REQ_LEAVE, other);
    manager.rootNodes.push_back(node(otherFresh));

    testsupport::LogCapture log(2);
    // An empty changeset changes nothing and logs nothing.
    manager.applyChangeset(&cs);
    EXPECT_EQ(log.text(), "");
    // The whole selection of both products: every request reaches its own product.
    fresh->selection = CS::REQ_INSTALL;
    otherFresh->selection = CS::REQ_INSTALL;
    manager.getCurrentChanges(&cs);
    // Clearing both selections after they were collected makes sure that the installs expected
    // below come from applying cs. The two components share a name, so both are set only if each
    // request stays in its own product.
    fresh->selection = otherFresh->selection = CS::REQ_LEAVE;
    cs.requests[current] = CS::REQ_INSTALL;
    cs.requests[absent] = CS::REQ_REMOVE;
    cs.requests[old] = CS::REQ_REMOVE;
    cs.requests[ghost] = CS::REQ_INSTALL;
    manager.applyChangeset(&cs);
    EXPECT_EQ(fresh->selection, CS::REQ_INSTALL);
    EXPECT_EQ(otherFresh->selection, CS::REQ_INSTALL);
    // A request is fitted to the component's state: installing what is up to date and removing
    // what isn't installed both end as leave, even though both were selected for install before.
    // Only old, which is installed, keeps its removal.
    EXPECT_EQ(current->selection, CS::REQ_LEAVE);
    EXPECT_EQ(absent->selection, CS::REQ_LEAVE);
    EXPECT_EQ(old->selection, CS::REQ_REMOVE);
    EXPECT_EQ(ghost->selection, CS::REQ_LEAVE);
    EXPECT_EQ(log.text(), " skip component ghost: not available\n");

    // 7 is none of the request modes. The error comes from the visit, so a matching component such
    // as fresh must be in the tree for it to appear.
    ComponentManager::MarkSpecifiedNamesComponents odd("quarn", {"fresh", "nosuch"}, CS::request_mode_t(7));
    EXPECT_EQ(testsupport::errorOf([&] { manager.accept(odd); }),
              "3113 MarkSpecifiedNamesComponents::visit: unexpected request_mode_t: 7\n");
    testsupport::LogCapture warnings(2);
    ComponentManager::MarkSpecifiedNamesComponents missing("quarn", {"zed", "fresh", "nosuch"}, CS::REQ_LEAVE);
    // Unknown names give a warning only, and fresh, which was found, is still set to leave.
    manager.accept(missing);
    EXPECT_EQ(warnings.text(), "Warning: following component(s) not found in product quarn:  'nosuch' 'zed'\n");
    EXPECT_EQ(fresh->selection, CS::REQ_LEAVE);
    // Compares just the first 27 characters, so whatever follows them in the message is left open.
    EXPECT_EQ(testsupport::errorOf([&] { manager.getCurrentChanges(nullptr); }).substr(0, 27),
              "3103 Try of use NULL pointe");
}

TEST_F(Changesets, OneSelectionForAllSkipsWhatMustNotChange)
{
    ZuComponent* base = root("base", ZC::MODE_INSTALL);
    ZuComponent* legacy = root("legacy");
    legacy->legacy = true;
    ZuComponent* ghost = root("ghost", ZC::MODE_ERROR);
    ZuComponent* hidden = root("hidden");
    hidden->hidden = true;
    ZuComponent* apache = component("apache");
    ZuComponent* nginx = component("nginx");
    auto web = radio("web", {apache, nginx});
    web->defaultName = "nginx";
    manager.rootNodes.push_back(web);

    manager.selectBaseComponent();
    EXPECT_EQ(base->selection, CS::REQ_INSTALL);
    // Being required is what keeps base selected when everything else is set to leave further
    // down.
    EXPECT_TRUE(base->isRequired());
    // The group yields one selection, its default nginx. Legacy, unavailable and hidden components
    // keep their leave.
    ComponentManager::setSelectionForAll(manager.rootNodes.begin(), manager.rootNodes.end(), CS::REQ_INSTALL, "",
                                         true);
    EXPECT_EQ(legacy->selection, CS::REQ_LEAVE);
    EXPECT_EQ(ghost->selection, CS::REQ_LEAVE);
    EXPECT_EQ(hidden->selection, CS::REQ_LEAVE);
    EXPECT_EQ(nginx->selection, CS::REQ_INSTALL);
    EXPECT_EQ(apache->selection, CS::REQ_LEAVE);
    ComponentManager::setSelectionForAll(manager.rootNodes.begin(), manager.rootNodes.end(), CS::REQ_LEAVE, "quarn",
                                         false);
    EXPECT_EQ(base->selection, CS::REQ_INSTALL);
    EXPECT_EQ(nginx->selection, CS::REQ_LEAVE);
    EXPECT_EQ(hidden->selection, CS::REQ_LEAVE);
    // A null node in the range is an error and isn't skipped. It stays in this manager, so the
    // last part of the test works on a World of its own.
    manager.rootNodes.push_back(nullptr);
    EXPECT_NE(testsupport::errorOf([&] {
                  ComponentManager::setSelectionForAll(manager.rootNodes.begin(), manager.rootNodes.end(),
                                                       CS::REQ_LEAVE, "", false);
              }).find("ComponentManager, line 1179."),
              std::string::npos);

    // A base component that may be uninstalled is left alone.
    World loose;
    loose.build->setUninstallSupport(true);
    ZuComponent* looseBase = loose.root("base");
    loose.manager.selectBaseComponent();
    EXPECT_EQ(looseBase->selection, CS::REQ_LEAVE);
    EXPECT_FALSE(looseBase->isRequired());
}

TEST_F(Changesets, WhatARequiredComponentNeedsIsFoundBreadthFirstAndSelected)
{
    ZuComponent* a = root("a");
    ZuComponent* d = root("d");
    ZuComponent* b = root("b");
    // Already up to date, so it is not among what still has to be selected, though b requires it.
    root("e", ZC::MODE_UP2DATE);
    a->requires = {"b"};
    b->requires = {"d", "e"};
    // b is the direct need and d the one behind it. d was made before b, so the result follows the
    // distance from a and not the order of making.
    EXPECT_EQ(manager.getComponentsForCheckWith(a), (std::vector<std::string>{"b", "d"}));
    b->selection = CS::REQ_INSTALL;
    // A component selected for install drops out of the result but is still walked through;
    // otherwise d would not be reached.
    EXPECT_EQ(manager.getComponentsForCheckWith(a), std::vector<std::string>{"d"});

    b->selection = CS::REQ_LEAVE;
    // The marker starts from required components. b was set back to leave first, so its selection
    // below is the marker's work.
    a->markRequired();
    testsupport::LogCapture log(3);
    ComponentManager::MarkNeedForRequired marker(&manager);
    manager.accept(marker);
    EXPECT_EQ(log.text(), "MarkNeedForRequired: for a a description also need:  'b' 'd'\n");
    EXPECT_EQ(b->selection, CS::REQ_INSTALL);
    EXPECT_EQ(d->selection, CS::REQ_INSTALL);
}

TEST_F(Changesets, TheUpgradeMarkingTakesWholeComponentsOrTheirPackagesOfAClass)
{
    const auto package = [](const std::string& name, const std::string& classes) {
        // Components list raw package pointers; keepForever leaves the package with the
        // repository, so the pointers outlive this lambda.
        Package* p = Repository::keepForever(Package::createFromFile(name, "1.0-1", name + "-1.0-1.x86_64.rpm"));
        p->parseClasses(classes);
        return p;
    };
    ZuComponent* k = root("k", ZC::MODE_UPGRADE);
    // k has no class of its own, so only its packages can match X: the second and the third, whose
    // class list "Z,X" is split at the comma.
    k->packages = {package("k-core", "Y"), package("k-x", "X"), package("k-more", "Z,X")};
    ZuComponent* whole = root("whole", ZC::MODE_UPGRADE);
    whole->classes = {"X"};
    ZuComponent* legacy = root("legacy", ZC::MODE_UPGRADE);
    legacy->legacy = true;
    root("current", ZC::MODE_UP2DATE);

    ComponentManager::MarkComponentsForUpgrade upgrade({"X"});
    // This pass only collects, apart from flagging k as partly upgraded. Selections and
    // extraUpgrades change in apply().
    manager.accept(upgrade);
    EXPECT_EQ(upgrade.changeset.getInstalls(), std::vector<std::string>{"whole"});
    EXPECT_TRUE(k->isPartialUpgrade());
    testsupport::LogCapture log(3);
    upgrade.apply(&manager);
    // An assertion and not an expectation, since the next lines index into the list.
    ASSERT_EQ(manager.extraUpgrades.size(), 2u);
    EXPECT_EQ(manager.extraUpgrades[0], k->packages[1]);
    EXPECT_EQ(manager.extraUpgrades[1], k->packages[2]);
    EXPECT_NE(log.text().find("DEBUG ComponentManager::markAdditionalPackagesForUpgrade: k-x-1.0-1 k-more-1.0-1 \n"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(whole->selection, CS::REQ_INSTALL);

    // An empty set of classes means no restriction: k is now taken whole, with no packages listed
    // separately. legacy stays out even here.
    ComponentManager::MarkComponentsForUpgrade everything({});
    manager.accept(everything);
    EXPECT_EQ(everything.changeset.getInstalls(), (std::vector<std::string>{"k", "whole"}));
    EXPECT_TRUE(everything.additionalPackages.empty());
}

}  // namespace
