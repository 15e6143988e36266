// Listening sockets and the end of a client socket.

#include "httpd/core.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace zuhttpd {

namespace {

/// Opens one listening socket on every address of the port; -1 after the
/// message when it cannot.
int openListeningPort(ServerContext* ctx, unsigned long port)
{
    int sock = -1;
    bool opened = false;
    sockaddr_in6 ipv6;
    std::memset(&ipv6, 0, sizeof ipv6);
    sockaddr_in ipv4;
    std::memset(&ipv4, 0, sizeof ipv4);
    const sockaddr* where = nullptr;
    socklen_t length = 0;
    if (port > 65535) {
        errno = EINVAL;
    } else if ((sock = ::socket(AF_INET6, SOCK_STREAM, 0)) >= 0) {
        // One socket for both families: IPv4 clients arrive as mapped addresses.
        int off = 0;
        if (::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            cry(ctx, nullptr, E_LOG, "Unable to set socket option IPV6_V6ONLY to the listener, %s",
                std::strerror(errno));
        }
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_addr = in6addr_any;
        ipv6.sin6_port = htons(static_cast<std::uint16_t>(port));
        where = reinterpret_cast<const sockaddr*>(&ipv6);
        length = sizeof ipv6;
    } else if ((sock = ::socket(AF_INET, SOCK_STREAM, 0)) >= 0) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = htonl(INADDR_ANY);
        ipv4.sin_port = htons(static_cast<std::uint16_t>(port));
        where = reinterpret_cast<const sockaddr*>(&ipv4);
        length = sizeof ipv4;
    }
    if (sock >= 0) {
        // A round takes at most ACCEPTS_PER_ROUND clients, so under a flood the
        // kernel's queue holds the rest between rounds: at 128 it overflowed and
        // a newcomer's handshake was dropped and retried for up to two minutes.
        int on = 1;
        int flags = ::fcntl(sock, F_GETFL);
        opened = flags >= 0 && ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0 &&
                 ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                 ::bind(sock, where, length) == 0 && ::listen(sock, SOMAXCONN) == 0 &&
                 ::fcntl(sock, F_SETFD, FD_CLOEXEC) == 0;
    }
    if (!opened) {
        int saved = errno;
        if (sock >= 0) {
            ::close(sock);
        }
        cry(ctx, nullptr, E_LOG, "open_listening_port(%d): %s", static_cast<int>(port), std::strerror(saved));
        cry(ctx, nullptr, E_FATAL | E_LOG, "cannot open port %d", static_cast<int>(port));
    }
    return sock;
}

}  // namespace

void openListeners(ServerContext* ctx, const char* ports)
{
    closeListeners(ctx);
    Listener** tail = &ctx->listeners;
    forEachItem(ports, [&](const char* item, std::size_t length) {
        unsigned long port = 0;
        for (std::size_t i = 0; i < length && item[i] >= '0' && item[i] <= '9'; ++i) {
            port = port < 100000 ? port * 10 + static_cast<unsigned long>(item[i] - '0') : port;
        }
        bool tls = item[length - 1] == 's';
        int sock = openListeningPort(ctx, port);
        if (tls && ctx->sslCtx == nullptr) {
            ::close(sock);
            cry(ctx, nullptr, E_FATAL | E_LOG, "cannot add SSL socket, please specify certificate file");
        }
        Listener* l = new (std::nothrow) Listener();
        if (l == nullptr) {
            ::close(sock);
            cry(ctx, nullptr, E_FATAL | E_LOG, "cannot allocate listener");
            return false;
        }
        l->sock = sock;
        l->tls = tls;
        l->ctx = ctx;
        *tail = l;
        tail = &l->next;
        return true;
    });
}

void closeListeners(ServerContext* ctx)
{
    while (ctx->listeners != nullptr) {
        Listener* l = ctx->listeners;
        ctx->listeners = l->next;
        ::close(l->sock);
        delete l;
    }
}

void closeSocket(int sock)
{
    if (sock < 0) {
        return;
    }
    // Bytes the client sent and nobody read would make the kernel answer the
    // close with a reset, which can destroy the reply still on its way.
    ::shutdown(sock, SHUT_WR);
    char junk[4096];
    for (int i = 0; i < 16; ++i) {
        if (::recv(sock, junk, sizeof junk, MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    ::close(sock);
}

void closeClientSocket(Stream* stream)
{
    int sock = stream->chan.sock;
    stream->chan.sock = -1;
    if (sock < 0) {
        return;
    }
    // A stream cut on purpose (the client gone, room made for others, the
    // server stopping) has no reply left to protect.
    if (stream->flags & S_CLOSED) {
        closeSocket(sock);
        return;
    }
    startLingering(stream->conn->worker, sock);
}

bool startLingering(Worker* w, int sock)
{
    // The client learns of the end from the shut sending side, while its own
    // bytes (a body nobody read, a next request) are still taken: a close
    // with unread input would answer with a reset, and a reset can destroy
    // reply bytes the client has not read yet.
    ::shutdown(sock, SHUT_WR);
    Lingering l;
    l.sock = sock;
    l.quietUntil = w->now + LINGER_QUIET_SECONDS;
    l.endAt = w->now + LINGER_SECONDS;
    l.drained = 0;
    if (!drainLingering(l, w->now)) {
        ::close(sock);
        return false;
    }
    w->lingering.push_back(l);
    return true;
}

bool drainLingering(Lingering& l, std::time_t now)
{
    char junk[16384];
    for (int i = 0; i < 16; ++i) {
        ssize_t n = ::recv(l.sock, junk, sizeof junk, MSG_DONTWAIT);
        if (n > 0) {
            l.drained += static_cast<std::uint64_t>(n);
            l.quietUntil = now + LINGER_QUIET_SECONDS;
            if (l.drained > LINGER_BYTES) {
                return false;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            break;
        }
        // The client closed its side, or the connection is gone.
        return false;
    }
    return now <= l.quietUntil && now <= l.endAt;
}

}  // namespace zuhttpd
