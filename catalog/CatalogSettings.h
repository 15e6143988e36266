#ifndef CATALOG_CATALOGSETTINGS_H
#define CATALOG_CATALOGSETTINGS_H

#include <functional>
#include <string>

class TiXmlElement;

/// Settings and services of the run that the catalog readers consult. The run
/// modes, the settings object and the self-upgrade live above the catalog, so
/// the run modes copy their values in here at start-up.
namespace catalogSettings {

/// The extension catalog feed URL setting (option "ext-catalog-url", rc key
/// EXT_CATALOG_URL); empty unless given. When set it overrides the "url" of a
/// build description's "ext_catalog" element.
extern std::string extCatalogUrl;

/// The installer-version check applied to the root element of every catalog
/// file and build description as it is read; it may throw
/// SelfUpgrade::NeedSelfUpgrade, which the readers let pass. Unset, nothing is
/// checked.
extern std::function<void(TiXmlElement& root)> checkRequiredInstaller;

}  // namespace catalogSettings

#endif
