/*
 * Holds the single definitions of the header's extern variables, which start empty.
 */
#include "console/ConsoleSettings.h"

namespace consoleSettings {

std::string rcFilePath;
std::function<bool()> isFeedbackUndecided;
std::function<void(bool enabled)> setFeedbackEnabled;

}  // namespace consoleSettings
