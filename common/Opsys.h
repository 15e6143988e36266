#ifndef COMMON_OPSYS_H
#define COMMON_OPSYS_H

#include <iosfwd>
#include <memory>
#include <string>

/// Values that replace what the detection finds (rc-file keys OVERRIDE_OS_* and
/// OVERRIDE_ENVIRONMENT, the --override-os-* and --override-environment
/// options). Empty means "not overridden". Only values set before the first
/// Opsys::get take effect.
struct OpsysOverrides {
    std::string name, vendor, version, arch, environment;
};
extern OpsysOverrides opsysOverrides;

/// An operating system: the running one (Opsys::get) or a required one (a
/// build's or a repository's target system). A small value whose copies share
/// one record that nobody changes after construction, so copies may be made
/// and dropped on any thread. Fields are read through -> or *:
///     if (Opsys::get()->vendor == "Ubuntu") ...
class Opsys {
public:
    /// name ("Linux"), vendor (distribution: "Debian", "Ubuntu", "CentOS",
    /// "RedHat", "CloudLinux", "KQLinux" ...), version ("14.04", "6.9",
    /// "el6.5" ...), arch ("x86_64", "i686" ...), environment (empty on a plain
    /// host, "kq" inside a container, "dedicated" or "kq" by override).
    struct opsys_rep {
        std::string name, vendor, version, arch, environment;
    };

    /// A record whose construction detects the running system from the release
    /// files, the process status, /proc/kq and uname, then applies
    /// opsysOverrides and logs the result at level 2. Never throws: what cannot
    /// be read stays empty.
    struct opsys_detect : opsys_rep {
        /// root is put before every file path read; the program leaves it empty,
        /// tests point it at a fixture tree.
        explicit opsys_detect(const std::string& root = std::string());
        void detectRelease(const std::string& root);
    };

    /// The running system; the first call in the process detects it, later
    /// calls share that record (later override changes do not reach it).
    static Opsys get();

    /// A required system holding exactly these texts.
    Opsys(const std::string& name, const std::string& vendor, const std::string& version, const std::string& arch,
          const std::string& environment);

    const opsys_rep* operator->() const { return rep.get(); }
    const opsys_rep& operator*() const { return *rep; }

    /// "Debian" or "Ubuntu" (apt, dpkg).
    bool isDebianFamily() const;
    /// "CentOS", "RedHat", "CloudLinux" or "KQLinux" (yum, rpm).
    bool isRedHatFamily() const;

    /// True when other satisfies this system: vendors and names equal, version
    /// and arch matching (versionMatches, archMatches); allowEmpty lets an
    /// empty field on either side pass. The environment is not compared.
    bool matches(const Opsys& other, bool allowEmpty) const;
    /// Exact, or (Debian and Red Hat families) the same major version, or
    /// (vendor "Microsoft") the same text before the first "-".
    bool versionMatches(const std::string& version, bool allowEmpty) const;
    /// Exact, or an "i686"/"i586" machine taking builds for older 32-bit names.
    bool archMatches(const std::string& arch, bool allowEmpty) const;

    /// "kq" inside a container of the container product (a positive envID in
    /// the process status and a /proc/kq directory) unless the vendor is
    /// "CloudLinux"; else empty. root as for opsys_detect.
    static std::string detectEnvironment(const std::string& root, const std::string& vendor);

private:
    explicit Opsys(std::shared_ptr<const opsys_rep> rep) : rep(std::move(rep)) {}

    std::shared_ptr<const opsys_rep> rep;
};

/// 'vendor' 'name' 'version' 'arch', then " under " and the environment when
/// there is one.
std::ostream& operator<<(std::ostream& os, const Opsys::opsys_rep& rep);

#endif
