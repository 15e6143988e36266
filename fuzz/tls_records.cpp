// What a TLS client sends before its handshake is done, as the embedded web
// server reads it: the input is the byte stream of one client, which the
// server's handshake watch and OpenSSL's record layer take in through the
// server's own socket BIO. Its own check: no input costs the server more
// than a second of processor time; the slowest input's time is written to
// standard error at the end, so that a run shows what one connection may
// cost before it has done anything.
#include "FuzzSupport.h"
#include "HttpdFuzzConnection.h"

#include "httpd/core.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zuhttpd;

namespace {

/// A throwaway key and self-signed certificate in a file, key first, as
/// "ssl_cert" wants them; empty when they cannot be made.
std::string makePem()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    char path[] = "/tmp/fuzz-tls-records-XXXXXX";
    const int fd = ::mkstemp(path);
    std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    bool made = key != nullptr && cert != nullptr && out != nullptr;
    if (made) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        made = X509_sign(cert, key, EVP_sha256()) > 0 &&
               PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
               PEM_write_X509(out, cert) == 1;
    }
    if (out != nullptr) {
        std::fclose(out);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return made ? std::string(path) : std::string();
}

ServerContext* server()
{
    static ServerContext* ctx = [] {
        fuzzsupport::quiet();
        const std::string pem = makePem();
        if (pem.empty()) {
            std::fprintf(stderr, "tls_records: cannot make a key\n");
            std::abort();
        }
        static char name[] = "fuzz", ports[] = "-ports", none[] = "", certOption[] = "-ssl_cert";
        std::string path = pem;
        char* argv[] = {name, ports, none, certOption, &path[0], nullptr};
        ServerContext* c = server_init(5, argv);
        ::unlink(pem.c_str());
        return c;
    }();
    return ctx;
}

/// The slowest input so far, in milliseconds of processor time.
struct Slowest {
    double milliseconds = 0;
    ~Slowest() { std::fprintf(stderr, "tls_records: slowest input %.3f ms of processor time\n", milliseconds); }
} slowest;

double processorMilliseconds()
{
    timespec t;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A socket pair holds this much at once; a client's handshake before
    // the server answers is far less.
    if (size > 65536) {
        return 0;
    }
    ServerContext* ctx = server();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return 0;
    }
    int buffer = 1 << 20;
    (void)::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    (void)::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const double start = processorMilliseconds();
    Worker* worker = ctx->workers;
    worker->now = std::time(nullptr);
    addSocket(ctx, worker, pair[0], true);
    Connection* c = worker->last;
    if (c == nullptr) {
        ::close(pair[1]);
        return 0;
    }
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(pair[1], SHUT_WR);
    for (int round = 0; round < 16 && c == worker->last; ++round) {
        processConnection(c, true, false);
    }
    fuzzsupport::endFuzzConnection(ctx, c, pair[1], 0);
    const double took = processorMilliseconds() - start;
    if (took > slowest.milliseconds) {
        slowest.milliseconds = took;
    }
    if (took > 1000) {
        __builtin_trap();
    }
    return 0;
}
