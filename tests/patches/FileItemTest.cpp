// File items: which targets they act on, the mode, owner and group of the
// new file (over real users and groups of the host, so the password
// database is never touched), checksums and the atomic replacement.

#include "common/Md5.h"
#include "common/error.h"
#include "packages/FileFetcher.h"
#include "support/LoopbackServer.h"
#include "PatchTestSupport.h"
#include "patches/MUEntityFile.h"
#include "support/LogCapture.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using testsupport::readFile;
using testsupport::sh;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The name must exist on the host: getpwnam returns null for an unknown one and the result is used
// unchecked.
uid_t uidOf(const std::string& name)
{
    return ::getpwnam(name.c_str())->pw_uid;
}

// As with uidOf, the group must exist, because getgrnam gives null for an unknown name.
gid_t gidOf(const std::string& name)
{
    return ::getgrnam(name.c_str())->gr_gid;
}

class FileItem : public patchtest::PatchFileTest {
protected:
    // The checksum is taken from the same content that is written to the source, so these items
    // pass verification. Each call overwrites the one source file called new, so an item must be
    // prepared before another is made with different content.
    std::shared_ptr<MUEntityFile> item(const std::string& target, const std::string& content, bool createNew = false)
    {
        writeFile(source / "new", content);
        return std::make_shared<MUEntityFile>(&fetcher, "new", target, md5HexOfData(content), createNew, progress,
                                              downloads);
    }
};

}  // namespace

// Without a user or group the new file takes over those of the old one, and its mode is the old
// mode with toSet added and toClear removed. Each row runs a full check, prepare and apply over a
// target made for it.
TEST_F(FileItem, ModeOwnerAndGroupOfTheNewFile)
{
    struct Case {
        const char* what;
        mode_t mode;
        const char* owner;
        const char* group;
        bool throughLink;
        const char* user;
        const char* groupName;
        mode_t toSet;
        mode_t toClear;
        mode_t wantMode;
        const char* wantOwner;
        const char* wantGroup;
    };
    // The wanted modes follow from the masks: 0644 without 04 is 0640, 0644 with 0100 is 0744, and
    // 0755 with 06000 and without 01 is 06754. An empty user or group name means that the old one
    // is kept.
    const Case cases[] = {
        {"kept", 0640, "nobody", "daemon", false, "", "", 0, 0, 0640, "nobody", "daemon"},
        {"others may not read", 0644, "root", "root", false, "", "", 0, 04, 0640, "root", "root"},
        {"user may execute", 0644, "root", "root", false, "", "", 0100, 0, 0744, "root", "root"},
        {"set-id and sticky bits", 0755, "root", "root", false, "", "", 06000, 01, 06754, "root", "root"},
        {"group alone", 0644, "nobody", "root", false, "", "bin", 0, 0, 0644, "nobody", "bin"},
        {"user and group", 0600, "root", "root", false, "daemon", "bin", 0, 0, 0600, "daemon", "bin"},
        {"link to the real file", 0640, "root", "bin", true, "", "", 0, 0, 0640, "root", "bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = app / "target";
        // In the link case the mode and owner are set on the real file and the target is a link to
        // it, so the values expected later can come only from following the link.
        const std::string real = c.throughLink ? app / "real" : target;
        writeFile(real, "old");
        ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(real.c_str(), uidOf(c.owner), gidOf(c.group)), 0);
        if (c.throughLink) {
            ASSERT_EQ(::symlink(real.c_str(), target.c_str()), 0);
        }
        auto file = item(target, "new content");
        // Permissions have to be set before check, because that is the step that looks up the user
        // and group names.
        file->setPermissions(c.user, c.groupName, c.toSet, c.toClear);
        file->check();
        file->prepare();
        file->apply();
        EXPECT_EQ(file->status, MUEntity::APPLIED);

        struct stat st;
        // lstat does not follow links, so a link left at the target would fail the regular file
        // test. The replacement takes the place of the link itself.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 drops the file type bits and keeps the set-id and sticky bits along with
        // the permissions.
        EXPECT_EQ(st.st_mode & 07777, c.wantMode) << std::oct << (st.st_mode & 07777);
        EXPECT_EQ(st.st_uid, uidOf(c.wantOwner));
        EXPECT_EQ(st.st_gid, gidOf(c.wantGroup));
        EXPECT_EQ(readFile(target), "new content");
        if (c.throughLink) {
            // The file behind the link lends its mode and owner but must keep its content.
            EXPECT_EQ(readFile(real), "old");
        }
        ASSERT_EQ(patchedFiles.size(), 1u);
        EXPECT_EQ(patchedFiles.front(), target);
        // The list belongs to the fixture and grows with each applied item, so it is emptied to
        // let the next row expect exactly one entry.
        patchedFiles.clear();
        // Both paths are removed so that the next row starts with new files; symlink would also
        // fail on a target that already exists.
        sh("rm -f " + target + " " + real);
    }
}

TEST_F(FileItem, ANewFileWithoutPermissionsIsAPlainFileOfTheRunningUser)
{
    // The last argument allows creation, without which an item whose target is missing is skipped.
    auto file = item(app / "added.php", "<?php", true);
    file->check();
    file->prepare();
    file->apply();
    struct stat st;
    ASSERT_EQ(::stat((app / "added.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // One applied item counts as one download and as one finished step of the progress.
    EXPECT_EQ(downloads->total, 1u);
    EXPECT_EQ(progress->total, 1u);
    EXPECT_EQ(progress->current, 1u);
}

// Two reasons for skipping are covered: a file to be created whose directory is missing, and a
// file to be replaced that is not there. Neither is an error, so the patch runs through all three
// steps and counts them in its summary.
TEST_F(FileItem, ItemsWithNothingToDoAreSkippedWithoutADownload)
{
    // No download may happen: the source holds nothing for these items.
    MUPatch patch("quarn", "12.0", "2", "t", false, false, "");
    auto missingDirectory = std::make_shared<MUEntityFile>(&fetcher, "absent", app / "no/such/dir/x.php",
                                                           std::string(32, '0'), true, progress, downloads);
    auto missingTarget = std::make_shared<MUEntityFile>(&fetcher, "absent", app / "gone.php", std::string(32, '0'),
                                                        false, progress, downloads);
    patch.addEntity(missingDirectory);
    patch.addEntity(missingTarget);
    testsupport::LogCapture log(2);
    patch.check();
    patch.prepare();
    patch.apply();
    EXPECT_EQ(missingDirectory->status, MUEntity::SKIPPED);
    EXPECT_EQ(missingTarget->status, MUEntity::SKIPPED);
    // Skipped items must not enter the totals either, or the progress could not reach its end.
    EXPECT_EQ(downloads->total, 0u);
    EXPECT_EQ(progress->total, 0u);
    const std::string text = log.text();
    // The division sign joins paths and binds tighter than the plus, so the path is complete
    // before the quotes are put around it.
    EXPECT_NE(text.find("Skip '" + app / "no/such/dir/x.php" + "' creation, directory does not exist\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Skip '" + app / "gone.php" + "' replacement, it does not exist\n"), std::string::npos);
    EXPECT_NE(text.find("Skipping file " + app / "gone.php" + "\n"), std::string::npos);
    EXPECT_NE(text.find("installation summary: 0 items applied, 2 items skipped, 0 items failed."),
              std::string::npos);
}

// The target exists, so the item is not skipped and the name lookup is reached. The error must
// come from check, before a download is counted.
TEST_F(FileItem, AnUnknownUserOrGroupFailsTheCheckOfThePatch)
{
    writeFile(app / "target", "old");
    struct Case {
        const char* user;
        const char* group;
        const char* text;
    };
    const Case cases[] = {
        {"nosuchuser", "", "User named 'nosuchuser' does not exist on this system."},
        {"", "nosuchgroup", "Group named 'nosuchgroup' does not exist on this system."},
    };
    for (const Case& c : cases) {
        MUPatch patch("quarn", "12.0", "2", "t", false, false, "");
        auto file = std::make_shared<MUEntityFile>(&fetcher, "absent", app / "target", std::string(32, '0'), false,
                                                   progress, downloads);
        file->setPermissions(c.user, c.group, 0, 0);
        patch.addEntity(file);
        const error e = testsupport::caughtError([&] { patch.check(); });
        testsupport::expectAttributes(e, 4, 2, 2, 2);
        // The text goes from the outside in: the step and patch, then the item with its source and
        // target, then the cause, and last what happens on the next run.
        EXPECT_EQ(e.text(), "error during check patch quarn-12.0~patch2\nfile " + source / "absent" + " for " +
                                app / "target" + "\n" + c.text + "\nPatch quarn-12.0~patch2 was not applied; the next "
                                "run of the installer applies it again.\n");
        EXPECT_EQ(downloads->total, 0u);
    }
}

// The content is verified in prepare, so a wrong file is found while the target is still
// untouched.
TEST_F(FileItem, AChecksumMismatchFailsPrepareAndLeavesTheTarget)
{
    writeFile(app / "target", "old");
    const std::string before = md5HexOfFile(app / "target");
    writeFile(source / "new", "tampered");
    MUPatch patch("quarn", "12.0", "2", "t", false, false, "");
    patch.addEntity(std::make_shared<MUEntityFile>(&fetcher, "new", app / "target", md5HexOfData("expected"), false,
                                                   progress, downloads));
    patch.check();
    const error e = testsupport::caughtError([&] { patch.prepare(); });
    // The patch adds its own line on top of the item's error, and the line added last stands at
    // the end of lines.
    EXPECT_EQ(e.lines.back(), "error during prepare patch quarn-12.0~patch2");
    EXPECT_EQ(md5HexOfFile(app / "target"), before);
    EXPECT_TRUE(patchedFiles.empty());
}

// When no length is announced, the size cannot show that a body is incomplete, so the checksum has
// to decide. The first item is accepted and the second, whose body differs from the expected
// content, is refused in prepare.
TEST_F(FileItem, ContentWithoutAnnouncedLengthIsDownloadedAndChecked)
{
    writeFile(app / "target", "old");
    // A null length makes the server leave the length out, and the first body is sent in small
    // pieces, so the download has to put several reads together.
    writeFile(cache / "script.json",
              R"({"/patches/a.php": [{"body": "<?php served", "length": null, "chunk": 3}],
                  "/patches/b.php": [{"body": "<?php cut", "length": null}]})");
    testsupport::LogCapture quiet(0);
    testsupport::LoopbackServer server({"--script", cache / "script.json"});
    TempDir downloads_;
    // The item paths are relative to the directory of the catalog address, so patches/a.php is
    // requested as /patches/a.php, the key used in the script.
    FileFetcher remote(server.url() + "catalog.inf3", downloads_.path());
    auto good = std::make_shared<MUEntityFile>(&remote, "patches/a.php", app / "target", md5HexOfData("<?php served"),
                                               false, progress, downloads);
    good->check();
    good->prepare();
    good->apply();
    EXPECT_EQ(readFile(app / "target"), "<?php served");

    auto bad = std::make_shared<MUEntityFile>(&remote, "patches/b.php", app / "target", md5HexOfData("<?php other"),
                                              false, progress, downloads);
    bad->check();
    // errorOf returns the words no error when nothing was thrown, so any other text means that
    // prepare failed.
    EXPECT_NE(testsupport::errorOf([&] { bad->prepare(); }), "no error");
    // The target still holds what the first item installed, not the refused body.
    EXPECT_EQ(readFile(app / "target"), "<?php served");
}

// A second thread hashes the target again and again while apply runs. Every hash must be that of
// the complete old or the complete new content.
TEST_F(FileItem, TheReplacementIsWrittenBesideTheTargetAndNeverSeenHalfDone)
{
    // The old and the new content differ in every block, so a reader that
    // saw a mixture would hash to neither.
    const std::string target = app / "big.bin";
    // Both files have 52428800 bytes, which is 50 MiB, so writing takes long enough for the reader
    // to meet a file in progress. Equal sizes mean that just the content can tell them apart.
    sh("head -c 52428800 /dev/zero > " + target + " && head -c 52428800 /dev/zero | tr '\\0' 'x' > " +
       (source / "new"));
    const std::string oldHash = md5HexOfFile(target);
    const std::string newHash = md5HexOfFile(source / "new");
    auto file = std::make_shared<MUEntityFile>(&fetcher, "new", target, newHash, false, progress, downloads);
    file->check();
    file->prepare();

    // The flag is atomic because both threads use it. The set needs no lock, since the main thread
    // reads it after join.
    std::atomic<bool> done(false);
    std::set<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            seen.insert(md5HexOfFile(target));
        }
        // One more hash after the flag is set guarantees that the finished file is seen, even if
        // the loop was still busy with the old one or did not run at all.
        seen.insert(md5HexOfFile(target));
    });
    file->apply();
    done = true;
    reader.join();
    // seen holds distinct hashes, so a mixture would make it larger than the sum: old, new and a
    // mixed hash give 2 against 3.
    EXPECT_EQ(seen.count(oldHash) + seen.count(newHash), seen.size());
    EXPECT_EQ(seen.count(newHash), 1u);
    // The listing must show the target alone, so the temporary file is gone after the replacement.
    EXPECT_EQ(sh("ls " + app.path()).out, "big.bin\n");
}

TEST_F(FileItem, TheTemporaryFileLiesInTheTargetsDirectory)
{
    // With the target's directory read-only and every other place writable,
    // only a temporary file made beside the target fails.
    sh("mkdir -p /opt/qtest/ro && echo old > /opt/qtest/ro/t");
    // The old file is created before the mount, since nothing can be written there afterwards. The
    // object is kept in a variable so that the mount lasts until the test ends.
    const testsupport::Mounted readOnly = testsupport::Mounted::readOnly("/opt/qtest/ro");
    ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
    // check and prepare still pass because they write nothing beside the target; apply is the
    // first step that does.
    auto file = item("/opt/qtest/ro/t", "new");
    file->check();
    file->prepare();
    const error e = testsupport::caughtError([&] { file->apply(); });
    testsupport::expectAttributes(e, 4, 2, 2, 2);
    EXPECT_EQ(e.text(), "can't replace /opt/qtest/ro/t with " + source / "new" +
                            "\nCan't generate unique file name with mkstemp: Read-only file system\n");
    EXPECT_EQ(file->status, MUEntity::FAILED);
    // The failure comes while the temporary file is being made, before the target is touched, so
    // the old content is still complete.
    EXPECT_EQ(readFile("/opt/qtest/ro/t"), "old\n");
}

// The first item's target exists and is fine: the check of the patch still fails before anything is fetched, and
// neither that target nor the database changes.
TEST_F(FileItem, ATargetThatIsNotAPlainAbsolutePathFailsTheCheckOfThePatch)
{
    writeFile(app / "target", "old");
    // The list covers relative and empty paths and a '..' segment at the start, in the middle and
    // at the end, also one followed by a double slash.
    const char* const targets[] = {"../../etc/passwd", "etc/passwd", "", "/var/www/../../etc/passwd", "/etc/..",
                                   "/..//etc/passwd"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        MUPatch patch("quarn", "12.0", "2", "t", false, false, "");
        // The good item comes first, so a check that acted on items one by one would show up as a
        // change to its target.
        patch.addEntity(item(app / "target", "new"));
        patch.addEntity(std::make_shared<MUEntityFile>(&fetcher, "new", target, md5HexOfData("new"), false, progress,
                                                       downloads));
        const error e = testsupport::caughtError([&] { patch.check(); });
        testsupport::expectAttributes(e, 1, 1, 1, 3);
        EXPECT_EQ(e.text(), "error during check patch quarn-12.0~patch2\nfile " + source / "new" + " for " + target +
                                "\nThe target '" + target + "' of a patch file is not an absolute path without '..' "
                                "segments.\nPatch quarn-12.0~patch2 was not applied; the next run of the installer "
                                "applies it again.\n");
        EXPECT_EQ(readFile(app / "target"), "old");
        // An empty cache directory shows that not even the good item was fetched.
        EXPECT_EQ(sh("ls -A '" + cache.path() + "'").out, "");
        // No patch may be recorded for this product and version, so a later run still regards it
        // as not applied.
        EXPECT_EQ(MUInstalledDB::instance().lastPatch("quarn", "12.0"), nullptr);
    }
    // Dots that are not a ".." segment are plain names.
    MUPatch patch("quarn", "12.0", "3", "t", false, false, "");
    // The name begins and ends with two dots but is no '..' segment, so a plain search for two
    // dots would wrongly refuse it.
    writeFile(app / "..target..", "old");
    patch.addEntity(item(app / "..target..", "new"));
    patch.check();
    patch.prepare();
    patch.apply();
    EXPECT_EQ(readFile(app / "..target.."), "new");
}
