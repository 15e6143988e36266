#ifndef CONSOLE_DLGMAKER_H
#define CONSOLE_DLGMAKER_H

#include "packages/Downloader.h"

#include <memory>
#include <string>
#include <vector>

class BuildManager;
class ComponentManager;
class DlgAdvSettings;
class DlgComponents;
class DlgHello;
class DlgInstTypes;
class DlgMessage;
class DlgOptions;
class DlgPackages;
class DlgPrompt;
class DlgReleases;
class DlgYesNo;
class Package;
class ParamManager;
class Repository;

/// The factory of every wizard page. The driver and the models that ask
/// questions of their own make pages only through it and never name a
/// console class. Every page it makes belongs to the caller; the catalog,
/// manager and repository pointers are borrowed and must outlive the page.
class DlgMaker {
public:
    virtual ~DlgMaker();

    virtual std::unique_ptr<DlgHello> createHello() = 0;
    /// The page copies the three values and only shows them.
    virtual std::unique_ptr<DlgAdvSettings> createAdvSettings(const std::string& source, const std::string& targetDir,
                                                              const Downloader::Proxy& proxy) = 0;
    virtual std::unique_ptr<DlgReleases> createReleases(BuildManager* catalog, Repository* repository) = 0;
    /// unused is always null.
    virtual std::unique_ptr<DlgInstTypes> createInstTypes(void* unused, ComponentManager* manager) = 0;
    virtual std::unique_ptr<DlgComponents> createComponents(ComponentManager* manager, BuildManager* catalog) = 0;
    /// The console page does not use the repository.
    virtual std::unique_ptr<DlgOptions> createOptions(ParamManager* params, Repository* repository) = 0;
    virtual std::unique_ptr<DlgPackages> createPackages(const std::vector<const Package*>& plan,
                                                        Repository* repository) = 0;
    /// A question whose empty answer means yes.
    virtual std::unique_ptr<DlgYesNo> createYesNo(const std::string& text) = 0;
    /// A question that takes only yes or no.
    virtual std::unique_ptr<DlgYesNo> createYesNoStrict(const std::string& text) = 0;
    virtual std::unique_ptr<DlgMessage> createMessage(const std::string& text) = 0;
    virtual std::unique_ptr<DlgPrompt> createPrompt(const std::string& question, const std::string& defaultValue) = 0;
};

/// A new factory of the console pages.
std::unique_ptr<DlgMaker> newTextDlgMaker();

#endif
