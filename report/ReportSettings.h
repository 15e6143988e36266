#ifndef REPORT_REPORTSETTINGS_H
#define REPORT_REPORTSETTINGS_H

#include <functional>
#include <string>

class AppliedPatchesView;

/// Settings and services of the run that the listings consult. The settings
/// object and the patches live above the reports, so the run modes hand their
/// values in here once the command line is read.
namespace reportSettings {

/// The command word of the run: 1 install, 2 update, 3 upgrade, 4 add or
/// remove, 0 none. With 3 the releases and products listings end in the
/// upgrade error.
extern int command;

/// Whether a release selector of the command line names the product. Unset
/// when the command line holds no selector: every product is listed then.
extern std::function<bool(const std::string& productId)> isProdIDSelected;

/// --show-options: the components listing shows each component's settings.
extern bool showOptions;

/// The database of applied patches, loaded on first use; it may throw the
/// database's reading errors. Unset, the listings show no applied patches.
extern std::function<const AppliedPatchesView&()> appliedPatches;

}  // namespace reportSettings

#endif
