#ifndef CONSOLE_DLGINSTTYPES_H
#define CONSOLE_DLGINSTTYPES_H

#include "console/Dialog.h"

#include <string>
#include <utility>
#include <vector>

class ComponentManager;

/// The installation-type page's model: the type chosen for every product
/// being installed, and whether the administrator asked to choose the
/// components anyway.
class DlgInstTypes : public Dialog {
public:
    /// Preselects every product's first installation type, in the order of
    /// the manager's installation-type table. unused is always null.
    DlgInstTypes(void* unused, ComponentManager* manager);

    /// The chosen type name of the product, to read or to set; a product not
    /// in the selection is appended with an empty name. The reference lasts
    /// until the next product is appended.
    std::string& selectedType(const std::string& productId);

    ComponentManager* manager;
    /// (product id, type name) in table order.
    std::vector<std::pair<std::string, std::string>> selection;
    bool customize = false;
};

#endif
