#ifndef CONSOLE_CONSOLESETTINGS_H
#define CONSOLE_CONSOLESETTINGS_H

#include <functional>
#include <string>

/// Settings and services of the run that the console pages consult. The
/// settings object, the rc file and the error-report consent live above the
/// console, so the run modes hand them in here at start-up.
namespace consoleSettings {

/// The rc file the settings page names as the installer's configuration
/// file (the one in the home directory); empty until the run sets it.
extern std::string rcFilePath;

/// Whether the administrator has not yet said yes or no to error reports.
/// Unset, consent counts as decided and the release page asks nothing.
extern std::function<bool()> isFeedbackUndecided;

/// Records the administrator's answer to the error-report question.
extern std::function<void(bool enabled)> setFeedbackEnabled;

}  // namespace consoleSettings

#endif
