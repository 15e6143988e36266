#ifndef CONSOLE_TEXTDLGPACKAGES_H
#define CONSOLE_TEXTDLGPACKAGES_H

#include "console/DlgPackages.h"
#include "console/TextDialog.h"

#include <string>

/// The last page before the installation: how many packages it adds,
/// upgrades and removes, and on request the whole plan in a pager.
class TextDlgPackages : public DlgPackages, public TextDialog {
public:
    using DlgPackages::DlgPackages;

    int run() override;
    void printPage();
    /// Shows the plan in less, else in more followed by a pause, else
    /// printed with a pause. A pager that cannot start or ends early never
    /// ends the installer.
    void showPackageList();
};

/// Writes text into a pager started through the shell; false when the pager
/// could not be started. An early end of the pager ends the writing quietly.
bool writeToPager(const std::string& command, const std::string& text);

#endif
