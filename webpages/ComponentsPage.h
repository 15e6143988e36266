#ifndef WEBPAGES_COMPONENTSPAGE_H
#define WEBPAGES_COMPONENTSPAGE_H

#include <string>

class TiXmlElement;

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// Which of the component selection pages is shown.
enum ComponentsPageMode {
    /// "/select_components.html": a product installation or upgrade.
    componentsToInstall = 0,
    /// "/update_components.html": updates of installed components.
    componentsToUpdate = 1,
    /// "/add_components.html": adding and removing components.
    componentsToAddOrRemove = 2
};

/// A component selection page. The page carries the component tree as
/// script data; its script builds the interactive tree and one hidden field
/// per component.
void componentsPage(zuhttpd::HandlerArg* arg, ComponentsPageMode mode);
void selectComponentsPage(zuhttpd::HandlerArg* arg);
void updateComponentsPage(zuhttpd::HandlerArg* arg);
void addComponentsPage(zuhttpd::HandlerArg* arg);

/// The form of these pages as a component_selection request; leaves the
/// back end's answer.
void componentsPost(zuhttpd::HandlerArg* arg, std::string& answer);

/// The script object of the products of an answer element `products`
/// (appended to entries, one per product).
void appendProductEntries(const TiXmlElement* products, std::string& entries);

}  // namespace webpages

#endif
