/*
 * Sets the identity and hidden flag; other fields start empty.
 */
#include "catalog/Product.h"

Product::Product(const std::string& id, const std::string& name, bool hidden_to_install)
    : id(id), name(name), hidden_to_install(hidden_to_install)
{
}
