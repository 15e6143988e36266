/*
 * Checks the status server on three levels: its signal handlers called directly, its request
 * reading and answer building called in the test process, and a live server asked over TCP. The
 * shared progress record ties them together: writeRecord fills it, the server and StatusReporter
 * read it, and the output is compared with the text expected for that record. ServerTest writes
 * the record first; start() then takes the run lock, starts the server and waits for an answer,
 * and TearDown waits until lock slot 1 is free. The stop flag is global, so tests that call the
 * server's functions directly reset it themselves.
 */
#include "report/StatusServer.h"

#include "common/Lock.h"
#include "common/OutputMode.h"
#include "common/ProgressSegment.h"
#include "common/SystemPaths.h"
#include "report/StatusReporter.h"
#include "support/LockHolder.h"
#include "support/LogCapture.h"
#include "support/StatusClient.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using testsupport::ask;

namespace {

// The shared record in plain strings. The defaults, zeros and empty texts, describe a record in
// which no run has reported anything.
struct RecordText {
    unsigned stage = 0, stageN = 0, step = 0, stepN = 0;
    std::string stageId, stageTitle, stepId, stepTitle;
    bool finished = false, failed = false;
    std::string errorText, cookie;
};

// N is deduced from the array, so the bound handed to copyBounded is the size of the very field
// being filled. A plain pointer does not match this template.
template <std::size_t N>
void put(char (&field)[N], const std::string& text)
{
    ProgressSegment::copyBounded(field, N, text.c_str(), text.size());
}

/// Replaces the whole shared record.
void writeRecord(const RecordText& r)
{
    ProgressSegment segment;
    ProgressRecord& record = segment.record();
    // Clears the whole record before filling it, so a short text leaves no tail of a longer one
    // from an earlier test, and a field not assigned below reads as zero.
    std::memset(&record, 0, sizeof(record));
    record.stage = r.stage;
    record.stage_n = r.stageN;
    record.step = r.step;
    record.step_n = r.stepN;
    put(record.stage_id, r.stageId);
    put(record.stage_title, r.stageTitle);
    put(record.step_id, r.stepId);
    put(record.step_title, r.stepTitle);
    record.finished = r.finished;
    record.failed = r.failed;
    put(record.error_text, r.errorText);
    put(record.cookie, r.cookie);
}

// A run at its last stage, 4 of 4, with step 2 of 7 open. The titles hold an ampersand, angle
// brackets and double quotes, so an answer matches only if the XML escaping is right.
RecordText installing()
{
    RecordText r;
    r.stage = 4;
    r.stageN = 4;
    r.stageId = "inst";
    r.stageTitle = "Installing & <configuring>";
    r.step = 2;
    r.stepN = 7;
    r.stepId = "pkg";
    r.stepTitle = "Package \"web\"";
    return r;
}

// The XML form of installing(), compared character by character. The step title contains double
// quotes, so its attribute is delimited by single quotes while the quotes inside are escaped as
// well.
const char* const installingElement =
    "<progress><stage stage=\"4\" stage_n=\"4\" id=\"inst\" title=\"Installing &amp; &lt;configuring&gt;\" />"
    "<step step=\"2\" step_n=\"7\" id=\"pkg\" title='Package &quot;web&quot;' /></progress>";
const char* const parseError = "<error text=\"error parse request\" />";

bool segmentExists()
{
    // Size 0 without IPC_CREAT only looks an existing segment up, so the check cannot create the
    // segment it asks about. shmget returns -1 when there is none.
    return ::shmget(paths::progressShmKey, 0, 0) >= 0;
}

/// Waits for a state of the status server that only asking tells: its
/// lock slot, its answer.
testing::AssertionResult waitFor(const std::string& what, const std::function<bool()>& condition)
{
    // The limit is tied to the server's lifetime, so that a server which ended merely because its
    // time was up does not pass for one that was stopped.
    return testsupport::waitUntil(what, testsupport::nominalBelow(30, testsupport::statusServerLifeSeconds), condition);
}

/// Starts a real server and makes sure it has ended when the test returns.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These tests use the real port, shared memory and locks, hence the sandbox check comes
        // before anything is touched. If it fails, gtest skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(testsupport::insideSandbox());
        // Set before any server is started, so the server works under this test's own temporary
        // directory as its cgroup root.
        statusServerCgroupRoot = cgroups.path();
        writeRecord(installing());
    }
    void TearDown() override
    {
        stopStatusServer();
        // Lock::test(1) gives the pid of the server holding the slot and 0 once it is free.
        // Without this wait the next test could meet the old server, still on the port and still
        // holding the slot.
        EXPECT_TRUE(waitFor("the status server to stop", [] { return Lock::test(1) == 0; }));
    }
    // An ASSERT that fails in here returns from this helper only; the calling test goes on and
    // reports its own failures too.
    void start(const std::string& cookie)
    {
        // The record is of a run at work, which holds the installer's lock.
        working.reset(new testsupport::LockHolder(Lock::runSlot));
        startStatusServer(cookie);
        // The slot is tested first, so nothing is asked before a server has claimed it. Any answer
        // that is not empty counts as ready: with a cookie set, this request gets an error text,
        // and that is enough.
        ASSERT_TRUE(waitFor("the status server to answer", [] { return Lock::test(1) != 0 && ask("<q/>") != ""; }));
    }
    testsupport::TempDir cgroups;
    // Released when the fixture is destroyed, which is after TearDown, so the run still counts as
    // at work while the server is being stopped.
    std::unique_ptr<testsupport::LockHolder> working;
};

}  // namespace

// The name means the 22nd alarm, not an alarm after twenty seconds. Deliveries 1 to 21 each re-arm
// the timer for 60 seconds; the 22nd sets the stop flag instead.
TEST(StatusServerTimer, TwentySecondAlarmStopsTheServer)
{
    statusServerStop = 0;
    statusServerTicks = 0;
    for (int delivery = 1; delivery <= 21; ++delivery) {
        statusServerOnAlarm(SIGALRM);
        ASSERT_EQ(statusServerStop, 0) << "delivery " << delivery;
        // alarm(0) returns the seconds left on the pending alarm and cancels it. That reads what
        // the handler armed and also keeps a real SIGALRM from reaching the test process.
        EXPECT_EQ(::alarm(0), 60u) << "re-armed after delivery " << delivery;
    }
    statusServerOnAlarm(SIGALRM);
    EXPECT_EQ(statusServerStop, 1);
    EXPECT_EQ(statusServerTicks, 22);
    EXPECT_EQ(::alarm(0), 0u) << "the last alarm is not re-armed";
    statusServerOnTerm(SIGTERM);
    EXPECT_EQ(statusServerStop, 1);
    statusServerStop = 0;
}

TEST(StatusResponse, AnswersByRequestAndCookie)
{
    std::string deepRequest;
    // Ten thousand nested elements that are never closed, 30,000 characters in all. A parser that
    // recurses once for each level has to be kept from using up the stack; a parse error is the
    // expected answer.
    for (int i = 0; i < 10000; ++i) {
        deepRequest += "<q>";
    }
    // The rows also fix the order of the checks. A request without an element is a parse error
    // even when a cookie is set, so parsing comes before the cookie. The name and content of the
    // element do not matter, and the cookie is compared with regard to case: ABC does not match
    // abc.
    struct Case {
        const char* cookie;
        std::string request;
        // False leaves the cookie out of account: the last row gets the full answer without one,
        // although the record holds abc.
        bool check;
        std::string expected;
    } cases[] = {
        {"", "<q/>", true, installingElement},
        {"", "<anything a=\"1\"><x/></anything>", true, installingElement},
        {"", "", true, parseError},
        {"", "<!-- no element -->", true, parseError},
        {"abc", "<!-- no element -->", true, parseError},
        {"", "<q>", true, parseError},
        {"", "<q>" + std::string(maxStatusRequest, ' ') + "</q>", true, parseError},
        {"", std::string(3000, '<') + "q/>", true, parseError},
        {"", deepRequest, true, parseError},
        {"", "<q a=\"\xff\"/>", true, parseError},
        {"abc", "<q/>", true, "<error text=\"not specified secure cookie in request\" />"},
        {"abc", "<q cookie=\"ABC\"/>", true, "<error text=\"secure cookie don't match\" />"},
        {"abc", "<q cookie=\"abc\"/>", true, installingElement},
        {"abc", "<q/>", false, installingElement},
    };
    // The record is of a run at work, which holds the installer's lock.
    testsupport::LockHolder working(Lock::runSlot);
    for (const Case& c : cases) {
        RecordText r = installing();
        // The expected cookie is part of the shared record, not an argument of
        // buildStatusResponse, so the record is rewritten for each row.
        r.cookie = c.cookie;
        writeRecord(r);
        statusServerStop = 0;
        EXPECT_EQ(buildStatusResponse(c.request, c.check), c.expected) << c.cookie << " / " << c.request.substr(0, 60);
        // While the run is unfinished no answer may stop the server, neither a progress answer nor
        // an error.
        EXPECT_EQ(statusServerStop, 0);
    }
}

TEST(StatusResponse, FinishedRunCarriesTheErrorAndStopsTheServer)
{
    RecordText r = installing();
    r.finished = r.failed = true;
    r.errorText = "Package <web> failed";
    writeRecord(r);
    statusServerStop = 0;
    std::string answer = buildStatusResponse("<q/>", true);
    // Only the beginning is compared, up to the stage element. The error element comes before the
    // stage, and its text is escaped like the titles.
    std::string head = "<progress finished=\"true\" failed=\"true\"><error>Package &lt;web&gt; failed</error><stage ";
    EXPECT_EQ(answer.substr(0, head.size()), head);
    // Building the answer is what raises the flag; no socket is involved here.
    EXPECT_EQ(statusServerStop, 1);
    statusServerStop = 0;
}

TEST(StatusRequest, ReadsUntilEndOfStreamWithinLimits)
{
    // pair[0] is the server's end and pair[1] the client's. The pair is opened anew for each of
    // the three parts.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string sent = "<request>" + std::string(100, 'x') + "</request>";
    ASSERT_EQ(::write(pair[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::shutdown(pair[1], SHUT_WR);
    // The client has shut down its writing side, so the reader sees the end of the stream and
    // returns without waiting for a time-out.
    EXPECT_EQ(readSocketRequest(pair[0]), sent);
    ::close(pair[0]);
    ::close(pair[1]);

    // A client that never half-closes gets what it sent answered once the time is up:
    // its own 200 ms, well below the server's usual time-out.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[1], "<q/>", 4), 4);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(readSocketRequest(pair[0], 200), "<q/>");
    // The bound stays below the usual time-out, so a reader that ignored its 200 ms argument would
    // fail here.
    EXPECT_TRUE(testsupport::tookAtMost(testsupport::nominalBelow(2.5, statusRequestTimeoutMs / 1000.0), began,
                                        "reading a request that never ends"));
    ::close(pair[0]);
    ::close(pair[1]);

    // Reading stops just past the size limit, however much the client sends.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Up to 256 chunks of 4096 bytes, 1 MiB in all. The writer needs its own thread, because write
    // blocks once the socket buffer is full and the reader has stopped.
    std::thread flood([&] {
        std::string chunk(4096, 'y');
        for (int i = 0; i < 256 && ::write(pair[1], chunk.data(), chunk.size()) > 0; ++i) {
        }
    });
    std::string got = readSocketRequest(pair[0], 5000);
    // The result has to exceed the limit, since that is how a request that is too long can be told
    // from one that just fits. The excess may be 32 bytes at most.
    EXPECT_GT(got.size(), maxStatusRequest);
    EXPECT_LE(got.size(), maxStatusRequest + 32);
    ::close(pair[0]);
    // Joined only after the reading end is closed: that makes a blocked write fail and ends the
    // loop. In the other order the join could wait forever.
    flood.join();
    ::close(pair[1]);
}

TEST_F(ServerTest, AnswersOverTcpAndStopsOnTerm)
{
    start("");
    EXPECT_EQ(ask("<q/>"), installingElement);
    EXPECT_EQ(ask(""), parseError);
    // Clients that leave without reading, or reset the connection before the
    // answer, do not end the server.
    ask(std::string(20000, '<'), false);
    EXPECT_EQ(ask("<q/>"), installingElement);
    {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(paths::statusServerPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::write(s, "<q/>", 4), 4);
        // Lingering switched on with a time of zero makes close reset the connection instead of
        // ending it in the orderly way.
        linger reset = {1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(s);
    }
    EXPECT_EQ(ask("<q/>"), installingElement);

    stopStatusServer();
    EXPECT_TRUE(waitFor("the status server to stop", [] { return Lock::test(1) == 0; }));
    // The record here is of an unfinished run. The verdict of a failed run is kept instead, as
    // EndsAfterTellingThatTheRunFinished checks.
    EXPECT_FALSE(segmentExists()) << "the stopped server removes the record";
}

TEST_F(ServerTest, SlowAndSilentClientsKeepNoOneWaiting)
{
    start("abc");
    // Sockets that connect and never send, and clients that send a byte a second.
    std::vector<int> silent;
    for (int i = 0; i < 200; ++i) {
        silent.push_back(testsupport::connectToStatusServer());
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> slow;
    for (int i = 0; i < 16; ++i) {
        slow.emplace_back([&done] {
            int s = testsupport::connectToStatusServer();
            for (int tick = 0; !done && s >= 0; ++tick) {
                // Fifty ticks of 20 ms make one second between bytes, while done is still noticed
                // within about 20 ms. The server may have closed the connection by then;
                // MSG_NOSIGNAL turns that into a failed send instead of a SIGPIPE that would end
                // the test program.
                if (tick % 50 == 0 && ::send(s, "<", 1, MSG_NOSIGNAL) != 1) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(s);
        });
    }
    // Gives the slow clients time to connect, so that the timed requests below really compete with
    // them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const struct {
        const char* request;
        std::string answer;
    } cases[] = {
        {"<q/>", "<error text=\"not specified secure cookie in request\" />"},
        {"<q cookie=\"abd\"/>", "<error text=\"secure cookie don't match\" />"},
        {"<q cookie=\"abc\"/>", installingElement},
    };
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(c.request), c.answer);
        // Served one after another, the slow clients held a request for minutes: every
        // client served before it holds the server for its whole time-out.
        EXPECT_TRUE(testsupport::tookAtMost(testsupport::nominalBelow(2.5, statusRequestTimeoutMs / 1000.0), began,
                                            "the answer"))
            << c.request;
    }
    done = true;
    for (std::thread& t : slow) {
        t.join();
    }
    for (int s : silent) {
        ::close(s);
    }
    EXPECT_EQ(ask("<q cookie=\"abc\"/>"), installingElement);
}

TEST_F(ServerTest, AListingRunEndsItsRecordAndTheQueryStopsTheServer)
{
    const std::string catalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
    // The installer binary itself, not runMorvane, which would end the server it leaves.
    testsupport::RunResult r = testsupport::run({MORVANE_BINARY, "list", "--source", catalog});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The run has exited by now; the server it started lives on as a process of its own.
    ASSERT_TRUE(waitFor("the status server to start", [] { return Lock::test(1) != 0; }));
    testsupport::RunResult query = testsupport::run({MORVANE_BINARY, "--query-status"});
    EXPECT_EQ(query.exitCode, 0);
    EXPECT_NE(query.out.find("\nMorvane finished. \n"), std::string::npos) << query.out;
    // Nothing here calls stopStatusServer before this wait: the query that reported the finished
    // run is what ends the server.
    EXPECT_TRUE(waitFor("the status server to stop", [] { return Lock::test(1) == 0; })) << "the status server goes on after the query";
}

TEST_F(ServerTest, ChecksTheCookieAndKeepsOneServer)
{
    start("abc");
    int first = Lock::test(1);
    EXPECT_EQ(ask("<q/>"), "<error text=\"not specified secure cookie in request\" />");
    EXPECT_EQ(ask("<q cookie=\"abd\"/>"), "<error text=\"secure cookie don't match\" />");
    EXPECT_EQ(ask("<q cookie=\"abc\"/>"), installingElement);

    testsupport::LogCapture log(2);
    // A second start keeps the running process, which the unchanged pid shows, but replaces the
    // cookie: below, abc is refused and new is accepted.
    startStatusServer("new");
    EXPECT_NE(log.text().find("Server for reporting status is already running: pid=" + std::to_string(first)),
              std::string::npos)
        << log.text();
    EXPECT_EQ(Lock::test(1), first);
    EXPECT_EQ(ask("<q cookie=\"abc\"/>"), "<error text=\"secure cookie don't match\" />");
    EXPECT_EQ(ask("<q cookie=\"new\"/>"), installingElement);
}

TEST_F(ServerTest, EndsAfterTellingThatTheRunFinished)
{
    start("");
    RecordText r = installing();
    r.finished = r.failed = true;
    r.errorText = "broken";
    // Changes the record under the running server, which has to read it afresh for the next
    // request.
    writeRecord(r);
    EXPECT_NE(ask("<q/>").find("<progress finished=\"true\" failed=\"true\"><error>broken</error>"), std::string::npos);
    EXPECT_TRUE(waitFor("the status server to stop", [] { return Lock::test(1) == 0; }));
    // A failed run's verdict stays for later queries until a new run begins.
    EXPECT_TRUE(segmentExists());
}

TEST_F(ServerTest, StatusQueryOfFinishedRunStopsTheServer)
{
    start("");
    RecordText r = installing();
    r.finished = true;
    writeRecord(r);
    std::ostringstream os;
    // The text form prints the titles unescaped, unlike the XML answer. Printing a finished record
    // also ends the server.
    StatusReporter(0, "Not locked.").put(os);
    EXPECT_EQ(os.str(),
              "\nNot locked.\n\nMorvane finished. \n\n"
              "Overall progress: 4/4: - Installing & <configuring>\nCurrent step: 2/7: - Package \"web\"\n");
    EXPECT_TRUE(waitFor("the status server to stop", [] { return Lock::test(1) == 0; }));
}

TEST_F(ServerTest, CommandLineRunStartsTheServerWithTheEnvironmentCookie)
{
    // The installer binary itself, not runMorvane, which would end the server it leaves.
    std::string catalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
    testsupport::RunResult r = testsupport::run({MORVANE_BINARY, "--show-components", "--source", catalog},
                                                {"MORVANE_STATUS_COOKIE=s3cret"});
    ASSERT_TRUE(waitFor("the status server to answer", [] { return Lock::test(1) != 0 && ask("<q/>") != ""; })) << r.out << r.err;
    // The run is over, yet a refused request must not stop the server, or the request with the
    // right cookie below would find nobody to answer it.
    EXPECT_EQ(ask("<q cookie=\"other\"/>"), "<error text=\"secure cookie don't match\" />");
    // The run has ended (here with an error): the answer says so, and the server stops after it.
    std::string answer = ask("<q cookie=\"s3cret\"/>");
    EXPECT_EQ(answer.rfind("<progress finished=\"true\" failed=\"true\"><error>", 0), 0u) << answer;
    EXPECT_TRUE(waitFor("the status server to stop", [] { return Lock::test(1) == 0; }));
    // The failed run's verdict stays for later queries.
    EXPECT_TRUE(segmentExists());
}

TEST_F(ServerTest, TheServerShowsNoneOfTheRunsCommandLine)
{
    // The installer binary itself, not runMorvane, which would end the server it leaves.
    const std::string catalog = std::string(MORVANE_SOURCE_DIR) + "/examples/catalog";
    // The password in the proxy URL contains a slash, so its two halves are searched for
    // separately below.
    testsupport::RunResult r =
        testsupport::run({MORVANE_BINARY, "--show-components", "--source", catalog, "--proxy-host",
                          "http://u:Secr3t/Pa55@127.0.0.1", "--proxy-port", "1", "--proxy-password", "Pr0xy"});
    ASSERT_TRUE(waitFor("the status server to start", [] { return Lock::test(1) != 0; })) << r.out << r.err;
    const std::string cmdline = testsupport::readFile("/proc/" + std::to_string(Lock::test(1)) + "/cmdline");
    // The kernel separates the arguments with NUL characters, so the text up to the first one is
    // the title the server shows.
    EXPECT_EQ(cmdline.substr(0, cmdline.find('\0')), "morvane status server");
    for (const char* secret : {"Secr3t", "Pa55", "Pr0xy", "--source"}) {
        // The search covers the whole string, beyond the first NUL, where remains of the old
        // arguments could follow the new title.
        EXPECT_EQ(cmdline.find(secret), std::string::npos) << cmdline;
    }
}

TEST(StatusReporter, TextAndXmlForms)
{
    // Puts the two global output settings back on every way out of the test, so later tests print
    // plain text again.
    struct Guard {
        ~Guard() { xmlOutput = false; statusPrefix.clear(); }
    } guard;
    RecordText idle;
    writeRecord(idle);
    auto print = [](const StatusReporter& report) {
        std::ostringstream os;
        report.put(os);
        return os.str();
    };
    // An idle record adds no progress lines; only the lock message is printed.
    EXPECT_EQ(print(StatusReporter(0, "Not locked.")), "\nNot locked.\n\n");

    RecordText r = installing();
    r.finished = r.failed = true;
    r.errorText = "disk full";
    writeRecord(r);
    EXPECT_EQ(print(StatusReporter(2, "Locked.")),
              "\nBUSY: Locked.\n\nMorvane failed: disk full\n\n"
              "Overall progress: 4/4: - Installing & <configuring>\nCurrent step: 2/7: - Package \"web\"\n");

    xmlOutput = true;
    statusPrefix = "query_";
    writeRecord(installing());
    // Code 2 appears as BUSY in the text form and as busy after the prefix here. The progress
    // element inside is the same text the server sends.
    EXPECT_EQ(print(StatusReporter(2, "Locked.")),
              std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
                          "<morvane status=\"query_busy\" error_message=\"Locked.\">") +
                  installingElement + "</morvane>\n");
}
