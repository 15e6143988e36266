/*
 * Creates the console pages of the wizard behind the DlgMaker interface. A caller gets the factory
 * from newTextDlgMaker() and then receives each page as a base-class pointer that it owns. The
 * factory keeps no state between calls; its methods hand their arguments to the constructor of the
 * matching page.
 */
#include "console/TextDlgMaker.h"

#include "common/checked_pointer.h"
#include "common/error.h"
#include "console/TextDlgComponents.h"
#include "console/TextDlgInstTypes.h"
#include "console/TextDlgOptions.h"
#include "console/TextDlgPackages.h"
#include "console/TextDlgReleases.h"
#include "console/TextPages.h"

// The destructor of the base class is defined here once for the whole program; a second definition
// in another source file would break the link.
DlgMaker::~DlgMaker() = default;

std::unique_ptr<DlgMaker> newTextDlgMaker()
{
    return std::make_unique<TextDlgMaker>();
}

std::unique_ptr<DlgHello> TextDlgMaker::createHello()
{
    return std::make_unique<TextDlgHello>();
}

std::unique_ptr<DlgAdvSettings> TextDlgMaker::createAdvSettings(const std::string& source,
                                                                const std::string& targetDir,
                                                                const Downloader::Proxy& proxy)
{
    return std::make_unique<TextDlgAdvSettings>(source, targetDir, proxy);
}

std::unique_ptr<DlgReleases> TextDlgMaker::createReleases(BuildManager* catalog, Repository* repository)
{
    return std::make_unique<TextDlgReleases>(catalog, repository);
}

std::unique_ptr<DlgInstTypes> TextDlgMaker::createInstTypes(void* unused, ComponentManager* manager)
{
    return std::make_unique<TextDlgInstTypes>(unused, manager);
}

std::unique_ptr<DlgComponents> TextDlgMaker::createComponents(ComponentManager* manager, BuildManager* catalog)
{
    // The page keeps a reference to the catalog, so the pointer goes through checked_pointer
    // before it is dereferenced, and the catalog must outlive the page.
    return std::make_unique<TextDlgComponents>(manager, *checked_pointer<BuildManager>(catalog));
}

// The repository is part of the interface, but the console page works from the parameters alone.
std::unique_ptr<DlgOptions> TextDlgMaker::createOptions(ParamManager* params, Repository*)
{
    return std::make_unique<TextDlgOptions>(params);
}

std::unique_ptr<DlgPackages> TextDlgMaker::createPackages(const std::vector<const Package*>& plan,
                                                          Repository* repository)
{
    return std::make_unique<TextDlgPackages>(plan, repository);
}

std::unique_ptr<DlgYesNo> TextDlgMaker::createYesNo(const std::string& text)
{
    // The flag is all that separates this page from the one of createYesNoStrict(), which passes
    // false.
    return std::make_unique<TextDlgYesNo>(text, true);
}

std::unique_ptr<DlgYesNo> TextDlgMaker::createYesNoStrict(const std::string& text)
{
    return std::make_unique<TextDlgYesNo>(text, false);
}

std::unique_ptr<DlgMessage> TextDlgMaker::createMessage(const std::string& text)
{
    return std::make_unique<TextDlgMessage>(text);
}

std::unique_ptr<DlgPrompt> TextDlgMaker::createPrompt(const std::string& question, const std::string& defaultValue)
{
    return std::make_unique<TextDlgPrompt>(question, defaultValue);
}
