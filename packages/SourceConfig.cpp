/*
 * Passes declared packages to the repository under this source and withdraws them all again in the
 * full pass; the brief pass adds nothing.
 */
#include "packages/SourceConfig.h"

#include "packages/Repository.h"

SourceConfig::SourceConfig(Repository& repository) : Source(repository) {}

void SourceConfig::addPackage(Package* package)
{
    repository().addPackage(package, this);
}

void SourceConfig::doGetBrief() {}

void SourceConfig::doGetFull()
{
    removeOwnPackages();
}

SourceConfigLazyAddon::SourceConfigLazyAddon(Repository& repository, const std::shared_ptr<Build>& addonBuild)
    : SourceConfig(repository), addonBuild(addonBuild)
{
}
