#ifndef PACKAGES_SOURCEMANAGER_H
#define PACKAGES_SOURCEMANAGER_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ComponentManager;
class FileFetcher;
class Repository;
class Source;
class SourceBuild;
class SourceConfig;

/// Owns the package sources that come and go with the catalog choice: the
/// package directories of every loaded product build and add-on, and the
/// source of the installed extensions. It also collects a few settings from
/// the loaded build descriptions and lists the apt repositories of the loaded
/// builds. Destroying it releases its sources in order, which takes their
/// packages out of the repository; it must go before the repository.
class SourceManager {
public:
    /// An apt repository of a loaded build, for the apt configurator.
    struct AptSource {
        std::string apt_repository;
        /// The description's "apt_source" or "persistent_apt_source".
        std::string apt_source;
        std::string os_release_name;
        /// The base location of the build.
        std::string base_location;
        /// apt_source came from "persistent_apt_source".
        bool persistent = false;
    };

    using sources_t = std::vector<std::shared_ptr<Source>>;
    using options_t = std::map<std::string, std::string>;
    /// Makes the source of the installed extensions (the patches and
    /// extensions subsystem registers it).
    using ext_source_maker_t = std::function<std::shared_ptr<Source>(Repository&, ComponentManager*)>;

    explicit SourceManager(Repository& repository);
    SourceManager(const SourceManager&) = delete;
    SourceManager& operator=(const SourceManager&) = delete;
    ~SourceManager();

    /// Whether the product's update repositories are used (the rc key
    /// USE_QUARN_UPDATES, --disable-quarn-sys-updates). The run modes copy the
    /// setting in at start-up; true until then.
    static void setUseUpdates(bool use);
    static bool useUpdates();
    /// Registers how the extension source is made.
    static void setExtSourceMaker(const ext_source_maker_t& maker);

    /// Makes the package sources of a loaded build (one with its build
    /// description): its own directory, then its updates (unless the update
    /// repositories are switched off), thirdparty and extras directories where
    /// the description names them. Each copies fetcher. Errors of the sources'
    /// constructors pass on; sources made before stay.
    void addBuildSources(const FileFetcher& fetcher, const std::shared_ptr<SourceBuild>& build);
    /// Removes the package sources of build, and with them their packages.
    void dropSources(const std::shared_ptr<SourceBuild>& build);
    /// Makes the source of the installed extensions; an internal error when
    /// no maker is registered.
    void addExtCatalogSource(ComponentManager* components);
    /// Keeps a source of declared packages (the build loader's) until the
    /// manager goes; it stays out of the list of sources.
    void addConfigSource(const std::shared_ptr<SourceConfig>& source);
    /// The apt repositories of the builds' own directories, the temporary one
    /// of a build before its persistent one. An internal error when there is none.
    std::vector<AptSource> getAptSources() const;
    /// Whether a build's own directory is among the sources: none is when
    /// no component of any loaded build is to be installed (the whole
    /// product removed), and then there is no apt repository to ask for.
    bool hasBuildSources() const;

    const sources_t& getSources() const { return sources; }

    // Settings of the loaded build descriptions.
    /// Appends a package to remove by force unless it is listed already.
    void addUniqueName(const std::string& name);
    /// The archive of the ports; replaced unless the stored version is greater.
    void setPortsArchive(const std::string& location, const std::string& version);
    /// The options of a port; differing options for a port already known
    /// keep the first ones and are logged as a warning.
    void addPortOptions(const std::string& packageName, const options_t& options);
    /// A second, different name is an `error` (class 1).
    void setOsTemplateName(const std::string& name);

    const std::vector<std::string>& getForceRemoveNames() const { return settings.forceRemove; }
    const std::map<std::string, options_t>& getPortOptions() const { return settings.portOptions; }
    const std::string& getOsTemplateName() const { return settings.osTemplateName; }
    const std::string& getPortsArchiveLocation() const { return portsLocation; }
    const std::string& getPortsArchiveVersion() const { return portsVersion; }

private:
    struct BuildSettings {
        std::vector<std::string> forceRemove;
        std::map<std::string, options_t> portOptions;
        std::string osTemplateName;
    };

    Repository& repository;
    BuildSettings settings;
    std::string portsLocation;
    std::string portsVersion;
    sources_t sources;
    std::vector<std::shared_ptr<SourceConfig>> configSources;
};

#endif
