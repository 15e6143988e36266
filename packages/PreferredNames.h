#ifndef PACKAGES_PREFERREDNAMES_H
#define PACKAGES_PREFERREDNAMES_H

#include <set>
#include <string>

/// The process-wide set of preferred package names. The build loader adds the
/// names a build description prefers; the package resolver reads them when
/// it chooses among providers. Nothing removes a name. Not synchronised: one
/// thread resolves at a time.
namespace preferredNames {

void add(const std::string& name);
bool contains(const std::string& name);
/// Every name, in text order.
const std::set<std::string>& all();

}  // namespace preferredNames

#endif
