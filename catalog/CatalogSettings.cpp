/*
 * Gives the process-wide catalog settings their start values, which hold until other code assigns
 * new ones.
 */
#include "catalog/CatalogSettings.h"

#include "catalog/RequiredInstaller.h"

std::string catalogSettings::extCatalogUrl;
std::function<void(TiXmlElement& root)> catalogSettings::checkRequiredInstaller =
    SelfUpgrade::check_required_ZU_version;
bool catalogSettings::disableSelfUpgrade = false;
std::vector<std::string> catalogSettings::tierFilter{"stable", "release", "current"};
bool catalogSettings::listAllReleases = false;
