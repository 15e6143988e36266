// The socket between the web server process and the back end, driven by a
// real client (frame_client.py) inside the sandbox, where the socket path is
// private to the test run.

#include "webui/WebUiTransport.h"

#include "webui/BackendProtocol.h"
#include "webui/SecretRedaction.h"

#include "common/FileDescriptor.h"
#include "common/SystemPaths.h"
#include "common/TextUtils.h"
#include "common/Log.h"
#include "common/error.h"
#include "support/HttpClient.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using testsupport::Background;

namespace {

const std::string frameClient = std::string(MORVANE_TEST_DIR) + "/webui/frame_client.py";

// Starts the Python client with the given arguments. The two insertions at the front run in
// reverse, so the command line becomes interpreter, script, arguments.
Background client(std::vector<std::string> args)
{
    args.insert(args.begin(), frameClient);
    args.insert(args.begin(), testsupport::python3());
    return Background(args);
}

/// An answer that echoes the request's payload.
void answerWith(WebUiTransport& transport, const std::string& payload)
{
    // The linked nodes pass into the ownership of the document, which frees them; they must not be
    // deleted here. The declaration is part of the bytes the client receives, so echoed has to
    // spell it out as well.
    TiXmlDocument answer;
    answer.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    auto* root = new TiXmlElement("morvane");
    root->SetAttribute("status", "ok");
    root->LinkEndChild(new TiXmlText(payload));
    answer.LinkEndChild(root);
    transport.sendAnswer(answer);
}

/// Waits for one request and echoes it; the request's payload.
std::string serveOne(WebUiTransport& transport, int timeoutSeconds = 20)
{
    // Waiting, fetching and answering have to come in this order, one answer for each request. The
    // limit grows with the time scale for slow machines. A failed EXPECT lets the function go on,
    // which it must, as ASSERT cannot be used in a function that returns a string.
    EXPECT_TRUE(transport.waitCommand(static_cast<int>(testsupport::scaled(timeoutSeconds))))
        << "no request within " << timeoutSeconds << " s × time scale " << testsupport::timeScale();
    const std::string payload = transport.getCommand();
    answerWith(transport, payload);
    return payload;
}

// What the client prints for an echoed payload: the byte count, a newline and the body. For "once"
// the body is 56 bytes of declaration, 21 of opening tag, 4 of text and 10 of closing tag, so the
// output starts with 91. The payload is inserted as it stands and must already be escaped.
std::string echoed(const std::string& payload)
{
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"ok\">" +
                             payload + "</morvane>";
    return std::to_string(body.size()) + "\n" + body;
}

/// A client connection made by the test itself: once connect returns, it
/// waits in the back end's backlog ahead of every later client.
int connectToBackEnd()
{
    // The caller owns the descriptor. SOCK_CLOEXEC keeps it out of the client processes started
    // later: a copy held there would keep the connection open after this one is closed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds; the address was zeroed, so the path stays
    // terminated.
    std::strncpy(address.sun_path, paths::webSocket, sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    return fd;
}

/// Sends the payload's frame in pieces delayMs apart, as frame_client.py's
/// --pieces and --delay do, then reads the answer until the back end closes.
std::string sendInPiecesAndRead(int fd, const std::string& payload, std::size_t pieces, unsigned long delayMs)
{
    const std::string frame = makeFrame(payload);
    // Rounded up so that there are never more parts than asked for, though there may be fewer.
    // Seven bytes in 4 pieces give a size of 2, thus parts of 2, 2, 2 and 1; six bytes give only
    // three parts. The number of pieces must not be zero.
    const std::size_t size = (frame.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < frame.size(); at += size) {
        // The pause lies between the parts, so the first one leaves at once.
        if (at != 0) {
            sleepMs(delayMs);
        }
        EXPECT_TRUE(testsupport::sendAll(fd, frame.substr(at, size)));
    }
    return testsupport::readUntilClosed(fd, 30);
}

/// Waits until a client started with --serve listens, which it prints.
testing::AssertionResult listening(Background& server)
{
    return testsupport::waitUntil("the client to listen", 20,
                                  [&server] { return server.out().find("listening") != std::string::npos; },
                                  std::chrono::milliseconds(100));
}

// User and system time of the whole process with all its threads, so a wait that runs in another
// thread is counted too. Only the difference between two calls is of use.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Checks the frame functions on plain strings, without a socket: a number, one separator
// character, then exactly as many bytes as the number says.
TEST(WebUiFrame, CompleteOnlyWithExactlyTheAnnouncedBytes)
{
    struct Case {
        const char* buffer;
        bool complete;
    };
    // Blanks or a plus sign before the number are allowed, and the separator may be a blank
    // instead of a newline. One byte too many is as incomplete as one too few. Text that is no
    // number, a negative count and a number too large to hold are all merely incomplete here and
    // raise no error.
    const Case cases[] = {
        {"0\n", true},       {"5\nhello", true},   {" \t5\nhello", true}, {"5 hello", true},
        {"+5\nhello", true}, {"5\nhell", false},   {"5\nhelloo", false},  {"5", false},
        {"5\n", false},      {"", false},          {"\n5\n", false},      {"x\nhello", false},
        {"-1\n", false},     {"-0\n", true},       {"99999999999999999999999\nx", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isCompleteFrame(c.buffer), c.complete) << '"' << c.buffer << '"';
    }
    const std::string frame = makeFrame("<request><command value=\"ping\"/></request>");
    // Cuts the frame at every length short of the full one. The payload has 42 bytes, so a cut
    // after the first digit leaves just "4", which must not pass as a frame either.
    for (std::size_t cut = 0; cut < frame.size(); ++cut) {
        EXPECT_FALSE(isCompleteFrame(frame.substr(0, cut))) << cut;
    }
    EXPECT_TRUE(isCompleteFrame(frame));
    EXPECT_EQ(framePayload(frame), "<request><command value=\"ping\"/></request>");
    EXPECT_EQ(framePayload("0\n"), "");
    // Asking for the payload of something without a number does throw, unlike the completeness
    // check.
    EXPECT_EQ(testsupport::errorOf([] { framePayload("no number"); }).substr(0, 8), "3113 An ");
}

// Follows the socket file through the life of the transport objects: it is there from the first
// construction until the last destruction. Expecting uid 0 means that the test itself has to run
// as root.
TEST(WebUiTransport, SocketIsPrivateToRootAndGoneAfterTeardown)
{
    {
        WebUiTransport backEnd(WebUiTransport::backEnd);
        struct stat st {};
        ASSERT_EQ(stat(paths::webSocket, &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, 0u);
        // A second facade shares the socket; only the last one closes it.
        { WebUiTransport again(WebUiTransport::frontEnd); }
        EXPECT_EQ(stat(paths::webSocket, &st), 0);
    }
    struct stat st {};
    // Checked outside the inner block, once the destructor has run.
    EXPECT_NE(stat(paths::webSocket, &st), 0);
}

// Puts something different at the socket path for each case, then starts a back end over it. Each
// time there must be a fresh root-owned socket that serves a request, and whatever a link pointed
// to must be left as it was.
TEST(WebUiTransport, WhatOthersPlantedAtThePathIsReplacedNeverFollowed)
{
    testsupport::TempDir dir;
    // Stands behind the first link; its text would change if the back end wrote through the link.
    const std::string target = dir / "target";
    testsupport::writeFile(target, "not to be touched\n");
    const std::string planted = dir / "planted.sock";
    struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a symbolic link to a file", [&] { ASSERT_EQ(::symlink(target.c_str(), paths::webSocket), 0); }},
        {"a dangling symbolic link", [&] { ASSERT_EQ(::symlink((dir / "nowhere").c_str(), paths::webSocket), 0); }},
        {"a stale file of another user", [&] {
             testsupport::writeFile(paths::webSocket, "stale\n");
             ASSERT_EQ(::chown(paths::webSocket, 65534, 65534), 0);
         }},
        {"an empty directory", [&] { ASSERT_EQ(::mkdir(paths::webSocket, 0777), 0); }},
        {"a directory of another user's with a file in it", [&] {
             ASSERT_EQ(::mkdir(paths::webSocket, 0755), 0);
             // The file inside keeps the directory from being removed with a plain rmdir. Its text
             // is looked for after the loop, in the place the directory was moved to.
             testsupport::writeFile(std::string(paths::webSocket) + "/planted", "kept\n");
             ASSERT_EQ(::chown(paths::webSocket, 65534, 65534), 0);
         }},
        {"a link to another socket", [&] {
             // The descriptor closes when the lambda returns, but the name made by bind stays on
             // disk, so the link points to a socket file with no one listening.
             FileDescriptor other(::socket(AF_UNIX, SOCK_STREAM, 0));
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, planted.c_str(), sizeof(address.sun_path) - 1);
             ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(::symlink(planted.c_str(), paths::webSocket), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        {
            WebUiTransport backEnd(WebUiTransport::backEnd);
            struct stat st {};
            // Uses lstat, as stat would follow a link left at the path and could report the socket
            // behind it instead.
            ASSERT_EQ(::lstat(paths::webSocket, &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            Background request = client({"<request>x</request>"});
            EXPECT_EQ(serveOne(backEnd), "<request>x</request>");
            EXPECT_EQ(request.wait(60), 0);
        }
        EXPECT_EQ(testsupport::readFile(target), "not to be touched\n");
        struct stat st {};
        // The planted socket exists only from the last case on. There it must still be present:
        // replacing the link may not remove what it leads to.
        EXPECT_EQ(::lstat(planted.c_str(), &st) == 0, std::string(c.what) == "a link to another socket");
        EXPECT_NE(::lstat(paths::webSocket, &st), 0) << "the socket stays after the teardown";
    }
    // What could not be removed was moved aside whole.
    const testsupport::RunResult moved = testsupport::sh("cat /tmp/morvane_webui_socket.moved-*/planted");
    EXPECT_EQ(moved.out, "kept\n") << moved.err;
}

// Covers a request that arrives in parts, an empty one, and two clients at once, all on the same
// back end.
TEST(WebUiTransport, AssemblesRequestsAndServesWaitingClientsInTurn)
{
    WebUiTransport backEnd(WebUiTransport::backEnd);
    {
        Background pieces = client({"--pieces", "3", "--delay", "0.3", "<request>in pieces</request>"});
        EXPECT_EQ(serveOne(backEnd), "<request>in pieces</request>");
        EXPECT_EQ(pieces.wait(20), 0);
        EXPECT_EQ(pieces.out(), echoed("&lt;request&gt;in pieces&lt;/request&gt;"));
    }
    {
        // The two raw bytes are already a whole frame with no payload, so an empty request is
        // served like any other.
        Background empty = client({"--raw", "0\n"});
        EXPECT_EQ(serveOne(backEnd), "");
        EXPECT_EQ(empty.wait(20), 0);
    }
    {
        // The first client is slow; the second waits in the backlog meanwhile.
        // The first connects from here, so it is queued before the second starts.
        FileDescriptor first(connectToBackEnd());
        std::string firstAnswer;
        // Sending needs its own thread: the function returns only after the answer has arrived,
        // and the answer comes from serveOne in this thread.
        std::thread firstSends([&] { firstAnswer = sendInPiecesAndRead(first.get(), "first", 4, 400); });
        Background second = client({"second"});
        EXPECT_EQ(serveOne(backEnd), "first");
        EXPECT_EQ(serveOne(backEnd), "second");
        // Joined before firstAnswer is read, as the thread writes to it until it ends.
        firstSends.join();
        EXPECT_FALSE(firstAnswer.empty());
        EXPECT_EQ(second.wait(20), 0);
        EXPECT_EQ(second.out(), echoed("second"));
    }
}

TEST(WebUiTransport, MoreBytesThanAnnouncedNeverCompleteAndTheWaitTimesOut)
{
    WebUiTransport backEnd(WebUiTransport::backEnd);
    // Announces 2 bytes and sends 5. The surplus can never be taken back, so the frame stays
    // incomplete however long the back end waits.
    Background longer = client({"--announce", "2", "--timeout", "10", "hello"});
    EXPECT_THROW(backEnd.waitCommand(2), WebUiTransport::timeout);
    // The next wait closes the client that never got an answer.
    EXPECT_THROW(backEnd.waitCommand(1), WebUiTransport::timeout);
    // Exit code 1 shows that the client ended without an answer. Its own limit of 10 seconds is
    // longer than the two waits together.
    EXPECT_EQ(longer.wait(20), 1);
}

// One client closes early, the other announces 500 bytes and sends far fewer. Neither may end the
// wait, keep it busy or spoil the answer for the client that follows.
TEST(WebUiTransport, ClientsThatLeaveEarlyCostNothingAndTheNextIsServed)
{
    WebUiTransport backEnd(WebUiTransport::backEnd);
    const std::vector<std::vector<std::string>> leavers = {
        {"--close-early", "<request>cut off</request>"},
        {"--announce", "500", "--no-read", "<request>short</request>"},
    };
    for (const auto& args : leavers) {
        testsupport::LogCapture log(1);
        Background leaver = client(args);
        // The client has ended before the wait begins, so the back end finds a connection that is
        // already closed at the other end.
        EXPECT_EQ(leaver.wait(20), 0);
        std::string served;
        // The wait runs in a thread so that this one can measure it and then start the next
        // client. Its longer limit has to cover the five idle seconds as well.
        std::thread waiting([&] { served = serveOne(backEnd, 60); });
        // Five seconds in which a wait that kept reading the closed client
        // would burn a core.
        const double before = cpuSeconds();
        sleepMs(5000);
        // A quarter of a second in five seconds is 5 percent of one core, well below what a busy
        // loop would use.
        EXPECT_LT(cpuSeconds() - before, 0.25) << args[0];
        Background next = client({"next"});
        waiting.join();
        EXPECT_EQ(served, "next");
        EXPECT_EQ(next.wait(20), 0);
        EXPECT_EQ(next.out(), echoed("next"));
        EXPECT_NE(log.text().find("before a whole request"), std::string::npos) << log.text();
    }
}

TEST(WebUiTransport, ClientGoneBeforeTheAnswerOnlyCostsALogLine)
{
    WebUiTransport backEnd(WebUiTransport::backEnd);
    testsupport::LogCapture log(0);
    {
        Background gone = client({"--no-read", "bye"});
        ASSERT_TRUE(backEnd.waitCommand(static_cast<int>(testsupport::scaled(20))));
        // The answer may only be sent once the client has ended, since its closed socket is what
        // makes the write fail. The request itself was read whole before that.
        EXPECT_EQ(gone.wait(20), 0);
        answerWith(backEnd, backEnd.getCommand());
    }
    EXPECT_NE(log.text().find("ERROR: write to xml_fd: "), std::string::npos) << log.text();
    // The failed write must neither throw nor end the process with SIGPIPE; the same back end goes
    // on to serve this client.
    Background next = client({"alive"});
    EXPECT_EQ(serveOne(backEnd), "alive");
    EXPECT_EQ(next.wait(20), 0);
}

TEST(WebUiTransport, SecondAnswerOfATurnIsOnlyLogged)
{
    WebUiTransport backEnd(WebUiTransport::backEnd);
    Background once = client({"once"});
    serveOne(backEnd);
    testsupport::LogCapture log(0);
    // No new request was awaited, so this turn has been answered already. The second answer goes
    // to the log in full and not to the client, whose output is compared below.
    answerWith(backEnd, "twice");
    EXPECT_NE(log.text().find("Warning: XML answer is already sent (try to send '<?xml version=\"1.0\" encoding=\"UTF-8\" "
                              "standalone=\"yes\" ?><morvane status=\"ok\">twice</morvane>')"),
              std::string::npos)
        << log.text();
    // What the client printed is all there once it has ended.
    EXPECT_EQ(once.wait(60), 0);
    EXPECT_EQ(once.out(), echoed("once"));
}

// Swaps the roles: the script started with --serve plays the back end. The front end meets no
// socket, then a root peer, then a peer of another user.
TEST(WebUiTransport, FrontEndTalksOnlyToARootBackEnd)
{
    // Can be built without a back end; the missing socket is noticed only when a request is sent.
    WebUiTransport frontEnd(WebUiTransport::frontEnd);
    error missing = testsupport::caughtError([&] { frontEnd.request("<request/>"); });
    EXPECT_EQ(missing.text(), "Can't connect to backend: No such file or directory\n");
    testsupport::expectAttributes(missing, 4, 2, 1, 2);

    {
        Background root = client({"--serve", "<morvane status=\"ok\"/>"});
        // The request has to wait for this, or it could fail just like the one above with no
        // socket there.
        ASSERT_TRUE(listening(root));
        EXPECT_EQ(frontEnd.request("<request><command value=\"ping\"/></request>"), "<morvane status=\"ok\"/>");
        EXPECT_EQ(root.wait(20), 0);
        EXPECT_EQ(root.out(), "listening\n<request><command value=\"ping\"/></request>");
    }
    ::unlink(paths::webSocket);

    // Runs the same script as nobody through setpriv. The socket name was removed just before, as
    // bind fails on a name that already exists.
    Background nobody({"setpriv", "--reuid", "nobody", "--regid", "nogroup", "--clear-groups", testsupport::python3(), frameClient,
                       "--serve", "<morvane status=\"ok\"/>", "--timeout", "5"});
    ASSERT_TRUE(listening(nobody)) << nobody.err();
    // The connection itself succeeds; the request is refused because of the user at the other end.
    error refused = testsupport::caughtError([&] { frontEnd.request("<request session_id=\"s\"/>"); });
    EXPECT_EQ(refused.text(), "Can't connect to backend: peer is not root\n");
    testsupport::expectAttributes(refused, 4, 2, 1, 2);
}

// The client must receive the real password while the log shows only stars for it and for the
// session id.
TEST(WebUiTransport, DebugLinesOfAnswersHideThePasswords)
{
    WebUiTransport backEnd(WebUiTransport::backEnd);
    Background asking = client({"<request><command value=\"get_preferences\" session_id=\"sessionsecret\"/></request>"});
    ASSERT_TRUE(backEnd.waitCommand(static_cast<int>(testsupport::scaled(20))));
    // Captures up to the debug level, where the lines about commands and answers are written.
    testsupport::LogCapture log(3);
    // The test writes this line itself, so the session id is hidden by redactForLog; the line
    // about the answer comes from sendAnswer.
    Log::Line(Log::debug) << "DEBUG: web_ui: command arrives:\n" << redactForLog(backEnd.getCommand());
    BackendProtocol protocol;
    protocol.reset();
    protocol.sendPreferences("/srv", false, "/dl", Downloader::Proxy{"proxy.lan", 3128, "ann", "proxysecret"});
    backEnd.sendAnswer(protocol.document());
    EXPECT_EQ(asking.wait(20), 0);
    // Only the log text is redacted: the document sent to the client keeps its password.
    EXPECT_NE(asking.out().find("password=\"proxysecret\""), std::string::npos);
    const std::string text = log.text();
    EXPECT_NE(text.find("answer sent: <morvane status=\"ok\"><preferences>"), std::string::npos) << text;
    EXPECT_NE(text.find("<auth user=\"ann\" password=\"***\" />"), std::string::npos) << text;
    EXPECT_NE(text.find("session_id=\"***\""), std::string::npos) << text;
    EXPECT_EQ(text.find("proxysecret"), std::string::npos) << text;
    EXPECT_EQ(text.find("sessionsecret"), std::string::npos) << text;
}
