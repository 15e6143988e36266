#ifndef COMPONENTS_COMPONENTMANAGER_H
#define COMPONENTS_COMPONENTMANAGER_H

#include "catalog/InstTypes.h"
#include "common/checked_pointer.h"
#include "components/ComponentsChangeset.h"

#include <map>
#include <memory>
#include <set>
#include <stack>
#include <string>
#include <utility>
#include <vector>

class MicroUpdateHooks;
class Package;
class PackageConfigurator;
class Repository;
class ZuCompNode;
class ZuComponent;
class ZuGroup;
class ZuRadioGroup;
class ZuSubGroup;

/// The component tree of one run: the components, sub-groups and radio groups
/// of every loaded build, the installation types of the loaded products, and
/// the packages the installation handles besides the components' own.
///
/// The manager owns every component that reaches the tree, whether it stands
/// at the root, in a sub-group or in a radio group, so that a member a switch
/// rule took out stays alive while anything may still point at it.
class ComponentManager {
public:
    /// Walks the tree; every call but visit does nothing by default.
    class Visitor {
    public:
        virtual ~Visitor();
        /// Every component, radio-group members included.
        virtual void visit(ZuComponent* component) = 0;
        virtual void enterRadioGroup(ZuRadioGroup*) {}
        virtual void enterSubGroup(ZuSubGroup*) {}
        virtual void leaveSubGroup(ZuSubGroup*) {}
        virtual void leaveRadioGroup(ZuRadioGroup*) {}
        /// Once, after all root nodes; tree edits belong here.
        virtual void finish() {}
    };

    /// Ends the search of a tree edit once it has edited the tree.
    class done {};

    /// Collects the key package names of every component.
    class PreparePackagesList : public Visitor {
    public:
        void visit(ZuComponent* component) override;
        std::vector<std::string> names;
    };

    /// Detects the installed state of every component.
    class CheckInstalled : public Visitor {
    public:
        /// Announces the detection in the progress record and the log.
        CheckInstalled(Repository& repository, PackageConfigurator* configurator);
        void visit(ZuComponent* component) override;

    private:
        Repository& repository;
        PackageConfigurator* configurator;
    };

    /// Applies the switch rules of the radio groups, replaces a group left
    /// with one member by that member under the group's name and removes a
    /// group left with none.
    class ShriveledRadioGroupsRemover : public Visitor {
    public:
        explicit ShriveledRadioGroupsRemover(ComponentManager& manager) : manager(manager) {}
        void visit(ZuComponent* component) override;
        void enterRadioGroup(ZuRadioGroup* group) override;
        void finish() override;

    private:
        ComponentManager& manager;
        ZuRadioGroup* pending = nullptr;
        std::vector<ZuRadioGroup*> emptyGroups;
        std::vector<std::pair<ZuRadioGroup*, ZuComponent*>> oneMemberGroups;
    };

    /// Counts per innermost sub-group ("" for the top level) how many
    /// components of one product will be installed, of how many; a radio
    /// group counts as one item. Each level includes the levels below it.
    class SelectedCounter : public Visitor {
    public:
        explicit SelectedCounter(const std::string& productId);
        void visit(ZuComponent* component) override;
        void enterRadioGroup(ZuRadioGroup* group) override;
        void enterSubGroup(ZuSubGroup* group) override;
        void leaveSubGroup(ZuSubGroup* group) override;
        void leaveRadioGroup(ZuRadioGroup* group) override;

        /// Group name to (selected, total).
        std::map<std::string, std::pair<int, int>> counts;

    private:
        std::string productId;
        std::stack<std::string> groups;
        bool inRadioGroup = false;
    };

    using nodes_t = std::vector<std::shared_ptr<ZuCompNode>>;
    using request_mode_t = ComponentsChangeset::request_mode_t;

    /// Sets the selections of the named components and radio groups of a
    /// product (every product for an empty id): a component in mode error
    /// is skipped with a line; install of an up-to-date component and
    /// removal of one that is not installed only deselect; a radio group
    /// selects its chosen member for install when none is selected, or
    /// marks it for removal when one is. Names never met are logged.
    class MarkSpecifiedNamesComponents : public Visitor {
    public:
        MarkSpecifiedNamesComponents(const std::string& productId, const std::vector<std::string>& names,
                                     request_mode_t request);
        void visit(ZuComponent* component) override;
        void enterRadioGroup(ZuRadioGroup* group) override;
        void finish() override;

    private:
        std::string productId;
        /// The names not met yet.
        std::set<std::string> names;
        request_mode_t request;
    };

    /// Selects, for every required component, the components it needs that
    /// are not selected yet.
    class MarkNeedForRequired : public Visitor {
    public:
        explicit MarkNeedForRequired(ComponentManager* manager) : manager(manager) {}
        void visit(ZuComponent* component) override;

    private:
        checked_pointer<ComponentManager> manager;
    };

    /// Collects install requests for the components in mode upgrade that
    /// have one of the classes (every one for no classes); of the others,
    /// the packages that have one of them, marking the component's upgrade
    /// partial. Legacy components are left alone.
    class MarkComponentsForUpgrade : public Visitor {
    public:
        explicit MarkComponentsForUpgrade(const std::vector<std::string>& classNames) : classNames(classNames) {}
        void visit(ZuComponent* component) override;
        /// Resolves and applies the requests, then hands the packages to the manager.
        virtual void apply(ComponentManager* manager);

        std::vector<std::string> classNames;
        ComponentsChangeset changeset;
        std::vector<const Package*> additionalPackages;
    };

    ComponentManager();
    ComponentManager(const ComponentManager&) = delete;
    ComponentManager& operator=(const ComponentManager&) = delete;
    ~ComponentManager();

    /// Walks the root nodes depth first, then calls finish. A visitor's
    /// exception ends the walk without finish.
    void accept(Visitor& visitor) const;
    /// Dispatches one node and its subtree; anything but a component, a
    /// sub-group or a radio group is an internal error.
    static void visitNode(Visitor& visitor, const std::shared_ptr<ZuCompNode>& node);

    /// Takes ownership of a component that reaches the tree; it stays alive
    /// for the manager's life. Returns the owning pointer.
    std::shared_ptr<ZuComponent> adopt(std::unique_ptr<ZuComponent> component);
    /// The owning pointer of an adopted component; empty for any other.
    std::shared_ptr<ZuComponent> owning(const ZuComponent* component) const;

    /// The preparation every run mode makes once the tree is loaded: the key
    /// package names to the configurator, detection, the switch rules of the
    /// radio groups, then the pending patches. configurator and patches may be null.
    void prepare(Repository& repository, PackageConfigurator* configurator, MicroUpdateHooks* patches);

    /// Some component is selected for install or removal.
    bool isAnySelected() const;
    /// Every component is up to date.
    bool isAllInstalled() const;
    /// The labels of the components selected for install, in walk order.
    std::vector<std::string> getSelection() const;
    /// The root component "base" of the product (any product for an empty
    /// id), else its first root component. An empty tree raises
    /// err_binf3_nocomps2 (class 3).
    ZuComponent* getBaseComponent(const std::string& productId) const;

    /// Extends the changeset in place with the requests the rules between
    /// components imply (radio groups, conflicts, hard-wired versions,
    /// requirements) and checks the result; false when a pair of requested
    /// components contradicts the rules, with both ids among the conflicts.
    bool resolveComponents(ComponentsChangeset* changeset) const;
    /// Sets the selections from the requests, by name within each product:
    /// removals, then installs, then leaves.
    void applyChangeset(ComponentsChangeset* changeset);
    /// Resolves and applies; a contradiction raises a class-5 error and
    /// applies nothing.
    void resolveAndApply(ComponentsChangeset* changeset);
    /// Writes selection directly into every component under the nodes (a
    /// radio group: its chosen member) of the product (every product for an
    /// empty id). Skipped: legacy components outside radio groups,
    /// components in mode error, hidden ones with skipHidden unless shown
    /// when installed and installed, and required ones when leaving.
    static void setSelectionForAll(nodes_t::const_iterator first, nodes_t::const_iterator last, int selection,
                                   const std::string& productId, bool skipHidden);
    /// One request for one component, resolved and applied; a contradiction
    /// raises a class-5 error naming the component and applies nothing.
    void changeComponentState(ZuComponent* component, request_mode_t request);
    /// The command line's requests by name for a product (every product for
    /// an empty id), resolved over the rules; the components the rules add
    /// or remove are reported on the console. A removal the rules would make
    /// of a component that denies it, or requests that contradict each
    /// other, raise a class-5 error and apply nothing.
    void selectComponentsByName(const std::string& productId, const std::vector<std::string>& install,
                                const std::vector<std::string>& remove);
    /// Selects the components of the product's installation type: Full
    /// every component of the tree, Custom the product's first type's list
    /// (its base component alone when that list is empty), any other type
    /// its own list. Unknown products and types raise the table's errors.
    void selectComponentsByInstallationType(const std::string& typeName, const std::string& productId);
    /// Selects the base component and makes it required, unless its build
    /// allows uninstalling it.
    void selectBaseComponent();
    /// The names of the components the target needs, directly or through
    /// others, that are not selected for install, breadth first from the target.
    std::vector<std::string> getComponentsForCheckWith(ZuComponent* target) const;
    /// Writes the current selection into the changeset: an install request
    /// for every component marked for install, a removal for every one
    /// marked for removal, both explicit.
    void getCurrentChanges(ComponentsChangeset* changeset) const;
    /// Appends to the packages to upgrade besides whole components.
    void markAdditionalPackagesForUpgrade(const std::vector<const Package*>& packages);

    // Package lists of the selection, for the installers and the run modes.
    /// Appends the packages the selection needs: the build packages and key
    /// packages of the components selected for install that are not installed
    /// at the same or a newer version, removers for their rmpackages names and
    /// for the packages of the components selected for removal, then the
    /// extra removers and upgrades. Packages already in the list stay. A build
    /// package the repository does not hold raises `err_misheaders` (class 1);
    /// a null repository raises the null-pointer internal error once used.
    /// The configurator may hold null: key packages then come from the
    /// components and the repository alone.
    void getPackagesToInstall(std::vector<const Package*>& list, Repository* repository,
                              checked_pointer<PackageConfigurator> configurator) const;
    /// Appends the bootstrapper packages of the components selected for
    /// install and, once per product, those of the product's build.
    void getBootstrapperPackagesToInstall(std::vector<const Package*>& list, Repository* repository) const;
    /// The ids (ascending, each once) of the components not selected for
    /// install whose build packages the plan installs, unless a selected
    /// component lists the same package.
    std::vector<std::string> needAlsoInstall(const std::vector<const Package*>& plan) const;
    /// The installed components, not selected for removal, whose key packages
    /// the plan's removers take away, in creation order. With denied given:
    /// only those that deny implicit removal when there are any, and *denied
    /// tells whether that was the case.
    std::vector<ZuComponent*> needAlsoRemove(const std::vector<const Package*>& plan, const Repository* repository,
                                             bool* denied) const;

    InstTypes installationTypes;
    std::vector<std::shared_ptr<ZuCompNode>> rootNodes;
    /// Removers of packages the administrator asked to remove by name.
    std::vector<const Package*> extraRemovers;
    /// Packages to upgrade besides whole components.
    std::vector<const Package*> extraUpgrades;

private:
    /// Every component that reached the tree, in creation order.
    std::vector<std::shared_ptr<ZuComponent>> components;
};

/// Replaces the group's node in the tree by the component.
void edit_components_tree_replace(ComponentManager& manager, ZuGroup* group, ZuComponent* component);
/// Removes the group's node from the tree.
void edit_components_tree_remove(ComponentManager& manager, ZuGroup* group);
/// Searches nodes (and sub-groups' children) for group, replaces it by
/// component or, when component is null, erases it; throws
/// ComponentManager::done once it has edited.
void find_and_edit(ComponentManager& manager, std::vector<std::shared_ptr<ZuCompNode>>& nodes, ZuGroup* group,
                   ZuComponent* component);
/// A remover that the repository made for a package name.
bool isDummyRemover(const Package* package);

#endif
