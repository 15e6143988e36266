/*
 * Passes construction straight to the base class and adds no state.
 */
#include "packages/ExtCatalogPackage.h"

ExtCatalogPackage::ExtCatalogPackage(const std::string& name, const std::string& versionText)
    : Package(name, versionText)
{
}

ExtCatalogPackage::~ExtCatalogPackage() = default;
