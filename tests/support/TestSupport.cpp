/*
 * Gives tests the means to start programs, wait for processes and files, and look at both from
 * outside. A command goes through run(), which feeds it and collects its output until it ends, or
 * through a Background object, which spawns it with its output in files and reaps it later in
 * wait() or stop(). The installer runs go through run() too, bracketed by a look at the installer
 * processes before and a clean-up of the status server after. Process questions are answered from
 * /proc: processIds() lists candidates, and readProcessFile(), statusFields() and linkTarget()
 * give empty results for processes that are gone or unreadable, which callers treat as no match.
 */
#include "support/TestSupport.h"

#include "common/Lock.h"
#include "common/error.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

/// This process's environment with the "NAME=value" entries set and the bare
/// "NAME" entries removed.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& env)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        envStrings.emplace_back(*e);
    }
    for (const std::string& extra : env) {
        // A bare "NAME" has no "=", so find gives npos and substr keeps the whole entry as the
        // name.
        std::string name = extra.substr(0, extra.find('='));
        for (auto it = envStrings.begin(); it != envStrings.end();) {
            // The "=" is part of the comparison, so that setting LANG does not also drop LANGUAGE.
            // Old entries go before the new one is added: with "A=0" inherited, the entry "A=1"
            // leaves just "A=1", and the bare entry "A" leaves nothing. For two entries of one
            // name the later wins.
            if (it->compare(0, name.size() + 1, name + "=") == 0) {
                it = envStrings.erase(it);
            } else {
                ++it;
            }
        }
        if (extra.find('=') != std::string::npos) {
            envStrings.push_back(extra);
        }
    }
    return envStrings;
}

}  // namespace

std::string describeCommand(const std::vector<std::string>& argv)
{
    std::string text;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        // Without a slash rfind gives npos, and npos + 1 wraps round to 0, so a plain program name
        // stays whole.
        std::string word = i == 0 ? argv[i].substr(argv[i].rfind('/') + 1) : argv[i];
        // A word of 81 characters becomes its first 77 and "...", 80 in all; one of exactly 80 is
        // left alone.
        if (word.size() > 80) {
            word = word.substr(0, 77) + "...";
        }
        text += (i == 0 ? "" : " ") + word;
        if (text.size() > 300) {
            return "`" + text + " ...`";
        }
    }
    return "`" + text + "`";
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input)
{
    const Waiting waiting(describeCommand(argv) + " to end");
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec matters here: the child must keep only the copies made as its descriptors 0, 1
    // and 2. If it also inherited the writing end of its own input pipe, it would never see the
    // end of its input.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> envp, args;
    // The pointers lead into the strings of envStrings and argCopy, so neither vector may change
    // or go away before the spawn. The arguments are copied because argv is const and the spawn
    // call takes pointers to non-const characters.
    for (auto& s : envStrings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(&s[0]);
    args.push_back(nullptr);

    pid_t pid;
    // posix_spawnp returns the error number itself, which is why rc and not errno goes into the
    // message below.
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here. As long as this process held a writing end of the
    // output pipes, read would never report their end and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        throw std::runtime_error("spawn of " + argv[0] + " failed: " + std::strerror(rc));
    }
    RunResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    // With nothing to send, closing the pipe at once gives the child an immediate end of input.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int fds[2] = {outPipe[0], errPipe[0]};
    std::string* sinks[2] = {&result.out, &result.err};
    // Both streams are read in one loop, so a child that fills one pipe while the other is quiet
    // does not get stuck. The loop ends when the last writer has closed both streams; a grandchild
    // that inherited them keeps run() here even after the child itself has ended.
    while (fds[0] >= 0 || fds[1] >= 0) {
        struct pollfd p[3];
        int n = 0;
        // A closed stream stays in the array as descriptor -1, which poll skips with revents 0.
        // The places are therefore fixed: output is p[0], errors p[1], input p[2].
        for (int i = 0; i < 2; ++i) {
            p[n].fd = fds[i];
            p[n].events = POLLIN;
            p[n].revents = 0;
            ++n;
        }
        p[n].fd = inFd;
        p[n].events = POLLOUT;
        p[n].revents = 0;
        ++n;
        // A poll interrupted by a signal leaves nothing to look at; the round starts again.
        if (poll(p, n, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP can come without POLLIN once the writer is gone. The read must still be made
            // then, since its 0 is what closes the descriptor and lets the loop end.
            if (fds[i] >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[8192];
                ssize_t got = read(fds[i], buf, sizeof buf);
                if (got > 0) {
                    sinks[i]->append(buf, got);
                } else if (got == 0 || errno != EINTR) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
        if (inFd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(inFd, input.data() + written, input.size() - written);
            if (put > 0) written += put;
            if (put < 0 || written >= input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    // A child may close both outputs without having taken all its input. Closing the pipe before
    // waitpid lets a child that still reads see the end and finish.
    if (inFd >= 0) close(inFd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The shell's convention: a child that calls exit(3) gives 3, one ended by SIGKILL (9) gives
    // 128 + 9 = 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

// readlink writes no terminating zero, so the returned length sets the end of the text. The
// namespace links under /proc have targets that name the namespace, so two processes share one
// when these texts are equal. A link that cannot be read gives the empty text.
std::string linkTarget(const std::string& path)
{
    char target[4096];
    ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

/// Processes of the installer binary in this sandbox (same network namespace), other than this one.
std::set<int> installerProcesses()
{
    // /proc/PID/exe shows a path with its links resolved, so the binary's own path is resolved the
    // same way before comparing. This is done once per process; if realpath fails, the path is
    // used as configured.
    static const std::string binary = [] {
        char* resolved = ::realpath(MORVANE_BINARY, nullptr);
        std::string path = resolved ? resolved : MORVANE_BINARY;
        std::free(resolved);
        return path;
    }();
    const std::string ownNet = linkTarget("/proc/self/ns/net");
    std::set<int> found;
    for (int pid : processIds()) {
        if (pid == ::getpid()) {
            continue;
        }
        std::string base = "/proc/" + std::to_string(pid);
        if (linkTarget(base + "/exe") == binary && linkTarget(base + "/ns/net") == ownNet) {
            found.insert(pid);
        }
    }
    return found;
}

/// A command-line run leaves a detached status server behind, which would
/// run on in the sandbox for its 21 minutes, until the test's box ends:
/// when the run left installer processes, kill the status server among them.
/// SIGKILL, not the server's own SIGTERM stop: the progress record stays as
/// the run left it, which is what tests of the run look at.
void stopStatusServerStartedBy(const std::set<int>& before)
{
    // A process counts as new when it was not there before the run and is an installer process of
    // this sandbox now. The second condition keeps the kill below from reaching some other
    // program.
    auto isNew = [&before](int pid) { return before.count(pid) == 0 && installerProcesses().count(pid) != 0; };
    bool leftovers = false;
    for (int pid : installerProcesses()) {
        leftovers = leftovers || before.count(pid) == 0;
    }
    // Without this early return, every run that leaves nothing behind would wait the full limit
    // below for a server that never comes.
    if (!leftovers) {
        return;
    }
    // The server takes its lock slot a moment after the run has ended.
    int server = 0;
    // The value of Lock::test(1) is taken as the process id of the slot's holder, with 0 for none.
    // A server that already ran before this run fails isNew, so it is not killed; if no new holder
    // shows up in time, nothing is.
    const bool started = static_cast<bool>(waitUntil("the status server the run left", 5, [&] {
        server = Lock::test(1);
        return server != 0 && isNew(server);
    }));
    if (started) {
        ::kill(server, SIGKILL);
        waitForEnd(server, 30, "the killed status server to end");
    }
}

}  // namespace

// Output goes to files rather than pipes, so the program cannot block on a full pipe while nobody
// reads, and out() and err() can be called while it still runs. Its standard input is /dev/null,
// which ends at once.
Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    char tmpl[] = "/tmp/morvane-background.XXXXXX";
    if (!mkdtemp(tmpl)) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir = tmpl;
    outPath = dir + "/out";
    errPath = dir + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> envp, args;
    for (auto& e : envStrings) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& a : argCopy) args.push_back(&a[0]);
    args.push_back(nullptr);
    int rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        child = -1;
        throw std::runtime_error("spawn of " + argv[0] + " failed: " + std::strerror(rc));
    }
    // Set after the spawn, since the text holds the process id.
    what = describeCommand(argv) + " (process " + std::to_string(child) + ") to end";
}

Background::~Background()
{
    // Only a program that was started and not yet reaped is stopped. This comes before the removal
    // of the directory, which holds the files the program writes to.
    if (child > 0 && status < 0) {
        stop();
    }
    sh("rm -rf '" + dir + "'");
}

namespace {

/// Waits up to the limit for the child to end, woken by its end (through a
/// process file descriptor) rather than by looking again and again; its
/// waitpid status, or -1 when the limit ran out first.
int waitForChild(pid_t child, const Limit& limit)
{
    // A process descriptor becomes readable when the process ends. A negative handle, where the
    // call is not available, selects the short sleeps further down.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        int raw = 0;
        // The child is looked at before the limit, so a limit of 0 still notices a child that has
        // already ended, and an end that coincides with the limit is not lost.
        const pid_t got = ::waitpid(child, &raw, WNOHANG);
        if (got == child) {
            if (handle >= 0) {
                ::close(handle);
            }
            return raw;
        }
        // An error other than EINTR, such as ECHILD for a child already reaped, ends the wait with
        // -1 straight away.
        if ((got < 0 && errno != EINTR) || limit.over()) {
            break;
        }
        // Rounded up by one: with 0.4 ms left the cast gives 0, and polling with 0 would spin
        // until the limit. The cap of 60000 ms below keeps the value within an int; a longer wait
        // just goes round again.
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(limit.left()).count() + 1;
        if (handle >= 0) {
            pollfd ended{handle, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(std::min(left, 60000L)));
        } else {
            // A kernel without process descriptors.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10L)));
        }
    }
    if (handle >= 0) {
        ::close(handle);
    }
    return -1;
}

}  // namespace

int Background::wait(double seconds)
{
    // A child can be reaped only once, so its exit code is kept in status and later calls answer
    // from there.
    if (status >= 0 || child <= 0) {
        return status;
    }
    const Limit limit(seconds, what);
    const Waiting waiting(what);
    const int raw = waitForChild(child, limit);
    if (raw < 0) {
        // wait(0) is a mere look, and finding the program still running is then no overrun to
        // report.
        if (seconds > 0) {
            reportOverrun(limit);
        }
        return -1;
    }
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status;
}

int Background::stop(double seconds)
{
    // After the child has been reaped its id may belong to another process, so no signal may be
    // sent any more.
    if (status >= 0 || child <= 0) {
        return status;
    }
    // The signal goes to the program alone, not to its process group. One that does not handle
    // SIGTERM gives 128 + 15 = 143; one that outlasts the wait is killed and gives 137.
    kill(child, SIGTERM);
    if (wait(seconds) < 0) {
        kill(child, SIGKILL);
        wait(60);
    }
    return status;
}

std::string Background::out() const
{
    return readFile(outPath);
}

std::string Background::err() const
{
    return readFile(errPath);
}

testing::AssertionResult waitForEnd(int pid, double seconds, const std::string& what)
{
    const Limit limit(seconds, what);
    const Waiting waiting(what);
    // A process descriptor becomes readable when the process ends, child or not.
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means that the process is already gone, which is what the caller waits for. For other
    // errors the wait falls back to repeated kill with signal 0, which sends nothing and only
    // tells whether the process exists.
    if (handle < 0) {
        return errno == ESRCH ? testing::AssertionSuccess()
                              : waitUntil(what, seconds, [pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
    }
    for (;;) {
        pollfd ended{handle, POLLIN, 0};
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(limit.left()).count();
        if (::poll(&ended, 1, static_cast<int>(std::min(left, 60000L))) > 0) {
            ::close(handle);
            return testing::AssertionSuccess();
        }
        // Checked after the poll, so that a limit of 0 still looks once.
        if (limit.over()) {
            ::close(handle);
            return testing::AssertionFailure() << limit.waited();
        }
    }
}

testing::AssertionResult waitForFile(const std::string& path, double seconds)
{
    if (::access(path.c_str(), F_OK) == 0) {
        return testing::AssertionSuccess() << path << " exists";
    }
    const Limit limit(seconds, path + " to appear");
    const Waiting waiting(path + " to appear");
    // The descriptor is non-blocking so that the draining loop below stops when the queue is empty
    // instead of waiting for the next event.
    const int events = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int watched = -1;
    for (;;) {
        // Watch the nearest directory on the way to path that exists now:
        // its change is the next step towards path. Watching the same
        // directory again keeps its watch; only a watch given up for another
        // directory is removed, since every removal queues an event of its
        // own, which would wake the next poll at once (a removal each time
        // round made the wait spin after the directory's first change).
        std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
        // For /run/a/b/file with only /run present, this goes from /run/a/b to /run/a to /run. An
        // empty dir stands for the root directory.
        while (!dir.empty() && ::access(dir.c_str(), F_OK) != 0) {
            dir = dir.substr(0, dir.rfind('/'));
        }
        // Besides new entries, the removal or move of the watched directory itself must wake the
        // wait: the way to path is then broken higher up, and the next round looks for a new
        // nearest directory.
        const int watch = events >= 0 ? ::inotify_add_watch(events, dir.empty() ? "/" : dir.c_str(),
                                                            IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                                                IN_MOVE_SELF)
                                      : -1;
        if (watched >= 0 && watched != watch) {
            ::inotify_rm_watch(events, watched);
        }
        watched = watch;
        // Looked at after the watch is set: a file made meanwhile is not missed.
        const bool there = ::access(path.c_str(), F_OK) == 0;
        if (there || limit.over()) {
            if (events >= 0) {
                ::close(events);
            }
            if (there) {
                return testing::AssertionSuccess() << path << " exists";
            }
            return testing::AssertionFailure() << limit.waited();
        }
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(limit.left()).count() + 1;
        if (watch >= 0) {
            pollfd changed{events, POLLIN, 0};
            ::poll(&changed, 1, static_cast<int>(std::min(left, 60000L)));
            char drained[4096];
            // Events left unread would keep the descriptor readable and make the next poll return
            // at once. Their content does not matter, since each round checks the path itself.
            while (::read(events, drained, sizeof drained) > 0) {
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10L)));
        }
    }
}

RunResult runMorvane(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& input)
{
    std::vector<std::string> argv{MORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // Must be taken before the run: a server that the test had started earlier is then in the set
    // and survives the clean-up.
    std::set<int> before = installerProcesses();
    RunResult result = run(argv, env, input);
    stopStatusServerStartedBy(before);
    return result;
}

std::string builtLocale(const std::string& source, const std::string& name)
{
    // localedef takes seconds for a locale: every locale is built once per
    // build tree, under a lock of its own, and used by every test and box
    // after. One lock for all of them had the tests of eight locales, which
    // ctest starts together, wait for each other's builds one by one.
    const std::string cache = std::string(MORVANE_TEST_BUILD_DIR) + "/locales";
    const std::string built = cache + "/" + name;
    // The file LC_CTYPE marks a finished locale. This look needs no lock, because a locale gets
    // its final name only by the rename below, when it has been built.
    if (::access((built + "/LC_CTYPE").c_str(), F_OK) == 0) {
        return cache;
    }
    run({"mkdir", "-p", cache});
    const int lock = ::open((cache + "/.lock-" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        return "";
    }
    {
        const Waiting waiting("the locale " + name + ", which another test builds");
        // Blocks until the other builder is done. The lock goes when the descriptor is closed,
        // also when its holder dies; the lock file itself stays.
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // Looked at again under the lock, as another process may have built the locale while this one
    // waited.
    if (::access((built + "/LC_CTYPE").c_str(), F_OK) != 0) {
        const std::string partial = cache + "/.building-" + name;
        // Clears what a build that was cut short may have left under the temporary name.
        run({"rm", "-rf", partial});
        try {
            // The exit code is not consulted; whether LC_CTYPE was written decides. A localedef
            // that cannot be started makes run() throw, which is caught here and ends in the empty
            // result.
            run({"localedef", "-i", source, "-f", "UTF-8", partial});
        } catch (const std::exception&) {
        }
        if (::access((partial + "/LC_CTYPE").c_str(), F_OK) == 0) {
            ::rename(partial.c_str(), built.c_str());
        }
    }
    ::close(lock);
    return ::access((built + "/LC_CTYPE").c_str(), F_OK) == 0 ? cache : "";
}

std::vector<std::string> localeEnvironment(const TempDir& dir, const std::string& source, const std::string& name)
{
    const std::string locales = builtLocale(source, name);
    if (locales.empty()) {
        return {};
    }
    // The C library never frees the LOCPATH search list that newlocale()
    // builds with argz_add_sep(); the leak checker must not count that
    // against the program.
    const std::string suppressions = dir / "lsan.supp";
    // The file lies in the caller's dir, which therefore has to outlive the runs that use this
    // environment.
    writeFile(suppressions, "leak:__argz_add_sep\n");
    // LANGUAGE stands here without a value, which makes mergedEnvironment() remove it; the LC_*
    // names added below work the same way. Any of them, if inherited, would take precedence over
    // LANG.
    std::vector<std::string> env{"LOCPATH=" + locales, "LANG=" + name, "LANGUAGE",
                                 "LSAN_OPTIONS=suppressions=" + suppressions};
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
                                 "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE",
                                 "LC_MEASUREMENT", "LC_IDENTIFICATION"}) {
        env.emplace_back(variable);
    }
    return env;
}

// Stops before the figure, so a search for it matches whatever limit the installer prints.
const char* const packageStopNotice = "Waiting for dpkg to finish the package step it is running (at most ";

std::unique_ptr<Background> startMorvane(const std::vector<std::string>& args)
{
    // setsid forks only when it already leads a process group. A freshly spawned child does not,
    // so setsid turns into the installer under the same id, and pid() of the result is both the
    // installer's id and that of its group.
    std::vector<std::string> argv{"/usr/bin/setsid", MORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Background>(argv);
}

RunResult runMorvaneMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    TempDir dir;
    // The figure goes to a file of its own with -o, which keeps it out of the captured error
    // stream. -q drops the line that time would otherwise write there about a non-zero exit
    // status, so the file starts with the number that atol reads below.
    std::vector<std::string> argv{"/usr/bin/time", "-q", "-f", "%M", "-o", dir / "peak", MORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::set<int> before = installerProcesses();
    RunResult result = run(argv, env);
    stopStatusServerStartedBy(before);
    result.maxRssKb = std::atol(readFile(dir / "peak").c_str());
    return result;
}

RunResult sh(const std::string& command)
{
    return run({"/bin/sh", "-c", command});
}

std::string python3()
{
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

std::vector<int> processIds()
{
    std::vector<int> ids;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return ids;
    }
    while (dirent* entry = ::readdir(proc)) {
        // atoi gives 0 for entries such as "self" or "meminfo", so only the process directories
        // pass. A listed process may be gone by the time the caller looks at it.
        int pid = std::atoi(entry->d_name);
        if (pid > 0) {
            ids.push_back(pid);
        }
    }
    ::closedir(proc);
    return ids;
}

std::string readProcessFile(int pid, const std::string& name)
{
    // Plain reads: a stream reports the ESRCH of a process that ended while
    // it was read by throwing from inside the read.
    std::string text;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    // Read until the end is reported, as files in /proc do not tell their size beforehand. On an
    // error the part read so far is thrown away, so callers do not parse half a file.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            text.clear();
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

int fileMode(const std::string& path)
{
    struct stat st {};
    // The mask drops the file type and keeps the set-id and sticky bits: 0100644 gives 0644.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

namespace {

/// The fields of /proc/PID/stat after the command name, which is given in
/// parentheses and may itself hold blanks or ")"; empty when unreadable.
std::vector<std::string> statusFields(int pid, std::string* name = nullptr)
{
    const std::string line = readProcessFile(pid, "stat");
    // From the first "(" to the last ")": the line "42 (a) b) S 1 ..." gives the name "a) b" and
    // the fields "S", "1" and so on. Splitting the whole line at blanks would shift every position
    // after such a name.
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return fields;
    }
    if (name) {
        *name = line.substr(open + 1, close - open - 1);
    }
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// Positions in statusFields: state (field 3 of the file), parent (4), user
// and system time (14, 15), start time (22).
constexpr size_t stateField = 0;
constexpr size_t parentField = 1;
// Each position is the field's number in the file less 3, as the id and the name are not in the
// list: 14 - 3 = 11.
constexpr size_t userTimeField = 11;
constexpr size_t systemTimeField = 12;
constexpr size_t startTimeField = 19;

}  // namespace

double cpuSeconds(int pid)
{
    const std::vector<std::string> fields = statusFields(pid);
    // The highest position used below is compared with the size, which also covers the empty list
    // of a process that has ended.
    if (fields.size() <= systemTimeField) {
        return -1;
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // With 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
    return (std::atof(fields[userTimeField].c_str()) + std::atof(fields[systemTimeField].c_str())) / ticks;
}

std::size_t openDescriptorCount(int pid)
{
    std::error_code ignored;
    std::size_t n = 0;
    // With the error code given, an unreadable directory yields the end iterator and so a count of
    // 0 instead of an exception. For the calling process itself, the descriptor that reads the
    // directory is counted too.
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++n;
    }
    return n;
}

long residentKib(int pid)
{
    std::istringstream status(readProcessFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            // atol skips the blanks before the number and stops at the unit after it. Zombies and
            // kernel threads have no such line, which gives -1.
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

ProcessStat processStat(int pid)
{
    ProcessStat stat;
    const std::vector<std::string> fields = statusFields(pid, &stat.name);
    if (fields.size() <= startTimeField) {
        // A fresh object rather than stat, whose name may already be filled in: the caller gets
        // either all the fields or none.
        return ProcessStat();
    }
    stat.pid = pid;
    stat.state = fields[stateField].empty() ? '?' : fields[stateField][0];
    stat.parent = std::atoi(fields[parentField].c_str());
    stat.cpuTicks = std::atol(fields[userTimeField].c_str()) + std::atol(fields[systemTimeField].c_str());
    stat.startTime = fields[startTimeField];
    return stat;
}

std::vector<int> sandboxProcesses()
{
    const std::string own = linkTarget("/proc/self/ns/mnt");
    std::vector<int> found;
    for (int pid : processIds()) {
        // A process whose namespace link cannot be read gives an empty text and is left out.
        if (pid != ::getpid() && linkTarget("/proc/" + std::to_string(pid) + "/ns/mnt") == own) {
            found.push_back(pid);
        }
    }
    return found;
}

std::vector<ProcessInfo> descendantsOf(int pid)
{
    // Maps a parent's id to its children, filled in one pass over /proc, so the walk below needs
    // no further reads.
    std::multimap<int, ProcessInfo> children;
    for (int id : processIds()) {
        ProcessInfo info{id, "", ""};
        const std::vector<std::string> fields = statusFields(id, &info.name);
        // Leaving out a zombie loses no descendants: its children were given a new parent when it
        // ended.
        if (fields.size() > startTimeField && fields[stateField] != "Z") {
            info.startTime = fields[startTimeField];
            children.emplace(std::atoi(fields[parentField].c_str()), info);
        }
    }
    std::vector<ProcessInfo> found;
    // Ids whose children are still to be looked up. pid itself is only the starting point and does
    // not appear in the result.
    std::vector<int> next{pid};
    while (!next.empty()) {
        const int parent = next.back();
        next.pop_back();
        const auto range = children.equal_range(parent);
        for (auto child = range.first; child != range.second; ++child) {
            found.push_back(child->second);
            next.push_back(child->second.pid);
        }
    }
    return found;
}

bool stillRuns(const ProcessInfo& process)
{
    std::string name;
    const std::vector<std::string> fields = statusFields(process.pid, &name);
    // The id alone is not enough, as it can be given to a new process; the start time tells the
    // two apart. A process that has since executed a program of another name counts as ended.
    return fields.size() > startTimeField && fields[stateField] != "Z" && name == process.name &&
           fields[startTimeField] == process.startTime;
}

std::size_t howOften(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search goes on behind each match, so "aa" occurs twice in "aaaa", not three times. part
    // must have at least one character, since the search advances by its length.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::string readFile(const std::string& path)
{
    // A file that cannot be opened gives the empty text, not an error; use exists() where the
    // difference matters.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

TempDir::TempDir()
{
    // An array and not a pointer to a literal, because mkdtemp overwrites the X characters with
    // the name it chose.
    char tmpl[] = "/tmp/morvane-test.XXXXXX";
    if (!mkdtemp(tmpl)) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir = tmpl;
}

TempDir::~TempDir()
{
    sh("rm -rf '" + dir + "'");
}

StderrCapture::StderrCapture() : saved(dup(STDERR_FILENO))
{
    int fd = open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || fd < 0) {
        throw std::runtime_error("cannot capture standard error");
    }
    // Text still buffered from before belongs to the old standard error and must leave before
    // descriptor 2 is switched.
    std::fflush(stderr);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture()
{
    // What was written during the capture goes to the file before descriptor 2 is put back. The
    // file's directory is a member and is removed after this body. Nested captures have to end in
    // reverse order, since each restores what it found.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
}

std::string StderrCapture::text() const
{
    // Brings text that stdio still holds into the file before it is read.
    std::fflush(stderr);
    return readFile(dir / "stderr");
}

bool insideSandbox()
{
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        // A line of this file starts with the mount's source. The ten characters include the blank
        // after it, so a longer name with the same beginning does not match.
        if (line.compare(0, 10, "nsbox-etc ") == 0) {
            return true;
        }
    }
    return false;
}

bool rerunInNewProcess()
{
    // This is also what ends the recursion: the new process is started with a filter for this one
    // test, counts 1 here and runs the test body.
    if (testing::UnitTest::GetInstance()->test_to_run_count() <= 1) {
        return false;
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // The box is as this test found it; the new process starts one test only,
    // so it keeps the box as it is.
    const RunResult r = run({linkTarget("/proc/self/exe"), "--gtest_filter=" + name, "--gtest_also_run_disabled_tests"},
                            {"MORVANE_TEST_PROFILE"});
    // The output is passed on for a passing test too; the exit code alone decides whether this
    // test fails.
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    std::fflush(stdout);
    if (r.exitCode != 0) {
        ADD_FAILURE() << name << " failed in a new process (exit " << r.exitCode << "), see its output above";
    }
    return true;
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const error& e) {
        // The four numbers stand side by side without separators: 2, 0, 1 and 0 give "2010", then
        // the blank and the text. Exceptions of other types pass through to the caller.
        return std::to_string(e.e_class) + std::to_string(e.repeat) + std::to_string(e.sysState) +
               std::to_string(e.support) + " " + e.text();
    }
    return "no error";
}

error caughtError(const std::function<void()>& action)
{
    try {
        action();
    } catch (const error& e) {
        return e;
    }
    // Does not end the test: the caller goes on with a default error, and its own checks may then
    // fail as well.
    ADD_FAILURE() << "no error was raised";
    return error();
}

void expectAttributes(const error& e, int eClass, int repeat, int sysState, int support)
{
    // EXPECT rather than ASSERT, so one run shows every attribute that differs.
    EXPECT_EQ(e.e_class, eClass);
    EXPECT_EQ(e.repeat, repeat);
    EXPECT_EQ(e.sysState, sysState);
    EXPECT_EQ(e.support, support);
}

std::string xmllintProblems(const std::string& document)
{
    // The "-" makes xmllint read the document from standard input, and --noout keeps it from
    // printing the document back. If xmllint cannot be started, run() throws instead of returning
    // a complaint.
    RunResult result = run({"xmllint", "--noout", "-"}, {}, document);
    return result.exitCode == 0 ? std::string() : result.err + result.out;
}

}  // namespace testsupport
