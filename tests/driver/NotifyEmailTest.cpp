// The result mail at the end of a run, through the installer binary and a
// fake "mail" command first in PATH. Every test runs in its own sandbox.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using testsupport::readFile;
using testsupport::TempDir;

namespace {

using testsupport::installerLog;
// Looked for in the installer's log both when the mail command fails and when the address is
// refused.
const char* const notSent = "Warning: Failed to send the installation report by email.";

// Gives the installer a known host name and a directory that comes first in PATH. A test calls
// fakeMail() before it starts the installer, then reads from the files "args" and "stdin" what the
// script was given.
class NotifyEmail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the host name and /etc/hosts are changed, since outside the sandbox
        // these would be the machine's own. On failure savedHostname stays empty and TearDown()
        // restores nothing.
        ASSERT_TRUE(testsupport::insideSandbox());
        // The array starts zeroed and gethostname() gets one byte less than its size, so the name
        // is terminated even if it is cut.
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        savedHostname = name;
        savedHosts = readFile("/etc/hosts");
        const std::string hostname = "mailhost";
        ASSERT_EQ(::sethostname(hostname.data(), hostname.size()), 0);
        // The second line gives the short name its full form, which the subjects expected below
        // contain.
        testsupport::writeFile("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 mailhost.example.test mailhost\n");
        // The fake runs as the installer's user, which may be nobody.
        ::chmod(dir.path().c_str(), 0777);
    }

    void TearDown() override
    {
        if (!savedHostname.empty()) {
            testsupport::writeFile("/etc/hosts", savedHosts);
            ::sethostname(savedHostname.data(), savedHostname.size());
        }
    }

    // Writes a shell script that stores its arguments one per line, then its standard input, and
    // exits with the given status. Each call of the script overwrites what the last one stored.
    void fakeMail(int status)
    {
        const std::string path = dir / "mail";
        testsupport::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir / "args" + "'\ncat > '" +
                                         dir / "stdin" + "'\nexit " + std::to_string(status) + "\n");
        ::chmod(path.c_str(), 0755);
    }

    std::vector<std::string> environment() const
    {
        const char* path = std::getenv("PATH");
        return {"PATH=" + dir.path() + ":" + (path ? path : "/usr/bin:/bin"), "NOTIFY_EMAIL", "LANG=C", "LC_ALL"};
    }

    testsupport::RunResult morvane(const std::vector<std::string>& args)
    {
        return testsupport::runMorvane(args, environment());
    }

    // The script creates "args" before anything else, so the file exists once the script has
    // started, even if it then exits with an error.
    bool mailRan() const { return ::access((dir / "args").c_str(), F_OK) == 0; }

    TempDir dir;
    std::string savedHostname;
    std::string savedHosts;
};

// The length is checked first because the subtraction is unsigned: a text shorter than the tail
// would wrap round to a huge position and compare() would throw.
bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(NotifyEmail, QueryModeMailsItsSuccess)
{
    fakeMail(0);
    testsupport::RunResult r = morvane({"--version", "--notify-email", "ops@example.test"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
    // The three lines are three separate arguments: -s, the whole subject as one argument, and the
    // address.
    EXPECT_EQ(readFile(dir / "args"),
              "-s\nThe Panel was successfully updated at mailhost.example.test\nops@example.test\n");
    EXPECT_TRUE(endsWith(readFile(dir / "stdin"), "\n\n---\nQuarn Installer.")) << readFile(dir / "stdin");
    EXPECT_NE(readFile(installerLog).find("A message was sent to ops@example.test\n"), std::string::npos);
}

TEST_F(NotifyEmail, NonRootRunMailsItsFailure)
{
    fakeMail(0);
    // setpriv drops to an unprivileged user before the installer starts, so the command is run
    // directly instead of through morvane(). The refusal for lack of root rights must still be
    // mailed.
    std::vector<std::string> argv{"setpriv",       "--reuid=65534", "--regid=65534",   "--clear-groups",
                                  MORVANE_BINARY, "--version",     "--notify-email", "ops@example.test"};
    testsupport::RunResult r = testsupport::run(argv, environment());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(dir / "args"), "-s\nFailed to update the Panel at mailhost.example.test\nops@example.test\n");
    const std::string body = readFile(dir / "stdin");
    EXPECT_NE(body.find("Quarn Installer should be executed with root privileges."), std::string::npos) << body;
    EXPECT_TRUE(endsWith(body, "\n\n---\nQuarn Installer.")) << body;
}

TEST_F(NotifyEmail, FailedDeliveryOnlyWarns)
{
    fakeMail(1);
    testsupport::RunResult r = morvane({"--version", "--notify-email", "ops@example.test"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Quarn Installer 3.20.18 (built on 2017-08-16 16:28)\n");
    // Tells a mail command that ran and failed from one that was not started, as the log has the
    // same warning for both.
    EXPECT_TRUE(mailRan());
    EXPECT_NE(readFile(installerLog).find(notSent), std::string::npos);
}

TEST_F(NotifyEmail, AddressCannotRunCommandsOrPassOptions)
{
    fakeMail(0);
    testsupport::RunResult r = morvane({"--version", "--notify-email", "a@b; touch /tmp/x"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(::access("/tmp/x", F_OK), 0);
    // The address is split at blanks and each word reaches mail as an argument of its own. The
    // semicolon stays part of "a@b;" because no shell interprets it.
    EXPECT_EQ(readFile(dir / "args"),
              "-s\nThe Panel was successfully updated at mailhost.example.test\na@b;\ntouch\n/tmp/x\n");

    ::unlink((dir / "args").c_str());
    // The file from the first run has just been deleted, so mailRan() speaks for this run alone.
    // An address starting with a dash would reach mail as an option, so mail is not started.
    r = morvane({"--version", "--notify-email", "-Fx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(mailRan());
    EXPECT_NE(readFile(installerLog).find(notSent), std::string::npos);
}
