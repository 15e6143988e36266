/*
 * Checks the fileops helpers, get_home_dir and the slash helpers against real files. Each disk
 * test builds its own temporary directory, calls a helper, and then compares up to three results:
 * what is on disk, the captured log text, and the text and attributes of the error that
 * caughtError hands back from a lambda. Umask and the log console belong to the whole process, so
 * guard objects set them for one scope. The home directory test changes its user id and the cached
 * answer, so each of its cases runs in a separate process.
 */
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Messages.h"
#include "support/LogCapture.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <string>

using testsupport::caughtError;
using testsupport::expectAttributes;
using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Uses lstat, so a dangling link counts as present. fileops::exists answers false for such a link,
// which is why the tests that look for leftovers on disk ask this function instead.
bool pathPresent(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Follows links, and keeps the setuid, setgid and sticky bits next to the nine permission bits, so
// an unexpected special bit also fails a comparison. The file type bits are masked away.
mode_t permissions(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Returns a set so that the order of readdir does not matter. Hidden names are included, so a
// leftover temporary file shows up whatever it is called; a directory that cannot be opened gives
// an empty set.
std::set<std::string> entries(const std::string& directory)
{
    std::set<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

/// Runs the test body with a known umask and restores the old one.
class UmaskGuard {
public:
    // umask can only be read by setting it, so this one call both installs the new mask and yields
    // the old one to restore.
    explicit UmaskGuard(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved); }

private:
    mode_t saved;
};

}  // namespace

TEST(Fileops, ExistsAnswersForEveryKindOfPathAndLogsTheAnswer)
{
    TempDir t;
    writeFile(t / "file", "x");
    ::mkdir((t / "dir").c_str(), 0755);
    ASSERT_EQ(::symlink((t / "missing").c_str(), (t / "dangling").c_str()), 0);
    // A link to itself makes the lookup fail with "too many links" instead of "not found", which
    // is a separate branch in the log.
    ASSERT_EQ(::symlink((t / "loop").c_str(), (t / "loop").c_str()), 0);

    const struct {
        std::string path;
        bool expected;
        std::string logEnding;
    } cases[] = {
        {t / "file", true, " - yes"},
        {t / "dir", true, " - yes"},
        {t / "missing", false, " - no"},
        {t / "dangling", false, " - no"},
        {"http://" + t.path() + "/file", false, "no (not local)"},
        {"ftp://host/file", false, "no (not local)"},
        {"https://host/file", false, " - no"},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the text down to the single line that this call
        // writes.
        LogCapture log(3);
        EXPECT_EQ(fileops::exists(c.path), c.expected) << c.path;
        EXPECT_EQ(log.text(), "fileops::exists: " + c.path + c.logEnding + "\n");
    }

    LogCapture log(3);
    EXPECT_FALSE(fileops::exists(t / "loop"));
    // rfind with position 0 can match only at the start, so this is a prefix test. The wording
    // after the dash is left open.
    EXPECT_EQ(log.text().rfind("fileops::exists: " + (t / "loop") + " -  ", 0), 0u) << log.text();
}

TEST(Fileops, FileAndDirectoryTests)
{
    TempDir t;
    writeFile(t / "file", "x");
    ::mkdir((t / "dir").c_str(), 0755);
    ASSERT_EQ(::symlink((t / "dir").c_str(), (t / "dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((t / "loop").c_str(), (t / "loop").c_str()), 0);

    // is_file means "exists and is not a directory" rather than "regular file": /dev/null, a
    // character device, counts as a file. Links are followed, so dirlink is a directory, and the
    // link loop gives false for both questions without an exception.
    const struct {
        std::string path;
        bool file;
        bool directory;
    } cases[] = {
        {t / "file", true, false},
        {t / "dir", false, true},
        {t / "dirlink", false, true},
        {t / "missing", false, false},
        {t / "loop", false, false},
        {"/dev/null", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileops::is_file(c.path), c.file) << c.path;
        EXPECT_EQ(fileops::is_directory(c.path), c.directory) << c.path;
    }
}

TEST(Fileops, CreateDirectoryMakesMissingLevelsWithMode755)
{
    // Fixes the mask so the modes below are predictable: under 022 a new directory can have at
    // most 0777 & ~022 = 0755.
    UmaskGuard mask(022);
    TempDir t;
    const std::string path = t / "a/b/c";
    ::mkdir((t / "a").c_str(), 0700);

    LogCapture log(3);
    EXPECT_TRUE(fileops::create_directory(path));
    EXPECT_EQ(log.lines().front(), "fileops::create_directory(" + path + ")");
    // The level that already existed keeps its 0700; only the levels that were created, b and c,
    // get 0755.
    EXPECT_EQ(permissions(t / "a"), 0700u);
    EXPECT_EQ(permissions(t / "a/b"), 0755u);
    EXPECT_EQ(permissions(path), 0755u);

    // Doubled and trailing slashes add no levels of their own, and an empty path counts as
    // success.
    EXPECT_TRUE(fileops::create_directory(t / "x//y/"));
    EXPECT_TRUE(fileops::is_directory(t / "x/y"));
    EXPECT_TRUE(fileops::create_directory(""));
}

TEST(Fileops, CreateDirectoryLeavesExistingPathsAlone)
{
    TempDir t;
    writeFile(t / "file", "x");
    // An existing path gives false, not an error, whether it is a file or a directory. Callers
    // therefore cannot read false as "the directory is there".
    EXPECT_FALSE(fileops::create_directory(t / "file"));
    EXPECT_FALSE(fileops::create_directory(t.path()));
    EXPECT_EQ(readFile(t / "file"), "x");
}

TEST(Fileops, CreateDirectoryBelowARegularFileFails)
{
    TempDir t;
    writeFile(t / "file", "x");
    const std::string path = t / "file/b/c";
    Messages::getLocale();  // the catalog's own start-up lines come before the capture
    LogCapture log(1);
    // The error names the whole requested path, while the log line also names the level that
    // stopped the work, here the regular file in the middle of the path.
    const error e = caughtError([&] { fileops::create_directory(path); });
    EXPECT_EQ(e.text(), "Failed to create the directory " + path + ": File exists\n");
    expectAttributes(e, 4, 1, 1, 2);
    EXPECT_EQ(log.text(), "Can't create directory " + path + ": error in create " + (t / "file") + ": File exists\n");
}

TEST(Fileops, RemoveDeletesFilesLinksAndEmptyDirectoriesOnly)
{
    TempDir t;
    writeFile(t / "file", "x");
    ::mkdir((t / "empty").c_str(), 0755);
    ::mkdir((t / "full").c_str(), 0755);
    writeFile(t / "full/inside", "x");
    ASSERT_EQ(::symlink((t / "file").c_str(), (t / "link").c_str()), 0);
    ASSERT_EQ(::symlink((t / "missing").c_str(), (t / "dangling").c_str()), 0);

    LogCapture log(3);
    // Removes the link itself and not the file it points to.
    fileops::remove(t / "link");
    EXPECT_EQ(log.lines().front(), "fileops::remove(" + (t / "link") + ")");
    EXPECT_FALSE(pathPresent(t / "link"));
    EXPECT_TRUE(pathPresent(t / "file"));
    fileops::remove(t / "file");
    fileops::remove(t / "empty");
    // A missing path is accepted silently. The dangling link in the next call raises nothing
    // either, but it stays on disk, as the check further down shows.
    fileops::remove(t / "missing");
    fileops::remove(t / "dangling");
    EXPECT_FALSE(pathPresent(t / "file"));
    EXPECT_FALSE(pathPresent(t / "empty"));
    EXPECT_TRUE(pathPresent(t / "dangling"));

    // Removal is not recursive: a directory with content raises an error and its content survives.
    // remove_all is the call for whole trees.
    const error e = caughtError([&] { fileops::remove(t / "full"); });
    EXPECT_EQ(e.text(), "Unable to delete the file " + (t / "full") + ": Directory not empty\n");
    expectAttributes(e, 4, 1, 1, 2);
    EXPECT_TRUE(pathPresent(t / "full/inside"));
}

TEST(Fileops, RemoveAllRenameAndFileFacts)
{
    TempDir t;
    ::mkdir((t / "tree").c_str(), 0755);
    writeFile(t / "tree/a", "x");
    writeFile(t / "tree/b", "y");
    // The count includes the directory itself: two files plus "tree" make 3.
    EXPECT_EQ(fileops::remove_all(t / "tree"), 3u);
    EXPECT_FALSE(pathPresent(t / "tree"));

    writeFile(t / "from", "new");
    writeFile(t / "to", "old");
    LogCapture log(3);
    // The target already exists and is replaced without an error.
    fileops::rename(t / "from", t / "to");
    EXPECT_EQ(log.text(), "fileops::rename(" + (t / "from") + ", " + (t / "to") + ")\n");
    EXPECT_EQ(readFile(t / "to"), "new");
    EXPECT_FALSE(pathPresent(t / "from"));
    // The source went away with the first rename, so repeating the same call has to throw.
    EXPECT_THROW(fileops::rename(t / "from", t / "to"), std::exception);

    EXPECT_EQ(fileops::file_size(t / "to"), 3u);
    // The first entry is the access time, the second the modification time. They differ so that
    // returning the wrong one would be noticed.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (t / "to").c_str(), times, 0), 0);
    EXPECT_EQ(fileops::last_write_time(t / "to"), 1234567890);
    EXPECT_THROW(fileops::file_size(t / "missing"), std::exception);
}

TEST(Fileops, CopyFileReplacesTheDestination)
{
    UmaskGuard mask(022);
    TempDir t;
    std::string content;
    // Gives 28890 bytes: 10 lines of 7, 90 of 8, 900 of 9 and 2000 of 10. Every line is different,
    // so a lost, repeated or swapped block changes the content.
    for (int i = 0; i < 3000; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    writeFile(t / "source", content);
    writeFile(t / "destination", "old and longer than nothing");
    ::chmod((t / "destination").c_str(), 0600);

    LogCapture log(3);
    fileops::copy_file(t / "source", t / "destination");
    EXPECT_EQ(log.lines().front(), "fileops::copy_file(" + (t / "source") + ", " + (t / "destination") + ")");
    EXPECT_EQ(readFile(t / "destination"), content);
    // The 0600 set on the old destination does not survive the copy. copy_contents differs here:
    // it keeps the mode of an existing destination.
    EXPECT_EQ(permissions(t / "destination"), 0644u);
}

TEST(Fileops, CopyFileRefusals)
{
    TempDir t;
    writeFile(t / "destination", "kept");
    ::mkdir((t / "dir").c_str(), 0755);
    ::mkdir((t / "full").c_str(), 0755);
    writeFile(t / "full/inside", "x");
    writeFile(t / "source", "x");

    // A missing source is noticed before the destination is touched, so the old content is still
    // there afterwards. The same holds for a directory as the source below.
    error e = caughtError([&] { fileops::copy_file(t / "missing", t / "destination"); });
    EXPECT_EQ(e.text(), "Unable to copy the file " + (t / "missing") + " because there is no such a file.\n");
    expectAttributes(e, 4, 1, 1, 2);
    EXPECT_EQ(readFile(t / "destination"), "kept");

    e = caughtError([&] { fileops::copy_file(t / "dir", t / "destination"); });
    EXPECT_EQ(e.text(), "Cannot copy the file " + (t / "dir") + " because there is a directory " +
                            (t / "destination") + ", but not the file.\n");
    expectAttributes(e, 4, 1, 1, 2);
    EXPECT_EQ(readFile(t / "destination"), "kept");

    // This is the text fileops::remove gives for a directory with content: the old destination is
    // deleted before the copy, and that step fails here.
    e = caughtError([&] { fileops::copy_file(t / "source", t / "full"); });
    EXPECT_EQ(e.text(), "Unable to delete the file " + (t / "full") + ": Directory not empty\n");
}

TEST(Fileops, FailedCopiesLeaveNoPartialFile)
{
    if (!testsupport::insideSandbox()) {
        GTEST_SKIP() << "mounting a small disk needs the test sandbox";
    }
    // Declared before the mounted disk, so it is destroyed after it; the disk object goes first
    // while its mount point still exists.
    TempDir t;
    // A disk that fills up.
    const testsupport::Mounted disk = testsupport::Mounted::tmpfs(t / "small", "size=64k");
    ASSERT_TRUE(disk.ok()) << disk.failure();
    // 1 << 20 bytes is 1 MiB, sixteen times the 64 KiB disk. The file itself lies outside that
    // disk, so only the copies run out of space.
    writeFile(t / "big", std::string(1 << 20, 'x'));
    const std::string destination = t / "small/copy";

    error e = caughtError([&] { fileops::copy_file(t / "big", destination); });
    EXPECT_EQ(e.text(), "Failed to write to the file " + destination + ": No space left on device.\n");
    expectAttributes(e, 4, 1, 1, 2);
    EXPECT_FALSE(pathPresent(destination));

    // An atomic write that does not fit leaves the old file as it was and no
    // temporary file beside it.
    const std::string settings = t / "small/settings";
    // Needs free space on the same disk, so it also depends on the failed copy above having given
    // its blocks back.
    fileops::writeFileAtomically(settings, "old\n", 0600);
    e = caughtError([&] { fileops::writeFileAtomically(settings, std::string(1 << 20, 'y'), 0600); });
    EXPECT_EQ(e.text(), "Failed to write to the file " + settings + ": No space left on device.\n");
    EXPECT_EQ(readFile(settings), "old\n");
    // Comparing the whole listing catches a temporary file under any name, as well as a remnant of
    // the failed copy.
    EXPECT_EQ(entries(t / "small"), std::set<std::string>{"settings"});

    // The text is the same as from copy_file, but the second attribute is 2 where copy_file gives
    // 1.
    e = caughtError([&] { fileops::copy_contents(t / "big", destination); });
    EXPECT_EQ(e.text(), "Failed to write to the file " + destination + ": No space left on device.\n");
    expectAttributes(e, 4, 2, 1, 2);
}

TEST(Fileops, CopyContentsKeepsTheDestinationFile)
{
    UmaskGuard mask(022);
    TempDir t;
    writeFile(t / "empty", "");
    writeFile(t / "source", "content\n");
    // Longer than the source on purpose: 24 bytes against 8. If the destination were not
    // truncated, 16 old bytes would remain at the end.
    writeFile(t / "destination", "previous longer content\n");
    ::chmod((t / "destination").c_str(), 0640);
    struct stat before;
    ASSERT_EQ(::stat((t / "destination").c_str(), &before), 0);

    fileops::copy_contents(t / "source", t / "destination");
    struct stat after;
    ASSERT_EQ(::stat((t / "destination").c_str(), &after), 0);
    EXPECT_EQ(readFile(t / "destination"), "content\n");
    // The same inode number shows that the existing file was rewritten in place, not replaced by a
    // new one, which is also how its 0640 survives.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);

    // An empty source still creates the destination, with 0666 & ~022 = 0644 as its mode.
    fileops::copy_contents(t / "empty", t / "new");
    EXPECT_EQ(readFile(t / "new"), "");
    EXPECT_EQ(permissions(t / "new"), 0644u);

    // The source is opened first, so a missing one leaves no empty destination behind.
    error e = caughtError([&] { fileops::copy_contents(t / "missing", t / "other"); });
    EXPECT_EQ(e.text(), "Failed to open the file " + (t / "missing") + ": No such file or directory.\n");
    expectAttributes(e, 4, 2, 1, 2);
    EXPECT_FALSE(pathPresent(t / "other"));

    e = caughtError([&] { fileops::copy_contents(t / "source", t / "nodir/other"); });
    EXPECT_EQ(e.text(),
              "Failed to open the file " + (t / "nodir/other") + " for writing: No such file or directory.\n");
    expectAttributes(e, 4, 2, 1, 2);

    // A directory can be opened for reading and fails only at the first read, hence the "read"
    // message and not the "open" one.
    e = caughtError([&] { fileops::copy_contents(t.path(), t / "other"); });
    EXPECT_EQ(e.text(), "Failed to read the file " + t.path() + ": Is a directory.\n");
}

TEST(Fileops, TouchCreatesPrivateEmptyFiles)
{
    // With no mask, any group or other bits that touch asked for would show up, so 0600 has to
    // come from touch itself.
    UmaskGuard mask(0);
    TempDir t;
    fileops::touch(t / "new");
    EXPECT_EQ(permissions(t / "new"), 0600u);
    writeFile(t / "old", "content");
    // Unlike the shell command of that name, this empties an existing file.
    fileops::touch(t / "old");
    EXPECT_EQ(readFile(t / "old"), "");

    const error e = caughtError([&] { fileops::touch(t / "nodir/file"); });
    EXPECT_EQ(e.text(), "Failed to open the file " + (t / "nodir/file") + " for writing: No such file or directory.\n");
    expectAttributes(e, 4, 2, 1, 2);
}

TEST(Fileops, WriteFileAtomicallyReplacesWithTheGivenMode)
{
    // This mask would cut 0644 down to 0600, so the expected 0644 shows that the mode is applied
    // regardless of the umask.
    UmaskGuard mask(077);
    TempDir t;
    fileops::writeFileAtomically(t / "settings", "first\n", 0644);
    EXPECT_EQ(readFile(t / "settings"), "first\n");
    EXPECT_EQ(permissions(t / "settings"), 0644u);

    ::chmod((t / "settings").c_str(), 0666);
    // The mode argument wins over the mode of the file being replaced: 0666 becomes 0600.
    fileops::writeFileAtomically(t / "settings", "second\n", 0600);
    EXPECT_EQ(readFile(t / "settings"), "second\n");
    EXPECT_EQ(permissions(t / "settings"), 0600u);
    EXPECT_EQ(entries(t.path()), std::set<std::string>{"settings"});

    // The message names the requested target even though the data does not go straight into it.
    const error e = caughtError([&] { fileops::writeFileAtomically(t / "nodir/settings", "x", 0600); });
    EXPECT_EQ(e.text(),
              "Failed to open the file " + (t / "nodir/settings") + " for writing: No such file or directory.\n");

    // Only the start of the message is compared, because the system's reason is left open. The
    // listing afterwards shows that the failed attempt added nothing to the directory.
    const error onDirectory = caughtError([&] { fileops::writeFileAtomically(t.path(), "x", 0600); });
    EXPECT_EQ(onDirectory.text().rfind("Failed to write to the file " + t.path() + ": ", 0), 0u);
    EXPECT_EQ(entries(t.path()), std::set<std::string>{"settings"});
}

namespace {

/// Body of a fresh process: becomes uid, sets HOME to a decoy, asks for the
/// home directory twice with the debug lines on standard error, and exits 0
/// when the second answer came from the cache without a log line.
void homeDirectoryAs(uid_t uid)
{
    // Changes the real, effective and saved ids together. Exit code 2 keeps a failure here apart
    // from a wrong answer, which exits with 1.
    if (::setresuid(uid, uid, uid) != 0) {
        std::exit(2);
    }
    ::setenv("HOME", "/decoy", 1);
    // EXPECT_EXIT matches its pattern against the child's standard error, so the log has to go
    // there.
    Log::console = &std::cerr;
    Log::consoleLevel = Log::debug;
    const std::string home = get_home_dir();
    std::cerr << "home=" << home << "\n";
    // Takes the console over from standard error, so any log line from the second call lands in
    // this string and marks the answer as not cached.
    LogCapture second(3);
    const bool cached = get_home_dir() == home && second.text().empty();
    std::exit(cached ? 0 : 1);
}

}  // namespace

TEST(Fileops, HomeDirectoryComesFromThePasswordDatabase)
{
    // Each case runs in a fresh process, so no cached answer can leak in.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected directory is read from the database because it differs between systems. In the
    // threadsafe style the child runs this test again from its start, so this lookup happens there
    // too, before the user id changes.
    const struct passwd* nobody = ::getpwuid(65534);
    ASSERT_NE(nobody, nullptr);
    const std::string nobodyHome = nobody->pw_dir;

    EXPECT_EXIT(homeDirectoryAs(0), ::testing::ExitedWithCode(0),
                "myUID=0\n.*passwdLine not NULL, get value /root\n.*return /root\nhome=/root\n");
    EXPECT_EXIT(homeDirectoryAs(65534), ::testing::ExitedWithCode(0),
                "passwdLine not NULL, get value " + nobodyHome + "\n.*home=" + nobodyHome + "\n");
    // A user without an entry gets root's directory while it exists.
    EXPECT_EXIT(homeDirectoryAs(54321), ::testing::ExitedWithCode(0),
                "myUID=54321\n.*Can't get getpwuid: .*passwdLine is NULL, return /root\n.*home=/root\n");
}

TEST(Fileops, PathTextHelpers)
{
    // Both helpers split at the last slash and drop it: "a/b/" gives "a/b" and an empty name.
    // "/name" therefore has the dirname "", not "/" as the POSIX function would give.
    const struct {
        std::string path, dirname, basename;
    } paths[] = {
        {"name", "", "name"},
        {"/name", "", "name"},
        {"/a/b/c", "/a/b", "c"},
        {"a/b/", "a/b", ""},
        {"", "", ""},
    };
    for (const auto& p : paths) {
        EXPECT_EQ(fileops::dirname(p.path), p.dirname) << p.path;
        EXPECT_EQ(fileops::basename(p.path), p.basename) << p.path;
    }

    // Appending looks only at the last character, so "/var/www//" stays as it is, while stripping
    // removes the whole run of slashes. The root "/" is thus stripped to an empty string.
    const struct {
        std::string text, appended, stripped;
    } slashes[] = {
        {"", "/", ""},
        {"/", "/", ""},
        {"/var/www", "/var/www/", "/var/www"},
        {"/var/www//", "/var/www//", "/var/www"},
    };
    for (const auto& s : slashes) {
        // Both helpers change their argument in place, so each works on its own copy.
        std::string appended = s.text;
        appendIfMissing(appended, '/');
        EXPECT_EQ(appended, s.appended) << s.text;
        std::string stripped = s.text;
        stripTrailing(stripped, '/');
        EXPECT_EQ(stripped, s.stripped) << s.text;
    }

    // Only a component that is exactly ".." counts, wherever it stands and even after a doubled
    // slash. Names that merely contain dots, such as "..." or "a/..b", do not.
    const struct {
        std::string path;
        bool climbs;
    } parents[] = {
        {"..", true}, {"../x", true}, {"a/../b", true}, {"/a/..", true}, {"a//..", true},
        {"", false},  {"...", false}, {"a/..b", false}, {"..a/b", false}, {"/a/b/", false},
    };
    for (const auto& p : parents) {
        EXPECT_EQ(fileops::hasParentComponent(p.path), p.climbs) << p.path;
    }
}
