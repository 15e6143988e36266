// Patches applied item by item: shell items judged by their error output,
// the summary line, the record in the database, the security contexts of
// the replaced files and the ways a patch stops.

#include "common/Termination.h"
#include "common/error.h"
#include "common/Md5.h"
#include "packages/FileFetcher.h"
#include "PatchTestSupport.h"
#include "patches/MUEntityFile.h"
#include "support/LogCapture.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using testsupport::readFile;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Each test gets a fresh fixture, so file numbering restarts at f1, while patchedFiles and the
// database object are process-wide and are reset by the base class around every test. Items made
// here share one progress counter, which is how a test can read the steps of a whole patch from
// it.
class PatchApply : public patchtest::PatchFileTest {
protected:
    /// A file item that replaces target with the given content, served from
    /// the local source directory.
    std::shared_ptr<MUEntityFile> fileItem(const std::string& target, const std::string& content,
                                           bool createNew = false)
    {
        // Only file items advance the number; shell items don't. The fourth fileItem call in a
        // test therefore reads from "f4", a name the expected error text relies on.
        const std::string name = "f" + std::to_string(++files);
        writeFile(source / name, content);
        // The digest comes from the same string that was just written, so the source always
        // matches what the item expects and a test fails for its own reason, not for a checksum.
        return std::make_shared<MUEntityFile>(&fetcher, name, target, md5HexOfData(content), createNew, progress,
                                              downloads);
    }
    std::shared_ptr<MUEntityCmd> command(const std::string& text)
    {
        return std::make_shared<MUEntityCmd>(text, progress);
    }
    // Runs the three passes in order over the whole patch. Tests that expect apply to throw call
    // the passes themselves, so that an error from check or prepare isn't taken for the expected
    // one.
    static void runPasses(MUPatch& patch)
    {
        patch.check();
        patch.prepare();
        patch.apply();
    }

    int files = 0;
};

}  // namespace

TEST_F(PatchApply, AShellItemThatWritesToStandardErrorCountsAsFailedAndThePatchIsRecorded)
{
    MUPatch patch("quarn", "12.0", "3", "t", false, false, "");
    // The two items cross exit code and error output: the first exits 0 but writes to standard
    // error and fails, the second exits 3 with a silent standard error and is applied. The exit
    // code alone decides nothing here.
    patch.addEntity(command("echo warning >&2; exit 0"));
    patch.addEntity(command("echo fine; exit 3"));
    testsupport::LogCapture log(1);
    runPasses(patch);
    EXPECT_EQ(log.text(), "Patch quarn-12.0~patch3 installation summary: 1 items applied, 0 items skipped, "
                          "1 items failed.\n");
    EXPECT_EQ(patch.getItems()[0]->status, MUEntity::FAILED);
    EXPECT_EQ(patch.getItems()[1]->status, MUEntity::APPLIED);
    // A failed shell item neither throws nor stops the patch, so the record is made and the second
    // item still runs.
    ASSERT_NE(MUInstalledDB::instance().lastPatch("quarn", "12.0"), nullptr);
    // The failed item counts as a finished step too, giving 2 of 2.
    EXPECT_EQ(progress->current, 2u);
    EXPECT_EQ(progress->total, 2u);
}

TEST_F(PatchApply, AnEmptyPatchIsRecordedWithAnEmptySummary)
{
    MUPatch patch("quarn", "12.0", "1-2", "t", false, false, "");
    testsupport::LogCapture log(1);
    runPasses(patch);
    EXPECT_EQ(log.text(), "Patch quarn-12.0~patch1-2 installation summary: 0 items applied, 0 items skipped, "
                          "0 items failed.\n");
    // Even without items, recording the patch changes the database.
    EXPECT_TRUE(MUInstalledDB::instance().isChanged());
}

TEST_F(PatchApply, AnItemThatFailsPutsBackTheFilesOfTheItemsBeforeIt)
{
    patchtest::installRestoreconStandIn();
    // The setup covers a regular file with an unusual mode, a symbolic link to that file and a
    // file whose directory is about to become read-only. It has to be written before the mount
    // below, which would refuse it.
    sh("mkdir -p /opt/qtest/app /opt/qtest/locked && echo old > /opt/qtest/app/a.php && "
       "chmod 640 /opt/qtest/app/a.php && ln -s a.php /opt/qtest/app/link && echo old > /opt/qtest/locked/b.php");
    const testsupport::Mounted readOnly = testsupport::Mounted::readOnly("/opt/qtest/locked");
    ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
    // The listing holds names, modes, sizes and link targets, hidden entries included, so a
    // forgotten backup or temporary file would show up. The empty time style leaves out
    // timestamps, which putting a file back may change.
    const std::string before = sh("ls -lA --time-style=+ /opt/qtest/app").out;
    MUPatch patch("quarn", "12.0", "4", "t", false, false, "");
    patch.addEntity(fileItem("/opt/qtest/app/a.php", "new a\n"));
    // The target is a link to the file replaced by the previous item. Rolling back has to bring
    // back the link itself, not a regular file in its place.
    patch.addEntity(fileItem("/opt/qtest/app/link", "new link\n"));
    // This file doesn't exist beforehand, so undoing the item means deleting it.
    patch.addEntity(fileItem("/opt/qtest/app/c.php", "new c\n", true));
    patch.addEntity(fileItem("/opt/qtest/locked/b.php", "new b\n"));
    patch.addEntity(command("touch /tmp/third-ran"));
    patch.check();
    patch.prepare();
    // Check and prepare get past the read-only directory; the failure shows only in apply, when
    // three items have already changed the disk.
    const error e = testsupport::caughtError([&] { patch.apply(); });
    testsupport::expectAttributes(e, 4, 2, 2, 2);
    // The text runs from the outside in: the patch, the item with its target and source, the
    // system's reason, then what happens next.
    EXPECT_EQ(e.text(), "can't apply patch quarn-12.0~patch4\n"
                        "can't replace /opt/qtest/locked/b.php with " + source / "f4" + "\n"
                        "Can't generate unique file name with mkstemp: Read-only file system\n"
                        "Patch quarn-12.0~patch4 was not applied; the next run of the installer applies it again.\n");
    // The replaced file, the link and their modes are back, the created file is gone, and nothing else stays.
    EXPECT_EQ(readFile("/opt/qtest/app/a.php"), "old\n");
    EXPECT_EQ(sh("ls -lA --time-style=+ /opt/qtest/app").out, before);
    EXPECT_EQ(readFile("/opt/qtest/locked/b.php"), "old\n");
    EXPECT_EQ(patch.getItems()[3]->status, MUEntity::FAILED);
    // The item after the failing one must not run, and its marker file would prove that it did.
    EXPECT_NE(sh("test -e /tmp/third-ran").exitCode, 0);
    // What was put back is what was there: no context to restore.
    EXPECT_FALSE(testsupport::waitForFile("/tmp/restorecon.log", 0));
    // The paths of the three replaced files must leave the shared list as well, or a later patch
    // would handle them as its own.
    EXPECT_TRUE(patchedFiles.empty());
    EXPECT_EQ(MUInstalledDB::instance().lastPatch("quarn", "12.0"), nullptr);
    EXPECT_FALSE(MUInstalledDB::instance().isChanged());
}

TEST_F(PatchApply, EveryPatchRestoresOnlyTheFilesItReplaced)
{
    patchtest::installRestoreconStandIn();
    sh("mkdir -p /opt/qtest/app && echo 1 > /opt/qtest/app/one && echo 2 > /opt/qtest/app/two");
    MUPatch first("quarn", "12.0", "1", "t", false, false, "");
    first.addEntity(fileItem("/opt/qtest/app/one", "one"));
    MUPatch second("quarn", "12.0", "2", "t", false, false, "");
    second.addEntity(command("true"));
    second.addEntity(fileItem("/opt/qtest/app/two", "two"));
    testsupport::LogCapture log(2);
    runPasses(first);
    runPasses(second);
    EXPECT_EQ(readFile("/tmp/restorecon.log"),
              "args:-i -f -\n/opt/qtest/app/one\n--\nargs:-i -f -\n/opt/qtest/app/two\n--\n");
    EXPECT_NE(log.text().find("Restoring SELinux security context for patched files\n"), std::string::npos);
    EXPECT_EQ(MUInstalledDB::instance().lastPatch("quarn", "12.0")->version.toString(), "2");
}

TEST_F(PatchApply, WithoutRestoreconTheListIsStillEmptied)
{
    sh("mkdir -p /opt/qtest/app && echo 1 > /opt/qtest/app/one");
    MUPatch patch("quarn", "12.0", "1", "t", false, false, "");
    patch.addEntity(fileItem("/opt/qtest/app/one", "one"));
    testsupport::LogCapture log(3);
    runPasses(patch);
    EXPECT_EQ(readFile("/opt/qtest/app/one"), "one");
    EXPECT_TRUE(patchedFiles.empty());
    EXPECT_EQ(log.text().find("Restoring SELinux"), std::string::npos);
}

TEST_F(PatchApply, TheFileLineShowsTheStepOfAllSteps)
{
    sh("mkdir -p /opt/qtest/app && echo old > /opt/qtest/app/a.php");
    auto renderer = makePatchingProgressRenderer();
    renderer->attach(progress);
    // From 2 and 11, the line written during apply reads "3 of 12".
    progress->set(2, 11);
    auto item = fileItem("/opt/qtest/app/a.php", "<?php new");
    item->check();
    item->prepare();
    testsupport::LogCapture log(0);
    item->apply();
    EXPECT_NE(log.text().find("Patching file (3 of 12) /opt/qtest/app/a.php"), std::string::npos) << log.text();
    EXPECT_EQ(item->status, MUEntity::APPLIED);
}

namespace {

void onInterrupt(int signalNumber)
{
    requestTermination(signalNumber);
}

}  // namespace

TEST_F(PatchApply, AnInterruptEndsAShellItemThatNeverEnds)
{
    // Zeroed flags leave SA_RESTART unset, so a blocking call hit by the signal can return early
    // instead of being resumed. The handler must be in place before the thread starts, since the
    // default action of SIGINT would end the test process.
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    struct sigaction saved;
    ASSERT_EQ(::sigaction(SIGINT, &action, &saved), 0);
    resetTermination();

    MUPatch patch("quarn", "12.0", "9", "t", false, false, "");
    // The shell stores the process id of its background sleep and then waits for it, so the item
    // can't finish by itself. The file serves both as the sign that the command is running and as
    // the id checked at the end.
    patch.addEntity(command("sleep infinity & echo $! > /tmp/sleeper; wait"));
    patch.check();
    patch.prepare();
    // A second thread has to send the signal because apply blocks this one.
    std::thread interrupter([] {
        // Interrupt once the item's command is under way.
        testsupport::waitUntil("the item's background process", 30, [] { return !readFile("/tmp/sleeper").empty(); },
                               std::chrono::milliseconds(10));
        ::kill(::getpid(), SIGINT);
    });
    const error e = testsupport::caughtError([&] { patch.apply(); });
    // Joining comes before the saved action is restored; otherwise the signal could still arrive
    // under the old action.
    interrupter.join();
    ::sigaction(SIGINT, &saved, nullptr);
    // Clears the request left by the handler, so that later tests in this process don't start out
    // interrupted.
    resetTermination();

    EXPECT_EQ(e.text(), "can't apply patch quarn-12.0~patch9\nInterrupted by user\n");
    EXPECT_EQ(MUInstalledDB::instance().lastPatch("quarn", "12.0"), nullptr);
    // The sleep is a child of the item's shell, so its end shows that the interrupt reached
    // further than the shell itself.
    const pid_t sleeper = std::stoi(readFile("/tmp/sleeper"));
    // A process that ended but is not reaped yet counts as gone.
    EXPECT_TRUE(testsupport::waitForEnd(sleeper, 30, "the item's background process to end"));
}
