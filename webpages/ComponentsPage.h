#ifndef WEBPAGES_COMPONENTSPAGE_H
#define WEBPAGES_COMPONENTSPAGE_H

#include <string>

class TiXmlElement;

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// The component selection pages: "/select_components.html" (mode 0, a
/// product installation or upgrade), "/update_components.html" (mode 1,
/// updates of installed components) and "/add_components.html" (mode 2,
/// adding and removing components). The page carries the component tree as
/// script data; its script builds the interactive tree and one hidden field
/// per component.
void componentsPage(zuhttpd::HandlerArg* arg, int mode);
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
