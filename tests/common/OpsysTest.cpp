/*
 * Checks how the operating system is detected and how two system descriptions are compared.
 * Detection runs on small directory trees that stand in for the root, with release files and a
 * /proc status file, while the system name and architecture come from uname on the running
 * machine. Process-wide overrides can replace single detected fields, so tests set them through a
 * guard object. The later tests build descriptions by hand and go through the matching rules for
 * version, architecture and the whole record in tables.
 */
#include "common/Opsys.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

/// A fixture root: the given files (paths relative to the root), and a /proc/kq
/// directory when asked for.
class FakeRoot {
public:
    FakeRoot(const Files& files, bool kqDirectory)
    {
        // mkdir makes one level at a time, so "proc" has to come before "proc/self". The fixture
        // files are written into these directories afterwards.
        for (const char* dir : {"etc", "proc", "proc/self"}) {
            ::mkdir((root / dir).c_str(), 0755);
        }
        // The directory is controlled apart from the status file, because detection needs both to
        // report a container.
        if (kqDirectory) {
            ::mkdir((root / "proc/kq").c_str(), 0755);
        }
        for (const auto& file : files) {
            writeFile(root / file.first, file.second);
        }
    }
    const std::string& path() const { return root.path(); }

private:
    TempDir root;
};

/// Sets the process-wide overrides for one test and clears them afterwards.
class OverridesGuard {
public:
    // The destructor resets to empty values rather than to the previous ones, so two guards must
    // not be nested.
    explicit OverridesGuard(const OpsysOverrides& values) { opsysOverrides = values; }
    ~OverridesGuard() { opsysOverrides = OpsysOverrides(); }
};

// A fixture root cannot change what uname reports, so expected names and architectures are taken
// from the machine the test runs on.
std::string unameField(bool machine)
{
    struct utsname system;
    EXPECT_EQ(::uname(&system), 0);
    return machine ? system.machine : system.sysname;
}

const char* const centos6 = "CentOS release 6.9 (Final)\n";
// The envID line is not the first one, so detection has to search the file for it.
const char* const container = "Name:\tbash\nenvID:\t5\nVxID:\t5\n";

}  // namespace

TEST(Opsys, DetectionFromReleaseFiles)
{
    // The rows also fix which file wins. CloudLinux-release goes before redhat-release, and
    // lsb-release before debian_version, but lsb-release counts only when it names a release: with
    // DISTRIB_ID alone, "7.11" from debian_version gives Debian 7.11.
    const struct {
        const char* what;
        Files files;
        // The environment becomes "kq" when /proc/kq exists and the first envID line holds a
        // nonzero number and nothing more. "envID: 0" followed by "envID: 7" gives an empty
        // environment, and so does "5 x". CloudLinux keeps it empty even with a valid envID.
        bool kq;
        // Enterprise versions carry a prefix for the product: "Enterprise Linux Server release
        // 6.5" becomes "el6.5" and "Enterprise Server release 5.4" becomes "es5.4". A release
        // without a number, such as "rawhide" or "bookworm/sid", still sets the vendor but leaves
        // the version empty.
        std::string vendor, version, environment;
    } cases[] = {
        {"CentOS 6", {{"etc/redhat-release", centos6}}, false, "CentOS", "6.9", ""},
        {"CentOS 7", {{"etc/redhat-release", "CentOS Linux release 7.4.1708 (Core)\n"}}, false, "CentOS", "7.4.1708",
         ""},
        {"Enterprise Linux",
         {{"etc/redhat-release", "Red Hat Enterprise Linux Server release 6.5 (Santiago)\n"}},
         false,
         "RedHat",
         "el6.5",
         ""},
        {"Enterprise Server", {{"etc/redhat-release", "Red Hat Enterprise Server release 5.4\n"}}, false, "RedHat",
         "es5.4", ""},
        {"CloudLinux named in redhat-release",
         {{"etc/redhat-release", "CloudLinux Server release 6.9 (Oleg Makarov)\n"}},
         false,
         "CloudLinux",
         "6.9",
         ""},
        {"CloudLinux-release before redhat-release",
         {{"etc/CloudLinux-release", "CloudLinux release 7.4\n"}, {"etc/redhat-release", centos6}},
         false,
         "CloudLinux",
         "7.4",
         ""},
        {"container product's Linux", {{"etc/redhat-release", "Cobrelt Linux release 6.2\n"}}, false, "KQLinux",
         "6.2", ""},
        {"other system with redhat-release", {{"etc/redhat-release", "Fedora release rawhide\n"}}, false, "RedHat", "",
         ""},
        {"Ubuntu lsb wins over debian_version",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=14.04\nDISTRIB_CODENAME=trusty\n"},
          {"etc/debian_version", "8.0\n"}},
         false,
         "Ubuntu",
         "14.04",
         ""},
        {"lsb values keep their quotes",
         {{"etc/lsb-release", "DISTRIB_ID=\"Ubuntu\"\nDISTRIB_RELEASE=\"16.04\"\n"}},
         false,
         "\"Ubuntu\"",
         "\"16.04\"",
         ""},
        {"lsb without release", {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}, {"etc/debian_version", "7.11\n"}}, false,
         "Debian", "7.11", ""},
        {"lsb without release, code name in debian_version",
         {{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}, {"etc/debian_version", "bookworm/sid\n"}},
         false,
         "Debian",
         "",
         ""},
        {"plain Debian", {{"etc/debian_version", "12.11\n"}}, false, "Debian", "12.11", ""},
        {"nothing to read", {}, false, "", "", ""},
        {"inside a container", {{"etc/redhat-release", centos6}, {"proc/self/status", container}}, true, "CentOS", "6.9",
         "kq"},
        {"CloudLinux container stays plain",
         {{"etc/CloudLinux-release", "CloudLinux release 6.9\n"}, {"proc/self/status", container}},
         true,
         "CloudLinux",
         "6.9",
         ""},
        {"container host (envID 0)",
         {{"etc/redhat-release", centos6}, {"proc/self/status", "envID:\t0\nenvID:\t7\n"}},
         true,
         "CentOS",
         "6.9",
         ""},
        {"envID without /proc/kq", {{"etc/redhat-release", centos6}, {"proc/self/status", container}}, false, "CentOS",
         "6.9", ""},
        {"envID line with trailing text",
         {{"etc/redhat-release", centos6}, {"proc/self/status", "envID:\t5 x\n"}},
         true,
         "CentOS",
         "6.9",
         ""},
    };
    for (const auto& c : cases) {
        FakeRoot root(c.files, c.kq);
        // The overrides have to be empty at this point, since a value left there by another test
        // would replace the detected one in each row.
        const Opsys::opsys_detect detected(root.path());
        EXPECT_EQ(detected.vendor, c.vendor) << c.what;
        EXPECT_EQ(detected.version, c.version) << c.what;
        EXPECT_EQ(detected.environment, c.environment) << c.what;
        EXPECT_EQ(detected.name, unameField(false)) << c.what;
        EXPECT_EQ(detected.arch, unameField(true)) << c.what;
    }
}

TEST(Opsys, DetectionLogsEveryFieldInFixedOrder)
{
    FakeRoot root({}, false);
    // The capture has to exist before the detection, because the line is logged while the object
    // is being built.
    LogCapture log(2);
    Opsys::opsys_detect detected(root.path());
    // Empty fields keep their label and separator, hence the space before the commas and before
    // the line end.
    EXPECT_EQ(log.text(), "Got OS name " + unameField(false) + ", vendor , version , arch " + unameField(true) +
                              ", environment \n");
}

TEST(Opsys, OverridesWinOverDetection)
{
    FakeRoot centos({{"etc/redhat-release", centos6}, {"proc/self/status", container}}, true);
    {
        // The values stand for name, vendor, version, architecture and environment, in that order.
        // An empty one leaves the detected value alone, so just the vendor changes here.
        OverridesGuard guard({"", "RedHat", "", "", ""});
        const Opsys::opsys_detect detected(centos.path());
        EXPECT_EQ(detected.vendor, "RedHat");
        EXPECT_EQ(detected.version, "6.9");
        EXPECT_EQ(detected.environment, "kq");
    }
    {
        OverridesGuard guard({"Plan9", "Ubuntu", "20.04", "i686", "dedicated"});
        const Opsys::opsys_detect detected(centos.path());
        EXPECT_EQ(detected.name, "Plan9");
        EXPECT_EQ(detected.vendor, "Ubuntu");
        EXPECT_EQ(detected.version, "20.04");
        EXPECT_EQ(detected.arch, "i686");
        EXPECT_EQ(detected.environment, "dedicated");
    }
    {
        // An overridden vendor decides the container rule.
        OverridesGuard guard({"", "CloudLinux", "", "", ""});
        // The root describes a CentOS container, which gives "kq" without overrides. Naming
        // CloudLinux as the vendor empties the environment, so the override must be applied before
        // the container rule is.
        EXPECT_EQ(Opsys::opsys_detect(centos.path()).environment, "");
    }
}

TEST(Opsys, RunningSystemIsDetectedOnceAndShared)
{
    struct stat st;
    // The expected vendor and version below hold for a host that has debian_version and no
    // lsb-release, as lsb-release would take precedence.
    if (::stat("/etc/lsb-release", &st) == 0 || ::stat("/etc/debian_version", &st) != 0) {
        GTEST_SKIP() << "the host is not a Debian system without /etc/lsb-release";
    }
    std::string debianVersion = testsupport::readFile("/etc/debian_version");
    // Cuts at the first character that is neither a digit nor a dot: "12.11" with its newline
    // becomes "12.11", and a code name such as "bookworm/sid" becomes an empty version.
    debianVersion = debianVersion.substr(0, debianVersion.find_first_not_of("0123456789."));

    // The first call must come before the guard, so that the shared result does not pick up the
    // overridden vendor.
    const Opsys first = Opsys::get();
    OverridesGuard guard({"", "CentOS", "", "", ""});
    const Opsys second = Opsys::get();
    // Both objects refer to the same detected record, so the override set in between has no effect
    // on the second.
    EXPECT_EQ(&*first, &*second);
    EXPECT_EQ(first->name, "Linux");
    EXPECT_EQ(first->vendor, "Debian");
    EXPECT_EQ(first->version, debianVersion);
    EXPECT_EQ(first->arch, unameField(true));
    EXPECT_EQ(first->environment, "");
    EXPECT_TRUE(first.isDebianFamily());
}

TEST(Opsys, Families)
{
    // Vendor names are compared with case, so "debian" belongs to no family, and neither does an
    // empty vendor. No row has both flags set.
    const struct {
        std::string vendor;
        bool debian, redHat;
    } cases[] = {
        {"Debian", true, false},     {"Ubuntu", true, false},  {"CentOS", false, true},  {"RedHat", false, true},
        {"CloudLinux", false, true}, {"KQLinux", false, true}, {"", false, false},       {"debian", false, false},
        {"Microsoft", false, false},
    };
    for (const auto& c : cases) {
        const Opsys os("Linux", c.vendor, "1", "x86_64", "");
        EXPECT_EQ(os.isDebianFamily(), c.debian) << c.vendor;
        EXPECT_EQ(os.isRedHatFamily(), c.redHat) << c.vendor;
    }
}

TEST(Opsys, VersionMatches)
{
    // How much of the version counts depends on the vendor. Debian, CentOS and RedHat compare the
    // part before the first dot, so "6.9" accepts "6.5" and "el6.5" accepts "el6.9" but not
    // "es6.5". Ubuntu needs the full text, so "14.04" rejects "14.04.5". For Microsoft the part
    // after the dash is ignored: "5.2-sp1" accepts "5.2-sp2".
    const struct {
        std::string vendor, reference, candidate;
        // With allowEmpty, an empty version on either side matches anything. Without it, an empty
        // candidate is a mismatch.
        bool allowEmpty, expected;
    } cases[] = {
        {"Debian", "7", "7.11", false, true},
        {"Debian", "7.11", "8.0", false, false},
        {"Ubuntu", "14.04", "14.04.5", false, false},
        {"Ubuntu", "14.04", "14.04", false, true},
        {"CentOS", "6.9", "6.5", false, true},
        {"CentOS", "6.9", "7.4.1708", false, false},
        {"RedHat", "el6.5", "el6.9", false, true},
        {"RedHat", "el6.5", "es6.5", false, false},
        {"Microsoft", "5.2-sp1", "5.2-sp2", false, true},
        {"Microsoft", "5.2", "6.1", false, false},
        {"", "1.0", "1.2", false, false},
        {"Ubuntu", "14.04", "", true, true},
        {"Ubuntu", "", "14.04", true, true},
        {"Ubuntu", "14.04", "", false, false},
    };
    for (const auto& c : cases) {
        const Opsys os("Linux", c.vendor, c.reference, "x86_64", "");
        EXPECT_EQ(os.versionMatches(c.candidate, c.allowEmpty), c.expected)
            << c.vendor << " " << c.reference << " vs " << c.candidate;
    }
}

TEST(Opsys, ArchMatches)
{
    // The test is one-way: the reference is what something was built for and the candidate is
    // where it should run. An i386 build accepts an i686 system, but an i686 build rejects i386.
    // An i386 build does not accept x86_64 either.
    const struct {
        std::string reference, candidate;
        bool allowEmpty, expected;
    } cases[] = {
        {"x86_64", "x86_64", false, true}, {"i386", "i686", false, true},  {"i486", "i686", false, true},
        {"i586", "i686", false, true},     {"i386", "i586", false, true},  {"i486", "i586", false, true},
        {"i686", "i386", false, false},    {"i686", "i586", false, false}, {"i386", "x86_64", false, false},
        {"x86_64", "", true, true},        {"", "i686", true, true},       {"x86_64", "", false, false},
    };
    for (const auto& c : cases) {
        const Opsys os("Linux", "CentOS", "6", c.reference, "");
        EXPECT_EQ(os.archMatches(c.candidate, c.allowEmpty), c.expected) << c.reference << " vs " << c.candidate;
    }
}

TEST(Opsys, MatchesNeedsEveryFieldButTheEnvironment)
{
    // The versions differ in text, yet "6" accepts "6.9" because CentOS compares the major number;
    // "7.4" fails on the same rule.
    const Opsys build("Linux", "CentOS", "6", "i386", "");
    const struct {
        // A vendor of the same family is not enough: RedHat does not match a CentOS build. An
        // empty vendor passes only when allowEmpty is set, and with it a wholly empty description
        // matches too.
        Opsys other;
        bool allowEmpty, expected;
    } cases[] = {
        {Opsys("Linux", "CentOS", "6.9", "i686", "kq"), false, true},
        {Opsys("Linux", "RedHat", "6.9", "i686", ""), false, false},
        {Opsys("FreeBSD", "CentOS", "6.9", "i686", ""), false, false},
        {Opsys("Linux", "CentOS", "7.4", "i686", ""), false, false},
        {Opsys("Linux", "", "6.9", "i686", ""), false, false},
        {Opsys("Linux", "", "6.9", "i686", ""), true, true},
        {Opsys("", "", "", "", ""), true, true},
    };
    for (const auto& c : cases) {
        // The message prints the candidate through the same operator that PrintedForm checks.
        EXPECT_EQ(build.matches(c.other, c.allowEmpty), c.expected) << *c.other;
    }

    // This description has no architecture, so it can match an x86_64 system only because
    // allowEmpty is passed.
    const Opsys windows2003("Windows-server", "Microsoft", "5.2", "", "");
    // allowEmpty excuses empty fields but not different ones, so the other system name still
    // decides.
    EXPECT_FALSE(windows2003.matches(Opsys("Linux", "Debian", "12.11", "x86_64", ""), true));
    EXPECT_TRUE(windows2003.matches(Opsys("Windows-server", "Microsoft", "5.2-sp2", "x86_64", ""), true));
}

TEST(Opsys, PrintedForm)
{
    std::ostringstream plain, container;
    // The vendor is printed before the system name, although the constructor takes the name first.
    plain << *Opsys("Linux", "CentOS", "6.9", "x86_64", "");
    container << *Opsys("Linux", "CentOS", "", "x86_64", "kq");
    EXPECT_EQ(plain.str(), "'CentOS' 'Linux' '6.9' 'x86_64'");
    // An empty version keeps its quotes, so the position of the fields stays the same. The "under"
    // part appears only when there is an environment.
    EXPECT_EQ(container.str(), "'CentOS' 'Linux' '' 'x86_64' under kq");
}
