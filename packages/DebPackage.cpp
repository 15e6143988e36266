/*
 * Hands Package the name and the pooled DebVersion of the version text.
 */
#include "packages/DebPackage.h"

#include "packages/Version.h"

DebPackage::DebPackage(const std::string& name, const std::string& versionText)
    : Package(name, DebVersion::pooled(versionText))
{
}

DebPackage::~DebPackage() = default;
