/*
 * Tells whether dpkg was stopped halfway or is still at work, and words the error that keeps a run
 * from starting in either case. Two independent signs are gathered by find: digit-named entries in
 * the journal directory, and a lock that another process holds. The list of unfinished packages is
 * added only when the journal has entries. refuseWhileInterrupted throws on either sign, with a
 * text from advice, where a lock holder takes precedence over the journal.
 */
#include "install/InterruptedDpkg.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/HostPackageStates.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

/// dpkg names its journal entries with digits only; anything else in the
/// directory (its temporary file) is no sign of an unfinished run.
bool hasJournalEntries(const std::string& directory)
{
    DIR* dir = ::opendir(directory.c_str());
    // A directory that can't be opened counts as an empty journal, so a host without dpkg is not
    // reported as interrupted.
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        bool digits = !name.empty();
        for (char c : name) {
            // One character that is no digit rules a name out: "0001" counts, while "tmp.i" and
            // the entries "." and ".." don't.
            digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
        }
        found = found || digits;
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::vector<DpkgInterruption::Unfinished> DpkgInterruption::unfinishedPackages()
{
    std::vector<Unfinished> packages;
    for (const hostpackages::HostPackage& host : hostpackages::Snapshot::current()->notAtRest()) {
        Unfinished unfinished;
        unfinished.name = host.name;
        unfinished.version = host.version;
        unfinished.kind = host.state;
        unfinished.held = host.held;
        unfinished.state = hostpackages::word(host.state);
        // A package whose state is itself "held" already has that word; the test keeps it from
        // being listed twice.
        if (host.held && host.state != hostpackages::State::held) {
            unfinished.state += ", " + hostpackages::word(hostpackages::State::held);
        }
        unfinished.configured = hostpackages::rowOf(host.state).configured;
        packages.push_back(unfinished);
    }
    return packages;
}

const std::vector<std::string>& DpkgInterruption::lockFiles()
{
    static const std::vector<std::string> files = {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock",
                                                   "/var/cache/apt/archives/lock", "/var/lib/apt/lists/lock"};
    return files;
}

std::string DpkgInterruption::findLockHolder(const std::vector<std::string>& locks)
{
    for (const std::string& path : locks) {
        // Opened for writing as apt does, so that the lock asked about is
        // the one apt and dpkg take on this very file.
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // A lock file that is missing or may not be opened is passed over, so an empty result
        // doesn't prove that nobody holds a lock.
        if (fd < 0) {
            continue;
        }
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_GETLK takes no lock: it overwrites the structure with a conflicting lock, or sets
        // l_type to F_UNLCK when there is none. Locks of the calling process itself don't conflict
        // and are not reported.
        const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
        ::close(fd);
        if (!asked || lock.l_type == F_UNLCK) {
            continue;
        }
        // The kernel gives no usable process number for some locks, such as -1 for an open file
        // description lock; the message then names only the file.
        if (lock.l_pid <= 0) {
            return formatMessage("err_dpkg_lock_other", {path});
        }
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(lock.l_pid) + "/comm");
        std::getline(comm, name);
        const std::string pid = std::to_string(lock.l_pid);
        // The process may end before its name is read; the name is then empty and the text falls
        // back to the number.
        return name.empty() ? formatMessage("err_dpkg_lock_process", {pid, path})
                            : formatMessage("err_dpkg_lock_named", {name, pid, path});
    }
    return std::string();
}

DpkgInterruption DpkgInterruption::find(const std::string& journalDirectory, const std::vector<std::string>& locks)
{
    DpkgInterruption found;
    found.interrupted = hasJournalEntries(journalDirectory);
    found.lockHolder = findLockHolder(locks);
    if (!found.lockHolder.empty()) {
        Log::Line(Log::warning) << "apt or dpkg is at work: " << found.lockHolder;
    }
    if (found.interrupted) {
        Log::Line(Log::warning) << "dpkg's journal in " << journalDirectory << " holds the work of an interrupted run";
        found.packages = unfinishedPackages();
    }
    return found;
}

void DpkgInterruption::refuseWhileInterrupted(const std::string& journalDirectory,
                                              const std::vector<std::string>& locks)
{
    const DpkgInterruption dpkg = find(journalDirectory, locks);
    if (dpkg.interrupted || !dpkg.lockHolder.empty()) {
        // Nothing was changed yet, and the text says what to do: the general
        // advice about packages left uninstalled would be false here.
        throw error(error::classSystem, error::repeatNoAdvice, error::unset, error::unset)
            << dpkg.advice(formatMessage("err_dpkg_interrupted"));
    }
}

std::string DpkgInterruption::advice(const std::string& lead) const
{
    // Unfinished packages are left out here even if some were found, since a dpkg still running
    // may yet finish them.
    if (!lockHolder.empty()) {
        return formatMessage("err_dpkg_at_work", {lockHolder});
    }
    std::string text = lead + ".";
    if (!packages.empty()) {
        std::string listed;
        for (std::size_t i = 0; i < packages.size(); ++i) {
            // Two packages give "a (unpacked), b (half-installed)".
            listed += (i == 0 ? "" : ", ") + packages[i].name + " (" + packages[i].state + ")";
        }
        text = formatMessage("err_dpkg_left_unfinished", {lead, listed});
    }
    return text + "\n" + formatMessage("err_dpkg_configure_all");
}
