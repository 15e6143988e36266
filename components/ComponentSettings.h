#ifndef COMPONENTS_COMPONENTSETTINGS_H
#define COMPONENTS_COMPONENTSETTINGS_H

/// Settings of the run that the components consult. The settings object
/// lives above the components, so the run modes copy the values in here at
/// start-up.
#include <map>
#include <set>
#include <string>

namespace componentSettings {

/// --show-hidden-components (SHOW_HIDDEN_COMPONENTS): hidden components are listed like others.
extern bool showHiddenComponents;
/// STRICT: components that a request names and that are not found are an error, not only a warning.
extern bool strict;
/// The values offered to component parameters, by product id and parameter
/// id: those of the component options file, replaced by those of the command line.
extern std::map<std::string, std::map<std::string, std::string>> componentOptions;
/// The names, by product id, whose value in componentOptions comes from the
/// component options file (~/.morvane/options.ini), with the number of the
/// line that holds it.
extern std::map<std::string, std::map<std::string, int>> storedComponentOptions;
/// --skip-components-check: the examinations before and after an installation do not run.
extern bool skipComponentsCheck;

}  // namespace componentSettings

#endif
