#ifndef INSTALL_INTERRUPTEDDPKG_H
#define INSTALL_INTERRUPTEDDPKG_H

#include <string>
#include <vector>

/// dpkg writes every package state it changes to a journal and folds the
/// journal into its database when its run ends. A journal left behind means
/// that a dpkg run was stopped halfway (an interrupt, a crash, a power cut):
/// apt then refuses to change any package until "dpkg --configure -a" has
/// finished that work, so an installation must stop before it starts and
/// tell the administrator so.
struct DpkgInterruption {
    /// dpkg's journal holds entries.
    bool interrupted = false;
    /// The packages that dpkg's database shows unfinished, each with its
    /// state: "quarn-php (half-installed)".
    std::vector<std::string> packages;

    /// Looks at the journal in journalDirectory (dpkg's own by default) and,
    /// when it holds entries, asks dpkg-query for the unfinished packages.
    static DpkgInterruption find(const std::string& journalDirectory = "/var/lib/dpkg/updates");

    /// Two lines for the administrator: lead (what happened to dpkg), the
    /// unfinished packages, and the way out.
    std::string advice(const std::string& lead) const;
};

#endif
