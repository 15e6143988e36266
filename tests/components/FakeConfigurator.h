#ifndef TESTS_COMPONENTS_FAKECONFIGURATOR_H
#define TESTS_COMPONENTS_FAKECONFIGURATOR_H

#include "components/PackageConfigurator.h"
#include "packages/Package.h"

#include <map>
#include <string>
#include <vector>

namespace comptest {

/// The system's package manager as the components see it, without touching
/// the system: offers the packages it was given by name, and records what it
/// was asked.
class FakeConfigurator : public PackageConfigurator {
public:
    /// Offers package under name (its own name when empty).
    void offer(Package* package, const std::string& name = std::string())
    {
        available[name.empty() ? std::string(package->getName()) : name] = package;
    }

    Package* getAvailablePackage(const std::string& name) override
    {
        asked.push_back(name);
        auto it = available.find(name);
        return it == available.end() ? nullptr : it->second;
    }
    void prepareAvailablePackagesList(const std::vector<std::string>& names) override { prepared.push_back(names); }
    void configureSources() override { ++configureCount; }

    std::map<std::string, Package*> available;
    /// Every name getAvailablePackage was asked for, in order.
    std::vector<std::string> asked;
    /// Every list prepareAvailablePackagesList got, in order.
    std::vector<std::vector<std::string>> prepared;
    int configureCount = 0;
};

}  // namespace comptest

#endif
