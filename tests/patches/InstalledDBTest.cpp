// The database of applied patches in ~/.morvane/microupdates.xml and its
// one-line summary, read and written at their real paths inside the sandbox.

#include "common/error.h"
#include "common/tinybind.h"
#include "PatchTestSupport.h"
#include "support/LogCapture.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <regex>
#include <string>

using patchtest::dbPath;
using patchtest::summaryPath;
using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;

namespace {

// Checks the stored record of applied patches by changing the MUInstalledDB instance in memory,
// flushing it and comparing the two files left on disk with expected text. Cases about loading
// write the XML first, because the content counts when instance() is next asked to build the
// object. That instance is shared by the whole process, so a case that wants to see what was
// really stored calls discardInstance before it asks again. Other cases disturb the save on
// purpose, with a full disk, a killed child or a file where the directory belongs, and look at
// what remains.
class InstalledDB : public patchtest::PatchTest {};

// The timestamp is built from the number, so patch 4 carries "ts-4" and a stored timestamp shows
// which patch it came from; a number with a release, such as 5-1, gives "ts-5-1".
std::shared_ptr<MUPatch> patch(const std::string& product, const std::string& version, const std::string& number)
{
    return std::make_shared<MUPatch>(product, version, number, "ts-" + number, false, false, "");
}

// lstat does not follow links, so a link to nothing counts as existing too. A lookup that fails
// gives false, whatever the reason.
bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

/// The file with every time of this decade on written as "NOW".
std::string withNow(const std::string& text)
{
    // The quotes belong to the pattern, so it matches whole attribute values. A loaded time such
    // as "20141107T153012" has 1 as its third digit, does not match and stays as it is for the
    // comparison.
    return std::regex_replace(text, std::regex("\"20[2-9][0-9]{5}T[0-9]{6}\""), "\"NOW\"");
}

}  // namespace

TEST_F(InstalledDB, NothingAddedWritesNothing)
{
    // With no change made, the flush must not create so much as an empty database.
    MUInstalledDB::instance().flush();
    EXPECT_FALSE(exists(dbPath));
    EXPECT_FALSE(exists(summaryPath));
}

TEST_F(InstalledDB, NewProductWritesTheGoldenFileAndAnEmptySummary)
{
    MUInstalledDB& db = MUInstalledDB::instance();
    // A product without a patch is already a change worth storing, so the flush below has
    // something to write.
    db.ensureProduct("quarn", "12.0");
    EXPECT_TRUE(db.isChanged());
    db.flush();
    EXPECT_FALSE(db.isChanged());
    // The times of this run are masked on the written side, so the golden file has to hold NOW in
    // their place.
    EXPECT_EQ(withNow(readFile(dbPath)), readFile(std::string(MORVANE_TEST_DIR) + "/patches/data/new-product.xml"));
    EXPECT_TRUE(exists(summaryPath));
    // The summary lists applied patches, and this product has none: the file is created, with
    // nothing in it.
    EXPECT_EQ(readFile(summaryPath), "");
    // The database keeps the mode mkstemp gave it.
    struct stat st;
    ASSERT_EQ(::stat(dbPath, &st), 0);
    // The mask drops the file type and keeps the permissions together with the setuid, setgid and
    // sticky bits, so an extra bit would show as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(InstalledDB, EveryProductVersionKeepsOnlyItsLastPatch)
{
    MUInstalledDB& db = MUInstalledDB::instance();
    db.setInstalled(*patch("quarn", "12.0", "3"));
    db.setInstalled(*patch("quarn", "12.0", "4"));
    db.setInstalled(*patch("other", "1.0", "2"));
    // Patch 4 took the place of patch 3 under the same product version: three calls leave two
    // entries, and quarn's holds one patch.
    ASSERT_EQ(db.entries().size(), 2u);
    ASSERT_EQ(db.entries().front().patches.size(), 1u);
    EXPECT_EQ(db.lastPatch("quarn", "12.0")->version.toString(), "4");
    EXPECT_EQ(db.lastPatch("quarn", "12.0")->timestamp, "ts-4");
    db.flush();
    const std::string file = readFile(dbPath);
    EXPECT_EQ(file.find("version=\"3\""), std::string::npos) << file;
    // The searched text ends at the opening quote of installed-at, because the value after it is
    // the time of the run.
    EXPECT_NE(file.find("<patch version=\"4\" timestamp=\"ts-4\" installed-at=\""), std::string::npos) << file;
    // One item per product as id-version-patch, separated by a space, with no newline at the end;
    // quarn was added first and comes first.
    EXPECT_EQ(readFile(summaryPath), "quarn-12.0-4 other-1.0-2");

    // The superseded patch counts as covered, but not as installed; another
    // version of the product knows nothing of it.
    EXPECT_TRUE(db.isInstalledOrSuperseded(patch("quarn", "12.0", "3")));
    EXPECT_FALSE(db.isInstalled(patch("quarn", "12.0", "3")));
    EXPECT_TRUE(db.isInstalled(patch("quarn", "12.0", "4")));
    EXPECT_FALSE(db.isInstalledOrSuperseded(patch("quarn", "12.5", "3")));
    // Covered means at or below the recorded patch: 3 lies under 4, while 5 lies above it.
    EXPECT_FALSE(db.isInstalledOrSuperseded(patch("quarn", "12.0", "5")));
}

TEST_F(InstalledDB, OnlyTheHighestVersionOfAProductIsWritten)
{
    MUInstalledDB& db = MUInstalledDB::instance();
    db.setInstalled(*patch("quarn", "12.5", "1"));
    db.setInstalled(*patch("quarn", "12.0", "7"));
    // The versions have to be compared as numbers: compared as text, 9.10 would rank above 12.5
    // and be the one written.
    db.ensureProduct("quarn", "9.10");
    db.flush();
    const std::string file = readFile(dbPath);
    EXPECT_EQ(file.find("version=\"12.0\""), std::string::npos) << file;
    EXPECT_EQ(file.find("version=\"9.10\""), std::string::npos) << file;
    EXPECT_NE(file.find("<product id=\"quarn\" version=\"12.5\""), std::string::npos) << file;
    // Patch 7 of 12.0 is the higher patch number, but the product version decides which entry is
    // stored.
    EXPECT_EQ(readFile(summaryPath), "quarn-12.5-1");
    // The older entries stay in memory until the process ends.
    EXPECT_EQ(db.lastPatch("quarn", "12.0")->version.toString(), "7");
}

TEST_F(InstalledDB, LoadedValuesAreWrittenBackUnchanged)
{
    // A product without installed-at, an unparsable patch time, an element
    // of another name and a second element for the same product version.
    sh("mkdir -p /root/.morvane");
    writeFile(dbPath, "<?xml version=\"1.0\"?>\n<patches><product id=\"quarn\" version=\"12.0\">"
                      "<patch version=\"2:3\" timestamp=\"1415370000\" installed-at=\"yesterday\"/><note/></product>"
                      "<other/><product id=\"quarn\" version=\"12.0\" installed-at=\"20141107T153012\">"
                      "<patch version=\"4\" timestamp=\"\" installed-at=\"20141108T010203\"/></product></patches>");
    MUInstalledDB& db = MUInstalledDB::instance();
    // Both product elements name quarn 12.0, so they merge into one entry that holds the patches
    // of both.
    ASSERT_EQ(db.entries().size(), 1u);
    EXPECT_EQ(db.entries().front().patches.size(), 2u);  // loading trims nothing
    // The first element has no installed-at, and the time on the second one does not fill the gap.
    EXPECT_TRUE(db.installedAt("quarn", "12.0").is_not_a_date_time());
    EXPECT_FALSE(db.isChanged());
    // Loading marks no change, so an unrelated product is added to make the flush write the loaded
    // values out again.
    db.ensureProduct("added", "1");
    db.flush();
    EXPECT_EQ(withNow(readFile(dbPath)),
              readFile(std::string(MORVANE_TEST_DIR) + "/patches/data/written-back.xml"));
    // Both loaded patches are listed, the first with its "2:" prefix; the added product has no
    // patch and contributes nothing.
    EXPECT_EQ(readFile(summaryPath), "quarn-12.0-2:3 quarn-12.0-4");
}

TEST_F(InstalledDB, AReleasePartSurvivesAReload)
{
    MUInstalledDB::instance().setInstalled(*patch("quarn", "12.0", "5-1"));
    MUInstalledDB::instance().flush();
    const std::string file = readFile(dbPath);
    // The number 5-1 is split when it is written, into version 5 and release 1, while the
    // timestamp keeps the text it was given.
    EXPECT_TRUE(std::regex_search(file, std::regex("<patch version=\"5\" timestamp=\"ts-5-1\" "
                                                   "installed-at=\"[0-9]{8}T[0-9]{6}\" release=\"1\" />")))
        << file;
    EXPECT_EQ(readFile(summaryPath), "quarn-12.0-5");

    // Makes the next instance() read the file, so the checks below see what was stored and not
    // what memory still held.
    MUInstalledDB::discardInstance();
    MUInstalledDB& db = MUInstalledDB::instance();
    EXPECT_TRUE(db.isInstalled(patch("quarn", "12.0", "5-1")));
    EXPECT_TRUE(db.isInstalledOrSuperseded(patch("quarn", "12.0", "5-1")));
    // The release counts in the comparison: 5-2 lies above 5-1, though both are shown as 5.
    EXPECT_FALSE(db.isInstalled(patch("quarn", "12.0", "5-2")));
    EXPECT_FALSE(db.isInstalledOrSuperseded(patch("quarn", "12.0", "5-2")));
    // What the listings print stays the version without its release.
    std::string shown;
    boost::posix_time::ptime when;
    ASSERT_TRUE(db.lastPatch("quarn", "12.0", shown, when));
    EXPECT_EQ(shown, "5");
    // is_special is true for not_a_date_time and for the infinities, so this asks for a real time
    // read from the file.
    EXPECT_FALSE(when.is_special());
}

TEST_F(InstalledDB, AnUnreadableFileIsReportedOnEveryUse)
{
    // Here expected is a part of the message that must appear. Two exception types can report a
    // file, and each handler puts its own prefix before the text.
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"this is no XML", ""},
        {"", ""},
        {"<?xml version=\"1.0\"?>\n<updates/>", "Root element name not match"},
        {"<patches><product id=\"q\" version=\"1\"><patch version=\"\"/></product></patches>", ""},
    };
    sh("mkdir -p /root/.morvane");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        writeFile(dbPath, c.content);
        // The second attempt shows that a failed load leaves no half-built instance behind:
        // instance() has to read the file and throw again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string message;
            try {
                MUInstalledDB::instance();
                ADD_FAILURE() << "the file was accepted";
            } catch (const tinybind::err& e) {
                message = "xml: " + e.message;
            } catch (const error& e) {
                message = "error: " + e.text();
            }
            // Both handlers add a prefix, so the message stays empty just when neither of them
            // ran.
            EXPECT_FALSE(message.empty());
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        }
    }
    // Once the file is mended, the next use reads it.
    writeFile(dbPath, "<patches><product id=\"q\" version=\"1\"><patch version=\"2\"/></product></patches>");
    EXPECT_EQ(MUInstalledDB::instance().lastPatch("q", "1")->version.toString(), "2");
}

TEST_F(InstalledDB, AFullDiskFailsTheSaveAndTheNextFlushTriesAgain)
{
    testsupport::Mounted full = testsupport::Mounted::tmpfs("/root/.morvane", "size=16k");
    ASSERT_TRUE(full.ok()) << full.failure();
    // dd asks for 64 KiB on a 16 KiB mount and stops when the space is used up, which leaves none
    // for the database.
    sh("dd if=/dev/zero of=/root/.morvane/filler bs=1k count=64 2>/dev/null");
    MUInstalledDB& db = MUInstalledDB::instance();
    db.setInstalled(*patch("quarn", "12.0", "3"));
    const error e = testsupport::caughtError([&] { db.flush(); });
    testsupport::expectAttributes(e, 4, 2, 2, 2);
    // The message names the temporary file, mudb with six characters, because the content goes
    // there before it gets the database's name.
    EXPECT_TRUE(std::regex_search(e.text(), std::regex("^Can't store installed patches DB to XML file "
                                                       "/root/\\.morvane/mudb[A-Za-z0-9]{6}\n")))
        << e.text();
    // The change has to stay marked, or the second flush would find nothing to do.
    EXPECT_TRUE(db.isChanged());
    EXPECT_FALSE(exists(dbPath));
    // The summary was written first and already tells of the patch.
    EXPECT_EQ(readFile(summaryPath), "quarn-12.0-3");

    // Frees the space, from the filler as well as from a temporary file the failed save may have
    // left.
    sh("rm -f /root/.morvane/filler /root/.morvane/mudb*");
    db.flush();
    EXPECT_FALSE(db.isChanged());
    EXPECT_NE(readFile(dbPath).find("<patch version=\"3\""), std::string::npos);
}

TEST_F(InstalledDB, ARunKilledWhileItWritesLeavesTheStoredFilesWhole)
{
    MUInstalledDB& db = MUInstalledDB::instance();
    db.setInstalled(*patch("quarn", "12.0", "3"));
    db.flush();
    const std::string dbBefore = readFile(dbPath);
    ASSERT_EQ(readFile(summaryPath), "quarn-12.0-3");
    // Patch 4 is in memory alone when the process forks, so parent and child each hold it as a
    // pending change.
    db.setInstalled(*patch("quarn", "12.0", "4"));
    // A child whose first byte written to any file kills it (SIGXFSZ): the
    // kill lands between opening a stored file and writing it, each time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With a limit of zero, a write that would extend a file raises SIGXFSZ, which by default
        // ends the process. The limit is set after the fork and so binds the child alone.
        const struct rlimit none = {0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        // An exception must not leave the child's branch, or a second copy of the test run would
        // carry on. Reaching _exit means no signal came, which the status check reports.
        try {
            db.flush();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(readFile(summaryPath), "quarn-12.0-3");
    EXPECT_EQ(readFile(dbPath), dbBefore);
    struct stat st;
    ASSERT_EQ(::stat(summaryPath, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The next run stores them anew.
    db.flush();
    // The child changed its own copy of the memory, so the parent's instance still had patch 4 to
    // store.
    EXPECT_EQ(readFile(summaryPath), "quarn-12.0-4");
    EXPECT_NE(readFile(dbPath).find("<patch version=\"4\""), std::string::npos);
}

TEST_F(InstalledDB, TheSummaryKeepsTheModeItHad)
{
    MUInstalledDB& db = MUInstalledDB::instance();
    // 0 for a summary that is not there yet.
    int number = 1;
    for (const mode_t before : {mode_t(0), mode_t(0600), mode_t(0640), mode_t(0644), mode_t(0444)}) {
        // Each round needs a new patch, or the flush would have no change to write; the five
        // rounds store patches 2 to 6.
        ++number;
        SCOPED_TRACE(before);
        ::unlink(summaryPath);
        if (before != 0) {
            writeFile(summaryPath, "quarn-12.0-1");
            // chmod sets the exact mode, whatever the umask took away when the file was created.
            ASSERT_EQ(::chmod(summaryPath, before), 0);
        }
        db.setInstalled(*patch("quarn", "12.0", std::to_string(number)));
        db.flush();
        EXPECT_EQ(readFile(summaryPath), "quarn-12.0-" + std::to_string(number));
        struct stat st;
        ASSERT_EQ(::stat(summaryPath, &st), 0);
        // A new summary gets 0644. One that was there keeps its mode, even 0444, which does not
        // stop its content from being renewed.
        EXPECT_EQ(st.st_mode & 07777, before == 0 ? 0644u : before);
    }
}

TEST_F(InstalledDB, AHomeEntryThatIsAFileStopsTheSaveWithALoggedError)
{
    // The path exists but is a regular file, so nothing can be created below it.
    writeFile("/root/.morvane", "not a directory");
    testsupport::LogCapture log(0);
    MUInstalledDB& db = MUInstalledDB::instance();
    db.ensureProduct("quarn", "12.0");
    db.flush();
    EXPECT_NE(log.text().find("ERROR: path /root/.morvane exists, but it is not directory"), std::string::npos)
        << log.text();
    // Unlike the full disk, this raises no exception: the error goes to the log, and the change no
    // longer counts as pending.
    EXPECT_FALSE(db.isChanged());
    EXPECT_EQ(readFile("/root/.morvane"), "not a directory");
    EXPECT_FALSE(exists(summaryPath));
}
