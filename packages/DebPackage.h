#ifndef PACKAGES_DEBPACKAGE_H
#define PACKAGES_DEBPACKAGE_H

#include "packages/Package.h"

#include <string>

/// A package of the Debian package manager: its version is a DebVersion, so
/// every comparison of its versions follows the Debian rules.
class DebPackage : public Package {
public:
    DebPackage(const std::string& name, const std::string& versionText);
    ~DebPackage() override;
};

#endif
