/*
 * Finds out which operating system is running and decides whether one system satisfies another.
 * Detection reads the lsb-release file first and falls back to the distribution's own release
 * file, then looks for a container, asks uname for the name and architecture, and lays the
 * overrides on top. The first Opsys::get stores the result in a shared record, so overrides have
 * to be set before it. The matching functions compare field by field, with looser rules for
 * versions and 32-bit architectures.
 */
#include "common/Opsys.h"

#include "common/Log.h"
#include "common/fileops.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <fstream>
#include <ostream>
#include <sstream>

OpsysOverrides opsysOverrides;

namespace {

// Null until the first Opsys::get; from then on each Opsys that get returns shares this record.
std::shared_ptr<const Opsys::opsys_rep> detectedRecord;

bool pathExists(const std::string& path)
{
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

/// Equal fields match; with allowEmpty, a field left empty on either side matches anything.
bool fieldMatches(const std::string& mine, const std::string& theirs, bool allowEmpty)
{
    return mine == theirs || (allowEmpty && (mine.empty() || theirs.empty()));
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

std::string upTo(const std::string& text, char stop)
{
    // Without the stop character find gives npos and substr keeps the whole text, so "7" and "7.4"
    // both yield "7".
    return text.substr(0, text.find(stop));
}

bool isSpace(char c)
{
    // Does not depend on the locale, and unlike std::isspace it is defined for negative char
    // values too.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// The container's id from a status line of the form "envID:<blanks><digits>"
/// (the whole line); -1 when the line has another form, 1 for any positive id.
int envIdSign(const std::string& line)
{
    static const std::string key = "envID:";
    if (line.compare(0, key.size(), key) != 0) {
        return -1;
    }
    std::size_t pos = key.size();
    while (pos < line.size() && isSpace(line[pos])) {
        ++pos;
    }
    if (pos == line.size()) {
        return -1;
    }
    // The digits are tested one by one and not converted, so an id of any length cannot overflow.
    // "envID: 101" gives 1, "envID: 0" gives 0, and "envID: 1x" gives -1.
    bool positive = false;
    for (; pos < line.size(); ++pos) {
        if (!isDigit(line[pos])) {
            return -1;
        }
        positive = positive || line[pos] != '0';
    }
    return positive ? 1 : 0;
}

void applyOverride(std::string& field, const std::string& overrideValue)
{
    // An empty override keeps the detected value, so an override cannot blank a field.
    if (!overrideValue.empty()) {
        field = overrideValue;
    }
}

}  // namespace

Opsys::opsys_detect::opsys_detect(const std::string& root)
{
    // The release files come first because the container check needs the vendor. The overrides
    // follow all detection, so that nothing found on the system can replace them.
    detectRelease(root);
    environment = Opsys::detectEnvironment(root, vendor);
    struct utsname system;
    if (::uname(&system) == 0) {
        arch = system.machine;
        name = system.sysname;
    }
    applyOverride(name, opsysOverrides.name);
    applyOverride(vendor, opsysOverrides.vendor);
    applyOverride(version, opsysOverrides.version);
    applyOverride(arch, opsysOverrides.arch);
    applyOverride(environment, opsysOverrides.environment);
    // One text, so that empty fields stay empty in the log.
    Log::Line(Log::info) << "Got OS name " + name + ", vendor " + vendor + ", version " + version + ", arch " + arch +
                                ", environment " + environment;
}

void Opsys::opsys_detect::detectRelease(const std::string& root)
{
    std::ifstream lsb(root + "/etc/lsb-release");
    for (std::string line; lsb && std::getline(lsb, line);) {
        // KEY=value with both parts non-empty; the key runs to the last "=".
        const std::size_t equals = line.rfind('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == line.size()) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        if (key == "DISTRIB_ID") {
            vendor = line.substr(equals + 1);
        } else if (key == "DISTRIB_RELEASE") {
            version = line.substr(equals + 1);
        }
    }
    // Only a complete lsb-release ends the search here. If either part is missing, a release file
    // found below replaces the vendor even when lsb-release named one, and the version too if its
    // first line holds a digit or dot.
    if (!vendor.empty() && !version.empty()) {
        return;
    }

    static const struct {
        const char* file;
        const char* vendor;
    } releaseFiles[] = {
        {"/etc/debian_version", "Debian"},
        {"/etc/CloudLinux-release", "CloudLinux"},
        {"/etc/redhat-release", "RedHat"},
    };
    std::string releaseFile;
    // The first existing file wins, so the order matters: a host with both the CloudLinux and the
    // RedHat file is taken as CloudLinux.
    for (const auto& candidate : releaseFiles) {
        if (pathExists(root + candidate.file)) {
            releaseFile = root + candidate.file;
            vendor = candidate.vendor;
            break;
        }
    }
    if (releaseFile.empty()) {
        return;
    }
    // Applied early so that the vendor tests below see the overridden name. The constructor
    // applies it again at the end, which undoes any renaming done here.
    applyOverride(vendor, opsysOverrides.vendor);

    std::string line;
    std::ifstream release(releaseFile);
    std::getline(release, line);
    // The version is the first run of digits and dots in the first line.
    static const char* const versionChars = "0123456789.";
    const std::size_t start = line.find_first_of(versionChars);
    if (start == std::string::npos) {
        applyOverride(version, opsysOverrides.version);
        return;
    }
    const std::size_t end = line.find_first_not_of(versionChars, start);
    version = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A first line "Red Hat Enterprise Linux Server release 6.5 (Santiago)" gives "6.5" above and
    // becomes "el6.5" here, because it contains "Enterprise Linux" but not "Enterprise Server".
    if (contains(line, "Enterprise Server")) {
        version = "es" + version;
    } else if (contains(line, "Enterprise Linux")) {
        version = "el" + version;
    }
    // Clones that ship a redhat-release file are told apart by its text. Each test requires the
    // vendor to be still "RedHat", so the first one that matches settles it.
    if (vendor == "RedHat" && contains(line, "CentOS")) {
        vendor = "CentOS";
    }
    if (vendor == "RedHat" && contains(line, "CloudLinux")) {
        vendor = "CloudLinux";
    }
    if (vendor == "RedHat" && contains(line, "Cobrelt")) {
        vendor = "KQLinux";
    }
}

std::string Opsys::detectEnvironment(const std::string& root, const std::string& vendor)
{
    if (vendor == "CloudLinux" || !fileops::is_directory(root + "/proc/kq")) {
        return std::string();
    }
    std::ifstream status(root + "/proc/self/status");
    for (std::string line; status && std::getline(status, line);) {
        const int sign = envIdSign(line);
        // The first well-formed envID line decides; lines of another form are passed over. An id
        // of 0 means no container even though /proc/kq exists.
        if (sign >= 0) {
            return sign > 0 ? "kq" : std::string();
        }
    }
    return std::string();
}

Opsys Opsys::get()
{
    if (!detectedRecord) {
        detectedRecord = std::make_shared<opsys_detect>();
    }
    return Opsys(detectedRecord);
}

Opsys::Opsys(const std::string& name, const std::string& vendor, const std::string& version, const std::string& arch,
             const std::string& environment)
    : rep(std::make_shared<opsys_rep>(opsys_rep{name, vendor, version, arch, environment}))
{
}

bool Opsys::isDebianFamily() const
{
    return rep->vendor == "Debian" || rep->vendor == "Ubuntu";
}

bool Opsys::isRedHatFamily() const
{
    return rep->vendor == "CentOS" || rep->vendor == "RedHat" || rep->vendor == "CloudLinux" ||
           rep->vendor == "KQLinux";
}

// Not symmetric: call it on the required system with the running one as other. Swapping them can
// change the answer, because archMatches works in one direction only.
bool Opsys::matches(const Opsys& other, bool allowEmpty) const
{
    return fieldMatches(rep->vendor, other->vendor, allowEmpty) && fieldMatches(rep->name, other->name, allowEmpty) &&
           versionMatches(other->version, allowEmpty) && archMatches(other->arch, allowEmpty);
}

bool Opsys::versionMatches(const std::string& version, bool allowEmpty) const
{
    const std::string& mine = rep->version;
    if (fieldMatches(mine, version, allowEmpty)) {
        return true;
    }
    // Only the part before the first dot counts, so Debian "7.4" matches "7.11". A prefix belongs
    // to that part: "el6.5" matches "el6.9" but not "6.5". Ubuntu is not included, so "14.04" does
    // not match "14.10".
    if (rep->vendor == "Debian" || isRedHatFamily()) {
        return upTo(version, '.') == upTo(mine, '.');
    }
    if (rep->vendor == "Microsoft") {
        return upTo(version, '-') == upTo(mine, '-');
    }
    return false;
}

// The object's own arch is what a build was made for, and the parameter is the machine. A build
// for "i386" matches an "i686" machine, but a build for "i686" does not match an "i386" one.
bool Opsys::archMatches(const std::string& arch, bool allowEmpty) const
{
    const std::string& mine = rep->arch;
    if (fieldMatches(mine, arch, allowEmpty)) {
        return true;
    }
    // A newer 32-bit x86 machine runs builds made for the older names.
    if (arch == "i686") {
        return mine == "i586" || mine == "i486" || mine == "i386";
    }
    if (arch == "i586") {
        return mine == "i486" || mine == "i386";
    }
    return false;
}

std::ostream& operator<<(std::ostream& os, const Opsys::opsys_rep& rep)
{
    os << "'" << rep.vendor << "' '" << rep.name << "' '" << rep.version << "' '" << rep.arch << "'";
    if (!rep.environment.empty()) {
        os << " under " << rep.environment;
    }
    return os;
}
