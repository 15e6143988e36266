/*
 * Picks from a package plan the extension packages to install and the dummy removers, both in plan
 * order, and finds the installed package a remover obsoletes. It also keeps one process-wide steps
 * pointer, null until set.
 */
#include "install/ExtensionSteps.h"

#include "components/ComponentManager.h"
#include "packages/Dependency.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/StringPool.h"

namespace {

ExtensionSteps* registeredSteps = nullptr;

}  // namespace

ExtensionSteps::~ExtensionSteps() = default;

ExtensionSteps* ExtensionSteps::registered()
{
    return registeredSteps;
}

void ExtensionSteps::setRegistered(ExtensionSteps* steps)
{
    // The pointer is neither owned nor deleted here, so the caller must reset it before the object
    // dies.
    registeredSteps = steps;
}

std::vector<Package*> extensionPackagesToInstall(const std::vector<Package*>& plan)
{
    std::vector<Package*> selected;
    for (Package* package : plan) {
        // The cast also yields null for a null entry, so getType() is never reached on one.
        if (dynamic_cast<ExtCatalogPackage*>(package) == nullptr || package->getType() == Package::TYPE_SYSTEM) {
            continue;
        }
        // A dummy is kept only when it has no first requirement.
        if (package->getType() == Package::TYPE_DUMMY && package->getRequire(0)) {
            continue;
        }
        selected.push_back(package);
    }
    return selected;
}

std::vector<Package*> dummyRemovers(const std::vector<Package*>& plan)
{
    std::vector<Package*> selected;
    for (Package* package : plan) {
        if (isDummyRemover(package)) {
            selected.push_back(package);
        }
    }
    return selected;
}

ExtCatalogPackage* installedExtensionRemovedBy(Repository& repository, const Package* remover)
{
    const std::shared_ptr<Dependency> removed = remover->getObsolete(0);
    if (!removed) {
        return nullptr;
    }
    // Null when nothing is installed under that name or the package is of another kind.
    return dynamic_cast<ExtCatalogPackage*>(repository.getInstalledPackage(internString(removed->name())));
}
