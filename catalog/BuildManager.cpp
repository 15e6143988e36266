#include "catalog/BuildManager.h"

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "packages/Version.h"

#include <map>

namespace {

/// The first release of the product, in catalog order, for which test holds;
/// null when there is none.
template <class Test>
std::shared_ptr<Release> firstRelease(const BuildManager::releases_t& releases, const std::string& productId,
                                      Test test)
{
    for (const auto& release : releases) {
        if (release->getProduct()->getId() == productId && test(*release)) {
            return release;
        }
    }
    return nullptr;
}

bool isSelected(const Release& release)
{
    return release.isSelected();
}

}  // namespace

BuildManager::Visitor::~Visitor() = default;

void BuildManager::Visitor::leaveRelease(std::shared_ptr<Release>)
{
}

BuildManager::CatalogEntry::CatalogEntry(const std::string& id, const std::string& name,
                                         const std::string& reference, bool hidden_to_install)
    : id(id), name(name), reference(reference), hidden_to_install(hidden_to_install)
{
}

BuildManager::~BuildManager()
{
    releaseBackLinks(releases);
}

void BuildManager::releaseBackLinks(const releases_t& dropped) const
{
    // A build holds its release and the release holds its builds. A release
    // that nothing but the given list holds, directly or through one of its
    // builds, lets go of its builds so that the pair can be freed.
    std::map<const Release*, long> links;
    std::map<const Release*, bool> sharedBuild;
    auto count = [&](const BuildList& builds) {
        for (const auto& build : builds) {
            if (const Release* parent = build->getParent().get()) {
                ++links[parent];
                sharedBuild[parent] = sharedBuild[parent] || build.use_count() > 1;
            }
        }
    };
    for (const auto& release : dropped) {
        count(release->getBuilds());
    }
    for (const auto& addon : addons) {
        count(addon->getBuilds());
    }
    for (const auto& release : dropped) {
        if (!sharedBuild[release.get()] && release.use_count() == 1 + links[release.get()]) {
            release->builds = BuildList();
        }
    }
}

void BuildManager::accept(Visitor& visitor)
{
    for (std::size_t i = 0; i < releases.size(); ++i) {
        const std::shared_ptr<Release> release = releases[i];
        visitor.visitRelease(release);
        for (const auto& build : release->getBuilds()) {
            visitor.visitBuild(*build);
        }
        visitor.leaveRelease(release);
    }
    for (std::size_t i = 0; i < addons.size(); ++i) {
        visitor.visitAddon(*addons[i]);
    }
}

void BuildManager::checkInstallation(Repository& repository)
{
    for (const auto& release : releases) {
        release->checkInstallation(repository);
    }
}

std::shared_ptr<Release> BuildManager::findRelease(const std::string& releaseId) const
{
    for (const auto& release : releases) {
        if (release->getId() == releaseId) {
            return release;
        }
    }
    return nullptr;
}

std::shared_ptr<Product> BuildManager::findProduct(const std::string& productId) const
{
    for (const auto& release : releases) {
        if (release->getProduct()->getId() == productId) {
            return release->getProduct();
        }
    }
    return nullptr;
}

std::shared_ptr<Release> BuildManager::findReleaseByVersion(const std::string& productId,
                                                            const std::string& versionText) const
{
    const Version version(versionText);
    return firstRelease(releases, productId, [&](const Release& release) { return release.getVersion() == version; });
}

std::string BuildManager::getCurrentReleaseId(const std::string& productId) const
{
    const auto release = firstRelease(releases, productId, [](const Release& r) { return r.isCurrent(); });
    return release ? release->getId() : std::string();
}

std::string BuildManager::getCurrentReleaseVersion(const std::string& productId) const
{
    const std::shared_ptr<Release> release = findRelease(getCurrentReleaseId(productId));
    return release ? release->getVersionText() : std::string();
}

std::string BuildManager::getInstalledVersion(const std::string& productId) const
{
    const auto release = firstRelease(releases, productId, [](const Release& r) {
        return r.isApplicable() && !r.getInstalledVersion().empty();
    });
    return release ? release->getInstalledVersion() : std::string();
}

std::string BuildManager::getLatestReleaseId(const std::string& productId) const
{
    const Release* latest = nullptr;
    const Version zero("0");
    for (const auto& release : releases) {
        if (release->getProduct()->getId() == productId &&
            release->getVersion() > (latest ? latest->getVersion() : zero)) {
            latest = release.get();
        }
    }
    return latest ? latest->getId() : std::string();
}

std::string BuildManager::getSelectedReleaseId(const std::string& productId) const
{
    const auto release = firstRelease(releases, productId, isSelected);
    return release ? release->getId() : std::string();
}

std::string BuildManager::getSelectedReleaseVersion(const std::string& productId) const
{
    const auto release = firstRelease(releases, productId, isSelected);
    return release ? release->getVersionText() : std::string();
}

bool BuildManager::isProductSelected(const std::string& productId) const
{
    return firstRelease(releases, productId, isSelected) != nullptr;
}

std::vector<std::string> BuildManager::getSelectedReleaseIds() const
{
    std::vector<std::string> ids;
    for (const auto& release : releases) {
        if (release->isSelected()) {
            ids.push_back(release->getId());
        }
    }
    return ids;
}

std::vector<std::string> BuildManager::getInstalledProductIds() const
{
    std::vector<std::string> ids;
    for (const auto& release : releases) {
        if (release->isCurrent()) {
            ids.push_back(release->getProduct()->getId());
        }
    }
    return ids;
}

void BuildManager::unselectAllReleases()
{
    for (const auto& release : releases) {
        release->setSelected(false);
    }
}

void BuildManager::unselectProductReleases(const std::string& productId)
{
    for (const auto& release : releases) {
        if (release->getProduct()->getId() == productId) {
            release->setSelected(false);
        }
    }
}

void BuildManager::removeRelease(const std::weak_ptr<Release>& release)
{
    for (auto it = releases.begin(); it != releases.end(); ++it) {
        if (*it == std::shared_ptr<Release>(release)) {
            const releases_t dropped{std::move(*it)};
            releases.erase(it);
            releaseBackLinks(dropped);
            return;
        }
    }
}

std::uint32_t BuildManager::parseHideTags(const std::string& value)
{
    static const std::map<std::string, std::uint32_t> words = {
        {"none", 0},      {"cli", 1},       {"web", 2},           {"interactive", 3},
        {"query", 4},     {"other", 8},     {"all", 15},          {"filtered", 256},
        {"nonfiltered", 512}, {"autoassigned", 1024}, {"inanycase", 1792}};

    // Runs of separators count as one; a separator at either end leaves an empty word.
    std::vector<std::string> split(1);
    bool inSeparators = false;
    for (const char c : value) {
        if (c == ',' || c == ' ') {
            if (!inSeparators) {
                split.emplace_back();
            }
            inSeparators = true;
        } else {
            split.back() += c;
            inSeparators = false;
        }
    }

    std::uint32_t bits = 0;
    for (const std::string& word : split) {
        const auto known = words.find(word);
        if (known == words.end()) {
            Log::Line(Log::info) << "Unrecognized control word '" << word
                                 << "' in display tag hide policy (hide_tags attribute)";
            continue;
        }
        bits |= known->second;
        Log::Line(Log::debug) << "Added control word '" << word << "' to display tag hide policy";
    }
    return bits;
}
