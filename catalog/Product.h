#ifndef CATALOG_PRODUCT_H
#define CATALOG_PRODUCT_H

#include <string>
#include <vector>

/// One product of the catalog as all its releases share it: how it is named,
/// how it is recognised on the host (its key packages), its codes, icons and
/// links, and the products it cannot be installed beside. Set while the
/// catalog is read and unchanged afterwards.
class Product {
public:
    using keypackages_t = std::vector<std::vector<std::string>>;

    Product(const std::string& id, const std::string& name, bool hidden_to_install);

    const std::string& getId() const { return id; }
    const std::string& getName() const { return name; }
    /// The product is not offered for a fresh installation.
    bool isHiddenToInstall() const { return hidden_to_install; }
    /// Sets of package names, in priority order: the first name found
    /// installed gives the product's installed version.
    const keypackages_t& getKeypackages() const { return keypackages; }
    void setKeypackages(const keypackages_t& sets) { keypackages = sets; }
    const std::vector<std::string>& getUpgradeCodes() const { return upgrade_codes; }
    void setUpgradeCodes(const std::vector<std::string>& codes) { upgrade_codes = codes; }
    const std::vector<std::string>& getProductCodes() const { return product_codes; }
    void setProductCodes(const std::vector<std::string>& codes) { product_codes = codes; }
    const std::string& getActiveIcon() const { return active_icon; }
    void setActiveIcon(const std::string& src) { active_icon = src; }
    const std::string& getDisabledIcon() const { return disabled_icon; }
    void setDisabledIcon(const std::string& src) { disabled_icon = src; }
    const std::string& getProductSite() const { return product_site; }
    void setProductSite(const std::string& src) { product_site = src; }
    /// The article named when an upgrade from the installed version is not supported.
    const std::string& getKbArticleUpgradeFromNotSupportedVersions() const
    {
        return kb_article_upgrade_from_not_supported_versions;
    }
    void setKbArticleUpgradeFromNotSupportedVersions(const std::string& src)
    {
        kb_article_upgrade_from_not_supported_versions = src;
    }
    /// Ids of the products that must not be installed beside this one.
    const std::vector<std::string>& getIncompatibleProducts() const { return incompatible; }
    void setIncompatibleProducts(const std::vector<std::string>& ids) { incompatible = ids; }

private:
    std::string id;
    std::string name;
    bool hidden_to_install;
    keypackages_t keypackages;
    std::vector<std::string> upgrade_codes;
    std::vector<std::string> product_codes;
    std::string active_icon;
    std::string disabled_icon;
    std::string product_site;
    std::string kb_article_upgrade_from_not_supported_versions;
    std::vector<std::string> incompatible;
};

#endif
