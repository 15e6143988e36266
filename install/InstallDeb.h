#ifndef INSTALL_INSTALLDEB_H
#define INSTALL_INSTALLDEB_H

#include "common/checked_pointer.h"
#include "install/Installer.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DebianAPTConfigurator;

/// apt-get's dry run of an installation, read line by line: "Inst" and
/// "Conf" lines name the packages apt installs, "Remv" and "Purg" lines those
/// it removes; a line of the other kind for a name cancels the earlier one.
class AptDryRun {
public:
    explicit AptDryRun(Repository& repository) : repository(repository) {}
    /// Takes one line of the output, trimmed.
    void read(const std::string& line);

    /// By name: a new record of type 'u' with apt's version for every
    /// package to install, the repository's remover for every package to remove.
    std::map<std::string, Package*> toInstall;
    std::map<std::string, Package*> toRemove;

private:
    Repository& repository;
};

/// The installer of Debian and Ubuntu. Dependency resolution is left to apt:
/// a dry run of apt-get names the further packages to install and the
/// packages to remove, which join the plan; the plan is then installed by one
/// apt-get command. Old Java packages get their licence answers first.
class InstallDeb : public Installer {
public:
    /// The configurator must be the apt one and apt-get must exist.
    InstallDeb(Repository* repository, ComponentManager* componentManager, SystemSpecificConfigurator* configurator);
    ~InstallDeb() override;

    cpkgs_t& resolvePackages() override;
    void installPackages(cpkgs_t& list) override;
    /// apt fetches the packages itself while it installs them.
    void downloadPackages() override;

    /// The prefix of both apt-get commands.
    std::string aptGetCommand();
    /// Brings packages that dpkg left unfinished to the versions given
    /// (name, version; an empty version lets apt choose) with one apt-get
    /// install, unpacking them again when reinstall is set; fails as an
    /// installation does.
    void finishPackages(const std::vector<std::pair<std::string, std::string>>& packages, bool reinstall,
                        const std::set<std::string>& purged = std::set<std::string>());
    /// The packages (name, version) that the run brings to the release dpkg
    /// holds before it installs the plan, given the plan: apt's dry run must
    /// see them, or it judges the plan against a host the run will not leave
    /// as it is (an unpacked package whose dependency is still at the old
    /// release, which apt does not pull in for a package it has at the
    /// version asked for).
    using Finishing = std::function<std::vector<std::pair<std::string, std::string>>(const cpkgs_t& plan)>;
    void setFinishing(Finishing finishing) { this->finishing = std::move(finishing); }
    /// One apt word per package, each followed by a blank.
    std::string packageSpecs(const cpkgs_t& list) const;
    void presetJavaLicenses();

protected:
    /// Adds what apt's dry run of installing the plan adds or removes.
    void resolveWithApt();
    /// Adds the removals asked for by name (the component manager's extra
    /// removers) of packages that dpkg left unfinished, which do not count as
    /// installed and so were left out.
    void addUnfinishedRemovals(std::vector<const Package*>& plan);

private:
    /// Runs apt-get install with specs; list is the plan they came from.
    void runInstall(const std::string& specs, const cpkgs_t& list, bool reinstall);

    checked_pointer<DebianAPTConfigurator> aptConfigurator;
    bool unauthenticatedWarned;
    Finishing finishing;
};

#endif
