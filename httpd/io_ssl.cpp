// TLS: the server context built from "ssl_cert", "ssl_protocols" and
// "ssl_ciphers", and the "ssl" stream of a client of a TLS listener.

#include "httpd/core.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zuhttpd {

namespace {

/// The connection whose socket a BIO reads and writes.
Connection* bioConnection(BIO* bio)
{
    return static_cast<Connection*>(BIO_get_data(bio));
}

/// Content types of TLS records.
enum RecordType { changeCipherSpec = 20, alert = 21, handshakeRecord = 22, applicationData = 23 };

}  // namespace

/// Follows bytes a TLS client sent through the record layer and its
/// handshake messages, until they are encrypted; false when a handshake
/// message announces more than MAX_CLIENT_HANDSHAKE_MESSAGE bytes, comes in
/// more than MAX_RECORDS_PER_HANDSHAKE_MESSAGE records or in a record
/// shorter than MIN_HANDSHAKE_FRAGMENT that does not end it (an empty
/// handshake record ends none). OpenSSL makes room for a whole message once
/// it has read its header, and works through each record it is given, so
/// both are checked here before OpenSSL sees them.
bool watchHello(HelloWatch& w, bool tls13, const unsigned char* p, std::size_t n)
{
    while (n > 0 && !w.done) {
        if (w.recordHave < sizeof w.record) {
            w.record[w.recordHave++] = *p++;
            --n;
            if (w.recordHave < sizeof w.record) {
                continue;
            }
            w.recordLength = static_cast<std::size_t>(w.record[3]) << 8 | w.record[4];
            w.recordLeft = w.recordLength;
            switch (w.record[0]) {
            case changeCipherSpec:
                // After it a TLS 1.2 client encrypts; a TLS 1.3 client
                // sends it only for middleboxes and may still send a second
                // ClientHello in the clear after it.
                w.stopAfterRecord = !tls13;
                break;
            case alert:
                break;
            case handshakeRecord:
                w.messageRecords = w.messageHave > 0 ? w.messageRecords + 1 : 1;
                if (w.messageRecords > MAX_RECORDS_PER_HANDSHAKE_MESSAGE) {
                    w.refused = true;
                    return false;
                }
                break;
            default:
                // Encrypted records, or a form OpenSSL takes only whole
                // into its read buffer, whose size bounds it.
                w.done = true;
                continue;
            }
        } else {
            std::size_t take = n < w.recordLeft ? n : w.recordLeft;
            w.recordLeft -= take;
            n -= take;
            while (w.record[0] == handshakeRecord && take > 0) {
                if (w.messageHave < sizeof w.message) {
                    w.message[w.messageHave++] = *p++;
                    --take;
                    if (w.messageHave == sizeof w.message) {
                        w.messageLeft = static_cast<std::size_t>(w.message[1]) << 16 |
                                        static_cast<std::size_t>(w.message[2]) << 8 | w.message[3];
                        if (w.messageLeft > MAX_CLIENT_HANDSHAKE_MESSAGE) {
                            w.refused = true;
                            return false;
                        }
                    }
                } else {
                    std::size_t body = take < w.messageLeft ? take : w.messageLeft;
                    w.messageLeft -= body;
                    p += body;
                    take -= body;
                }
                if (w.messageHave == sizeof w.message && w.messageLeft == 0) {
                    w.messageHave = 0;
                }
            }
            p += take;
        }
        if (w.recordHave == sizeof w.record && w.recordLeft == 0) {
            if (w.record[0] == handshakeRecord && w.recordLength < MIN_HANDSHAKE_FRAGMENT &&
                (w.messageHave > 0 || w.recordLength == 0)) {
                w.refused = true;
                return false;
            }
            w.recordHave = 0;
            w.done = w.stopAfterRecord;
        }
    }
    return true;
}

namespace {

/// A fatal handshake_failure alert, sent in the clear before the handshake
/// has chosen anything.
const unsigned char handshakeFailure[] = {alert, 3, 3, 0, 2, 2, 40};

// The socket under a TLS connection is read and written by this BIO rather
// than OpenSSL's own socket BIO, so that a client gone away never raises
// SIGPIPE in a process that did not ask to ignore it, and so that what the
// client sends of its handshake is checked before OpenSSL takes it in.
int bioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    ssize_t n = ::send(bioConnection(bio)->rem.chan.sock, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

/// Reads the socket into data; what is read is watched as it arrives.
ssize_t receive(BIO* bio, Connection* c, unsigned char* data, std::size_t length)
{
    ssize_t n = ::recv(c->rem.chan.sock, data, length, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_read(bio);
    }
    if (n > 0 && !watchHello(c->hello, SSL_version(c->rem.chan.ssl) == TLS1_3_VERSION, data,
                             static_cast<std::size_t>(n))) {
        (void)::send(c->rem.chan.sock, handshakeFailure, sizeof handshakeFailure, MSG_NOSIGNAL | MSG_DONTWAIT);
        errno = EPROTO;
        return -1;
    }
    return n;
}

// OpenSSL asks for a record's header and then for its body; the socket is
// read a chunk at a time, so that small records do not cost a system call
// each. OpenSSL takes what the chunk holds before it is told to wait, so
// nothing it could use stays here while the connection waits for the socket.
int bioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    Connection* c = bioConnection(bio);
    unsigned char* out = reinterpret_cast<unsigned char*>(data);
    const std::size_t wanted = static_cast<std::size_t>(length);
    if (c->tlsIn == nullptr || (c->tlsInAt == c->tlsInHave && wanted >= TLS_READ_CHUNK)) {
        return static_cast<int>(receive(bio, c, out, wanted));
    }
    if (c->tlsInAt == c->tlsInHave) {
        const ssize_t n = receive(bio, c, c->tlsIn, TLS_READ_CHUNK);
        if (n <= 0) {
            return static_cast<int>(n);
        }
        c->tlsInAt = 0;
        c->tlsInHave = static_cast<unsigned>(n);
    }
    const std::size_t take = std::min<std::size_t>(wanted, c->tlsInHave - c->tlsInAt);
    std::memcpy(out, c->tlsIn + c->tlsInAt, take);
    c->tlsInAt += static_cast<unsigned>(take);
    return static_cast<int>(take);
}

int bioPuts(BIO* bio, const char* text)
{
    return bioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long bioCtrl(BIO* bio, int command, long number, void* pointer)
{
    (void)number;
    switch (command) {
    case BIO_C_GET_FD:
        if (BIO_get_data(bio) == nullptr) {
            return -1;
        }
        if (pointer != nullptr) {
            *static_cast<int*>(pointer) = bioConnection(bio)->rem.chan.sock;
        }
        return bioConnection(bio)->rem.chan.sock;
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

BIO_METHOD* socketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                     "zuhttpd socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_puts(m, bioPuts);
            BIO_meth_set_ctrl(m, bioCtrl);
        }
        return m;
    }();
    return method;
}

/// The first error of OpenSSL's queue as text, or the system's.
const char* sslErrorText()
{
    unsigned long code = ERR_peek_last_error();
    return code != 0 ? ERR_reason_error_string(code) : std::strerror(errno);
}

/// Switches of "ssl_protocols": empty leaves every protocol from TLS 1.2 on;
/// otherwise only the named ones are switched back on. Protocols older than
/// TLS 1.2 stay off whatever the list says (a word naming one is logged and
/// switches nothing on), and TLS 1.3 is never switched off.
long protocolOptions(ServerContext* ctx, const char* value)
{
    while (value != nullptr && (*value == ' ' || *value == '\t')) {
        ++value;
    }
    if (value == nullptr || *value == '\0') {
        return SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3;
    }
    struct Protocol {
        const char* word;
        long off;
        bool tooOld;
    };
    static const Protocol protocols[] = {
        {"SSLv2", static_cast<long>(SSL_OP_NO_SSLv2), true},
        {"SSLv3", static_cast<long>(SSL_OP_NO_SSLv3), true},
        {"TLSv1", static_cast<long>(SSL_OP_NO_TLSv1), true},
        {"TLSv1.1", static_cast<long>(SSL_OP_NO_TLSv1_1), true},
        {"TLSv1.2", static_cast<long>(SSL_OP_NO_TLSv1_2), false},
    };
    long options = 0;
    for (const Protocol& p : protocols) {
        options |= p.off;
    }
    bool any = false;
    char* copy = ::strdup(value);
    if (copy == nullptr) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "cannot copy string to buffer");
        return options;
    }
    char* save = nullptr;
    for (char* word = ::strtok_r(copy, " \t", &save); word != nullptr; word = ::strtok_r(nullptr, " \t", &save)) {
        const Protocol* known = nullptr;
        for (const Protocol& p : protocols) {
            if (std::strcmp(word, p.word) == 0) {
                known = &p;
            }
        }
        if (known == nullptr) {
            cry(ctx, nullptr, E_LOG, "Unknown protocol %s", word);
        } else if (known->tooOld) {
            cry(ctx, nullptr, E_LOG, "Protocol %s is older than TLSv1.2 and stays off", word);
        } else {
            options &= ~known->off;
            any = true;
        }
    }
    std::free(copy);
    if (!any) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "None of the requested SSL protocols (%s) are supported.", value);
    }
    return options;
}

/// The 2048-bit MODP group 14 (generator 2), for a certificate file without
/// its own DH parameters.
EVP_PKEY* builtInDhGroup()
{
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (pctx == nullptr) {
        return nullptr;
    }
    char group[] = "modp_2048";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* pkey = nullptr;
    if (EVP_PKEY_fromdata_init(pctx) <= 0 || EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEY_PARAMETERS, params) <= 0) {
        pkey = nullptr;
    }
    EVP_PKEY_CTX_free(pctx);
    return pkey;
}

/// DH parameters stored in the certificate file, or null.
EVP_PKEY* fileDhParameters(const char* path)
{
    BIO* bio = BIO_new_file(path, "r");
    if (bio == nullptr) {
        return nullptr;
    }
    EVP_PKEY* pkey = nullptr;
    // The file holds a key and a certificate first; read parameters blocks until
    // one of DH type turns up.
    while ((pkey = PEM_read_bio_Parameters(bio, nullptr)) != nullptr) {
        if (EVP_PKEY_is_a(pkey, "DH")) {
            break;
        }
        EVP_PKEY_free(pkey);
    }
    BIO_free(bio);
    ERR_clear_error();
    return pkey;
}

void setUpKeyExchange(ServerContext* ctx, const char* path)
{
    EVP_PKEY* dh = fileDhParameters(path);
    if (dh == nullptr) {
        dh = builtInDhGroup();
    }
    if (dh == nullptr) {
        cry(ctx, nullptr, E_LOG, "failed to get DH params");
    } else if (SSL_CTX_set0_tmp_dh_pkey(ctx->sslCtx, dh) != 1) {
        EVP_PKEY_free(dh);
        cry(ctx, nullptr, E_LOG, "failed to set up DH params");
    }
    SSL_CTX_set_options(ctx->sslCtx, SSL_OP_SINGLE_DH_USE);
    if (SSL_CTX_set1_groups_list(ctx->sslCtx, "P-256") != 1) {
        cry(ctx, nullptr, E_LOG, "failed to set up elliptic curve DH params");
    }
    SSL_CTX_set_options(ctx->sslCtx, SSL_OP_SINGLE_ECDH_USE);
    ERR_clear_error();
}

/// One step of the server side of the handshake.
void handshake(Connection* c)
{
    Stream& s = c->rem;
    c->tlsWantsWrite = false;
    ERR_clear_error();
    int rc = SSL_accept(s.chan.ssl);
    if (rc == 1) {
        s.flags |= S_TLS_READY;
        c->hello.done = true;
        return;
    }
    int reason = SSL_get_error(s.chan.ssl, rc);
    if (reason == SSL_ERROR_WANT_READ) {
        return;
    }
    if (reason == SSL_ERROR_WANT_WRITE) {
        c->tlsWantsWrite = true;
        return;
    }
    ERR_clear_error();
    s.flags |= S_CLOSED;
}

/// Maps the result of a TLS read or write to the stream's contract.
ssize_t streamResult(Stream* s, int rc)
{
    if (rc > 0) {
        return rc;
    }
    int reason = SSL_get_error(s->chan.ssl, rc);
    ERR_clear_error();
    switch (reason) {
    case SSL_ERROR_WANT_READ:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        s->conn->tlsWantsWrite = true;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        if (errno == 0 || errno == EAGAIN || errno == EINTR) {
            errno = ECONNRESET;
        }
        return -1;
    default:
        errno = EPROTO;
        return -1;
    }
}

bool handshakeDone(Stream* s)
{
    if (!(s->flags & S_TLS_READY)) {
        handshake(s->conn);
    }
    if (!(s->flags & S_TLS_READY)) {
        errno = EAGAIN;
        return false;
    }
    return true;
}

ssize_t sslRead(Stream* s, void* buffer, std::size_t length)
{
    if (!handshakeDone(s)) {
        return -1;
    }
    s->conn->tlsWantsWrite = false;
    ERR_clear_error();
    int rc = SSL_read(s->chan.ssl, buffer, static_cast<int>(length > INT32_MAX ? INT32_MAX : length));
    return streamResult(s, rc);
}

ssize_t sslWrite(Stream* s, const void* buffer, std::size_t length)
{
    if (!handshakeDone(s)) {
        return -1;
    }
    s->conn->tlsWantsWrite = false;
    ERR_clear_error();
    int rc = SSL_write(s->chan.ssl, buffer, static_cast<int>(length > INT32_MAX ? INT32_MAX : length));
    return streamResult(s, rc);
}

void sslClose(Stream* s)
{
    if (s->chan.ssl != nullptr) {
        if (s->flags & S_TLS_READY) {
            // One try at a polite close_notify; the socket does not wait for it.
            SSL_shutdown(s->chan.ssl);
        }
        SSL_free(s->chan.ssl);
        s->chan.ssl = nullptr;
        ERR_clear_error();
    }
    std::free(s->conn->tlsIn);
    s->conn->tlsIn = nullptr;
    closeClientSocket(s);
}

}  // namespace

const IoClass ioSsl = {"ssl", sslRead, sslWrite, sslClose};

void initTls(ServerContext* ctx)
{
    const char* path = option(ctx, OPT_SSL_CERT);
    OPENSSL_init_ssl(0, nullptr);
    ctx->sslCtx = SSL_CTX_new(TLS_server_method());
    if (ctx->sslCtx == nullptr) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "SSL_CTX_new error");
        return;
    }
    if (SSL_CTX_use_certificate_file(ctx->sslCtx, path, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx->sslCtx, path, SSL_FILETYPE_PEM) != 1) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "cannot open %s", path);
    }
    if (SSL_CTX_set_cipher_list(ctx->sslCtx, option(ctx, OPT_SSL_CIPHERS)) != 1) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "SSL_CTX_set_cipher_list error");
    }
    // TLS 1.2 is the oldest protocol spoken, whatever floor the host's
    // OpenSSL configuration sets; the protocol list can only narrow that.
    if (SSL_CTX_set_min_proto_version(ctx->sslCtx, TLS1_2_VERSION) != 1) {
        cry(ctx, nullptr, E_FATAL | E_LOG, "SSL_CTX_set_min_proto_version error");
    }
    SSL_CTX_set_options(ctx->sslCtx, static_cast<uint64_t>(protocolOptions(ctx, option(ctx, OPT_SSL_PROTOCOLS))));
    // The server's order of the cipher list decides, not the client's.
    SSL_CTX_set_options(ctx->sslCtx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A client that has not logged in must not make the server hold more
    // than a handshake: no renegotiation (a new ClientHello at any time),
    // no long certificate chain of its own (none is asked for anyway).
    SSL_CTX_set_options(ctx->sslCtx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_max_cert_list(ctx->sslCtx, MAX_CLIENT_HANDSHAKE_MESSAGE);
    // Decrypted requests (a login form's password among them) do not stay
    // behind in OpenSSL's record buffer once they are read.
    SSL_CTX_set_options(ctx->sslCtx, SSL_OP_CLEANSE_PLAINTEXT);
    setUpKeyExchange(ctx, path);
    // Replies are written from a buffer that may be compacted between tries,
    // in pieces as the socket takes them. A connection holds its record
    // buffers only while a record is under way, not while it waits.
    SSL_CTX_set_mode(ctx->sslCtx,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // No read-ahead: bytes OpenSSL read ahead of a record would wait where
    // no poll sees them, and a part of a record among them would look like
    // work to do in every round until the rest came.
    SSL_CTX_set_read_ahead(ctx->sslCtx, 0);
    ERR_clear_error();
}

void freeTls(ServerContext* ctx)
{
    if (ctx->sslCtx != nullptr) {
        SSL_CTX_free(ctx->sslCtx);
        ctx->sslCtx = nullptr;
    }
}

bool startTls(Connection* c)
{
    ServerContext* ctx = c->ctx;
    int severity = ctx->inetd ? (E_FATAL | E_LOG) : E_LOG;
    ERR_clear_error();
    SSL* ssl = SSL_new(ctx->sslCtx);
    if (ssl == nullptr) {
        cry(ctx, nullptr, severity, "add_socket: SSL_new: %s", sslErrorText());
        ERR_clear_error();
        return false;
    }
    BIO* bio = socketMethod() != nullptr ? BIO_new(socketMethod()) : nullptr;
    if (bio == nullptr) {
        cry(ctx, nullptr, severity, "add_socket: SSL_set_fd: %s", sslErrorText());
        SSL_free(ssl);
        ERR_clear_error();
        return false;
    }
    c->tlsIn = static_cast<unsigned char*>(std::malloc(TLS_READ_CHUNK));
    c->tlsInAt = c->tlsInHave = 0;
    BIO_set_data(bio, c);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    c->rem.chan.ssl = ssl;
    c->rem.io = &ioSsl;
    handshake(c);
    return true;
}

std::size_t tlsHeld(const Connection* c)
{
    if (c->rem.io != &ioSsl || c->rem.chan.ssl == nullptr) {
        return 0;
    }
    return (c->rem.flags & S_TLS_READY) ? TLS_SESSION_HELD : TLS_HANDSHAKE_HELD;
}

bool tlsPending(const Connection* c)
{
    return c->rem.io == &ioSsl && c->rem.chan.ssl != nullptr &&
           (SSL_pending(c->rem.chan.ssl) > 0 || c->tlsInAt < c->tlsInHave);
}

}  // namespace zuhttpd
