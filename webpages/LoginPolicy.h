#ifndef WEBPAGES_LOGINPOLICY_H
#define WEBPAGES_LOGINPOLICY_H

#include <time.h>

#include <cstddef>
#include <random>
#include <string>

namespace zuhttpd {
struct HandlerArg;
}

/// Failed logins and the proof of a visit of the login page, as the login
/// post's admission reads them, and the limits of both.
namespace webpages {

/// Failed logins that make a client address, or its network, wait, and how long.
const int maxFailedLogins = 5;
const long failedLoginPauseSeconds = 60;
/// A prefix (/16, /48) whose networks count as one network once
/// prefixNetworks of them failed a login within recentFailureSeconds.
const std::size_t prefixNetworks = 3;
const long recentFailureSeconds = 60;
/// A prefix in which a login failed (or held a waiting place or a check in
/// vain) within this long sends no login that goes first: whoever owns a
/// few prefixes cannot keep the logins that go first coming, however
/// patiently he spreads them.
const long prefixMemorySeconds = 600;
/// Prefixes whose last failure is remembered; past them the oldest is forgotten.
const std::size_t maxRememberedPrefixes = 4096;
/// Passwords checked at once. A login post beyond them waits for a free
/// check up to loginWaitSeconds (and no more than maxWaitingLogins of them),
/// and is then answered that it could not be checked; having held its place
/// in vain it counts against its network and prefix. One post at most
/// waits per network (or prefix counting as one): another is answered at
/// once and counts as a failure of its network. A post that proves a visit
/// of the login page within visitProofSeconds (by the cookie that page
/// sets) from a network and prefix without a failure lately waits before
/// every other; the others wait first come, first served. A proof is signed
/// for the network it was handed to (the /24 or /64 of the client), and
/// serves one such post.
const std::size_t maxConcurrentLogins = 4;
const long loginWaitSeconds = 20;
const std::size_t maxWaitingLogins = 64;
/// Posts that do not go first are turned away unchecked, and uncounted, at
/// random once waitingDropStart of them wait: with a chance of
/// waitingDropPercent, rising evenly to all at maxWaitingLogins. A crowd
/// that keeps the places full then never shuts a newcomer out for certain.
const std::size_t waitingDropStart = 16;
const int waitingDropPercent = 30;
const long visitProofSeconds = 300;
/// How long the cookie of a browser that logged in is honoured (while the
/// web server that set it runs), and how many revoked ones are remembered.
const long deviceCookieSeconds = 30L * 86400;
const std::size_t maxRevokedDevices = 4096;
/// Proofs spent within visitProofSeconds that are remembered; past them no
/// post goes first until the oldest expire.
const std::size_t maxSpentVisitProofs = 4096;

/// The network whose failed logins count together with those of address:
/// "a.b.c.0/24" for an IPv4 address, its /64 for an IPv6 one; empty for a
/// text that is neither.
std::string addressNetwork(const std::string& address);
/// The wider prefix of address ("a.b.0.0/16", an IPv6 /48) whose networks
/// count as one network once prefixNetworks of them failed a login within
/// recentFailureSeconds; empty for a text that is neither.
std::string addressPrefix(const std::string& address);

/// Who posts a login, as failures, waiting places and proofs of a visit
/// count him: the keys of his address, network and prefix, each worked out
/// once. A client on this host is told apart by the local user whose socket
/// it is: one account's failures never make another's logins wait. All of a
/// local user's addresses are one network, his, without a prefix.
struct LoginClient {
    std::string address;  ///< as the log names the client
    std::string addressKey;
    std::string network;
    std::string prefix;
};
/// The client of a request.
LoginClient loginClient(zuhttpd::HandlerArg* arg);
/// The client of address and, for a client on this host, of localUser
/// (a user id, "unknown"; empty for a remote client).
LoginClient loginClient(const std::string& address, const std::string& localUser);

/// Why logins from an address are refused unchecked now, if they are.
enum Lockout { notLockedOut, addressLockedOut, networkLockedOut };

/// Whether the client's address, or its network or prefix, is locked out now.
Lockout lockout(const LoginClient& client);
/// Counts a failed login of the client: for its network, for the address
/// itself too when withAddress, and for its prefix while the prefix counts
/// as one network.
void countFailure(const LoginClient& client, bool withAddress);
/// Forgets the failures of the client's address (its network's stay).
void forgetAddressFailures(const LoginClient& client);
/// Whether the client's network (or the prefix it counts with) failed a
/// login lately, or its prefix within prefixMemorySeconds.
bool failedLately(const LoginClient& client);
/// What may have one login waiting at a time: the client's network, or the
/// prefix while its networks count as one.
std::string waitingUnit(const LoginClient& client);

/// A proof of a visit that a login post carries: valid when it was handed
/// to the network of the post's address, is not too old and has not been
/// spent (and there is room to remember it spent).
struct VisitProof {
    bool valid = false;
    std::string nonce;
    time_t expires = 0;
};

/// The proof of a visit the request carries, as valid for a post of the client.
VisitProof readVisitProof(zuhttpd::HandlerArg* arg, const LoginClient& client);
/// Marks a valid proof used: it serves no other post.
void spendVisitProof(const VisitProof& proof);
/// The Set-Cookie line (with its CR LF) of a new proof for the client's
/// network; empty without a key or a network.
std::string visitCookieLine(zuhttpd::HandlerArg* arg, const LoginClient& client);
/// The Set-Cookie line (with its CR LF) that marks the browser of a
/// successful login; empty without a key.
std::string deviceCookieLine(zuhttpd::HandlerArg* arg);
/// The nonce of the valid, unrevoked cookie of a browser that logged in
/// before which the request carries; empty when it carries none.
std::string readDeviceCookie(zuhttpd::HandlerArg* arg);
/// Revokes a browser's cookie (a wrong password came with it).
void revokeDeviceCookie(const std::string& nonce);
/// Makes the keys that sign the login page's proof of a visit and the
/// cookie of a browser that logged in: random, new at every start of the
/// web server, never written anywhere.
void makeLoginVisitKey();
/// What is known of a login post when it is admitted.
struct LoginFacts {
    Lockout locked = notLockedOut;
    /// The login names the account the process runs as.
    bool ownerLogin = false;
    /// A check is free and no login waits for one.
    bool checkFree = false;
    /// A login of its network (or of the prefix it counts with) waits already.
    bool unitWaits = false;
    bool queueFull = false;
    /// It proves a visit of the login page from a network and prefix that
    /// have not failed lately: it waits before those that do not.
    bool first = false;
    /// A waiting login that does not go first could give its place up.
    bool canDisplace = false;
    /// Drawn to be turned away, as places fill, were it to wait without going first.
    bool drawnOut = false;
    /// It comes from a browser that logged in before: it waits behind no
    /// stranger's post.
    bool knownDevice = false;
    /// A waiting login that is not from such a browser could give its place up.
    bool strangerWaits = false;
};

/// What becomes of a login post.
enum class LoginAdmission {
    refuseAddress,    ///< unchecked: the address waits after its failures
    refuseNetwork,    ///< unchecked: its network or prefix waits after failures
    refuseLogin,      ///< a failure without a check: not the process owner
    checkNow,         ///< its password is checked at once
    refuseWaiting,    ///< unchecked, and a failure of its network
    refuseBusy,       ///< unchecked, not counted: no room to wait, or drawn out as places fill
    displaceAndWait,  ///< takes the place of the last waiting login that does not go first
    wait,             ///< waits for a free check
};

/// What becomes of a login post with facts (the first rule of the
/// admission's table that applies); address names the client in the log.
LoginAdmission admit(const LoginFacts& facts, const std::string& address);
/// Whether a post that would wait without going first is turned away, by
/// chance, while waiting posts fill the places: none below
/// waitingDropStart, waitingDropPercent of them there, rising evenly to
/// every one when the places are full.
bool drawnOut(std::size_t waiting, std::minstd_rand& random);

/// Forgets the failed logins of every address (for tests).
void resetFailedLogins();

}  // namespace webpages

#endif
