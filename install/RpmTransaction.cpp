#include "install/RpmTransaction.h"

#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "common/ProcessTree.h"
#include "common/Progress.h"
#include "common/Termination.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "install/InstallSettings.h"
#include "install/Installer.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "report/ReportError.h"

#include <rpm/header.h>
#include <rpm/rpmcli.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmps.h>
#include <rpm/rpmsq.h>
#include <rpm/rpmts.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

RpmTransaction::Texts RpmTransaction::Texts::fromCatalog()
{
    Texts texts;
    texts.readConfig = Messages::getMessage("err_rpm_read_config");
    texts.openDatabase = Messages::getMessage("err_rpmdb_open");
    texts.openPackage = Messages::getMessage("err_pkgopen");
    texts.readPackage = Messages::getMessage("err_pkgread_rpmts");
    texts.addPackage = Messages::getMessage("err_pkg_instadd");
    texts.check = Messages::getMessage("err_rpmtrans_check");
    texts.run = Messages::getMessage("err_rpmtrans_err");
    return texts;
}

RpmTransaction::RpmTransaction(const Texts& texts) : texts(texts), ts(nullptr), problems(nullptr)
{
    if (rpmReadConfigFiles(nullptr, nullptr) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << texts.readConfig;
    }
    ts = rpmtsCreate();
    // The system's own root, so that the transaction works on the database
    // the rpm command uses. (The library refuses an empty root directory and
    // keeps this same default.)
    rpmtsSetRootDir(ts, "/");
    if (rpmtsOpenDB(ts, O_RDWR) != 0) {
        close();
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << texts.openDatabase;
    }
}

RpmTransaction::~RpmTransaction()
{
    close();
}

void RpmTransaction::add(Package& package)
{
    if (isDummyRemover(&package)) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateUnsure, error::supportNeeded)
            << "RpmTransaction::add(): pkg is dummyRemover, use 'remove()' method instead.";
    }
    const std::string path = package.getFileName();
    FD_t fd = Fopen(path.c_str(), "r.ufdio");
    if (fd == nullptr || Ferror(fd)) {
        if (fd != nullptr) {
            Fclose(fd);
        }
        throw error(error::classSystem, error::repeatNoAdvice, error::stateUnsure, error::supportMaybe)
            << formatText(texts.openPackage, {path});
    }
    Header header = nullptr;
    const rpmRC read = rpmReadPackageFile(ts, fd, path.c_str(), &header);
    if (read != RPMRC_OK && read != RPMRC_NOTTRUSTED && read != RPMRC_NOKEY) {
        headerFree(header);
        Fclose(fd);
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatText(texts.readPackage, {path});
    }
    if (read != RPMRC_OK) {
        // Installed all the same (a source without signing keys, a run that
        // skips the check), but never silently.
        std::fprintf(stderr, "Warning: signature of %s could not be verified (%s)\n", path.c_str(),
                     read == RPMRC_NOKEY ? "NOKEY" : "NOTTRUSTED");
    }
    // The library hands the key back to the progress printer, which opens
    // the file by it: the key is the path, kept by the package record.
    const int added = rpmtsAddInstallElement(ts, header, package.getFileName().c_str(), 1, nullptr);
    headerFree(header);
    Fclose(fd);
    if (added != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatText(texts.addPackage, {path});
    }
}

void RpmTransaction::remove(const std::string& name)
{
    rpmdbMatchIterator matches = rpmtsInitIterator(ts, RPMDBI_LABEL, name.c_str(), 0);
    while (Header header = rpmdbNextIterator(matches)) {
        const unsigned int offset = rpmdbGetIteratorOffset(matches);
        if (offset != 0 && rpmtsAddEraseElement(ts, header, static_cast<int>(offset)) != 0) {
            std::fprintf(stderr, "Failed adding %s to transaction (erase)\n", name.c_str());
        }
    }
    rpmdbFreeIterator(matches);
}

void RpmTransaction::keepProblems()
{
    problems = rpmpsFree(problems);
    problems = rpmtsProblems(ts);
}

void RpmTransaction::check()
{
    const int checked = rpmtsCheck(ts);
    keepProblems();
    if (checked == 0 && rpmpsNumProblems(problems) == 0) {
        const int unordered = rpmtsOrder(ts);
        if (unordered != 0) {
            std::fprintf(stderr, "Warning: %d of (added) packages could not be ordered\n", unordered);
        }
        return;
    }
    rpmpsPrint(stderr, problems);
    throw error(error::classDependencies, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
        << texts.check;
}

void RpmTransaction::run()
{
    const rpmprobFilterFlags filter = rpmtsFilterFlags(ts);
    rpmtsSetFlags(ts, rpmtsFlags(ts));
    rpmtsClean(ts);
    rpmtsSetNotifyCallback(ts, rpmShowProgress, reinterpret_cast<rpmCallbackData>(static_cast<intptr_t>(INSTALL_LABEL)));
    const int result = rpmtsRun(ts, nullptr, filter);
    keepProblems();
    std::fflush(stdout);
    if (result > 0) {
        std::fputs("Error while running transaction\n", stderr);
        if (rpmpsNumProblems(problems) > 0) {
            rpmpsPrint(stderr, problems);
        }
    }
    if (result != 0) {
        throw error(error::classPackages, error::repeatNoAdvice, error::stateBroken, error::supportNeeded) << texts.run;
    }
}

void RpmTransaction::close()
{
    problems = rpmpsFree(problems);
    if (ts != nullptr) {
        rpmtsFree(ts);
        ts = nullptr;
    }
}

// --- the child process -------------------------------------------------------

namespace {

/// What the child does for one package of the group: install a file or
/// erase the installed packages of a name.
struct TransactionStep {
    Package* install;
    std::string erase;
};

/// The library catches the interrupt signals while it runs a transaction and
/// acts on them at a safe point by exit(), which would run the parent's exit
/// handlers and destructors in the child. The child ends by the signal
/// itself instead, so the parent sees how it ended.
extern "C" void endBySignal(int signalNumber, siginfo_t*, void*)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + signalNumber);
}

void takeOverInterrupts()
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        ::signal(signalNumber, SIG_DFL);
        rpmsqSetAction(signalNumber, endBySignal);
    }
#pragma GCC diagnostic pop
}

/// The child's whole life: the group as one transaction, every word of it on
/// the pipe. Only the library and the standard streams are used, and the
/// child ends by _exit, never returning into the parent's code.
[[noreturn]] void transactionChild(int readEnd, int writeEnd, const std::vector<TransactionStep>& steps,
                                   const RpmTransaction::Texts& texts)
{
    ::close(readEnd);
    ::dup2(writeEnd, STDOUT_FILENO);
    ::dup2(writeEnd, STDERR_FILENO);
    if (writeEnd > STDERR_FILENO) {
        ::close(writeEnd);
    }
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing >= 0) {
        ::dup2(nothing, STDIN_FILENO);
        if (nothing > STDERR_FILENO) {
            ::close(nothing);
        }
    }
    takeOverInterrupts();
    int status = 0;
    try {
        RpmTransaction transaction(texts);
        for (const TransactionStep& step : steps) {
            if (step.install != nullptr) {
                transaction.add(*step.install);
            } else {
                transaction.remove(step.erase);
            }
        }
        transaction.check();
        std::fputs("Committing changes...\n", stdout);
        std::fflush(stdout);
        transaction.run();
        transaction.close();
    } catch (const error& e) {
        std::fprintf(stderr, "ERROR: %s\n", e.text().c_str());
        status = 1;
    } catch (...) {
        std::fputs("Unexpected error (exeption) occures.\n", stderr);
        status = 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    ::_exit(status);
}

/// How long the processes of an interrupted transaction get to end on
/// SIGTERM, and then on SIGKILL.
const int terminationGraceMs = 5000;
const int killGraceMs = 2000;

}  // namespace

void Installer::runRpmTransaction(cpkgs_t& group)
{
    const std::string title = Messages::getMessage("installing_pkglist");
    Progress progress;
    progress.step("installing_pkglist", title);
    Log::Line(Log::notice) << title;

    std::vector<TransactionStep> steps;
    std::set<std::string> erased;
    for (Package* package : group) {
        std::ostringstream printed;
        printed << "package " << *package << "\n";
        ReportError::reportStream(Log::notice) << printed.str();
        if (!isDummyRemover(package)) {
            package->getFileName();  // made now: the child allocates as little as it can
            steps.push_back({package, std::string()});
            continue;
        }
        // A copy: the cache may be rebuilt while it is read.
        const std::vector<Package*> obsoleted = repository->getObsoleted(package);
        for (const Package* replaced : obsoleted) {
            if (replaced->getType() == Package::TYPE_SYSTEM && erased.insert(replaced->getName()).second) {
                steps.push_back({nullptr, replaced->getName()});
            }
        }
    }
    const RpmTransaction::Texts texts = RpmTransaction::Texts::fromCatalog();

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rpmtrans_pipe", {std::strerror(errno)});
    }
    // Whatever the program's streams hold now would reach the pipe a second time through the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rpmtrans_fork", {std::strerror(code)});
    }
    if (pid == 0) {
        transactionChild(ends[0], ends[1], steps, texts);
    }
    ::close(ends[1]);
    FileDescriptor output(ends[0]);
    const int flags = ::fcntl(output.get(), F_GETFL);
    if (flags < 0 || ::fcntl(output.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rpmtrans_noblock", {std::strerror(errno)});
    }

    bool ended = false;
    bool closed = false;
    int status = 0;
    std::unique_ptr<ProcessTree> terminated;
    // A signal lets the transaction end by itself, within the wait: cut off,
    // it would leave an upgraded package installed beside its old version
    // or a scriptlet half done. A second request, the end of the wait or the
    // web wizard's cancel stop it at once.
    bool waitingForEnd = false;
    std::chrono::steady_clock::time_point waitOver;
    const auto terminateTransaction = [&] {
        Log::Line(Log::debug)
            << "DEBUG: send SIGTERM to the RPM transaction because the installation was canceled by user.";
        // Stopped first as a whole, so that no scriptlet of it escapes to init.
        terminated.reset(new ProcessTree(pid));
        terminated->signal(SIGTERM);
    };
    // rpm's lines of failed scripts, kept from the output: a failed %post
    // leaves the transaction ending well.
    std::string scriptLines;
    std::string partialLine;
    const auto keepScriptLines = [&](const std::string& chunk, bool last) {
        partialLine += chunk;
        std::string::size_type start = 0;
        for (std::string::size_type end; (end = partialLine.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = partialLine.substr(start, end - start);
            if (line.find(") scriptlet failed, ") != std::string::npos) {
                scriptLines += line + "\n";
            }
        }
        partialLine.erase(0, start);
        // A line is never that long; what is, is no line of rpm's own.
        if (last || partialLine.size() > 65536) {
            if (partialLine.find(") scriptlet failed, ") != std::string::npos && partialLine.size() <= 65536) {
                scriptLines += partialLine + "\n";
            }
            partialLine.clear();
        }
    };
    char buffer[4096];
    for (;;) {
        if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        }
        if (!ended && !terminated) {
            if (!waitingForEnd && takeTerminationRequest()) {
                if (terminationSignal() != 0) {
                    waitingForEnd = true;
                    waitOver = std::chrono::steady_clock::now() + std::chrono::seconds(installSettings::packageStopWait);
                    announceStopWait(formatMessage("rpm_stop_wait", {std::to_string(installSettings::packageStopWait)}));
                } else {
                    terminateTransaction();
                }
            } else if (waitingForEnd && (terminationRequests() > 1 || std::chrono::steady_clock::now() >= waitOver)) {
                terminateTransaction();
            }
        }
        const ssize_t count = closed ? 0 : ::read(output.get(), buffer, sizeof buffer);
        if (count > 0) {
            const std::string chunk(buffer, static_cast<size_t>(count));
            ReportError::reportStream(Log::notice) << chunk;
            keepScriptLines(chunk, false);
            continue;
        }
        if (count == 0) {
            closed = true;
        } else if (errno != EINTR && errno != EAGAIN) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateBroken, error::supportMaybe)
                << Messages::getMessage("err_rpmtrans_read");
        }
        if (ended) {
            break;
        }
        // Output, the pipe's end or half a second, whichever comes first.
        pollfd ready{output.get(), POLLIN, 0};
        ::poll(closed ? nullptr : &ready, closed ? 0 : 1, closed ? 20 : 500);
    }
    output.close();
    keepScriptLines(std::string(), true);
    if (terminated && !terminated->waitForEnd(terminationGraceMs)) {
        for (pid_t left : terminated->alive()) {
            Log::Line(Log::info) << "Warning: process " << left
                                 << " of the interrupted RPM transaction did not end on "
                                    "SIGTERM; sending SIGKILL";
        }
        terminated->signal(SIGKILL);
        if (!terminated->waitForEnd(killGraceMs)) {
            Log::Line(Log::warning) << "Warning: processes of the interrupted RPM transaction are still running";
        }
    }

    if (WIFSIGNALED(status)) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateUnsure, error::supportMaybe)
            << Messages::getMessage("err_rpmtrans_sig");
    }
    const std::vector<std::string> scripts = failedScripts(scriptLines);
    if (WEXITSTATUS(status) != 0 || !scripts.empty()) {
        error e(error::classPackages, error::repeatNoAdvice, error::stateBroken, error::supportNeeded);
        e << failedPackagesText(group, "err_rpmtrans_failed");
        for (const std::string& script : scripts) {
            e << "\n" << script;
        }
        throw e;
    }
    Log::Line(Log::warning) << "Installation with rpm transaction OK";
}
