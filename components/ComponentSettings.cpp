#include "components/ComponentSettings.h"

namespace componentSettings {

bool showHiddenComponents = false;
bool strict = false;

}  // namespace componentSettings
