/*
 * Keeps the list of package sources in step with the loaded builds and collects settings from
 * their descriptions. addBuildSources appends up to four sources for a build, dropSources finds
 * them again through the build each one refers to, and getAptSources and hasBuildSources pick out
 * the builds' own directories by dynamic_cast. Config sources sit in a separate list that none of
 * these searches visits. The update switch and the extension source maker are shared by all
 * managers of the process.
 */
#include "packages/SourceManager.h"

#include "common/Log.h"
#include "common/error.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"
#include "packages/SourceQuarn.h"

#include <algorithm>
#include <sstream>

namespace {

bool useUpdateRepositories = true;

SourceManager::ext_source_maker_t& extSourceMaker()
{
    // Built on the first call, so a maker can be registered even while static objects of other
    // files are still being initialised.
    static SourceManager::ext_source_maker_t maker;
    return maker;
}

/// "\"<name>:(<a=1,b=2>)" or "\"<name>:(empty)".
std::string portEntry(const std::string& packageName, const SourceManager::options_t& options)
{
    std::string text = "\"" + packageName + ":(";
    if (options.empty()) {
        text += "empty";
    }
    for (auto option = options.begin(); option != options.end(); ++option) {
        text += (option == options.begin() ? "" : ",") + option->first + "=" + option->second;
    }
    return text + ")";
}

}  // namespace

SourceManager::SourceManager(Repository& repository) : repository(repository) {}

SourceManager::~SourceManager()
{
    // In list order, so that packages leave the repository in a known order.
    for (std::shared_ptr<Source>& source : sources) {
        // The standard does not fix the order in which a vector destroys its elements, hence the
        // reset by hand. A source that is still held elsewhere lives on.
        source.reset();
    }
    for (std::shared_ptr<SourceConfig>& source : configSources) {
        source.reset();
    }
}

void SourceManager::setUseUpdates(bool use)
{
    useUpdateRepositories = use;
}

bool SourceManager::useUpdates()
{
    return useUpdateRepositories;
}

void SourceManager::setExtSourceMaker(const ext_source_maker_t& maker)
{
    extSourceMaker() = maker;
}

void SourceManager::addBuildSources(const FileFetcher& fetcher, const std::shared_ptr<SourceBuild>& build)
{
    if (!build || !build->getPackageSources()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    const BuildPackageSources& description = *build->getPackageSources();

    // The type SourceDistQuarn marks this source as the build's own directory for getAptSources
    // and hasBuildSources.
    auto own = std::make_shared<SourceDistQuarn>(repository, fetcher, build);
    own->setGpgCheck(build->getGpgcheck(), build->getGpgPublicKey());
    own->setPersistentRepo(description.build_repo.persistent);
    own->setYumRepoId(description.build_repo.yum_repo_id);
    own->setYumRepoName(description.build_repo.yum_repo_name);
    sources.push_back(own);

    // The SourceQuarn constructor raises an internal error for an empty directory, so each
    // optional one is tested first. The update switch is read only here: changing it later leaves
    // existing sources as they are.
    if (!description.updates_repo.directory.empty() && useUpdateRepositories) {
        sources.push_back(std::make_shared<SourceQuarn>(repository, fetcher, build, 'u'));
    }
    if (!description.thirdparty_repo.directory.empty()) {
        auto thirdparty = std::make_shared<SourceQuarn>(repository, fetcher, build, 't');
        thirdparty->setPersistentRepo(description.thirdparty_repo.persistent);
        thirdparty->setYumRepoId(description.thirdparty_repo.yum_repo_id);
        thirdparty->setYumRepoName(description.thirdparty_repo.yum_repo_name);
        sources.push_back(thirdparty);
    }
    if (!description.extras_repo.directory.empty()) {
        auto extras = std::make_shared<SourceQuarn>(repository, fetcher, build, 'x');
        extras->setGpgCheck(build->getGpgcheck(), std::string());
        extras->setPersistentRepo(description.extras_repo.persistent);
        extras->setYumRepoId(description.extras_repo.yum_repo_id);
        extras->setYumRepoName(description.extras_repo.yum_repo_name);
        sources.push_back(extras);
    }
}

void SourceManager::dropSources(const std::shared_ptr<SourceBuild>& build)
{
    for (auto source = sources.begin(); source != sources.end();) {
        const auto* quarn = dynamic_cast<const SourceQuarn*>(source->get());
        // A source whose build has gone locks to null, so it stays when a live build is passed and
        // is dropped when build itself is null.
        if (!quarn || quarn->getBuild().lock() != build) {
            ++source;
            continue;
        }
        // The name is taken before the erase, which may destroy the source and leave quarn
        // dangling.
        std::ostringstream name;
        quarn->printName(name);
        Log::Line(Log::debug) << "DEBUG: drop " << name.str();
        source = sources.erase(source);
    }
}

void SourceManager::addExtCatalogSource(ComponentManager* components)
{
    if (!extSourceMaker()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    sources.push_back(extSourceMaker()(repository, components));
}

void SourceManager::addConfigSource(const std::shared_ptr<SourceConfig>& source)
{
    configSources.push_back(source);
}

std::vector<SourceManager::AptSource> SourceManager::getAptSources() const
{
    std::vector<AptSource> result;
    for (const std::shared_ptr<Source>& source : sources) {
        const auto* own = dynamic_cast<const SourceDistQuarn*>(source.get());
        if (!own) {
            continue;
        }
        // The locked pointer keeps the build alive while its description and base location are
        // read.
        const std::shared_ptr<SourceBuild> build = own->getBuild().lock();
        if (!build || !build->getPackageSources()) {
            throw MORVANE_INTERNAL_ERROR();
        }
        const BuildPackageSources& description = *build->getPackageSources();
        if (!description.apt_source.empty()) {
            result.push_back(AptSource{description.apt_repository, description.apt_source,
                                       description.os_release_name, build->getBaseLocation(), false});
        }
        if (!description.persistent_apt_source.empty()) {
            result.push_back(AptSource{description.apt_repository, description.persistent_apt_source,
                                       description.os_release_name, build->getBaseLocation(), true});
        }
    }
    // Also reached when builds are loaded but none names an apt source, so a true hasBuildSources
    // does not rule this error out.
    if (result.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return result;
}

bool SourceManager::hasBuildSources() const
{
    return std::any_of(sources.begin(), sources.end(), [](const std::shared_ptr<Source>& source) {
        return dynamic_cast<const SourceDistQuarn*>(source.get()) != nullptr;
    });
}

void SourceManager::addUniqueName(const std::string& name)
{
    if (std::find(settings.forceRemove.begin(), settings.forceRemove.end(), name) == settings.forceRemove.end()) {
        settings.forceRemove.push_back(name);
    }
}

void SourceManager::setPortsArchive(const std::string& location, const std::string& version)
{
    // Among equal versions the last call wins: with "2.1" stored, "2.0" is ignored, but another
    // "2.1" replaces the location.
    if (portsVersion.empty() || !(portsVersion > version)) {
        portsLocation = location;
        portsVersion = version;
    }
}

void SourceManager::addPortOptions(const std::string& packageName, const options_t& options)
{
    const auto stored = settings.portOptions.find(packageName);
    if (stored == settings.portOptions.end()) {
        settings.portOptions.emplace(packageName, options);
        return;
    }
    // With a=1 stored, a call with a=2 only logs, and getPortOptions still gives a=1.
    if (stored->second != options) {
        Log::Line(Log::warning) << "Warning: Options for port is differ: " << portEntry(packageName, stored->second)
                                << " from previous config and " << portEntry(packageName, options) << " try set now.";
    }
}

void SourceManager::setOsTemplateName(const std::string& name)
{
    // Repeating the stored name passes. Once a name is set, an empty one counts as different and
    // throws too.
    if (!settings.osTemplateName.empty() && settings.osTemplateName != name) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "OS template name is already defined as " << settings.osTemplateName << " (try set name " << name << ")";
    }
    settings.osTemplateName = name;
}
