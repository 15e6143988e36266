#ifndef COMPONENTS_COMPONENTHOOKS_H
#define COMPONENTS_COMPONENTHOOKS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Release;
class TiXmlElement;
namespace Bootstrapper {
class Action;
}

/// Services of higher subsystems that the components call. Each is
/// registered at start-up by the subsystem that provides it; unset, the call
/// does nothing.
namespace componentHooks {

/// Appends one bootstrap action per "action" child of a bootstrapper
/// element; owner is a component's name or the id of a build's release.
using parseActions_t =
    std::function<void(std::vector<Bootstrapper::Action*>& actions, const TiXmlElement& element, const std::string& owner)>;
/// Records that a package belongs to the installation progress of a release.
using productPackage_t = std::function<void(const std::shared_ptr<Release>& release, const std::string& packageName)>;
/// Sets whether error reports may be sent at all.
using feedbackAllowed_t = std::function<void(bool allowed)>;

extern parseActions_t parseActions;
extern productPackage_t productPackage;
extern feedbackAllowed_t feedbackAllowed;

}  // namespace componentHooks

#endif
