#include "driver/Run.h"

#include "common/BuildInfo.h"
#include "common/ChildProcess.h"
#include "common/Lock.h"
#include "common/Log.h"
#include "common/NeedSelfUpgrade.h"
#include "common/OutputMode.h"
#include "common/ProcessTitle.h"
#include "common/Progress.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "driver/ArgumentMask.h"
#include "driver/CommandLineMode.h"
#include "driver/InstallSteps.h"
#include "driver/InteractiveMode.h"
#include "driver/LeftTemporaries.h"
#include "driver/MirrorMode.h"
#include "driver/NotifyEmail.h"
#include "driver/SharedSettings.h"
#include "driver/SelfUpgrade.h"
#include "driver/SystemExit.h"
#include "driver/Usage.h"
#include "driver/WebUi.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/Downloader.h"
#include "report/ReportError.h"
#include "report/Reporter.h"
#include "report/StatusReporter.h"
#include "resolver/PkgManager.h"
#include "webui/WebCertificate.h"
#include "webui/WebSecret.h"
#include "webui/WebUiTransport.h"

#include <boost/program_options/errors.hpp>
#include <tinyxml.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <typeinfo>
#include <vector>

namespace driver {

namespace {

// --- Run state ---------------------------------------------------------------

int savedArgc = 0;
char** savedArgv = nullptr;

bool proxyHostWasSet = false;
bool proxyUserWasSet = false;
bool environmentExportedByUs = false;

void printReport(const Reporter& report)
{
    report.put(std::cout);
}

/// endWithFailure for an error, told as describeFailure tells it wherever
/// it is raised; withClass false leaves the class out of the report.
[[noreturn]] void endWithError(error& e, bool withClass = true)
{
    const FailureReport told = describeFailure(e);
    endWithFailure(e.hasFlag(error::noLog) ? std::string() : "Error: " + told.text, told.text,
                   withClass ? told.errorClass : std::string());
}

std::string startTimeText(std::time_t t, const char* format)
{
    struct tm local;
    localtime_r(&t, &local);
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

void writeBanner(std::time_t startTime)
{
    // The first catalog lookup builds the catalog, which logs lines of its
    // own; they must come before the banner, not inside it.
    const std::string product = Messages::getMessage("Morvane");
    ::tzset();
    struct tm local;
    localtime_r(&startTime, &local);
    char asc[64];
    asctime_r(&local, asc);

    Log::Line line(Log::warning);
    line << "\n\n" << product << " " << buildinfo::version << " (built on " << buildinfo::buildDate << " revision "
         << buildinfo::revision << ") started at " << "(timezone " << tzname[0] << ") " << asc
         << "Command line arguments: ";
    for (const std::string& arg : maskedArguments(savedArgc, savedArgv)) {
        line << arg << " ";
    }
    line << "\n";
}

/// Eight random hexadecimal digits for a backup name.
std::string randomHex8()
{
    unsigned char bytes[4] = {0, 0, 0, 0};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        unsigned int seed = static_cast<unsigned int>(std::time(nullptr)) ^ static_cast<unsigned int>(getpid());
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(rand_r(&seed));
        }
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/// Moves a log that an older installer left at the /tmp name into the log
/// directory. Only a regular file owned by root is taken: anyone can create
/// files in /tmp, and their content must not become the start of root's log.
void importOldLog(const std::string& linkPath, const std::string& logPath, std::time_t startTime)
{
    int in = ::open(linkPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        ::close(in);
        return;
    }
    std::string target = logPath;
    struct stat existing;
    if (::lstat(target.c_str(), &existing) == 0) {
        target = logPath + startTimeText(startTime, ".backup_%F_%H%M%S") + "." + randomHex8();
    }
    // A copy that refuses an existing target, then the removal of the source.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool copied = out >= 0;
    char buf[65536];
    while (copied) {
        ssize_t got = ::read(in, buf, sizeof buf);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            copied = false;
            break;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buf + done, got - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                copied = false;
                break;
            }
            done += put;
        }
    }
    if (out >= 0 && ::close(out) != 0) {
        copied = false;
    }
    ::close(in);
    if (copied) {
        ::unlink(linkPath.c_str());
    } else if (out >= 0) {
        ::unlink(target.c_str());
    }
}

/// Creates path and its parents with mode 0755; true when path is a directory afterwards.
bool makeDirectories(const std::string& path)
{
    std::string partial;
    std::string::size_type pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return fileops::is_directory(path);
}

/// The service mode: starts a second copy of the program in web mode,
/// detached, and prints the login secret it will accept.
void launchWebDaemon()
{
    makeWebSecret();
    // Started without a shell: a shell that stayed between would hold the
    // secret in its environment for as long as the copy runs.
    const std::vector<std::string> arguments = webDaemonArguments();
    runDetachedProgram(arguments, maskedArguments(arguments));
    ::sleep(1);
    const char* env = std::getenv("WEB_SECRET");
    const std::string secret = env ? env : "";
    if (xmlOutput) {
        TiXmlElement data("data");
        data.SetAttribute("secret", secret);
        Reporter(Reporter::ok, Messages::getMessage("status_daemon_launched").c_str()).putXml(std::cout, &data);
    } else {
        // A program that starts the wizard takes everything after "Secret: "
        // as the secret, so piped output ends with its last letter; only on a
        // terminal does a newline keep the shell's prompt off the secret.
        std::cout << Messages::getMessage("status_daemon_launched") << "\n" << "Secret: " << secret;
        if (::isatty(STDOUT_FILENO) == 1) {
            std::cout << '\n';
        }
        std::cout.flush();
    }
}

/// What holds the run's lock, for the report that the installer is busy:
/// the process and its command line, secrets masked; empty when the lock is free.
std::string lockHolder()
{
    int pid = 0;
    try {
        pid = Lock::test(Lock::runSlot);
    } catch (const error&) {
    }
    if (pid == 0) {
        return std::string();
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    std::string word;
    // A command line is short; a bound keeps a strange one from filling the report.
    while (words.size() < 64 && std::getline(in, word, '\0')) {
        words.push_back(word.substr(0, 256));
    }
    std::vector<const char*> argv;
    for (const std::string& w : words) {
        argv.push_back(w.c_str());
    }
    argv.push_back(nullptr);
    std::string command;
    for (const std::string& shown : maskedArguments(static_cast<int>(words.size()), argv.data())) {
        command += (command.empty() ? "" : " ") + shown;
    }
    // Another process's arguments could move the cursor, clear the screen
    // or hide text on the terminal that reads the report: its control
    // characters (C0, DEL, and C1 as UTF-8 writes them) show as "?", as ps
    // shows them.
    std::string printable;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(command[i]);
        if (c < 0x20 || c == 0x7F) {
            printable += '?';
        } else if (c == 0xC2 && i + 1 < command.size() && static_cast<unsigned char>(command[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(command[i + 1]) <= 0x9F) {
            printable += '?';
            ++i;
        } else {
            printable += command[i];
        }
    }
    command = printable;
    return "\n" + (command.empty() ? formatMessage("status_lock_holder", {std::to_string(pid)})
                                    : formatMessage("status_lock_holder_command", {std::to_string(pid), command}));
}

/// The report that another run holds the lock, with what holds it.
std::string busyText(const std::string& text)
{
    return text + lockHolder();
}

/// Query modes answer and end the run before any work starts.
void runQueryMode(const Options& options)
{
    switch (options.runMode) {
    case Options::modeService:
        if (Lock::test(Lock::runSlot) != 0) {
            printReport(StatusReporter(Reporter::busy, busyText(Messages::getMessage("status_busy")).c_str()));
        } else {
            launchWebDaemon();
        }
        break;
    case Options::modeVersion:
        std::cout << Messages::getMessage("Morvane") << " " << buildinfo::version << " (built on "
                  << buildinfo::buildDate << ")" << std::endl;
        break;
    case Options::modeFullUsage: printUsage(std::cout, Options::instance()->terminalWidth); break;
    case Options::modeCommandHelp: Options::instance()->printCommandHelp(); break;
    case Options::modeUsage: printCommandList(std::cout, Options::instance()->terminalWidth); break;
    case Options::modeQueryStatus:
        if (Lock::test(Lock::runSlot) != 0) {
            printReport(
                StatusReporter(Reporter::busy, busyText(Messages::getMessage("status_locked_by_another")).c_str()));
        } else {
            printReport(StatusReporter(Reporter::ok, Messages::getMessage("status_not_locked").c_str(), true));
        }
        break;
    default: return;
    }
    exitWithSuccess();
}

/// The start-up up to the query modes (steps that a failure of the settings
/// or of the log set-up ends with a report).
void startUp(std::time_t startTime)
{
    try {
        Options* options = Options::instance();
        publishSettings(*options);
        connectServices();
        if (options->runMode == Options::modeBinaryVersion) {
            std::cout << buildinfo::version << std::endl;
            exitWithSuccess();
        }
        setupLogFile(startTime);
        if (options->debug) {
            Log::Line(Log::info) << "Debug mode is switched on: All output will be written to the log file.";
            Log::fileLevel = Log::debug;
        }
        if (!options->disableSelfUpgrade) {
            SelfUpgrade::switchToCachedInstaller();
        }
        runQueryMode(*options);
    } catch (error& e) {
        endWithError(e);
    } catch (boost::program_options::error& e) {
        endWithFailure("Options parsing error: " + std::string(e.what()),
                       std::string(e.what()) + "\n" +
                           formatMessage("err_opt_parse_add", {savedArgc > 1 && savedArgv[1] ? savedArgv[1] : ""}));
    }
}

void probeLock(const Options& options)
{
    bool held = false;
    try {
        held = Lock::test(Lock::runSlot) != 0;
    } catch (error& e) {
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_chk_exclusive");
        endWithError(e, false);
    }
    if (held) {
        if (options.action == Options::actionShowReleases) {
            printReport(Reporter(Reporter::failed, busyText("Installer is busy.").c_str()));
        } else {
            printReport(Reporter(Reporter::busy, busyText(Messages::getMessage("status_locked_by_another")).c_str()));
        }
        exitWithError();
    }
}

void runCommandLineMode()
{
    try {
        work_non_interactive();
    } catch (error& e) {
        reportFailure(e);
        throw;
    }
}

/// Runs the chosen mode and marks its end in the progress record: a run that
/// ended must not read as one still working, nor a failed one as finished.
void runChosenMode(const Options& options, Progress& progress)
{
    try {
        // The wizards may change packages at any page: they do not start while
        // dpkg has unfinished work. (The command line checks after its status
        // server started, which then shows the failure.)
        if (options.runMode == Options::modeConsole || options.runMode == Options::modeWeb) {
            refuseWhileDpkgInterrupted();
        }
        switch (options.runMode) {
        case Options::modeConsole:
            Log::redrawConsole = true;
            work_interactive();
            break;
        case Options::modeCommandLine: runCommandLineMode(); break;
        case Options::modeWeb:
            // The web mode marks its own end, which its last installation decides.
            web_ui();
            return;
        case Options::modeMirror:
            Log::Line(Log::notice) << Messages::getMessage("mirroring_mode_is_deprecated");
            runMirrorMode();
            break;
        default:
            throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << Messages::getMessage("err_undef_wmode");
        }
    } catch (SystemExit& end) {
        // A listing or query that ends the run early has ended it well: the
        // status server must not go on reporting a running installation. A
        // failure that ends it is marked by whoever raises it.
        if (!end.failure) {
            progress.finish();
        }
        throw;
    } catch (WebUiTransport::timeout&) {
        throw;
    } catch (error& e) {
        progress.fail(describeFailure(e).progress);
        throw;
    } catch (...) {
        progress.fail("An unknown internal error has occurred.");
        throw;
    }
    progress.finish();
}

/// The background road: the report that the installation started, then
/// daemon(); the parent ends inside that call.
void goToBackground(Options& options)
{
    printReport(Reporter(Reporter::ok, "Installation started"));
    std::cout.flush();
    Log::Line(Log::info)
        << "Installer was successfully started. The packages are being installed in the background mode.";
    // The background child works in "/": a relative target must keep
    // pointing where the caller meant it.
    if (!options.target.empty() && options.target[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) {
            options.target = std::string(cwd) + "/" + options.target;
        }
    }
    if (::daemon(0, 0) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "daemon: " << std::strerror(errno);
    }
}

/// Steps 14 to 20: everything that runs while the run's lock slot is held.
void work(Options& options)
{
    // Held until control leaves the working part, by success or failure.
    Lock runLock(Lock::runSlot, false);
    exportProxyEnvironment(options.proxy);
    Downloader::setRetryCount(options.tries);
    Progress progress;
    progress.begin();
    // No other run is live now: what a killed one left half-written can go.
    removeLeftTemporaries();

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // What kill, systemd and a shutdown send: the run must stop its
    // commands, put the repository files back and hold its lock until its
    // commands are gone, as on an interrupt, not vanish in the middle.
    sigaction(SIGTERM, &sa, nullptr);

    runChosenMode(options, progress);
    printReport(Reporter(Reporter::ok, ""));
    exitWithSuccess();
}

std::string exceptionTypeName(const std::exception& e)
{
    const char* name = typeid(e).name();
    return name[0] == '*' ? name + 1 : name;
}

}  // namespace

void run(int argc, char** argv)
{
    ::setenv("MORVANE_VERSION", buildinfo::version, 1);
    // The run works on a copy of its arguments: the originals are wiped once
    // the options are read.
    processTitle::remember(argc, argv);
    argv = processTitle::arguments();
    // Every user can read a process's arguments as long as it runs: they are
    // left there as the log shows them, a source's password and the other
    // secrets masked, before anything else can hold the run up.
    processTitle::replaceArguments(maskedArguments(argc, argv));
    savedArgc = argc;
    savedArgv = argv;
    Options::saveArguments(argc, argv);
    // The web mode over TLS serves the wizard's own certificate unless told otherwise.
    Options::webCertificateMaker = WebCertificate::makeWhenMissing;
    const std::time_t startTime = std::time(nullptr);

    ReportError::setHeader(buildinfo::version, buildinfo::buildDate, buildinfo::revision);
    // The report may leave the host: it shows the command line with its secrets masked.
    ReportError::setArguments(maskedArguments(argc, argv));
    writeBanner(startTime);
    ::umask(022);

    if (::getuid() != 0 || ::geteuid() != 0) {
        Log::Line(Log::notice) << Messages::getMessage("err_not_root");
        // The mail address and the XML exit code come from the settings; a
        // command line that cannot be read ends the run without a report.
        try {
            Options::instance();
        } catch (...) {
            throw SystemExit(xmlOutput ? exitOk : exitFailure);
        }
        exitWithError();
    }

    startUp(startTime);
    Options& options = *Options::instance();
    probeLock(options);

    try {
        // A failure to go to the background ends the run like any failure of the work.
        if (options.isBackgroundRun()) {
            goToBackground(options);
        }
        detachFromCgroups();
        work(options);
    } catch (SystemExit&) {
        throw;
    } catch (error& e) {
        if (!wasTerminated()) {
            logSelinuxMode();
        }
        endWithError(e);
    } catch (tinybind::err& e) {
        endWithFailure("An error occurred while parsing XML data: " + e.message, e.message);
    } catch (PkgManager::unhappy&) {
        endWithFailure(std::string(), "Unexpected 'unhappy' exception caught");
    } catch (WebUiTransport::timeout&) {
        // The wizard nobody used ends well, through the one way out of the
        // run (what it holds is released on the way), and sends no mail.
        Log::consoleLevel = Log::notice;
        Log::Line(Log::notice) << Messages::getMessage("webinterface_exit_by_timeout");
        throw SystemExit(exitOk);
    } catch (SelfUpgrade::NeedSelfUpgrade&) {
        endWithFailure(std::string(), "Unexpected 'NeedSelfUpgrade' exception caught");
    } catch (std::exception& e) {
        logSelinuxMode();
        const std::string text = "Unexpected '" + exceptionTypeName(e) + "' caught: " + e.what();
        endWithFailure(text, text);
    } catch (...) {
        logSelinuxMode();
        endWithFailure("Unexpected exception caught", "Unexpected exception caught");
    }
    // work() always ends by SystemExit.
    throw SystemExit(exitFailure);
}

void exitWithSuccess()
{
    notifyByEmail(true);
    Log::Line(Log::debug) << "Exit with success";
    waitForEnterBeforeExit();
    throw SystemExit(exitOk);
}

void exitWithError()
{
    notifyByEmail(false);
    if (xmlOutput) {
        throw SystemExit(exitOk, true);
    }
    Log::Line(Log::debug) << "Exit with error";
    waitForEnterBeforeExit();
    throw SystemExit(exitFailure, true);
}

void endWithFailure(const std::string& logLine, const std::string& text, const std::string& errorClass)
{
    if (!logLine.empty()) {
        Log::Line(Log::warning) << logLine;
    }
    printReport(Reporter(Reporter::failed, text, errorClass.c_str()));
    exitWithError();
}

void waitForEnterBeforeExit()
{
    Options* options = nullptr;
    try {
        options = Options::instance();
    } catch (...) {
        return;
    }
    if (!options->removeEverything || !options->interactiveUninstall) {
        return;
    }
    std::cout << Messages::getMessage("press_enter_to_exit") << std::endl;
    std::string ignored;
    std::getline(std::cin, ignored);
}

void logSelinuxMode()
{
    const char* tool = nullptr;
    if (::access("/usr/bin/getenforce", F_OK) == 0) {
        tool = "/usr/bin/getenforce";
    } else if (::access("/usr/sbin/getenforce", F_OK) == 0) {
        tool = "/usr/sbin/getenforce";
    } else {
        return;
    }
    try {
        runCommand(tool, true, false);
    } catch (error&) {
    }
}

void setupLogFile(std::time_t startTime)
{
    if (!Log::fileName().empty() || Options::instance()->isCompletionRequest()) {
        return;
    }
    const std::string dir = paths::logDirectory;
    if (!fileops::is_directory(dir) && !makeDirectories(dir)) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Unable to create directory: " << dir;
    }
    ::chmod(dir.c_str(), 0700);

    const std::string name = Options::instance()->separateLogs
                                 ? startTimeText(startTime, paths::logFileNameSeparate)
                                 : std::string(paths::logFileName);
    const std::string logPath = dir + "/" + name;
    const std::string linkPath = std::string(paths::logLinkDirectory) + "/" + name;

    struct stat st;
    if (::lstat(linkPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        importOldLog(linkPath, logPath, startTime);
    }
    if (::lstat(linkPath.c_str(), &st) != 0) {
        if (::symlink(logPath.c_str(), linkPath.c_str()) != 0) {
            Log::Line(Log::notice) << "Unable to create compatibility symlink in /tmp for : " << logPath;
        }
    }
    Log::open(logPath, Options::instance()->truncateLog);
    if (!Log::stream || !*Log::stream) {
        // The run goes on without a file, but the administrator is told.
        Log::Line(Log::notice) << "Warning: unable to open the log file " << logPath << ": " << std::strerror(errno);
    }
}

void exportProxyEnvironment(const decltype(Options::proxy)& proxy)
{
    if (!proxy.host.empty()) {
        proxyHostWasSet = true;
        Downloader::setProxy(proxy.host, proxy.port);
        const std::string hostPort = proxy.host + ":" + std::to_string(proxy.port);
        if (!environmentExportedByUs && (std::getenv("FTP_PROXY") || std::getenv("HTTP_PROXY"))) {
            // The caller's own proxy environment wins.
        } else {
            ::setenv("FTP_PROXY", hostPort.c_str(), 1);
            ::setenv("HTTP_PROXY", hostPort.c_str(), 1);
            environmentExportedByUs = true;
        }
        if (!proxy.user.empty()) {
            proxyUserWasSet = true;
            Downloader::setProxyCredentials(proxy.user, proxy.password);
            if (environmentExportedByUs) {
                ::setenv("HTTP_PROXY_AUTH", (proxy.user + ":" + proxy.password).c_str(), 1);
            }
        } else if (proxyUserWasSet) {
            if (environmentExportedByUs) {
                ::unsetenv("HTTP_PROXY_AUTH");
            }
            Downloader::setProxyCredentials("", "");
        }
    } else if (proxyHostWasSet || proxyUserWasSet) {
        if (environmentExportedByUs) {
            ::unsetenv("FTP_PROXY");
            ::unsetenv("HTTP_PROXY");
            ::unsetenv("HTTP_PROXY_AUTH");
            environmentExportedByUs = false;
        }
        Downloader::setProxyCredentials("", "");
        Downloader::setProxy("", 0);
    }
}

void on_signal(int signal)
{
    noteStopSignal(signal);
    requestTermination(signal);
}

}  // namespace driver
