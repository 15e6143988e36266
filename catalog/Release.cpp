/*
 * Classifies one catalog release against the installed system and answers later questions from the
 * stored result. checkInstallation has to run first: it finds the installed version through the
 * product's key packages, stores it together with the state, and picks an update mode once a
 * compatible build is found. Until then isCurrent throws, and so do the methods built on it, among
 * them the pending-update markers, the caution, the state label and the listing filter. The
 * markers touch only a release that is already installed, and their flags then turn its mode name
 * from up2date into update.
 */
#include "catalog/Release.h"

#include "catalog/Build.h"
#include "catalog/CatalogSettings.h"
#include "catalog/Product.h"
#include "common/BuiltinKeys.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Package.h"
#include "packages/Repository.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

/// The first run of digits of a version text without its leading zeros; ""
/// when the text has no digit.
std::string firstNumber(std::string_view text)
{
    std::string::size_type start = 0;
    // The cast keeps std::isdigit defined for bytes above 127, which are negative where char is
    // signed.
    while (start < text.size() && !std::isdigit(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    std::string::size_type end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    // Stops one short of the end so that a lone zero survives: "007" gives "7", "0" and "00" give
    // "0".
    while (start + 1 < end && text[start] == '0') {
        ++start;
    }
    return std::string(text.substr(start, end - start));
}

}  // namespace

Release::Release(const std::shared_ptr<Product>& product, const std::string& id, const std::string& name,
                 const std::string& codename, const std::string& version, const std::string& upgrade_allowed_from)
    : product(product),
      id(id),
      name(name),
      codename(codename),
      version(version),
      upgrade_allowed_from(upgrade_allowed_from)
{
}

std::string Release::calculate_current_release(Repository& repository) const
{
    // List order decides: the first name with an installed or unpacked package gives the answer,
    // so an unfinished package under an earlier name wins over an installed one under a later
    // name.
    for (const auto& names : product->getKeypackages()) {
        for (const std::string& keyName : names) {
            Package* package = repository.getNewestPackage(keyName);
            const Repository::Unfinished* unfinished = package ? nullptr : repository.findUnfinished(keyName);
            if (unfinished && !unfinished->version) {
                // Never unpacked: it says nothing of a release.
                unfinished = nullptr;
            }
            if (!package && !unfinished) {
                continue;
            }
            // A key package that a failed or broken-off installation left
            // unpacked still says which release is there: the product is
            // installed, broken, and every run must say so rather than
            // offer it as a fresh installation.
            if (unfinished) {
                Log::Line(Log::warning) << "The key package " << keyName << " of the product " << product->getId()
                                        << " is left " << hostpackages::word(unfinished->state);
            }
            // The dereference holds because an unfinished entry without a version was dropped
            // above.
            const Version& installed = package ? package->version() : *unfinished->version;
            std::string text = installed.toString();
            // An explicit epoch 0 is no epoch: "0:17.8" would sort above every
            // catalog version written without one.
            if (installed.hasEpoch() && installed.epoch() == 0) {
                // For "0:17.8" the colon is at index 1, so two characters go and "17.8" stays.
                // Without a colon, npos + 1 wraps to 0 and nothing is erased.
                text.erase(0, text.find(':') + 1);
            }
            return text;
        }
    }
    return std::string();
}

void Release::checkInstallation(Repository& repository)
{
    // Stored before any test, so the installed version can be read even when the release turns out
    // not to apply.
    installed_version = calculate_current_release(repository);
    if (!installed_version.empty()) {
        const Version installed(installed_version);
        // With 17.8 installed, release 17.5 stops here, while 17.8 itself goes on, since equal
        // versions are not "less".
        if (version < installed) {
            Log::Line(Log::debug) << "Release " << id << " too old: " << installed_version << " is installed.";
            state = stateNotApplicable;
            return;
        }
        // With upgrades allowed from 17.0, an installed 12.5 is refused. A system without the
        // product skips both version tests, so this floor never blocks a fresh installation.
        if (installed < upgrade_allowed_from) {
            Log::Line(Log::info) << "Release " << id << " not fit because too new: "
                                 << "upgrade are allowed only begins from " << upgrade_allowed_from << " version";
            state = stateNotApplicable;
            return;
        }
    }
    const Opsys os = Opsys::get();
    // Only zero or non-zero matters here; which build is best is left to SelectBestBuild.
    const auto compatible = std::count_if(builds.begin(), builds.end(),
                                          [&os](const std::shared_ptr<Build>& b) { return b->isCompatible(os); });
    if (compatible == 0) {
        Log::Line(Log::info) << "Release " << id << " contains no any build for this OS";
        state = stateNotApplicable;
        return;
    }
    Log::Line(Log::info) << "Release " << id << " is actual";
    // Must come before the isCurrent call below, which throws while the state is still
    // stateNotChecked.
    state = stateApplicable;
    if (installed_version.empty()) {
        update_mode = modeInstall;
        Log::Line(Log::info) << "Release " << id << " no previously installed";
    } else if (isCurrent()) {
        update_mode = modeUp2date;
        Log::Line(Log::info) << "Release " << id << " is currently installed";
    } else {
        // A new major version is an upgrade, anything within it an update.
        const Version installed(installed_version);
        // Going from 17.5 to 17.8 compares "17" with "17" and is an update; going from 17.8 to
        // 18.0 is an upgrade. The epoch takes no part, as versionText leaves it out.
        const bool sameMajor = firstNumber(version.versionText()) == firstNumber(installed.versionText());
        update_mode = sameMajor ? modeUpdate : modeUpgrade;
    }
}

void Release::requireChecked() const
{
    if (state == stateNotChecked) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "release " << name << " installation state not checked yet";
    }
}

bool Release::isCurrent() const
{
    requireChecked();
    // The state is not consulted beyond having been checked: an installed release with no build
    // for this system is current and yet not applicable.
    return !installed_version.empty() && Version(installed_version) == version;
}

bool Release::isApplicable() const
{
    requireChecked();
    return state == stateApplicable;
}

int Release::getUpdateMode() const
{
    // Stricter than requireChecked: a release found not applicable fails here too, since no mode
    // was chosen for it.
    if (state != stateApplicable) {
        throw internalError("Release", 332);
    }
    return update_mode;
}

std::string Release::getModeName() const
{
    switch (update_mode) {
    case modeInstall:
        return "install";
    case modeUpdate:
        return "update";
    case modeUpgrade:
        return "upgrade";
    default:
        // Handles the up-to-date, unset and invalid modes, so the pending-update rule and the
        // errors are kept in one place.
        return getUpdateModeName();
    }
}

std::string Release::getUpdateModeName() const
{
    switch (update_mode) {
    case 0:
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "release " << name << ": update mode is not calculated.";
    case modeInstall:
        return "install";
    case modeUpdate:
    case modeUpgrade:
        return "upgrade";
    case modeUp2date:
        // Either flag is enough; getUpdateLevel tells the two kinds apart.
        return component_update_pending || micro_update_pending ? "update" : "up2date";
    default:
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "release " << name << ": update mode have invalid value: " << update_mode;
    }
}

int Release::getUpdateLevel() const
{
    // A component update outranks a micro-update when both are pending.
    return component_update_pending ? 2 : micro_update_pending ? 1 : 0;
}

void Release::markComponentUpdateAvailable()
{
    // The mode is tested as well because a current release without a compatible build never
    // reaches modeUp2date; a mark on it is ignored.
    if (isCurrent() && update_mode == modeUp2date) {
        component_update_pending = true;
    }
}

void Release::markMicroUpdateAvailable()
{
    if (isCurrent() && update_mode == modeUp2date) {
        micro_update_pending = true;
    }
}

void Release::addUpdatableComponent(const std::string& component)
{
    if (isCurrent()) {
        updatable_components.push_back(component);
    }
}

std::string Release::getCaution() const
{
    return isCurrent() ? std::string() : caution;
}

std::string Release::getStateLabel() const
{
    if (isCurrent()) {
        return "currently installed";
    }
    return matched_tier_tag.empty() ? tags.join() : matched_tier_tag;
}

std::string Release::getDetailsText() const
{
    // Expansion works on a copy, so details_url keeps its placeholder.
    std::string text = details_url;
    expandBuiltinKeys(text);
    return text;
}

bool Release::isShownIn(std::uint32_t contextMask) const
{
    // The context bits are cut out with hideContexts, so condition bits in contextMask have no
    // effect. The installed release is shown whatever the policy says.
    if (isCurrent() || (contextMask & hideContexts & hide_tags) == 0) {
        return true;
    }
    const bool nonFiltered = catalogSettings::tierFilter.empty() || catalogSettings::listAllReleases;
    // A context bit hides nothing without a condition that holds. With hide_tags 514 (2 + 512), a
    // listing with mask 2 hides the release when no tier filter is in force and shows it when one
    // is; with mask 1 it is shown either way.
    const bool hidden = ((hide_tags & hideAutoassigned) && tags.size() == 0) ||
                        ((hide_tags & hideNonFiltered) && nonFiltered) || ((hide_tags & hideFiltered) && !nonFiltered);
    return !hidden;
}

bool Release::isIncompatibleWith(const Release& other) const
{
    const auto& incompatible = product->getIncompatibleProducts();
    // The test runs one way: a declaration made only by the other product is not seen, so callers
    // must ask from both sides to catch it.
    return std::find(incompatible.begin(), incompatible.end(), other.product->getId()) != incompatible.end();
}

bool Release::hasSupportedBuild(const Opsys& os) const
{
    const std::shared_ptr<Build> best = SelectBestBuild(*this, os);
    // Only the best build is judged; when it is deprecated, no other build is tried.
    return best && !best->isDeprecated();
}

std::shared_ptr<Build> SelectBestBuild(const Release& release, const Opsys& os)
{
    Log::Line(Log::debug) << "Select best build of " << release.getId() << " for current OS";
    std::shared_ptr<Build> best = release.getBuilds().getBestBuild(os);
    if (best) {
        Log::Line(Log::info) << "The SelectBestBuild function has selected the build " << best->getConfig()
                             << " for installation.";
    }
    return best;
}
