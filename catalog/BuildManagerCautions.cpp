// The cautions the wizards show before the release choice.

#include "catalog/BuildManager.h"

#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Opsys.h"
#include "messages/MessageFormat.h"
#include "packages/Version.h"

#include <algorithm>
#include <optional>

namespace {

// Rebuilds the cautions from two sources: the releases already classified against the installed
// system, and the detected operating system. For each installed product, a second pass over the
// same release list looks for newer releases carrying one of the given tags. The list of installed
// products built on the way is used again by the operating-system part, so the order of the two
// matters. With no tags given, no upgrade caution can arise, but the operating-system ones still
// can.
bool carriesAnyTag(const Release& release, const std::vector<std::string>& tiers)
{
    return std::any_of(tiers.begin(), tiers.end(),
                       [&release](const std::string& tag) { return release.getTags().contains(tag); });
}

}  // namespace

void BuildManager::collectCautions(const std::vector<std::string>& tiers)
{
    cautions.clear();

    // An installed product whose newest releases in the tiers cannot be
    // installed over its version: name the newest one that can.
    std::vector<std::string> installedProducts;
    const Version zero("0");
    for (const std::shared_ptr<Release>& installedRelease : releases) {
        const std::string& installedText = installedRelease->getInstalledVersion();
        if (installedText.empty()) {
            continue;
        }
        const Product& product = *installedRelease->getProduct();
        // The first installed release of a product in catalog order supplies the installed
        // version; later ones are skipped, so a product gets at most one caution.
        if (std::find(installedProducts.begin(), installedProducts.end(), product.getId()) !=
            installedProducts.end()) {
            continue;
        }
        installedProducts.push_back(product.getId());

        const Version installed(installedText);
        bool restricted = false;
        // Starts at 0, and staying there means that no newer release was applicable.
        std::optional<Version> latest(zero);
        for (const std::shared_ptr<Release>& newer : releases) {
            if (!carriesAnyTag(*newer, tiers) || newer->getProduct()->getId() != product.getId() ||
                !(newer->getVersion() > installed)) {
                continue;
            }
            // With 12.0 installed, an 18.0 upgradable from 17.0 sets restricted. If 17.8 is
            // applicable, latest becomes 17.8 and the caution names it.
            if (installed < newer->getUpgradeAllowedFrom()) {
                restricted = true;
            }
            if (newer->isApplicable() && newer->getVersion() > *latest) {
                latest.emplace(newer->getVersion());
            }
        }
        // A restriction alone gives no caution, since there would be no version to recommend.
        if (restricted && *latest > zero) {
            cautions.push_back(formatMessage("upgrade_from_not_supported_versions",
                                           {product.getName() + " " + installedText,
                                            product.getName() + " " + std::string(latest->versionText()),
                                            product.getKbArticleUpgradeFromNotSupportedVersions()}));
        }
    }

    // Operating-system releases that are no longer supported; empty fields match anything.
    const Opsys detected = Opsys::get();
    if (Opsys("Windows-server", "Microsoft", "5.2", "", "").matches(detected, true)) {
        cautions.push_back(formatMessage("os_win2003_not_supported"));
    }
    if (Opsys("Windows-server", "Microsoft", "6.0", "", "").matches(detected, true)) {
        const bool panelInstalled = std::find(installedProducts.begin(), installedProducts.end(),
                                              defaultProductId) != installedProducts.end();
        cautions.push_back(formatMessage(panelInstalled ? "os_win2008_not_supported_product_installed"
                                                      : "os_win2008_not_supported_product_not_installed"));
    }
}
