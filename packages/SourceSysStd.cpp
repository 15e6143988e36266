#include "packages/SourceSysStd.h"

#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/SystemCmd.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/HostPackageStates.h"
#include "packages/Repository.h"
#include "packages/Version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// The query texts are fixed: rpm and dpkg-query turn each \n into a line
// break, and the output is the package cache line format.
const char rpmBriefQuery[] =
    "rpm -qa --queryformat 'F:system_installed_brief_%{NAME}-%{VERSION}-%{RELEASE}.rpm\\nN:%{NAME}\\nE:%{EPOCH}"
    "\\nV:%{VERSION}\\nL:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n"
    "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]X:\\n' ";

const char rpmFullQuery[] =
    "rpm -qa --queryformat 'F:system_installed_%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\\nN:%{NAME}\\nE:%{EPOCH}"
    "\\nV:%{VERSION}\\nL:%{RELEASE}\\nA:%{ARCH}\\nf:%{INSTALLTIME}\\nB:%{BUILDTIME}\\n"
    "[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\\n]"
    "[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\\n]"
    "[P:%{FILENAMES}\\nm:%{FILEMODES}\\n5:%{FILEMD5S}%{FILELINKTOS}\\n]"
    "[C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} %{CONFLICTVERSION}\\n]"
    "[O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\\n]X:\\n'  > ";

const char dpkgQuery[] =
    "dpkg-query --show '--showformat=s:${Status}\\nF:${Package}_installed.deb\\nN:${Package}\\nV:${Version}"
    "\\nA:${Architecture}\\nP:, ${Provides}\\nX:\\n'";

void reportStep(const char* key)
{
    const std::string text = formatMessage(key);
    Progress().step(key, text);
    Log::Line(Log::notice) << text;
}

bool startsWith(const std::string& text, std::size_t from, std::size_t to, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return to - from >= n && text.compare(from, n, prefix) == 0;
}

// awk's truth value of a field: false when empty or when it reads as a
// decimal number equal to zero.
bool awkTrue(const std::string& field)
{
    if (field.empty()) {
        return false;
    }
    const char* s = field.c_str();
    while (*s == ' ' || *s == '\t') {
        ++s;
    }
    const char* p = s;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    bool digits = false;
    bool nonZero = false;
    for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p) {
        if (*p != '.') {
            digits = true;
            nonZero = nonZero || *p != '0';
        }
    }
    if (!digits) {
        return true;
    }
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') {
                ++q;
            }
            p = q;
        }
    }
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return *p != '\0' || nonZero;
}

// One "P:, a, b" line split at ", " into "P:a" and "P:b", up to the first
// empty field.
void splitProvides(const std::string& text, std::size_t from, std::size_t to, std::string& out)
{
    std::size_t start = from + 4;  // after "P:, "
    while (true) {
        std::size_t end = text.find(", ", start);
        if (end == std::string::npos || end > to) {
            end = to;
        }
        std::string field = text.substr(start, end - start);
        if (!awkTrue(field)) {
            return;
        }
        out += "P:";
        out += field;
        out += '\n';
        if (end == to) {
            return;
        }
        start = end + 2;
    }
}

// Creates the cache file anew for the full query's redirect to write into:
// whatever stands at the name (a planted file or link) is removed, never
// followed, and no other user can replace the new root-owned file in /tmp.
void createCacheFile(const char* path)
{
    ::unlink(path);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << "Unable to create " << path << ": " << std::strerror(code);
    }
    ::close(fd);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opens the cache file for reading when it is still the regular file this
// process made: not a link, owned by this user, writable by nobody else.
std::unique_ptr<std::FILE, FileCloser> openCacheFile(const char* path)
{
    auto refused = [] {
        return error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
               << formatMessage("err_rpm_info_full_read");
    };
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        throw refused();
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        throw refused();
    }
    std::FILE* file = ::fdopen(fd, "r");
    if (!file) {
        ::close(fd);
        throw refused();
    }
    return std::unique_ptr<std::FILE, FileCloser>(file);
}

}  // namespace

SourceSysRPM::SourceSysRPM(Repository& repository) : Source(repository) {}

void SourceSysRPM::doGetBrief()
{
    reportStep("check_system_packages");
    try {
        SystemCmd query(rpmBriefQuery, SystemCmd::read_mode, true);
        repository().addFromCache(query.file, Package::TYPE_SYSTEM, Repository::dups_add_all, this);
        // Leaving the scope closes the query and raises its exit failure.
    } catch (error& e) {
        // The records of a query that failed in the end are not to be trusted,
        // and a retry would list them twice.
        removeOwnPackages();
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rpm_info_brief");
        throw;
    }
}

void SourceSysRPM::doGetFull()
{
    reportStep("read_system_packages");
    const char* cachePath = paths::systemPackagesCache;
    try {
        createCacheFile(cachePath);
        std::ostringstream errors;
        runCommand(std::string(rpmFullQuery) + cachePath, false, true, nullptr, &errors);
        std::istringstream lines(errors.str());
        for (std::string line; std::getline(lines, line);) {
            Log::Line(Log::warning) << line;
        }
    } catch (error& e) {
        e.wrap(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rpm_info_full");
        throw;
    }
    Log::Line(Log::warning) << "read cache file";
    std::unique_ptr<std::FILE, FileCloser> file = openCacheFile(cachePath);
    repository().addFromCache(file.get(), Package::TYPE_SYSTEM, Repository::dups_replace_same_source, this);
    if (std::fclose(file.release()) != 0) {
        throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << formatMessage("err_rpm_info_full_read_done");
    }
}

SourceSysDeb::SourceSysDeb(Repository& repository) : Source(repository) {}

namespace {

/// The state of a status line "s:want flag status".
hostpackages::State stateOfStatusLine(const std::string& line)
{
    std::istringstream words(line.substr(2));
    std::string want, flag, status, extra;
    if (!(words >> want >> flag >> status) || (words >> extra)) {
        return hostpackages::State::atRest;
    }
    return hostpackages::classify(want, flag, status);
}

/// Whether dpkg holds the files of the package of that status line in
/// place and configured, whatever its selection: a held package and one
/// selected for removal are installed until something removes them.
bool installedStatusLine(const std::string& line)
{
    std::istringstream words(line.substr(2));
    std::string want, flag, status, extra;
    if (!(words >> want >> flag >> status) || (words >> extra) || flag != "ok") {
        return false;
    }
    return status == "installed" || status == "triggers-awaited" || status == "triggers-pending";
}

}  // namespace

std::string SourceSysDeb::filterInstalled(const std::string& listing)
{
    std::string out;
    out.reserve(listing.size());
    bool inRecord = false;
    std::size_t from = 0;
    while (from < listing.size()) {
        std::size_t to = listing.find('\n', from);
        if (to == std::string::npos) {
            to = listing.size();
        }
        if (!inRecord && startsWith(listing, from, to, "s:")) {
            inRecord = installedStatusLine(listing.substr(from, to - from));
        }
        if (inRecord) {
            if (startsWith(listing, from, to, "P:, ")) {
                splitProvides(listing, from, to, out);
            } else if (!startsWith(listing, from, to, "s:")) {
                out.append(listing, from, to - from);
                out += '\n';
            }
            if (startsWith(listing, from, to, "X:")) {
                inRecord = false;
            }
        }
        from = to + 1;
    }
    return out;
}

std::map<std::string, Repository::Unfinished> SourceSysDeb::findUnfinished(const std::string& listing)
{
    std::map<std::string, Repository::Unfinished> found;
    hostpackages::State state = hostpackages::State::atRest;
    std::string name;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 2, "s:") == 0) {
            state = stateOfStatusLine(line);
            name.clear();
        } else if (state == hostpackages::State::atRest) {
            continue;
        } else if (line.compare(0, 2, "N:") == 0) {
            name = line.substr(2);
        } else if (line.compare(0, 2, "V:") == 0 && !name.empty()) {
            // dpkg keeps no version of a package it never unpacked.
            Repository::Unfinished unfinished;
            unfinished.state = state;
            if (line.size() > 2) {
                try {
                    unfinished.version = std::make_shared<DebVersion>(line.substr(2));
                } catch (const error& e) {
                    Log::Line(Log::warning) << "Warning: the version of the package " << name << ": " << e.text();
                }
            }
            found[name] = unfinished;
            state = hostpackages::State::atRest;
        }
    }
    return found;
}

void SourceSysDeb::doGetBrief()
{
    reportStep("check_system_packages");
    Log::Line(Log::warning) << "DebRepository: readSystemPackagesBrief: execute " << dpkgQuery;
    try {
        // dpkg-query runs alone, with its output filtered here, so that its
        // own exit status is the one checked: a failing dpkg-query must never
        // look like a system with nothing installed.
        SystemCmd query(dpkgQuery, SystemCmd::read_mode, false);
        std::string listing;
        char block[65536];
        for (std::size_t n; (n = std::fread(block, 1, sizeof(block), query.file)) > 0;) {
            listing.append(block, n);
        }
        if (query.exitCodeOf() != 0) {
            throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
                << "dpkg-query command failed";
        }
        // At least one byte: an empty memory stream cannot be opened, and
        // blank lines between records are skipped anyway.
        std::string records = filterInstalled(listing) + "\n";
        std::unique_ptr<std::FILE, FileCloser> stream(::fmemopen(&records[0], records.size(), "r"));
        if (!stream) {
            const int code = errno;
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "Unable to read the dpkg-query listing: " << std::strerror(code);
        }
        repository().addFromCache(stream.get(), Package::TYPE_SYSTEM, Repository::dups_add_all, this);
        repository().setUnfinishedPackages(findUnfinished(listing));
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset) << formatMessage("err_deb_info_brief");
        throw;
    }
}

void SourceSysDeb::doGetFull() {}

std::unique_ptr<Source> createSystemSource(Repository& repository, const Opsys& system)
{
    if (system.isDebianFamily()) {
        return std::make_unique<SourceSysDeb>(repository);
    }
    if (system->vendor == "Apple") {
        return nullptr;
    }
    return std::make_unique<SourceSysRPM>(repository);
}
