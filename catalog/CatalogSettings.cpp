#include "catalog/CatalogSettings.h"

std::string catalogSettings::extCatalogUrl;
std::function<void(TiXmlElement& root)> catalogSettings::checkRequiredInstaller;
