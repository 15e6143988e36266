#include "report/ReportSettings.h"

namespace reportSettings {

int command = 0;
std::function<bool(const std::string& productId)> isProdIDSelected;
std::function<const AppliedPatchesView&()> appliedPatches;

}  // namespace reportSettings
