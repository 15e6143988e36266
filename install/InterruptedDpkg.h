#ifndef INSTALL_INTERRUPTEDDPKG_H
#define INSTALL_INTERRUPTEDDPKG_H

#include "packages/HostPackageStates.h"

#include <string>
#include <vector>

/// dpkg writes every package state it changes to a journal and folds the
/// journal into its database when its run ends. A journal left behind means
/// that a dpkg run was stopped halfway (an interrupt, a crash, a power cut):
/// apt then refuses to change any package until "dpkg --configure -a" has
/// finished that work, so a run that may change packages must stop before it
/// starts and tell the administrator so.
struct DpkgInterruption {
    /// A package that dpkg's database shows unfinished, with what is left of it.
    struct Unfinished {
        std::string name;
        /// The version dpkg holds, as it prints it ("1:2.0-3").
        std::string version;
        /// What dpkg holds, and its words ("half-installed", "unpacked, not
        /// configured", ...) in the run's language.
        hostpackages::State kind = hostpackages::State::atRest;
        std::string state;
        /// Held by the administrator, whatever else dpkg holds of it.
        bool held = false;
        /// Configured: only triggers, a selection or a dependency are left.
        bool configured = false;
    };

    /// dpkg's journal holds entries.
    bool interrupted = false;
    /// The unfinished packages, listed when the journal holds entries.
    std::vector<Unfinished> packages;
    /// The live process holding apt's or dpkg's lock ("dpkg (process 1234)
    /// holds /var/lib/dpkg/lock"), empty when none does: while one does, apt
    /// or dpkg is still at work (an installer killed outright leaves them
    /// running), and "dpkg --configure -a" would only fail on that lock.
    std::string lockHolder;

    /// The lock files of dpkg and apt, in the order apt takes them.
    static const std::vector<std::string>& lockFiles();

    /// Looks at the journal in journalDirectory (dpkg's own by default) and,
    /// when it holds entries, asks dpkg-query for the unfinished packages;
    /// looks for a live holder of the locks too.
    static DpkgInterruption find(const std::string& journalDirectory = "/var/lib/dpkg/updates",
                                 const std::vector<std::string>& locks = lockFiles());

    /// Who holds one of locks now, as lockHolder says it; empty when no process does.
    static std::string findLockHolder(const std::vector<std::string>& locks = lockFiles());

    /// The packages that dpkg's database shows in a state other than at
    /// rest, whatever the journal holds (a half-installed package outlives
    /// "dpkg --configure -a"), and those whose dependencies apt's check
    /// finds broken: from the step's snapshot of the host's states.
    static std::vector<Unfinished> unfinishedPackages();

    /// Raises the error that stops a run while dpkg's journal holds the work
    /// of an interrupted run, or while another process holds apt's or dpkg's
    /// lock; nothing otherwise.
    static void refuseWhileInterrupted(const std::string& journalDirectory = "/var/lib/dpkg/updates",
                                       const std::vector<std::string>& locks = lockFiles());

    /// Two lines for the administrator: lead (what happened to dpkg), the
    /// unfinished packages, and the way out; while a process holds the lock,
    /// that process and the advice to wait for it instead.
    std::string advice(const std::string& lead) const;
};

#endif
