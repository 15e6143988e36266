/*
 * Runs a watchdog process beside the test process and feeds it one-letter messages over a socket
 * pair. start forks that process; testStarts, testEnds, waitBegins and waitEnds then each format a
 * message that tell sends and Watch::heard parses, so the order of fields must agree on both
 * sides. Watch::run is one poll loop that wakes for a message, a due sample, the deadline or the
 * end of the test process. Until start has succeeded, channel is -1 and tell drops its messages,
 * so this clock limits no test.
 */
#include "support/TestClock.h"

#include "support/TestProfile.h"
#include "support/TimeScale.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

namespace testsupport {
namespace clock {

namespace {

using Clock = std::chrono::steady_clock;

/// The test process's end of the clock's socket; -1 without a clock.
int channel = -1;
pid_t testProcess = 0;

/// One message: a letter, the sending process, the rest. Children forked
/// from the test process share the socket; the clock hears the test
/// process only.
void tell(const std::string& message)
{
    if (channel < 0) {
        return;
    }
    // Cut to 2000 characters, so that with the pid added it fits the 4096 bytes the clock receives
    // into. Newlines become spaces because heard reads the text with getline. From process 4711,
    // "D 3" goes out as "D 4711 3".
    std::string line = message.substr(0, 2000);
    for (char& c : line) {
        c = c == '\n' ? ' ' : c;
    }
    const std::string sent = line.substr(0, 1) + " " + std::to_string(::getpid()) + line.substr(1);
    // A clock that is gone must not take the test with it (no SIGPIPE).
    while (::send(channel, sent.data(), sent.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

long long nanoseconds(Clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The inverse of nanoseconds. Both processes read the same steady clock of the machine, so a time
// point sent as a number keeps its meaning on the other side.
Clock::time_point fromNanoseconds(long long value)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(value)));
}

std::string secondsText(Clock::duration span)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(span).count());
    return text;
}

/// The clock's side: what the test process said and the samples.
class Watch {
public:
    Watch(int channel, pid_t test, std::string profile) : channel(channel), test(test), profile(std::move(profile)) {}

    [[noreturn]] void run()
    {
        // The pidfd turns readable when the test process ends, even while children it forked still
        // hold the socket open and so keep recv from returning 0. Without one (-1) only the
        // channel is polled.
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, test, 0));
        for (;;) {
            pollfd watched[2] = {{channel, POLLIN, 0}, {ended, POLLIN, 0}};
            if (::poll(watched, ended >= 0 ? 2 : 1, timeoutMs()) < 0 && errno != EINTR) {
                ::_exit(0);
            }
            if (watched[0].revents & POLLIN) {
                char message[4096];
                const ssize_t n = ::recv(channel, message, sizeof message, 0);
                if (n == 0) {
                    ::_exit(0);
                }
                if (n > 0) {
                    heard(std::string(message, static_cast<std::size_t>(n)));
                }
            } else if (watched[0].revents & (POLLHUP | POLLERR)) {
                ::_exit(0);
            }
            if (ended >= 0 && (watched[1].revents & POLLIN)) {
                // The test process has ended: nothing more to watch.
                ::_exit(0);
            }
            if (sampler && Clock::now() >= nextSample) {
                sampler->sample();
                nextSample = Clock::now() + std::chrono::milliseconds(100);
            }
            // Checked after the message is handled: an E read in this turn has emptied name, so
            // that test is not stopped.
            if (!name.empty() && Clock::now() >= deadline) {
                stop();
            }
        }
    }

private:
    int timeoutMs() const
    {
        if (name.empty()) {
            return -1;
        }
        Clock::time_point next = deadline;
        if (sampler) {
            next = std::min(next, nextSample);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        // The conversion cuts 2.7 ms to 2; the added 1 makes poll wait 3 ms and wake past the due
        // time instead of spinning just before it. A time already past gives 0, and the cap of
        // 60000 keeps the value within int.
        return static_cast<int>(std::max<long long>(0, std::min<long long>(left + 1, 60000)));
    }

    void heard(const std::string& message)
    {
        std::istringstream in(message);
        char kind = 0;
        pid_t from = 0;
        in >> kind >> from;
        if (from != test) {
            return;
        }
        if (kind == 'S') {
            long long until = 0;
            std::string nominal, scale;
            in >> until >> nominal >> scale;
            limitText = nominal + " s × time scale " + scale;
            in.get();
            std::getline(in, name);
            started = Clock::now();
            deadline = fromNanoseconds(until);
            // A wait whose D never came must not be reported against the next test.
            waits.clear();
            if (!profile.empty()) {
                sampler = std::make_unique<profile::Sampler>(test);
                nextSample = Clock::now() + std::chrono::milliseconds(100);
            }
        } else if (kind == 'E') {
            if (sampler) {
                // A closing sample counts the time since the last periodic one before the totals
                // are written.
                sampler->sample();
                profile::append(profile, name, sampler->times());
                sampler.reset();
            }
            name.clear();
        } else if (kind == 'W') {
            unsigned long id = 0;
            long long since = 0;
            std::string what;
            in >> id >> since;
            in.get();
            std::getline(in, what);
            waits[id] = std::make_pair(fromNanoseconds(since), what);
        } else if (kind == 'D') {
            unsigned long id = 0;
            in >> id;
            waits.erase(id);
        }
    }

    /// Tells what the test was waiting for and ends it.
    [[noreturn]] void stop()
    {
        const Clock::time_point now = Clock::now();
        std::string text = "\n[ TOO LONG ] the test " + name + " has run " + secondsText(now - started) +
                           " s, past its limit of " + limitText + "; it was waiting for:\n";
        for (const auto& wait : waits) {
            text += "    " + secondsText(now - wait.second.first) + " s: " + wait.second.second + "\n";
        }
        if (waits.empty()) {
            text += "    nothing the test support knows of\n";
        }
        // Listed before the kill, while the test process is still there to be seen.
        text += "  The processes of the sandbox then:\n" + profile::processListing();
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        ::kill(test, SIGKILL);
        ::_exit(0);
    }

    int channel;
    pid_t test;
    std::string profile;
    std::string name;
    std::string limitText;
    Clock::time_point started;
    Clock::time_point deadline;
    std::map<unsigned long, std::pair<Clock::time_point, std::string>> waits;
    std::unique_ptr<profile::Sampler> sampler;
    Clock::time_point nextSample;
};

}  // namespace

void start(const std::string& profile)
{
    int sockets[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv yields one message, and 0 once every
    // copy of the other end is closed.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) {
        std::perror("the clock on the tests cannot start");
        return;
    }
    testProcess = ::getpid();
    std::fflush(stdout);
    std::fflush(stderr);
    // Twice forked: the clock is no child of the test process, whose tests
    // look at their own children, and it has a session of its own, out of
    // reach of what a test sends to its process group.
    const pid_t first = ::fork();
    if (first == 0) {
        if (::fork() == 0) {
            ::setsid();
            ::close(sockets[0]);
            Watch(sockets[1], testProcess, profile).run();
        }
        ::_exit(0);
    }
    ::close(sockets[1]);
    if (first < 0) {
        ::close(sockets[0]);
        return;
    }
    // Reaps the middle process, which exits at once, so that no zombie child is left for a test to
    // find.
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    channel = sockets[0];
}

void testStarts(const std::string& name, double nominalSeconds)
{
    // With a nominal 100 s and a time scale of 2 the deadline lies 200 s ahead, while the message
    // also carries "100 2" for the report.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(scaled(nominalSeconds)));
    char limit[64];
    std::snprintf(limit, sizeof limit, "%g %g", nominalSeconds, timeScale());
    tell("S " + std::to_string(nanoseconds(deadline)) + " " + limit + " " + name);
}

void testEnds()
{
    tell("E");
}

void waitBegins(unsigned long id, const std::string& what)
{
    // The start is taken here, so that a delay before the clock reads the message does not shorten
    // the reported wait.
    tell("W " + std::to_string(id) + " " + std::to_string(nanoseconds(Clock::now())) + " " + what);
}

void waitEnds(unsigned long id)
{
    tell("D " + std::to_string(id));
}

}  // namespace clock
}  // namespace testsupport
