#ifndef TESTS_CATALOG_SELECTIONFIXTURE_H
#define TESTS_CATALOG_SELECTIONFIXTURE_H

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/Opsys.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace selection {

/// The catalogs of these tests are classified against a Debian 12 x86_64 host.
inline void detectDebian12()
{
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    Opsys::get();
}

/// A release element with one build, for this host or for another system.
inline std::string release(const std::string& id, const std::string& version, const std::string& attributes = "",
                           const std::string& children = "", bool forThisHost = true,
                           const std::string& allowedFrom = "0")
{
    return "<release id=\"" + id + "\" name=\"" + id + "\" version=\"" + version + "\" upgrade_allowed_from=\"" +
           allowedFrom + "\" " + attributes + "><build os_name=\"Linux\" os_vendor=\"" +
           (forThisHost ? "Debian" : "CentOS") + "\" os_version=\"12\" os_arch=\"x86_64\" config=\"b.inf3\"/>" +
           children + "</release>";
}

/// One product of a test catalog: its vendor-list entry and its product file.
struct ProductSpec {
    ProductSpec(const std::string& id, const std::string& name, const std::string& releases,
                const std::vector<std::string>& incompatible = {})
        : id(id), name(name), releases(releases), incompatible(incompatible)
    {
    }

    std::string id;
    std::string name;
    std::string releases;  ///< release elements
    std::vector<std::string> incompatible;
    bool hidden = false;
    std::string kbArticle;
};

/// A catalog in a local directory, read and classified against installed
/// packages kept in a repository. The key package of product P is "P-key".
class Catalog {
public:
    Catalog() { detectDebian12(); }

    Catalog& product(const ProductSpec& spec)
    {
        products.push_back(spec);
        return *this;
    }

    /// Marks the product as installed in the given version.
    Catalog& installed(const std::string& productId, const std::string& version)
    {
        repository.addPackage(Repository::keepForever(std::make_unique<Package>(productId + "-key", version)),
                              nullptr);
        return *this;
    }

    BuildManager& load()
    {
        std::string vendors = "<vendors><vendor><products>";
        for (const ProductSpec& p : products) {
            vendors += "<product id=\"" + p.id + "\" name=\"" + p.name + "\" reference=\"" + p.id +
                       ".inf3\" hidden_to_install=\"" + (p.hidden ? "true" : "false") + "\">";
            for (const std::string& other : p.incompatible) {
                vendors += "<incompatible_with prod_id=\"" + other + "\"/>";
            }
            vendors += "</product>";
            std::string file = "<product id=\"" + p.id + "\"><keypackages><keypackage>" + p.id +
                               "-key</keypackage></keypackages>";
            if (!p.kbArticle.empty()) {
                file += "<kb_article_upgrade_from_not_supported_versions src=\"" + p.kbArticle + "\"/>";
            }
            testsupport::writeFile(dir / (p.id + ".inf3"), file + p.releases + "</product>");
        }
        testsupport::writeFile(dir / "products.inf3", vendors + "</products></vendor></vendors>");
        FileFetcher fetcher(dir.path() + "/", dir / "target");
        manager.reset(new BuildManager(&fetcher, ""));
        manager->checkInstallation(repository);
        return *manager;
    }

    /// The release ids in list order, joined by blanks.
    std::string ids() const
    {
        std::string text;
        for (const auto& r : manager->getReleases()) {
            text += (text.empty() ? "" : " ") + r->getId();
        }
        return text;
    }

    /// The ids of the selected releases, joined by blanks.
    std::string selected() const
    {
        std::string text;
        for (const std::string& id : manager->getSelectedReleaseIds()) {
            text += (text.empty() ? "" : " ") + id;
        }
        return text;
    }

    testsupport::TempDir dir;
    Repository repository;
    std::unique_ptr<BuildManager> manager;

private:
    std::vector<ProductSpec> products;
};

}  // namespace selection

#endif
