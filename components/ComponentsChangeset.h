#ifndef COMPONENTS_COMPONENTSCHANGESET_H
#define COMPONENTS_COMPONENTSCHANGESET_H

#include <map>
#include <set>
#include <string>

class ZuComponent;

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
    enum request_mode_t { REQ_UNSPECIFIED = 0, REQ_LEAVE = 1, REQ_INSTALL = 2, REQ_REMOVE = 3 };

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

    requests_t requests;
    std::set<std::string> explicitNames;
    std::set<std::string> conflictNames;
};

#endif
