/*
 * Points apt at the product's repositories for the length of a run and undoes that afterwards.
 * Configuring exports the proxy, writes the source lists and logins, imports signing keys and then
 * updates apt's index, which needs all of these in place. Passwords are taken out of the source
 * lines into login files of mode 0600 where their format can carry them, and the lines are
 * redacted before they are logged. Package lookups use a cache filled in bulk and ask apt for
 * names it lacks. Finishing commits or rolls back the persistent files; the temporary ones are
 * deleted separately.
 */
#include "install/DebianAPTConfigurator.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/SystemCmd.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/GpgKeyManager.h"
#include "install/InstallDeb.h"
#include "install/InstallSettings.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/Downloader.h"
#include "packages/HostPackageStates.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "packages/SourceQuarn.h"
#include "packages/SourceUrl.h"
#include "report/ReportError.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <boost/regex.hpp>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// lstat does not follow links, so a dangling symbolic link counts as existing and can be removed
// or renamed. Any failure of the call counts as absent.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

/// apt's source lists as one text: the main list and every file of the list
/// directory, each with its name, in name order.
std::string aptSourceLists()
{
    std::vector<std::string> names{DebianAPTConfigurator::mainList};
    if (DIR* directory = ::opendir(DebianAPTConfigurator::listDirectory)) {
        while (const dirent* entry = ::readdir(directory)) {
            if (entry->d_name[0] != '.') {
                names.push_back(std::string(DebianAPTConfigurator::listDirectory) + entry->d_name);
            }
        }
        ::closedir(directory);
    }
    // readdir returns names in no fixed order; unsorted, the same lists could give a different
    // text and cause a needless update. The main list keeps the first place.
    std::sort(names.begin() + 1, names.end());
    // New logins call for a new update as much as new lines do.
    names.push_back(DebianAPTConfigurator::temporaryAuth);
    names.push_back(DebianAPTConfigurator::persistentAuth);
    std::string text;
    for (const std::string& name : names) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        // Name, readability mark and byte count separate the files, so a line that moves from one
        // list to another changes the text although the joined contents would be equal.
        text += name + (in ? "\n" : " (unreadable)\n") + std::to_string(content.str().size()) + "\n" +
                content.str();
    }
    return text;
}

// A file that cannot be opened reads as empty text; no error is raised.
std::string fileContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

/// The repository of an apt source line ("deb URI suite components"): "URI suite".
std::string repositoryOf(const std::string& line)
{
    std::istringstream words(line);
    std::string type, uri, suite;
    words >> type >> uri >> suite;
    return uri + " " + suite;
}

/// The major version of an operating-system version text.
long majorVersion(const std::string& version)
{
    // "12.04" gives 12. Without a dot, find answers npos and the whole text is taken.
    return parseNumber(version.substr(0, version.find('.')));
}

}  // namespace

// Turns the errno value of a failed write into an error, so callers have no result to test.
void writeConfigurationFile(const std::string& path, const std::string& content, mode_t mode)
{
    // A file that cannot be written would leave the package manager without
    // the product's sources, or with stale ones, while the run went on.
    const int errnum = fileops::tryWriteFileAtomically(path, content, mode);
    if (errnum != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Can't write " << path << ": " << std::strerror(errnum);
    }
}

// Refuses control characters, because a line end inside a value would start a further line in
// apt's list. The loop runs to the end so that the message shows the whole value with each control
// character escaped: a line feed between a and b appears as a\x0Ab.
void checkRepositoryValue(const std::string& value)
{
    bool control = false;
    std::string shown;
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20;
        // converted, the bytes of UTF-8 text pass.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            shown += hex;
            control = true;
        } else {
            shown += c;
        }
    }
    if (control) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "Invalid character in a repository value: " << shown;
    }
}

// Changes nothing on the system. The flags start so that removing temporary files or finishing
// without an earlier configuration does nothing.
DebianAPTConfigurator::DebianAPTConfigurator(const std::string& sourceUrl, ComponentManager*,
                                             SourceManager* sourceManager, Repository* repository)
    : sourceManager(sourceManager),
      apt_conf_d_used(false),
      sourceUrl(sourceUrl),
      cdromInSources(false),
      repository(repository),
      allProductReposSigned(true),
      persistentPresaved(false),
      presavedSinceFinish(false)
{
}

DebianAPTConfigurator::~DebianAPTConfigurator() = default;

void DebianAPTConfigurator::doConfigureSystem()
{
    // A child process inherits the environment as it is at its start, so the proxy has to be
    // exported before apt-get runs.
    setProxyEnvironment();
    writeSourceLists();
    // From here on the lists exist: the end of the run must remove and
    // commit or roll them back even when a later step fails.
    configured = true;
    configureKeys();
    const Opsys system = Opsys::get();
    // The versions are compared as whole major numbers: Debian 7 and Ubuntu 14 are the first to
    // pass, while "13.10" gives 13 and does not.
    if (system->arch == "x86_64" && ((system->vendor == "Debian" && majorVersion(system->version) > 6) ||
                                     (system->vendor == "Ubuntu" && majorVersion(system->version) > 13))) {
        addDpkgArchitecture("i386");
    }
    // Comes after the architecture is registered, because apt fetches package indexes for the
    // architectures dpkg knows at that moment.
    aptGetUpdate(true);
    // Asks apt what it knows, so it has to follow the update.
    checkSourceForCurrentRelease();
}

// The shorter path: it rewrites the lists, keys and index but leaves the proxy, the dpkg
// architectures and the release check alone.
void DebianAPTConfigurator::configureSources()
{
    writeSourceLists();
    configureKeys();
    aptGetUpdate(true);
}

// Works on the environment of the whole process, and the remembered value is shared by all objects
// of the class, so one object can withdraw a proxy that another exported.
void DebianAPTConfigurator::setProxyEnvironment()
{
    // The value this process exported last; a caller's own http_proxy is never it.
    static std::string exported;
    const Downloader::Proxy& proxy = Downloader::proxy;
    if (proxy.host.empty()) {
        // A proxy switched off since an earlier configuration of this process
        // (the web wizard's preferences) no longer reaches apt.
        const char* current = std::getenv("http_proxy");
        // The variable is removed only while it still equals what was exported here; a value set
        // by someone else in between stays.
        if (!exported.empty() && current != nullptr && exported == current) {
            ::unsetenv("http_proxy");
        }
        exported.clear();
        return;
    }
    std::string value = "http://";
    if (!proxy.user.empty()) {
        // apt reads the address as a URL: a "/", "@" or ":" of the password
        // left bare would end the user part early and make the rest the host.
        value += percentEncode(proxy.user) + ":" + percentEncode(proxy.password) + "@";
    }
    value += proxy.host + ":" + std::to_string(proxy.port);
    // The value may carry the proxy password: it is exported, never logged.
    if (::setenv("http_proxy", value.c_str(), 1) != 0) {
        // A failure is only reported and the run goes on. The remembered value stays the earlier
        // one, which is what the environment still holds.
        Log::Line(Log::notice) << Messages::getMessage("err_set_proxyvar");
    } else {
        exported = value;
    }
}

// The backup wins over whatever the main list holds now. The rename uses it up, so a second call
// does nothing.
void DebianAPTConfigurator::restoreSourcesListBackup()
{
    if (exists(mainListBackup)) {
        fileops::remove(mainList);
        fileops::rename(mainListBackup, mainList);
    }
}

void DebianAPTConfigurator::presavePersistent()
{
    Log::Line(Log::debug) << "DebianAPTConfigurator: presave persistent apt configuration";
    // An existing backup is kept, since it holds an older state than the current list; copying
    // over it would lose the state that a rollback has to bring back.
    if (exists(persistentList) && !exists(persistentListBackup)) {
        // A list that keeps a login is copied as only root may read it.
        struct stat list {};
        // Only the permission bits are carried over. If the list's mode cannot be read, the copy
        // gets the narrowest one.
        const mode_t mode = ::stat(persistentList, &list) == 0 ? list.st_mode & 0777 : 0600;
        writeConfigurationFile(persistentListBackup, fileContent(persistentList), mode);
        // The logins of the list go and come back with it; their copy is root's alone too.
        if (exists(persistentAuth) && !exists(persistentAuthBackup)) {
            writeConfigurationFile(persistentAuthBackup, fileContent(persistentAuth), 0600);
        }
    }
}

// Values are checked and all lines worked out before the first product list is written, so a bad
// value or a missing list directory raises its error while the lists are still as they were.
void DebianAPTConfigurator::writeSourceLists()
{
    restoreSourcesListBackup();
    // Done once until doFinish. Suppose no persistent list existed at first: a second presave
    // would back up the list written by the first call, and a rollback would then restore that
    // list instead of deleting it.
    if (!persistentPresaved) {
        presavePersistent();
        persistentPresaved = true;
        presavedSinceFinish = true;
    }
    // A run that only removes the product's components needs none of its
    // repositories: the run's own list is then written empty.
    const std::vector<SourceManager::AptSource> records =
        sourceManager->hasBuildSources() ? sourceManager->getAptSources() : std::vector<SourceManager::AptSource>();
    checkRepositoryValue(sourceUrl);
    for (const SourceManager::AptSource& record : records) {
        checkRepositoryValue(record.apt_source);
        checkRepositoryValue(record.os_release_name);
        checkRepositoryValue(record.base_location);
    }
    std::vector<std::string> persistentLines, temporaryLines;
    std::string persistentLogins, temporaryLogins;
    // A list that keeps a login on its line is root's alone, as a login file is.
    bool persistentSecret = false, temporarySecret = false;
    productRepositories.clear();
    for (const SourceManager::AptSource& record : records) {
        // The login is taken out before the line is stored, and the result feeds three places: the
        // list, the login file and the names that aptGetUpdate looks for in apt's output.
        const AptLogin taken =
            takeOutLogin(getSourceLine(record.apt_repository, record.apt_source, record.base_location));
        (record.persistent ? persistentLines : temporaryLines).push_back(taken.line);
        (record.persistent ? persistentSecret : temporarySecret) |= taken.secret;
        // Named as apt names it, without a password.
        productRepositories.push_back(repositoryOf(taken.bare));
        std::string& logins = record.persistent ? persistentLogins : temporaryLogins;
        // Several suites of one repository give the same login entry, which is written once. An
        // empty entry is found in any text and adds nothing.
        if (logins.find(taken.entry) == std::string::npos) {
            logins += taken.entry;
        }
    }
    if (!exists(listDirectory)) {
        throw error() << "Can't configure APT sources: " << listDirectory << " not found.";
    }
    // Set before the first write, so that doRemoveTemporaryFiles also cleans up when one of the
    // following writes fails.
    apt_conf_d_used = true;
    std::string temporary =
        "## This is temporary appended by Morvane for \n## specify source of product's packages for APT.\n";
    for (const std::string& line : temporaryLines) {
        // The log gets the redacted line, the file the real one.
        Log::Line(Log::warning) << "add line '" << redactUrlPassword(line) << "' to temporary source list";
        temporary += line + "\n";
    }
    // The logins first: apt must never meet a list whose logins are missing.
    writeLogins(temporaryAuth, temporaryLogins);
    writeConfigurationFile(temporaryList, temporary, temporarySecret ? 0600 : 0644);
    // Without persistent records the persistent list and its logins are left as they are, so lines
    // from earlier installations survive a run that brings none.
    if (!persistentLines.empty()) {
        std::string persistent = "## Persistent repositories for Quarn Products.\n";
        for (const std::string& line : persistentLines) {
            Log::Line(Log::warning) << "add line '" << redactUrlPassword(line) << "' to persistent source list";
            persistent += line + "\n";
        }
        writeLogins(persistentAuth, persistentLogins);
        writeConfigurationFile(persistentList, persistent, persistentSecret ? 0600 : 0644);
    }
}

// Makes the file match the logins exactly: with none, a file left from an earlier configuration is
// deleted, so that old passwords do not linger.
void DebianAPTConfigurator::writeLogins(const std::string& path, const std::string& logins)
{
    if (logins.empty()) {
        if (exists(path)) {
            fileops::remove(path);
        }
        return;
    }
    // Another process may create the directory between the test and mkdir, so EEXIST is no
    // failure.
    if (!exists(authDirectory) && ::mkdir(authDirectory, 0755) != 0 && errno != EEXIST) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Can't write " << path << ": " << std::strerror(errno);
    }
    writeConfigurationFile(path, logins, 0600);
}

DebianAPTConfigurator::AptLogin DebianAPTConfigurator::takeOutLogin(const std::string& line)
{
    // Line and bare line both start as the input and the entry as empty, so every early return
    // below gives a complete answer.
    AptLogin taken{line, std::string(), line};
    const std::string prefix = "deb ";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return taken;
    }
    const std::string::size_type addressEnd = line.find(' ', prefix.size());
    const std::string address =
        line.substr(prefix.size(), addressEnd == std::string::npos ? std::string::npos : addressEnd - prefix.size());
    const std::string::size_type scheme = address.find("://");
    if (scheme == std::string::npos) {
        return taken;
    }
    const std::string::size_type hostStart = scheme + 3;
    const std::string::size_type pathStart = address.find('/', hostStart);
    const std::string authority =
        address.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
    // The last "@" ends the login, so one left bare in the password stays part of it: "u:a@b@host"
    // has the password "a@b".
    const std::string::size_type at = authority.rfind('@');
    if (at == std::string::npos) {
        return taken;
    }
    const std::string userPart = authority.substr(0, at);
    // The first colon ends the user; later ones belong to the password, so "u:a:b" gives "a:b".
    const std::string::size_type colon = userPart.find(':');
    // The address holds the login %-encoded while a login file takes it as plain words, so "%40"
    // has to become "@" here.
    const std::string user = percentDecode(userPart.substr(0, colon));
    const std::string password = colon == std::string::npos ? std::string() : percentDecode(userPart.substr(colon + 1));
    if (user.empty() || password.empty()) {
        // Nothing secret: apt reads such an address itself.
        return taken;
    }
    // Tells whether some byte of the user or the password passes the test. The bytes go in as
    // unsigned char because isspace is undefined for negative values other than EOF.
    const auto holds = [&user, &password](auto test) {
        const auto in = [&test](const std::string& word) {
            return std::any_of(word.begin(), word.end(),
                               [&test](char c) { return test(static_cast<unsigned char>(c)); });
        };
        return in(user) || in(password);
    };
    // An encoded %00 becomes a NUL when decoded, so it shows up only at this point.
    if (holds([](unsigned char c) { return c == '\0'; })) {
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << "apt cannot be given the user and password of " << redactUrlPassword(address)
            << ": they hold a NUL character";
    }
    const std::string rest = addressEnd == std::string::npos ? std::string() : line.substr(addressEnd);
    const std::string path = pathStart == std::string::npos ? std::string() : address.substr(pathStart);
    const std::string bare = address.substr(0, hostStart) + authority.substr(at + 1) + path;
    taken.bare = prefix + bare + rest;
    // A login file is words apart at white space and knows no quoting. apt
    // decodes the words of a list line, then the address's user and
    // password once more: encoded twice, they reach the server as they are.
    if (holds([](unsigned char c) { return std::isspace(c) != 0; })) {
        // A blank becomes %20 and then %2520; apt's two decodings turn that back into the blank.
        // The login stays in the line in this case, so the secret flag makes its list readable by
        // root alone.
        const auto forApt = [](const std::string& text) { return percentEncode(percentEncode(text)); };
        taken.line = prefix + address.substr(0, hostStart) + forApt(user) + ":" + forApt(password) + "@" +
                     authority.substr(at + 1) + path + rest;
        taken.secret = true;
        return taken;
    }
    taken.line = taken.bare;
    // The machine field carries scheme, host and path, which ties the login to this repository's
    // address instead of the whole host.
    taken.entry = "machine " + bare + " login " + user + " password " + password + "\n";
    return taken;
}

std::string DebianAPTConfigurator::getSourceLine(const std::string&, const std::string& aptSource,
                                                 const std::string& productDir) const
{
    std::string line = "deb ";
    if (!sourceUrl.empty() && sourceUrl[0] == '/') {
        line += "file://";
    }
    line += sourceLineBase(sourceUrl, aptSource, productDir) + aptSource;
    Log::Line(Log::info) << "Calculated source line is '" << redactUrlPassword(line) << "'";
    return line;
}

std::string DebianAPTConfigurator::sourceLineBase(const std::string& sourceUrl, const std::string& aptSource,
                                                  const std::string& productDir)
{
    const std::string::size_type lastSlash = sourceUrl.rfind('/');
    std::string base = lastSlash == std::string::npos ? std::string() : sourceUrl.substr(0, lastSlash);
    Log::Line(Log::debug) << "DEBUG: getSourceLine: src 1 = " << redactUrlPassword(base);
    const std::string fileName = lastSlash == std::string::npos ? sourceUrl : sourceUrl.substr(lastSlash + 1);
    const std::string::size_type slash = aptSource.find('/');
    // Without a "/" the apt source names no directory to look for in the base.
    if (!fileName.empty() && slash != std::string::npos) {
        const std::string::size_type blank = aptSource.find(' ');
        // The name searched for runs from the first slash to the blank: in "deb/stable main" the
        // slash is at 3 and the blank at 10, so 6 characters from position 4 give "stable". If the
        // blank is missing or comes before the slash, everything after the slash is taken.
        const std::string stopBefore = blank == std::string::npos || blank < slash
                                           ? aptSource.substr(slash + 1)
                                           : aptSource.substr(slash + 1, blank - slash - 1);
        Log::Line(Log::debug) << "DEBUG: getSourceLine: variable stop_before=" << stopBefore;
        const std::string::size_type at = base.find(stopBefore);
        if (at != std::string::npos) {
            base.erase(at);
        }
    }
    std::string line = base;
    if (!productDir.empty()) {
        // The product's directory lies below the base: without the separator
        // the two names would run together into another host or directory.
        if (!base.empty() && base.back() != '/') {
            line += "/";
        }
        line += productDir + "/";
    }
    return line;
}

// Imports the signing keys of the product sources and works out anew whether all of those sources
// are signed; one source without the check makes the answer false.
void DebianAPTConfigurator::configureKeys()
{
    allProductReposSigned = true;
    // With checks switched off no key is imported, and the repositories count as unsigned.
    if (installSettings::skipGpgCheck) {
        allProductReposSigned = false;
        return;
    }
    std::unique_ptr<GpgKeyManager> keys = createGpgKeyManager();
    for (const std::shared_ptr<Source>& source : sourceManager->getSources()) {
        const auto* product = dynamic_cast<const SourceQuarn*>(source.get());
        // The cast gives null for sources of another class. These, and the two types named here,
        // neither bring a key nor affect the signed flag.
        if (product == nullptr || product->getType() == 'u' || product->getType() == 't') {
            continue;
        }
        if (!product->getGpgCheck()) {
            Log::Line(Log::debug) << "DEBUG: repository for source " << product->getName() << " is not signed";
        }
        allProductReposSigned = allProductReposSigned && product->getGpgCheck();
        const std::string& key = product->getGpgPublicKey();
        // Products may share a key, and configuring may happen more than once, so a key already
        // imported is not imported again. An empty key is never put into the set and falls through
        // to the branches below.
        if (importedKeys.count(key) != 0) {
            Log::Line(Log::debug) << "DEBUG: gpg public key for source " << product->getName()
                                  << " was imported already in this run";
        } else if (!key.empty()) {
            // Only a successful import is remembered, so a key that failed is tried again at the
            // next source or configuration that brings it.
            if (keys->importKey(key)) {
                importedKeys.insert(key);
            }
        } else if (product->getGpgCheck()) {
            Log::Line(Log::debug) << "DEBUG: gpg public key for source " << product->getName()
                                  << " is empty but gpgcheck is enabled: assume the key is installed in master product";
        }
    }
    Log::Line(Log::debug) << "DEBUG: all products repos are signed: " << (allProductReposSigned ? "true" : "false");
}

// Two kinds of failure get their own message: a command that could not be run properly, whose
// error is wrapped and passed on, and one that ended with a non-zero status. dpkg accepts an
// architecture it already has, so repeating the call does no harm.
void DebianAPTConfigurator::addDpkgArchitecture(const std::string& architecture)
{
    Log::Line(Log::notice) << formatMessage("dpkg_register_new_arch", {architecture});
    int status = 0;
    try {
        status = runCommand("/usr/bin/dpkg --add-architecture " + shellWord(architecture), true, false);
    } catch (error& e) {
        e.wrap(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_exec_dpkg_arch_register", {architecture});
        throw;
    }
    if (status != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe)
            << formatMessage("err_dpkg_arch_register", {architecture, architecture});
    }
}

// Runs the update unless the lists and logins are the same as at the last successful one. A
// product repository that failed stops an installation; trouble with other repositories is only
// logged.
void DebianAPTConfigurator::aptGetUpdate(bool echo)
{
    Log::Line(Log::notice) << Messages::getMessage("process_apt_get_update");
    // apt's index depends on its source lists: after a successful update on
    // the same lists, another would fetch nothing new.
    const std::string sources = aptSourceLists();
    if (updatedSources && *updatedSources == sources) {
        Log::Line(Log::debug) << "DEBUG: apt source lists unchanged since the last successful 'apt-get update'";
        return;
    }
    // Forgotten before the command starts, so that an update that fails or raises an error is not
    // taken for a finished one by the next call.
    updatedSources.reset();
    int status = 0;
    std::ostringstream output;
    try {
        status = runCommand("apt-get update", echo, false, &output, &output);
        // Reached whatever the exit status was, since a partly failed update may still have
        // changed the index.
        hostpackages::Snapshot::forgetAvailable();
    } catch (error& e) {
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_aptget_update_exec");
        throw;
    }
    // apt goes on past a repository it cannot read, and the installation
    // would then only find the product's packages missing, without the reason.
    const UpdateVerdict verdict = judgeUpdate(output.str(), productRepositories);
    // Outside an installation a failed product repository does not stop the run, as the new
    // packages are not needed there.
    if (!verdict.failed.empty() && installSettings::installing) {
        std::string named;
        for (const std::string& repository : verdict.failed) {
            named += (named.empty() ? "" : ", ") + redactUrlPassword(repository);
        }
        ReportError::reportStream(ReportError::reportOnly) << "Apt failed to update the package index:" << std::endl
                                                           << "Command line: apt-get update" << std::endl
                                                           << "Output:\n"
                                                           << redactUrlPassword(output.str()) << std::endl;
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_aptget_update_product_repo", {named}) << "\n"
            << trimRight(redactUrlPassword(verdict.lines));
    }
    // The remembered lists stay empty in this branch, so the next call runs the update again.
    if (status != 0) {
        Log::Line(Log::notice) << "Warning: there are errors in 'apt-get update'";
    } else {
        // Stores the text read before the update. A list changed while apt was running therefore
        // differs at the next call and causes a new update.
        updatedSources = sources;
    }
}

// Works on its arguments alone, in three steps: it lists the spellings apt may use for each
// repository, marks the repositories named in failure lines, then gathers the messages that
// explain those failures. The failed repositories come back in input order.
DebianAPTConfigurator::UpdateVerdict DebianAPTConfigurator::judgeUpdate(
    const std::string& output, const std::vector<std::string>& productRepositories)
{
    // apt names a repository as "URI suite" in its progress and most of its
    // messages, and by the address of its index ("URI/dists/suite/...") when
    // a fetch failed; a file: URI it writes with one slash.
    std::vector<std::vector<std::string>> spellings;
    for (const std::string& repository : productRepositories) {
        const std::string::size_type blank = repository.find(' ');
        std::string uri = repository.substr(0, blank);
        const std::string suite = blank == std::string::npos ? std::string() : repository.substr(blank + 1);
        while (uri.size() > 1 && uri.back() == '/') {
            uri.pop_back();
        }
        std::vector<std::string> uris{uri};
        if (uri.compare(0, 7, "file://") == 0) {
            uris.push_back("file:" + uri.substr(7));
        }
        const std::string::size_type scheme = uri.find("://");
        const std::string::size_type at = uri.find('@');
        if (scheme != std::string::npos && at != std::string::npos && uri.find('/', scheme + 3) > at) {
            uris.push_back(uri.substr(0, scheme + 3) + uri.substr(at + 1));
            // The search starts behind the scheme to skip its colon. A colon after the "@" belongs
            // to a port and adds no spelling.
            const std::string::size_type colon = uri.find(':', scheme + 3);
            if (colon < at) {
                uris.push_back(uri.substr(0, colon) + uri.substr(at));
            }
        }
        std::vector<std::string> forms;
        for (const std::string& form : uris) {
            forms.push_back(form + " " + suite);
            forms.push_back(form + "/dists/" + suite + "/");
        }
        spellings.push_back(forms);
    }
    auto names = [&spellings](const std::string& line, std::size_t repository) {
        for (const std::string& form : spellings[repository]) {
            if (line.find(form) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    // rfind with position 0 tries the start of the line only, so a prefix further inside does not
    // count.
    auto startsWith = [](const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; };

    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(trimRight(line));
    }
    std::vector<bool> failed(productRepositories.size(), false);
    for (const std::string& line : lines) {
        // Other warnings do not mark a repository as failed, even when they name it.
        if (startsWith(line, "Err:") || startsWith(line, "E: ") || startsWith(line, "W: Failed to fetch ") ||
            startsWith(line, "W: GPG error: ")) {
            for (std::size_t i = 0; i < productRepositories.size(); ++i) {
                // A mark once set stays, and one line may mark several repositories.
                failed[i] = failed[i] || names(line, i);
            }
        }
    }
    UpdateVerdict verdict;
    for (std::size_t i = 0; i < productRepositories.size(); ++i) {
        // Two records can differ only in their components and so share address and suite; such a
        // repository is reported once.
        if (failed[i] && std::find(verdict.failed.begin(), verdict.failed.end(), productRepositories[i]) ==
                             verdict.failed.end()) {
            verdict.failed.push_back(productRepositories[i]);
        }
    }
    if (verdict.failed.empty()) {
        return verdict;
    }
    for (const std::string& line : lines) {
        if (!startsWith(line, "E: ") && !startsWith(line, "W: ")) {
            continue;
        }
        // apt's closing errors name no repository; its warnings without one
        // (a target listed twice) are not about the failure.
        bool shown = startsWith(line, "E: ") && line.find("://") == std::string::npos &&
                     line.find("file:/") == std::string::npos;
        // Runs only for lines not accepted yet, and accepts a line that names a failed repository;
        // messages about other repositories are left out.
        for (std::size_t i = 0; i < productRepositories.size() && !shown; ++i) {
            shown = failed[i] && names(line, i);
        }
        if (shown) {
            verdict.lines += line + "\n";
        }
    }
    return verdict;
}

// Makes sure that apt has a source for the running release and raises an error with apt's own
// listing if not. Missing sections of the distribution only cause a warning.
void DebianAPTConfigurator::checkSourceForCurrentRelease()
{
    const Opsys system = Opsys::get();
    Log::Line(Log::debug) << "DEBUG: checkSourceForCurrentRelease: find source compatible with OS release "
                          << system->version;
    // "." of the pattern also matches the line end the line is read with.
    static const boost::regex releaseLine(R"(\s*release[\s\S]+v=([\s\S]+?),([\s\S]*))");
    bool found = false;
    std::set<std::string> sections;
    {
        // The enclosing block ends the life of this reader before apt-cache is possibly started
        // again below.
        SystemCmd policy("apt-cache policy", SystemCmd::read_mode, false);
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, policy.file) != nullptr) {
            const std::string line = buffer;
            if (!cdromInSources && line.find("cdrom://") != std::string::npos) {
                cdromInSources = true;
            }
            boost::smatch match;
            if (!boost::regex_match(line, match, releaseLine)) {
                continue;
            }
            // For "release v=22.04,o=Ubuntu,a=jammy,c=main,b=amd64" the version is "22.04" and the
            // rest begins at "o=Ubuntu"; the section found in it below is "main".
            const std::string version = match.str(1);
            Log::Line(Log::debug) << "DEBUG: checkSourceForCurrentRelease: " << version;
            if (system.matches(Opsys("", "", version, "", ""), true)) {
                found = true;
            }
            const std::string rest = match.str(2);
            const std::string::size_type c = rest.find("c=");
            if (c != std::string::npos) {
                // The line end is among the delimiters because c= may be the last field; the
                // section would otherwise carry the line feed and not match the wanted names.
                const std::string section = rest.substr(c + 2, rest.find_first_of(",\r\n", c + 2) - (c + 2));
                Log::Line(Log::debug) << "DEBUG: checkSourceForCurrentRelease: add found section '" << section << "'";
                sections.insert(section);
            }
        }
    }
    if (found) {
        std::vector<const char*> wanted;
        if (system->vendor == "Ubuntu") {
            wanted = {"universe", "multiverse"};
        } else if (system->vendor == "Debian") {
            wanted = {"contrib", "non-free"};
        }
        // For vendors other than these two the list is empty and nothing is checked.
        for (const char* section : wanted) {
            if (sections.count(section) == 0) {
                Log::Line(Log::notice) << "Warning: not connected '" << section << "' repository section";
            }
        }
        return;
    }
    std::ostringstream output;
    // The first reading used up the output line by line, so the command runs again to show the
    // whole listing in the error.
    runCommand("apt-cache policy", false, false, &output);
    throw error() << "Not found source for system packages (release " << system->version
                  << ") in APT software sources configuration:\n"
                  << shownCommandOutput(output.str());
}

// Passes the new package to a lasting owner, so the cache and the callers can hold it by plain
// pointer.
Package* DebianAPTConfigurator::aptCandidate(const std::string& name, const std::string& version)
{
    std::unique_ptr<Package> package(new DebPackage(name, version));
    package->setFileName("package_from_apt_cache");
    package->setType(Package::TYPE_UPDATE);
    return Repository::keepForever(std::move(package));
}

// Asks apt about all names with one command instead of one for each, and fills the cache that
// doGetAvailablePackage looks in first.
void DebianAPTConfigurator::prepareAvailablePackagesList(const std::vector<std::string>& names)
{
    Log::Line(Log::info) << "DebianAPTConfigurator::prepareAvailablePackagesList()";
    std::string arguments;
    for (const std::string& name : names) {
        arguments += shellWord(name) + " ";
        // Entered as null beforehand, so a name apt says nothing about is remembered as
        // unavailable and not asked for again.
        availablePackages[name] = nullptr;
    }
    arguments += "2>/dev/null";
    // The C locale keeps apt's labels in English; a translated "Candidate:" would not match the
    // pattern.
    const std::string command = "env LANG=C LC_ALL=C apt-cache policy";
    Log::Line(Log::debug) << "DEBUG: prepareAvailablePackagesList cmd = " << command << " " << arguments;
    // regex_match needs the whole line to fit, so a line such as "bash:" opens a package while a
    // label followed by a value does not.
    static const boost::regex nameLine(R"((\S+):)");
    static const boost::regex candidateLine(R"(Candidate: (.+))");
    try {
        std::string current;
        for (const std::string& line : readCommandOutput(command, arguments)) {
            boost::smatch match;
            if (boost::regex_match(line, match, nameLine)) {
                current = match.str(1);
            } else if (boost::regex_match(line, match, candidateLine)) {
                // apt knows the name but has no version to install; the null entry stays.
                if (match.str(1) == "(none)") {
                    current.clear();
                    continue;
                }
                // "libc6:i386" is cut to "libc6". The package is filed under the short name here
                // and under the full one below, so a lookup with either form finds it.
                const std::string shortName = current.substr(0, current.find(':'));
                Package* package = aptCandidate(shortName, match.str(1));
                availablePackages[shortName] = package;
                Log::Line(Log::debug) << "prepareAvailablePackagesList package found (" << shortName
                                      << ") : " << *package;
                if (current != shortName) {
                    availablePackages[current] = package;
                    Log::Line(Log::debug)
                        << "prepareAvailablePackagesList package found (" << current << ") : " << *package;
                }
            }
        }
    } catch (error& e) {
        // An error ends the bulk lookup but not the run; packages entered before it stay in the
        // cache.
        Log::Line(Log::debug) << "prepareAvailablePackagesList failed: " << e.text();
    }
}

// A null entry in the cache is an answer as well: the package is not available, and apt is not
// asked. For a name missing from the cache apt is asked about that name alone, and the result is
// not added to the cache.
Package* DebianAPTConfigurator::doGetAvailablePackage(const std::string& name)
{
    const auto cached = availablePackages.find(name);
    if (cached != availablePackages.end()) {
        if (cached->second != nullptr) {
            Log::Line(Log::debug) << "DEBUG DebianAPTConfigurator package '" << name
                                  << "' is available from cache: " << *cached->second;
        } else {
            Log::Line(Log::debug) << "DEBUG DebianAPTConfigurator package '" << name
                                  << "' is present in cache but NULL";
        }
        return cached->second;
    }
    Log::Line(Log::debug) << "DEBUG doGetAvailablePackage package not found in cache : " << name;
    static const boost::regex candidateLine(R"(Candidate: (.+))");
    std::string candidate;
    try {
        for (const std::string& line :
             readCommandOutput("env LANG=C LC_ALL=C apt-cache policy", shellWord(name) + " 2>/dev/null")) {
            boost::smatch match;
            if (boost::regex_match(line, match, candidateLine)) {
                candidate = match.str(1);
                // One name was asked for, so the first candidate line settles it.
                break;
            }
        }
    } catch (error&) {
        // Unlike in the bulk lookup, a failure here is raised, as an error that names the package.
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_deb_info_apt_cache", {name});
    }
    // "(none)" and no candidate line at all mean the same to the caller: null.
    if (candidate == "(none)") {
        candidate.clear();
    }
    if (candidate.empty()) {
        Log::Line(Log::info) << "Package " << name << " not found in apt-cache";
        return nullptr;
    }
    Log::Line(Log::info) << "Package " << name << " with version '" << candidate << "' is available from apt";
    return aptCandidate(name, candidate);
}

// The installer is given this object by plain pointer, so the configurator must live as long as
// the installer uses it.
std::unique_ptr<Installer> DebianAPTConfigurator::createInstaller(ComponentManager* componentManager)
{
    return std::make_unique<InstallDeb>(repository, componentManager, this);
}

void DebianAPTConfigurator::doRemoveTemporaryFiles()
{
    Log::Line(Log::debug) << "~DebianAPTConfigurator: apt_conf_d_used=" << (apt_conf_d_used ? "true" : "false");
    // The flag limits the deletion to an object that itself began to write the lists; one that
    // configured nothing leaves such files alone.
    if (apt_conf_d_used && exists(temporaryList)) {
        fileops::remove(temporaryList);
    }
    if (apt_conf_d_used && exists(temporaryAuth)) {
        fileops::remove(temporaryAuth);
    }
}

void DebianAPTConfigurator::doFinish()
{
    // Only what this object backed up is committed or restored, once: a
    // second finish would otherwise delete the list the first one restored.
    if (!presavedSinceFinish) {
        return;
    }
    // The new persistent files are already in place, so committing only drops the backups while
    // rolling back has to act on the files themselves.
    if (commitChanges) {
        commitPersistent();
    } else {
        rollbackPersistent();
    }
    presavedSinceFinish = false;
    // Lets a later configuration by the same object take a fresh backup.
    persistentPresaved = false;
}

void DebianAPTConfigurator::commitPersistent()
{
    Log::Line(Log::debug) << "DebianAPTConfigurator: commit persistent apt configuration";
    if (exists(persistentListBackup)) {
        fileops::remove(persistentListBackup);
    }
    if (exists(persistentAuthBackup)) {
        fileops::remove(persistentAuthBackup);
    }
}

// A backup is moved back over the changed file in one step. A file without a backup did not exist
// when the state was saved, so it is deleted.
void DebianAPTConfigurator::rollbackPersistent()
{
    Log::Line(Log::debug) << "DebianAPTConfigurator: rollback persistent apt configuration";
    if (exists(persistentListBackup)) {
        fileops::rename(persistentListBackup, persistentList);
    } else if (exists(persistentList)) {
        fileops::remove(persistentList);
    }
    // Decided apart from the list: when a list was backed up but had no logins, the list comes
    // back and the login file written since is deleted.
    if (exists(persistentAuthBackup)) {
        fileops::rename(persistentAuthBackup, persistentAuth);
    } else if (exists(persistentAuth)) {
        fileops::remove(persistentAuth);
    }
}
