#ifndef COMPONENTS_COMPONENTSCHANGESET_H
#define COMPONENTS_COMPONENTSCHANGESET_H

#include "common/checked_pointer.h"

#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ZuCompNode;
class ZuComponent;
class ZuRadioGroup;

/// What is asked to happen to components: install, remove or leave as is.
///
/// A request is only a proposal until the selection operations apply it to
/// the components' selections. Whatever must know what a component will be
/// after the change asks the changeset, which falls back to the component's
/// own selection for components it holds no request for. Besides the requests
/// the changeset remembers the ids (component names) whose request was asked
/// for explicitly and the ids the resolution found in conflict; two components
/// of different products with one id share those marks.
///
/// The changeset does not own the components and must not outlive the tree
/// that does. It only grows: requests are set and overwritten, ids are added.
/// Used by one thread at a time.
class ComponentsChangeset {
public:
    /// The request kinds; the same numbers are the selection states of a component.
    enum request_mode_t : int { REQ_UNSPECIFIED = 0, REQ_LEAVE = 1, REQ_INSTALL = 2, REQ_REMOVE = 3 };

    /// Orders components by creation, so that every walk over the requests
    /// takes the same order on every run.
    struct ByCreation {
        bool operator()(const ZuComponent* a, const ZuComponent* b) const;
    };
    using requests_t = std::map<ZuComponent*, request_mode_t, ByCreation>;

    /// "REQ_UNSPECIFIED", "REQ_LEAVE", "REQ_INSTALL", "REQ_REMOVE"; "REQ_UNKNOWN" for any other value.
    static const char* getRequestModeName(int mode);
    /// The mark of the printed form: "+" install, "~" remove, "=" leave, "?" anything else.
    static const char* getRequestModeMark(int mode);

    /// The component's request; REQ_UNSPECIFIED when it has none.
    request_mode_t getRequest(const ZuComponent* component) const;

    // What the changeset says will become of a component. Each answers from
    // the component's own state when the changeset holds no request for it; a
    // present REQ_UNSPECIFIED counts as neither installed nor not installed.
    // The component must not be null (internal error). The "will be"
    // predicates read the install mode, so detection must have run.
    bool isMarkedForInstall(const ZuComponent* component) const;
    /// With denyImplicit, a REQ_REMOVE of a component that denies implicit
    /// removal counts only when its id is explicit.
    bool isMarkedForRemove(const ZuComponent* component, bool denyImplicit = false) const;
    bool willBeInstalled(const ZuComponent* component) const;
    bool willBeNotInstalled(const ZuComponent* component) const;
    bool willBeInstalledNew(const ZuComponent* component) const;
    bool willBeInstalledOlder(const ZuComponent* component) const;

    /// False for null; else whether the component's id is among the explicit ones.
    bool isExplicit(const ZuComponent* component) const;
    /// False for null; else whether the component's id is among the conflicting ones.
    bool isConflicting(const ZuComponent* component) const;

    /// changeset itself, or the process-wide changeset that stays empty, so
    /// that a missing changeset makes every predicate answer from the
    /// components' own state.
    static const ComponentsChangeset& getDefault(const ComponentsChangeset* changeset);

    /// The ids found in conflict, ascending.
    std::vector<std::string> getConflicts() const;
    /// The ids of the components whose request is mode, sorted byte-wise;
    /// an id occurs once per component.
    std::vector<std::string> getRequested(request_mode_t mode) const;
    std::vector<std::string> getRemovals() const { return getRequested(REQ_REMOVE); }
    std::vector<std::string> getInstalls() const { return getRequested(REQ_INSTALL); }
    std::vector<std::string> getLeaves() const { return getRequested(REQ_LEAVE); }
    // The same lists less the explicit ids; each explicit id takes away one
    // occurrence, so a second component of another product with that id stays.
    std::vector<std::string> getImplicitRemovals() const;
    std::vector<std::string> getImplicitInstalls() const;
    std::vector<std::string> getImplicitLeaves() const;
    /// Any implicit list is not empty.
    bool hasImplicitChanges() const;
    /// The components to be removed that deny implicit removal and whose id
    /// is not explicit, in the order of the requests.
    std::vector<ZuComponent*> getDeniedImplicitRemovals() const;

    /// Writes requests for named components and radio groups (MarkComponentsByName.h).
    class MarkComponentsByName;

    requests_t requests;
    std::set<std::string> explicitNames;
    std::set<std::string> conflictNames;
};

/// Writes the printed form the resolution's debug lines show:
/// "ComponentsChangeset[ !+quarn/mail, +quarn/antivirus ] (! is explicit, ...)".
std::ostream& operator<<(std::ostream& os, const ComponentsChangeset& changeset);

/// One request for every component under a range of tree nodes: the console
/// wizard's select-all and deselect-all.
struct RequestAllComponents {
    using nodes_t = std::vector<std::shared_ptr<ZuCompNode>>;

    RequestAllComponents(ComponentsChangeset* changeset, const std::string& productId,
                         ComponentsChangeset::request_mode_t request, bool skipHidden, bool isExplicit)
        : changeset(changeset), productId(productId), request(request), isExplicit(isExplicit), skipHidden(skipHidden)
    {
    }
    /// Nodes of another product are skipped; a sub-group passes the request
    /// to its children; a radio group gives an install request to its chosen
    /// member (unless it will be installed new already), a leave or remove
    /// request to every member; a hidden component is skipped with
    /// skipHidden unless it is installed and shown when installed.
    void apply(nodes_t::const_iterator first, nodes_t::const_iterator last) const;

    checked_pointer<ComponentsChangeset> changeset;
    std::string productId;
    ComponentsChangeset::request_mode_t request;
    bool isExplicit;
    bool skipHidden;

private:
    void write(ZuComponent* component) const;
};

#endif
