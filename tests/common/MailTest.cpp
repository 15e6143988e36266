/*
 * Runs sendMail against a shell script named "mail" that is found first in PATH, then checks the
 * arguments and body the script recorded and what was logged. The cases cover shell syntax in
 * subject and recipients, refused recipients, failing or missing commands, and a process that has
 * run out of file descriptors. PATH, the log capture and the descriptor limit belong to the whole
 * process, so they are saved and restored around their use.
 */
#include "common/Mail.h"

#include "common/Log.h"
#include "support/EnglishCatalog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

using testsupport::readFile;
using testsupport::TempDir;

namespace {

const char* const notSent = "Warning: Failed to send the installation report by email.";

/// A fake "mail" first in PATH that records its arguments (one per line) and
/// its standard input, then exits with the given status.
class MailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old PATH stays behind the fake directory because the scripts still need tools such
        // as cat.
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        ::setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1);
        previousCapture = Log::capture;
        previousLevel = Log::captureLevel;
        Log::capture = &log;
        // Capturing down to debug level makes an empty log text mean that nothing was logged at
        // that level or above.
        Log::captureLevel = Log::debug;
    }

    void TearDown() override
    {
        ::setenv("PATH", savedPath.c_str(), 1);
        Log::capture = previousCapture;
        Log::captureLevel = previousLevel;
    }

    void fakeMail(const std::string& script)
    {
        const std::string path = dir / "mail";
        testsupport::writeFile(path, "#!/bin/sh\n" + script);
        ::chmod(path.c_str(), 0755);
    }

    // The "args" file doubles as the sign that the command ran, which is what mailRan looks for.
    // The script reads its whole input before it exits with the given status.
    void recordingMail(int status = 0)
    {
        fakeMail("printf '%s\\n' \"$@\" > '" + dir / "args" + "'\ncat > '" + dir / "stdin" + "'\nexit " +
                 std::to_string(status) + "\n");
    }

    bool mailRan() const { return ::access((dir / "args").c_str(), F_OK) == 0; }

    testsupport::EnglishCatalog english;
    TempDir dir;
    std::ostringstream log;

private:
    std::string savedPath;
    std::ostringstream* previousCapture = nullptr;
    int previousLevel = 0;
};

}  // namespace

TEST_F(MailTest, SubjectAndRecipientsAreSeparateArgumentsAndTheBodyIsStdin)
{
    recordingMail();
    // Passed through a shell, the substitution in this subject would create the file x. It has to
    // arrive as one argument with its quotes and backticks untouched.
    const std::string subject = "Done at host.example.test 'quoted' $(touch " + dir / "x" + ") `id` ; echo";
    // The two spaces between the addresses must not produce an empty argument.
    sendMail("ops@example.test  second@example.test", subject, "line 1\nline 2\n");
    EXPECT_EQ(readFile(dir / "args"), "-s\n" + subject + "\nops@example.test\nsecond@example.test\n");
    EXPECT_EQ(readFile(dir / "stdin"), "line 1\nline 2\n");
    EXPECT_EQ(log.str(), "");
    EXPECT_NE(::access((dir / "x").c_str(), F_OK), 0);
}

TEST_F(MailTest, ShellSyntaxInTheRecipientRunsNothing)
{
    recordingMail();
    const std::string victim = dir / "pwned";
    sendMail("a@b; touch " + victim, "subject", "body");
    // The recipient text is split at blanks and nothing else, so the semicolon stays part of the
    // first word and "touch" is just another address.
    EXPECT_EQ(readFile(dir / "args"), "-s\nsubject\na@b;\ntouch\n" + victim + "\n");
    EXPECT_NE(::access(victim.c_str(), F_OK), 0);
}

TEST_F(MailTest, RecipientsThatWouldBeOptionsAreRefused)
{
    recordingMail();
    // One word starting with a dash refuses the whole mail, even behind a valid address. Blanks
    // alone leave no recipient and end the same way.
    for (const char* recipient : {"-Fx", "ops@example.test -t", "   "}) {
        log.str("");
        sendMail(recipient, "subject", "body");
        EXPECT_FALSE(mailRan()) << recipient;
        EXPECT_EQ(log.str(), std::string(notSent) + "\n") << recipient;
    }
}

TEST_F(MailTest, AFailedDeliveryOnlyLogsTheWarning)
{
    // The second script dies by a signal and so has no exit status of its own, yet it must count
    // as a failure. The third succeeds because the status decides, not whether the body was read.
    struct Case {
        const char* script;
        bool warns;
    } cases[] = {
        {"cat >/dev/null; exit 1\n", true},
        {"kill -9 $$\n", true},
        {"exit 0\n", false},  // leaves without reading a large body: no SIGPIPE may reach the installer
    };
    for (const Case& c : cases) {
        fakeMail(c.script);
        log.str("");
        // Four MiB is far more than a pipe holds by default, so the writer is still busy when a
        // script leaves without reading.
        sendMail("ops@example.test", "subject", std::string(4 << 20, 'b'));
        EXPECT_EQ(log.str(), c.warns ? std::string(notSent) + "\n" : std::string()) << c.script;
    }
}

TEST_F(MailTest, AMissingMailCommandIsAFailedDelivery)
{
    ::setenv("PATH", (dir / "empty").c_str(), 1);
    // The directory "empty" is never created, so the search through PATH finds no command.
    sendMail("ops@example.test", "subject", "body");
    EXPECT_EQ(log.str(), std::string(notSent) + "\n");
}

TEST_F(MailTest, ACommandThatCannotBeStartedIsReportedWithTheBody)
{
    recordingMail();
    std::ostringstream console;
    std::ostream* previousConsole = Log::console;
    Log::console = &console;

    // The sanitizers need descriptors of their own the first time they meet a
    // type; let them meet the ones used here while descriptors are free.
    sendMail("-refused", "subject", "body");
    std::ostream& asStream = console;
    asStream << "warm" << std::string("up") << '\n';
    asStream.flush();
    console.str("");
    ::unlink((dir / "args").c_str());

    // No descriptor left for the body pipe.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, and a limit equal to it leaves no number to hand out. If
    // 0 to 6 are open, it returns 7, and a limit of 7 makes the next open or pipe call fail.
    int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // The hard limit is kept as it was, so the soft one can be raised again without privileges.
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sendMail("ops@example.test", "Subject line", "the body");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The stream is local to this test, so the static pointer must not outlive it.
    Log::console = previousConsole;

    EXPECT_FALSE(mailRan());
    // The command is shown in a form that could be pasted into a shell: the subject has a space
    // and is quoted, the address is not.
    EXPECT_EQ(console.str(),
              "Can't run mail command, mail not sent.\n"
              "Mail cmd failed: mail -s 'Subject line' ops@example.test\n"
              "The body of mail:\n"
              "the body\n");
}
