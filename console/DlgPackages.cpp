/*
 * Sorts the planned packages into removal, update and new counters, keeping pointers to the
 * caller's plan and repository, which must outlive their use here.
 */
#include "console/DlgPackages.h"

#include "packages/Package.h"
#include "packages/Repository.h"

DlgPackages::DlgPackages(const std::vector<const Package*>& plan, Repository* repository)
    : plan(&plan), repository(repository)
{
    for (const Package* package : plan) {
        const bool dummy = package->getType() == Package::TYPE_DUMMY;
        if (dummy && package->getObsolete(0)) {
            ++removeCount;
        } else if (repository->getInstalledPackage(package->getName()) != nullptr) {
            ++updateCount;
        } else if (!dummy) {
            // A dummy that neither obsoletes anything nor is installed is left uncounted.
            ++newCount;
        }
    }
}
