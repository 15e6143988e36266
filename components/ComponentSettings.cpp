/*
 * Holds the storage for the run's settings, with start values that leave the three switches off.
 */
#include "components/ComponentSettings.h"

namespace componentSettings {

bool showHiddenComponents = false;
bool strict = false;
std::map<std::string, std::map<std::string, std::string>> componentOptions;
std::map<std::string, std::map<std::string, int>> storedComponentOptions;
bool skipComponentsCheck = false;

}  // namespace componentSettings
