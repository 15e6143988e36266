#ifndef INSTALL_SYSTEMSPECIFICCONFIGURATOR_H
#define INSTALL_SYSTEMSPECIFICCONFIGURATOR_H

#include "components/PackageConfigurator.h"

#include <memory>
#include <string>
#include <vector>

class ComponentManager;
class Installer;
class Package;

/// The layer between the installer and the system's own package manager for
/// one run: writes the package manager's repository configuration for the
/// product sources, answers which packages the system's repositories offer,
/// makes the installer that works through the package manager, and at the
/// end removes its temporary configuration and commits or rolls back the
/// persistent one.
///
/// The base fixes the order of the steps: the system is configured once;
/// until then the questions that need the configuration are refused and the
/// end steps do nothing. Subclasses fill the do* steps.
class SystemSpecificConfigurator : public PackageConfigurator {
public:
    SystemSpecificConfigurator();
    SystemSpecificConfigurator(const SystemSpecificConfigurator&) = delete;
    SystemSpecificConfigurator& operator=(const SystemSpecificConfigurator&) = delete;
    ~SystemSpecificConfigurator() override;

    /// Writes the source configuration again for the current sources; not
    /// bound by the once-only rule.
    void configureSources() override = 0;
    /// Asks the package manager once for the offered versions of all these
    /// packages; the base keeps nothing.
    void prepareAvailablePackagesList(const std::vector<std::string>& names) override;
    /// A new installer bound to this configurator, or null when the package
    /// manager needs none of its own.
    virtual std::unique_ptr<Installer> createInstaller(ComponentManager* componentManager) = 0;
    /// Whether the package manager judges versions itself, so that the
    /// installer leaves downgrades in the plan to it (apt and yum do).
    virtual bool judgesVersions() const { return false; }

    /// Runs doConfigureSystem once. A second call is an internal error and
    /// changes nothing; an error of doConfigureSystem passes to the caller.
    void configureSystem();
    /// The warning of doCheckConfiguration, asked once and remembered; an
    /// internal error before the system is configured.
    std::string checkConfiguration();
    /// The package of that name the system's repositories offer, or null; not
    /// owned by the caller. `err_sysconf_init` before configuration.
    Package* getAvailablePackage(const std::string& name) final;
    /// Removes the configuration written only for this run; nothing unless configured.
    void removeTemporaryFiles();
    /// Commits the persistent configuration when the commit flag is set,
    /// restores the one found before the run otherwise; nothing unless configured.
    void finish();
    /// Clears the commit flag and finishes, so the persistent configuration is restored.
    void rollback();
    /// Keeps the persistent configuration at the end of the run.
    void setCommitChanges();

    bool isConfigured() const { return configured; }
    bool getCommitChanges() const { return commitChanges; }

protected:
    virtual Package* doGetAvailablePackage(const std::string& name) = 0;
    virtual void doConfigureSystem() = 0;
    /// The base finds nothing to warn about.
    virtual std::string doCheckConfiguration();
    virtual void doNoop();
    virtual void doRemoveTemporaryFiles() = 0;
    /// The base has nothing to commit or roll back.
    virtual void doFinish();

    /// Set once doConfigureSystem returned; a subclass may set it earlier,
    /// once its configuration exists on the system and must be cleaned up.
    bool configured;
    bool commitChanges;

private:
    bool checkDone;
    std::string checkText;
};

/// The configurator of a system whose package manager the installer does not
/// configure: every step succeeds and does nothing, it offers no package and
/// makes no installer.
class DummyConfigurator : public SystemSpecificConfigurator {
public:
    void configureSources() override;
    std::unique_ptr<Installer> createInstaller(ComponentManager* componentManager) override;

protected:
    Package* doGetAvailablePackage(const std::string& name) override;
    void doConfigureSystem() override;
    void doNoop() override;
    void doRemoveTemporaryFiles() override;
};

#endif
