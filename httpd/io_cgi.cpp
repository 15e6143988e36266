// CGI programs below the root: the environment, the child, and the reply
// made from the program's output.

#include "httpd/core.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zuhttpd {

namespace {

// Runs a program for a GET or POST request and turns its output into the HTTP reply. serveCgi
// builds the environment, forks the child onto one end of a socket pair and makes the other end
// the connection's local stream, served by cgiRead, cgiWrite and cgiClose. The reply buffer starts
// with a status line whose code is blank. cgiRead gathers output behind it until the header block
// is complete, checks the block and writes the code in; after that the body passes through as it
// comes.
constexpr std::size_t ENV_BYTES = 4096;
constexpr std::size_t ENV_COUNT = 62;
/// Held at the start of the reply until the program's headers give the status.
const char placeholder[] = "HTTP/1.1     OK\r\n";
// 17 bytes, without the NUL. The three digits of the status belong at offsets 9 to 11, right after
// "HTTP/1.1 ".
constexpr std::size_t PLACEHOLDER_LENGTH = sizeof placeholder - 1;

/// The environment block: what does not fit is left out.
class Environment {
public:
    // An entry costs its length plus one for its NUL, so "A=1" uses 4 of the 4096 bytes. One that
    // does not fit is dropped whole, and a shorter one after it may still go in. Earlier entries
    // therefore have precedence.
    void add(const std::string& text)
    {
        if (vars.size() >= ENV_COUNT || used + text.size() + 1 > ENV_BYTES) {
            return;
        }
        used += text.size() + 1;
        vars.push_back(text);
    }
    // vsnprintf returns the length it wanted, so a result that reaches the buffer size means the
    // text was cut; it is then dropped rather than passed on with a shortened value. The attribute
    // counts from 2 because the implicit this is argument 1.
    void addf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[ENV_BYTES + 1];
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
            add(text);
        }
    }
    // The pointers lead into the strings of vars. Call this after the last add(), as a growing
    // vector may move its strings, and keep the Environment alive until execve has run. execve
    // needs the closing null to find the end.
    std::vector<char*> block()
    {
        std::vector<char*> out;
        for (std::string& v : vars) {
            out.push_back(&v[0]);
        }
        out.push_back(nullptr);
        return out;
    }

private:
    std::vector<std::string> vars;
    std::size_t used = 0;
};

// Runs in the parent before the fork, so the child has no strings to build before its execve.
void buildEnvironment(Connection* c, Environment& env)
{
    ServerContext* ctx = c->ctx;
    const char* root = option(ctx, OPT_ROOT) != nullptr ? option(ctx, OPT_ROOT) : "";
    const char* realm = option(ctx, OPT_AUTH_REALM) != nullptr ? option(ctx, OPT_AUTH_REALM) : "";
    env.add("GATEWAY_INTERFACE=CGI/1.1");
    env.add("SERVER_PROTOCOL=HTTP/1.1");
    env.add("REDIRECT_STATUS=200");
    env.addf("SERVER_PORT=%d", c->localPort);
    env.addf("SERVER_NAME=%s", realm);
    env.addf("SERVER_ROOT=%s", root);
    env.addf("DOCUMENT_ROOT=%s", root);
    env.addf("REQUEST_METHOD=%s", methodNames[c->method]);
    env.addf("REMOTE_ADDR=%s", c->peerText);
    // The address holds the port in network byte order. A peer that is neither IPv4 nor IPv6 gets
    // port 0.
    unsigned short port = 0;
    if (c->peer.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(c->peer).sin6_port);
    } else if (c->peer.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(c->peer).sin_port);
    }
    env.addf("REMOTE_PORT=%hu", port);
    env.addf("REQUEST_URI=%s", c->uri);
    std::size_t rootLength = std::strlen(root);
    std::size_t pathLength = std::strlen(c->filePath);
    // With root "/srv/www" and file "/srv/www/cgi/a.pl" this gives "/cgi/a.pl". The length test
    // keeps the pointer inside the path.
    env.addf("SCRIPT_NAME=%s", rootLength <= pathLength ? c->filePath + rootLength : "");
    const char* slash = std::strrchr(c->filePath, '/');
    env.addf("SCRIPT_FILENAME=%s", slash != nullptr ? slash + 1 : c->filePath);
    env.addf("PATH_TRANSLATED=%s", c->filePath);
    if (c->ch.contentType.ptr != nullptr) {
        env.addf("CONTENT_TYPE=%.*s", static_cast<int>(c->ch.contentType.len), c->ch.contentType.ptr);
    }
    if (c->query != nullptr) {
        env.addf("QUERY_STRING=%s", c->query);
    }
    if (c->pathInfo != nullptr) {
        // The path info keeps the "/" it was cut at.
        env.addf("PATH_INFO=%s", c->pathInfo);
    }
    if (c->ch.contentLength != 0) {
        env.addf("CONTENT_LENGTH=%llu", static_cast<unsigned long long>(c->ch.contentLength));
    }
    // execve replaces the whole environment, so the program inherits nothing by itself. These
    // three are copied when set, as interpreters and shared libraries may be found through them.
    for (const char* name : {"PATH", "LD_LIBRARY_PATH", "PERLLIB"}) {
        if (const char* value = std::getenv(name)) {
            env.addf("%s=%s", name, value);
        }
    }
    if (c->userName[0] != '\0') {
        env.addf("REMOTE_USER=%s", c->userName);
        env.add("AUTH_TYPE=Digest");
    }
    // Items go in as written, so each must already read NAME=value. Returning true asks for the
    // next one.
    forEachItem(option(ctx, OPT_CGI_ENV), [&](const char* item, std::size_t length) {
        env.add(std::string(item, length));
        return true;
    });
    // "User-Agent: x" becomes HTTP_USER_AGENT=x. Headers come last, so a long list of them cannot
    // take the room of the variables above. The search and the value copy run to a NUL, so each
    // line must end in one.
    forEachHeaderLine(c, [&](const char* line, std::size_t) {
        const char* colon = std::strstr(line, ": ");
        if (colon == nullptr || colon == line) {
            return true;
        }
        std::string name(line, static_cast<std::size_t>(colon - line));
        // A client must not pick the program's outgoing proxy.
        if (::strcasecmp(name.c_str(), "Proxy") == 0) {
            return true;
        }
        std::string var = "HTTP_";
        // toupper is undefined for negative values other than EOF, which a plain char above 0x7f
        // may be, hence the cast.
        for (char ch : name) {
            var += ch == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        std::string value(colon + 2);
        if (!value.empty() && value.back() == '\r') {
            value.pop_back();
        }
        env.add(var + "=" + value);
        return true;
    });
}

/// Where the header block ends in data (just past its empty line), or 0.
std::size_t headerBlockEnd(const char* data, std::size_t length)
{
    // Both bare LF and CRLF line ends are understood: "A: b\r\n\r\n" has its first LF at 5 and
    // gives 8. cgiRead passes the buffer from its start, so the LF of the placeholder counts too,
    // and a program that begins with an empty line has an empty header block.
    for (std::size_t i = 0; i + 1 < length; ++i) {
        if (data[i] != '\n') {
            continue;
        }
        if (data[i + 1] == '\n') {
            return i + 2;
        }
        if (data[i + 1] == '\r' && i + 2 < length && data[i + 2] == '\n') {
            return i + 3;
        }
    }
    return 0;
}

// Refuses control characters except CR and LF, so a tab fails as well. Bytes from 0x80 up pass.
bool badHeaderByte(const char* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char ch = static_cast<unsigned char>(data[i]);
        if ((ch < 0x20 && ch != '\r' && ch != '\n') || ch == 0x7f) {
            return true;
        }
    }
    return false;
}

/// Reads Status, Location and Content-Length of the program's header block.
void readProgramHeaders(const char* data, std::size_t length, int& status,
                        std::uint64_t& contentLength)
{
    // Zero means that no Status line has been seen; the default is chosen after the loop.
    status = 0;
    bool moved = false;
    contentLength = 0;
    std::size_t start = PLACEHOLDER_LENGTH;
    while (start < length) {
        const char* line = data + start;
        const char* nl = static_cast<const char*>(std::memchr(line, '\n', length - start));
        std::size_t lineLength = nl != nullptr ? static_cast<std::size_t>(nl - line) : length - start;
        std::string text(line, lineLength);
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        // Names match in any case, but one blank must follow the colon. When a header repeats, the
        // last one counts. The lines are read without being removed from the buffer.
        if (::strncasecmp(text.c_str(), "Status: ", 8) == 0) {
            status = std::atoi(text.c_str() + 8);
        } else if (::strncasecmp(text.c_str(), "Location: ", 10) == 0 && text.size() > 10) {
            moved = true;
        } else if (::strncasecmp(text.c_str(), "Content-Length: ", 16) == 0) {
            contentLength = std::strtoull(text.c_str() + 16, nullptr, 10);
        }
        start += lineLength + 1;
    }
    // A Status line wins over Location, which alone means 302. Text that atoi cannot read, as in
    // "Status: ok", gives 0 and counts as no status.
    if (status == 0) {
        status = moved ? 302 : 200;
    }
    // The placeholder has room for three digits, so 42 or 1000 becomes 500.
    if (status < 100 || status > 999) {
        status = 500;
    }
}

// The buffer must be the free space at b.data + b.head, because the new bytes are looked for
// there. Headers may take several calls to arrive, and the block is examined from its start each
// time.
ssize_t cgiRead(Stream* s, void* buffer, std::size_t length)
{
    Connection* c = s->conn;
    ssize_t n = ::recv(s->chan.sock, buffer, length, 0);
    if (s->flags & S_HEADERS_DONE) {
        return n;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return n;
    }
    // The output ended or failed before the headers were complete, for example because execProgram
    // could not start the program. The status is still unwritten, so an error reply can take its
    // place.
    if (n <= 0) {
        sendError(c, 500, "Error running CGI");
        return 0;
    }
    Buffer& b = s->buf;
    std::size_t have = b.head + static_cast<std::size_t>(n);
    std::size_t end = headerBlockEnd(b.data, have);
    // Once the end is known the check stops there, since a body may hold any byte. Until then
    // everything received belongs to the headers.
    if (badHeaderByte(b.data + PLACEHOLDER_LENGTH, (end != 0 ? end : have) - PLACEHOLDER_LENGTH)) {
        cry(c->ctx, c, E_LOG, "CGI script sent invalid headers: [%.*s]",
            static_cast<int>(have - PLACEHOLDER_LENGTH), b.data + PLACEHOLDER_LENGTH);
        sendError(c, 500, "Bad headers sent");
        return 0;
    }
    if (end == 0) {
        if (have >= b.size) {
            // The whole buffer holds no end of the header block.
            sendError(c, 500, "Bad headers sent");
            return 0;
        }
        return n;
    }
    int status = 200;
    std::uint64_t contentLength = 0;
    readProgramHeaders(b.data, end, status, contentLength);
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03d", status);
    // Copies the digits without their NUL, which would overwrite the blank before "OK": 404 gives
    // "HTTP/1.1 404 OK".
    std::memcpy(b.data + 9, digits, 3);
    c->status = status;
    s->flags |= S_HEADERS_DONE;
    s->flags &= ~static_cast<unsigned>(S_HOLD_OPEN);
    // From here on the stream counts the program's body only.
    s->contentLength = contentLength;
    // Body bytes already here number have - end. n is taken off in advance, so that adding the
    // returned count gives this number: have 117, end 97 and n 100 make -80 (wrapped if unsigned),
    // then 20.
    b.total = have - end - static_cast<std::size_t>(n);
    return n;
}

ssize_t cgiWrite(Stream* s, const void* buffer, std::size_t length)
{
    // With MSG_NOSIGNAL a program that has closed its input causes an EPIPE error here instead of
    // a SIGPIPE, which by default ends the server.
    ssize_t n = ::send(s->chan.sock, buffer, length, MSG_NOSIGNAL);
    Connection* c = s->conn;
    const Buffer& body = c->rem.buf;
    // The total minus what is still buffered is the body passed on earlier, and n is the share of
    // this send. With 1000 taken, 300 buffered and n = 300, all 1000 are through.
    if (n > 0 && c->rem.contentLength > 0 &&
        body.total - bufferData(body) + static_cast<std::uint64_t>(n) >= c->rem.contentLength) {
        // The whole body went over: the program reads its end.
        ::shutdown(s->chan.sock, SHUT_WR);
        s->flags &= ~static_cast<unsigned>(S_CAN_WRITE);
    }
    return n;
}

// The -1 makes a second call do nothing; by then the number may belong to another connection.
void cgiClose(Stream* s)
{
    if (s->chan.sock >= 0) {
        ::close(s->chan.sock);
        s->chan.sock = -1;
    }
}

// Runs in the child. chdir comes before execve because file is relative to dir. The copies made by
// dup2 lack the close-on-exec flag of the socket, so they stay open in the program.
[[noreturn]] void execProgram(Connection* c, int sock, const std::string& dir, const std::string& file,
                              std::vector<char*>& env)
{
    const char* interp = option(c->ctx, OPT_CGI_INTERP);
    if (::chdir(dir.c_str()) == 0 && ::dup2(sock, 0) == 0 && ::dup2(sock, 1) == 1) {
        if (c->ctx->errorLog != nullptr) {
            ::dup2(::fileno(c->ctx->errorLog), 2);
        }
        if (interp != nullptr) {
            char* argv[] = {const_cast<char*>(interp), const_cast<char*>(file.c_str()), nullptr};
            ::execve(interp, argv, env.data());
        } else {
            char* argv[] = {const_cast<char*>(file.c_str()), nullptr};
            ::execve(file.c_str(), argv, env.data());
        }
    }
    // Reached when a step above failed, as a successful execve does not return. _exit skips the
    // exit handlers and stdio buffers copied from the server. The parent then reads the end of the
    // output in cgiRead and answers 500.
    char message[512];
    int n = interp != nullptr ? std::snprintf(message, sizeof message, "redirect: exec(%s %s)\n", interp, c->filePath)
                              : std::snprintf(message, sizeof message, "redirect: exec(%s)\n", c->filePath);
    if (n > 0) {
        (void)!::write(2, message, std::min(static_cast<std::size_t>(n), sizeof message - 1));
    }
    ::_exit(1);
}

}  // namespace

const IoClass ioCgi = {"cgi", cgiRead, cgiWrite, cgiClose};

void serveCgi(Connection* c)
{
    if (c->method != M_GET && c->method != M_POST) {
        sendError(c, 501, "Bad method ");
        return;
    }
    Environment env;
    buildEnvironment(c, env);
    std::vector<char*> block = env.block();
    std::string path = c->filePath;
    std::size_t slash = path.rfind('/');
    // "/srv/a.cgi" gives "/srv" and "a.cgi", "/a.cgi" gives "/", and a bare name gives ".".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    if (file.find('/') == std::string::npos) {
        // execve takes a name without a slash from the working directory.
        file = "./" + file;
    }
    // A connected pair nobody else can reach, unlike a listening loopback port.
    int pair[2];
    // Close-on-exec keeps programs started for other connections from inheriting these ends; a
    // stray copy would hide the end of the output.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        sendError(c, 500, "Cannot exec CGI");
        return;
    }
    pid_t pid = ::fork();
    // Each process closes the end it does not use. If the parent kept pair[1], recv would not
    // report the end after the program exits.
    if (pid == 0) {
        ::close(pair[0]);
        execProgram(c, pair[1], dir, file, block);
    }
    ::close(pair[1]);
    if (pid < 0) {
        cry(c->ctx, c, E_LOG, "redirect: fork: %s", std::strerror(errno));
        ::close(pair[0]);
        sendError(c, 500, "Cannot exec CGI");
        return;
    }
    // The flag belongs to one end of the pair, so the program keeps ordinary blocking input and
    // output.
    int flags = ::fcntl(pair[0], F_GETFL);
    ::fcntl(pair[0], F_SETFL, flags | O_NONBLOCK);
    Buffer& b = c->loc.buf;
    std::memcpy(b.data, placeholder, PLACEHOLDER_LENGTH);
    b.head = PLACEHOLDER_LENGTH;
    c->loc.chan.sock = pair[0];
    c->loc.io = &ioCgi;
    // S_HOLD_OPEN stays set until cgiRead has filled in the status.
    c->loc.flags |= S_CAN_READ | S_HOLD_OPEN;
    // With no body to pass on, the sending side is shut at once, so that a program reading its
    // input gets end-of-file instead of waiting.
    if (c->method == M_POST && c->rem.contentLength > 0) {
        c->loc.flags |= S_CAN_WRITE;
    } else {
        ::shutdown(pair[0], SHUT_WR);
    }
}

}  // namespace zuhttpd
