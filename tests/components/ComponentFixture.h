#ifndef TESTS_COMPONENTS_COMPONENTFIXTURE_H
#define TESTS_COMPONENTS_COMPONENTFIXTURE_H

#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "packages/Repository.h"

#include <memory>
#include <string>
#include <vector>

namespace comptest {

/// The build of release R1 of a product, for Debian 12 unless another vendor
/// is named. The release is classified (against an empty system), as every
/// release of a run is before its components are made.
inline std::shared_ptr<Build> makeBuild(const std::string& productId = "quarn", const std::string& vendor = "Debian")
{
    auto product = std::make_shared<Product>(productId, productId, false);
    auto release = std::make_shared<Release>(product, "R1", "R1", "", "1.0", "0");
    Repository nothingInstalled;
    release->checkInstallation(nothingInstalled);
    return std::make_shared<Build>(release, "Linux", vendor, "12", "x86_64", "", "", "P/build.inf3", "");
}

/// A component of build in the given install mode (NOT_CHECKED: undetected)
/// and selection.
inline std::unique_ptr<ZuComponent> makeComponent(
    const std::shared_ptr<Build>& build, const std::string& name, int mode = ZuComponent::NOT_CHECKED,
    ComponentsChangeset::request_mode_t selection = ComponentsChangeset::REQ_LEAVE,
    const std::vector<BuildInfFile::keypackages_t>& keypackages = {})
{
    auto component = std::make_unique<ZuComponent>(build, name, name + " description", "", keypackages);
    component->setInstallMode(mode);
    component->selection = selection;
    return component;
}

/// A key-package record.
inline BuildInfFile::keypackages_t keys(const std::vector<std::string>& keypackages,
                                        const std::vector<std::string>& nokeypackages = {},
                                        const std::vector<std::string>& keyprovides = {})
{
    BuildInfFile::keypackages_t record;
    record.keypackages = keypackages;
    record.nokeypackages = nokeypackages;
    record.keyprovides = keyprovides;
    return record;
}

/// The first component of the tree with that product id and name, or null.
inline ZuComponent* findComponent(const ComponentManager& manager, const std::string& productId,
                                  const std::string& name)
{
    struct Finder : ComponentManager::Visitor {
        void visit(ZuComponent* c) override
        {
            if (found == nullptr && c->name == name && c->getProductId() == productId) {
                found = c;
            }
        }
        std::string productId, name;
        ZuComponent* found = nullptr;
    } finder;
    finder.productId = productId;
    finder.name = name;
    manager.accept(finder);
    return finder.found;
}

}  // namespace comptest

#endif
