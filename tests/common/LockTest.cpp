#include "common/Lock.h"

#include "common/SystemPaths.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "support/LockHolder.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using testsupport::LockHolder;

namespace {

std::vector<int> attributes(const error& e)
{
    return {e.e_class, e.repeat, e.sysState, e.support};
}

/// Whether this process has the lock file open.
bool lockFileOpen()
{
    return testsupport::sh("ls -l /proc/" + std::to_string(::getpid()) + "/fd | grep -q " + paths::lockFile).exitCode ==
           0;
}

class LockTest : public testing::Test {
protected:
    void SetUp() override
    {
        closeLockFile();
        ::unlink(paths::lockFile);
    }
    void TearDown() override
    {
        ::unlink(paths::lockFile);
        ::unlink("/tmp/lock-target");
    }
    /// The last holder closes the file: taking and releasing a slot returns
    /// the process-wide state to "not open" whatever earlier tests left.
    static void closeLockFile()
    {
        struct stat st;
        if (::lstat(paths::lockFile, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != 0)) {
            ::unlink(paths::lockFile);
        }
        Lock reset(1, false);
    }
};

}  // namespace

TEST_F(LockTest, CreatesThePrivateFileAndNarrowsAWideOne)
{
    EXPECT_EQ(Lock::test(0), 0);
    struct stat st;
    ASSERT_EQ(::stat(paths::lockFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    closeLockFile();
    testsupport::writeFile(paths::lockFile, "whatever was here");
    ::chmod(paths::lockFile, 0644);
    {
        Lock run(0, false);
    }
    ASSERT_EQ(::stat(paths::lockFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::readFile(paths::lockFile), "whatever was here");
}

TEST_F(LockTest, SlotHeldByAnotherProcess)
{
    LockHolder other(0);
    EXPECT_EQ(Lock::test(0), other.pid);
    EXPECT_EQ(Lock::test(1), 0);
    try {
        Lock run(0, false);
        FAIL() << "took a slot that another process holds";
    } catch (error& e) {
        EXPECT_EQ(e.text(), "Quarn Installer is already running.\n");
        EXPECT_EQ(attributes(e), (std::vector<int>{4, 2, 1, 1}));
    }
    {
        // Other slots are independent, and a slot this process holds reads as free.
        Lock server(1, false);
        EXPECT_EQ(Lock::test(1), 0);
        EXPECT_EQ(Lock::test(0), other.pid);
    }
    // A holder that is killed leaves nothing behind.
    other.kill();
    EXPECT_EQ(Lock::test(0), 0);
    Lock run(0, false);
}

TEST_F(LockTest, WaitingTakesTheSlotOnceItIsFree)
{
    // Timed from before the holder starts, so its 300 ms of holding lie
    // wholly inside the measured time however late this process runs.
    auto start = std::chrono::steady_clock::now();
    LockHolder reader(2, 300);
    Lock access(2, true);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.29);
    // The slot came free because the holder ended, not by chance. Its lock
    // is released as it exits, a moment before it can be reaped, so wait.
    EXPECT_EQ(::waitpid(reader.pid, nullptr, 0), reader.pid);
    reader.pid = 0;
    EXPECT_EQ(Lock::test(2), 0);
}

TEST_F(LockTest, SlotAboveTwoIsAnInternalError)
{
    for (int round = 0; round < 2; ++round) {
        try {
            if (round == 0) {
                Lock bad(3, false);
            } else {
                Lock::test(3);
            }
            FAIL() << "slot 3 was accepted";
        } catch (error& e) {
            EXPECT_EQ(attributes(e), (std::vector<int>{3, 1, 1, 3}));
            EXPECT_EQ(e.text(), Messages::getMessage("err_bad_semnum") + "\n");
        }
    }
    // The file was opened before the slot was looked at.
    EXPECT_EQ(::access(paths::lockFile, F_OK), 0);
}

TEST_F(LockTest, LastHolderClosesTheFile)
{
    auto first = std::make_unique<Lock>(0, false);
    auto second = std::make_unique<Lock>(2, true);
    EXPECT_TRUE(lockFileOpen());
    first.reset();
    EXPECT_TRUE(lockFileOpen());
    // Slot 0 is free for others, slot 2 still held: closing the file would have dropped it too.
    LockHolder probe(0);
    EXPECT_THROW(LockHolder(2), std::runtime_error);
    probe.kill();
    second.reset();
    EXPECT_FALSE(lockFileOpen());
}

TEST_F(LockTest, RefusesAPlantedLinkOrAForeignFile)
{
    ASSERT_EQ(::symlink("/tmp/lock-target", paths::lockFile), 0);
    try {
        Lock::test(0);
        FAIL() << "followed a planted link";
    } catch (error& e) {
        EXPECT_EQ(e.text(), std::string("Failed to lock the file /tmp/hvd-installer.lock due to system error: ") +
                                std::strerror(ELOOP) + "\n");
        EXPECT_EQ(attributes(e), (std::vector<int>{4, 1, 1, 2}));
    }
    EXPECT_NE(::access("/tmp/lock-target", F_OK), 0);

    ::unlink(paths::lockFile);
    testsupport::writeFile(paths::lockFile, "");
    ASSERT_EQ(::chown(paths::lockFile, 65534, 65534), 0);
    try {
        Lock run(0, false);
        FAIL() << "used a lock file that another user owns";
    } catch (error& e) {
        EXPECT_EQ(e.text(),
                  "Failed to lock the file /tmp/hvd-installer.lock due to system error: not a regular file owned by "
                  "root\n");
    }
}

TEST_F(LockTest, APlantedFifoIsRefusedWithoutHanging)
{
    // Opening a FIFO for writing waits for a reader; nobody ever reads this one.
    ASSERT_EQ(::mkfifo(paths::lockFile, 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 3;
        try {
            Lock::test(0);
            code = 1;
        } catch (error& e) {
            const std::string prefix = "Failed to lock the file /tmp/hvd-installer.lock due to system error: ";
            code = e.text().compare(0, prefix.size(), prefix) == 0 && e.e_class == 4 ? 0 : 2;
        }
        ::_exit(code);
    }
    int status = 0;
    const testing::AssertionResult ended = testsupport::waitForEnd(child, 30, "the child that opens the lock file");
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "opening the lock file hangs on a planted FIFO: " << ended.message();
    }
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the FIFO was used, 2: another error";
}
