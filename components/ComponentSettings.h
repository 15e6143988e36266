#ifndef COMPONENTS_COMPONENTSETTINGS_H
#define COMPONENTS_COMPONENTSETTINGS_H

/// Settings of the run that the components consult. The settings object
/// lives above the components, so the run modes copy the values in here at
/// start-up.
namespace componentSettings {

/// --show-hidden-components (SHOW_HIDDEN_COMPONENTS): hidden components are listed like others.
extern bool showHiddenComponents;
/// STRICT: components that a request names and that are not found are an error, not only a warning.
extern bool strict;

}  // namespace componentSettings

#endif
