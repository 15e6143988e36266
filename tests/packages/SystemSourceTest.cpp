/*
 * Checks the system package sources against the host's own dpkg and rpm, and against scripts that
 * stand in for them. A source is tied to a Repository at construction; getBriefInfo and
 * getFullInfo then make it run the tool, and helpers bring the loaded packages and the tool's own
 * listing to one text form for comparison. The pure parsers get literal text instead. The RPM
 * tests replace the rpm database and the cache file at one shared path and expect root as that
 * file's owner, so they need root and cannot run beside each other.
 */
#include "packages/SourceSysStd.h"

#include "packages/RepositoryFixture.h"
#include "common/Opsys.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/HostPackageStates.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "support/LogCapture.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace repofixture;
using testsupport::LogCapture;
using testsupport::sh;

namespace {

// A final newline adds no extra element, but blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". The per-file checks of the RPM test index into such lists and need the
// blank lines to stay aligned.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

using testsupport::printed;

std::string catalog(const char* key)
{
    return Messages::getMessage(key);
}

// A command placed first in PATH for the life of the object: a stand-in
// that speaks the real tool's command line.
class StandIn {
public:
    // The script comes without its interpreter line, which replace() adds. PATH must be set in the
    // environment, because appending a null char pointer to a std::string is undefined. The old
    // value stays behind the new directory, so the script can still call ordinary commands.
    StandIn(const std::string& name, const std::string& script)
        : path(dir / name), pathEnv("PATH", dir.path() + ":" + std::getenv("PATH"))
    {
        replace(script);
    }
    // Rewrites the script at the same path, so a test can change the tool's behaviour between two
    // queries without touching PATH. The mode is needed because a PATH search passes over a file
    // that is not executable and would go on to the real tool.
    void replace(const std::string& script)
    {
        testsupport::writeFile(path, "#!/bin/sh\n" + script);
        ::chmod(path.c_str(), 0755);
    }

private:
    // Must stay the first member: path and pathEnv are initialised from it, and members are
    // initialised in declaration order. Destruction runs in reverse, so pathEnv goes before the
    // directory it names.
    testsupport::TempDir dir;
    std::string path;
    ScopedEnv pathEnv;
};

// -------- Debian --------

// What the host's dpkg database lists as installed: name, version and
// architecture per package, with its provided names.
std::multimap<std::string, std::vector<std::string>> installedOnHost()
{
    // Two tabs split each line into status, "name version architecture" and the provides list. The
    // single quotes keep the shell from expanding ${...}, and the doubled backslashes leave \t and
    // \n for dpkg-query to interpret.
    auto listing = sh("dpkg-query -W -f '${Status}\\t${Package} ${Version} ${Architecture}\\t${Provides}\\n'");
    EXPECT_EQ(listing.exitCode, 0);
    std::multimap<std::string, std::vector<std::string>> result;
    for (const std::string& line : lines(listing.out)) {
        const std::string status = line.substr(0, line.find('\t'));
        // These are the states of a configured package, the last two merely waiting for trigger
        // processing. Anything else is left out of the expected listing.
        if (status != "install ok installed" && status != "install ok triggers-awaited" &&
            status != "install ok triggers-pending") {
            continue;
        }
        std::size_t tab = line.find('\t');
        std::size_t tab2 = line.find('\t', tab + 1);
        std::vector<std::string> provides;
        std::string field = line.substr(tab2 + 1);
        // Splits at ", " and cuts the version relation. For "foo (= 1.0), bar" the first comma is
        // at 11, which gives "foo", and the search resumes at 13 for "bar". An empty field skips
        // the loop and leaves the list empty.
        for (std::size_t from = 0; from < field.size();) {
            std::size_t end = field.find(", ", from);
            std::string one = field.substr(from, end == std::string::npos ? std::string::npos : end - from);
            provides.push_back(one.substr(0, one.find(" (")));
            // The last name has to end the loop explicitly: adding 2 to npos would wrap round to 1
            // and the scan would start over.
            from = end == std::string::npos ? field.size() : end + 2;
        }
        result.emplace(line.substr(tab + 1, tab2 - tab - 1), provides);
    }
    return result;
}

// Builds the same "name version architecture" keys as installedOnHost(), with provides reduced to
// their names, so the two maps can be compared directly. The provides are compared as vectors, so
// their order counts as well as their content.
std::multimap<std::string, std::vector<std::string>> listed(const Repository& repo)
{
    std::multimap<std::string, std::vector<std::string>> result;
    for (const Package* p : repo.getPackages()) {
        std::vector<std::string> provides;
        for (const auto& d : p->getProvides()) {
            provides.push_back(d->name());
        }
        result.emplace(std::string(p->getName()) + " " + p->version().toFullString() + " " + p->getArch(), provides);
    }
    return result;
}

// Writes one record per package, from the s: status line to the X: line that closes it. The ", "
// put before the provides makes the first awk field a bare "P:", so the names start at field 2:
// "P:, x, y" becomes "P:x" and "P:y", while "P:, " has an empty second field and yields no line.
// The text must match the logged command exactly, as a test searches the log for it.
const char dpkgQueryCommand[] =
    "dpkg-query --show '--showformat=s:${Status}\\nF:${Package}_installed.deb\\nN:${Package}\\nV:${Version}"
    "\\nA:${Architecture}\\nP:, ${Provides}\\nX:\\n'";
// The records of packages in place and configured, whatever their selection
// (held, or selected for removal by a removal that broke off): a dpkg run
// left the others halfway.
const char awkFilters[] = "awk '/^s:[a-z]+ ok (installed|triggers-awaited|triggers-pending)$/,/^X:/ "
                          "{ if (!/^s:/) print $0 }'"
                          "| awk -F ', ' '/^P:, / { for (i=2; i<=NF && $i; i++) print \"P:\" $i; next } 1'";

}  // namespace

TEST(DebSystemSource, ReadsThePackagesInstalledOnThisHost)
{
    auto expected = installedOnHost();
    // Guards against a hollow pass: if dpkg-query listed next to nothing, comparing two nearly
    // empty maps would prove little.
    ASSERT_GT(expected.size(), 10u);
    Repository repo;
    SourceSysDeb source(repo);
    LogCapture log(1);
    repo.getBriefInfo();

    EXPECT_EQ(listed(repo), expected);
    for (const Package* p : repo.getPackages()) {
        EXPECT_EQ(p->getType(), Package::TYPE_SYSTEM);
        EXPECT_EQ(p->getSource(), &source);
        EXPECT_NE(dynamic_cast<const DebPackage*>(p), nullptr);
        EXPECT_TRUE(p->getRequires().empty());
    }
    EXPECT_NE(log.text().find("DebRepository: readSystemPackagesBrief: execute " + std::string(dpkgQueryCommand)),
              std::string::npos);
    EXPECT_NE(log.text().find(catalog("check_system_packages")), std::string::npos);
    // Installed versions compare the Debian way.
    Package* bash = repo.getInstalledPackage(internString("bash"));
    ASSERT_NE(bash, nullptr);
    EXPECT_TRUE(bash->version() > DebVersion("1.0~rc1"));
    // Loading the full information on top of the brief must neither add, drop nor repeat a
    // package, so the listing is compared a second time.
    repo.getFullInfo();
    EXPECT_EQ(listed(repo), expected);
}

// The in-process filter stands for the shell's two awk filters and must give
// their bytes, on the host's listing and on records of every kind of status:
// a package left unpacked, half-installed, half-configured or to be
// reinstalled is not installed; a held or deselected one in place is.
TEST(DebSystemSource, FilterGivesTheBytesOfTheShellFilters)
{
    testsupport::TempDir dir;
    auto host = sh(dpkgQueryCommand);
    ASSERT_EQ(host.exitCode, 0);
    // Records a, d, h and i pass the filter: their second status word is "ok" and the third is a
    // configured state. The first word does not matter, so "hold" and "purge" pass. Record j is
    // installed but fails on "reinstreq", and b has just its configuration files left.
    const std::string synthetic = "s:install ok installed\nF:a_installed.deb\nN:a\nV:1.0\nA:amd64\n"
                                  "P:, x, y (= 1.0), z\nX:\n"
                                  "s:deinstall ok config-files\nF:b_installed.deb\nN:b\nV:2\nA:all\nP:, q\nX:\n"
                                  "s:install ok unpacked\nF:c_installed.deb\nN:c\nV:3\nA:all\nP:, \nX:\n"
                                  "s:hold ok installed\nF:d_installed.deb\nN:d\nV:4\nA:all\nP:, \nX:\n"
                                  "s:install ok half-configured\nF:e_installed.deb\nN:e\nV:5\nA:all\n"
                                  "P:, e1, , e2\nX:\n"
                                  "s:install reinstreq half-installed\nF:f_installed.deb\nN:f\nV:6\nA:all\nX:\n"
                                  "s:install ok half-installed\nF:g_installed.deb\nN:g\nV:7\nA:all\nX:\n"
                                  "s:install ok triggers-pending\nF:h_installed.deb\nN:h\nV:8\nA:all\nX:\n"
                                  "s:purge ok installed\nF:i_installed.deb\nN:i\nV:9\nA:all\nX:\n"
                                  "s:hold reinstreq installed\nF:j_installed.deb\nN:j\nV:10\nA:all\nX:\n";
    for (const std::string& listing : {host.out, synthetic}) {
        testsupport::writeFile(dir / "listing", listing);
        auto reference = sh("cat '" + (dir / "listing") + "' | " + awkFilters);
        ASSERT_EQ(reference.exitCode, 0);
        EXPECT_EQ(SourceSysDeb::filterInstalled(listing), reference.out);
    }
    // Pins the result literally as well, so the check does not rest on awk alone. The s: lines are
    // gone, a's provides become three P: lines with y keeping its relation, and d's empty "P:, "
    // line disappears.
    EXPECT_EQ(SourceSysDeb::filterInstalled(synthetic),
              "F:a_installed.deb\nN:a\nV:1.0\nA:amd64\nP:x\nP:y (= 1.0)\nP:z\nX:\n"
              "F:d_installed.deb\nN:d\nV:4\nA:all\nX:\n"
              "F:h_installed.deb\nN:h\nV:8\nA:all\nX:\n"
              "F:i_installed.deb\nN:i\nV:9\nA:all\nX:\n");
}

// Every package not at rest is kept aside with its state and version: a
// product whose key package is among them is there, broken or held, not
// absent, and the state is what every later run names.
TEST(DebSystemSource, PackagesNotAtRestAreKeptAsideWithTheirStatesAndVersions)
{
    using hostpackages::State;
    struct Row {
        const char* status;
        const char* version;
        State state;
    };
    // The pairs show which word wins. "reinstreq" outranks a removal selection, as in "deinstall
    // reinstreq half-installed", whereas "purge ok half-installed" counts as deselected. The same
    // status can differ by selection: "config-files" is at rest under "deinstall" but an
    // unfinished removal under "install". A status that is not exactly three words long is taken
    // as at rest.
    const Row rows[] = {
        {"install ok installed", "1.0", State::atRest},
        {"deinstall ok config-files", "2", State::atRest},
        {"purge ok not-installed", "", State::atRest},
        {"install ok unpacked", "1:3.0-1", State::unpacked},
        {"install ok half-configured", "5", State::halfConfigured},
        {"install ok half-installed", "6", State::halfInstalled},
        {"install reinstreq half-installed", "7", State::reinstallRequired},
        {"install reinstreq unpacked", "7.1", State::reinstallRequired},
        {"install ok triggers-pending", "8", State::triggersPending},
        {"install ok triggers-awaited", "8.1", State::triggersAwaited},
        {"hold ok installed", "9", State::held},
        {"deinstall ok installed", "10", State::deselected},
        {"purge ok installed", "11", State::deselected},
        {"purge ok half-installed", "11.1", State::deselected},
        {"deinstall reinstreq half-installed", "11.2", State::reinstallRequired},
        {"install ok not-installed", "", State::installUnfinished},
        {"install ok config-files", "2.1", State::removalUnfinished},
        {"install ok installed extra", "12", State::atRest},
        {"install", "13", State::atRest},
    };
    std::string listing;
    std::map<std::string, std::pair<State, std::string>> expected;
    int n = 0;
    for (const Row& row : rows) {
        // Names follow the row index, so a mismatch on p3 points to the fourth row, the unpacked
        // package with an epoch. Resting rows go into the listing but not into the expected map,
        // so reporting one of them fails the comparison too.
        const std::string name = "p" + std::to_string(n++);
        listing += std::string("s:") + row.status + "\nF:" + name + "_installed.deb\nN:" + name + "\nV:" + row.version +
                   "\nA:all\nP:, \nX:\n";
        if (row.state != State::atRest) {
            expected[name] = {row.state, row.version};
        }
    }
    std::map<std::string, std::pair<State, std::string>> found;
    for (const auto& entry : SourceSysDeb::findUnfinished(listing)) {
        // The version pointer may be null, and is then written as an empty string. That is also
        // what the map expects for p15, the "install ok not-installed" row with nothing after V:.
        found[entry.first] = {entry.second.state, entry.second.version ? entry.second.version->toFullString() : ""};
    }
    EXPECT_EQ(found, expected);
    // The same states from dpkg-query's abbreviations.
    const std::map<std::string, State> abbreviations = {
        {"ii ", State::atRest},         {"rc ", State::atRest},          {"iU ", State::unpacked},
        {"iF ", State::halfConfigured}, {"iH ", State::halfInstalled},   {"iHR", State::reinstallRequired},
        {"iFR", State::reinstallRequired}, {"iW ", State::triggersAwaited}, {"it ", State::triggersPending},
        {"hi ", State::held},           {"pi ", State::deselected},      {"ri ", State::deselected},
        {"in ", State::installUnfinished}, {"ic ", State::removalUnfinished}, {"pn ", State::atRest},
        {"x", State::atRest},
    };
    // The letters are selection, status and error flag: "iH " is half-installed, and the R in
    // "iHR" turns it into reinstall required. The lone "x" is too short to hold a status and
    // counts as at rest.
    for (const auto& abbreviation : abbreviations) {
        EXPECT_EQ(hostpackages::classifyAbbreviation(abbreviation.first), abbreviation.second) << abbreviation.first;
    }
    // The step's snapshot keeps selection, flag and status apart: a hold on
    // a half-configured package stays a hold, a package apt's check finds
    // broken keeps dpkg's version, and what it depends on is read at once.
    const hostpackages::Snapshot snapshot = hostpackages::Snapshot::parse(
        "ii \ta\t1\t, \niHR\tquarn-core\t12.6.1-1\tquarn-common (= 12.6.1-1), \nhF \tquarn-php\t12.6.0-1\t, "
        "c\nin \tb\t\t\nbad\nii \tquarn-common\t12.6.0-1\t, \n",
        " quarn-common : Depends: quarn-core (= 12.6.0-1) but 12.6.1-1 is to be installed\n");
    // Flattens each entry to "version key", plus " held" where the hold flag is set. Package a is
    // at rest and must be missing; quarn-common is also "ii" but appears because the second
    // argument, apt's output, names it as broken. Package b has no version, hence the leading
    // blank in its expected text.
    std::map<std::string, std::string> listed;
    for (const hostpackages::HostPackage& package : snapshot.notAtRest()) {
        listed[package.name] = package.version + " " + hostpackages::rowOf(package.state).wordKey +
                               (package.held ? " held" : "");
    }
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"quarn-core", "12.6.1-1 dpkg_state_reinstall_required"},
                          {"quarn-php", "12.6.0-1 dpkg_state_half_configured held"},
                          {"b", " dpkg_state_install_unfinished"},
                          {"quarn-common", "12.6.0-1 dpkg_state_broken_dependencies"},
                      }));
    ASSERT_NE(snapshot.find("quarn-core"), nullptr);
    // The relation "(= 12.6.1-1)" and the empty items around the ", " separators are stripped,
    // which leaves bare package names. The line "bad" has no tab-separated fields and must produce
    // no package at all.
    EXPECT_EQ(snapshot.find("quarn-core")->depends, std::set<std::string>{"quarn-common"});
    EXPECT_EQ(snapshot.find("quarn-php")->depends, std::set<std::string>{"c"});
    EXPECT_EQ(snapshot.find("bad"), nullptr);
    // Each state answers with its own row, found by its key.
    for (int state = 0; state <= static_cast<int>(State::removalUnfinished); ++state) {
        // Checks that the row returned for a state carries that same state, for values from 0 up
        // to removalUnfinished. A state with a higher value would fall outside this loop, so its
        // bound has to move with the enumeration.
        EXPECT_EQ(static_cast<int>(hostpackages::rowOf(static_cast<State>(state)).state), state);
    }
    // A package is named by the form " name : Depends:". The heading, the indented continuation
    // line and the " E:" line also contain colons but must not yield names.
    EXPECT_EQ(hostpackages::parseBrokenDependencies(
                  "Reading package lists...\nThe following packages have unmet dependencies:\n"
                  " quarn-common : Depends: quarn-core (= 12.6.1-1) but 12.6.0-1 is installed\n"
                  "                Depends: x\n E: Unmet dependencies.\n"),
              std::set<std::string>{"quarn-common"});
    // What a package depends on, from dpkg's or apt's records, and the
    // versions apt knows: they tell the product's packages and the release.
    using Names = std::map<std::string, std::set<std::string>>;
    // Depends and Pre-Depends merge into one set, both alternatives of "a:any | b" count, and the
    // ":any" and version parts are cut. The blank line ends the record, so "Depends: orphan"
    // belongs to nobody, and d with an empty list gets no entry.
    EXPECT_EQ(hostpackages::parseDependencies("Package: quarn-core\nDepends: quarn-common (= 12.6.1-1), a:any | b\n"
                                              "Pre-Depends: c\n\nDepends: orphan\nPackage: d\nDepends: \n"),
              (Names{{"quarn-core", {"quarn-common", "a", "b", "c"}}}));
    // The first two columns give name and version, and several versions of one package gather
    // under its name. A line without bars or with an empty name is skipped.
    EXPECT_EQ(hostpackages::parseAvailableVersions(
                  " quarn-common |   12.6.1-1 | http://127.0.0.1/quarn/12.6.1/apt-repository bookworm/main amd64 "
                  "Packages\n quarn-common | 12.6.0-1 | http://x Packages\nbroken line\n | 1 | x\n"),
              (Names{{"quarn-common", {"12.6.0-1", "12.6.1-1"}}}));
}

TEST(DebSystemSource, FailingDpkgQueryIsAFailureAndARetryListsEachPackageOnce)
{
    const std::size_t installed = installedOnHost().size();
    Repository repo;
    SourceSysDeb source(repo);
    {
        // Prints one complete, valid record and then exits with 2. The failure shows after usable
        // output has arrived, so a source that trusted the output would list package a.
        StandIn dpkgQuery("dpkg-query", "printf 's:install ok installed\\nF:a_installed.deb\\nN:a\\nV:1\\nA:all\\n"
                                        "P:, \\nX:\\n'\nexit 2\n");
        try {
            repo.getBriefInfo();
            FAIL() << "a failing dpkg-query read as success";
        } catch (const error& e) {
            EXPECT_EQ(e.text(), catalog("err_deb_info_brief") + "\ndpkg-query command failed\n");
            EXPECT_EQ(e.e_class, 4);
            EXPECT_EQ(e.repeat, 2);
            EXPECT_EQ(e.sysState, 2);
            EXPECT_EQ(e.support, 2);
        }
        // The record already printed must not remain, and the source must not count as loaded.
        // Otherwise the retry below could skip the query or list a package twice.
        EXPECT_TRUE(repo.getPackages().empty());
        EXPECT_FALSE(source.isBriefLoaded());
    }
    repo.getBriefInfo();
    EXPECT_EQ(repo.getPackages().size(), installed);
    EXPECT_EQ(listed(repo), installedOnHost());
}

TEST(SystemSource, MadeForTheDetectedVendor)
{
    Repository repo;
    auto deb = createSystemSource(repo, Opsys("Linux", "Ubuntu", "22.04", "x86_64", ""));
    auto rpm = createSystemSource(repo, Opsys("Linux", "CentOS", "7", "x86_64", ""));
    // A dynamic_cast of a null pointer gives null, so these two checks also fail if no source was
    // made. For the Darwin system null is the expected answer.
    EXPECT_NE(dynamic_cast<SourceSysDeb*>(deb.get()), nullptr);
    EXPECT_NE(dynamic_cast<SourceSysRPM*>(rpm.get()), nullptr);
    EXPECT_EQ(createSystemSource(repo, Opsys("Darwin", "Apple", "14", "arm64", "")), nullptr);
}

// -------- RPM --------

namespace {

// A fresh rpm database in the sandbox (root's database lives under /root,
// a private overlay there) holding the fixture packages built from the recipe.
void installFixtureRpms(const testsupport::TempDir& top)
{
    testsupport::rpm::installFresh(
        testsupport::rpm::build(std::string(MORVANE_TEST_DIR) + "/packages/data/sysrpm.spec", top / "rpms"));
}

// With nothing installed, a package that shows up in a test must have come from somewhere other
// than the database.
void emptyRpmDatabase()
{
    testsupport::rpm::installFresh({});
}

std::vector<std::string> rpmLines(const std::string& arguments)
{
    auto r = sh("rpm " + arguments);
    // Non-fatal because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one. After a failure the caller goes on with whatever lines were
    // printed.
    EXPECT_EQ(r.exitCode, 0) << arguments;
    return lines(r.out);
}

std::vector<std::string> printedList(const Package::dependencies_t& list)
{
    std::vector<std::string> result;
    for (const auto& d : list) {
        result.push_back(printed(*d));
    }
    return result;
}

}  // namespace

TEST(RpmSystemSource, ListsTheInstalledPackagesWithRelationsAndFiles)
{
    testsupport::TempDir top;
    installFixtureRpms(top);
    // The order of rpm -qa is kept here, because the repository must list the packages in that
    // same order after both the brief and the full load.
    const std::vector<std::string> installed = rpmLines("-qa --qf '%{NAME}\\n'");
    ASSERT_EQ(std::set<std::string>(installed.begin(), installed.end()),
              (std::set<std::string>{"alpha", "beta", "gamma"}));

    Repository repo;
    SourceSysRPM source(repo);
    repo.getBriefInfo();
    std::vector<std::string> order;
    for (const Package* p : repo.getPackages()) {
        order.push_back(p->getName());
        EXPECT_EQ(p->getType(), Package::TYPE_SYSTEM);
        EXPECT_NE(dynamic_cast<const RPMPackage*>(p), nullptr);
        EXPECT_STREQ(p->getArch(), "noarch");
        EXPECT_TRUE(p->getRequires().empty());
        EXPECT_EQ(printedList(p->getProvides()), rpmLines(std::string("-q --provides ") + p->getName()));
    }
    EXPECT_EQ(order, installed);

    repo.getFullInfo();
    std::vector<std::string> fullOrder;
    for (Package* p : repo.getPackages()) {
        fullOrder.push_back(p->getName());
        const std::string name = p->getName();
        EXPECT_EQ(p->getFileName().rfind("system_installed_" + name + "-", 0), 0u);

        std::vector<std::string> requires;
        for (const std::string& r : rpmLines("-q --requires " + name)) {
            // The rpmlib(...) entries name features of rpm itself rather than packages, and the
            // source is expected to leave them out of the requirements.
            if (r.rfind("rpmlib(", 0) != 0) {
                requires.push_back(r);
            }
        }
        EXPECT_EQ(printedList(p->getRequires()), requires) << name;

        std::vector<std::string> provides = rpmLines("-q --provides " + name);
        std::vector<std::string> files;
        for (const std::string& f : rpmLines("-ql " + name)) {
            // Keeps just absolute paths, since rpm -ql prints a remark instead of a path for a
            // package without files. After the full load the file paths are expected behind the
            // declared provides, in rpm's order.
            if (f.rfind("/", 0) == 0) {
                files.push_back(f);
            }
        }
        provides.insert(provides.end(), files.begin(), files.end());
        EXPECT_EQ(printedList(p->getProvides()), provides) << name;

        // Every file entry carries its mode, and its digest or link target.
        std::vector<std::string> digests = rpmLines("-q --qf '[%{FILEMD5S}%{FILELINKTOS}\\n]' " + name);
        std::vector<std::string> modes = rpmLines("-q --qf '[%{FILEMODES}\\n]' " + name);
        std::size_t k = 0;
        for (const auto& d : p->getProvides()) {
            auto* file = dynamic_cast<const DependencyFile*>(d.get());
            if (!file) {
                continue;
            }
            ASSERT_LT(k, digests.size());
            EXPECT_EQ(std::to_string(file->getMode()), modes[k]);
            if (file->getMd5()) {
                // The package digests are longer than an MD5 sum, and md5Text() gives their first
                // 32 hex digits. Without a stored digest, the branch below expects the link
                // target, or empty text.
                EXPECT_TRUE(file->hasWideDigest());
                EXPECT_EQ(file->md5Text(), digests[k].substr(0, 32));
            } else {
                EXPECT_EQ(file->md5Text(), digests[k]);
            }
            ++k;
        }
        EXPECT_EQ(k, files.size());
    }
    EXPECT_EQ(fullOrder, installed);

    Package* alpha = repo.getInstalledPackage(internString("alpha"));
    Package* beta = repo.getInstalledPackage(internString("beta"));
    ASSERT_TRUE(alpha && beta);
    EXPECT_FALSE(alpha->version().hasEpoch());
    EXPECT_EQ(beta->version().toFullString(), "2:1.0-1");
    EXPECT_EQ(printedList(alpha->getConflicts()), std::vector<std::string>{"gamma < 3"});
    EXPECT_EQ(printedList(alpha->getObsoletes()), std::vector<std::string>{"oldalpha < 1.0"});
    EXPECT_EQ(names(repo.getRequirers(beta)), "alpha-1.0-1.noarch");
    // alpha conflicts with gamma below 3, so the name alone must not decide: the version of the
    // installed gamma has to be weighed too.
    EXPECT_FALSE(repo.conflicts(alpha, repo.getInstalledPackage(internString("gamma"))));

    struct stat st;
    // lstat does not follow a symbolic link, so a link at this name would fail the regular file
    // check instead of passing for its target.
    ASSERT_EQ(::lstat(paths::systemPackagesCache, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::vector<std::string> cache = lines(testsupport::readFile(paths::systemPackagesCache));
    // Each cached record closes with a line "X:", so three of them stand for alpha, beta and
    // gamma.
    EXPECT_EQ(std::count(cache.begin(), cache.end(), "X:"), 3);
}

// Whatever stands at the cache file's name is removed, never followed or
// written into, and the file read back is the one this run made.
TEST(RpmSystemSource, PlantedCacheFileOrLinkIsReplacedNotFollowed)
{
    emptyRpmDatabase();
    testsupport::TempDir dir;
    const std::string victim = dir / "victim";
    testsupport::writeFile(victim, "keep\n");
    const std::string planted = record("planted", "6.6");
    // Round 0 puts a symbolic link to the victim file at the cache path. Round 1 puts a regular
    // file there that belongs to another user, is writable by everybody and holds a well-formed
    // package record.
    for (int round = 0; round < 2; ++round) {
        ::unlink(paths::systemPackagesCache);
        if (round == 0) {
            ASSERT_EQ(::symlink(victim.c_str(), paths::systemPackagesCache), 0);
        } else {
            testsupport::writeFile(paths::systemPackagesCache, planted);
            ASSERT_EQ(::chown(paths::systemPackagesCache, 65534, 65534), 0);
            ASSERT_EQ(::chmod(paths::systemPackagesCache, 0666), 0);
        }
        Repository repo;
        SourceSysRPM source(repo);
        repo.getFullInfo();
        // The database is empty, so a package here could only come from the planted record.
        EXPECT_TRUE(repo.getPackages().empty()) << round;
        EXPECT_EQ(testsupport::readFile(victim), "keep\n");
        struct stat st;
        ASSERT_EQ(::lstat(paths::systemPackagesCache, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST(RpmSystemSource, FailingRpmIsAFailureAndARetryListsEachPackageOnce)
{
    emptyRpmDatabase();
    // The records serve directly as printf's format inside single quotes, so their text must hold
    // no quote or percent sign.
    const std::string twoRecords = "printf '" + record("one", "1.0") + record("two", "2.0") + "'\n";
    Repository repo;
    SourceSysRPM source(repo);
    StandIn rpm("rpm", twoRecords + "exit 3\n");
    try {
        repo.getBriefInfo();
        FAIL() << "a failing rpm read as success";
    } catch (const error& e) {
        // Compares just the start of the text, the catalogue message and its newline, and leaves
        // open what follows.
        EXPECT_EQ(e.text().rfind(catalog("err_rpm_info_brief") + "\n", 0), 0u) << e.text();
        EXPECT_EQ(e.e_class, 4);
    }
    EXPECT_TRUE(repo.getPackages().empty());
    EXPECT_FALSE(source.isBriefLoaded());

    rpm.replace(twoRecords);
    repo.getBriefInfo();
    EXPECT_EQ(names(repo.getPackages()), "one-1.0.x86_64 two-2.0.x86_64");

    // The full query fails the same way and leaves the brief records.
    rpm.replace("exit 1\n");
    try {
        repo.getFullInfo();
        FAIL() << "a failing full query read as success";
    } catch (const error& e) {
        EXPECT_EQ(e.text().rfind(catalog("err_rpm_info_full") + "\n", 0), 0u) << e.text();
        EXPECT_EQ(e.e_class, 4);
    }
    EXPECT_FALSE(source.isFullLoaded());
    EXPECT_EQ(names(repo.getPackages()), "one-1.0.x86_64 two-2.0.x86_64");
}
