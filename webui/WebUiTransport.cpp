// The framed Unix socket between the web server process and the back end: the frames, the back
// end's listening side and the server's requests.

#include "webui/WebUiTransport.h"

#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "webui/SecretRedaction.h"
#include "webui/WebSecret.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

namespace {

/// Both sides read the socket in pieces of this size.
constexpr std::size_t chunkBytes = 32;
/// How long an answer may wait for a client that does not read it.
constexpr int sendTimeoutSeconds = 60;
/// How often a wait asks its caller whether to go on.
constexpr std::chrono::seconds askEvery(1);

std::string systemText(int code)
{
    return std::strerror(code);
}

/// The socket errors of both sides: class 4 system, repeat 2, state 1, support 2.
error socketError(const std::string& text)
{
    error e(error::classSystem, error::repeatLater, error::stateStable, error::supportMaybe);
    e << text;
    return e;
}

sockaddr_un socketAddress()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths::webSocket, sizeof(address.sun_path) - 1);
    return address;
}

/// Reads the frame's length at the start of buffer, after white space, as the
/// number reader of a stream does (an optional sign, then digits). False when
/// there is no number or it does not fit; end is the index after its digits.
bool readLength(const std::string& buffer, long long& length, std::size_t& end)
{
    std::size_t i = 0;
    while (i < buffer.size() && std::isspace(static_cast<unsigned char>(buffer[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < buffer.size() && (buffer[i] == '+' || buffer[i] == '-')) {
        negative = buffer[i] == '-';
        ++i;
    }
    const std::size_t digits = i;
    long long value = 0;
    for (; i < buffer.size() && std::isdigit(static_cast<unsigned char>(buffer[i])); ++i) {
        const int digit = buffer[i] - '0';
        if (value > (LLONG_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    if (i == digits) {
        return false;
    }
    length = negative ? -value : value;
    end = i;
    return true;
}

}  // namespace

std::string makeFrame(const std::string& payload)
{
    return std::to_string(payload.size()) + "\n" + payload;
}

bool isCompleteFrame(const std::string& buffer)
{
    long long length = 0;
    std::size_t end = 0;
    if (!readLength(buffer, length, end) || end >= buffer.size() || length < 0) {
        return false;
    }
    return static_cast<unsigned long long>(buffer.size() - end - 1) == static_cast<unsigned long long>(length);
}

std::string framePayload(const std::string& buffer)
{
    long long length = 0;
    std::size_t end = 0;
    if (!readLength(buffer, length, end)) {
        throw internalError("WebUiTransport", __LINE__);
    }
    return end < buffer.size() ? buffer.substr(end + 1) : std::string();
}

/// What each side of the transport does over the Unix stream socket; the
/// facade forwards to it.
class WebUiTransport::tcp {
public:
    explicit tcp(int mode);
    ~tcp();
    tcp(const tcp&) = delete;
    tcp& operator=(const tcp&) = delete;

    /// keepWaiting may be empty.
    bool waitRequest(int timeoutSeconds, const std::function<bool()>& keepWaiting);
    std::string payload();
    /// logText is what the log may show of text when the answer cannot go out.
    void sendAnswer(const std::string& text, const std::string& logText);
    std::string request(const std::string& text);
    /// Closes the descriptors; the socket file is left alone.
    void abandon();

private:
    void listenOnSocket();
    void closeClient();
    /// Reads what the client sent; true once a whole frame is in the buffer.
    bool readClient();
    void acceptClient();

    int listening = -1;
    /// The client being served; -1 when there is none.
    int client = -1;
    std::string buffer;
    /// The socket file this side made, so that only that one is removed.
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
};

WebUiTransport::tcp::tcp(int mode)
{
    if (mode == WebUiTransport::backEnd) {
        listenOnSocket();
    }
}

WebUiTransport::tcp::~tcp()
{
    if (client >= 0) {
        ::close(client);
    }
    if (listening < 0) {
        return;
    }
    if (::close(listening) != 0) {
        Log::Line(Log::notice) << "ERROR: close WebUiTransport socket: " << systemText(errno);
    }
    // Only the socket this side made goes: whatever else stands at the path
    // now is not the back end's to remove.
    struct stat st;
    if (::lstat(paths::webSocket, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socketDevice &&
        st.st_ino == socketInode && ::unlink(paths::webSocket) != 0) {
        Log::Line(Log::notice) << formatMessage("err_rmfile2", {paths::webSocket, systemText(errno)});
    }
}

void WebUiTransport::tcp::abandon()
{
    if (client >= 0) {
        ::close(client);
        client = -1;
    }
    if (listening >= 0) {
        ::close(listening);
        listening = -1;
    }
}

namespace {

/// Clears the socket path for a new socket. It lies in a directory everybody
/// may write to: what stands there is looked at itself (never followed, as
/// a symbolic link would be) and removed whatever it is, the socket of an
/// earlier run or something planted by another user.
void clearSocketPath()
{
    struct stat st;
    if (::lstat(paths::webSocket, &st) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw socketError(std::string("BackendProtocol: bind socket failed: ") + paths::webSocket + ": " +
                          systemText(errno));
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != 0) {
        Log::Line(Log::warning) << "WARNING: " << paths::webSocket << " is not a socket of root's (mode " << std::oct
                                << st.st_mode << std::dec << ", owner " << st.st_uid << "); it is removed";
    }
    const int removed = S_ISDIR(st.st_mode) ? ::rmdir(paths::webSocket) : ::unlink(paths::webSocket);
    if (removed == 0 || errno == ENOENT) {
        return;
    }
    // A directory with something in it cannot be removed as it is: it is
    // moved aside whole, under a name nobody could foresee, and kept for a
    // look at what was planted. The wizard's peers keep the path they know.
    const int removeErrno = errno;
    const std::string aside = std::string(paths::webSocket) + ".moved-" + randomLetters(8);
    if (::renameat2(AT_FDCWD, paths::webSocket, AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0 && errno != ENOENT) {
        throw socketError(std::string("BackendProtocol: bind socket failed: cannot remove ") + paths::webSocket +
                          ": " + systemText(removeErrno));
    }
    Log::Line(Log::warning) << "WARNING: " << paths::webSocket << " could not be removed (" << systemText(removeErrno)
                            << "); it was moved to " << aside;
}

}  // namespace

void WebUiTransport::tcp::listenOnSocket()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        throw socketError("BackendProtocol: create socket failed: " + systemText(errno));
    }
    const sockaddr_un address = socketAddress();
    int bound = -1;
    int bindErrno = 0;
    // Binding never follows what stands at the path; whoever plants a new
    // file between the removal and the bind only makes the bind fail, and
    // the path is cleared again.
    for (int attempt = 0; attempt < 3 && bound != 0; ++attempt) {
        try {
            clearSocketPath();
        } catch (...) {
            ::close(fd);
            throw;
        }
        // Only root may connect: the socket file gets mode 0700. The umask is
        // process-wide, so this runs while the web mode starts, before any thread.
        const mode_t previous = ::umask(077);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        bindErrno = errno;
        ::umask(previous);
        if (bound != 0 && bindErrno != EADDRINUSE) {
            break;
        }
    }
    const int listened = bound == 0 ? ::listen(fd, 2) : -1;
    const int listenErrno = errno;
    if (bound != 0 || listened != 0) {
        ::close(fd);
        if (bound != 0) {
            throw socketError("BackendProtocol: bind socket failed: " + systemText(bindErrno));
        }
        throw socketError("BackendProtocol: listen on socket failed: " + systemText(listenErrno));
    }
    struct stat st;
    if (::lstat(paths::webSocket, &st) == 0) {
        socketDevice = st.st_dev;
        socketInode = st.st_ino;
    }
    listening = fd;
}

void WebUiTransport::tcp::closeClient()
{
    if (client >= 0) {
        ::close(client);
    }
    client = -1;
    buffer.clear();
}

bool WebUiTransport::tcp::waitRequest(int timeoutSeconds, const std::function<bool()>& keepWaiting)
{
    using clock = std::chrono::steady_clock;
    if (listening < 0) {
        throw internalError("WebUiTransport", __LINE__);
    }
    // A client whose turn sent no answer reads the end of the connection.
    closeClient();
    const clock::duration limit = std::chrono::seconds(timeoutSeconds);
    // The limit counts from the last thing that happened on the socket.
    clock::time_point idleSince = clock::now();
    clock::time_point asked = idleSince - askEvery;
    for (;;) {
        const clock::time_point now = clock::now();
        if (keepWaiting && now - asked >= askEvery) {
            asked = now;
            if (!keepWaiting()) {
                return false;
            }
        }
        clock::duration slice = idleSince + limit - clock::now();
        if (keepWaiting && slice > askEvery) {
            slice = askEvery;
        }
        const long sliceMs =
            std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(slice).count());
        // While a client is served, new connections wait in the backlog:
        // watching the listening socket then would only make the wait spin.
        pollfd watched[1]{};
        watched[0].fd = client >= 0 ? client : listening;
        watched[0].events = POLLIN;
        const int ready = ::poll(watched, 1, static_cast<int>(std::min<long>(sliceMs, INT_MAX)));
        if (ready < 0) {
            if (errno == EINTR) {
                // A caller that is asked decides what an interrupt means to
                // it: a back end with work in other threads must let them
                // take the interrupt first.
                if (keepWaiting) {
                    asked = clock::now() - askEvery;
                } else {
                    checkTermination();
                }
                idleSince = clock::now();
                continue;
            }
            error e(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
            e << "select: " << systemText(errno);
            throw e;
        }
        if (ready == 0) {
            if (clock::now() - idleSince >= limit) {
                throw WebUiTransport::timeout();
            }
            continue;
        }
        idleSince = clock::now();
        if (watched[0].revents == 0) {
            Log::Line(Log::warning) << "WARNING: what's going on here???";
            continue;
        }
        if (client >= 0) {
            if (readClient()) {
                return true;
            }
        } else {
            acceptClient();
        }
    }
}

bool WebUiTransport::tcp::readClient()
{
    char chunk[chunkBytes];
    const ssize_t got = ::read(client, chunk, sizeof(chunk));
    if (got > 0) {
        buffer.append(chunk, static_cast<std::size_t>(got));
        if (isCompleteFrame(buffer)) {
            return true;
        }
        if (buffer.size() > WebUiTransport::maxFrameBytes + 32) {
            Log::Line(Log::notice) << "ERROR: webui client request exceeds " << WebUiTransport::maxFrameBytes
                                   << " bytes; connection closed";
            closeClient();
        }
        return false;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;
    }
    // A client that went away, or whose connection failed, before its whole
    // request arrived would otherwise be read again and again: it is dropped
    // and the next connection is served.
    if (got < 0) {
        Log::Line(Log::notice) << "ERROR: read xml_command to buf: " << systemText(errno);
    } else {
        Log::Line(Log::warning) << "WARNING: webui client closed the connection after " << buffer.size()
                                << " bytes, before a whole request";
    }
    closeClient();
    return false;
}

void WebUiTransport::tcp::acceptClient()
{
    const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Log::Line(Log::notice) << "ERROR: in accept webui client: " << systemText(errno);
        }
        return;
    }
    // An answer must not wait for ever on a client that stopped reading.
    timeval limit{};
    limit.tv_sec = sendTimeoutSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    client = fd;
    buffer.clear();
}

std::string WebUiTransport::tcp::payload()
{
    return framePayload(buffer);
}

void WebUiTransport::tcp::sendAnswer(const std::string& text, const std::string& logText)
{
    if (client < 0) {
        Log::Line(Log::notice) << "Warning: XML answer is already sent (try to send '" << logText << "')";
        return;
    }
    const std::string frame = makeFrame(text);
    std::size_t sent = 0;
    while (sent < frame.size()) {
        // A client that has gone away must not end the installer with SIGPIPE.
        const ssize_t n = ::send(client, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Log::Line(Log::notice) << "ERROR: write to xml_fd: " << systemText(n < 0 ? errno : EPIPE);
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (::close(client) != 0) {
        Log::Line(Log::notice) << "ERROR: close xml_fd: " << systemText(errno);
    }
    client = -1;
    buffer.clear();
}

std::string WebUiTransport::tcp::request(const std::string& text)
{
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        throw socketError("BackendProtocol: create socket failed: " + systemText(errno));
    }
    const sockaddr_un address = socketAddress();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw socketError("Can't connect to backend: " + systemText(errno));
    }
    // The socket lives in a directory everybody may write to: only a back end
    // running as root is trusted with the wizard's requests.
    ucred peer{};
    socklen_t peerSize = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != 0) {
        throw socketError("Can't connect to backend: peer is not root");
    }
    const std::string frame = makeFrame(text);
    const ssize_t written = ::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    if (written < 0 || static_cast<std::size_t>(written) != frame.size()) {
        throw socketError("Can't write request portion: " + systemText(written < 0 ? errno : EIO));
    }
    buffer.clear();
    char chunk[chunkBytes];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof(chunk));
        if (got > 0) {
            buffer.append(chunk, static_cast<std::size_t>(got));
            if (buffer.size() > WebUiTransport::maxFrameBytes + 32) {
                std::cerr << "ERROR reading from socket: answer exceeds " << WebUiTransport::maxFrameBytes
                          << " bytes\n";
                throw internalError("WebUiTransport", __LINE__);
            }
            continue;
        }
        if (got == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        std::cerr << "ERROR reading from socket: " << systemText(errno) << "\n";
        break;
    }
    if (buffer.empty()) {
        throw internalError("WebUiTransport", __LINE__);
    }
    std::string answer = framePayload(buffer);
    if (fd.close() != 0) {
        throw socketError("Can't close connection: " + systemText(errno));
    }
    return answer;
}

namespace {

/// The implementation every facade of the process shares, and the number of facades.
WebUiTransport::tcp* shared = nullptr;
int facades = 0;

WebUiTransport::tcp& implementation()
{
    if (shared == nullptr) {
        throw internalError("WebUiTransport", __LINE__);
    }
    return *shared;
}

}  // namespace

const std::size_t WebUiTransport::maxFrameBytes = 64 * 1024 * 1024;

WebUiTransport::WebUiTransport(int mode)
{
    if (shared == nullptr) {
        shared = new tcp(mode);
    }
    ++facades;
}

WebUiTransport::~WebUiTransport()
{
    if (--facades == 0) {
        delete shared;
        shared = nullptr;
    }
}

void WebUiTransport::forgetAfterFork()
{
    if (shared != nullptr) {
        shared->abandon();
        // Deleting it would run the parent's clean-up; the copy is left to the child's exit.
        shared = nullptr;
    }
    facades = 0;
}

bool WebUiTransport::waitCommand()
{
    return waitCommand(waitTimeoutSeconds);
}

bool WebUiTransport::waitCommand(int timeoutSeconds)
{
    return implementation().waitRequest(timeoutSeconds, {});
}

bool WebUiTransport::waitCommand(int timeoutSeconds, const std::function<bool()>& keepWaiting)
{
    return implementation().waitRequest(timeoutSeconds, keepWaiting);
}

std::string WebUiTransport::getCommand()
{
    return implementation().payload();
}

void WebUiTransport::sendAnswer(TiXmlDocument& document)
{
    tcp& transport = implementation();
    std::ostringstream text;
    text << document;
    if (const TiXmlElement* root = document.RootElement()) {
        Log::Line(Log::debug) << "answer sent: " << printForLog(*root);
    }
    transport.sendAnswer(text.str(), printForLog(document));
}

std::string WebUiTransport::request(const std::string& text)
{
    return implementation().request(text);
}
