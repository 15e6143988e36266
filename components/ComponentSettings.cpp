#include "components/ComponentSettings.h"

namespace componentSettings {

bool showHiddenComponents = false;

}  // namespace componentSettings
