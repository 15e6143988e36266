// The policy of failed logins and of the proof of a visit of the login
// page: which client waits after failures, and which login post goes first.

#include "webpages/LoginPolicy.h"

#include "common/Log.h"
#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "webpages/Login.h"
#include "webpages/Sessions.h"
#include "webui/WebSecret.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

// Failed logins per client address, per network (the /24 of an IPv4
// address, the /64 of an IPv6 one) and per wider prefix (/16, /48): an
// attacker who owns many addresses owns them in few networks, and one who
// owns many networks owns them in few prefixes. A client that failed too
// often gets a refusal for a while without PAM being asked; the request loop
// never sleeps, so other clients are served meanwhile.
struct FailedLogins {
    int count = 0;
    time_t lockedUntil = 0;
    time_t lastFailure = 0;
    /// A prefix's networks that failed lately, with the time of their last
    /// failure; no more than it takes to make the prefix count as one.
    std::vector<std::pair<std::string, time_t>> networks;
    /// Failures the prefix counted for networks the table had no room for.
    int overflowCount = 0;
};

const std::size_t maxTrackedAddresses = 1024;

std::map<std::string, FailedLogins>& failedLogins()
{
    static std::map<std::string, FailedLogins> addresses;
    return addresses;
}

time_t monotonicSeconds()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

/// The address with every bit after the first bits of its family cleared,
/// and the length: "a.b.c.0/24"; empty for a text that is no address.
std::string maskedAddress(const std::string& address, int ipv4Bits, int ipv6Bits)
{
    unsigned char bytes[16];
    char text[INET6_ADDRSTRLEN];
    int family = AF_INET;
    int bits = ipv4Bits;
    std::size_t size = 4;
    if (::inet_pton(AF_INET, address.c_str(), bytes) != 1) {
        if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1) {
            return std::string();
        }
        family = AF_INET6;
        bits = ipv6Bits;
        size = 16;
    }
    std::fill(bytes + bits / 8, bytes + size, 0);
    if (::inet_ntop(family, bytes, text, sizeof text) == nullptr) {
        return std::string();
    }
    return std::string(text) + "/" + std::to_string(bits);
}

/// Whether key is locked out now; an entry whose pause is over is forgotten.
bool lockedNow(const std::string& key)
{
    auto it = failedLogins().find(key);
    if (it == failedLogins().end() || it->second.lockedUntil == 0) {
        return false;
    }
    if (monotonicSeconds() < it->second.lockedUntil) {
        return true;
    }
    failedLogins().erase(it);
    return false;
}

/// Whether the networks of a prefix count as one: it is locked out, or
/// several of its networks failed lately.
bool prefixActsAsOne(const std::string& prefix)
{
    if (prefix.empty()) {
        return false;
    }
    if (lockedNow(prefix)) {
        return true;
    }
    auto it = failedLogins().find(prefix);
    if (it == failedLogins().end()) {
        return false;
    }
    const time_t now = monotonicSeconds();
    std::size_t recent = 0;
    for (const auto& network : it->second.networks) {
        recent += now - network.second < recentFailureSeconds ? 1 : 0;
    }
    return recent >= prefixNetworks;
}

/// The prefixes with the time of their last failure, kept apart from the
/// failures' table (which forgets whatever is not locked out when it fills)
/// for prefixMemorySeconds.
std::map<std::string, time_t>& failedPrefixes()
{
    static std::map<std::string, time_t> prefixes;
    return prefixes;
}

void rememberFailedPrefix(const std::string& prefix, time_t now)
{
    auto& prefixes = failedPrefixes();
    if (prefixes.size() >= maxRememberedPrefixes && prefixes.count(prefix) == 0) {
        prefixes.erase(std::min_element(prefixes.begin(), prefixes.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        }));
    }
    prefixes[prefix] = now;
}

bool prefixFailedWithin(const std::string& prefix, long seconds)
{
    auto it = failedPrefixes().find(prefix);
    return it != failedPrefixes().end() && monotonicSeconds() - it->second < seconds;
}

/// The text a local client's keys end with: the user whose socket it is.
std::string localUserSuffix(const std::string& localUser)
{
    return localUser.empty() ? std::string() : " (local user " + localUser + ")";
}

}  // namespace

LoginClient loginClient(const std::string& address, const std::string& localUser)
{
    const std::string suffix = localUserSuffix(localUser);
    LoginClient client;
    client.address = address;
    client.addressKey = address + suffix;
    if (!localUser.empty()) {
        // A local user binds to any of 127.0.0.0/8's 65,536 networks, ::1 and
        // the host's own addresses at will: all of them are one network, his,
        // or he could guess on unlocked and post ahead of the administrator
        // from as many clean prefixes as a farm of networks.
        client.network = "local user " + localUser;
        return client;
    }
    client.network = addressNetwork(address);
    client.prefix = addressPrefix(address);
    return client;
}

LoginClient loginClient(HandlerArg* arg)
{
    const char* address = zuhttpd::request_env(arg, "REMOTE_ADDR");
    const char* localUser = zuhttpd::request_env(arg, "LOCAL_USER");
    return loginClient(address != nullptr ? address : "", localUser != nullptr ? localUser : "");
}

Lockout lockout(const LoginClient& client)
{
    // Each entry is looked at, so that those whose pause is over are forgotten.
    const bool addressLocked = lockedNow(client.addressKey);
    const bool networkLocked = !client.network.empty() && lockedNow(client.network);
    const bool prefixLocked = !client.prefix.empty() && lockedNow(client.prefix);
    if (addressLocked) {
        return addressLockedOut;
    }
    return networkLocked || prefixLocked ? networkLockedOut : notLockedOut;
}

namespace {

/// The entry of key, made when missing; null when the table is full.
/// Only entries that count nothing any more make room: those whose pause is
/// over, and those without a failure for prefixMemorySeconds. A count under
/// way is never forgotten to make room: were it, an attacker's network
/// would start again once enough other networks had failed.
FailedLogins* failureEntry(const std::string& key, std::size_t most = maxTrackedAddresses)
{
    auto& addresses = failedLogins();
    if (addresses.size() >= most && addresses.count(key) == 0) {
        const time_t now = monotonicSeconds();
        for (auto it = addresses.begin(); it != addresses.end();) {
            const FailedLogins& e = it->second;
            const bool over = e.lockedUntil != 0 ? e.lockedUntil <= now : now - e.lastFailure >= prefixMemorySeconds;
            it = over ? addresses.erase(it) : std::next(it);
        }
        if (addresses.size() >= most) {
            return nullptr;
        }
    }
    return &addresses[key];
}

void addFailure(const std::string& key, FailedLogins& entry)
{
    if (++entry.count >= maxFailedLogins && entry.lockedUntil == 0) {
        entry.lockedUntil = monotonicSeconds() + failedLoginPauseSeconds;
        Log::Line(Log::warning) << "Too many failed logins from " << key << "; its logins are refused for "
                                << failedLoginPauseSeconds << " s";
    }
}

}  // namespace

void countFailure(const LoginClient& client, bool withAddress)
{
    const time_t now = monotonicSeconds();
    const std::string& network = client.network;
    std::vector<std::string> keys;
    if (withAddress || network.empty()) {
        keys.push_back(client.addressKey);
    }
    if (!network.empty()) {
        keys.push_back(network);
    }
    bool untracked = false;
    for (const std::string& key : keys) {
        if (FailedLogins* entry = failureEntry(key)) {
            entry->lastFailure = now;
            addFailure(key, *entry);
        } else {
            untracked = true;
        }
    }
    const std::string& prefix = client.prefix;
    if (!prefix.empty()) {
        rememberFailedPrefix(prefix, now);
    }
    // Prefixes have room beyond the addresses' and networks': what those
    // find no room for counts here.
    FailedLogins* entry = prefix.empty() ? nullptr : failureEntry(prefix, 2 * maxTrackedAddresses);
    if (entry == nullptr) {
        if (untracked) {
            Log::Line(Log::warning) << "The table of failed logins is full; a failed login from " << client.address
                                    << " is not counted";
        }
        return;
    }
    if (untracked) {
        // No room for the address or its network: the failure counts for
        // the whole prefix, which then waits as one network would.
        entry->lastFailure = now;
        ++entry->overflowCount;
        addFailure(prefix, *entry);
        return;
    }
    entry->lastFailure = now;
    auto& networks = entry->networks;
    auto same = std::find_if(networks.begin(), networks.end(),
                             [&network](const std::pair<std::string, time_t>& n) { return n.first == network; });
    if (same != networks.end()) {
        same->second = now;
    } else if (networks.size() < prefixNetworks) {
        networks.emplace_back(network, now);
    } else {
        *std::min_element(networks.begin(), networks.end(),
                          [](const std::pair<std::string, time_t>& a, const std::pair<std::string, time_t>& b) {
                              return a.second < b.second;
                          }) = std::make_pair(network, now);
    }
    if (prefixActsAsOne(prefix)) {
        addFailure(prefix, *entry);
    } else if (entry->lockedUntil == 0) {
        // Failures of a single network are that network's business, unless
        // the prefix counted them for its networks while the table was full.
        entry->count = std::min(entry->count, entry->overflowCount);
    }
}

bool failedLately(const LoginClient& client)
{
    const time_t now = monotonicSeconds();
    for (const std::string& key : {client.addressKey, client.network}) {
        auto it = failedLogins().find(key);
        if (it != failedLogins().end() && it->second.lastFailure != 0 &&
            now - it->second.lastFailure < recentFailureSeconds) {
            return true;
        }
    }
    return prefixActsAsOne(client.prefix) || prefixFailedWithin(client.prefix, prefixMemorySeconds);
}

std::string waitingUnit(const LoginClient& client)
{
    if (prefixActsAsOne(client.prefix)) {
        return client.prefix;
    }
    return client.network.empty() ? client.addressKey : client.network;
}

namespace {

// The login page's proof of a visit: a cookie holding the time of the visit
// and a random nonce, signed with a key of this process together with the
// network the page was sent to. A flood of posts purges the sessions made
// before a login, so the proof cannot be the session. Copied to another
// network it proves nothing, and each proof lets one post go first, so that
// a crowd cannot join the administrator's class with one visit.
const char* const visitCookieName = "loginVisit";
const std::size_t visitNonceLength = 16;

std::string& visitKey()
{
    static std::string key;
    return key;
}

/// The nonces of the proofs that have let a post go first, with the time at
/// which each proof expires anyway.
std::map<std::string, time_t>& spentVisitProofs()
{
    static std::map<std::string, time_t> spent;
    return spent;
}

/// The HMAC-SHA256 of message under key, in hexadecimal; empty when
/// OpenSSL fails.
std::string signatureOf(const std::string& key, const std::string& message)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (::HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size) == nullptr) {
        return std::string();
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string visitSignature(const std::string& network, const std::string& stamp, const std::string& nonce)
{
    return signatureOf(visitKey(), std::string(visitCookieName) + " " + network + " " + stamp + " " + nonce);
}

// The cookie a browser gets once a login from it succeeded: a random nonce
// and the time, signed with a key of this process. A post that shows it is
// the administrator's browser, or one that was: it never waits behind
// strangers' posts. One wrong password with it revokes it.
const char* const deviceCookieName = "loginDevice";
const std::size_t deviceNonceLength = 16;

std::string& deviceKey()
{
    static std::string key;
    return key;
}

/// Nonces of device cookies revoked by a wrong password.
std::set<std::string>& revokedDevices()
{
    static std::set<std::string> revoked;
    return revoked;
}

std::string deviceSignature(const std::string& stamp, const std::string& nonce)
{
    if (deviceKey().empty()) {
        return std::string();
    }
    return signatureOf(deviceKey(), std::string(deviceCookieName) + " " + stamp + " " + nonce);
}

}  // namespace

std::string deviceCookieLine(HandlerArg* arg)
{
    std::string nonce;
    try {
        nonce = randomLetters(deviceNonceLength);
    } catch (const error& e) {
        Log::Line(Log::notice) << "ERROR: no cookie for the browser of the login: " << e.text();
        return std::string();
    }
    const std::string stamp = std::to_string(monotonicSeconds());
    const std::string signature = deviceSignature(stamp, nonce);
    if (signature.empty()) {
        return std::string();
    }
    const bool https = zuhttpd::request_env(arg, "HTTPS") != nullptr;
    return std::string("Set-Cookie: ") + deviceCookieName + "=" + stamp + "." + nonce + "." + signature +
           "; Path=/; Max-Age=" + std::to_string(deviceCookieSeconds) + (https ? "; secure" : "") +
           "; HttpOnly; SameSite=Strict\r\n";
}

std::string readDeviceCookie(HandlerArg* arg)
{
    if (deviceKey().empty()) {
        return std::string();
    }
    const std::string cookie = requestCookie(arg, deviceCookieName);
    const std::size_t dot = cookie.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 18 || cookie.size() < dot + 1 + deviceNonceLength + 1 ||
        cookie[dot + 1 + deviceNonceLength] != '.') {
        return std::string();
    }
    const std::string stamp = cookie.substr(0, dot);
    const std::string nonce = cookie.substr(dot + 1, deviceNonceLength);
    if (stamp.find_first_not_of("0123456789") != std::string::npos ||
        !constantTimeEquals(cookie.substr(dot + 2 + deviceNonceLength), deviceSignature(stamp, nonce))) {
        return std::string();
    }
    const long long age = static_cast<long long>(monotonicSeconds()) - std::stoll(stamp);
    if (age < 0 || age > deviceCookieSeconds || revokedDevices().count(nonce) != 0) {
        return std::string();
    }
    // Without room to remember one more revoked cookie, none is honoured:
    // forgetting one would let it serve again.
    if (revokedDevices().size() >= maxRevokedDevices) {
        return std::string();
    }
    return nonce;
}

void revokeDeviceCookie(const std::string& nonce)
{
    if (!nonce.empty()) {
        revokedDevices().insert(nonce);
    }
}

std::string visitCookieLine(HandlerArg* arg, const LoginClient& client)
{
    const std::string& network = client.network;
    if (visitKey().empty() || network.empty()) {
        return std::string();
    }
    std::string nonce;
    try {
        nonce = randomLetters(visitNonceLength);
    } catch (const error& e) {
        Log::Line(Log::notice) << "ERROR: no proof of a visit of the login page: " << e.text();
        return std::string();
    }
    const std::string stamp = std::to_string(monotonicSeconds());
    const std::string signature = visitSignature(network, stamp, nonce);
    if (signature.empty()) {
        return std::string();
    }
    const bool https = zuhttpd::request_env(arg, "HTTPS") != nullptr;
    return std::string("Set-Cookie: ") + visitCookieName + "=" + stamp + "." + nonce + "." + signature +
           "; Path=/" + (https ? "; secure" : "") + "; HttpOnly; SameSite=Lax\r\n";
}

VisitProof readVisitProof(HandlerArg* arg, const LoginClient& client)
{
    VisitProof proof;
    const std::string& address = client.address;
    const std::string& network = client.network;
    if (visitKey().empty() || network.empty()) {
        return proof;
    }
    const std::string cookie = requestCookie(arg, visitCookieName);
    const std::size_t dot = cookie.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 18 || cookie.size() < dot + 1 + visitNonceLength + 1 ||
        cookie[dot + 1 + visitNonceLength] != '.') {
        return proof;
    }
    const std::string stamp = cookie.substr(0, dot);
    const std::string nonce = cookie.substr(dot + 1, visitNonceLength);
    if (stamp.find_first_not_of("0123456789") != std::string::npos ||
        !constantTimeEquals(cookie.substr(dot + 2 + visitNonceLength), visitSignature(network, stamp, nonce))) {
        return proof;
    }
    const time_t now = monotonicSeconds();
    const long long age = static_cast<long long>(now) - std::stoll(stamp);
    if (age < 0 || age > visitProofSeconds) {
        return proof;
    }
    auto& spent = spentVisitProofs();
    if (spent.count(nonce) != 0) {
        Log::Line(Log::warning) << "The login from " << address << " shows a proof of a visit that was used already";
        return proof;
    }
    if (spent.size() >= maxSpentVisitProofs) {
        for (auto it = spent.begin(); it != spent.end();) {
            it = it->second < now ? spent.erase(it) : std::next(it);
        }
        if (spent.size() >= maxSpentVisitProofs) {
            // Forgetting a proof that may still be shown would let it serve again.
            Log::Line(Log::warning) << maxSpentVisitProofs << " proofs of a visit were used lately; the login from "
                                    << address << " does not go first";
            return proof;
        }
    }
    proof.valid = true;
    proof.nonce = nonce;
    proof.expires = std::stoll(stamp) + visitProofSeconds;
    return proof;
}

void spendVisitProof(const VisitProof& proof)
{
    if (proof.valid) {
        spentVisitProofs().emplace(proof.nonce, proof.expires);
    }
}

std::string addressNetwork(const std::string& address)
{
    return maskedAddress(address, 24, 64);
}

std::string addressPrefix(const std::string& address)
{
    return maskedAddress(address, 16, 48);
}

void makeLoginVisitKey()
{
    try {
        visitKey() = randomLetters(32);
        deviceKey() = randomLetters(32);
    } catch (const error& e) {
        // Logins are still checked, only none goes first.
        Log::Line(Log::notice) << "ERROR: no key for the login page's proof of a visit: " << e.text();
    }
}

void forgetAddressFailures(const LoginClient& client)
{
    failedLogins().erase(client.addressKey);
}

void resetFailedLogins()
{
    failedLogins().clear();
    failedPrefixes().clear();
}

}  // namespace webpages
