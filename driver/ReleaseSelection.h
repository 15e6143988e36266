#ifndef DRIVER_RELEASESELECTION_H
#define DRIVER_RELEASESELECTION_H

#include <string>

class BuildManager;
struct OptionsSelector;

namespace driver {

/// The release id a selector stands for: the product's latest release, its
/// installed release, or the id it names. Throws the user errors
/// err_prod_nocurrent / err_rel_nocurrent for a current release that cannot be had.
std::string resolveReleaseSelector(const OptionsSelector& selector, BuildManager& catalog);

/// Selects the release of every selector of the command line, in order; a
/// failing selector leaves the ones before it selected.
void selectReleasesFromOptions(BuildManager* catalog);

}  // namespace driver

#endif
