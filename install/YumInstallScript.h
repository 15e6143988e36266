#ifndef INSTALL_YUMINSTALLSCRIPT_H
#define INSTALL_YUMINSTALLSCRIPT_H

#include <string>

/// The yum installation script that the yum configurator writes to disk and
/// the yum installer runs: it drives yum through its own modules, so that a
/// whole set of installs and removals is resolved and carried out in one
/// transaction, with retried downloads and conflicting packages removed.
/// Without a mode it only checks that yum has an enabled repository (exit 2
/// when it has none); -s prints "+ name" lines of what the transaction
/// installs, then "- name" lines of what it removes; -p runs the transaction.
/// Exit status 0 on success, 2 without repositories, 1 on any other failure.
const std::string& yumInstallScript();

#endif
