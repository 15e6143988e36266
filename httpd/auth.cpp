// Who may connect and who may see a path: the address list, how a client's
// address is named and matched, and digest authentication against password
// files.

#include "httpd/core.h"

#include "common/Md5.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <strings.h>
#include <sys/random.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace zuhttpd {

namespace {

/// Reads a decimal number of at least one digit; false for anything else.
bool readDecimal(const char*& p, unsigned long& value)
{
    const char* start = p;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits past this bound are read but no longer counted, so the value stops at 999999 at
        // most and cannot overflow: 4294967297 ends as 429496, still too large for the range
        // checks in setAcl.
        if (value < 100000) {
            value = value * 10 + static_cast<unsigned long>(*p - '0');
        }
        ++p;
    }
    return p != start;
}

/// The IPv4 address a peer is matched as: an IPv4 or IPv4-mapped peer as its
/// own, ::1 as 127.0.0.1. False for any other peer.
bool matchAddress(const sockaddr_storage& peer, std::uint32_t& address)
{
    if (peer.ss_family == AF_INET) {
        address = ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr);
        return true;
    }
    if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            // The last four of the sixteen bytes hold the IPv4 address in network order. It is
            // turned to host order so that the masks of the rules apply to it.
            std::memcpy(&address, a.s6_addr + 12, 4);
            address = ntohl(address);
            return true;
        }
        if (IN6_IS_ADDR_LOOPBACK(&a)) {
            address = 0x7f000001;
            return true;
        }
    }
    return false;
}

}  // namespace

void describePeer(const sockaddr_storage& peer, char* text, std::size_t size)
{
    const char* done = nullptr;
    if (peer.ss_family == AF_INET) {
        done = ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text,
                           static_cast<socklen_t>(size));
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            done = ::inet_ntop(AF_INET, a.s6_addr + 12, text, static_cast<socklen_t>(size));
        } else {
            done = ::inet_ntop(AF_INET6, &a, text, static_cast<socklen_t>(size));
        }
    }
    // Reached for a peer of any other family and when the buffer is too short for inet_ntop. The
    // text is thus terminated in every case but a size of 0, where nothing is written.
    if (done == nullptr && size > 0) {
        std::snprintf(text, size, "%s", "0.0.0.0");
    }
}

// Replaces the whole list by the one in value. Rules are appended in the order written, which
// aclAllows depends on because a later match overrides an earlier one.
void setAcl(ServerContext* ctx, const char* value)
{
    freeAcl(ctx);
    // Points at the link to fill next, first the head and then the last rule's next, so appending
    // needs no special case for an empty list.
    AclRule** tail = &ctx->acl;
    forEachItem(value, [&](const char* item, std::size_t length) {
        std::string text(item, length);
        const char* p = text.c_str();
        if (*p != '+' && *p != '-') {
            cry(ctx, nullptr, E_FATAL | E_LOG, "flag must be + or -: [%s]", text.c_str());
        }
        char flag = *p++;
        unsigned long parts[4] = {0, 0, 0, 0};
        // A rule without "/x" speaks of a single address.
        unsigned long bits = 32;
        bool wellFormed = true;
        for (int i = 0; i < 4 && wellFormed; ++i) {
            // Each of the first three numbers must be followed by a dot, which is stepped over
            // here. After the fourth, p stays on what follows it, "/" or the end.
            wellFormed = readDecimal(p, parts[i]) && (i == 3 || *p++ == '.');
        }
        if (wellFormed && *p == '/') {
            ++p;
            wellFormed = readDecimal(p, bits);
        }
        if (!wellFormed || *p != '\0') {
            cry(ctx, nullptr, E_FATAL | E_LOG, "[%s]: subnet must be [+|-]x.x.x.x[/x]", text.c_str());
        }
        std::uint32_t network = 0;
        for (unsigned long part : parts) {
            if (part > 255) {
                cry(ctx, nullptr, E_FATAL | E_LOG, "bad ip address: [%s]", text.c_str());
            }
            network = network << 8 | static_cast<std::uint32_t>(part);
        }
        if (bits > 32) {
            cry(ctx, nullptr, E_FATAL | E_LOG, "bad subnet mask: %d [%s]", static_cast<int>(bits), text.c_str());
        }
        AclRule* rule = new (std::nothrow) AclRule();
        if (rule == nullptr) {
            cry(ctx, nullptr, E_FATAL | E_LOG, "cannot malloc subnet");
            return false;
        }
        rule->flag = flag;
        rule->network = network;
        rule->bits = static_cast<int>(bits);
        // Zero bits need their own case, since shifting a 32-bit value by 32 is undefined. With 8
        // bits the shift is 24 and the mask 0xff000000.
        rule->mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
        *tail = rule;
        tail = &rule->next;
        return true;
    });
}

// Leaves the head null, so it may be called again, and setAcl can start from it.
void freeAcl(ServerContext* ctx)
{
    while (ctx->acl != nullptr) {
        AclRule* rule = ctx->acl;
        ctx->acl = rule->next;
        delete rule;
    }
}

bool aclAllows(const ServerContext* ctx, const sockaddr_storage& peer)
{
    if (ctx->acl == nullptr) {
        return true;
    }
    std::uint32_t address = 0;
    bool ipv4 = matchAddress(peer, address);
    bool allowed = true;
    for (const AclRule* rule = ctx->acl; rule != nullptr; rule = rule->next) {
        // Another IPv6 client has no IPv4 address: only a rule for every
        // address speaks of it.
        bool matches = ipv4 ? (address & rule->mask) == rule->network : rule->bits == 0 && rule->network == 0;
        if (matches) {
            allowed = rule->flag == '+';
        }
    }
    return allowed;
}

namespace {

/// The digest fields of an Authorization header, pointing into a copy.
struct DigestFields {
    // A field the header does not name stays empty, and digestOf then leaves it out of the sum.
    std::string user, cnonce, response, uri, qop, nc, nonce;
};

/// Reads "name=value" pairs separated by blanks and commas; values quoted or
/// bare. Names other than the seven are read and dropped.
DigestFields readDigestFields(const char* p, std::size_t length)
{
    DigestFields f;
    const char* end = p + length;
    while (p < end) {
        while (p < end && (*p == ' ' || *p == ',' || *p == '\t')) {
            ++p;
        }
        const char* name = p;
        while (p < end && *p != '=' && *p != ' ' && *p != ',') {
            ++p;
        }
        // p now stands on a blank, a comma or the end. The separator loop above steps over it in
        // the next round, so the reading always moves on.
        if (p >= end || *p != '=') {
            // A word without a value: skip it.
            continue;
        }
        // The key keeps its "=", which is why the names compared below end in one.
        std::string key(name, static_cast<std::size_t>(p - name) + 1);
        ++p;
        std::string value;
        if (p < end && *p == '"') {
            const char* start = ++p;
            // The next quote ends the value, and a backslash has no special meaning. Without a
            // closing quote the value runs to the end of the header.
            while (p < end && *p != '"') {
                ++p;
            }
            value.assign(start, static_cast<std::size_t>(p - start));
            if (p < end) {
                ++p;
            }
        } else {
            const char* start = p;
            while (p < end && *p != ',' && *p != ' ') {
                ++p;
            }
            value.assign(start, static_cast<std::size_t>(p - start));
        }
        std::string* slot = key == "username=" ? &f.user
                            : key == "cnonce="  ? &f.cnonce
                            : key == "response=" ? &f.response
                            : key == "uri="      ? &f.uri
                            : key == "qop="      ? &f.qop
                            : key == "nc="       ? &f.nc
                            : key == "nonce="    ? &f.nonce
                                                 : nullptr;
        // If a name comes twice, its later value replaces the earlier one.
        if (slot != nullptr) {
            *slot = value;
        }
    }
    return f;
}

/// MD5 of the texts joined by ":", leaving empty ones out.
std::string digestOf(std::initializer_list<const std::string*> parts)
{
    std::string joined;
    bool first = true;
    for (const std::string* part : parts) {
        // The colon goes with the empty part. A client that sends no qop, nc or cnonce is
        // therefore checked against hash:nonce:ha2, the older form of digest authentication.
        if (part->empty()) {
            continue;
        }
        if (!first) {
            joined += ':';
        }
        joined += *part;
        first = false;
    }
    return md5HexOfData(joined);
}

// Goes through all bytes even after a difference, so the time taken does not tell how many leading
// characters were right. Just a difference in length returns early.
bool sameBytes(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

/// The nonce of a challenge: its issue time and a MAC of that time under the
/// process's key, so that only nonces this process issued count.
std::string makeNonce(const ServerContext* ctx, unsigned long issued)
{
    std::string time = std::to_string(issued);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The key must have been filled by initNonceKey before the first nonce is made or checked.
    HMAC(EVP_sha256(), ctx->nonceKey, sizeof ctx->nonceKey, reinterpret_cast<const unsigned char*>(time.data()),
         time.size(), mac, &length);
    static const char hex[] = "0123456789abcdef";
    std::string text = time;
    // Half of the 32-byte MAC is kept, giving the 32 hexadecimal digits that nonceIsFresh counts
    // off from the end. For the time 1700000000 the nonce has 10 + 32 = 42 characters.
    for (unsigned int i = 0; i < length && i < 16; ++i) {
        text += hex[mac[i] >> 4];
        text += hex[mac[i] & 15];
    }
    return text;
}

/// A nonce this process issued at most an hour ago: decimal seconds, then
/// 32 hexadecimal digits of MAC.
bool nonceIsFresh(const Connection* c, const std::string& nonce)
{
    // Leaves 1 to 19 digits for the time. The largest such number, just under 10^19, still fits a
    // 64-bit unsigned long, so the sum below cannot wrap.
    if (nonce.size() <= 32 || nonce.size() > 32 + 19) {
        return false;
    }
    std::size_t digits = nonce.size() - 32;
    unsigned long issued = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (nonce[i] < '0' || nonce[i] > '9') {
            return false;
        }
        issued = issued * 10 + static_cast<unsigned long>(nonce[i] - '0');
    }
    unsigned long clock = static_cast<unsigned long>(now(c));
    // No list of issued nonces is kept: the nonce is made again from its own time and must come
    // out the same. A time in the future is ruled out before the subtraction, which would wrap to
    // a huge age.
    return sameBytes(makeNonce(c->ctx, issued), nonce) && issued <= clock &&
           clock - issued <= static_cast<unsigned long>(EXPIRY_SECONDS);
}

/// Whether the request's credentials fit a line of the open password file.
bool credentialsFit(Connection* c, std::FILE* file)
{
    const Text& header = c->ch.authorization;
    // The length is tested first, so that the seven characters of the scheme and something after
    // them are there to read.
    if (header.ptr == nullptr || header.len <= 20 || ::strncasecmp(header.ptr, "Digest ", 7) != 0) {
        return false;
    }
    DigestFields f = readDigestFields(header.ptr + 7, header.len - 7);
    if (!nonceIsFresh(c, f.nonce)) {
        return false;
    }
    const char* realm = option(c->ctx, OPT_AUTH_REALM);
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::size_t length = std::strlen(line);
        // A missing newline at the end of the file is no sign of a long line, hence the test for
        // it. Otherwise the rest is dropped so that it is not taken for an entry of its own.
        if (length > 0 && line[length - 1] != '\n' && !std::feof(file)) {
            // Longer than a line is read: drop the rest of it.
            int ch;
            while ((ch = std::fgetc(file)) != EOF && ch != '\n') {
            }
        }
        // An entry reads user:realm:hash. Lines with fewer than two colons or with an empty field
        // are passed over.
        char* first = std::strchr(line, ':');
        char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
        if (second == nullptr) {
            continue;
        }
        std::string user(line, static_cast<std::size_t>(first - line));
        std::string lineRealm(first + 1, static_cast<std::size_t>(second - first - 1));
        std::string hash(second + 1, std::strcspn(second + 1, " \t\r\n"));
        if (user.empty() || lineRealm.empty() || hash.empty()) {
            continue;
        }
        // The stored hash was made with its realm, so an entry for another realm is no use here.
        // When no realm is configured, nobody fits.
        if (user != f.user || realm == nullptr || lineRealm != realm) {
            continue;
        }
        // An MD5 sum has 32 hexadecimal digits. From here on the first entry for this user and
        // realm decides, and later ones are not tried.
        if (f.response.size() != 32) {
            return false;
        }
        std::string method = c->method >= 0 ? methodNames[c->method] : "";
        std::string ha2 = digestOf({&method, &f.uri});
        // The file's hash takes the place of MD5(user:realm:password), so the password itself is
        // never needed. The order of the parts is fixed by the digest scheme and must match what
        // the client summed.
        std::string expected = digestOf({&hash, &f.nonce, &f.nc, &f.cnonce, &f.qop, &ha2});
        if (!sameBytes(expected, f.response)) {
            return false;
        }
        std::snprintf(c->userName, sizeof c->userName, "%s", f.user.c_str());
        // Points into the connection's own buffer, because f is gone once this returns.
        c->user = Text{c->userName, std::strlen(c->userName)};
        c->userChecked = true;
        return true;
    }
    return false;
}

// Answers 401 with a newly made nonce. The WWW-Authenticate header travels inside the reason text,
// behind a line break.
void challenge(Connection* c)
{
    const char* realm = option(c->ctx, OPT_AUTH_REALM);
    std::string nonce = makeNonce(c->ctx, static_cast<unsigned long>(now(c)));
    char reason[1024];
    std::snprintf(reason, sizeof reason, "Unauthorized\r\nWWW-Authenticate: Digest qop=\"auth\", realm=\"%s\", nonce=\"%s\"",
                  realm != nullptr ? realm : "", nonce.c_str());
    sendError(c, 401, reason);
}

/// The password file that guards the request, open; null when none does.
std::FILE* guardingFile(Connection* c)
{
    std::FILE* file = nullptr;
    const char* path = c->uri;
    // The items are tried before the global file, and that one before the .htpasswd beside the
    // requested file. Whoever receives the open file must close it.
    forEachItem(option(c->ctx, OPT_PROTECT), [&](const char* item, std::size_t length) {
        const char* eq = static_cast<const char*>(std::memchr(item, '=', length));
        if (eq == nullptr) {
            return true;
        }
        std::size_t prefixLength = static_cast<std::size_t>(eq - item);
        if (std::strncmp(path, item, prefixLength) != 0) {
            return true;
        }
        // For the item "/a=/etc/pw" of length 10 the prefix has 2 characters, which leaves 10 - 2
        // - 1 = 7 for the file's name.
        std::string name(eq + 1, length - prefixLength - 1);
        // The "e" closes the file on exec, so that a program started meanwhile does not inherit
        // it.
        file = std::fopen(name.c_str(), "re");
        if (file == nullptr) {
            cry(c->ctx, c, E_LOG, "check_auth: cannot open %s: %s", name.c_str(), std::strerror(errno));
        }
        return false;
    });
    if (file != nullptr) {
        return file;
    }
    const char* global = option(c->ctx, OPT_AUTH_GPASS);
    if (global != nullptr) {
        return std::fopen(global, "re");
    }
    const char* slash = std::strrchr(c->filePath, '/');
    if (slash == nullptr) {
        return nullptr;
    }
    // Uses the path up to its last slash: /srv/www/a.html leads to /srv/www/.htpasswd. filePath
    // must be set before the check for this to work.
    std::string name(c->filePath, static_cast<std::size_t>(slash - c->filePath));
    name += "/.htpasswd";
    return std::fopen(name.c_str(), "re");
}

}  // namespace

// Runs before any challenge. Each run of the process draws its own key, so nonces from an earlier
// run no longer pass nonceIsFresh.
void initNonceKey(ServerContext* ctx)
{
    std::size_t filled = 0;
    while (filled < sizeof ctx->nonceKey) {
        // May deliver fewer bytes than asked for, or be interrupted by a signal. The loop then
        // asks for the remainder, and an interrupted call adds nothing to filled.
        ssize_t n = ::getrandom(ctx->nonceKey + filled, sizeof ctx->nonceKey - filled, 0);
        if (n < 0 && errno != EINTR) {
            cry(ctx, nullptr, E_FATAL | E_LOG, "cannot read random bytes: %s", std::strerror(errno));
        }
        filled += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// When this returns false the 401 has been sent already, so the caller must not answer again.
bool checkAuthorization(Connection* c)
{
    if (c->method == M_PUT || c->method == M_DELETE) {
        return checkPutAuthorization(c);
    }
    std::FILE* file = guardingFile(c);
    if (file == nullptr) {
        return true;
    }
    bool fits = credentialsFit(c, file);
    std::fclose(file);
    if (!fits) {
        challenge(c);
    }
    return fits;
}

// Here a password file is required: if none is configured or it cannot be opened, the request is
// challenged and refused, whereas checkAuthorization lets a request pass when guardingFile returns
// null.
bool checkPutAuthorization(Connection* c)
{
    const char* name = option(c->ctx, OPT_AUTH_PUT);
    std::FILE* file = name != nullptr ? std::fopen(name, "re") : nullptr;
    bool fits = file != nullptr && credentialsFit(c, file);
    if (file != nullptr) {
        std::fclose(file);
    }
    if (!fits) {
        challenge(c);
    }
    return fits;
}

}  // namespace zuhttpd
