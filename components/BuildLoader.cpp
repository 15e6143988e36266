/*
 * Loads the selected releases and their add-ons during the catalog walk, then publishes the
 * collected components. visitRelease and visitAddon each pick a build for the current system, read
 * its description and pass it to loadBuild, which runs the component, action and settings steps.
 * An add-on attaches to a release recorded earlier in the walk, so releases have to be visited
 * first. Components and removable names wait in members until commit, which runs once after the
 * walk, whereas package sources, installation types and preferred names take effect during the
 * walk itself.
 */
#include "components/BuildLoader.h"

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/BuildList.h"
#include "catalog/ProductInf3FileGuard.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "components/ComponentHooks.h"
#include "components/ComponentManager.h"
#include "components/ComponentParamsLoader.h"
#include "components/MicroUpdateHooks.h"
#include "components/ZuComponent.h"
#include "components/ZuGroup.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"
#include "packages/PreferredNames.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"
#include "packages/SourceManager.h"

#include <sstream>

namespace {

std::string printed(const Build& build)
{
    std::ostringstream os;
    build.print(os);
    return os.str();
}

}  // namespace

// Cuts before the last slash and drops the slash: "a/b/x.inf3" gives "a/b", and both "/x.inf3" and
// "x.inf3" give empty text. Callers therefore add the trailing slash themselves.
std::string descriptionDirectory(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The release is kept as a weak pointer, so an error in flight does not prolong its life; a
// handler has to lock it and allow for an empty result.
BuildLoader::ErrLoadRelease::ErrLoadRelease(const error& cause, const std::shared_ptr<Release>& release)
    : error(cause), release(release)
{
}

BuildLoader::ErrLoadRelease::~ErrLoadRelease() = default;

// The common source is registered while still empty; the builds loaded later add their packages to
// this same object.
BuildLoader::BuildLoader(Repository& repository, ComponentManager& manager, FileFetcher& fetcher,
                         SourceManager& sources, ComponentParamsLoader* params, MicroUpdateHooks* patches,
                         guards_t& guards)
    : repository(repository),
      manager(manager),
      fetcher(fetcher),
      sources(sources),
      params(params),
      patches(patches),
      guards(guards),
      common(std::make_shared<SourceConfig>(repository))
{
    // The declared packages must stay known for the whole run.
    sources.addConfigSource(common);
    Log::Line(Log::debug) << "DEBUG: BuildLoader::BuildLoader() entry";
}

BuildLoader::~BuildLoader()
{
    if (!committed) {
        Log::Line(Log::info) << "Warning: BuildLoader finish with unsuccess.";
    }
    // Components that never reached the tree die with the loader; their
    // parameters must not outlive them in the manager, which walks them
    // again when it saves the values.
    if (params != nullptr) {
        for (const Entry& entry : components) {
            // place moves the pointer out of an entry, so a filled owned marks a component that is
            // about to be destroyed with the loader.
            if (entry.owned) {
                params->dropComponentParams(entry.owned.get());
            }
        }
    }
}

// Has to run before loadBuild, whose steps dereference the build's description. The guard enters
// the list before the file is parsed, so it is kept there even when parsing throws.
void BuildLoader::readDescription(const std::shared_ptr<Build>& build)
{
    auto guard = std::make_shared<ProductInf3FileGuard>(fetcher, build->getConfig());
    guards.push_back(guard);
    build->setBuildInfFile(std::make_shared<BuildInfFile>(guard->getLocalPath(), build->getConfig()));
}

void BuildLoader::visitRelease(std::shared_ptr<Release> release)
{
    // An unselected release is not recorded either, so no add-on can attach to it.
    if (!release->isSelected()) {
        return;
    }
    try {
        Log::Line(Log::debug) << "DEBUG: BuildLoader: visit release " + release->getId();
        processedReleases.push_back(release);
        const Opsys os = Opsys::get();
        // Two different failures follow: no build at all, and a build that was chosen but fails
        // isCompatible. They carry different messages and support flags.
        const std::shared_ptr<Build> build = SelectBestBuild(*release, os);
        if (!build) {
            Log::Line(Log::warning) << "unable to find suitable to installation build from release " + release->getId();
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << Messages::getMessage("err_rel_notsupp");
        }
        if (!build->isCompatible(os)) {
            std::ostringstream text;
            text << "This build is not compatible with current OS: Current OS is " << *os << "\n but this build for "
                 << printed(*build);
            Log::Line(Log::warning) << text.str();
            throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNone)
                << Messages::getMessage("err_build_incomp");
        }
        Log::Line(Log::debug) << "BuildLoader: load " + printed(*build);
        readDescription(build);
        const BuildInfFile& description = *build->getBuildInfFile();
        // These two values are taken for release builds only; visitAddon does not set them.
        build->setOsReleaseName(description.os_release_name);
        build->setParametersFile(description.parameters_file);
        // There is one flag for the whole run: with several releases, the last one to get this far
        // decides what commit passes on.
        sendFeedback = description.send_feedback;
        loadBuild(build, releaseBuild, common.get());
        // Has to stay after loadBuild: loadComponents takes components that do not fit the
        // environment out of the description's installation types, and this call copies those
        // lists.
        if (release->getUpdateMode() == Release::modeInstall) {
            addInstallationTypes(manager.installationTypes, *build);
        }
        if (patches != nullptr) {
            patches->addBuildPatchUrls(build);
        }
    } catch (const error& e) {
        // Adds the release to the error, so the caller can tell which one failed. Exceptions of
        // other types pass through the handler below unchanged.
        throw ErrLoadRelease(e, release);
    } catch (...) {
        Log::Line(Log::debug) << "DEBUG: BuildLoader: release visit failed (throwing an exception).";
        throw;
    }
}

void BuildLoader::visitAddon(Addon& addon)
{
    try {
        Log::Line(Log::debug) << "DEBUG: BuildLoader: visit addon " + addon.getId();
        std::shared_ptr<Release> release;
        // The first match in visiting order wins: if releases A and B were processed in that order
        // and both fit, the add-on attaches to A alone.
        for (const auto& processed : processedReleases) {
            if (addon.applicableTo(*processed)) {
                release = processed;
                break;
            }
        }
        if (!release) {
            return;
        }
        const std::shared_ptr<Build> build = addon.getBuilds().getBestBuild(Opsys::get());
        // Unlike a release, an add-on with no build for this system is skipped without an error.
        if (!build) {
            Log::Line(Log::info) << "Addon " + addon.getId() + " have no build for current OS";
            return;
        }
        Log::Line(Log::info) << "Attach addon " + addon.getId() + " to release " +
                                    (release->getName().empty() ? release->getId() : release->getName());
        // Must precede loadBuild, which reaches the product id and the release id through the
        // build's parent.
        build->setParent(release);
        try {
            readDescription(build);
            if (addon.isLazy()) {
                // The lookup creates an empty slot for a new serial, which is filled and
                // registered once; a later visit with the same serial reuses that source.
                auto& source = lazySources[build->getSerial()];
                if (!source) {
                    source = std::make_shared<SourceConfigLazyAddon>(repository, build);
                    sources.addConfigSource(source);
                }
                loadBuild(build, lazyAddonBuild, source.get());
            } else {
                loadBuild(build, addonBuild, common.get());
            }
        } catch (const error& e) {
            throw ErrLoadRelease(e, release);
        }
    } catch (...) {
        Log::Line(Log::debug) << "DEBUG: BuildLoader: addon visit failed (throwing an exception).";
        throw;
    }
}

// The order matters: the signature settings are on the build before it is handed to
// addBuildSources. A lazy add-on build skips that call and declares its packages in its own
// source.
void BuildLoader::loadBuild(const std::shared_ptr<Build>& build, int mode, checked_pointer<SourceConfig> source)
{
    const BuildInfFile& description = *build->getBuildInfFile();
    loadComponents(build, mode, source);
    loadBuildActions(build, source);
    build->setGpgcheck(description.gpgcheck);
    build->setGpgPublicKey(description.gpg_public_key);
    if (mode != lazyAddonBuild) {
        sources.addBuildSources(fetcher, build);
    }
    loadBuildSettings(build);
    build->setUninstallSupport(description.uninstall_support);

    std::string base = descriptionDirectory(build->getConfig());
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    std::vector<BuildInfFile::examine_t> examine = build->getExamine();
    // Each entry is copied, so setting the context leaves the description as it was read. Entries
    // already on the build stay in front.
    for (BuildInfFile::examine_t entry : description.examine) {
        entry.context = base;
        examine.push_back(entry);
    }
    build->setExamine(examine);

    for (const auto* list :
         {&description.update_packages, &description.thirdparty_packages, &description.ext_catalog_packages}) {
        for (Package* package : *list) {
            source->addPackage(package);
        }
    }
}

void BuildLoader::loadBuildActions(const std::shared_ptr<Build>& build, checked_pointer<SourceConfig> source)
{
    const BuildInfFile& description = *build->getBuildInfFile();
    std::vector<Bootstrapper::Action*> actions;
    // Without a hook the element is ignored, but the bootstrap packages are still added below,
    // with an empty action list.
    if (description.bootstrapper_element && componentHooks::parseActions) {
        componentHooks::parseActions(actions, *description.bootstrapper_element, build->getParent()->getId());
    }
    build->addActions(description.bootstrapper_packages, actions);
    for (Package* package : description.bootstrapper_packages) {
        source->addPackage(package);
    }
}

void BuildLoader::loadBuildSettings(const std::shared_ptr<Build>& build)
{
    const BuildInfFile& description = *build->getBuildInfFile();
    for (const auto& name : description.preferred_packages) {
        preferredNames::add(name);
    }
    removableNames.insert(description.removable_packages.begin(), description.removable_packages.end());
    for (const auto& name : description.force_remove_packages) {
        sources.addUniqueName(name);
    }
    // For "a/b/x.inf3" and the repository directory "upd", this is the primary source followed
    // directly by "a/b/upd/ports.tgz"; no separator is put after the primary source.
    sources.setPortsArchive(fetcher.getPrimarySource() + descriptionDirectory(build->getConfig()) + "/" +
                                description.updates_repo.directory + "/ports.tgz",
                            std::string());
    for (const auto& port : description.update_package_options) {
        sources.addPortOptions(port.first, port.second);
    }
    if (!description.gx_template_suffix.empty()) {
        sources.setOsTemplateName(description.gx_template_suffix);
    } else {
        Log::Line(Log::info) << "Warning: gx_template_suffix is NOT defined in  " + build->getConfig();
    }
}

// Groups go first because they take components out of the entries; whatever is left becomes a root
// node. With components a, b, c and a group g naming b, the roots added are a, c, g.
void BuildLoader::commit()
{
    Log::Line(Log::debug) << "DEBUG: BuildLoader::commit() entry";
    for (const auto& build : loadedBuilds) {
        for (const auto& record : build->getBuildInfFile()->groups) {
            groups.push_back(loadGroups(record, build));
        }
    }
    for (Entry& entry : components) {
        if (!entry.placed) {
            manager.rootNodes.push_back(place(entry));
        }
    }
    for (const auto& group : groups) {
        // A group whose members were all unknown or already taken ends up empty and is dropped
        // here.
        if (!group->isEmpty()) {
            manager.rootNodes.push_back(group);
        }
    }
    // The names form a set, so a package listed by several builds is passed on once.
    for (const auto& name : removableNames) {
        repository.addRemoverFor(name);
    }
    if (processedReleases.empty()) {
        Log::Line(Log::notice) << "Warning: no any release selected!";
    }
    Log::Line(Log::info) << "BuildLoader: " << processedReleases.size() << " releases processed";
    if (componentHooks::feedbackAllowed) {
        componentHooks::feedbackAllowed(sendFeedback);
    }
    // Set last, so an exception anywhere above still makes the destructor warn and drop the
    // parameters of unplaced components.
    committed = true;
}
