#ifndef INSTALL_DEBIANAPTCONFIGURATOR_H
#define INSTALL_DEBIANAPTCONFIGURATOR_H

#include "install/SystemSpecificConfigurator.h"

#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class Repository;
class SourceManager;

/// The system configurator of Debian and Ubuntu. It writes apt's source
/// lists for the product builds (a temporary one removed at the end of the
/// run, a persistent one committed or restored), exports the proxy to apt,
/// imports the product signing keys, registers i386 on 64-bit systems,
/// refreshes apt's index, checks that the system's own sources serve this
/// release, answers apt's candidate versions and makes the apt installer.
class DebianAPTConfigurator : public SystemSpecificConfigurator {
public:
    static constexpr const char* listDirectory = "/etc/apt/sources.list.d/";
    static constexpr const char* mainList = "/etc/apt/sources.list";
    static constexpr const char* mainListBackup = "/etc/apt/sources.list.zu_back";
    static constexpr const char* temporaryList = "/etc/apt/sources.list.d/50vt_morvane.list";
    static constexpr const char* persistentList = "/etc/apt/sources.list.d/quarn.list";
    static constexpr const char* persistentListBackup = "/etc/apt/sources.list.d/quarn.list.zu_back";
    /// apt's login files beside the lists: the user and password of a
    /// source's address go there (readable by root alone), never into a list
    /// every user may read nor onto apt's own lines.
    static constexpr const char* authDirectory = "/etc/apt/auth.conf.d/";
    static constexpr const char* temporaryAuth = "/etc/apt/auth.conf.d/50vt_morvane.conf";
    static constexpr const char* persistentAuth = "/etc/apt/auth.conf.d/quarn.conf";
    static constexpr const char* persistentAuthBackup = "/etc/apt/auth.conf.d/quarn.conf.zu_back";

    /// A source line as apt is given it, and the entry of apt's login file
    /// that gives its address's user and password back ("" when the address
    /// has none, or an empty one, or when the line keeps them). The line is
    /// without them, but for a user or password with white space, which a
    /// login file cannot hold: the line keeps those, percent-encoded for apt,
    /// and must then be readable by root alone. Raises an `error`
    /// (classRepository, repeatNoAdvice, stateStable, supportNeeded) for a
    /// user or password with a NUL character, which apt cannot be given.
    struct AptLogin {
        std::string line;
        std::string entry;
        /// The line without the user and password, as apt names the repository.
        std::string bare;
        /// The line holds the user and password.
        bool secret = false;
    };
    static AptLogin takeOutLogin(const std::string& line);

    /// sourceUrl: the run's catalog source, a URL or an absolute path that
    /// names the catalog file or ends in "/". Nothing is written here.
    DebianAPTConfigurator(const std::string& sourceUrl, ComponentManager* componentManager,
                          SourceManager* sourceManager, Repository* repository);
    ~DebianAPTConfigurator() override;

    void configureSources() override;
    void prepareAvailablePackagesList(const std::vector<std::string>& names) override;
    std::unique_ptr<Installer> createInstaller(ComponentManager* componentManager) override;
    bool judgesVersions() const override { return true; }

    /// The apt source line of one product source record.
    std::string getSourceLine(const std::string& aptRepository, const std::string& aptSource,
                              const std::string& productDir) const;
    /// What the source line puts before the apt source: the directory of the
    /// catalog source (cut before the apt source's own path when the source
    /// names a file) and the product's directory. The mirror finds the apt
    /// repositories it copies by the same rule.
    static std::string sourceLineBase(const std::string& sourceUrl, const std::string& aptSource,
                                      const std::string& productDir);

    void setProxyEnvironment();
    /// Writes the temporary and persistent lists of the source manager's
    /// records; the persistent list is backed up first, once per commit or rollback.
    void writeSourceLists();
    void configureKeys();
    void addDpkgArchitecture(const std::string& architecture);
    /// Runs "apt-get update", unless the last one of this object succeeded
    /// on source lists byte for byte the same as now. When it could not
    /// refresh a product repository, raises an `error` (classRepository,
    /// repeatNoAdvice, stateStable, supportMaybe) naming the repository, with
    /// apt's error and warning lines about it; the run cannot install from it. Failures of other repositories only warn.
    void aptGetUpdate(bool echo);

    /// What one "apt-get update" said of the product repositories.
    struct UpdateVerdict {
        /// The product repositories ("URI suite") it could not refresh, in list order.
        std::vector<std::string> failed;
        /// Its "E:" and "W:" lines that name one of them, and its "E:" lines
        /// that name no repository at all, each ended by a newline.
        std::string lines;
    };
    /// Reads the output of "apt-get update" for the product repositories
    /// ("URI suite", as the source lines name them): one that an "Err:" line,
    /// an "E:" line, a failed fetch or a signature error names has failed.
    static UpdateVerdict judgeUpdate(const std::string& output, const std::vector<std::string>& productRepositories);
    /// Raises unless one of apt's sources serves the installed release.
    void checkSourceForCurrentRelease();

    /// Every product repository seen by the last key import checks signatures.
    bool getAllProductReposSigned() const { return allProductReposSigned; }
    /// A CD/DVD source was seen in apt's policy.
    bool getCdromInSources() const { return cdromInSources; }

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void doRemoveTemporaryFiles() override;
    void doFinish() override;

private:
    void restoreSourcesListBackup();
    /// Writes apt's login file at path (mode 0600), or removes it when there are no logins.
    void writeLogins(const std::string& path, const std::string& logins);
    void presavePersistent();
    void commitPersistent();
    void rollbackPersistent();
    /// A candidate record of apt's, kept for the rest of the process.
    Package* aptCandidate(const std::string& name, const std::string& version);

    SourceManager* sourceManager;
    bool apt_conf_d_used;
    std::string sourceUrl;
    bool cdromInSources;
    Repository* repository;
    bool allProductReposSigned;
    bool persistentPresaved;
    /// The persistent list was backed up and not yet committed or rolled
    /// back, so a second finish finds nothing to do.
    bool presavedSinceFinish;
    std::map<std::string, Package*> availablePackages;
    /// The key texts imported with success: a later pass of the run does not import them again.
    std::set<std::string> importedKeys;
    /// The product repositories ("URI suite") of the lists written last.
    std::vector<std::string> productRepositories;
    /// apt's source lists as the last successful "apt-get update" saw them.
    std::optional<std::string> updatedSources;
};

/// Replaces the file at path with content and mode whole or not at all;
/// raises an `error` (classSystem, repeatNoAdvice, stateStable, supportMaybe)
/// "Can't write <path>: <reason>", the old file untouched.
void writeConfigurationFile(const std::string& path, const std::string& content, mode_t mode);

/// Raises an `error` (classRepository, repeatNoAdvice, stateStable,
/// supportNeeded) "Invalid character in a repository value: " when value holds
/// a control character, which could add lines to a repository file.
void checkRepositoryValue(const std::string& value);

#endif
