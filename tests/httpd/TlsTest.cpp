// TLS listeners: protocols and ciphers, key exchanges, replies over TLS, and
// clients that break the handshake, against the test daemon with a throwaway
// key and certificate.

#include "httpd/HttpdTestSupport.h"
#include "httpd/probe/BigBody.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace httpdtest;

namespace {

class Tls : public ::testing::Test {
protected:
    // One key for the whole binary: key generation is the slow part.
    static void SetUpTestSuite()
    {
        dir = new testsupport::TempDir();
        pem = makeServerPem(*dir);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static std::vector<std::string> tlsArgs(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"-ports", "0s", "-ssl_cert", pem};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    /// openssl s_client against the server, stdin empty; its output.
    static std::string sClient(const Server& server, const std::vector<std::string>& args,
                               const std::string& host = "127.0.0.1")
    {
        std::string target = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        std::vector<std::string> argv = {"timeout", std::to_string(testsupport::scaled(60)), "openssl", "s_client",
                                         "-connect", target + ":" + std::to_string(server.port())};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunResult r = testsupport::run(argv);
        return r.out + r.err;
    }

    static bool handshakes(const Server& server, const std::vector<std::string>& args)
    {
        std::string out = sClient(server, args);
        return out.find("Cipher is (NONE)") == std::string::npos && out.find("Cipher is ") != std::string::npos;
    }

    static std::string curlTls(const Server& server, const std::string& path, const std::string& host = "127.0.0.1",
                               const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args = {"-k", "-g", server.url(path, host, "https")};
        args.insert(args.end(), more.begin(), more.end());
        return curl(args).out;
    }

    static testsupport::TempDir* dir;
    static std::string pem;
};

testsupport::TempDir* Tls::dir = nullptr;
std::string Tls::pem;

TEST_F(Tls, NothingOlderThanTls12WhateverTheListsSayAndNeverTls13Off)
{
    // A cipher list that lets OpenSSL speak the old protocols, so that only
    // the server's own floor can refuse them.
    const std::string weak = "DEFAULT:@SECLEVEL=0";
    struct Case {
        std::vector<std::string> options;
        bool tls12, tls13;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {{}, true, true, {}},
        {{"-ssl_ciphers", weak}, true, true, {}},
        {{"-ssl_ciphers", weak, "-ssl_protocols", "TLSv1.2"}, true, true, {}},
        {{"-ssl_ciphers", weak, "-ssl_protocols", " TLSv1 TLSv1.1 TLSv1.2 TLSv9"},
         true,
         true,
         {"Protocol TLSv1 is older than TLSv1.2 and stays off", "Protocol TLSv1.1 is older than TLSv1.2 and stays off",
          "Unknown protocol TLSv9"}},
        {{"-ssl_ciphers", weak, "-ssl_protocols", "TLSv1.2 TLSv1.3"}, true, true, {"Unknown protocol TLSv1.3"}},
    };
    // A host whose OpenSSL configuration allows TLS 1.0 changes nothing.
    testsupport::TempDir files;
    testsupport::writeFile(files / "openssl.cnf",
                           "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                           "[tls]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        Server server(tlsArgs(c.options), {"OPENSSL_CONF=" + (files / "openssl.cnf")});
        for (const char* old : {"-tls1", "-tls1_1"}) {
            EXPECT_FALSE(handshakes(server, {old, "-cipher", weak})) << old;
        }
        EXPECT_EQ(handshakes(server, {"-tls1_2"}), c.tls12);
        EXPECT_EQ(handshakes(server, {"-tls1_3"}), c.tls13);
        EXPECT_EQ(server.stop(), 0);
        for (const std::string& message : c.messages) {
            EXPECT_NE(server.err().find(message + "\n"), std::string::npos) << server.err();
        }
    }
    EXPECT_NE(runDaemon(tlsArgs({"-ssl_protocols", "TLSv1 TLSv1.1"})).err.find(
                  "None of the requested SSL protocols (TLSv1 TLSv1.1) are supported.\n"),
              std::string::npos);
}

TEST_F(Tls, AClientCannotRenegotiateEvenWhereTheHostsConfigurationAllowsIt)
{
    testsupport::TempDir files;
    testsupport::writeFile(files / "openssl.cnf", "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\n"
                                                  "system_default = tls\n[tls]\nOptions = ClientRenegotiation\n");
    Server server(tlsArgs(), {"OPENSSL_CONF=" + (files / "openssl.cnf")});
    // s_client renegotiates on a line "R", then sends a request.
    const std::string script = "(echo R; sleep 1; printf 'GET /hello HTTP/1.0\\r\\n\\r\\n'; sleep 1) | timeout " +
                               std::to_string(testsupport::scaled(30)) + " openssl s_client -tls1_2 -connect 127.0.0.1:" +
                               std::to_string(server.port()) + " 2>&1";
    const std::string out = testsupport::run({"sh", "-c", script}).out;
    EXPECT_NE(out.find("RENEGOTIATING"), std::string::npos) << out;
    EXPECT_NE(out.find("no renegotiation"), std::string::npos) << out;
    EXPECT_EQ(out.find("hello\n"), std::string::npos) << out;
    EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(Tls, TheDefaultCiphersAreForwardSecretAeadInTheServersOrderAndTheListStillRules)
{
    Server server(tlsArgs());
    // Key exchange by RSA, CBC and other ciphers without authenticated encryption are refused.
    for (const char* cipher : {"AES128-GCM-SHA256", "AES256-SHA", "ECDHE-RSA-AES128-SHA", "ECDHE-RSA-AES256-SHA384",
                               "DHE-RSA-AES128-SHA256"}) {
        EXPECT_FALSE(handshakes(server, {"-tls1_2", "-cipher", cipher})) << cipher;
    }
    for (const char* cipher :
         {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-CHACHA20-POLY1305", "DHE-RSA-AES256-GCM-SHA384"}) {
        EXPECT_TRUE(handshakes(server, {"-tls1_2", "-cipher", cipher})) << cipher;
    }
    // The server's order wins over the client's, in both protocols.
    EXPECT_NE(sClient(server, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"})
                  .find("Cipher is ECDHE-RSA-AES256-GCM-SHA384"),
              std::string::npos);
    EXPECT_NE(sClient(server, {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"})
                  .find("Cipher is TLS_AES_256_GCM_SHA384"),
              std::string::npos);
    EXPECT_EQ(server.stop(), 0);

    // An administrator's own list is still taken as it is.
    Server own(tlsArgs({"-ssl_ciphers", "AES128-SHA"}));
    EXPECT_TRUE(handshakes(own, {"-tls1_2", "-cipher", "AES128-SHA"}));
    EXPECT_FALSE(handshakes(own, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}));
}

TEST_F(Tls, ConfigurationErrorsEndTheServer)
{
    testsupport::TempDir files;
    const std::string garbage = files / "garbage.pem", unreadable = files / "missing.pem";
    testsupport::writeFile(garbage, "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    const std::string certOnly = files / "cert-only.pem";
    {
        std::string text = testsupport::readFile(pem);
        testsupport::writeFile(certOnly, text.substr(text.find("-----BEGIN CERTIFICATE")));
    }
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-ports", "0s"}, "cannot add SSL socket, please specify certificate file"},
        {tlsArgs({"-ssl_protocols", "SSLv9"}), "None of the requested SSL protocols (SSLv9) are supported."},
        {tlsArgs({"-ssl_ciphers", "NO-SUCH-CIPHER"}), "SSL_CTX_set_cipher_list error"},
        {{"-ports", "0s", "-ssl_cert", garbage}, "cannot open " + garbage},
        {{"-ports", "0s", "-ssl_cert", unreadable}, "cannot open " + unreadable},
        {{"-ports", "0s", "-ssl_cert", certOnly}, "cannot open " + certOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        testsupport::RunResult r = runDaemon(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    }
}

TEST_F(Tls, KeyExchangesUseTheBuiltInGroupOrTheFilesParametersAndP256)
{
    Server server(tlsArgs());
    EXPECT_NE(sClient(server, {"-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384"}).find("Server Temp Key: DH, 2048 bits"),
              std::string::npos);
    EXPECT_NE(sClient(server, {"-tls1_2", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"})
                  .find("Server Temp Key: ECDH, prime256v1, 256 bits"),
              std::string::npos);
    EXPECT_NE(sClient(server, {"-tls1_3"}).find("Server Temp Key: ECDH, prime256v1, 256 bits"), std::string::npos);

    // DH parameters stored in the certificate file win over the built-in group.
    testsupport::TempDir files;
    const std::string withDh = files / "with-dh.pem";
    testsupport::RunResult params =
        testsupport::run({"openssl", "genpkey", "-genparam", "-algorithm", "DH", "-pkeyopt", "group:ffdhe3072"});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    testsupport::writeFile(withDh, testsupport::readFile(pem) + params.out);
    Server own({"-ports", "0s", "-ssl_cert", withDh});
    EXPECT_NE(sClient(own, {"-tls1_2", "-cipher", "DHE-RSA-AES256-GCM-SHA384"}).find("Server Temp Key: DH, 3072 bits"),
              std::string::npos);
}

TEST_F(Tls, RepliesArriveWholeAndTheClientKeepsItsAddress)
{
    Server server(tlsArgs());
    EXPECT_EQ(curlTls(server, "/big"), httpdprobe::bigBody());
    // Read slowly, the reply waits on the socket again and again.
    EXPECT_EQ(curlTls(server, "/big", "::1", {"--limit-rate", "60k"}), httpdprobe::bigBody());
    for (const char* host : {"127.0.0.1", "::1"}) {
        std::string env = curlTls(server, "/echo-env", host);
        EXPECT_NE(env.find(std::string("REMOTE_ADDR=") + host + "\nHTTPS=1\n"), std::string::npos) << env;
    }
    // Plain HTTP to the TLS port ends without a reply; the next client is served.
    int fd = connectTo("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /hello HTTP/1.0\r\n\r\n"));
    std::string reply = readUntilClosed(fd);
    close(fd);
    EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << reply;
    EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

// What the scripts below share: a client context that takes the test's
// self-signed certificate, and one exchange over TLS to the server's end.
const std::string tlsClientPy = R"PY(
import ssl
def unchecked_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx
def tls_exchange(sock, request):
    with unchecked_context().wrap_socket(sock, server_hostname="localhost") as s:
        s.sendall(request)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data
            data += chunk
)PY";

// Clients that break the handshake in every way a script can, with a health
// request between the rounds.
const std::string brokenHandshakes = tlsClientPy + R"PY(
import os, socket, ssl, sys, time
port = int(sys.argv[1])
# The wait for an answer, stretched like every limit of the tests.
limit = 30 * float(os.environ.get("MORVANE_TEST_TIME_SCALE") or 1)
def client_hello():
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = unchecked_context().wrap_bio(incoming, outgoing)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()
def connect(host="127.0.0.1"):
    s = socket.create_connection((host, port), timeout=limit)
    return s
def health(step):
    data = tls_exchange(connect(), b"GET /hello HTTP/1.0\r\n\r\n")
    if not data.endswith(b"hello\n"):
        print("not healthy after", step, data)
        sys.exit(1)
hello = client_hello()
# Random bytes after a ClientHello.
for i in range(20):
    s = connect()
    s.sendall(hello + os.urandom(2000))
    s.close()
health("random bytes after a ClientHello")
# A handshake abandoned half-way, left open while others are served.
held = []
for i in range(20):
    s = connect("::1" if i % 2 else "127.0.0.1")
    s.sendall(hello[: len(hello) // 2])
    held.append(s)
health("half handshakes held")
for s in held:
    s.close()
# A ClientHello split at every byte: the server answers once it is whole.
s = connect()
for i in range(len(hello)):
    s.sendall(hello[i:i + 1])
    time.sleep(0.001)
s.settimeout(limit)
answer = s.recv(5)
s.close()
if not answer or answer[0] != 0x16:
    print("no ServerHello after a split ClientHello", answer)
    sys.exit(1)
health("split ClientHello")
# A client reset in the middle of a long reply.
ctx = unchecked_context()
for i in range(10):
    raw = connect()
    t = ctx.wrap_socket(raw, server_hostname="localhost")
    t.sendall(b"GET /big HTTP/1.0\r\n\r\n")
    t.recv(1000)
    t.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    t.close()
health("resets during /big")
# Handshakes opened and dropped.
for i in range(200):
    s = connect()
    s.sendall(hello)
    s.close()
health("dropped handshakes")
print("ok")
)PY";

TEST_F(Tls, BrokenHandshakesLeaveTheServerServing)
{
    Server server(tlsArgs());
    testsupport::RunResult r =
        testsupport::run({"timeout", std::to_string(testsupport::scaled(300)), testsupport::python3(), "-c", brokenHandshakes,
                          std::to_string(server.port())});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ok\n") << r.err;
    EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
    EXPECT_EQ(server.err().find("runtime error:"), std::string::npos) << server.err();
}

/// A ClientHello message of size bytes that offers what the server speaks
/// (TLS 1.2, ECDHE-RSA with AES-128-GCM over P-256, RSA signatures with
/// SHA-256) and is filled up to size with cipher suites that no one knows
/// and a padding extension.
std::string clientHelloMessage(std::size_t size)
{
    auto u16 = [](std::size_t v) { return std::string{char(v >> 8 & 255), char(v & 255)}; };
    const std::string fixed = std::string("\x03\x03", 2) + std::string(32, 'r') + std::string(1, '\0');
    const std::string extensions = std::string("\x00\x0a\x00\x04\x00\x02\x00\x17", 8) +
                                   std::string("\x00\x0b\x00\x02\x01\x00", 6) +
                                   std::string("\x00\x0d\x00\x06\x00\x04\x04\x01\x08\x04", 10);
    // Header 4, fixed part, suite list length and the one known suite,
    // compression, extension list length, the extensions and the padding's head.
    const std::size_t bare = 4 + fixed.size() + 4 + 2 + 2 + extensions.size() + 4;
    const std::size_t fill = size > bare ? size - bare : 0;
    const std::size_t padding = std::min<std::size_t>(fill, 65000);
    const std::size_t suites = (fill - padding) / 2 * 2;
    std::string body = fixed + u16(suites + 2) + std::string("\xc0\x2f", 2);
    for (std::size_t i = 0; i < suites; i += 2) {
        body += std::string("\xfe\xfe", 2);
    }
    body += std::string("\x01\x00", 2) + u16(extensions.size() + 4 + padding) + extensions +
            std::string("\x00\x15", 2) + u16(padding) + std::string(padding, '\0');
    return std::string(1, '\x01') + std::string(1, char(body.size() >> 16)) + u16(body.size()) + body;
}

/// Handshake records that carry message in pieces of piece bytes (the last
/// one shorter).
std::string handshakeRecords(const std::string& message, std::size_t piece)
{
    std::string records;
    for (std::size_t at = 0; at < message.size(); at += piece) {
        const std::string part = message.substr(at, piece);
        records += std::string("\x16\x03\x01", 3) + char(part.size() >> 8) + char(part.size() & 255) + part;
    }
    return records;
}

/// A ClientHello of size bytes, in records of 16 KiB at most.
std::string clientHello(std::size_t size)
{
    return handshakeRecords(clientHelloMessage(size), 16384);
}

/// What the server sends after bytes until it closes (then true) or has
/// sent enough bytes.
std::pair<std::string, bool> firstAnswer(int fd, const std::string& bytes, std::size_t enough)
{
    sendAll(fd, bytes);
    std::string got;
    const testsupport::Limit limit(10, "the server's answer to a ClientHello");
    while (got.size() < enough && !limit.over()) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return {got, true};
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return {got, false};
}

/// Sends bytes on a new connection and checks the server's first answer:
/// the handshake-failure alert and the connection closed when refused,
/// else a ServerHello.
void expectHelloAnswer(const Server& server, const std::string& bytes, bool refused)
{
    static const std::string alert("\x15\x03\x03\x00\x02\x02\x28", 7);
    const int fd = connectTo("127.0.0.1", server.port());
    ASSERT_GE(fd, 0);
    const auto answer = firstAnswer(fd, bytes, refused ? SIZE_MAX : 6);
    close(fd);
    if (refused) {
        EXPECT_EQ(answer.first, alert);
        EXPECT_TRUE(answer.second);
    } else {
        ASSERT_GE(answer.first.size(), 6u);
        EXPECT_EQ(answer.first.substr(0, 1), "\x16");
        EXPECT_EQ(answer.first[5], '\x02');
    }
}

TEST_F(Tls, AClientHelloLongerThanBrowsersSendIsRefusedBeforeItIsWhole)
{
    Server server(tlsArgs());
    struct Case {
        std::size_t size;
        std::size_t sent;  // bytes of it sent; 0: all
        bool refused;
    };
    const Case cases[] = {
        {16384 + 4, 0, false},
        {16384 + 5, 0, true},
        {20000, 0, true},
        // A client that announces 128 KiB is stopped at its first record.
        {128000, 16384 + 5, true},
        {600, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string hello = clientHello(c.size);
        expectHelloAnswer(server, c.sent == 0 ? hello : hello.substr(0, c.sent), c.refused);
    }
    EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

TEST_F(Tls, AHandshakeMessageInTinyOrManyRecordsIsRefusedAtOnce)
{
    Server server(tlsArgs());
    const std::string small = clientHelloMessage(2000), large = clientHelloMessage(16384 + 4);
    struct Case {
        const char* split;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        // Three records of a 16 KiB message: the first already ends the handshake.
        {"one-byte records", handshakeRecords(large, 1).substr(0, 3 * 6), true},
        {"a record of 511 bytes that does not end the message", handshakeRecords(small, 511).substr(0, 5 + 511), true},
        {"an empty record first", std::string("\x16\x03\x01\x00\x00", 5) + handshakeRecords(small, 2000), true},
        {"five records", handshakeRecords(large, 3278), true},
        {"four records", handshakeRecords(large, 4097), false},
        {"records of 512 bytes, the last one short", handshakeRecords(clientHelloMessage(600), 512), false},
        {"two records", handshakeRecords(small, 1000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.split);
        expectHelloAnswer(server, c.bytes, c.refused);
    }
    EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

TEST_F(Tls, ClientHellosInOneByteRecordsOrFromClientsGoneCostLessThanWholeOnes)
{
    // The server's processor time for a burst of clients, each from an
    // address of its own, against the same burst of well-formed hellos in
    // one record each: a ratio, which the machine's speed and load move
    // alike. The administrator's requests go on meanwhile.
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server(tlsArgs());
    const int pid = server.background().pid();
    const int clients = 200;
    const std::string message = clientHelloMessage(16000);
    const std::string whole = handshakeRecords(message, 16384), tiny = handshakeRecords(message, 1);
    auto administrator = [&] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    struct Burst {
        long ticks;
        int serverHellos;
        double slowestLogin;
    };
    auto burst = [&](const std::string& bytes, int first) {
        Burst b{0, 0, 0};
        const long before = testsupport::processStat(pid).cpuTicks;
        std::thread flood([&] {
            for (int i = 0; i < clients; ++i) {
                const int fd = connectTo("::1", server.port(), true, testsupport::remoteSource(first + i));
                if (fd < 0) {
                    continue;
                }
                const auto answer = firstAnswer(fd, bytes, 6);
                b.serverHellos += answer.first.size() >= 6 && answer.first[0] == '\x16' && answer.first[5] == '\x02';
                close(fd);
            }
        });
        for (int i = 0; i < 3; ++i) {
            b.slowestLogin = std::max(b.slowestLogin, administrator());
        }
        flood.join();
        b.slowestLogin = std::max(b.slowestLogin, administrator());
        b.ticks = testsupport::processStat(pid).cpuTicks - before;
        return b;
    };
    const Burst wholeBurst = burst(whole, 0);
    const Burst tinyBurst = burst(tiny, clients);
    // Clients that connect, send a whole hello and close while the server
    // is held: once it goes on, its listen queue is full of them.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    for (int i = 0; i < clients; ++i) {
        const int fd = connectTo("::1", server.port(), true, testsupport::remoteSource(2 * clients + i));
        if (fd >= 0) {
            sendAll(fd, whole);
            close(fd);
        }
    }
    const long goneBefore = testsupport::processStat(pid).cpuTicks;
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const double goneLogin = administrator();
    const long goneTicks = testsupport::processStat(pid).cpuTicks - goneBefore;
    std::printf("server ticks for %d clients: whole hellos %ld, one-byte records %ld, gone before accepted %ld; "
                "slowest login %.3f s, %.3f s, %.3f s\n",
                clients, wholeBurst.ticks, tinyBurst.ticks, goneTicks, wholeBurst.slowestLogin,
                tinyBurst.slowestLogin, goneLogin);
    EXPECT_EQ(wholeBurst.serverHellos, clients);
    EXPECT_EQ(tinyBurst.serverHellos, 0);
    // Without the bounds a hello in one-byte records cost the sanitized
    // server 8 times a whole one (the plain one 60 times), and a client gone
    // before it was taken as much as one served.
    EXPECT_LE(tinyBurst.ticks, wholeBurst.ticks + 2);
    EXPECT_LE(goneTicks * 4, wholeBurst.ticks + 2);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
}

TEST_F(Tls, HandshakesAndHeaderBlocksThatNeverEndHoldNoMoreThanTheBudget)
{
    // The budget scaled down, so that 700 clients at the server's own
    // descriptor limit reach it; the sanitized build's allocator must not
    // hold freed memory back for this.
    const long budgetKib = 8 * 1024;
    const char* asan = std::getenv("ASAN_OPTIONS");
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    // Header lines just short of the longest header block taken: a longer
    // one is refused at once and holds nothing.
    std::string lines = "GET / HTTP/1.1\r\n";
    while (lines.size() < 32 * 1024) {
        lines += "X-Filler: " + std::string(88, 'f') + "\r\n";
    }
    struct Case {
        const char* crowd;
        int port;
        std::string bytes;
    };
    const std::string hello = clientHello(16384 + 4);
    const Case cases[] = {
        {"ClientHellos of 16 KiB but their last byte", 0, hello.substr(0, hello.size() - 1)},
        {"header blocks of 32 KiB that never end", 1, lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crowd);
        // A server of its own for each crowd: what the heap kept of one
        // crowd would hide what the next one makes it hold.
        Server server({"-ports", "0s,0", "-ssl_cert", pem},
                      {"HTTPD_TESTD_HELD_BUDGET=" + std::to_string(budgetKib * 1024),
                       "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":quarantine_size_mb=0"},
                      "ulimit -n 1024; exec");
        const int pid = server.background().pid();
        EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
        const long before = testsupport::residentKib(pid);
        std::vector<int> fds;
        for (int i = 0; i < 700; ++i) {
            fds.push_back(connectTo("::1", server.port(c.port), true, testsupport::remoteSource(i)));
            ASSERT_GE(fds.back(), 0) << i;
        }
        const long peak = peakResidentWhileSending(pid, fds, c.bytes, 60);
        std::printf("%s: the server grew by %ld KiB at its peak (budget %ld KiB)\n", c.crowd, peak - before,
                    budgetKib);
        // The budget counts what a build without the sanitizer holds: the
        // sanitizer's shadow of the heap, its red zones and bookkeeping come
        // on top, some 45 % of it.
        EXPECT_LT(peak - before, budgetKib * 3 / 2 + 4096) << "KiB";
        // A newcomer on the crowd's listener is served.
        const std::string scheme = c.port == 0 ? "https" : "http";
        EXPECT_EQ(curl({"-k", "-g", scheme + "://127.0.0.1:" + std::to_string(server.port(c.port)) + "/hello"}).out,
                  "hello\n")
            << server.err().substr(0, 3000);
        for (int fd : fds) {
            close(fd);
        }
        EXPECT_EQ(server.stop(), 0);
        EXPECT_EQ(server.err().find("AddressSanitizer"), std::string::npos) << server.err();
    }
}

TEST_F(Tls, AFullServerTurnsAwayNewcomersOfPrefixesCrowdedWithHandshakesBeforeEndingOthers)
{
    // Memory for some 190 handshakes: the flood of four /48s fills it and
    // reconnects as fast as it is ended or turned away.
    raiseDescriptorLimit(8192);
    ASSERT_TRUE(testsupport::addRemoteRanges());
    Server server(tlsArgs(), {"HTTPD_TESTD_HELD_BUDGET=" + std::to_string(16 << 20)}, "ulimit -n 1024; exec");
    const std::string hello = clientHello(16384 + 4);
    const std::string unfinished = hello.substr(0, hello.size() - 1);
    // Twenty clients of networks of their own, each with a handshake under way.
    std::vector<int> others;
    for (int i = 0; i < 20; ++i) {
        char source[64];
        std::snprintf(source, sizeof source, "fd85:7:%x::1", i + 1);
        others.push_back(connectTo("::1", server.port(), true, source));
        ASSERT_GE(others.back(), 0);
        ASSERT_TRUE(sendAll(others.back(), unfinished));
    }
    std::atomic<bool> stop{false};
    std::atomic<long> floodEnded{0};
    std::thread flood([&] {
        const int slots = 600;
        std::vector<int> fds(slots, -1);
        auto source = [](int slot) {
            char text[64];
            std::snprintf(text, sizeof text, "fd85:99:%x:%x::%x", slot % 4 + 1, slot / 4 / 8, slot / 4 % 8 + 1);
            return std::string(text);
        };
        while (!stop) {
            std::vector<pollfd> set;
            for (int slot = 0; slot < slots; ++slot) {
                if (fds[slot] < 0) {
                    fds[slot] = connectTo("::1", server.port(), true, source(slot));
                    if (fds[slot] >= 0) {
                        send(fds[slot], unfinished.data(), unfinished.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    }
                }
                set.push_back({fds[slot], POLLIN, 0});
            }
            if (poll(set.data(), set.size(), 50) <= 0) {
                continue;
            }
            for (int slot = 0; slot < slots; ++slot) {
                char buffer[4096];
                if (fds[slot] >= 0 && (set[slot].revents & (POLLIN | POLLHUP | POLLERR)) &&
                    recv(fds[slot], buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                    close(fds[slot]);
                    fds[slot] = -1;
                    ++floodEnded;
                }
            }
        }
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    });
    int served = 0;
    std::string times;
    for (int i = 0; i < 5; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const bool ok = curl({"-k", "--max-time", "20", "--interface", "198.18.200.1",
                              server.url("/hello", "127.0.0.1", "https")})
                            .out == "hello\n";
        served += ok;
        times += " " + std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    }
    stop = true;
    flood.join();
    std::printf("administrator from 198.18.200.1: %d of 5 served, seconds:%s; the flood's connections ended: %ld\n",
                served, times.c_str(), floodEnded.load());
    EXPECT_GE(served, 4);
    EXPECT_GT(floodEnded.load(), 1000);
    int othersEnded = 0;
    for (int fd : others) {
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        othersEnded += n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        close(fd);
    }
    EXPECT_EQ(othersEnded, 0) << "of the 20 other networks' handshakes";
    EXPECT_NE(server.err().find("crowded with handshakes while full"), std::string::npos) << server.err();
    EXPECT_EQ(server.stop(), 0);
}

// Completes a handshake, sends half of the record of a request and counts
// the server's processor time while the rest does not come.
const std::string halfARecord = tlsClientPy + R"PY(
import socket, ssl, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = unchecked_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
s = socket.create_connection(("127.0.0.1", port))
while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        s.sendall(outgoing.read())
        incoming.write(s.recv(65536))
s.sendall(outgoing.read())
tls.write(b"GET /hello HTTP/1.1\r\nHost: x\r\n")
record = outgoing.read()
s.sendall(record[: len(record) // 2])
def ticks():
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
before = ticks()
time.sleep(2)
print(ticks() - before)
)PY";

TEST_F(Tls, HalfARecordWaitingCostsTheServerNothing)
{
    Server server(tlsArgs());
    const testsupport::RunResult r =
        testsupport::run({"timeout", std::to_string(testsupport::scaled(60)), testsupport::python3(), "-c",
                          halfARecord, std::to_string(server.port()), std::to_string(server.background().pid())});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Of the 200 ticks of the two seconds: a server that spins takes most.
    EXPECT_LT(std::atoi(r.out.c_str()), 20) << "ticks";
    EXPECT_EQ(curlTls(server, "/hello"), "hello\n");
    EXPECT_EQ(server.stop(), 0);
}

// Posts a body over TLS that holds a marker beyond what the server's echo
// keeps of it, then counts the marker in the server's writable memory.
const std::string plaintextLeft = tlsClientPy + R"PY(
import os, socket, sys
port, pid = int(sys.argv[1]), int(sys.argv[2])
marker = os.urandom(16).hex().encode()
body = b"x" * 100 + b"&password=" + marker
reply = tls_exchange(socket.create_connection(("127.0.0.1", port)),
                     b"POST /echo-body HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
if b"total %d" % len(body) not in reply:
    sys.exit("no answer: %r" % reply)
found = 0
with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
    for line in maps:
        fields = line.split()
        start, end = (int(x, 16) for x in fields[0].split("-"))
        # Reservations of the sanitizer (its shadow) are huge and hold no data.
        if not fields[1].startswith("rw") or end - start > 1 << 30:
            continue
        try:
            mem.seek(start)
            found += mem.read(end - start).count(marker)
        except OSError:
            pass
print(found)
)PY";

TEST_F(Tls, ADecryptedRequestIsNotLeftInOpenSslsRecordBuffer)
{
    // Freed memory stays as it was in the sanitized build's quarantine, so a
    // record buffer given back uncleared would still show the request.
    Server server(tlsArgs());
    const testsupport::RunResult r =
        testsupport::run({"timeout", std::to_string(testsupport::scaled(120)), testsupport::python3(), "-c",
                          plaintextLeft, std::to_string(server.port()), std::to_string(server.background().pid())});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The one copy is the connection's own buffer, which the page that reads
    // a password wipes.
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
