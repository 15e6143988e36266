// The server core: the context, workers and connections, the poll round and
// the end of a connection.

#include "httpd/core.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <strings.h>

namespace zuhttpd {

namespace {

/// What a poll entry watches.
enum PollKind {
    pollRemote = 0,     ///< a connection's client socket
    pollLocal = 1,      ///< a connection's CGI pipe or the descriptor its handler waits on
    pollControl = 2,    ///< a worker's control pipe
    pollListener = 3,   ///< a listening socket
    pollLingering = 4,  ///< an ended connection's client socket, drained until the client closes
};

/// Descriptors of one poll round and where each connection's sockets sit in it.
struct PollSet {
    std::vector<pollfd> fds;
    std::vector<Connection*> owners;   ///< per entry: the connection, or null
    std::vector<PollKind> kinds;       ///< per entry
    std::vector<Listener*> listeners;  ///< per entry of kind pollListener

    void add(int fd, short events, Connection* owner, PollKind kind, Listener* listener = nullptr)
    {
        pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        fds.push_back(p);
        owners.push_back(owner);
        kinds.push_back(kind);
        listeners.push_back(listener);
    }
};

std::size_t pageRound(std::size_t size)
{
    long page = ::sysconf(_SC_PAGESIZE);
    std::size_t p = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (size + p - 1) / p * p;
}

std::size_t blockHead()
{
    return pageRound(sizeof(Connection));
}

std::size_t blockSize()
{
    return blockHead() + 2 * IO_BUFFER_SIZE;
}

bool remoteWantsRead(const Connection* c)
{
    const Stream& r = c->rem;
    if (r.io == nullptr || (r.flags & S_CLOSED) || (bufferSpace(r.buf) == 0 && r.buf.tail == 0)) {
        return false;
    }
    if (!(r.flags & S_HEADERS_DONE) && bufferData(r.buf) >= MAX_HEADER_BLOCK) {
        return false;
    }
    return r.contentLength == 0 || r.buf.total < r.contentLength;
}

/// Whether the local stream has work that needs no descriptor.
bool localWorksNow(const Connection* c)
{
    const Stream& l = c->loc;
    if (l.io == nullptr || !(l.flags & S_NO_WAIT) || handlerParked(c)) {
        return false;
    }
    if ((l.flags & S_CAN_READ) && readRoom(l) > 0) {
        return true;
    }
    return (l.flags & S_CAN_WRITE) && bufferData(c->rem.buf) > 0 && (c->rem.flags & S_HEADERS_DONE);
}

/// Whether reply bytes may go to the client: a CGI program's output is held
/// back until its header block is complete.
bool replyReleased(const Connection* c)
{
    return !isCgi(c->loc) || (c->loc.flags & S_HEADERS_DONE);
}

/// The memory a spare block holds: its record and the pages its buffers
/// touched, as far as a spare keeps them.
std::size_t spareHeld(const Connection* c)
{
    std::size_t held = blockHead();
    for (const Buffer* b : {&c->rem.buf, &c->loc.buf}) {
        held += pageRound(std::min(b->reach, SPARE_BUFFER_KEPT));
    }
    return held;
}

/// Takes spare i out of the tally of what the spares hold, unless its pages
/// went back to the system already.
void untallySpare(Worker* w, std::size_t i)
{
    if (i >= w->spareDropped) {
        const std::size_t held = spareHeld(static_cast<const Connection*>(w->spare[i]));
        w->spareHeld = w->spareHeld > held ? w->spareHeld - held : 0;
    }
}

/// A block for a new connection: the spare that ended last (its pages are
/// the likeliest to be in memory still) with its record cleared, or fresh
/// anonymous pages, which are zero already and cost nothing until touched, so
/// a connection never pays for clearing its two megabytes.
void* takeBlock(Worker* w)
{
    if (!w->spare.empty()) {
        untallySpare(w, w->spare.size() - 1);
        void* block = w->spare.back();
        w->spare.pop_back();
        if (w->spare.size() < w->spareLow) {
            w->spareLow = w->spare.size();
        }
        if (w->spare.size() < w->spareDropped) {
            w->spareDropped = w->spare.size();
        }
        std::memset(block, 0, blockHead());
        return block;
    }
    void* block = ::mmap(nullptr, blockSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        return nullptr;
    }
    // A huge page would make the first byte of a buffer cost two megabytes.
    ::madvise(block, blockSize(), MADV_NOHUGEPAGE);
    return block;
}

/// Keeps an ended connection's block for the next client, pages and all:
/// giving pages back only to fault them in again for the next client costs
/// more than it saves. Only a buffer that was filled beyond what a spare may
/// keep gives back that part.
void releaseBlock(Worker* w, void* block)
{
    if (w->spare.size() >= SPARE_LIMIT) {
        ::munmap(block, blockSize());
        return;
    }
    Connection* c = static_cast<Connection*>(block);
    for (const Buffer* b : {&c->rem.buf, &c->loc.buf}) {
        if (b->reach > SPARE_BUFFER_KEPT) {
            ::madvise(b->data + SPARE_BUFFER_KEPT, pageRound(b->reach) - SPARE_BUFFER_KEPT, MADV_DONTNEED);
        }
    }
    w->spare.push_back(block);
    w->spareHeld += spareHeld(c);
}

/// Gives back the spares beyond SPARE_BLOCKS that went unused for a whole
/// period, the longest unused first: a worker keeps as many as its recent
/// busiest moment needed.
void trimSpares(Worker* w)
{
    if (w->now - w->spareTrimmed < SPARE_TRIM_SECONDS) {
        return;
    }
    std::size_t unused = w->spareLow > SPARE_BLOCKS ? w->spareLow - SPARE_BLOCKS : 0;
    for (std::size_t i = 0; i < unused; ++i) {
        untallySpare(w, i);
        ::munmap(w->spare[i], blockSize());
    }
    w->spare.erase(w->spare.begin(), w->spare.begin() + static_cast<std::ptrdiff_t>(unused));
    w->spareDropped = w->spareDropped > unused ? w->spareDropped - unused : 0;
    w->spareTrimmed = w->now;
    w->spareLow = w->spare.size();
}

/// Gives back the pages of the spares beyond the last keep, the longest
/// unused first, and keeps the blocks: an idle worker holds the address
/// space its busiest moment needed, not the memory. A block taken again is
/// zero pages.
void dropSparePages(Worker* w, std::size_t keep)
{
    const std::size_t end = w->spare.size() > keep ? w->spare.size() - keep : 0;
    for (std::size_t i = w->spareDropped; i < end; ++i) {
        untallySpare(w, i);
        ::madvise(w->spare[i], blockSize(), MADV_DONTNEED);
    }
    if (end > w->spareDropped) {
        w->spareDropped = end;
    }
}

void freeSpareBlocks(Worker* w)
{
    for (void* block : w->spare) {
        ::munmap(block, blockSize());
    }
    w->spare.clear();
    w->spareLow = 0;
    w->spareDropped = 0;
    w->spareHeld = 0;
}

void freeConnection(Connection* c)
{
    Worker* w = c->worker;
    uncountPeer(c);
    if (c->prev != nullptr) {
        c->prev->next = c->next;
    } else {
        w->connections = c->next;
    }
    if (c->next != nullptr) {
        c->next->prev = c->prev;
    } else {
        w->last = c->prev;
    }
    w->count--;
    w->ended++;
    std::free(c->request);
    std::free(c->uri);
    w->tlsEnded = w->tlsEnded || c->tls;
    releaseBlock(w, c);
    if (w->count == 0 && w->tlsEnded) {
        // The TLS records and state of the connections that ended went back
        // to the allocator, which keeps freed memory for itself, and their
        // blocks to the spares: once the worker is idle, the memory of both
        // goes back to the system.
        w->tlsEnded = false;
        ::malloc_trim(0);
        dropSparePages(w, SPARE_BLOCKS);
    }
}

/// Ends a connection's request; answers true when the connection stays open
/// for a next request.
bool endConnection(Connection* c)
{
    ServerContext* ctx = c->ctx;
    if (c->request != nullptr && ctx->accessLog != nullptr) {
        logAccess(c);
    }
    if (ctx->inetd) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    if (c->loc.io != nullptr) {
        stopStream(&c->loc);
    }
    // A body the reply left unread (an error reply to an upload, say) must
    // never be taken for the client's next request.
    const Buffer& in = c->rem.buf;
    bool bodyLeft = c->rem.contentLength > 0 && in.total - bufferData(in) < c->rem.contentLength;
    bool keep = !bodyLeft && !(c->rem.flags & S_CLOSED) && c->rem.io != nullptr && now(c) <= c->expire && c->major != 0 &&
                c->minor != 0 && c->loc.contentLength != 0 &&
                !(c->ch.connection.ptr != nullptr && c->ch.connection.len >= 5 &&
                  ::strncasecmp(c->ch.connection.ptr, "close", 5) == 0);
    if (keep) {
        resetRequest(c);
        c->birth = now(c);
        // A connection kept for a next request must send it soon, like a new one.
        renewExpiry(c);
        return true;
    }
    stopStream(&c->rem);
    freeConnection(c);
    return false;
}

void closeAllConnections(Worker* w)
{
    while (w->connections != nullptr) {
        Connection* c = w->connections;
        c->rem.flags |= S_CLOSED;
        endConnection(c);
    }
    closeLingering(w);
}

/// What the accepting thread hands a threaded worker: a socket and who its client is.
struct Handover {
    int command;  ///< 0
    int sock;
    int tls;
    PeerIdentity identity;
};

void readControl(Worker* w)
{
    for (;;) {
        Handover message;
        ssize_t n = ::recv(w->ctl[0], &message, sizeof message, MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        if (n != static_cast<ssize_t>(sizeof message) || message.command != 0) {
            cry(w->ctx, nullptr, E_FATAL | E_LOG, "ctx %p: ctl cmd %d", static_cast<void*>(w->ctx),
                n >= 4 ? message.command : -1);
        }
        addSocket(w->ctx, w, message.sock, message.tls != 0, &message.identity);
    }
}

/// Hands an accepted socket to the worker with the fewest connections.
void dispatch(ServerContext* ctx, int sock, bool tls, const PeerIdentity& identity)
{
    Worker* best = nullptr;
    for (Worker* w = ctx->workers; w != nullptr; w = w->next) {
        if (best == nullptr || w->count < best->count) {
            best = w;
        }
    }
    if (best == nullptr) {
        closeSocket(sock);
        return;
    }
    if (!best->threaded) {
        addSocket(ctx, best, sock, tls, &identity);
        return;
    }
    Handover message{0, sock, tls ? 1 : 0, identity};
    if (::send(best->ctl[1], &message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message)) {
        cry(ctx, nullptr, E_LOG, "ctx %p: cannot hand over socket %d: %s", static_cast<void*>(ctx), sock,
            std::strerror(errno));
        closeSocket(sock);
    }
}

long long steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

/// Closes the oldest lingering socket, else ends the connection of the
/// lowest eviction rank (the admission table's), the oldest of that rank or
/// one at random as the rank says, to free its descriptor for a new client;
/// only connections that count under within when it is given. Only
/// connections served on this thread can be ended here.
Eviction evictConnection(ServerContext* ctx, const PeerKey* within)
{
    Worker* w = ctx->workers;
    if (w == nullptr || w->threaded) {
        return evictedNothing;
    }
    // Connections that only linger after their reply go first.
    if (within == nullptr && !w->lingering.empty()) {
        ::close(w->lingering.front().sock);
        w->lingering.erase(w->lingering.begin());
        return evictedIdle;
    }
    const std::time_t t = std::time(nullptr);
    Connection* chosen = nullptr;
    int chosenRank = -1;
    long ties = 0;
    for (Connection* c = w->connections; c != nullptr; c = c->next) {
        if (within != nullptr && !countsUnder(c, *within)) {
            continue;
        }
        const int rank = evictionRank(c, t, within != nullptr);
        if (rank < 0 || (chosen != nullptr && rank > chosenRank)) {
            continue;
        }
        if (chosen == nullptr || rank < chosenRank) {
            chosen = c;
            chosenRank = rank;
            ties = 1;
        } else if (evictsAtRandom(rank)) {
            // Each of the rank's connections is as likely to be drawn.
            if (std::uniform_int_distribution<long>(0, ties++)(w->random) == 0) {
                chosen = c;
            }
        } else if (c->birth < chosen->birth) {
            chosen = c;
        }
    }
    if (chosen == nullptr) {
        return evictedNothing;
    }
    const Eviction kind = evictionKind(chosenRank, chosen, t);
    chosen->rem.flags |= S_CLOSED;
    endConnection(chosen);
    return kind;
}

/// Whether evictConnection would find something to end.
bool roomCanBeMade(const ServerContext* ctx)
{
    const Worker* w = ctx->workers;
    if (w == nullptr || w->threaded) {
        return false;
    }
    if (!w->lingering.empty()) {
        return true;
    }
    const std::time_t t = std::time(nullptr);
    for (const Connection* c = w->connections; c != nullptr; c = c->next) {
        if (evictionRank(c, t, false) >= 0) {
            return true;
        }
    }
    return false;
}

/// No room for a new client could be made: new clients wait in the listen
/// queue for a moment instead of making every round fail the same way at
/// once. why says what is wrong, for the log.
void pauseAccepting(ServerContext* ctx, const char* why)
{
    ctx->acceptPausedUntil = steadyMilliseconds() + ACCEPT_PAUSE_MS;
    std::time_t t = std::time(nullptr);
    if (t - ctx->acceptPauseLogged >= 60) {
        ctx->acceptPauseLogged = t;
        cry(ctx, nullptr, E_LOG, "accept: %s; new clients wait", why);
    }
}

/// How many client sockets may be open at once: the descriptor limit, less
/// the descriptors open when the server was ready and the reserve.
long clientCapacity(const ServerContext* ctx)
{
    long most = MAX_DESCRIPTOR + 1;
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(most)) {
        most = static_cast<long>(limit.rlim_cur);
    }
    return most - ctx->baseDescriptors - std::min(DESCRIPTOR_RESERVE, most / 4);
}

/// The client sockets open now: connections, and the sockets that linger
/// after theirs (those of threaded workers are not seen from here).
long clientSockets(const ServerContext* ctx)
{
    long open = 0;
    for (const Worker* w = ctx->workers; w != nullptr; w = w->next) {
        open += w->count;
        if (!w->threaded) {
            open += static_cast<long>(w->lingering.size());
        }
    }
    return open;
}

/// The descriptors this process has open.
long openDescriptors()
{
    long open = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d != nullptr) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') {
                ++open;
            }
        }
        ::closedir(d);
        // The directory's own descriptor was counted too.
        return open > 0 ? open - 1 : 0;
    }
    for (int fd = 0; fd <= MAX_DESCRIPTOR; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) {
            ++open;
        }
    }
    return open;
}

/// Serving many clients takes many descriptors: the soft limit goes up to
/// the hard one, though no further than the descriptors the server uses.
void raiseDescriptorLimit()
{
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, MAX_DESCRIPTOR + 1);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) {
        return;
    }
    limit.rlim_cur = wanted;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool outOfDescriptors(int code)
{
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

/// What a connection makes the server hold: its record, the pages its
/// buffers touched and its TLS state.
std::size_t connectionHeld(const Connection* c)
{
    return blockHead() + pageRound(c->rem.buf.reach) + pageRound(c->loc.buf.reach) + tlsHeld(c);
}

/// What the clients that are not logged in make the worker hold, with the
/// spare blocks their connections left.
std::uint64_t heldForGuests(const Worker* w)
{
    std::uint64_t held = w->spareHeld;
    for (const Connection* c = w->connections; c != nullptr; c = c->next) {
        if (!c->trusted) {
            held += connectionHeld(c);
        }
    }
    return held;
}

/// Keeps what the clients that are not logged in make the server hold, and
/// the spare blocks their connections left, within one budget, with room
/// for a newcomer: however many clients send header blocks, bodies or
/// handshakes that never end, or read their replies slowly, the process's
/// memory stays bounded. Past the budget the spares give their pages back
/// first; then the largest holders are ended, the oldest first among
/// equals, those still waiting for their request before those being
/// answered, so that a browser's request, a few kilobytes, is among the last
/// to go. A handler waiting for its descriptor or its body (a login being
/// checked) is counted and left alone: its page bounds how many such wait.
/// Answers what the guests hold after.
std::uint64_t keepHeldMemoryInBudget(Worker* w, std::uint64_t room)
{
    std::uint64_t held = heldForGuests(w);
    const std::uint64_t budget = w->ctx->heldBudget > room ? w->ctx->heldBudget - room : 0;
    if (held <= budget) {
        return held;
    }
    held -= w->spareHeld;
    dropSparePages(w, 0);
    held += w->spareHeld;
    if (held <= budget) {
        return held;
    }
    struct Holder {
        bool awaiting;
        bool crowds;
        std::size_t bytes;
        Connection* c;
    };
    std::vector<Holder> holders;
    for (Connection* c = w->connections; c != nullptr; c = c->next) {
        if (!c->trusted && !handlerParked(c)) {
            holders.push_back(Holder{awaitingRequest(c), crowded(c), connectionHeld(c), c});
        }
    }
    // A crowd's connections go before anyone else's: a flood that holds
    // the budget must not make the next newcomer end the oldest guest of
    // another network, which holds as much as each of the flood's.
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
        if (a.awaiting != b.awaiting) {
            return a.awaiting;
        }
        if (a.crowds != b.crowds) {
            return a.crowds;
        }
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.c->birth < b.c->birth;
    });
    int ended = 0;
    bool tlsEnded = false;
    for (const Holder& h : holders) {
        if (held <= budget) {
            break;
        }
        tlsEnded = tlsEnded || h.c->tls;
        held -= h.bytes;
        h.c->rem.flags |= S_CLOSED;
        endConnection(h.c);
        // Its block is a spare now: its pages go back too.
        dropSparePages(w, 0);
        ++ended;
    }
    if (tlsEnded) {
        // What the ended connections' TLS state took goes back to the
        // system, not only to the allocator: the next ones must not find
        // the heap grown by its scattered holes.
        ::malloc_trim(0);
    }
    std::time_t t = std::time(nullptr);
    if (ended > 0 && t - w->ctx->budgetLogged >= 60) {
        w->ctx->budgetLogged = t;
        cry(w->ctx, nullptr, E_LOG, "closed %d connections of clients not logged in that held too much memory", ended);
    }
    return held;
}

/// Whether the client of a socket just accepted is gone already: it reset
/// the connection, or, on a TLS listener, it closed its sending side, which
/// no client that means to finish a handshake does. A flood that connects,
/// sends and leaves fills the listen queue with such sockets; they are
/// closed before any work is done for them.
bool clientGone(int sock, bool tls)
{
    tcp_info info;
    socklen_t length = sizeof info;
    if (::getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return false;
    }
    return info.tcpi_state == TCP_CLOSE || (tls && info.tcpi_state == TCP_CLOSE_WAIT);
}

void acceptClients(ServerContext* ctx, Listener* l)
{
    int evicted[5] = {0, 0, 0, 0, 0};
    int handshakesRefused = 0;
    auto makeRoom = [&](const PeerKey* within) {
        const Eviction e = evictConnection(ctx, within);
        ++evicted[e];
        return e != evictedNothing;
    };
    const long capacity = clientCapacity(ctx);
    Worker* first = ctx->workers;
    std::uint64_t held = first != nullptr && !first->threaded ? heldForGuests(first) : 0;
    for (int round = 0; round < ACCEPTS_PER_ROUND; ++round) {
        // With every descriptor taken by connections that may not be ended
        // (yet), a new client waits in the listen queue rather than being
        // taken and dropped: once a grace ends there is room for it.
        if (clientSockets(ctx) >= capacity && !roomCanBeMade(ctx)) {
            pauseAccepting(ctx, "every client connection is busy");
            break;
        }
        sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int sock = ::accept4(l->sock, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (sock < 0) {
            int code = errno;
            if (code == EINTR || code == ECONNABORTED) {
                continue;
            }
            if (outOfDescriptors(code)) {
                if (makeRoom(nullptr)) {
                    continue;
                }
                pauseAccepting(ctx, std::strerror(code));
            }
            break;
        }
        if (sock > MAX_DESCRIPTOR) {
            cry(ctx, nullptr, E_LOG, "ctx %p: discarding socket %d, too busy", static_cast<void*>(ctx), sock);
            ::close(sock);
            continue;
        }
        if (clientGone(sock, l->tls)) {
            ::close(sock);
            continue;
        }
        if (!aclAllows(ctx, peer)) {
            char text[64];
            describePeer(peer, text, sizeof text);
            cry(ctx, nullptr, E_LOG, "%s is not allowed to connect", text);
            ::close(sock);
            continue;
        }
        // Checked before room is made: a client that holds too much
        // already must not push others out. Those of a share (a local user,
        // the host's own clients) make room among themselves once it is taken.
        PeerIdentity identity;
        identifyPeer(ctx, sock, peer, identity);
        char why[96];
        PeerKey full;
        const Admission admission = admitPeer(ctx, identity, capacity, full, why, sizeof why);
        if (admission == admitRefused || (admission == admitMakeRoom && !makeRoom(&full))) {
            std::time_t t = std::time(nullptr);
            if (t - ctx->refusalLogged >= 60) {
                ctx->refusalLogged = t;
                char text[64];
                describePeer(peer, text, sizeof text);
                cry(ctx, nullptr, E_LOG, "%s: %s; new ones are refused", text, why);
            }
            closeSocket(sock);
            continue;
        }
        // While the server is full, a newcomer of a prefix whose handshakes
        // crowd already goes at once, before anyone is ended for it: a
        // flood of unfinished handshakes that reconnects as fast as it is
        // ended would otherwise be taken at full speed, ending others.
        const std::uint64_t newcomer = blockHead() + (l->tls ? TLS_HANDSHAKE_HELD : 0);
        const bool serverFull = clientSockets(ctx) >= capacity ||
                          (first != nullptr && !first->threaded && held + newcomer > ctx->heldBudget);
        if (serverFull && first != nullptr && !first->threaded && crowdedWithHandshakes(first, identity)) {
            ++handshakesRefused;
            closeSocket(sock);
            continue;
        }
        if (clientSockets(ctx) >= capacity && !makeRoom(nullptr)) {
            closeSocket(sock);
            pauseAccepting(ctx, "every client connection is busy");
            break;
        }
        // A newcomer's record and handshake count before it makes the
        // server hold them: room is made among the guests, or it goes.
        if (first != nullptr && !first->threaded) {
            if (held + newcomer > ctx->heldBudget) {
                held = keepHeldMemoryInBudget(first, newcomer);
            }
            if (held + newcomer > ctx->heldBudget) {
                closeSocket(sock);
                pauseAccepting(ctx, "clients not logged in hold all the memory they may");
                break;
            }
            held += newcomer;
        }
        dispatch(ctx, sock, l->tls, identity);
    }
    if (handshakesRefused > 0 && std::time(nullptr) - ctx->refusalLogged >= 60) {
        ctx->refusalLogged = std::time(nullptr);
        cry(ctx, nullptr, E_LOG, "refused %d new clients of prefixes crowded with handshakes while full",
            handshakesRefused);
    }
    if (evicted[evictedIdle] > 0) {
        cry(ctx, nullptr, E_LOG, "closed %d idle connections to make room for new clients", evicted[evictedIdle]);
    }
    if (evicted[evictedBody] > 0) {
        cry(ctx, nullptr, E_LOG, "closed %d request bodies of crowded networks to make room for new clients",
            evicted[evictedBody]);
    }
    if (evicted[evictedSlowBody] > 0) {
        cry(ctx, nullptr, E_LOG, "closed %d request bodies sent too slowly to make room for new clients",
            evicted[evictedSlowBody]);
    }
    if (evicted[evictedAtRandom] > 0) {
        cry(ctx, nullptr, E_LOG, "closed %d connections drawn at random among new ones to make room for new clients",
            evicted[evictedAtRandom]);
    }
}

/// Adds a worker's descriptors; answers false when some stream can work at once.
bool addWorkerDescriptors(Worker* w, PollSet& set)
{
    bool wait = true;
    set.add(w->ctl[0], POLLIN, nullptr, pollControl);
    for (const Lingering& l : w->lingering) {
        set.add(l.sock, POLLIN, nullptr, pollLingering);
    }
    for (Connection* c = w->connections; c != nullptr; c = c->next) {
        short remote = 0;
        if (remoteWantsRead(c)) {
            remote |= POLLIN;
        }
        if ((bufferData(c->loc.buf) > 0 || c->directLeft > 0) && replyReleased(c) && c->rem.io != nullptr) {
            remote |= POLLOUT;
        }
        if (c->tlsWantsWrite) {
            remote |= POLLOUT;
        }
        if (remote != 0) {
            set.add(c->rem.chan.sock, remote, c, pollRemote);
        }
        if (c->handlerWaitFd >= 0) {
            set.add(c->handlerWaitFd, POLLIN, c, pollLocal);
        } else if (isCgi(c->loc)) {
            short local = 0;
            if ((c->loc.flags & S_CAN_READ) && bufferSpace(c->loc.buf) > 0) {
                local |= POLLIN;
            }
            if ((c->loc.flags & S_CAN_WRITE) && bufferData(c->rem.buf) > 0) {
                local |= POLLOUT;
            }
            if (local != 0) {
                set.add(c->loc.chan.sock, local, c, pollLocal);
            }
        }
        if (localWorksNow(c) || (tlsPending(c) && remoteWantsRead(c))) {
            wait = false;
        }
        // A connection past its expiry is ended by the next round's processing.
        if (c->expire < w->now) {
            wait = false;
        }
    }
    return wait;
}

/// Drains the lingering sockets that have input and closes those that are
/// done; entries of the poll set from i on are theirs, in list order.
std::size_t serveLingering(Worker* w, const PollSet& set, std::size_t i)
{
    std::size_t kept = 0;
    for (std::size_t k = 0; k < w->lingering.size(); ++k) {
        Lingering& l = w->lingering[k];
        bool polled = i < set.fds.size() && set.kinds[i] == pollLingering && set.fds[i].fd == l.sock;
        bool ready = polled && set.fds[i].revents != 0;
        if (polled) {
            ++i;
        }
        bool open = ready ? drainLingering(l, w->now) : (w->now <= l.quietUntil && w->now <= l.endAt);
        if (!open) {
            ::close(l.sock);
            continue;
        }
        w->lingering[kept++] = l;
    }
    w->lingering.resize(kept);
    return i;
}

void serveWorker(Worker* w, const PollSet& set, std::size_t first)
{
    std::size_t i = first;
    if (i < set.fds.size() && set.kinds[i] == pollControl) {
        if (set.fds[i].revents & POLLIN) {
            readControl(w);
        }
        ++i;
    }
    i = serveLingering(w, set, i);
    trimSpares(w);
    // Readiness of each connection's sockets, gathered before any connection ends.
    std::vector<std::pair<bool, bool>> ready;
    std::vector<Connection*> order;
    for (Connection* c = w->connections; c != nullptr; c = c->next) {
        order.push_back(c);
    }
    for (Connection* c : order) {
        bool remoteReady = false, localReady = false;
        while (i < set.fds.size() && set.owners[i] == c) {
            bool hit = (set.fds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) != 0;
            if (set.kinds[i] == pollRemote) {
                remoteReady = hit;
            } else {
                localReady = hit;
            }
            ++i;
        }
        ready.emplace_back(remoteReady, localReady);
    }
    // While the guests hold their budget, those still waiting for their
    // request read nothing more (a TLS handshake takes no step) until the
    // round's end has made room: the budget is kept while bytes arrive, not
    // only after.
    std::int64_t held = static_cast<std::int64_t>(heldForGuests(w));
    const std::int64_t budget = static_cast<std::int64_t>(w->ctx->heldBudget);
    for (std::size_t k = 0; k < order.size(); ++k) {
        Connection* c = order[k];
        const bool guest = !c->trusted;
        const bool read = ready[k].first && !(guest && held >= budget && awaitingRequest(c));
        const std::int64_t before = guest ? static_cast<std::int64_t>(connectionHeld(c)) : 0;
        const std::uint64_t endedBefore = w->ended;
        const std::int64_t sparesBefore = static_cast<std::int64_t>(w->spareHeld);
        processConnection(c, read, ready[k].second);
        held += static_cast<std::int64_t>(w->spareHeld) - sparesBefore - before;
        if (w->ended == endedBefore && !c->trusted) {
            held += static_cast<std::int64_t>(connectionHeld(c));
        }
    }
    keepHeldMemoryInBudget(w, 0);
}

/// How long a worker may wait: lingering sockets must be closed in time
/// even when nothing comes.
int waitLimit(const Worker* w, int milliseconds)
{
    if (!w->lingering.empty() && (milliseconds < 0 || milliseconds > 1000)) {
        return 1000;
    }
    return milliseconds;
}

void* workerThread(void* arg)
{
    Worker* w = static_cast<Worker*>(arg);
    PollSet set;
    while (!w->exitFlag) {
        w->now = std::time(nullptr);
        set = PollSet();
        bool wait = addWorkerDescriptors(w, set);
        int n = ::poll(set.fds.data(), set.fds.size(), wait ? waitLimit(w, 10000) : 0);
        if (n < 0) {
            continue;
        }
        w->now = std::time(nullptr);
        serveWorker(w, set, 0);
    }
    closeAllConnections(w);
    return nullptr;
}

/// The memory file holding a copy of lasting attached bytes, made at their
/// first use; -1 when they are small (a copy per client costs less then) or
/// no copy can be had.
int attachedCopy(ServerContext* ctx, const char* data, std::size_t size)
{
    if (size < ATTACHED_COPY_MIN) {
        return -1;
    }
    ::pthread_mutex_lock(&ctx->attachedMutex);
    int fd = -1;
    bool found = false;
    for (const AttachedCopy& a : ctx->attachedCopies) {
        if (a.data == data && a.size == size) {
            fd = a.fd;
            found = true;
            break;
        }
    }
    if (!found && ctx->attachedCopies.size() < ATTACHED_COPIES &&
        ctx->attachedCopyBytes + size <= ATTACHED_COPY_BYTES) {
        fd = ::memfd_create("zuhttpd-reply", MFD_CLOEXEC);
        std::size_t written = 0;
        while (fd >= 0 && written < size) {
            ssize_t n = ::write(fd, data + written, size - written);
            if (n <= 0 && errno != EINTR) {
                ::close(fd);
                fd = -1;
            } else if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
        }
        // Also a failed copy is remembered, so that it is not tried again for every client.
        ctx->attachedCopies.push_back(AttachedCopy{data, size, fd});
        ctx->attachedCopyBytes += size;
    }
    ::pthread_mutex_unlock(&ctx->attachedMutex);
    return fd;
}

void freeAttachedCopies(ServerContext* ctx)
{
    for (const AttachedCopy& a : ctx->attachedCopies) {
        if (a.fd >= 0) {
            ::close(a.fd);
        }
    }
    ctx->attachedCopies.clear();
    ctx->attachedCopyBytes = 0;
}

}  // namespace

std::time_t now(const Connection* conn)
{
    return conn->worker->now;
}

void closeLingering(Worker* w)
{
    for (const Lingering& l : w->lingering) {
        ::close(l.sock);
    }
    w->lingering.clear();
}

bool awaitingRequest(const Connection* c)
{
    if (!(c->rem.flags & S_HEADERS_DONE)) {
        // An error reply before the header block was taken is an answer.
        return c->loc.io == nullptr && !(c->loc.flags & S_CLOSED);
    }
    return c->loc.io != nullptr && c->rem.contentLength > 0 && c->rem.buf.total < c->rem.contentLength &&
           c->loc.buf.total == 0;
}

void renewExpiry(Connection* c)
{
    if (!awaitingRequest(c)) {
        c->expire = now(c) + EXPIRY_SECONDS;
    } else if (c->rem.flags & S_HEADERS_DONE) {
        // A byte of the body now and then buys no time; a body that keeps
        // coming at a fair rate gets the time it needs.
        c->expire = c->bodyStart + REQUEST_SECONDS + static_cast<std::time_t>(c->rem.buf.total / BODY_MIN_RATE);
    } else {
        // Trickling in the header block byte by byte buys no time.
        c->expire = c->birth + REQUEST_SECONDS;
    }
}

bool handlerParked(const Connection* c)
{
    return c->loc.io == &ioEmbedded &&
           (c->handlerWaitFd >= 0 || (c->handlerWaitsForBody && c->rem.buf.total == c->bodyWaitTotal));
}

Worker* newWorker(ServerContext* ctx, bool threaded)
{
    Worker* w = new Worker();
    w->ctx = ctx;
    w->now = std::time(nullptr);
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, w->ctl) != 0) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "cannot create control sockets: %s", std::strerror(errno));
    }
    w->threaded = threaded;
    // Appended, so that the first worker stays the one served on the caller's thread.
    Worker** tail = &ctx->workers;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = w;
    if (threaded && ::pthread_create(&w->thread, nullptr, workerThread, w) != 0) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "cannot start worker thread: %s", std::strerror(errno));
    }
    return w;
}

void stopWorkers(ServerContext* ctx)
{
    Worker* w = ctx->workers;
    ctx->workers = nullptr;
    while (w != nullptr) {
        Worker* next = w->next;
        if (w->threaded) {
            w->exitFlag = true;
            // An empty datagram wakes the worker's poll; it reads nothing from it.
            (void)::send(w->ctl[1], "", 0, MSG_NOSIGNAL);
            ::pthread_join(w->thread, nullptr);
        } else {
            closeAllConnections(w);
        }
        ::close(w->ctl[0]);
        ::close(w->ctl[1]);
        freeSpareBlocks(w);
        delete w;
        w = next;
    }
}

void addSocket(ServerContext* ctx, Worker* worker, int sock, bool tls, const PeerIdentity* identity)
{
    int severity = ctx->inetd ? (E_FATAL | E_LOG) : E_LOG;
    int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(sock, F_SETFD, FD_CLOEXEC) != 0) {
        cry(ctx, nullptr, severity, "add_socket: %s", std::strerror(errno));
        closeSocket(sock);
        return;
    }
    // A reply's last small packet must not wait for the client to
    // acknowledge the ones before it: with a body sent from a file in
    // pieces that wait would hold up every reply on a kept connection.
    // Headers wait for their body by MSG_MORE instead.
    int on = 1;
    (void)::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::size_t head = blockHead();
    void* block = takeBlock(worker);
    if (block == nullptr) {
        cry(ctx, nullptr, severity, "add_socket: calloc: %s", std::strerror(errno));
        closeSocket(sock);
        return;
    }
    Connection* c = new (block) Connection;
    c->ctx = ctx;
    c->worker = worker;
    c->method = M_NONE;
    c->rem.conn = c;
    c->loc.conn = c;
    c->rem.buf.data = static_cast<char*>(block) + head;
    c->rem.buf.size = IO_BUFFER_SIZE;
    c->loc.buf.data = static_cast<char*>(block) + head + IO_BUFFER_SIZE;
    c->loc.buf.size = IO_BUFFER_SIZE;
    c->rem.chan.sock = sock;
    c->rem.chan.fd = -1;
    c->loc.chan.sock = -1;
    c->loc.chan.fd = -1;
    socklen_t length = sizeof c->peer;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&c->peer), &length) != 0) {
        std::memset(&c->peer, 0, sizeof c->peer);
    }
    describePeer(c->peer, c->peerText, sizeof c->peerText);
    if (identity != nullptr) {
        c->identity = *identity;
    } else {
        identifyPeer(ctx, sock, c->peer, c->identity);
    }
    if (c->identity.localUser >= 0) {
        std::snprintf(c->localUserText, sizeof c->localUserText, "%ld", c->identity.localUser);
    } else if (c->identity.localUser == UNKNOWN_LOCAL_USER) {
        std::snprintf(c->localUserText, sizeof c->localUserText, "unknown");
    }
    sockaddr_storage local;
    length = sizeof local;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        if (local.ss_family == AF_INET6) {
            c->localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        } else if (local.ss_family == AF_INET) {
            c->localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        }
    }
    c->rem.io = &ioSocket;
    c->rem.flags = S_CAN_READ | S_CAN_WRITE;
    c->handlerWaitFd = -1;
    c->directFd = -1;
    c->birth = worker->now;
    renewExpiry(c);
    c->tls = tls;
    if (tls && !startTls(c)) {
        closeSocket(sock);
        releaseBlock(worker, block);
        return;
    }
    countPeer(c);
    c->prev = worker->last;
    if (c->prev != nullptr) {
        c->prev->next = c;
    } else {
        worker->connections = c;
    }
    worker->last = c;
    worker->count++;
}

void setupHandler(Connection* conn, Handler handler, void* user)
{
    conn->loc.chan.handler = handler;
    conn->loc.chan.user = user;
    conn->loc.chan.state = nullptr;
    conn->loc.io = &ioEmbedded;
    conn->loc.flags |= S_CAN_READ | S_CAN_WRITE | S_NO_WAIT;
    if (conn->ctx->trust != nullptr) {
        HandlerArg arg;
        std::memset(&arg, 0, sizeof arg);
        arg.connection = conn;
        arg.wait_fd = -1;
        conn->trusted = conn->ctx->trust(&arg);
    }
}

void set_request_trust(ServerContext* ctx, bool (*trusted)(HandlerArg* arg))
{
    ctx->trust = trusted;
}

void processConnection(Connection* c, bool remoteReady, bool localReady)
{
    for (;;) {
        if (c->handlerWaitFd >= 0 && localReady) {
            c->handlerWaitFd = -1;
        }
        if ((remoteReady || tlsPending(c)) && remoteWantsRead(c)) {
            readStream(&c->rem);
        }
        if (!(c->rem.flags & S_HEADERS_DONE) && c->loc.io == nullptr && !(c->loc.flags & S_CLOSED) &&
            bufferData(c->rem.buf) > 0) {
            parseRequest(c);
            // A request that has arrived gets the time its answer needs.
            renewExpiry(c);
        }
        Stream& l = c->loc;
        if (l.io != nullptr && (l.flags & S_CAN_READ) && ((l.flags & S_NO_WAIT) || (isCgi(l) && localReady)) &&
            readRoom(l) > 0 && !handlerParked(c)) {
            readStream(&l);
        }
        if (bufferData(c->rem.buf) > 0 && (c->rem.flags & S_HEADERS_DONE) && l.io != nullptr &&
            (l.flags & S_CAN_WRITE) && l.io->write != nullptr && !handlerParked(c)) {
            writeStream(&c->rem.buf, &l);
        }
        if (bufferData(l.buf) > 0 && c->rem.io != nullptr && replyReleased(c)) {
            writeStream(&l.buf, &c->rem);
        }
        if (c->directLeft > 0 && bufferData(l.buf) == 0 && c->rem.io != nullptr) {
            sendDirect(c);
        }
        bool ended = now(c) > c->expire || (c->rem.flags & S_CLOSED) ||
                     ((l.flags & S_CLOSED) && bufferData(l.buf) == 0 && c->directLeft == 0);
        if (!ended) {
            return;
        }
        if (!endConnection(c)) {
            return;
        }
        // Kept open: bytes of a next request may wait already.
        if (bufferData(c->rem.buf) == 0) {
            return;
        }
        remoteReady = false;
        localReady = false;
    }
}

}  // namespace zuhttpd

namespace zuhttpd {

ServerContext* server_init(int argc, char* argv[])
{
    ServerContext* ctx = new (std::nothrow) ServerContext();
    if (ctx == nullptr) {
        std::fprintf(stderr, "cannot allocate zuhttpd context\n");
        ::_exit(1);
    }
    ::pthread_mutex_init(&ctx->logMutex, nullptr);
    ::pthread_mutex_init(&ctx->pendingMutex, nullptr);
    ::pthread_mutex_init(&ctx->attachedMutex, nullptr);
    ::pthread_mutex_init(&ctx->peersMutex, nullptr);
    openSocketDiag(ctx);
    raiseDescriptorLimit();
    ctx->heldBudget = HELD_MEMORY_BUDGET;
    initNonceKey(ctx);
    readOptions(ctx, argc, argv);
    if (option(ctx, OPT_SSL_CERT) != nullptr) {
        initTls(ctx);
    }
    runSetters(ctx);
    if (ctx->workers == nullptr) {
        newWorker(ctx, false);
    }
    ctx->started = std::time(nullptr);
    if (ctx->inetd) {
        // One connection on standard input, no listeners, nothing printed.
        closeListeners(ctx);
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 2);
            ::close(null);
        }
        ctx->workers->now = ctx->started;
        addSocket(ctx, ctx->workers, 0, false, nullptr);
    }
    ctx->baseDescriptors = openDescriptors();
    ctx->running = true;
    return ctx;
}

void register_handler(ServerContext* ctx, const char* pattern, Handler handler, void* user_ptr)
{
    RegisteredHandler* h = new RegisteredHandler();
    h->pattern = ::strdup(pattern);
    h->handler = handler;
    h->user = user_ptr;
    RegisteredHandler** tail = &ctx->handlers;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = h;
}

void server_poll(ServerContext* ctx, int milliseconds)
{
    applyPendingOptions(ctx);
    std::time_t t = std::time(nullptr);
    Worker* first = ctx->workers;
    bool serveFirst = first != nullptr && !first->threaded;
    PollSet set;
    long long pause = ctx->acceptPausedUntil - steadyMilliseconds();
    if (pause <= 0) {
        for (Listener* l = ctx->listeners; l != nullptr; l = l->next) {
            set.add(l->sock, POLLIN, nullptr, pollListener, l);
        }
    }
    std::size_t workerStart = set.fds.size();
    bool wait = true;
    if (serveFirst) {
        first->now = t;
        wait = addWorkerDescriptors(first, set);
    }
    int timeout = wait ? milliseconds : 0;
    if (serveFirst) {
        timeout = waitLimit(first, timeout);
    }
    if (pause > 0 && (timeout < 0 || pause < timeout)) {
        timeout = static_cast<int>(pause);
    }
    int n = ::poll(set.fds.data(), set.fds.size(), timeout);
    if (n < 0) {
        return;
    }
    if (serveFirst) {
        serveWorker(first, set, workerStart);
    }
    // Accepted after the connections were served: making room may end one,
    // which the round's descriptor set must not outlive.
    for (std::size_t i = 0; i < workerStart; ++i) {
        if (set.fds[i].revents & POLLIN) {
            acceptClients(ctx, set.listeners[i]);
        }
    }
}

void server_free(ServerContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    stopWorkers(ctx);
    while (ctx->handlers != nullptr) {
        RegisteredHandler* h = ctx->handlers;
        ctx->handlers = h->next;
        std::free(h->pattern);
        delete h;
    }
    freeAcl(ctx);
    closeListeners(ctx);
    freeOptions(ctx);
    if (ctx->accessLog != nullptr) {
        std::fclose(ctx->accessLog);
    }
    if (ctx->errorLog != nullptr) {
        std::fclose(ctx->errorLog);
    }
    freeTls(ctx);
    freeAttachedCopies(ctx);
    ::pthread_mutex_destroy(&ctx->logMutex);
    ::pthread_mutex_destroy(&ctx->pendingMutex);
    ::pthread_mutex_destroy(&ctx->attachedMutex);
    ::pthread_mutex_destroy(&ctx->peersMutex);
    if (ctx->diagSocket >= 0) {
        ::close(ctx->diagSocket);
    }
    delete ctx;
}

const char* server_version()
{
    return "1.41";
}

bool reply_attach(HandlerArg* arg, const void* data, std::size_t size)
{
    Connection* c = arg->connection;
    if (c->directLeft > 0 || c->directData != nullptr) {
        return false;
    }
    arg->flags |= REPLY_DONE;
    if (size == 0) {
        return true;
    }
    c->directData = static_cast<const char*>(data);
    c->directOffset = 0;
    c->directLeft = size;
    // TLS must encrypt from memory anyway.
    c->directFd = c->rem.io == &ioSocket ? attachedCopy(c->ctx, c->directData, size) : -1;
    // Counted as produced, as bytes written into the reply space are.
    c->loc.buf.total += size;
    return true;
}

int reply_printf(HandlerArg* arg, const char* format, ...)
{
    if (arg->reply.used >= arg->reply.size) {
        return 0;
    }
    char* at = arg->reply.data + arg->reply.used;
    std::size_t space = arg->reply.size - arg->reply.used;
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int length = std::vsnprintf(at, space, format, ap);
    va_end(ap);
    std::size_t written = 0;
    if (length > 0) {
        if (static_cast<std::size_t>(length) < space) {
            written = static_cast<std::size_t>(length);
        } else {
            // The text fills the space exactly or more: format it whole and
            // keep what fits, so that no byte of the space is lost.
            char* whole = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
            if (whole != nullptr) {
                std::vsnprintf(whole, static_cast<std::size_t>(length) + 1, format, copy);
                std::memcpy(at, whole, space);
                std::free(whole);
                written = space;
            } else {
                written = space - 1;
            }
        }
    }
    va_end(copy);
    arg->reply.used += written;
    return static_cast<int>(written);
}

}  // namespace zuhttpd
