#ifndef TESTS_INSTALL_TESTINSTALLER_H
#define TESTS_INSTALL_TESTINSTALLER_H

#include "common/error.h"
#include "install/EngineFixture.h"
#include "install/Installer.h"

#include <fstream>
#include <string>

namespace enginetest {

/// Appends a word to the marker file.
inline void mark(const std::string& word)
{
    std::ofstream(markerFile(), std::ios::app) << word << "\n";
}

/// The error a failing package slot raises; caught by its own type, it shows
/// that the caller gets the very error the installer raised.
class PackagesFailed : public error {
public:
    PackagesFailed() : error(error::classPackages, error::repeatNoAdvice, error::stateBroken, error::supportNeeded)
    {
        *this << "packages failed";
    }
};

/// An installer whose slots write markers instead of touching packages.
class TestInstaller : public Installer {
public:
    TestInstaller(Repository& repository, ComponentManager& manager, SystemSpecificConfigurator* configurator)
        : Installer(&repository, &manager, configurator)
    {
    }

    cpkgs_t& resolvePackages() override { return packageList; }
    void downloadPackages() override { mark("download"); }
    void installPackages(cpkgs_t& list) override
    {
        mark(&list == &bootstrapperPackages ? "bootstrapper" : "packages");
        if (failPackages && &list == &packageList) {
            throw PackagesFailed();
        }
    }

    void plan(const cpkgs_t& packages, const cpkgs_t& bootstrapper = {})
    {
        packageList = packages;
        bootstrapperPackages = bootstrapper;
    }

    bool failPackages = false;
};

}  // namespace enginetest

#endif
