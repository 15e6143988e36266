// Who may hold a connection, and whose connection gives way when room or
// memory must be made for others. The rules are the rows of the two tables
// below, grace and the last resort included, so that a new way of crowding
// the server out is met by a row, not by another special case. What stays
// code is how a row is applied: counting, and choosing among the
// connections one row names (the oldest, or one at random).

#include "httpd/core.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace zuhttpd {

namespace {

enum Family { familyV4, familyV6, familyLocal };

/// A prefix a client's connections are counted under. Every address is
/// counted under each row of its family: whoever holds many addresses of a
/// network (a home's /56, a provider's /16) is seen as one. A client on this
/// host is counted under the user whose socket it is, however many
/// loopback addresses that user binds to, and under the host as a whole.
struct PrefixRule {
    Family family;
    int bits;          ///< of the 128-bit address, IPv4 mapped into IPv6; 0: the local user, or none
    const char* name;  ///< for the log
    int cap;           ///< connections held at once, more are refused; 0: none
    /// Percent of the client capacity held at once; past it one of the
    /// share's own connections must give way. 0: no share.
    int sharePercent;
    int crowded;  ///< above this many its waiting connections give way first; 0: never
};

const PrefixRule prefixRules[] = {
    {familyV4, 128, "address", 32, 0, 0},
    {familyV4, 120, "/24", 64, 0, 8},
    {familyV4, 112, "/16", 256, 0, 32},
    {familyV6, 128, "address", 32, 0, 0},
    {familyV6, 64, "/64", 64, 0, 8},
    {familyV6, 56, "/56", 128, 0, 16},
    {familyV6, 48, "/48", 256, 0, 32},
    // A local user who crowds gives way among his own connections; never
    // another user's (the administrator's browser, or his tunnel, which is
    // his own login's socket) gives way for him.
    {familyLocal, 1, "local user", 0, 50, 8},
    // The host's own clients together leave the rest to remote clients.
    {familyLocal, 0, "host's own clients", 0, 50, 0},
};
constexpr int ruleCount = static_cast<int>(sizeof prefixRules / sizeof prefixRules[0]);

/// How far a connection that still waits for its request has got.
enum Stage : unsigned { stageIdle = 1, stageHeaders = 2, stageBody = 4, stageLaggingBody = 8 };
constexpr unsigned anyStage = stageIdle | stageHeaders | stageBody | stageLaggingBody;

/// Whether a row takes connections in their grace or those past it.
enum Grace { pastGrace, inGrace };

/// Connections that still wait for their request, in the order in which
/// they give way: each row names the stages it takes, whether only those of
/// a crowded prefix, and whether those still in their grace. A row for
/// bodies also takes the bodies that fall behind the rate. Connections no
/// row names (replies being made or sent, logged-in users' requests) never
/// give way.
struct EvictionRule {
    unsigned stages;
    bool crowdedOnly;
    Grace grace;
    /// One of the row's connections is chosen at random, not the oldest;
    /// such a row never serves room made within a share.
    bool atRandom;
    Eviction kind;  ///< for the log
};

const EvictionRule evictionRules[] = {
    {stageIdle, true, pastGrace, false, evictedIdle},
    {stageHeaders, true, pastGrace, false, evictedIdle},
    {stageBody | stageLaggingBody, true, pastGrace, false, evictedBody},
    {stageIdle, false, pastGrace, false, evictedIdle},
    {stageHeaders, false, pastGrace, false, evictedIdle},
    {stageLaggingBody, false, pastGrace, false, evictedSlowBody},
    // The last resort: a crowded prefix's (or local user's) flood that
    // reconnects as fast as it is ended keeps every connection in its
    // grace; were grace absolute there, newcomers would wait in the listen
    // queue, behind the flood's own, for as long as it lasts. In its grace
    // a connection that sent nothing yet is most likely one accepted a
    // moment ago and not read: the oldest goes, whatever it has sent, or
    // each newcomer would be ended for the next before it is served.
    {anyStage, true, inGrace, false, evictedBody},
    // Many uncrowded networks that reconnect within their grace fill every
    // place too: one of their connections, drawn at random, gives way, so
    // that a newcomer waits for no flood's end; a client that is served at
    // once is seldom the one drawn.
    {anyStage, false, inGrace, true, evictedAtRandom},
};
constexpr int evictionRuleCount = static_cast<int>(sizeof evictionRules / sizeof evictionRules[0]);

/// The first twelve bytes of an IPv4 address mapped into IPv6.
const unsigned char v4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isLoopback(const unsigned char* a)
{
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return (std::memcmp(a, v4Mapped, sizeof v4Mapped) == 0 && a[12] == 127) || std::memcmp(a, one, 16) == 0;
}

/// The 16-byte form of an address (IPv4 mapped into IPv6) and its port.
void addressOf(const sockaddr_storage& where, unsigned char address[16], unsigned short& port)
{
    std::memset(address, 0, 16);
    port = 0;
    if (where.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&where);
        std::memcpy(address, in6->sin6_addr.s6_addr, 16);
        port = in6->sin6_port;
    } else if (where.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&where);
        address[10] = address[11] = 0xff;
        std::memcpy(address + 12, &in->sin_addr, 4);
        port = in->sin_port;
    }
}

/// Whether address is one of this host's own: a client that connects from
/// it (to the host's name, say) is on this host as surely as one from a
/// loopback address. The interfaces' addresses are read again at most once
/// a second, not for each connection of a flood.
bool isHostAddress(const unsigned char address[16])
{
    static std::mutex mutex;
    static std::vector<std::array<unsigned char, 16>> addresses;
    static std::chrono::steady_clock::time_point read;
    static bool everRead = false;
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!everRead || now - read >= std::chrono::seconds(1)) {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) == 0) {
            addresses.clear();
            for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
                if (i->ifa_addr == nullptr ||
                    (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) {
                    continue;
                }
                sockaddr_storage where{};
                std::memcpy(&where, i->ifa_addr,
                            i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
                std::array<unsigned char, 16> a;
                unsigned short port;
                addressOf(where, a.data(), port);
                addresses.push_back(a);
            }
            ::freeifaddrs(list);
        }
        read = now;
        everRead = true;
    }
    for (const auto& a : addresses) {
        if (std::memcmp(a.data(), address, 16) == 0) {
            return true;
        }
    }
    return false;
}

/// Asks the kernel for the socket at the other end of a loopback connection
/// in one address family: the user who owns it, or UNKNOWN_LOCAL_USER. One
/// exact lookup of the connection's four addresses and ports, answered
/// while the request is sent: no list of sockets is read, however many
/// there are.
long socketOwner(int diag, int family, const unsigned char peer[16], unsigned short peerPort,
                 const unsigned char local[16], unsigned short localPort)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    inet_diag_req_v2& r = message.request;
    r.sdiag_family = static_cast<unsigned char>(family);
    r.sdiag_protocol = IPPROTO_TCP;
    r.idiag_states = ~0u;
    // Seen from the client's socket: its own address is the peer's.
    r.id.idiag_sport = peerPort;
    r.id.idiag_dport = localPort;
    const std::size_t offset = family == AF_INET ? 12 : 0;
    const std::size_t length = family == AF_INET ? 4 : 16;
    std::memcpy(r.id.idiag_src, peer + offset, length);
    std::memcpy(r.id.idiag_dst, local + offset, length);
    r.id.idiag_cookie[0] = r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, &message, sizeof message, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
        return UNKNOWN_LOCAL_USER;
    }
    // The answer is queued before sendto returns; nothing is waited for.
    alignas(nlmsghdr) char answer[1024];
    const ssize_t n = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
    if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg)))) {
        // An error answer (no such socket), or a stale one: drained, never kept.
        while (n > 0 && ::recv(diag, answer, sizeof answer, MSG_DONTWAIT) > 0) {
        }
        return UNKNOWN_LOCAL_USER;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len > static_cast<unsigned>(n)) {
        return UNKNOWN_LOCAL_USER;
    }
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // A socket its process closed already (an orphan, or one in TIME_WAIT)
    // has no inode and shows as root's: it names nobody.
    if (found->idiag_inode == 0 || found->id.idiag_sport != peerPort || found->id.idiag_dport != localPort ||
        std::memcmp(found->id.idiag_src, peer + offset, length) != 0) {
        return UNKNOWN_LOCAL_USER;
    }
    return static_cast<long>(found->idiag_uid);
}

/// The user who owns the socket at the other end of a loopback connection.
long localUser(ServerContext* ctx, int sock, const unsigned char peer[16], unsigned short peerPort)
{
    const int diag = ctx->diagSocket;
    sockaddr_storage here{};
    socklen_t size = sizeof here;
    if (diag < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&here), &size) != 0) {
        return UNKNOWN_LOCAL_USER;
    }
    unsigned char local[16];
    unsigned short localPort;
    addressOf(here, local, localPort);
    const bool mapped = std::memcmp(peer, v4Mapped, sizeof v4Mapped) == 0;
    long owner = socketOwner(diag, mapped ? AF_INET : AF_INET6, peer, peerPort, local, localPort);
    if (owner == UNKNOWN_LOCAL_USER && mapped) {
        // A client's IPv6 socket may reach an IPv4 address too.
        owner = socketOwner(diag, AF_INET6, peer, peerPort, local, localPort);
    }
    return owner;
}

Stage stageOf(const Connection* c, std::time_t now)
{
    const Stream& r = c->rem;
    if (!(r.flags & S_HEADERS_DONE)) {
        return bufferData(r.buf) == 0 && r.buf.total == 0 ? stageIdle : stageHeaders;
    }
    // A body is due at BODY_MIN_RATE from the end of its grace.
    const std::time_t late = now - c->bodyStart - ADMISSION_GRACE_SECONDS;
    if (late > 0 && r.buf.total < static_cast<std::uint64_t>(late) * BODY_MIN_RATE) {
        return stageLaggingBody;
    }
    return stageBody;
}

}  // namespace

bool crowded(const Connection* c)
{
    for (int i = 0; i < c->tallyCount; ++i) {
        const int limit = prefixRules[c->identity.rows[i]].crowded;
        if (limit > 0 && *c->tallies[i] > limit) {
            return true;
        }
    }
    return false;
}

void openSocketDiag(ServerContext* ctx)
{
    ctx->diagSocket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (ctx->diagSocket < 0) {
        cry(ctx, nullptr, E_LOG, "sock_diag: %s; the host's own clients count as one user", std::strerror(errno));
    }
}

void identifyPeer(ServerContext* ctx, int sock, const sockaddr_storage& peer, PeerIdentity& identity)
{
    unsigned char address[16];
    unsigned short port;
    addressOf(peer, address, port);
    const bool local = isLoopback(address) || isHostAddress(address);
    const Family family = local ? familyLocal : std::memcmp(address, v4Mapped, sizeof v4Mapped) == 0 ? familyV4 : familyV6;
    identity.localUser = local ? localUser(ctx, sock, address, port) : NOT_LOCAL;
    int count = 0;
    for (int r = 0; r < ruleCount && count < MAX_PREFIX_LEVELS; ++r) {
        if (prefixRules[r].family != family) {
            continue;
        }
        PeerKey& key = identity.keys[count];
        key.fill(0);
        const int bits = prefixRules[r].bits;
        if (family == familyLocal) {
            if (bits != 0) {
                const std::int64_t user = identity.localUser;
                std::memcpy(key.data(), &user, sizeof user);
            }
        } else {
            std::memcpy(key.data(), address, static_cast<std::size_t>(bits / 8));
            if (bits % 8 != 0) {
                key[bits / 8] = static_cast<unsigned char>(address[bits / 8] & (0xff << (8 - bits % 8)));
            }
        }
        key[16] = static_cast<unsigned char>(r + 1);
        identity.rows[count++] = r;
    }
    identity.count = count;
}

Admission admitPeer(ServerContext* ctx, const PeerIdentity& identity, long capacity, PeerKey& full, char* why,
                    std::size_t size)
{
    Admission verdict = admitted;
    ::pthread_mutex_lock(&ctx->peersMutex);
    for (int i = 0; i < identity.count && verdict == admitted; ++i) {
        const PrefixRule& rule = prefixRules[identity.rows[i]];
        auto t = ctx->peerTallies.find(identity.keys[i]);
        const int held = t == ctx->peerTallies.end() ? 0 : t->second;
        if (rule.cap > 0 && held >= rule.cap) {
            verdict = admitRefused;
            std::snprintf(why, size, "its %s holds %d connections", rule.name, held);
        } else if (rule.sharePercent > 0 && held >= std::max(1L, capacity * rule.sharePercent / 100)) {
            verdict = admitMakeRoom;
            full = identity.keys[i];
            std::snprintf(why, size, "its %s holds %d connections", rule.name, held);
        }
    }
    ::pthread_mutex_unlock(&ctx->peersMutex);
    return verdict;
}

void countPeer(Connection* c)
{
    ServerContext* ctx = c->ctx;
    ::pthread_mutex_lock(&ctx->peersMutex);
    // Entries of a map stay where they are until erased, which happens only
    // once no connection counts in them.
    for (int i = 0; i < c->identity.count; ++i) {
        c->tallies[i] = &ctx->peerTallies[c->identity.keys[i]];
        ++*c->tallies[i];
    }
    c->tallyCount = c->identity.count;
    ::pthread_mutex_unlock(&ctx->peersMutex);
}

void uncountPeer(Connection* c)
{
    if (c->tallyCount == 0) {
        return;
    }
    ServerContext* ctx = c->ctx;
    ::pthread_mutex_lock(&ctx->peersMutex);
    for (int i = 0; i < c->tallyCount; ++i) {
        if (--*c->tallies[i] == 0) {
            ctx->peerTallies.erase(c->identity.keys[i]);
        }
    }
    ::pthread_mutex_unlock(&ctx->peersMutex);
    c->tallyCount = 0;
}

bool countsUnder(const Connection* c, const PeerKey& key)
{
    for (int i = 0; i < c->tallyCount; ++i) {
        if (c->identity.keys[i] == key) {
            return true;
        }
    }
    return false;
}

int evictionRank(const Connection* c, std::time_t now, bool withinShare)
{
    // A logged-in user's request, and a reply, is never cut for anyone.
    if (c->trusted || !awaitingRequest(c)) {
        return -1;
    }
    const Grace grace = now - c->birth < ADMISSION_GRACE_SECONDS ? inGrace : pastGrace;
    const Stage stage = stageOf(c, now);
    const bool isCrowded = crowded(c);
    for (int r = 0; r < evictionRuleCount; ++r) {
        const EvictionRule& rule = evictionRules[r];
        if ((rule.stages & stage) != 0 && rule.grace == grace && (isCrowded || !rule.crowdedOnly) &&
            !(withinShare && rule.atRandom)) {
            // Within a share of several users (the host's own clients),
            // one who does not crowd gives way only after every crowded
            // one's connection, in its grace or not: the administrator's
            // tunnel never makes room for another account's flood.
            return withinShare && !rule.crowdedOnly ? r + evictionRuleCount : r;
        }
    }
    return -1;
}

bool crowdedWithHandshakes(const Worker* worker, const PeerIdentity& identity)
{
    int handshakes[MAX_PREFIX_LEVELS] = {};
    for (const Connection* c = worker->connections; c != nullptr; c = c->next) {
        if (!c->tls || (c->rem.flags & S_TLS_READY)) {
            continue;
        }
        for (int i = 0; i < identity.count; ++i) {
            handshakes[i] += countsUnder(c, identity.keys[i]);
        }
    }
    for (int i = 0; i < identity.count; ++i) {
        const int limit = prefixRules[identity.rows[i]].crowded;
        if (limit > 0 && handshakes[i] > limit) {
            return true;
        }
    }
    return false;
}

bool evictsAtRandom(int rank)
{
    return rank >= 0 && evictionRules[rank % evictionRuleCount].atRandom;
}

Eviction evictionKind(int rank, const Connection* c, std::time_t now)
{
    if (rank < 0) {
        return evictedNothing;
    }
    const Eviction kind = evictionRules[rank % evictionRuleCount].kind;
    const Stage stage = stageOf(c, now);
    return kind == evictedBody && (stage == stageIdle || stage == stageHeaders) ? evictedIdle : kind;
}

}  // namespace zuhttpd
