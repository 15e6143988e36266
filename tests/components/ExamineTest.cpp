// Examination scripts: which ones the selection collects, how they run from
// a catalog served on loopback or from a local source, what their results
// say, and that a hostile catalog can neither run nor change anything else.

#include "components/ComponentsExamine.h"

#include "TreeBuilder.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

using comptest::TreeBuilder;
using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;
using CS = ComponentsChangeset;

namespace {

// The trailing "P/" matches the directory that script() writes to, so an entry for "check.sh"
// refers to P/check.sh in the catalog.
BuildInfFile::examine_t entry(const std::string& scope, const std::string& name, const std::string& script,
                              const std::string& launcher = "", const std::string& options = "")
{
    // The build loader keeps the description's directory in the context field.
    return BuildInfFile::examine_t{scope, name, script, launcher, options, "P/"};
}

/// The build's release made applicable for this system, as a run's selected
/// releases are: nothing of it installed, so its update mode is install. The
/// release gets a build of this system that does not refer back to it.
std::shared_ptr<Build> classified(const std::shared_ptr<Build>& build)
{
    // The release was already classified by makeBuild, but at that time it listed no build. The
    // check is therefore repeated once a build has been added.
    build->getParent()->addBuild(comptest::makeBuild());
    Repository nothingInstalled;
    build->getParent()->checkInstallation(nothingInstalled);
    return build;
}

// The mask drops the file type and keeps the permission and special bits. A file that cannot be
// examined yields 0, which differs from the modes expected in these tests.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Joins the name with its context, so one comparison shows both which examinations were collected
// and what they were collected for.
std::vector<std::string> names(const std::vector<ComponentsExamine::Examination>& list)
{
    std::vector<std::string> result;
    for (const auto& examination : list) {
        result.push_back(examination.name + "@" + examination.context);
    }
    return result;
}

/// A catalog directory whose scripts lie under P/, a target directory, and
/// a tree of components of one build to examine.
class Examine : public ::testing::Test {
protected:
    /// A script of the catalog, mode 0755 unless given.
    void script(const std::string& name, const std::string& body, mode_t mode = 0755)
    {
        sh("mkdir -p " + (catalog / "P"));
        writeFile(catalog / ("P/" + name), "#!/bin/sh\n" + body);
        ::chmod((catalog / ("P/" + name)).c_str(), mode);
    }
    /// A component of the tree's build, placed at the root.
    ZuComponent* place(const std::string& name, int mode, CS::request_mode_t selection,
                       const std::shared_ptr<Build>& of = nullptr)
    {
        // Components are appended to the root, so the order of calls in a test sets the order in
        // which their examinations are expected.
        ZuComponent* component = tree.component(name, mode, selection, of);
        tree.manager.rootNodes.push_back(tree.node(component));
        return component;
    }
    /// A fetcher over the loopback server, or over the catalog directory itself.
    std::unique_ptr<FileFetcher> fetcher(bool local = false)
    {
        if (local) {
            return std::make_unique<FileFetcher>(catalog.path() + "/", target.path() + "/");
        }
        // The fixture keeps the server, because the returned fetcher knows just its address. A
        // further call for a served source replaces the server, and a fetcher made earlier for the
        // previous one can then no longer be used.
        server.reset(new LoopbackServer({"--root", catalog.path()}));
        return std::make_unique<FileFetcher>(server->url(), target.path() + "/");
    }

    // Classifies the release of the tree's build before the test body starts, so the tests can
    // rely on its update mode being install.
    Examine() { classified(tree.build); }

    TempDir catalog;
    TempDir target;
    // Members are destroyed in reverse order, so the server goes before the catalog directory it
    // serves.
    std::unique_ptr<LoopbackServer> server;
    TreeBuilder tree;
};

// Entries of a build follow the release's mode, those of a component follow its own. The release
// is an install, so post_install applies and pre_update does not. Apache is an upgrade, so its
// pre_install entry drops out and pre_any stays. The idle component is not selected and adds
// nothing.
TEST_F(Examine, ScopesFollowWhatHappensToBuildsAndComponents)
{
    tree.build->setExamine({entry("pre_any", "space", "check.sh"), entry("post_install", "after", "after.sh"),
                            entry("pre_update", "updates-only", "u.sh")});
    ZuComponent* mail = place("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    mail->examines = {entry("pre_install", "ports", "ports.sh")};
    ZuComponent* av = place("antivirus", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // The same examination as for mail. It is collected once, under the component that came first,
    // hence "ports@mail".
    av->examines = {entry("pre_install", "ports", "ports.sh")};
    ZuComponent* apache = place("apache", ZuComponent::MODE_UPGRADE, CS::REQ_INSTALL);
    apache->examines = {entry("pre_install", "apache-new", "a.sh"), entry("pre_any", "apache-any", "a.sh")};
    place("idle", ZuComponent::MODE_INSTALL, CS::REQ_LEAVE)->examines = {entry("pre_any", "idle", "i.sh")};

    auto other = classified(comptest::makeBuild("other"));
    other->setExamine({entry("post_any", "other-build", "o.sh")});
    // A removal still brings in the post_any entry of its build, while the component's own pre_any
    // entry is left out.
    ZuComponent* removed = place("old", ZuComponent::MODE_UP2DATE, CS::REQ_REMOVE, other);
    removed->examines = {entry("pre_any", "old-own", "o.sh")};

    LogCapture log(2);
    auto files = fetcher(true);
    ComponentsExamine examine(tree.manager, *files);
    EXPECT_EQ(names(examine.getPreExaminations()),
              (std::vector<std::string>{"space@R1", "ports@mail", "apache-any@apache"}));
    EXPECT_EQ(names(examine.getPostExaminations()), (std::vector<std::string>{"after@R1", "other-build@R1"}));
    // A build's entry has the release name as its context, the script is shown with its directory
    // in front, and empty fields are printed as "~empty".
    EXPECT_NE(log.text().find("Examination added: space, context=R1, script=P/check.sh, launcher=~empty, options=~empty\n"),
              std::string::npos)
        << log.text();
}

// Two components of the same build are selected, yet the build's script must run once. The script
// appends a line to a file on each run, so a second run would leave two lines there.
TEST_F(Examine, ABuildScriptRunsOnceFromTheServerAndPassingLeavesNoResult)
{
    script("check.sh", "echo run >> " + (target / "runs") + "\necho checked\n");
    tree.build->setExamine({entry("pre_any", "space", "check.sh")});
    place("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    place("antivirus", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);

    auto files = fetcher();
    ComponentsExamine examine(tree.manager, *files);
    LogCapture log(2);
    EXPECT_TRUE(examine.doPreExamineAndCheckForCriticalIssues());
    EXPECT_TRUE(examine.getPreResults().empty());
    EXPECT_EQ(readFile(target / "runs"), "run\n");
    EXPECT_NE(log.text().find("Launching component and product checkers...\n"), std::string::npos);
    EXPECT_NE(log.text().find("Examination executed [\"" + (target / "P/check.sh") +
                              "\" ] with code 0\n Output:\nchecked\n\n Error:\n"),
              std::string::npos)
        << log.text();
    // The catalog file has mode 0755; the downloaded copy is narrowed to its owner.
    EXPECT_EQ(modeOf(target / "P/check.sh"), 0700u);

    // Nothing to run after the installation.
    LogCapture quiet(1);
    // Having nothing to do counts as success and is noted in the log.
    EXPECT_TRUE(examine.doPostExamine());
    EXPECT_EQ(quiet.text(), "ComponentsExamine::doPostExamine: no components for examination\n");
}

// Exit code 2 makes a result critical, while exit code 1 and a script that cannot be fetched are
// failures of the ordinary kind. Results come in the order of the entries, which the indexes below
// depend on.
TEST_F(Examine, FailedAndCriticalChecksAreReportedWithTheirErrorOutput)
{
    script("warn.sh", "echo 'warning: low disk space  ' >&2\necho out\nexit 2\n");
    script("fail.sh", "echo 'one' >&2\necho 'two' >&2\nexit 1\n");
    // Writes five million bytes to the error output, far more than the limit of 300000 checked
    // further down.
    script("noise.sh", "head -c 5000000 /dev/zero | tr '\\0' x >&2\nexit 1\n");
    auto files = fetcher();

    tree.build->setExamine({entry("pre_any", "fail", "fail.sh")});
    place("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    {
        ComponentsExamine examine(tree.manager, *files);
        // The two calls judge the same failure differently: this one returns false for critical
        // results only, whereas doPreExamine() returns false for any failure.
        EXPECT_TRUE(examine.doPreExamineAndCheckForCriticalIssues());
        EXPECT_FALSE(examine.doPreExamine());
        EXPECT_FALSE(hasCriticalResult(examine.getPreResults()));
    }

    tree.build->setExamine({entry("pre_any", "disk", "warn.sh"), entry("pre_any", "fail", "fail.sh"),
                            entry("pre_any", "gone", "missing.sh"), entry("pre_any", "noise", "noise.sh")});
    ComponentsExamine examine(tree.manager, *files);
    EXPECT_FALSE(examine.doPreExamineAndCheckForCriticalIssues());
    const auto& results = examine.getPreResults();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].critical);
    EXPECT_EQ(results[0].output, "out\n");
    EXPECT_FALSE(results[2].critical);
    // Searching backwards from position 0 tests the beginning only, since the reason that follows
    // the first line depends on the fetcher.
    EXPECT_EQ(results[2].errorOutput.rfind("Failed to launch the checking script 'missing.sh'.\n", 0), 0u)
        << results[2].errorOutput;
    // Megabytes of output are cut, not kept whole.
    EXPECT_LT(results[3].errorOutput.size(), 300000u);

    const std::string report = formatExamineResults(ExamineResultFormatter(), {results[0], results[1]});
    // The report shows the name and then the error output, each line indented by two spaces and
    // without the trailing blanks that warn.sh wrote. Its standard output, "out", does not appear.
    EXPECT_EQ(report, "disk\n  warning: low disk space\nfail\n  one\n  two\n");
    EXPECT_EQ(formatExamineResults(ExamineResultFormatter(), {}), "");
}

// The catalog scripts have mode 0644 and could not be executed where they lie. They run as
// executable copies in the target directory, which are removed afterwards.
TEST_F(Examine, ALocalSourceRunsPrivateCopiesWithTheirOptionsAsWords)
{
    script("args.sh", "echo \"$#:$1:$2:$3\" > " + (target / "args") + "\n", 0644);
    script("launch.sh", "exec /bin/sh \"$@\"\n", 0644);
    // The options are split at blanks, and the double space makes no empty word, so the script
    // reports three arguments. In the second entry the launcher receives the script's path
    // followed by x and passes both to the shell, so the script itself sees one argument.
    tree.build->setExamine({entry("pre_any", "args", "args.sh", "", "one two  three"),
                            entry("post_any", "launched", "args.sh", "launch.sh", "x")});
    place("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    auto files = fetcher(true);
    ComponentsExamine examine(tree.manager, *files);
    LogCapture log(2);
    EXPECT_TRUE(examine.doPreExamine());
    EXPECT_EQ(readFile(target / "args"), "3:one:two:three\n");
    EXPECT_TRUE(examine.doPostExamine());
    EXPECT_EQ(readFile(target / "args"), "1:x::\n");

    // The source tree keeps its modes; the private copies are gone.
    EXPECT_EQ(modeOf(catalog / "P/args.sh"), 0644u);
    EXPECT_EQ(modeOf(catalog / "P/launch.sh"), 0644u);
    // The file written by the script is all that remains in the target directory.
    EXPECT_EQ(sh("ls " + target.path()).out, "args\n");
    EXPECT_NE(log.text().find("Examination executed [\"" + target.path() + "/examine."), std::string::npos);
}

// Paths with shell characters or parent directories are refused before anything is started, for a
// local and for a served source alike. Each refusal is a result that is not critical, so the
// combined check still returns true with three results.
TEST_F(Examine, UnsafeScriptPathsRunNothing)
{
    const std::string pwned = target / "pwned";
    script("ok.sh", "exit 0\n", 0644);
    // If a shell ever expanded this name, the file "pwned" would appear, and its absence is
    // checked at the end of each round.
    const std::string hostile = "x$(touch " + pwned + ").sh";
    tree.build->setExamine({entry("pre_any", "dollar", hostile), entry("pre_any", "climb", "ok.sh", "../../bin/sh"),
                            entry("pre_any", "tick", "a`id`.sh")});
    place("mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local source" : "served source");
        auto files = fetcher(local);
        ComponentsExamine examine(tree.manager, *files);
        EXPECT_TRUE(examine.doPreExamineAndCheckForCriticalIssues());
        const auto& results = examine.getPreResults();
        ASSERT_EQ(results.size(), 3u);
        // The first line of the message names the script by what follows its last slash, and the
        // temporary path inside the name contains slashes. The second line gives the path in full.
        EXPECT_EQ(results[0].errorOutput, "Failed to launch the checking script '" +
                                              hostile.substr(hostile.rfind('/') + 1) +
                                              "'.\nunsafe script path: P/" + hostile + "\n");
        // Here the launcher is at fault: the message is headed by the script's name, but the path
        // shown is the launcher's, joined to the directory of the entry.
        EXPECT_EQ(results[1].errorOutput,
                  "Failed to launch the checking script 'ok.sh'.\nunsafe script path: P/../../bin/sh\n");
        EXPECT_FALSE(results[1].critical);
        EXPECT_NE(::access(pwned.c_str(), F_OK), 0);
    }
    // A refused entry must not have its file's mode changed either, whether in the catalog or
    // outside it.
    EXPECT_EQ(modeOf(catalog / "P/ok.sh"), 0644u);
    EXPECT_EQ(modeOf("/bin/sh"), 0755u);
}

}  // namespace
