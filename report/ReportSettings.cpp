/*
 * Defines the listings' shared settings, starting with no command and empty functions.
 */
#include "report/ReportSettings.h"

namespace reportSettings {

int command = 0;
bool showOptions = false;
std::function<bool(const std::string& productId)> isProdIDSelected;
std::function<const AppliedPatchesView&()> appliedPatches;

}  // namespace reportSettings
