/*
 * Declares the factory through which the wizard gets its console pages, so that the calling code
 * can work with the base classes and each new page belongs to whoever asked for it.
 */
#ifndef CONSOLE_TEXTDLGMAKER_H
#define CONSOLE_TEXTDLGMAKER_H

#include "console/DlgMaker.h"

/// The factory of the console pages.
class TextDlgMaker : public DlgMaker {
public:
    std::unique_ptr<DlgHello> createHello() override;
    std::unique_ptr<DlgAdvSettings> createAdvSettings(const std::string& source, const std::string& targetDir,
                                                      const Downloader::Proxy& proxy) override;
    std::unique_ptr<DlgReleases> createReleases(BuildManager* catalog, Repository* repository) override;
    // The first argument is handed on to the page's constructor unchanged.
    std::unique_ptr<DlgInstTypes> createInstTypes(void* unused, ComponentManager* manager) override;
    // The page refers to both objects for as long as it lives, so neither may be destroyed before
    // it.
    std::unique_ptr<DlgComponents> createComponents(ComponentManager* manager, BuildManager* catalog) override;
    std::unique_ptr<DlgOptions> createOptions(ParamManager* params, Repository* repository) override;
    // The plan holds plain pointers, so the packages stay the property of the caller's side.
    std::unique_ptr<DlgPackages> createPackages(const std::vector<const Package*>& plan,
                                                Repository* repository) override;
    std::unique_ptr<DlgYesNo> createYesNo(const std::string& text) override;
    std::unique_ptr<DlgYesNo> createYesNoStrict(const std::string& text) override;
    std::unique_ptr<DlgMessage> createMessage(const std::string& text) override;
    std::unique_ptr<DlgPrompt> createPrompt(const std::string& question, const std::string& defaultValue) override;
};

#endif
