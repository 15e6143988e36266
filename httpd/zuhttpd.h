#ifndef HTTPD_ZUHTTPD_H
#define HTTPD_ZUHTTPD_H

#include <cstddef>

/// The embedded HTTP(S) server of the web wizard's web server process.
///
/// A caller builds a server context from argument-style options, registers one
/// handler per URI pattern and calls server_poll in a loop. A request whose
/// decoded, normalised path matches a pattern is answered by its handler,
/// which writes the whole HTTP reply (status line, headers, body) into the
/// reply space it is given, or ends it with lasting bytes it attaches. Everything runs on the thread that polls. The
/// server raises no exceptions: a configuration error prints its message to
/// standard error and ends the process with status 1.
namespace zuhttpd {

struct ServerContext;
struct Connection;

/// Flags of a handler call.
enum HandlerFlag {
    REPLY_DONE = 1,           ///< set by the handler when its reply is complete
    CONNECTION_CLOSING = 2,   ///< the connection ends before the handler set REPLY_DONE
    MORE_BODY_EXPECTED = 4,   ///< fewer body bytes than the Content-Length have arrived
    BODY_BUFFER_FULL = 8,     ///< the unconsumed body fills the whole 1 MiB buffer
};

/// The record passed to a handler; the connection belongs to the server.
struct HandlerArg {
    Connection* connection;
    void* handler_state;  ///< kept between the calls for one request; null at the first call
    void* user_ptr;       ///< the pointer given to register_handler
    struct {
        const char* data;
        std::size_t size;
        std::size_t used;  ///< set by the handler: body bytes it consumed
    } body;
    struct {
        char* data;
        std::size_t size;
        std::size_t used;  ///< the handler adds the bytes it wrote
    } reply;
    int flags;
    /// -1 at every call. A handler that returns without REPLY_DONE while
    /// something outside the server works for it (a child process that
    /// answers through a pipe, say) sets the descriptor to wait for: the
    /// server then calls it again only once that descriptor is readable, or
    /// with CONNECTION_CLOSING when the connection ends, instead of every
    /// round. The descriptor stays the handler's own.
    int wait_fd;
};

/// A handler is called every round until it sets REPLY_DONE, with two
/// exceptions that keep a waiting handler from spinning: one that set wait_fd
/// is called when that descriptor is readable, and one called with
/// MORE_BODY_EXPECTED that took no body byte and wrote nothing is called again
/// when more body bytes arrive. Either is called with CONNECTION_CLOSING when
/// the connection ends first.
typedef void (*Handler)(HandlerArg* arg);

/// Builds a server from argv: argv[0] is the program name, the rest pairs of
/// "-name" and value, optionally followed by the name of a configuration file.
/// Never returns null: failures end the process with status 1.
ServerContext* server_init(int argc, char* argv[]);

/// Appends a handler for the URI pattern ('*' matches any run of characters,
/// "/" included); the first registered pattern that matches a path wins.
void register_handler(ServerContext* ctx, const char* pattern, Handler handler, void* user_ptr);

/// Tells the server which requests come from a logged-in user: trusted is
/// asked once for each request routed to a handler, when its header block
/// has arrived (arg holds only the connection: request_env and
/// request_header work on it). A request it answers true for is never ended
/// to make room for other clients, nor for the memory waiting requests hold.
void set_request_trust(ServerContext* ctx, bool (*trusted)(HandlerArg* arg));

/// One round of the server: waits at most milliseconds for activity, accepts
/// clients and serves every connection once.
void server_poll(ServerContext* ctx, int milliseconds);

/// Ends every connection and frees the server with its listeners and logs.
void server_free(ServerContext* ctx);

/// "1.41".
const char* server_version();

/// printf into the reply space after the bytes already used; what does not
/// fit is cut. Answers the number of bytes written.
int reply_printf(HandlerArg* arg, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Ends the reply with size bytes at data, which the server sends from where
/// they lie instead of copying them into the reply space: an answer kept in
/// memory costs no copy and no buffer per client however large it is. They
/// follow whatever the reply space holds. The bytes must stay unchanged for
/// as long as the server runs (compiled-in or loaded-once data). Sets
/// REPLY_DONE; answers false, and attaches nothing, when the reply ends with
/// attached bytes already.
bool reply_attach(HandlerArg* arg, const void* data, std::size_t size);

/// Looks up form variable name (compared without regard to case) in the
/// length bytes at buffer and %-decodes its value into destination (at most
/// size - 1 bytes and a terminating zero). Answers the decoded length, or -1
/// when the name does not occur.
int zuhttpd_get_var(const char* name, const char* buffer, std::size_t length, char* destination,
                    std::size_t size);

/// Facts of the request: "REQUEST_METHOD", "REQUEST_URI", "QUERY_STRING",
/// "REMOTE_USER", "REMOTE_ADDR", "HTTPS"; null when a fact is not there.
/// "LOCAL_USER" is there for a client on this host (a loopback address or
/// one of the host's own):
/// the numeric id of the user whose socket it is, or "unknown".
const char* request_env(HandlerArg* arg, const char* name);

/// The value of the first request header line that begins with name (case
/// ignored); null when there is none.
const char* request_header(HandlerArg* arg, const char* name);

}  // namespace zuhttpd

#endif
