/*
 * Gives each product with a named type a default choice and finds choices by product id, adding an
 * unknown product at the end.
 */
#include "console/DlgInstTypes.h"

#include "catalog/InstTypes.h"
#include "components/ComponentManager.h"

DlgInstTypes::DlgInstTypes(void*, ComponentManager* manager) : manager(manager)
{
    for (const InstTypes::product_t& product : manager->installationTypes) {
        // The loader refuses a type without a name; a product always has a type.
        if (!product.types.empty() && !product.types.front().names.empty()) {
            selectedType(product.id) = product.types.front().names.front();
        }
    }
}

std::string& DlgInstTypes::selectedType(const std::string& productId)
{
    // A linear search over a vector keeps the table order, which a map sorted by id would lose.
    for (auto& pair : selection) {
        if (pair.first == productId) {
            return pair.second;
        }
    }
    selection.emplace_back(productId, std::string());
    return selection.back().second;
}
