// Who may hold a connection, and whose connection gives way when room or
// memory must be made for others. Every rule is a row of one of the two
// tables below, so that a new way of crowding the server out is met by a
// row, not by another special case.

#include "httpd/core.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace zuhttpd {

namespace {

enum Family { familyV4, familyV6, familyLoopback };

/// A prefix a client's connections are counted under. Every address is
/// counted under each row of its family: whoever holds many addresses of a
/// network (a home's /56, a provider's /16) is seen as one.
struct PrefixRule {
    Family family;
    int bits;          ///< of the 128-bit address, IPv4 mapped into IPv6
    const char* name;  ///< for the log
    int cap;           ///< connections held at once, more are refused; 0: the loopback share
    int crowded;       ///< above this many its waiting connections give way first; 0: never
};

const PrefixRule prefixRules[] = {
    {familyV4, 128, "address", 32, 0},
    {familyV4, 120, "/24", 64, 8},
    {familyV4, 112, "/16", 256, 32},
    {familyV6, 128, "address", 32, 0},
    {familyV6, 64, "/64", 64, 8},
    {familyV6, 56, "/56", 128, 16},
    {familyV6, 48, "/48", 256, 32},
    // Every loopback address is this host, however many of 127.0.0.0/8 a
    // local user binds to: one network whose share of the descriptors
    // leaves the rest to remote clients.
    {familyLoopback, 0, "loopback", 0, 8},
};
constexpr int ruleCount = static_cast<int>(sizeof prefixRules / sizeof prefixRules[0]);

/// The loopback network may hold this share of the client capacity.
constexpr long LOOPBACK_SHARE_PERCENT = 50;

/// How far a connection that still waits for its request has got.
enum Stage { stageIdle, stageHeaders, stageBody, stageLaggingBody };

/// Connections past their grace that still wait for their request, in the
/// order in which they give way. A row for bodies also takes the bodies
/// that fall behind the rate. Connections no row names (replies being
/// made or sent, bodies arriving at a fair rate from an uncrowded network,
/// logged-in users' requests) never give way.
struct EvictionRule {
    Stage stage;
    bool crowdedOnly;
    Eviction kind;  ///< for the log
};

const EvictionRule evictionRules[] = {
    {stageIdle, true, evictedIdle},
    {stageHeaders, true, evictedIdle},
    {stageBody, true, evictedBody},
    {stageIdle, false, evictedIdle},
    {stageHeaders, false, evictedIdle},
    {stageLaggingBody, false, evictedSlowBody},
};
constexpr int evictionRuleCount = static_cast<int>(sizeof evictionRules / sizeof evictionRules[0]);

/// The first twelve bytes of an IPv4 address mapped into IPv6.
const unsigned char v4Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool isLoopback(const unsigned char* a)
{
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return (std::memcmp(a, v4Mapped, sizeof v4Mapped) == 0 && a[12] == 127) || std::memcmp(a, one, 16) == 0;
}

/// The keys peer is counted under, with the row of each; answers how many.
int peerKeys(const sockaddr_storage& peer, PeerKey keys[MAX_PREFIX_LEVELS], int rows[MAX_PREFIX_LEVELS])
{
    unsigned char address[16] = {};
    if (peer.ss_family == AF_INET6) {
        std::memcpy(address, reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr.s6_addr, 16);
    } else if (peer.ss_family == AF_INET) {
        address[10] = address[11] = 0xff;
        std::memcpy(address + 12, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, 4);
    }
    const Family family = isLoopback(address)                                    ? familyLoopback
                          : std::memcmp(address, v4Mapped, sizeof v4Mapped) == 0 ? familyV4
                                                                                 : familyV6;
    int count = 0;
    for (int r = 0; r < ruleCount && count < MAX_PREFIX_LEVELS; ++r) {
        if (prefixRules[r].family != family) {
            continue;
        }
        PeerKey& key = keys[count];
        key.fill(0);
        const int bits = prefixRules[r].bits;
        std::memcpy(key.data(), address, static_cast<std::size_t>(bits / 8));
        if (bits % 8 != 0) {
            key[bits / 8] = static_cast<unsigned char>(address[bits / 8] & (0xff << (8 - bits % 8)));
        }
        key[16] = static_cast<unsigned char>(r + 1);
        rows[count++] = r;
    }
    return count;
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

bool crowded(const Connection* c)
{
    for (int i = 0; i < c->tallyCount; ++i) {
        const int limit = prefixRules[c->tallyRows[i]].crowded;
        if (limit > 0 && *c->tallies[i] > limit) {
            return true;
        }
    }
    return false;
}

}  // namespace

Admission admitPeer(ServerContext* ctx, const sockaddr_storage& peer, long capacity, char* why, std::size_t size)
{
    PeerKey keys[MAX_PREFIX_LEVELS];
    int rows[MAX_PREFIX_LEVELS];
    const int count = peerKeys(peer, keys, rows);
    Admission verdict = admitted;
    ::pthread_mutex_lock(&ctx->peersMutex);
    for (int i = 0; i < count && verdict == admitted; ++i) {
        const PrefixRule& rule = prefixRules[rows[i]];
        auto t = ctx->peerTallies.find(keys[i]);
        const int held = t == ctx->peerTallies.end() ? 0 : t->second;
        if (rule.cap > 0 && held >= rule.cap) {
            verdict = admitRefused;
            std::snprintf(why, size, "its %s holds %d connections", rule.name, held);
        } else if (rule.cap == 0 && held >= std::max(1L, capacity * LOOPBACK_SHARE_PERCENT / 100)) {
            verdict = admitLoopbackFull;
            std::snprintf(why, size, "the host's own clients hold %d connections", held);
        }
    }
    ::pthread_mutex_unlock(&ctx->peersMutex);
    return verdict;
}

void countPeer(Connection* c)
{
    PeerKey keys[MAX_PREFIX_LEVELS];
    int rows[MAX_PREFIX_LEVELS];
    const int count = peerKeys(c->peer, keys, rows);
    ServerContext* ctx = c->ctx;
    ::pthread_mutex_lock(&ctx->peersMutex);
    // Entries of a map stay where they are until erased, which happens only
    // once no connection counts in them.
    for (int i = 0; i < count; ++i) {
        c->tallies[i] = &ctx->peerTallies[keys[i]];
        c->tallyRows[i] = rows[i];
        ++*c->tallies[i];
        c->loopback = c->loopback || prefixRules[rows[i]].family == familyLoopback;
    }
    c->tallyCount = count;
    ::pthread_mutex_unlock(&ctx->peersMutex);
}

void uncountPeer(Connection* c)
{
    if (c->tallyCount == 0) {
        return;
    }
    PeerKey keys[MAX_PREFIX_LEVELS];
    int rows[MAX_PREFIX_LEVELS];
    const int count = peerKeys(c->peer, keys, rows);
    ServerContext* ctx = c->ctx;
    ::pthread_mutex_lock(&ctx->peersMutex);
    for (int i = 0; i < count && i < c->tallyCount; ++i) {
        if (--*c->tallies[i] == 0) {
            ctx->peerTallies.erase(keys[i]);
        }
    }
    ::pthread_mutex_unlock(&ctx->peersMutex);
    c->tallyCount = 0;
}

int evictionRank(const Connection* c, std::time_t now)
{
    // A new client has its grace to send its request, whoever else crowds
    // its network; a logged-in user's request is never cut for anyone.
    if (c->trusted || !awaitingRequest(c) || now - c->birth < ADMISSION_GRACE_SECONDS) {
        return -1;
    }
    const Stage stage = stageOf(c, now);
    const bool isCrowded = crowded(c);
    for (int r = 0; r < evictionRuleCount; ++r) {
        const EvictionRule& rule = evictionRules[r];
        const bool stageFits = rule.stage == stage || (rule.stage == stageBody && stage == stageLaggingBody);
        if (stageFits && (isCrowded || !rule.crowdedOnly)) {
            return r;
        }
    }
    return -1;
}

Eviction lastResort(const Connection* c)
{
    // A crowded network's flood that reconnects as fast as it is ended keeps
    // every connection in its grace; were grace absolute there, newcomers
    // would wait in the listen queue, behind the flood's own, for as long as
    // it lasts. The oldest of those waiting connections gives way instead;
    // an uncrowded network's keep their grace, and a logged-in user's
    // request never gives way.
    if (c->trusted || !awaitingRequest(c) || !crowded(c)) {
        return evictedNothing;
    }
    return (c->rem.flags & S_HEADERS_DONE) ? evictedBody : evictedIdle;
}

Eviction evictionKind(int rank)
{
    return rank >= 0 && rank < evictionRuleCount ? evictionRules[rank].kind : evictedNothing;
}

}  // namespace zuhttpd
