#ifndef CONSOLE_DLGADVSETTINGS_H
#define CONSOLE_DLGADVSETTINGS_H

#include "console/Dialog.h"
#include "packages/Downloader.h"

#include <string>

/// The page of advanced settings: the installation source, the download
/// directory and the proxy, copied when the page is made and only shown.
class DlgAdvSettings : public Dialog {
public:
    DlgAdvSettings(const std::string& source, const std::string& targetDir, const Downloader::Proxy& proxy)
        : source(source), targetDir(targetDir), proxy(proxy)
    {
    }

    std::string source;
    std::string targetDir;
    Downloader::Proxy proxy;
    /// Set by the driver when it shows the page after a failed catalog load:
    /// the only way on is to quit.
    bool quitOnly = false;
};

#endif
