// The release list, the release advice and the product selection.

#include "webui/BackendProtocol.h"

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/InstTypes.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "common/tinybind.h"
#include "webui/BackendErrors.h"

#include <tinyxml.h>

namespace {

bool anyBuildUninstalls(const Release& release)
{
    for (const auto& build : release.getBuilds()) {
        if (build && build->getUninstallSupport()) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<TiXmlElement> releaseElement(const Release& release)
{
    auto element = std::make_unique<TiXmlElement>("release");
    element->SetAttribute("id", release.getId());
    element->SetAttribute("version", release.getVersionText());
    element->SetAttribute("name", release.getName());
    element->SetAttribute("codename", release.getCodename());
    if (release.isShownIn(Release::hideWeb)) {
        element->SetAttribute("display_tag", release.getStateLabel());
    }
    if (release.isSelected()) {
        element->SetAttribute("selected", "true");
    }
    element->SetAttribute("action", release.getUpdateModeName());
    if (release.isCurrent()) {
        element->SetAttribute("num_of_not_installed_components",
                              static_cast<int>(release.getUpdatableComponents().size()));
        if (anyBuildUninstalls(release)) {
            element->SetAttribute("uninstall_support", "true");
        }
    }
    const std::string details = release.getDetailsText();
    if (!details.empty()) {
        element->SetAttribute("details_url", details);
    }
    return element;
}

}  // namespace

void BackendProtocol::sendReleases(BuildManager& catalog, const InstTypes* table,
                                   const std::map<std::string, std::string>& chosenTypes)
{
    auto products = std::make_unique<TiXmlElement>("products");
    // The product being filled and its release list; a product's releases
    // stand next to each other in the catalog.
    std::unique_ptr<TiXmlElement> product;
    std::unique_ptr<TiXmlElement> releases;
    std::string productId;
    auto finishProduct = [&] {
        if (product) {
            product->LinkEndChild(releases.release());
            products->LinkEndChild(product.release());
        }
    };
    const Opsys& system = Opsys::get();
    for (const std::shared_ptr<Release>& release : catalog.getReleases()) {
        const Product& owner = *release->getProduct();
        if (!product || owner.getId() != productId) {
            finishProduct();
            productId = owner.getId();
            product = std::make_unique<TiXmlElement>("product");
            product->SetAttribute("name", owner.getName());
            product->SetAttribute("id", productId);
            const std::string installed = catalog.getInstalledVersion(productId);
            if (!installed.empty()) {
                product->SetAttribute("current_version", installed);
            }
            if (catalog.isProductSelected(productId)) {
                product->SetAttribute("selected", "true");
            }
            // The tiers hide its newer releases: the page must not say that
            // the latest is installed.
            if (catalog.hasNewerBeyondTiers(productId)) {
                product->SetAttribute("newer_beyond_tiers", "true");
            }
            if (!owner.getProductSite().empty()) {
                product->LinkEndChild(new TiXmlElement("product_site"))
                    ->ToElement()
                    ->SetAttribute("src", owner.getProductSite());
            }
            releases = std::make_unique<TiXmlElement>("releases");
        }
        if (!release->hasSupportedBuild(system)) {
            continue;
        }
        std::unique_ptr<TiXmlElement> element = releaseElement(*release);
        if (table != nullptr && release->isSelected()) {
            try {
                appendReleaseInstallTypes(element.get(), release.get(), table, chosenTypes);
            } catch (const error& e) {
                Log::Line(Log::notice) << "Can't get installation types for " << release->getId() << "\n: " << e.text();
                continue;
            }
        }
        releases->LinkEndChild(element.release());
    }
    finishProduct();
    if (webuiSettings::isFeedbackUndecided && webuiSettings::isFeedbackUndecided()) {
        products->SetAttribute("customer_feedback_required", "true");
    }
    root().LinkEndChild(products.release());
}

void BackendProtocol::appendReleaseInstallTypes(TiXmlElement* releaseElement, const Release* release,
                                                const InstTypes* table,
                                                const std::map<std::string, std::string>& chosenTypes)
{
    if (releaseElement == nullptr || release == nullptr || table == nullptr) {
        throw protocolError(__LINE__);
    }
    const std::string& productId = release->getProduct()->getId();
    if (table->findProduct(productId) == table->end()) {
        return;
    }
    const InstTypes::product_t& entry = table->getProduct(productId);
    if (entry.types.empty()) {
        return;
    }
    Log::Line(Log::debug) << "DEBUG: BackendProtocol::appendReleaseInstallTypes: release " << release->getId()
                          << " has filled in installation types, appending them to response.";
    TiXmlElement* types = appendChild(*releaseElement, "installation_types");
    const auto chosen = chosenTypes.find(productId);
    for (const InstTypes::insttype_t& type : entry.types) {
        TiXmlElement* element = appendChild(*types, "type");
        const std::string name = type.names.empty() ? std::string() : type.names.front();
        element->SetAttribute("name", name);
        element->SetAttribute("description", type.description);
        if (chosen != chosenTypes.end() && chosen->second == name) {
            element->SetAttribute("selected", "true");
        }
    }
}

void BackendProtocol::sendBestWith(const std::vector<ReleasesCompatibilityChecker::best_with_t>& advice)
{
    setStatus("warning");
    TiXmlElement* info = appendChild(root(), "bestwith_info");
    for (const ReleasesCompatibilityChecker::best_with_t& record : advice) {
        TiXmlElement* product = appendChild(*info, "product");
        product->SetAttribute("id", record.product_id);
        product->SetAttribute("description", record.product_name);
        product->SetAttribute("version", record.version);
        for (const ReleasesCompatibilityChecker::best_item_t& item : record.items) {
            TiXmlElement* partner = appendChild(*product, "bestwith");
            partner->SetAttribute("id", item.product_id);
            partner->SetAttribute("description", item.product_name);
            partner->SetAttribute("version", item.best_version);
            partner->SetAttribute("instead_of", item.selected_version);
        }
    }
}

std::vector<BackendProtocol::ProductSelection> BackendProtocol::parseProductSelection(TiXmlElement* requestRoot)
{
    tinybind::Element products = tinybind::child(requestRoot, "products");
    if (products->Attribute("customer_feedback_enabled") != nullptr) {
        const bool enabled = strictBool(products.get(), "customer_feedback_enabled");
        if (webuiSettings::setFeedbackEnabled) {
            webuiSettings::setFeedbackEnabled(enabled);
        }
    }
    std::vector<ProductSelection> selection;
    for (auto product = tinybind::findChild(products, "product"); product; product.next()) {
        ProductSelection entry;
        entry.productId = tinybind::attribute(*product, "id");
        entry.releaseId = tinybind::attribute(*product, "release_id");
        entry.installationType = tinybind::attribute(*product, "installation_type");
        if (product->Attribute("customize") != nullptr) {
            entry.customize = strictBool(product->ToElement(), "customize");
        }
        selection.push_back(entry);
    }
    return selection;
}
