#ifndef INSTALL_YUMCONFIGURATOR_H
#define INSTALL_YUMCONFIGURATOR_H

#include "install/SystemSpecificConfigurator.h"

#include <iosfwd>
#include <sstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Repository;
class SourceManager;
class SourceQuarn;

/// The system configurator of the yum family. It turns the product sources
/// of the loaded builds into yum repository files (a temporary one whose
/// repositories are enabled by id only for the installer's own yum runs, and
/// one persistent file per product, committed or restored at the end),
/// imports the products' signing keys, writes the yum installation script,
/// checks that yum has usable repositories, answers which package versions
/// yum offers and makes the yum installer.
class YumConfigurator : public SystemSpecificConfigurator {
public:
    static constexpr const char* repoDirectory = "/etc/yum.repos.d/";
    static constexpr const char* temporaryRepoFile = "/etc/yum.repos.d/morvane-sources.repo";
    static constexpr const char* yumProgram = "/usr/bin/yum";
    static constexpr const char* scriptPath = "/usr/local/hvd/bin/yum_install";

    /// Nothing is written here.
    YumConfigurator(const std::string& sourceUrl, SourceManager* sourceManager, Repository* repository);
    ~YumConfigurator() override;

    /// Raises err_yum_not_found when yum is not installed.
    void checkYumPresent();

    /// Writes the repository files and the script again for the current sources.
    void configureSources() override;
    /// Asks yum once, with every product repository enabled, for the offered
    /// versions of these packages; a name yum does not offer answers null later.
    void prepareAvailablePackagesList(const std::vector<std::string>& names) override;
    std::unique_ptr<Installer> createInstaller(ComponentManager* componentManager) override;
    bool judgesVersions() const override { return true; }

    /// The ids written to the temporary file by the last pass, which the
    /// installer's yum runs enable.
    const std::set<std::string>& temporaryRepoIds() const { return temporaryIds; }

    /// "dist", "updates", "thirdparty", "extras" for 'b', 'u', 't', 'x'; "unkn" otherwise.
    static std::string repoKindName(char kind);
    /// The source's yum id, else "<release id>-<kind word>".
    static std::string repoId(const SourceQuarn& source);
    /// The source's yum name, else "<release id> <kind word>".
    static std::string repoName(const SourceQuarn& source);

    /// Logs at level 2 how a command ended unless it exited with 0.
    static void reportCommandStatus(int status, const std::string& name, const std::string& command,
                                    const std::string& errorOutput);

    /// Runs a command with empty input to its end and answers its wait
    /// status; an interrupt terminates it and raises the user-cancel error.
    /// execFailed tells whether the shell could not be started at all.
    static int runToEnd(const std::string& command, std::ostream& output, std::ostream& errorOutput, bool echo,
                        bool& execFailed);

    /// A yum-offered package "name" of version "[epoch:]version[-release]", kept by this configurator.
    Package* packageFromYumInfo(const std::string& name, const std::string& version, const std::string& release,
                                const std::string& epoch);

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    std::string doCheckConfiguration() override;
    void doRemoveTemporaryFiles() override;
    void doFinish() override;

private:
    void configureRepositories();
    void importKeys(const std::vector<const SourceQuarn*>& sources, bool& keyFound);
    void writeRepoFile(const std::vector<const SourceQuarn*>& sources, const std::string& productId,
                       bool persistent, bool gpgcheckDisabled);
    void presaveRepoFile(const std::string& path);
    void commitPersistent();
    void rollbackPersistent();
    /// Runs the command and reports its end under name; false when it could
    /// not be run at all. status (when given) receives the wait status.
    static bool runReported(const std::string& command, const std::string& name, std::ostringstream& output,
                            std::ostringstream& errorOutput, bool echo, int* status = nullptr);
    /// The command that runs the installation script with the program's log file.
    std::string scriptCommand(const std::string& options) const;

    std::string sourceUrl;
    SourceManager* sourceManager;
    Repository* repository;
    std::set<std::string> temporaryIds;
    /// Names asked for; null where yum offers none.
    std::map<std::string, Package*> availablePackages;
    /// Persistent files backed up since the last commit or rollback.
    std::set<std::string> savedFiles;
};

#endif
