// What the web wizard reads of a client that has not logged in: the Cookie
// header (the session it names, whether that session is logged in, a cookie
// by name), the login page's proof of a visit and the login form, from one
// HTTP request that the embedded server parses and hands to a handler. The
// text "@proof@" in the request stands for a proof the server itself handed
// out to the same client while it read the input before, never spent, so
// that the fuzzer reaches the checks behind its signature and fills the
// table of spent proofs; the first byte of the input picks the client's
// address.
#include "FuzzSupport.h"
#include "HttpdFuzzConnection.h"

#include "httpd/core.h"
#include "webpages/Login.h"
#include "webpages/LoginPolicy.h"
#include "webpages/Sessions.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace zuhttpd;

namespace {

/// The newest proof of a visit handed out to each of the two client addresses.
std::string proofs[2];
int client = 0;

void readers(HandlerArg* a)
{
    const webpages::LoginClient address = webpages::loginClient(a);
    webpages::requestOfLoggedInSession(a);
    webpages::SessionRecord* record = nullptr;
    webpages::checkSession(request_header(a, "Cookie"), record);
    webpages::requestCookie(a, "sessionID");
    const webpages::VisitProof proof = webpages::readVisitProof(a, address);
    webpages::spendVisitProof(proof);
    // A new proof for the client's next input: one proof serves one post,
    // so a kept one would be spent after the first input, and the table of
    // spent proofs would never fill nor be purged.
    const std::string line = webpages::visitCookieLine(a, address);
    const std::size_t start = line.find('=') + 1, end = line.find(';');
    if (start != 0 && end != std::string::npos && end > start) {
        proofs[client] = line.substr(start, end - start);
    }
    const webpages::LoginPost post = webpages::readLoginPost(a);
    if (post.password.c_str() == nullptr || post.login.size() > 1024 || post.locale.size() > 20) {
        __builtin_trap();
    }
    a->body.used = a->body.size;
    reply_printf(a, "HTTP/1.1 200 OK\r\n\r\n");
    if (!(a->flags & MORE_BODY_EXPECTED)) {
        a->flags |= REPLY_DONE;
    }
}

ServerContext* server()
{
    static ServerContext* ctx = [] {
        fuzzsupport::quiet();
        webpages::makeLoginVisitKey();
        static char name[] = "fuzz", ports[] = "-ports", none[] = "";
        char* argv[] = {name, ports, none, nullptr};
        ServerContext* c = server_init(3, argv);
        register_handler(c, "/*", readers, nullptr);
        return c;
    }();
    return ctx;
}

/// Makes the connection's client one of two hosts of other networks.
void pretendPeer(Connection* c, int which)
{
    std::memset(&c->peer, 0, sizeof c->peer);
    if (which == 0) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(&c->peer);
        in->sin_family = AF_INET;
        ::inet_pton(AF_INET, "198.51.100.7", &in->sin_addr);
    } else {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(&c->peer);
        in6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "2001:db8:5:7::9", &in6->sin6_addr);
    }
    describePeer(c->peer, c->peerText, sizeof c->peerText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    ServerContext* ctx = server();
    client = data[0] & 1;
    std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t at = request.find("@proof@"); at != std::string::npos && !proofs[client].empty();
         at = request.find("@proof@", at + proofs[client].size())) {
        request.replace(at, 7, proofs[client]);
    }
    int other = -1;
    Connection* c = fuzzsupport::openFuzzConnection(ctx, other);
    if (c == nullptr) {
        return 0;
    }
    pretendPeer(c, client);
    Buffer& b = c->rem.buf;
    const std::size_t n = request.size() < bufferSpace(b) ? request.size() : bufferSpace(b);
    std::memcpy(b.data + b.head, request.data(), n);
    b.head += n;
    b.total += n;
    fuzzsupport::endFuzzConnection(ctx, c, other, 4);
    return 0;
}
