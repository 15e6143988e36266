#ifndef FUZZ_HTTPDFUZZCONNECTION_H
#define FUZZ_HTTPDFUZZCONNECTION_H

// A connection of the embedded web server whose client is the other end of
// a socket pair, for the targets that hand a request to the server.

#include "httpd/core.h"

#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

namespace fuzzsupport {

/// A new connection of the server's first worker; null when none could be
/// made. client is the other end, to be closed by endFuzzConnection.
inline zuhttpd::Connection* openFuzzConnection(zuhttpd::ServerContext* ctx, int& client)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return nullptr;
    }
    zuhttpd::Worker* worker = ctx->workers;
    worker->now = std::time(nullptr);
    zuhttpd::addSocket(ctx, worker, pair[0], false);
    client = pair[1];
    if (worker->last == nullptr) {
        ::close(client);
        return nullptr;
    }
    return worker->last;
}

/// Serves the connection a few more rounds, ends it if it is still open,
/// and closes the client's end.
inline void endFuzzConnection(zuhttpd::ServerContext* ctx, zuhttpd::Connection* c, int client, int rounds)
{
    zuhttpd::Worker* worker = ctx->workers;
    for (int round = 0; round < rounds && c == worker->last; ++round) {
        zuhttpd::processConnection(c, false, false);
    }
    if (c == worker->last) {
        c->rem.flags |= zuhttpd::S_CLOSED;
        zuhttpd::processConnection(c, false, false);
    }
    // An ended connection lingers until its client closes, which no round
    // of this loop would see.
    zuhttpd::closeLingering(worker);
    ::close(client);
}

}  // namespace fuzzsupport

#endif
