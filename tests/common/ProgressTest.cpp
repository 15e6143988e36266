/*
 * Checks that what Progress writes in one process can be read through ProgressSegment in another,
 * by way of a System V shared memory segment under a fixed key. Such a segment outlives the
 * process that made it, so the fixture removes it before and after a test. The outside reader is a
 * forked child that sends the record back as text over a pipe. Where the segment cannot be used,
 * the test looks for the logged error and for the same values in a record private to the process.
 * The ownership checks need the tests to run as root.
 */
#include "common/Progress.h"

#include "common/ProgressSegment.h"
#include "common/SystemPaths.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

using testsupport::LogCapture;

namespace {

// Size 0 without IPC_CREAT only looks the segment up, so a missing one is not created and nothing
// happens. After IPC_RMID the key is free for a new segment, even while a process is still
// attached to the old one.
void removeSegment()
{
    int id = ::shmget(paths::progressShmKey, 0, 0);
    if (id >= 0) {
        ::shmctl(id, IPC_RMID, nullptr);
    }
}

/// The record as another process sees it under slot 2, one field per line.
std::string readInAnotherProcess()
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::ostringstream out;
        // No exception may leave the child's branch: it would unwind into the child's copy of the
        // running test. The caught case becomes text that matches none of the expected strings.
        try {
            ProgressSegment segment;
            const ProgressRecord& r = segment.record();
            // The error text is given by its length only, which keeps the output short even for a
            // text of thousands of characters.
            out << "shared=" << segment.shared() << "\nstage=" << r.stage << "/" << r.stage_n << " " << r.stage_id
                << " " << r.stage_title << "\nstep=" << r.step << "/" << r.step_n << " " << r.step_id << " "
                << r.step_title << "\nfinished=" << r.finished << " failed=" << r.failed
                << " error=" << std::strlen(r.error_text) << "\ncookie=" << r.cookie << "\n";
        } catch (...) {
            out << "reading failed";
        }
        const std::string text = out.str();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads until end of file, which comes only because the parent has closed its own write end;
    // the child's end closes when it exits.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, got);
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return text;
}

class ProgressTest : public testing::Test {
protected:
    void SetUp() override { removeSegment(); }
    void TearDown() override { removeSegment(); }
};

}  // namespace

TEST_F(ProgressTest, StagesAndStepsReachOtherProcesses)
{
    LogCapture log(3, LogCapture::withRawOutput);
    Progress progress;
    // Two steps are announced but three follow. The log line of the stage still says 2, while the
    // record ends at 3/3: the total grows when the count passes it.
    progress.stage(4, 2);
    progress.step("pkg1", "Installing one");
    progress.step("pkg2", "Installing two");
    progress.step("pkg3", "Installing three");
    EXPECT_EQ(readInAnotherProcess(),
              "shared=1\nstage=4/4 inst Applying changes to the system\nstep=3/3 pkg3 Installing three\n"
              "finished=0 failed=0 error=0\ncookie=\n");
    EXPECT_NE(log.text().find("Progress::stage: --- 4/4 (2 steps) Applying changes to the system\n"),
              std::string::npos);
    EXPECT_NE(log.text().find("Progress::step: 3/3 Installing three\n"), std::string::npos);

    // The segment is private to root and has the record's size.
    testsupport::RunResult ipcs = testsupport::sh("ipcs -m | grep '^0x0004e7b0 '");
    std::istringstream fields(ipcs.out);
    std::string key, id, owner, perms, bytes;
    fields >> key >> id >> owner >> perms >> bytes;
    EXPECT_EQ(owner, "root");
    EXPECT_EQ(perms, "600");
    // The size is written out here and again in the "another owner" case below, so a change to the
    // layout of ProgressRecord has to update both.
    EXPECT_EQ(bytes, "20564");
}

TEST_F(ProgressTest, EndMarksLongTextsAndUnknownStages)
{
    Progress progress;
    progress.stage(4, 1);
    // Of the 9000 characters 8095 are kept, and failing sets the finished mark as well as the
    // failed one.
    progress.fail(std::string(9000, 'e'));
    EXPECT_NE(readInAnotherProcess().find("finished=1 failed=1 error=8095\n"), std::string::npos);

    // A stage outside the table keeps the previous word and title; a new stage clears the marks, not the text.
    progress.stage(7, 5);
    progress.setProgressCookie("c00kie");
    const std::string seen = readInAnotherProcess();
    EXPECT_NE(seen.find("stage=7/4 inst "), std::string::npos) << seen;
    // Both the step's identifier and its title are empty after a new stage, which leaves the two
    // separating spaces side by side.
    EXPECT_NE(seen.find("step=0/5  \n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("finished=0 failed=0 error=8095\ncookie=c00kie\n"), std::string::npos) << seen;

    // An identifier of 100 characters is cut to 79. The step counts from the 0/5 of the stage
    // above, giving 1/5.
    progress.step(std::string(100, 'i'), "x");
    progress.finish();
    const std::string ended = readInAnotherProcess();
    EXPECT_NE(ended.find("step=1/5 " + std::string(79, 'i') + " x\n"), std::string::npos) << ended;
    EXPECT_NE(ended.find("finished=1 failed=0"), std::string::npos) << ended;
}

// In both cases a child takes the key first. A segment of 100 bytes is smaller than the record, so
// shmget refuses the larger size. The second has the right size and mode 0666, which would grant
// access, so the refusal expected there rests on the owner alone.
TEST_F(ProgressTest, SegmentThatCannotBeHadFallsBackToThePrivateRecord)
{
    struct Case {
        const char* what;
        int size;
        uid_t creator;
        const char* reason;
    } cases[] = {
        {"another size", 100, 0, "Invalid argument"},
        {"another owner", 20564, 65534, "Permission denied"},
    };
    // Differs from case to case, so a value left in the private record by the first case cannot
    // pass for one written in the second.
    unsigned stage = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The segment of the previous case still holds the key here; the fixture cleans up only
        // around the whole test.
        removeSegment();
        pid_t pid = ::fork();
        if (pid == 0) {
            // The user is changed in a child because the parent has to stay root for the next
            // case. Exit code 1 means the change failed, 2 that the segment could not be made.
            if (::setresuid(c.creator, c.creator, c.creator) != 0) {
                ::_exit(1);
            }
            ::_exit(::shmget(paths::progressShmKey, c.size, IPC_CREAT | 0666) >= 0 ? 0 : 2);
        }
        // Stays -1 if waitpid fails, for instance after a failed fork, so the assertion below does
        // not take that for success.
        int status = -1;
        ::waitpid(pid, &status, 0);
        ASSERT_EQ(status, 0);

        LogCapture log(3, LogCapture::withRawOutput);
        Progress progress;
        progress.stage(stage, 3);
        EXPECT_NE(log.text().find(std::string("Error: Can't create/access to shm segment: ") + c.reason +
                                  "\nRemove status reporter feature will unavailable.\n"),
                  std::string::npos)
            << log.text();
        // A second object in the same process finds the values written through Progress, so the
        // private record is common to both and not part of one object.
        ProgressSegment segment;
        EXPECT_FALSE(segment.shared());
        EXPECT_EQ(segment.record().stage, stage);
        EXPECT_EQ(segment.record().step_n, 3u);
        ++stage;
    }
}

TEST_F(ProgressTest, RemovalGivesTheNextWriterAFreshRecordAndWideModesAreNarrowed)
{
    // A root segment an older build made readable for everyone.
    int old = ::shmget(paths::progressShmKey, sizeof(ProgressRecord), IPC_CREAT | 0666);
    ASSERT_GE(old, 0);
    Progress progress;
    progress.stage(2, 3);
    struct shmid_ds info;
    ASSERT_EQ(::shmctl(old, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600);
    {
        ProgressSegment segment;
        EXPECT_TRUE(segment.shared());
        EXPECT_EQ(segment.record().stage, 2u);
        segment.markForRemoval();
    }
    // Made only after the marking object is gone. Stage 0 instead of 2 shows that this is a new,
    // zeroed segment and not the marked one.
    ProgressSegment fresh;
    EXPECT_TRUE(fresh.shared());
    EXPECT_EQ(fresh.record().stage, 0u);
    EXPECT_STREQ(fresh.record().stage_id, "");
}
