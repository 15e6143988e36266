#ifndef PACKAGES_EXTCATALOGPACKAGE_H
#define PACKAGES_EXTCATALOGPACKAGE_H

#include "packages/Package.h"

#include <string>

/// A package offered by the extension catalog. Its extension data live in
/// the package's properties "EXT_CODE", "EXT_DISPLAY_NAME" and
/// "EXT_DOWNLOAD_URL"; a getter gives the empty text for an absent one.
class ExtCatalogPackage : public Package {
public:
    ExtCatalogPackage(const std::string& name, const std::string& versionText);
    ~ExtCatalogPackage() override;

    std::string getCode() const { return getProperty("EXT_CODE"); }
    void setCode(const std::string& code) { setProperty("EXT_CODE", code); }
    std::string getDisplayName() const { return getProperty("EXT_DISPLAY_NAME"); }
    void setDisplayName(const std::string& displayName) { setProperty("EXT_DISPLAY_NAME", displayName); }
    std::string getDownloadUrl() const { return getProperty("EXT_DOWNLOAD_URL"); }
    void setDownloadUrl(const std::string& url) { setProperty("EXT_DOWNLOAD_URL", url); }
};

#endif
