#include "common/Mail.h"

#include "common/Log.h"
#include "messages/Messages.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <sstream>
#include <vector>

extern char** environ;

namespace {

/// The recipient text split at white space, as a shell would split an unquoted
/// word, but without any expansion.
std::vector<std::string> recipientWords(const std::string& recipient)
{
    std::vector<std::string> words;
    std::istringstream in(recipient);
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

/// Writes all of data to fd; answers false when the reader went away or the
/// write failed. SIGPIPE is held back for this thread meanwhile, so a mail
/// command that exits early cannot kill the installer.
bool writeAll(int fd, const std::string& data)
{
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);

    bool ok = true;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }

    if (!ok && !wasPending) {
        // Consume the SIGPIPE this write raised before unblocking.
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void reportNotStarted(const std::string& recipient, const std::string& subject, const std::string& body)
{
    std::lock_guard<std::recursive_mutex> lock(Log::mutex);
    std::ostream& console = *Log::console;
    console << "Can't run mail command, mail not sent.\n"
            << "Mail cmd failed: " << "mail -s '" << subject << "' " << recipient << "\n"
            << "The body of mail:\n"
            << body << "\n";
    console.flush();
}

void logNotSent()
{
    Log::Line(Log::warning) << Messages::getMessage("err_send_mail");
}

}  // namespace

void sendMail(const std::string& recipient, const std::string& subject, const std::string& body)
{
    try {
        std::vector<std::string> words = recipientWords(recipient);
        if (words.empty()) {
            logNotSent();
            return;
        }
        for (const std::string& word : words) {
            // A leading "-" would be read by the mail command as an option.
            if (word[0] == '-') {
                logNotSent();
                return;
            }
        }
        std::vector<std::string> arguments{"mail", "-s", subject};
        arguments.insert(arguments.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);

        int bodyPipe[2];
        if (::pipe2(bodyPipe, O_CLOEXEC) != 0) {
            reportNotStarted(recipient, subject, body);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, bodyPipe[0], 0);
        pid_t pid = -1;
        int spawned = ::posix_spawnp(&pid, "mail", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(bodyPipe[0]);
        if (spawned != 0) {
            ::close(bodyPipe[1]);
            if (spawned == EAGAIN || spawned == ENOMEM) {
                reportNotStarted(recipient, subject, body);
            } else {
                // The command is missing or cannot be executed: a shell would
                // have answered 127, a failed delivery.
                logNotSent();
            }
            return;
        }
        writeAll(bodyPipe[1], body);
        ::close(bodyPipe[1]);
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (waited < 0 || status != 0) {
            logNotSent();
        }
    } catch (...) {
        // Mail is a courtesy at the end of a run; it never fails the run.
    }
}
