/*
 * Defines the two switches, both off until something sets them.
 */
#include "patches/PatchSettings.h"

namespace patchSettings {

bool reinstallPatch = false;
bool skipPatch = false;

}  // namespace patchSettings
