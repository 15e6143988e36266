#ifndef PACKAGES_RPMPACKAGE_H
#define PACKAGES_RPMPACKAGE_H

#include "packages/Package.h"

#include <string>

/// The record of a package whose file name ends in ".rpm". Before the first
/// one of the process exists, the RPM library's configuration has been read.
class RPMPackage : public Package {
public:
    /// Throws `error` (classSystem, repeatNoAdvice, stateStable, supportMaybe)
    /// `err_rpm_read_config` when the RPM configuration cannot be read; the
    /// next construction tries again.
    RPMPackage(const std::string& name, const std::string& versionText);
    ~RPMPackage() override;

    /// How often this process has asked the RPM library to read its configuration.
    static unsigned configurationReads();
};

#endif
