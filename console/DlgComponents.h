#ifndef CONSOLE_DLGCOMPONENTS_H
#define CONSOLE_DLGCOMPONENTS_H

#include "components/ComponentsChangeset.h"
#include "console/Dialog.h"

#include <set>
#include <string>

class ComponentManager;
class ZuComponent;

/// The component page's model: one key press turns a component's requested
/// state one step further (install, keep, update, remove, as its install mode
/// allows), the rules between components work out what else must change, the
/// administrator confirms those extra changes and the result becomes the
/// selection.
class DlgComponents : public Dialog {
public:
    /// Selects the base component when it is not installed yet, then the
    /// components that selected ones require.
    explicit DlgComponents(ComponentManager* manager);

    /// One step of the component's state. Throws `error` when the component
    /// cannot change (not available, cannot be removed) or the rules refuse
    /// the change; a declined confirmation changes nothing and is no error.
    void toggle(ZuComponent* component);

    ComponentManager* manager;
    /// The products whose components the page may show and change; filled
    /// by the driver before each run.
    std::set<std::string> customizableProducts;
};

/// Requests mode for the component alone, resolves the request over the
/// rules and, once the administrator accepts the extra changes, applies it.
/// A request the rules cannot satisfy raises a class-5 error naming the
/// component. False when the administrator declined.
bool changeStateChecked(ComponentManager& manager, ZuComponent* component,
                        ComponentsChangeset::request_mode_t mode);

/// Asks the administrator to accept what the resolution added to a
/// changeset: conflicts and implicit removals that components deny are only
/// shown (false); other extra changes are asked about (default yes); a
/// changeset without extra changes is accepted without a question.
bool describeExtraChanges(const ComponentsChangeset& changeset);

#endif
