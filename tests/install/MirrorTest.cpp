// The deprecated mirror mode against a loopback update server: what a run
// copies, what a repeated run fetches again, requests that match nothing,
// faults during a run, and remote names that would leave the target.

#include "common/Md5.h"
#include "common/TextUtils.h"
#include "MirrorFixture.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using testsupport::LoopbackServer;
using testsupport::readFile;
using testsupport::runMorvane;
using testsupport::RunResult;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The tests look for this at position 0 of the error output, so nothing may be printed ahead of
// the notice.
const std::string deprecation = "Mirroring functionality might be removed from";

class MirrorMode : public ::testing::Test {
protected:
    RunResult mirror(const std::vector<std::string>& requests, const std::string& sourceUrl = std::string())
    {
        std::vector<std::string> args;
        // requests is a flat list of pairs, release first and build second. Four entries give two
        // --select-release-id and --mirror-os pairs; a single entry left at the end is dropped.
        for (std::string::size_type i = 0; i + 1 < requests.size(); i += 2) {
            args.insert(args.end(), {"--select-release-id", requests[i], "--mirror-os", requests[i + 1]});
        }
        // An empty sourceUrl stands for the fixture's own server.
        args.insert(args.end(), {"--source", sourceUrl.empty() ? server.url() : sourceUrl, "--target", target,
                                 "--download-retry-count", "1"});
        return runMorvane(args);
    }

    /// The paths requested since the mark, without their leading "/".
    std::vector<std::string> requestedSince(std::size_t mark) const
    {
        std::vector<std::string> paths;
        const std::vector<std::string> lines = server.requests();
        for (std::size_t i = mark; i < lines.size(); ++i) {
            // The path is what follows the last blank of a request line; the next line cuts its
            // "/", so "/12.0/deb12.inf3" becomes "12.0/deb12.inf3" and compares with the paths of
            // Source.
            const std::string path = lines[i].substr(lines[i].rfind(' ') + 1);
            paths.push_back(path.substr(1));
        }
        return paths;
    }

    bool isPackage(const std::string& path) const
    {
        return endsWith(path, ".deb") || endsWith(path, ".rpm");
    }

    // googletest builds the fixture anew for each test, so a test may damage the source freely.
    // The source must be declared before the server, which is started on its directory.
    mirrortest::Source source;
    LoopbackServer server{{"--root", source.root()}};
    TempDir work;
    // The target is a directory inside work, not work itself, so that a file written beside the
    // target can be noticed.
    std::string target = work / "mirror";
};

// Two pairs for mirror(): the Debian and the RPM build of release R1.
const std::vector<std::string> debAndRpm{"R1", "deb12.inf3", "R1", "centos7.inf3"};

/// What the first run must copy: everything of the source but the builds
/// nobody asked for.
std::vector<std::string> expectedCopy(const mirrortest::Source& source)
{
    std::vector<std::string> expected;
    for (const std::string& file : source.files()) {
        // debAndRpm asks neither for the builds below "12.5/" nor for the lite description. The
        // slash keeps the comparison to the directory of exactly that name.
        if (file.compare(0, 5, "12.5/") != 0 && file != "12.0/deb12-lite.inf3") {
            expected.push_back(file);
        }
    }
    return expected;
}

}  // namespace

TEST_F(MirrorMode, ACopyOfTheRequestedBuildsThatARepeatedRunUpdates)
{
    RunResult r = mirror(debAndRpm);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find(deprecation), 0u) << r.err;
    EXPECT_NE(r.err.find("Updating the mirror for 12.0/deb12.inf3\n"), std::string::npos);
    EXPECT_EQ(r.out, "\n\n");  // the empty report of a successful run
    const std::vector<std::string> expected = expectedCopy(source);
    // Both lists are complete and sorted the same way, so equality rules out missing files as well
    // as extra ones, such as leftovers of a download.
    EXPECT_EQ(mirrortest::filesBelow(target), expected);
    for (const std::string& file : expected) {
        EXPECT_EQ(md5HexOfFile(target + "/" + file), md5HexOfFile(source / file)) << file;
    }
    // The second package element of a patch is not read.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "12.0/patches/files/never.php"), 0);

    // Unchanged server: no package is fetched again, everything else is.
    std::size_t mark = server.requests().size();
    r = mirror(debAndRpm);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> again = requestedSince(mark);
    // The descriptions are fetched again and still list the same checksums, so the packages
    // already in the copy are kept.
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [this](const std::string& p) { return isPackage(p); }), 0);
    for (const char* file : {"12.0/deb12.inf3", "12.0/shared/extra.inf3", "12.0/dist-rpm/headers.gz",
                             "apt/dists/bookworm/main/binary-amd64/Packages.gz", "12.0/debian/extra/Packages.gz",
                             "12.0/thirdparty-rpm/repodata/filelists.xml.gz", "12.0/patches/files/2/b.php"}) {
        // A count of exactly one also shows that no file is asked for twice within a run.
        EXPECT_EQ(std::count(again.begin(), again.end(), file), 1) << file;
    }

    // One package changes on the server: it alone is fetched again.
    sh("echo changed >> " + shellQuote(source / "12.0/dist-rpm/qcore-12.0-1.noarch.rpm"));
    // The description must be written again to carry the new checksum and size. Otherwise the
    // changed package would not match it and the run would fail, as in the test with the tampered
    // package.
    source.install("12.0/centos7.inf3");
    mark = server.requests().size();
    r = mirror(debAndRpm);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    again = requestedSince(mark);
    std::vector<std::string> packages;
    std::copy_if(again.begin(), again.end(), std::back_inserter(packages),
                 [this](const std::string& p) { return isPackage(p); });
    EXPECT_EQ(packages, std::vector<std::string>{"12.0/dist-rpm/qcore-12.0-1.noarch.rpm"});
    EXPECT_EQ(md5HexOfFile(target + "/12.0/dist-rpm/qcore-12.0-1.noarch.rpm"),
              md5HexOfFile(source / "12.0/dist-rpm/qcore-12.0-1.noarch.rpm"));

    // The copy serves as a catalog source with the same releases.
    const RunResult fromServer = runMorvane({"--show-all-releases", "--source", server.url()});
    // The copy is named as a plain directory with a trailing slash, while the run above it reads
    // the same catalog over the server.
    const RunResult fromCopy = runMorvane({"--show-all-releases", "--source", target + "/"});
    EXPECT_EQ(fromCopy.exitCode, 0) << fromCopy.err;
    EXPECT_EQ(fromCopy.out, fromServer.out);
    EXPECT_NE(fromCopy.out.find("R2"), std::string::npos) << fromCopy.out;
}

TEST_F(MirrorMode, RequestsThatMatchNoBuildCopyNothing)
{
    struct Case {
        std::vector<std::string> requests;
        const char* source;  ///< catalog file; empty: the default
        int exitCode;
        const char* line;
        const char* text;
    };
    // In the first case the build exists, but asking for it twice makes the request fail. In the
    // second a valid request stands beside an unknown release, and the valid one is not carried
    // out either. The third uses the catalog without add-ons, where the unknown release is passed
    // over and the other build is copied with exit code 0. That case must stay last, because the
    // check after the loop looks at its copy.
    const Case cases[] = {
        {{"R1", "deb12.inf3", "R1", "deb12.inf3"}, "", 1, "Unable to find build deb12.inf3 in release R1\n",
         "The specified product build is not available."},
        {{"R1", "deb12.inf3", "nosuch", "deb12.inf3"}, "", 1, "Unable to find release with ID(s) 'nosuch'\n",
         "The specified release version is not present on the server."},
        {{"nosuch", "deb12.inf3", "R1", "centos7.inf3"}, "products-noaddon.inf3", 0, "Updating the mirror for 12.0/centos7.inf3\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each case starts without a copy, so nothing from the case before can count for it.
        sh("rm -rf " + shellQuote(target));
        const std::size_t mark = server.requests().size();
        const RunResult r = mirror(c.requests, server.url() + c.source);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        // For the successful case the text is empty, and find() of an empty string gives 0, so
        // this check holds for any output.
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
        const std::vector<std::string> requested = requestedSince(mark);
        const bool anyBuild = std::any_of(requested.begin(), requested.end(), [](const std::string& path) {
            return path.compare(0, 5, "12.0/") == 0;
        });
        // A refused run may have read the catalog, but must not have asked for a file of the 12.0
        // build.
        EXPECT_EQ(anyBuild, c.exitCode == 0);
        if (c.exitCode == 0) {
            // In a catalog without add-ons, nothing reports the release nobody has.
            EXPECT_EQ(r.err.find("Unable to find release"), std::string::npos) << r.err;
        }
    }
    // The successful last case leaves its copy behind. Its metadata directory holds four files:
    // repomd.xml and the three lists it refers to.
    EXPECT_EQ(mirrortest::filesBelow(target + "/12.0/dist-rpm/repodata").size(), 4u);
}

TEST_F(MirrorMode, FaultsOfOneIndexDoNotEndTheRun)
{
    // No yum metadata for the third-party part, and a second Debian build
    // whose apt_source has two values only; both Debian builds suit the
    // add-on's Debian build, which is copied once.
    sh("rm -rf " + shellQuote(source / "12.0/thirdparty-rpm/repodata"));
    // The healthy Debian build is asked for along with the two damaged ones, so the counts below
    // can show that its files still arrive.
    const RunResult r = mirror({"R1", "deb12.inf3", "R1", "deb12-lite.inf3", "R1", "centos7.inf3"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Warnings reach the log file; the console shows level 0 only.
    const std::string log = readFile("/var/log/quarn/install/morvane3.log");
    EXPECT_NE(log.find("Warning: repomd not mirrored: "), std::string::npos);
    // This warning is expected on the console, unlike the one about repomd, which is looked up in
    // the log file.
    EXPECT_NE(r.err.find("Warning: Quarn Installer's configuration file contains a wrong reference\nto APT packages "
                         "repository. Therefore, this repository will not be mirrored.\n"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> requested = requestedSince(0);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "addons/backup-1/deb12.inf3"), 1);
    // One of the two Debian builds names a usable repository, and its index is fetched once.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "apt/dists/bookworm/main/binary-amd64/Packages.gz"), 1);
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "12.0/dist-rpm/repodata/filelists.xml.gz"), 1);
    // The file list of a part comes from its repomd.xml. With that file gone the run does not
    // guess at the names of the others.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "12.0/thirdparty-rpm/repodata/primary.xml.gz"), 0);
}

TEST_F(MirrorMode, AnAptIndexThatRepeatsAnEntryCostsOneCopyOfItsFile)
{
    // The index's first entry again a thousand times, without its checksums:
    // each copy kept would be a download of its own.
    const std::string index = "apt/dists/bookworm/main/binary-amd64/Packages.gz";
    const std::string text = sh("zcat " + shellQuote(source / index)).out;
    // Entries of a Packages file are separated by a blank line; adding 2 keeps that separator, so
    // the entry can be appended repeatedly as it is.
    std::string repeated = text.substr(0, text.find("\n\n") + 2);
    for (const char* field : {"MD5sum: ", "SHA1: ", "SHA256: "}) {
        // The leading line break ties the match to the start of a line.
        const std::string::size_type at = repeated.find(std::string("\n") + field);
        ASSERT_NE(at, std::string::npos) << field;
        // Removes the whole field line with its line break: for a break at 10 and the next one at
        // 30, 20 characters from 11 on are erased.
        repeated.erase(at + 1, repeated.find('\n', at + 1) - at);
    }
    // "Filename: " is 10 characters long, so the rest starts with the path; it is cut at the line
    // end below.
    const std::string file = repeated.substr(repeated.find("Filename: ") + 10);
    // Below the repository, as curl sends it: "apt/../12.0/..." is "12.0/...".
    const std::string named = std::filesystem::path("apt/" + file.substr(0, file.find('\n'))).lexically_normal();
    // The original text stays in front, so the entry that is kept is the one with its checksums.
    std::string hostile = text;
    for (int i = 0; i < 1000; ++i) {
        hostile += repeated;
    }
    writeFile(work / "Packages", hostile);
    sh("gzip -nc " + shellQuote(work / "Packages") + " > " + shellQuote(source / index));

    const RunResult r = mirror({"R1", "deb12.inf3"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<std::string> requested = requestedSince(0);
    // The count uses the normalised path, since the server logs the request without the "apt/../"
    // of the index.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), named), 1) << named;
    const std::string log = readFile("/var/log/quarn/install/morvane3.log");
    // The number covers the appended entries; the original one is not a repetition.
    const std::string warning = "Warning: the apt index " + index +
                                " repeats 1000 entries of a file it names earlier; the first of each is kept\n";
    EXPECT_NE(log.find(warning), std::string::npos) << warning;
    // First and last occurrence are the same, so a thousand repetitions give one warning and not
    // one each.
    EXPECT_EQ(log.find(warning), log.rfind(warning));
}

TEST_F(MirrorMode, AnAptIndexThatIsNoWholeGzipFileEndsTheRunNamingIt)
{
    const std::string index = source / "apt/dists/bookworm/main/binary-amd64/Packages.gz";
    // Read before the loop overwrites the index, because the second case is cut from the intact
    // file.
    const std::string whole = readFile(index);
    // Half a file still begins like gzip data and fails later, while plain text and an empty file
    // lack that beginning. Hence the two different reasons.
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"not compressed", "Package: quarn-core\nFilename: ../12.0/dist-deb/x.deb\n", "is not compressed with gzip"},
        {"cut short", whole.substr(0, whole.size() / 2), "is no valid gzip file"},
        {"empty", "", "is not compressed with gzip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(index, c.text);
        const RunResult r = mirror({"R1", "deb12.inf3"});
        // An unreadable apt index ends the run, whereas missing yum metadata is a warning and the
        // run goes on.
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // Both streams are searched together, so the test does not depend on which of them carries
        // the message.
        const std::string said = r.out + r.err;
        EXPECT_NE(said.find("Can't read the apt index apt/dists/bookworm/main/binary-amd64/Packages.gz"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    }
}

TEST_F(MirrorMode, ALocalSourceIsRefusedBeforeAnythingIsFetched)
{
    // mirror() is not used here because it would add a target. None is given, and the message is
    // still about the source, so that check comes first.
    const RunResult r = runMorvane({"--select-release-id", "R1", "--mirror-os", "x", "--source", source.root()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find(deprecation), 0u) << r.err;
    EXPECT_EQ(r.out, "\nERROR: Specify a remote server that you want to mirror.\n\n");
    // The server is up during the test, and its empty request list shows that nothing was tried.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MirrorMode, RemoteNamesStayInsideTheTarget)
{
    // The patch description of release R2 lies at the top of the source.
    sh("mkdir -p " + shellQuote(source / "a") + " " + shellQuote(source / "P"));
    // These two files are the targets of the harmless names below. "P/D" is not created, since
    // "P/D/../x" must be resolved by its text alone.
    writeFile(source / "a/b", "inside");
    writeFile(source / "P/x", "inside too");
    struct Case {
        const char* name;
        const char* copy;  ///< where the file lands below the target; null: refused
    };
    // "a/../../b" goes down one level and up two, so it ends above the target and is refused.
    // "P/D/../x" goes down two and up one, stays inside and is stored as "P/x". An absolute name
    // is refused as well.
    const Case cases[] = {
        {"../../etc/passwd", nullptr}, {"/etc/shadow", nullptr}, {"a/../../b", nullptr},
        {"a/./b", "a/b"},           {"P/D/../x", "P/x"},
    };
    // Taken before the runs and compared after them, to show that the system's own files keep
    // their contents.
    const std::string passwd = md5HexOfFile("/etc/passwd");
    const std::string shadow = md5HexOfFile("/etc/shadow");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sh("rm -rf " + shellQuote(work.path()) + "/*");
        // The name is put into the XML without escaping, so a new case must not contain a quote,
        // "<" or "&".
        writeFile(source / "hostile.xml", std::string("<patches><product id='quarn' version='12.5'><patch version='1'>"
                                                      "<package><file name='") +
                                              c.name + "'/></package></patch></product></patches>");
        const RunResult r = mirror({"R2", "deb12.inf3"});
        if (c.copy == nullptr) {
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            // The message must repeat the name as the server sent it, not its resolved form.
            EXPECT_NE(r.out.find(std::string("Refusing to store a downloaded file outside the target directory: ") +
                                 c.name),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_EQ(readFile(target + "/" + c.copy), readFile(source / c.copy));
        }
        // Nothing lies beside the target.
        EXPECT_EQ(mirrortest::filesBelow(work.path()).size(), mirrortest::filesBelow(target).size());
    }
    EXPECT_EQ(md5HexOfFile("/etc/passwd"), passwd);
    EXPECT_EQ(md5HexOfFile("/etc/shadow"), shadow);
}

TEST_F(MirrorMode, ADownloadThatFailsEndsTheRunAndTheNextRunCompletesTheCopy)
{
    // A package whose content does not match its checksum.
    const std::string package = "12.0/updates-rpm/qcore-12.0-2.noarch.rpm";
    const std::string good = readFile(source / package);
    // The description is left as it was, so the longer file no longer fits its listed checksum and
    // size.
    writeFile(source / package, good + "tampered");
    RunResult r = mirror(debAndRpm);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: "), std::string::npos);
    const std::string copy = readFile(target + "/" + package);
    // The tampered bytes must not stay in the copy: either there is no content or it is the good
    // one.
    EXPECT_TRUE(copy.empty() || copy == good);

    // The server loses a file halfway through the run.
    writeFile(source / package, good);
    const std::string lost = "12.0/thirdparty-rpm/libx-1.0-1.noarch.rpm";
    // The file is moved, not deleted, because the last run needs it back unchanged.
    sh("mv " + shellQuote(source / lost) + " " + shellQuote(work / "lost.rpm"));
    r = mirror(debAndRpm);
    EXPECT_EQ(r.exitCode, 1) << r.out;

    // Once it is back, a run fetches only the packages it lacks.
    sh("mv " + shellQuote(work / "lost.rpm") + " " + shellQuote(source / lost));
    // Requests of the two failed runs lie before this mark and are not counted.
    const std::size_t mark = server.requests().size();
    r = mirror(debAndRpm);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> packages;
    for (const std::string& path : requestedSince(mark)) {
        if (isPackage(path)) {
            packages.push_back(path);
        }
    }
    std::vector<std::string> missing;
    // The elements must all be std::string for the braced list to have one type, hence the
    // explicit conversions beside lost.
    for (const std::string& path : {lost, std::string("addons/backup-1/dist-deb/quarn-backup_1.0-1_all.deb"),
                                    std::string("addons/backup-1/dist-rpm/qbackup-1.0-1.noarch.rpm")}) {
        missing.push_back(path);
    }
    // The order is compared too: the lost package comes first and the add-on packages after it.
    // The other packages are not asked for again, as the earlier runs had stored them.
    EXPECT_EQ(packages, missing);
    // The two failed runs must leave no stray files behind in the finished copy.
    EXPECT_EQ(mirrortest::filesBelow(target), expectedCopy(source));
}

namespace {

/// The pid of a running child of this process whose command name is name; 0 when there is none.
pid_t childNamed(const std::string& name)
{
    DIR* proc = ::opendir("/proc");
    pid_t found = 0;
    // If /proc cannot be opened, the condition is null at once and the function returns 0.
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string pid, comm, state;
        pid_t parent = 0;
        // A stat line starts with the pid, the name in parentheses, the state and the parent's
        // pid. Entries of /proc that are no processes fail to parse or do not match. Reading stops
        // at blanks, so a name with a blank in it would not be found.
        if (stat >> pid >> comm >> state >> parent && parent == ::getpid() && comm == "(" + name + ")") {
            found = std::stoi(pid);
        }
    }
    if (proc) {
        ::closedir(proc);
    }
    return found;
}

}  // namespace

TEST_F(MirrorMode, AnInterruptDuringTheMetadataStepEndsTheRun)
{
    // The server answers the first metadata file slowly; the run is
    // interrupted while it waits.
    writeFile(work / "script.json", R"({"/12.0/dist-rpm/repodata/repomd.xml": [{"body": "<repomd/>", "delay": 20}]})");
    // A second server on the same directory, as the fixture's own one was started without a
    // script.
    LoopbackServer slow({"--root", source.root(), "--script", work / "script.json"});
    std::atomic<bool> sent(false);
    // mirror() blocks until the program has ended, so the signal has to come from another thread.
    std::thread interrupter([&] {
        // The request log is looked at again and again: nothing announces a line.
        testsupport::waitUntil("the mirror's request of repomd.xml", 300, [&] {
            const std::vector<std::string> lines = slow.requests();
            const bool waiting = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.find("/12.0/dist-rpm/repodata/repomd.xml") != std::string::npos;
            });
            // The process is looked up after the request has appeared in the log, so the signal
            // falls into the wait for the delayed answer. If no child is found yet, the next round
            // tries again.
            const pid_t installer = waiting ? childNamed("morvane") : 0;
            if (installer != 0) {
                ::kill(installer, SIGINT);
                sent = true;
            }
            // Once the signal is sent the wait ends, so the program gets a single SIGINT.
            return sent.load();
        }, std::chrono::milliseconds(50));
    });
    const RunResult r = mirror(debAndRpm, slow.url());
    // The join must come before the assertion: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the whole process.
    interrupter.join();
    ASSERT_TRUE(sent);
    // Missing metadata alone lets a run finish with 0, so the interrupt must not be taken for such
    // a failure.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Interrupted by user"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("repomd not mirrored"), std::string::npos) << r.err;
}

TEST_F(MirrorMode, APackageLargerThanItsAptIndexListsIsRefusedAndNotKept)
{
    // The index lists the first package at 10 bytes; the server sends it whole.
    const std::string index = "apt/dists/bookworm/main/binary-amd64/Packages.gz";
    std::string text = sh("zcat " + shellQuote(source / index)).out;
    // The line break in front keeps "Installed-Size: " from matching.
    const std::string::size_type size = text.find("\nSize: ");
    ASSERT_NE(size, std::string::npos);
    // "\nSize: " has 7 characters. With the match at 100 and the line end at 111, the 4 digits
    // from 107 on are replaced by "10". The package and its checksums in the index stay as they
    // are.
    text.replace(size + 7, text.find('\n', size + 1) - size - 7, "10");
    // The first Filename belongs to the same entry as the first Size, so this is the package that
    // must be refused.
    const std::string file = text.substr(text.find("Filename: ") + 10);
    writeFile(work / "Packages", text);
    sh("gzip -nc " + shellQuote(work / "Packages") + " > " + shellQuote(source / index));

    const RunResult r = mirror({"R1", "deb12.inf3"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("the file is larger than the 10 bytes listed for it"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(file.substr(0, file.find('\n'))), std::string::npos) << r.out;
    // A refused download must not leave its temporary file in the copy.
    EXPECT_EQ(sh("find " + shellQuote(target) + " -name '*.tmp'").out, "");
}
