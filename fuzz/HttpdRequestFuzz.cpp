// libFuzzer target: the embedded web server's request parsing, routing and
// handler calls on one connection, the URI decoder and form variables.

#include "HttpdFuzzConnection.h"
#include "httpd/core.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace zuhttpd;

namespace {

void answer(HandlerArg* a)
{
    char value[64];
    if (a->body.size > 0) {
        zuhttpd_get_var("v", a->body.data, a->body.size, value, sizeof value);
        // Claims just over half of the body, so 10 bytes count as 6 used and 4 are left over.
        a->body.used = a->body.size / 2 + 1;
    }
    request_header(a, "Cookie");
    request_env(a, "REMOTE_ADDR");
    reply_printf(a, "HTTP/1.1 200 OK\r\n\r\n%s\n", request_env(a, "REQUEST_URI"));
    // While more body is expected the reply stays open, and only a call without that flag marks it
    // done.
    if (!(a->flags & MORE_BODY_EXPECTED)) {
        a->flags |= REPLY_DONE;
    }
}

// Builds the server on the first call and returns the same context afterwards, so one input's
// connection must be ended before the next input.
ServerContext* server()
{
    static ServerContext* ctx = [] {
        static char name[] = "fuzz", ports[] = "-ports", none[] = "", aliases[] = "-aliases",
                    alias[] = "/al=/tmp/alias,/x/=/y";
        char* argv[] = {name, ports, none, aliases, alias, nullptr};
        ServerContext* c = server_init(5, argv);
        register_handler(c, "/h*", answer, nullptr);
        register_handler(c, "/a*b*c*d", answer, nullptr);
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The input has no terminating null, which the C string given to matchPattern() needs.
    std::string copy(text, size);

    // The extra byte leaves room for a terminator and keeps the buffer non-empty for an empty
    // input.
    std::vector<char> decoded(size + 1);
    urlDecode(text, size, decoded.data(), decoded.size());
    normalizePath(decoded.data());
    char value[32];
    zuhttpd_get_var("a", text, size, value, sizeof value);
    zuhttpd_get_var("", text, size, value, 1);
    parseDate(text, size);
    matchPattern("/a*b*c*d", copy.c_str());

    ServerContext* ctx = server();
    int client = -1;
    Connection* c = fuzzsupport::openFuzzConnection(ctx, client);
    if (c == nullptr) {
        return 0;
    }
    Worker* worker = ctx->workers;
    // The input arrives in two reads, split where its first byte says.
    std::size_t first = size > 0 ? data[0] * size / 256 : 0;
    // A first byte of 128 in 100 bytes gives 50 and 50. As a byte is at most 255, the second part
    // is empty only when the input is.
    std::size_t parts[2] = {first, size - first};
    std::size_t offset = 0;
    for (std::size_t part : parts) {
        if (c != worker->last) {
            break;  // the connection ended
        }
        // The bytes go straight into the receive buffer, with head and total advanced by hand,
        // instead of through the socket.
        Buffer& b = c->rem.buf;
        std::size_t n = part < bufferSpace(b) ? part : bufferSpace(b);
        std::memcpy(b.data + b.head, text + offset, n);
        b.head += n;
        b.total += n;
        // Advances by the whole part, so bytes that did not fit in the buffer are dropped rather
        // than shifted into the next read.
        offset += part;
        processConnection(c, false, false);
    }
    fuzzsupport::endFuzzConnection(ctx, c, client, 3);
    return 0;
}
