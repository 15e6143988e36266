// The package sources of the product builds and the source manager.

#include "packages/SourceQuarn.h"

#include "support/LoopbackServer.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "common/Md5.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/SourceConfig.h"
#include "packages/SourceManager.h"
#include "support/LogCapture.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::errorOf;
using testsupport::LogCapture;
using testsupport::LoopbackServer;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;

namespace {

// One spec yields two packages, foo 1.0-2 and bar 2.0-1, so one headers file holds more than one
// record. The name, version, release and architecture of foo make up foo-1.0-2.noarch.rpm, which
// several tests spell out. The empty files section of bar must stay, because rpmbuild writes no
// package file for a subpackage without one.
const char* const rpmSpec = R"(Name: foo
Version: 1.0
Release: 2
Summary: fixture
License: none
BuildArch: noarch
Provides: foo-engine = 1.0
%description
fixture
%package -n bar
Summary: second
Version: 2.0
Release: 1
Requires: foo >= 1.0
%description -n bar
second
%install
mkdir -p %{buildroot}/usr/share/foo
echo hello > %{buildroot}/usr/share/foo/a.txt
%files
/usr/share/foo/a.txt
%files -n bar
)";

// Kept apart from the first spec so that baz gets its own directory and headers file. The tests
// can then tell by the type letter which source listed it.
const char* const updateSpec = R"(Name: baz
Version: 3.0
Release: 1
Summary: update
License: none
BuildArch: noarch
%description
update
%files
)";

/// Builds the package files of a spec into dir and writes the headers file
/// of every package file there.
void publish(const std::string& spec, const std::string& dir, const std::string& headers)
{
    testsupport::rpm::writeHeaders(testsupport::rpm::buildText(spec, dir), headers);
}

// A template with two slots filled by description(): the first takes extra attributes of the root
// element, the second takes child sections. The first slot touches the closing quote of the
// attribute before it, so attribute text passed in has to start with a space.
const char* const buildDescription = R"(<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64"
    environment="" build_dir="base" headers_file="h.gz" yum_repo_id="q-base" yum_repo_name="Quarn base"
    persistent_repo="true" gpgcheck="true" apt_repository="repo-line" os_release_name="bookworm"%s>
  <product id="quarn"><release id="R1" name="Quarn 1" version="1.0" upgrade_allowed_from="0"/></product>
  <component name="core" description="Core"><keypackages><keypackage name="foo"/></keypackages></component>
  %s
</build>
)";

std::string description(const std::string& rootAttributes, const std::string& sections)
{
    std::string text = buildDescription;
    // The first replacement removes the first slot, which is why the same search then finds the
    // second one. Attribute text that itself contained the slot marker would catch the sections
    // instead. With no marker left, replace would throw std::out_of_range.
    text.replace(text.find("%s"), 2, rootAttributes);
    text.replace(text.find("%s"), 2, sections);
    return text;
}

// The sections differ on purpose: updates names a headers file but no yum repository, thirdparty
// is persistent and has an id and a name, extras has an id alone. The settings test expects
// exactly these differences, so a changed attribute here changes its expected text.
const std::string allSections =
    "<updates updates_dir=\"updates\" headers_file=\"hu.gz\"/>"
    "<thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\" yum_repo_id=\"tp-id\" yum_repo_name=\"TP\"/>"
    "<extras extras_dir=\"ex\" yum_repo_id=\"ex-id\"/>";

/// Writes a file, making its directory first.
void put(const std::string& path, const std::string& content)
{
    // The path must contain a slash, since the part before the last one becomes the directory, and
    // no single quote, since it is quoted for the shell. A failed assertion leaves this helper but
    // not the test that called it.
    ASSERT_EQ(sh("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").exitCode, 0);
    writeFile(path, content);
}

/// A loaded build: its description is read from the file below root named config.
std::shared_ptr<Build> loadedBuild(const std::string& root, const std::string& config, const std::string& text)
{
    // The description has to be on disk before BuildInfFile is given its path. The same relative
    // config name also goes to the Build, and its directory part decides where the package
    // directories are looked for.
    put(root + "/" + config, text);
    auto build = std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "", "", config, "");
    // These fixed values reappear in expectations: P as the base location of the apt sources, KEY
    // as the public key of the build's own source.
    build->setBaseLocation("P");
    build->setGpgcheck(true);
    build->setGpgPublicKey("KEY");
    build->setBuildInfFile(std::make_shared<BuildInfFile>(root + "/" + config, config));
    return build;
}

/// "name:type" of every listed package, in list order.
std::string listing(const Repository& repository)
{
    // The type is cast to char so that it prints as a letter, for example "bar:b foo:b baz:u". An
    // empty repository gives an empty string, which tests use to show that nothing was listed.
    std::string text;
    for (const Package* p : repository.getPackages()) {
        text += (text.empty() ? "" : " ") + std::string(p->getName()) + ":" + static_cast<char>(p->getType());
    }
    return text;
}

std::string nameOf(const Source& source)
{
    std::ostringstream os;
    source.printName(os);
    return os.str();
}

// Returns the first match in list order, or null when there is none. Two builds over the same
// directories list a name twice, and then the later package is not reachable through this helper.
Package* find(const Repository& repository, const std::string& name)
{
    for (Package* p : repository.getPackages()) {
        if (p->getName() == name) {
            return p;
        }
    }
    return nullptr;
}

/// Real package files, built once: foo and bar in P/D/base, baz in P/D/updates,
/// each directory with its headers file.
class BuildSources : public testing::Test {
protected:
    // Building packages is done once for the suite, and the directory is shared by its tests.
    // Tests may add build descriptions to it, but a test that needs other package or headers files
    // makes its own TempDir.
    static void SetUpTestSuite()
    {
        www = new TempDir;
        publish(rpmSpec, *www / "P/D/base", *www / "P/D/base/h.gz");
        publish(updateSpec, *www / "P/D/updates", *www / "P/D/updates/hu.gz");
    }
    static void TearDownTestSuite()
    {
        delete www;
        www = nullptr;
    }
    // The switch is static in SourceManager and so outlives a test. The settings test leaves it
    // off; without this reset, later tests would find no update sources.
    void TearDown() override { SourceManager::setUseUpdates(true); }

    static TempDir* www;
};

TempDir* BuildSources::www = nullptr;

}  // namespace

// Follows the whole path over HTTP: description to sources, sources to headers files, headers
// files to packages, and one package to a checked local copy. The build description itself is read
// from disk, so it does not show up among the server's requests.
TEST_F(BuildSources, HeadersFilesOverLoopbackListThePackagesAndADownloadIsChecked)
{
    LoopbackServer server({"--root", www->path()});
    TempDir target;
    FileFetcher fetcher(server.url(), target.path());
    auto build = loadedBuild(www->path(), "P/D/build.inf3", description("", allSections));
    Repository repository;
    SourceManager manager(repository);
    // The capture has to exist before the sources are added, because the "Use package source"
    // lines are written during that call.
    LogCapture log(2);
    manager.addBuildSources(fetcher, build);

    ASSERT_EQ(manager.getSources().size(), 4u);
    std::vector<std::string> names;
    for (const auto& source : manager.getSources()) {
        names.push_back(nameOf(*source));
    }
    // The sources come in a fixed order: the build's own directory, updates, thirdparty, extras.
    // The letter in the name is the source type and R1 is the release id from the description.
    EXPECT_EQ(names, (std::vector<std::string>{"QuarnSource_b_R1", "QuarnSource_u_R1", "QuarnSource_t_R1",
                                               "QuarnSource_x_R1"}));
    EXPECT_NE(log.text().find("Use package source " + server.url() + "P/D/updates/\n"), std::string::npos)
        << log.text();

    // Adding the sources creates no packages yet; this pass reads the headers files and fills the
    // repository.
    repository.getFullInfo();
    // The thirdparty and extras directories name no headers file: no packages.
    EXPECT_EQ(listing(repository), "bar:b foo:b baz:u");
    Package* foo = find(repository, "foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->getSource(), manager.getSources().front().get());
    // Until the download, the file name is the bare one from the headers file. downloadPackage
    // replaces it with the path of the local copy, which keeps the directories P/D/base below the
    // target.
    EXPECT_EQ(foo->getFileName(), "foo-1.0-2.noarch.rpm");

    foo->getSource()->downloadPackage(foo);
    const std::string served = www->path() + "/P/D/base/foo-1.0-2.noarch.rpm";
    EXPECT_EQ(foo->getFileName(), target / "P/D/base/foo-1.0-2.noarch.rpm");
    EXPECT_EQ(readFile(foo->getFileName()), readFile(served));
    EXPECT_EQ(md5HexOfFile(foo->getFileName()), md5HexOfFile(served));

    std::vector<std::string> paths;
    for (const std::string& line : server.requests()) {
        // The path is whatever follows the last space of a logged request.
        paths.push_back(line.substr(line.rfind(' ') + 1));
    }
    // The exact list also proves what was not requested: nothing for the two directories without a
    // headers file, no second fetch of a headers file, and no package besides the one asked for.
    EXPECT_EQ(paths, (std::vector<std::string>{"/P/D/base/h.gz", "/P/D/updates/hu.gz",
                                               "/P/D/base/foo-1.0-2.noarch.rpm"}));
}

TEST_F(BuildSources, SettingsOfTheSourcesAndTheSwitchedOffUpdateRepositories)
{
    Repository repository;
    // The source is a local directory, so nothing needs to be copied to the target. A target that
    // does not exist would expose an attempt to write there.
    FileFetcher fetcher(www->path() + "/", "/nonexistent");
    auto build = loadedBuild(www->path(), "P/D/build.inf3", description("", allSections));
    for (const bool updates : {true, false}) {
        SCOPED_TRACE(updates ? "update repositories used" : "update repositories switched off");
        SourceManager::setUseUpdates(updates);
        SourceManager manager(repository);
        manager.addBuildSources(fetcher, build);
        std::string summary;
        for (const auto& source : manager.getSources()) {
            const auto& s = dynamic_cast<const SourceQuarn&>(*source);
            // Condenses a source into one token: type letter, D for a SourceDistQuarn, then the
            // gpg flag with its key, and the persistence flag with repository id and name. The
            // reference cast above throws std::bad_cast if a source is of another class.
            summary += std::string(1, s.getType()) + (dynamic_cast<const SourceDistQuarn*>(&s) ? "D" : "") + "(" +
                       (s.getGpgCheck() ? "gpg " : "") + s.getGpgPublicKey() + "|" +
                       (s.isPersistentRepo() ? "persistent " : "") + s.yumRepoId() + "|" + s.yumRepoName() + ") ";
        }
        // Traced for the base source: "bD(gpg KEY|persistent q-base|Quarn base)". The extras
        // source has the gpg check on but carries no key, while updates and thirdparty have the
        // check off. With the switch off, the u entry alone disappears and the order of the rest
        // stays.
        EXPECT_EQ(summary, std::string("bD(gpg KEY|persistent q-base|Quarn base) ") +
                               (updates ? "u(||) " : "") + "t(|persistent tp-id|TP) x(gpg |ex-id|) ");
    }

    // Without sections the build's own directory is the only source.
    SourceManager manager(repository);
    // The switch is still off from the last round of the loop, which makes no difference here
    // because the description has no updates section.
    manager.addBuildSources(fetcher, loadedBuild(www->path(), "P/D/plain.inf3", description("", "")));
    EXPECT_EQ(manager.getSources().size(), 1u);
}

TEST_F(BuildSources, PackageDirectoriesLieBesideTheBuildDescription)
{
    // A build description given alone as the catalog has no directory part:
    // its package directories lie right below the source.
    struct Case {
        std::string config;
        std::string offset;
    };
    // The directory part of the config name is put before updates_dir: "P/D/build.inf3" gives
    // "P/D/" plus "updates/", and "build.inf3" gives "updates/" alone.
    for (const Case& c : {Case{"P/D/build.inf3", "P/D/updates/"}, Case{"build.inf3", "updates/"}}) {
        TempDir root;
        Repository repository;
        FileFetcher fetcher("http://127.0.0.1:9/dist/", root.path());
        // Type u makes the source take its directory and headers file from the updates section,
        // hence hu.gz and not the h.gz of the root element. Nothing is fetched in this test, so no
        // server has to answer at the fetcher's URL.
        SourceQuarn source(repository, fetcher, loadedBuild(root.path(), c.config, description("", allSections)),
                           'u');
        EXPECT_EQ(source.getFetcher().getSubdirsOffset(), c.offset);
        EXPECT_EQ(source.getHeadersFile(), "hu.gz");
        EXPECT_TRUE(source.isRemote());
    }
}

TEST_F(BuildSources, ABrokenHeadersFileFailsAndLeavesNoneOfItsPackages)
{
    struct Case {
        const char* what;
        std::string content;  ///< written gzip-compressed, or as it is when not starting with a record
        bool compress;
        std::string expected;
    };
    // A complete record as these tests write it, from the F line with the file name to the closing
    // X line. The first case cuts its last record off after the V line, behind two complete ones.
    const std::string record = "F:a-1-1.noarch.rpm\nN:a\nV:1\nL:1\nA:noarch\nX:\n";
    // The expected texts are only the beginnings of the errors. The first case fails while the
    // unpacked records are read, the second already in gunzip because plain text is stored under
    // the .gz name.
    const std::vector<Case> cases = {
        {"a record broken in the middle", record + "\n\n" + record + "F:b-1-1.noarch.rpm\nN:b\nV:1\n", true,
         "1113 " + formatMessage("err_prodpkg_read") + "\n"},
        {"a file that is not gzip-compressed", record, false, "4222 morvane: Error in execution of gunzip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        put(root / "P/base/h.txt", c.content);
        if (c.compress) {
            // The slash operator binds tighter than plus, so the path is complete before the
            // closing quote is appended. The plain text stays beside the h.gz that the source
            // reads.
            ASSERT_EQ(sh("gzip < '" + root / "P/base/h.txt" + "' > '" + root / "P/base/h.gz" + "'").exitCode, 0);
        } else {
            ASSERT_EQ(sh("cp '" + root / "P/base/h.txt" + "' '" + root / "P/base/h.gz" + "'").exitCode, 0);
        }
        Repository repository;
        FileFetcher fetcher(root.path() + "/", "/nonexistent");
        SourceDistQuarn source(repository, fetcher, loadedBuild(root.path(), "P/build.inf3", description("", "")));
        LogCapture log(0);
        // errorOf turns the outcome into text, and a call that does not throw gives "no error". A
        // getFull that wrongly succeeded would therefore fail the comparison below.
        const std::string text = errorOf([&] { source.getFull(); });
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
        // Loading is all or nothing: the complete records before the cut must not stay in the
        // repository, and the source must not count as loaded.
        EXPECT_EQ(listing(repository), "");
        EXPECT_FALSE(source.isFullLoaded());
        if (c.compress) {
            EXPECT_NE(log.text().find("Error: Unable to process " + root / "P/base/h.gz" + ": "), std::string::npos)
                << log.text();
        }
    }
}

TEST_F(BuildSources, AHeadersFileThatRepeatsARecordListsItOnce)
{
    const std::string record = "F:a-1-1.noarch.rpm\nN:a\nV:1\nL:1\nA:noarch\nP:a = 1-1\nX:\n";
    TempDir root;
    // Record a appears three times and b once, so two repeats are reported. The last copy comes
    // after b, which shows that repeats are found even when they are not adjacent.
    put(root / "P/base/h.txt", record + record + "F:b-1-1.noarch.rpm\nN:b\nV:1\nL:1\nA:noarch\nX:\n" + record);
    ASSERT_EQ(sh("gzip < '" + root / "P/base/h.txt" + "' > '" + root / "P/base/h.gz" + "'").exitCode, 0);
    Repository repository;
    FileFetcher fetcher(root.path() + "/", "/nonexistent");
    SourceDistQuarn source(repository, fetcher, loadedBuild(root.path(), "P/build.inf3", description("", "")));
    LogCapture log(1);
    source.getFull();
    EXPECT_EQ(listing(repository), "a:b b:b");
    EXPECT_NE(log.text().find("Warning: " + root / "P/base/h.gz" + " repeats 2 package records with the same name, "
                                                                     "version, release and architecture"),
              std::string::npos)
        << log.text();
}

TEST_F(BuildSources, AHeadersFileNameCannotChangeWhatTheShellRuns)
{
    TempDir root;
    // Holds a command separator, both forms of command substitution and single quotes, so quoting
    // that handles just one of them would still be noticed. Each embedded command would leave a
    // file with its own name.
    const std::string name = "h;touch pwned;$(touch pwned2)`touch pwned3`'x'.gz";
    put(root / "P/base/h.txt", "F:a-1-1.noarch.rpm\nN:a\nV:1\nL:1\nA:noarch\nX:\n");
    // The name reaches gzip as an argument, never through a shell line.
    auto made = testsupport::run(
        {"/bin/sh", "-c", "gzip < \"$1\" > \"$2\"", "sh", root / "P/base/h.txt", root / ("P/base/" + name)});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string text = description("", "");
    // Swaps the name in the root element, the sole headers_file attribute since no sections were
    // passed. The parser turns the escaped apostrophes back, and the assertion on getHeadersFile
    // confirms that the source holds the exact file name.
    text.replace(text.find("headers_file=\"h.gz\""), std::string("headers_file=\"h.gz\"").size(),
                 "headers_file=\"h;touch pwned;$(touch pwned2)`touch pwned3`&apos;x&apos;.gz\"");
    Repository repository;
    FileFetcher fetcher(root.path() + "/", "/nonexistent");
    SourceDistQuarn source(repository, fetcher, loadedBuild(root.path(), "P/build.inf3", text));
    ASSERT_EQ(source.getHeadersFile(), name);
    // Commands run in the working directory: a scratch one.
    TempDir scratch;
    {
        // Remembers the working directory and puts it back in the destructor, even if getFull
        // throws. The inner block ends before scratch is destroyed, so the process has left that
        // directory by the time it is removed.
        struct WorkIn {
            explicit WorkIn(const std::string& dir) : saved(std::filesystem::current_path())
            {
                std::filesystem::current_path(dir);
            }
            ~WorkIn() { std::filesystem::current_path(saved); }
            std::filesystem::path saved;
        } workIn(scratch.path());
        source.getFull();
    }
    // Finding the package proves that the odd name was opened as one file name; without this
    // check, a load that did nothing would also leave no planted files.
    EXPECT_EQ(listing(repository), "a:b");
    for (const char* planted : {"pwned", "pwned2", "pwned3"}) {
        struct stat st;
        // A nonzero result from stat means the file does not exist. Both the working directory and
        // the directory of the headers file are searched, as a command could have run in either.
        EXPECT_NE(::stat((scratch / planted).c_str(), &st), 0) << planted;
        EXPECT_NE(::stat((root / "P/base/" + planted).c_str(), &st), 0) << planted;
    }
}

TEST_F(BuildSources, DownloadsAreCheckedAgainstTheDigestOfTheHeadersFile)
{
    TempDir root;
    const std::string rpm = "foo-1.0-2.noarch.rpm";
    ASSERT_EQ(sh("mkdir -p '" + root / "P/base" + "' && cp '" + www->path() + "/P/D/base/" + rpm + "' '" +
                 root / "P/base/" + "'")
                  .exitCode,
              0);
    const std::string md5 = md5HexOfFile(root / ("P/base/" + rpm));
    // sha256sum prints the digest followed by a file name, so the cut keeps its 64 hexadecimal
    // digits, and substr drops the newline.
    const std::string sha256 = sh("sha256sum < '" + root / ("P/base/" + rpm) + "' | cut -c1-64").out.substr(0, 64);
    const std::string size = std::to_string(readFile(root / ("P/base/" + rpm)).size());
    // The @ stands where the message puts the file name. The comparison later stops in front of
    // it, as the path lies in a temporary directory that differs between runs.
    const std::string mismatch = "4112 " + formatMessage("err_mk5check", {"@"});
    struct Case {
        const char* what;
        std::string file;
        std::string lines;  ///< digest and size lines of the record
        bool transferred;
        std::string error;  ///< the start of the error text, up to the file name
    };
    // All cases serve the same package file and vary the record alone. The M line may carry an MD5
    // of 32 digits or a SHA-256 of 64. A mismatch is found after the transfer, which is why the
    // failing cases still expect one request.
    const std::vector<Case> cases = {
        {"the MD5 of the file", rpm, "M:" + md5 + "\ns:" + size + "\n", true, ""},
        {"the SHA-256 of the file", rpm, "M:" + sha256 + "\ns:" + size + "\n", true, ""},
        {"another digest", rpm, "M:0123456789abcdef0123456789abcdef\ns:" + size + "\n", true, mismatch},
        {"no digest: 32 zeros are expected", rpm, "s:" + size + "\n", true, mismatch},
        {"size 0: never downloaded", rpm, "M:" + md5 + "\ns:0\n", false, ""},
        {"a Debian package: never downloaded", "foo_1.0_all.deb", "M:" + md5 + "\ns:" + size + "\n", false, ""},
    };
    LoopbackServer server({"--root", root.path()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(root / "P/base/h.txt", "F:" + c.file + "\nN:foo\nV:1.0\nL:2\nA:noarch\n" + c.lines + "X:\n");
        // gzip replaces h.txt by h.txt.gz, and the move then overwrites the h.gz of the previous
        // case. The source below is new in each round, so it reads the new list.
        ASSERT_EQ(sh("gzip -f '" + root / "P/base/h.txt" + "' && mv '" + root / "P/base/h.txt.gz" + "' '" +
                     root / "P/base/h.gz" + "'")
                      .exitCode,
                  0);
        TempDir target;
        Repository repository;
        FileFetcher fetcher(server.url(), target.path());
        SourceDistQuarn source(repository, fetcher, loadedBuild(root.path(), "P/build.inf3", description("", "")));
        source.getFull();
        ASSERT_EQ(repository.getPackages().size(), 1u);
        Package* package = repository.getPackages().front();
        // The server lives through all the cases and its request log keeps growing, so the count
        // before the call is subtracted afterwards.
        const std::size_t before = server.requestTimes("/P/base/" + rpm).size();
        LogCapture log(3);
        const std::string text = errorOf([&] { source.downloadPackage(package); });
        EXPECT_EQ(server.requestTimes("/P/base/" + rpm).size() - before, c.transferred ? 1u : 0u);
        if (!c.error.empty()) {
            const std::string start = c.error.substr(0, c.error.find('@'));
            EXPECT_EQ(text.substr(0, start.size()), start) << text;
        } else {
            EXPECT_EQ(text, "no error");
            // A skipped download is not an error: the package simply keeps the file name from its
            // record.
            EXPECT_EQ(package->getFileName(), c.transferred ? target / ("P/base/" + rpm) : c.file);
        }
        // Picks the "size 0" case by the first letter of its description. Another case whose
        // description starts with s would be held to the same warning.
        if (c.what[0] == 's') {
            EXPECT_NE(log.text().find("Warning: SourceQuarn::downloadPackage: getFileSize is 0 for foo, skip from "
                                      "downloading!\n"),
                      std::string::npos)
                << log.text();
        }
    }
}

TEST_F(BuildSources, APackageServedPastItsListedSizeStopsThere)
{
    TempDir root;
    const std::string rpm = "foo-1.0-2.noarch.rpm";
    // The listed size is 4096 bytes while the script serves 64 MiB. The digest is a filler,
    // because the transfer has to end before there is a complete file to compare.
    put(root / "P/base/h.txt", "F:" + rpm + "\nN:foo\nV:1.0\nL:2\nA:noarch\nM:0123456789abcdef0123456789abcdef\n"
                               "s:4096\nX:\n");
    ASSERT_EQ(sh("gzip -c '" + root / "P/base/h.txt" + "' > '" + root / "P/base/h.gz" + "'").exitCode, 0);
    // 64 MiB without a length: only the listed size tells the server's answer is wrong.
    put(root / "script.json", "{\"/P/base/" + rpm + "\": [{\"size\": " + std::to_string(64 * 1024 * 1024) +
                                  ", \"length\": null, \"chunk\": 65536}]}");
    LoopbackServer server({"--root", root.path(), "--script", root / "script.json"});
    TempDir target;
    Repository repository;
    FileFetcher fetcher(server.url(), target.path());
    SourceDistQuarn source(repository, fetcher, loadedBuild(root.path(), "P/build.inf3", description("", "")));
    source.getFull();
    ASSERT_EQ(repository.getPackages().size(), 1u);
    EXPECT_EQ(errorOf([&] { source.downloadPackage(repository.getPackages().front()); }),
              "1112 Failed to download the file " + server.url() + "P/base/" + rpm +
                  ":\nthe file is larger than the 4096 bytes listed for it\n");
    // The server records the sent bytes when the transfer ends, which may be after the client has
    // given up. Reading the first entry too early would access an empty list.
    EXPECT_TRUE(testsupport::waitUntil("the server to see the transfer end", 30,
                                       [&] { return !server.sentBytes("/P/base/" + rpm).empty(); }));
    // The bound is a quarter of the 64 MiB offered and far above 4096, because the server may have
    // handed over data still in buffers when the client stops.
    EXPECT_LT(server.sentBytes("/P/base/" + rpm).front(), 16 * 1024 * 1024);
    // The headers file is the one file left in the target, so the partly received package was
    // removed.
    EXPECT_EQ(sh("cd '" + target.path() + "' && find . -type f | sort").out, "./P/base/h.gz\n");
}

TEST_F(BuildSources, AHeadersListThatExpandsPastItsBoundFailsNamingIt)
{
    // The bound is a static of SourceQuarn and is put back at the end of the test. Checks inside
    // the loop should stay EXPECT, since a failing ASSERT would return before the old value is
    // restored.
    const std::uint64_t saved = SourceQuarn::maxHeadersBytes;
    TempDir root;
    // One record, then blank lines: a small file that expands to 4 MiB.
    const std::string record = "F:foo-1.0-2.noarch.rpm\nN:foo\nV:1.0\nL:2\nA:noarch\ns:0\nX:\n";
    put(root / "P/base/h.txt", record);
    // Turns 4194304 zero bytes into newlines and appends them to the record. The -c option keeps
    // h.txt, whose size is needed next.
    ASSERT_EQ(sh("head -c 4194304 /dev/zero | tr '\\0' '\\n' >> '" + root / "P/base/h.txt" + "' && gzip -c '" +
                 root / "P/base/h.txt" + "' > '" + root / "P/base/h.gz" + "'")
                  .exitCode,
              0);
    // The record is 55 bytes long, so this is 4194304 + 55 = 4194359. A bound of 4194358 is
    // refused and 4194359 is accepted: the bound itself is still allowed.
    const std::uint64_t expanded = readFile(root / "P/base/h.txt").size();
    LoopbackServer server({"--root", root.path()});
    struct Case {
        std::uint64_t bound;
        bool refused;
    } cases[] = {{1024 * 1024, true}, {expanded - 1, true}, {expanded, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        SourceQuarn::maxHeadersBytes = c.bound;
        TempDir target;
        Repository repository;
        FileFetcher fetcher(server.url(), target.path());
        SourceDistQuarn source(repository, fetcher, loadedBuild(root.path(), "P/build.inf3", description("", "")));
        const std::string text = errorOf([&] { source.getFull(); });
        if (c.refused) {
            EXPECT_EQ(text.substr(0, 5), "1112 ") << text;
            EXPECT_NE(text.find("The headers list " + server.url() + "P/base/h.gz expands to more than "),
                      std::string::npos)
                << text;
            // The single record lies in the first 55 bytes, well within even the 1 MiB bound, yet
            // it must not remain once the list is refused.
            EXPECT_TRUE(repository.getPackages().empty());
        } else {
            EXPECT_EQ(text, "no error");
            EXPECT_EQ(repository.getPackages().size(), 1u);
        }
    }
    SourceQuarn::maxHeadersBytes = saved;
}

TEST_F(BuildSources, DroppingAnAddOnsSourcesTakesTheirPackagesAlong)
{
    Repository repository;
    FileFetcher fetcher(www->path() + "/", "/nonexistent");
    // Both builds point at the same directories and the same release id, so their sources have
    // equal names and packages. The build alone tells them apart.
    auto product = loadedBuild(www->path(), "P/D/build.inf3", description("", allSections));
    auto addon = loadedBuild(www->path(), "P/D/addon.inf3", description("", allSections));
    // The maker is static, so it is cleared right after its use to keep it out of other tests. It
    // ignores the component manager, which is why a null one can be passed below.
    SourceManager::setExtSourceMaker([](Repository& r, ComponentManager*) -> std::shared_ptr<Source> {
        return std::make_shared<SourceConfig>(r);
    });
    SourceManager manager(repository);
    manager.addBuildSources(fetcher, product);
    manager.addBuildSources(fetcher, addon);
    manager.addExtCatalogSource(nullptr);
    SourceManager::setExtSourceMaker(nullptr);
    repository.getFullInfo();
    EXPECT_EQ(listing(repository), "bar:b foo:b baz:u bar:b foo:b baz:u");
    // Four sources for each of the two builds, plus the one from the maker.
    ASSERT_EQ(manager.getSources().size(), 9u);

    LogCapture log(3);
    manager.dropSources(addon);
    // These lines would read the same if the product's sources had been dropped. The check of
    // getBuild further down settles which build remained.
    EXPECT_EQ(log.text(), "DEBUG: drop QuarnSource_b_R1\nDEBUG: drop QuarnSource_u_R1\nDEBUG: drop "
                          "QuarnSource_t_R1\nDEBUG: drop QuarnSource_x_R1\n");
    EXPECT_EQ(listing(repository), "bar:b foo:b baz:u");
    ASSERT_EQ(manager.getSources().size(), 5u);
    // Index 3 is the extras source of the product, the last of its four. The maker's source moves
    // up from index 8 to index 4, since the rest keep their order.
    EXPECT_EQ(dynamic_cast<const SourceQuarn&>(*manager.getSources()[3]).getBuild().lock(), product);
    EXPECT_NE(dynamic_cast<const SourceConfig*>(manager.getSources()[4].get()), nullptr);
}

TEST_F(BuildSources, TheManagerKeepsTheDeclaredPackagesUntilItGoes)
{
    Repository repository;
    auto addonBuild = std::make_shared<Build>(nullptr, "Linux", "Debian", "12", "x86_64", "", "", "a.inf3", "");
    {
        // The inner block ends the manager's life while the repository lives on, so the check
        // after it sees what the manager leaves behind.
        SourceManager manager(repository);
        auto declared = std::make_shared<SourceConfig>(repository);
        auto lazy = std::make_shared<SourceConfigLazyAddon>(repository, addonBuild);
        manager.addConfigSource(declared);
        manager.addConfigSource(lazy);
        declared->addPackage(Repository::keepForever(std::make_unique<Package>("p", "1.0")));
        lazy->addPackage(Repository::keepForever(std::make_unique<Package>("q", "1.0")));
        EXPECT_EQ(lazy->getAddon().lock(), addonBuild);
        EXPECT_EQ(repository.getPackages().size(), 2u);
        EXPECT_EQ(repository.getPackages().front()->getSource(), declared.get());
        // Declared sources are kept apart: their packages are in the repository, but getSources
        // does not list them.
        EXPECT_TRUE(manager.getSources().empty());
    }
    EXPECT_TRUE(repository.getPackages().empty());

    // The full pass takes the declared packages out: only real sources remain.
    SourceConfig declared(repository);
    declared.addPackage(Repository::keepForever(std::make_unique<Package>("p", "1.0")));
    repository.getFullInfo();
    EXPECT_TRUE(repository.getPackages().empty());
}

TEST_F(BuildSources, AptRepositoriesOfTheLoadedBuilds)
{
    Repository repository;
    FileFetcher fetcher(www->path() + "/", "/nonexistent");
    SourceManager manager(repository);
    // The manager refers to builds without holding them; the catalog does.
    auto plain = loadedBuild(www->path(), "P/D/plain.inf3", description("", ""));
    manager.addBuildSources(fetcher, plain);
    // The plain build has an apt_repository but neither of the apt source attributes, and that is
    // not enough to give an entry. The line number in the error is left out of the comparison so
    // that edits to the manager do not break the test.
    const std::string noApt = errorOf([&] { manager.getAptSources(); });
    EXPECT_EQ(noApt.substr(0, 5), "3113 ");
    EXPECT_NE(noApt.find(" SourceManager, line "), std::string::npos) << noApt;

    const std::string aptAttributes = " apt_source=\"tmp-line\" persistent_apt_source=\"keep-line\"";
    auto withApt = loadedBuild(www->path(), "P/D/apt.inf3", description(aptAttributes, allSections));
    manager.addBuildSources(fetcher, withApt);
    const std::vector<SourceManager::AptSource> apt = manager.getAptSources();
    // One build with both attributes gives two entries, the temporary one first. The plain build,
    // still known to the manager, adds none and no longer causes an error.
    ASSERT_EQ(apt.size(), 2u);
    EXPECT_EQ(apt[0].apt_repository + "|" + apt[0].apt_source + "|" + apt[0].os_release_name + "|" +
                  apt[0].base_location + "|" + (apt[0].persistent ? "persistent" : "temporary"),
              "repo-line|tmp-line|bookworm|P|temporary");
    EXPECT_EQ(apt[1].apt_source + "|" + (apt[1].persistent ? "persistent" : "temporary"), "keep-line|persistent");
}

TEST(SourceManagerSettings, BuildSettingsCollectedFromTheDescriptions)
{
    Repository repository;
    SourceManager manager(repository);
    // Repeated names are dropped and the order of first appearance is kept.
    manager.addUniqueName("a");
    manager.addUniqueName("b");
    manager.addUniqueName("a");
    EXPECT_EQ(manager.getForceRemoveNames(), (std::vector<std::string>{"a", "b"}));

    // Setting the same name again is accepted; a different one throws and leaves the first in
    // place.
    manager.setOsTemplateName("a");
    manager.setOsTemplateName("a");
    EXPECT_EQ(errorOf([&] { manager.setOsTemplateName("b"); }),
              "1112 OS template name is already defined as a (try set name b)\n");
    EXPECT_EQ(manager.getOsTemplateName(), "a");

    // Without versions the later archive wins, and version "2" replaces an archive that has none.
    // Version "10" then does not displace "2", so versions must not be expected to compare as
    // numbers here.
    manager.setPortsArchive("x/ports.tgz", "");
    manager.setPortsArchive("y/ports.tgz", "");
    EXPECT_EQ(manager.getPortsArchiveLocation(), "y/ports.tgz");
    manager.setPortsArchive("z/ports.tgz", "2");
    manager.setPortsArchive("w/ports.tgz", "10");
    EXPECT_EQ(manager.getPortsArchiveLocation(), "z/ports.tgz");

    LogCapture log(1);
    // Equal options set twice stay silent. A different set for the same port logs a warning and is
    // discarded, so the two options set first are still there at the end.
    manager.addPortOptions("http", {{"listen", "80"}, {"tls", "on"}});
    manager.addPortOptions("http", {{"listen", "80"}, {"tls", "on"}});
    EXPECT_EQ(log.text(), "");
    manager.addPortOptions("http", {});
    EXPECT_EQ(log.text(), "Warning: Options for port is differ: \"http:(listen=80,tls=on) from previous config and "
                          "\"http:(empty) try set now.\n");
    EXPECT_EQ(manager.getPortOptions().at("http").size(), 2u);
}

TEST(SourceManagerSettings, HexadecimalDigits)
{
    std::string digits;
    for (unsigned int n = 0; n < 16; ++n) {
        digits += htos(n);
    }
    EXPECT_EQ(digits, "0123456789abcdef");
    // 15 is the largest value with a single digit, so 16 is the first one refused, with an
    // exception instead of a wrong digit.
    EXPECT_EQ(errorOf([] { htos(16); }), "3113  htos(): number too big (16)\n");
}
