// httpd-testd PORTFILE [server arguments...]
//
// Runs the embedded web server with demonstration handlers until SIGTERM, for
// the tests and benchmarks of the server. Without "-ports" among the arguments
// it listens on a port the system chooses. Once it serves, PORTFILE holds its
// listening ports, one a line, in the order of the "ports" option.
//
// Handlers: /hello; /closing-reply (says "connection: Close" itself); /echo-body (one line per call that took body bytes, "more"
// while MORE_BODY_EXPECTED; "?hold" takes nothing until the buffer is full or
// the body complete); /echo-env; /echo-path* (the decoded, normalised path);
// /echo-header?name=NAME; /slow?N (done after N calls, default 3);
// /wait-pipe?MS (waits with wait_fd for a pipe a thread writes to after MS
// milliseconds, default 1000, and tells how often it was called); /big (the
// 163 KB body of BigBody.h). HTTPD_TESTD_SERVE="/uri=file,..." serves files'
// bytes from memory through handlers registered before the others, the body
// attached to the reply rather than copied into it. HTTPD_TESTD_HELD_BUDGET
// (bytes) scales down what clients not logged in may make the server hold,
// so that a test reaches it with few clients.

#include "httpd/core.h"
#include "httpd/zuhttpd.h"
#include "httpd/probe/BigBody.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zuhttpd;

namespace {

volatile sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

/// Reaps ended CGI programs, as the web server process does.
void onChild(int)
{
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

void finish(HandlerArg* a)
{
    a->flags |= REPLY_DONE;
}

/// Sends text over as many calls as the reply space needs; state counts what was sent.
struct Sender {
    std::string text;
    std::size_t sent = 0;
};

void sendText(HandlerArg* a, const std::string& text)
{
    Sender* s = static_cast<Sender*>(a->handler_state);
    if (a->flags & CONNECTION_CLOSING) {
        delete s;
        a->handler_state = nullptr;
        return;
    }
    if (s == nullptr) {
        s = new Sender{text, 0};
        a->handler_state = s;
    }
    std::size_t space = a->reply.size - a->reply.used;
    std::size_t n = std::min(space, s->text.size() - s->sent);
    std::memcpy(a->reply.data + a->reply.used, s->text.data() + s->sent, n);
    a->reply.used += n;
    s->sent += n;
    if (s->sent == s->text.size()) {
        delete s;
        a->handler_state = nullptr;
        finish(a);
    }
}

void closingReply(HandlerArg* a)
{
    reply_printf(a, "HTTP/1.1 200 OK\r\nconnection: Close\r\n\r\nbye\n");
    a->flags |= REPLY_DONE;
}

void hello(HandlerArg* a)
{
    reply_printf(a, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nhello\n");
    finish(a);
}

struct BodyLog {
    std::string calls;
    unsigned long long total = 0;
    std::string head;
};

void echoBody(HandlerArg* a)
{
    BodyLog* log = static_cast<BodyLog*>(a->handler_state);
    if (a->flags & CONNECTION_CLOSING) {
        delete log;
        a->handler_state = nullptr;
        return;
    }
    if (log == nullptr) {
        log = new BodyLog();
        a->handler_state = log;
    }
    const char* query = request_env(a, "QUERY_STRING");
    bool hold = query != nullptr && std::strstr(query, "hold") != nullptr;
    bool more = (a->flags & MORE_BODY_EXPECTED) != 0;
    if (a->body.size > 0 && (!hold || !more || (a->flags & BODY_BUFFER_FULL))) {
        log->calls += std::to_string(a->body.size) + (more ? " more" : " last") +
                      ((a->flags & BODY_BUFFER_FULL) ? " full" : "") + "\n";
        log->total += a->body.size;
        if (log->head.size() < 64) {
            log->head.append(a->body.data, std::min<std::size_t>(64 - log->head.size(), a->body.size));
        }
        a->body.used = a->body.size;
    }
    if (!more && a->body.used == a->body.size) {
        std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + log->calls + "total " +
                           std::to_string(log->total) + "\nhead " + log->head + "\n";
        delete log;
        a->handler_state = nullptr;
        sendText(a, text);
    }
}

void echoEnv(HandlerArg* a)
{
    if (a->handler_state == nullptr && !(a->flags & CONNECTION_CLOSING)) {
        std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
        for (const char* name : {"REQUEST_METHOD", "REQUEST_URI", "QUERY_STRING", "REMOTE_USER", "REMOTE_ADDR",
                                 "HTTPS", "OTHER"}) {
            const char* value = request_env(a, name);
            text += std::string(name) + "=" + (value != nullptr ? value : "(null)") + "\n";
        }
        sendText(a, text);
        return;
    }
    sendText(a, std::string());
}

void echoPath(HandlerArg* a)
{
    const char* path = request_env(a, "REQUEST_URI");
    reply_printf(a, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n%s\n", path);
    finish(a);
}

void echoHeader(HandlerArg* a)
{
    const char* query = request_env(a, "QUERY_STRING");
    char name[256] = "";
    if (query != nullptr) {
        zuhttpd_get_var("name", query, std::strlen(query), name, sizeof name);
    }
    const char* value = request_header(a, name);
    if (value != nullptr) {
        reply_printf(a, "HTTP/1.1 200 OK\r\n\r\n[%s]\n", value);
    } else {
        reply_printf(a, "HTTP/1.1 200 OK\r\n\r\n(null)\n");
    }
    finish(a);
}

void slow(HandlerArg* a)
{
    long* calls = static_cast<long*>(a->handler_state);
    if (a->flags & CONNECTION_CLOSING) {
        delete calls;
        a->handler_state = nullptr;
        return;
    }
    if (calls == nullptr) {
        calls = new long(0);
        a->handler_state = calls;
        reply_printf(a, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
    }
    const char* query = request_env(a, "QUERY_STRING");
    long rounds = query != nullptr ? std::atol(query) : 3;
    ++*calls;
    reply_printf(a, "call %ld\n", *calls);
    if (*calls >= rounds) {
        delete calls;
        a->handler_state = nullptr;
        finish(a);
    }
}

struct PipeWait {
    int pipe = -1;
    long calls = 0;
};

void waitPipe(HandlerArg* a)
{
    PipeWait* w = static_cast<PipeWait*>(a->handler_state);
    if (a->flags & CONNECTION_CLOSING) {
        if (w != nullptr) {
            ::close(w->pipe);
            delete w;
            a->handler_state = nullptr;
        }
        return;
    }
    if (w == nullptr) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            reply_printf(a, "HTTP/1.1 500 No pipe\r\n\r\n");
            finish(a);
            return;
        }
        const char* query = request_env(a, "QUERY_STRING");
        const long milliseconds = query != nullptr ? std::atol(query) : 1000;
        std::thread([ends, milliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            (void)!::write(ends[1], "x", 1);
            ::close(ends[1]);
        }).detach();
        w = new PipeWait();
        w->pipe = ends[0];
        a->handler_state = w;
    }
    ++w->calls;
    char byte;
    if (::read(w->pipe, &byte, 1) != 1) {
        a->wait_fd = w->pipe;
        return;
    }
    reply_printf(a, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\ncalls %ld\n", w->calls);
    ::close(w->pipe);
    delete w;
    a->handler_state = nullptr;
    finish(a);
}

const std::string& big()
{
    static const std::string body =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + httpdprobe::bigBody();
    return body;
}

void bigPage(HandlerArg* a)
{
    sendText(a, big());
}

/// A file's bytes served from memory, as the web wizard serves its static
/// files: the header written, the body attached.
struct MemoryFile {
    std::string header;
    std::string body;
};

void memoryFile(HandlerArg* a)
{
    const MemoryFile* file = static_cast<MemoryFile*>(a->user_ptr);
    if (a->flags & CONNECTION_CLOSING) {
        return;
    }
    reply_printf(a, "%s", file->header.c_str());
    reply_attach(a, file->body.data(), file->body.size());
}

std::list<MemoryFile> memoryFiles;

void registerMemoryFiles(ServerContext* ctx)
{
    const char* serve = std::getenv("HTTPD_TESTD_SERVE");
    if (serve == nullptr) {
        return;
    }
    std::stringstream items(serve);
    for (std::string item; std::getline(items, item, ',');) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string uri = item.substr(0, eq), path = item.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::string type = "application/octet-stream";
        if (uri.size() > 3 && uri.compare(uri.size() - 3, 3, ".js") == 0) {
            type = "application/javascript";
        } else if (uri.size() > 5 && uri.compare(uri.size() - 5, 5, ".html") == 0) {
            type = "text/html";
        }
        memoryFiles.push_back(MemoryFile{"HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                             "\r\nContent-Length: " + std::to_string(bytes.str().size()) +
                                             // Handler replies end their connection; say so to clients
                                             // that would otherwise send their next request on it.
                                             "\r\nConnection: close\r\n\r\n",
                                         bytes.str()});
        register_handler(ctx, uri.c_str(), memoryFile, &memoryFiles.back());
    }
}

/// The ports of this process's listening sockets, in the order they were opened.
std::string listeningPorts()
{
    std::vector<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                fds.push_back(std::atoi(e->d_name));
            }
        }
        ::closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    std::string ports;
    for (int fd : fds) {
        int listening = 0;
        socklen_t length = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) {
            continue;
        }
        sockaddr_storage address;
        length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        int port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        ports += std::to_string(port) + "\n";
    }
    return ports;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORTFILE [server arguments...]\n", argv[0]);
        return 2;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = onChild;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
    // As the wizard's web server does: a client that goes away in the middle
    // of a reply (a load tool's connection reset) fails the write instead of
    // ending the server.
    ::signal(SIGPIPE, SIG_IGN);

    std::vector<char*> args{argv[0]};
    bool hasPorts = false;
    for (int i = 2; i < argc; ++i) {
        hasPorts = hasPorts || std::strcmp(argv[i], "-ports") == 0;
    }
    static char portsName[] = "-ports", anyPort[] = "0";
    if (!hasPorts) {
        args.push_back(portsName);
        args.push_back(anyPort);
    }
    for (int i = 2; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ServerContext* ctx = server_init(static_cast<int>(args.size()) - 1, args.data());
    if (const char* budget = std::getenv("HTTPD_TESTD_HELD_BUDGET")) {
        ctx->heldBudget = std::strtoull(budget, nullptr, 10);
    }
    registerMemoryFiles(ctx);
    register_handler(ctx, "/hello", hello, nullptr);
    register_handler(ctx, "/closing-reply", closingReply, nullptr);
    register_handler(ctx, "/echo-body", echoBody, nullptr);
    register_handler(ctx, "/echo-env", echoEnv, nullptr);
    register_handler(ctx, "/echo-path*", echoPath, nullptr);
    register_handler(ctx, "/echo-header", echoHeader, nullptr);
    register_handler(ctx, "/slow", slow, nullptr);
    register_handler(ctx, "/wait-pipe", waitPipe, nullptr);
    register_handler(ctx, "/big", bigPage, nullptr);

    std::string portFile = argv[1];
    {
        std::ofstream out(portFile + ".tmp");
        out << listeningPorts();
    }
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());

    while (!stopRequested) {
        server_poll(ctx, 200);
    }
    server_free(ctx);
    return 0;
}
