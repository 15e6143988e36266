/*
 * Keeps installation types grouped by product and looks them up by product id and type name.
 * Adding checks the type first and then finds or creates the product's entry, so a rejected type
 * leaves no empty product behind. Lookups are linear searches in arrival order; findProduct
 * reports a miss as end(), while getProduct and getType throw.
 */
#include "catalog/InstTypes.h"

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/error.h"

#include <algorithm>

void InstTypes::add(const Build& build, const insttype_t& type)
{
    // The line numbers name these two checks in the internal error's text.
    if (type.names.empty()) {
        throw internalError("InstTypes", 83);
    }
    if (type.kind == kindListed && type.components.empty()) {
        throw internalError("InstTypes", 84);
    }
    // Only builds of chosen releases bring types; an unattached build is a caller's fault.
    if (!build.getParent()) {
        // The product is reached through the parent release, so the build must be attached before
        // its types are added.
        throw MORVANE_INTERNAL_ERROR();
    }
    const Product& product = *build.getParent()->getProduct();
    auto entry = std::find_if(products.begin(), products.end(),
                              [&product](const product_t& p) { return p.id == product.getId(); });
    if (entry == products.end()) {
        products.push_back(product_t{product.getId(), product.getName(), {}});
        // Appending may reallocate the vector and invalidate entry, so it is taken again from the
        // new end.
        entry = products.end() - 1;
    }
    entry->types.push_back(type);
}

InstTypes::const_iterator InstTypes::findProduct(const std::string& productId) const
{
    return std::find_if(products.begin(), products.end(),
                        [&productId](const product_t& p) { return p.id == productId; });
}

const InstTypes::product_t& InstTypes::getProduct(const std::string& productId) const
{
    const const_iterator entry = findProduct(productId);
    if (entry == products.end()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "InstTypes data: can't get product by id='" << productId << "'";
    }
    return *entry;
}

const InstTypes::insttype_t& InstTypes::getType(const product_t& entry, const std::string& name)
{
    if (name.empty()) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "InstTypes data: tname is empty in request";
    }
    // Names are not checked for uniqueness on adding; if two types share one, the type added first
    // is returned.
    for (const insttype_t& type : entry.types) {
        if (std::find(type.names.begin(), type.names.end(), name) != type.names.end()) {
            return type;
        }
    }
    throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
        << "InstTypes data: can't get install type from product: " << entry.id << "/" << name;
}
