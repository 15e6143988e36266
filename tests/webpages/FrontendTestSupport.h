#ifndef TESTS_WEBPAGES_FRONTENDTESTSUPPORT_H
#define TESTS_WEBPAGES_FRONTENDTESTSUPPORT_H

#include "support/HttpClient.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>

namespace webtest {

/// frontend-testd serving on the wizard's own port (the test sandbox keeps
/// it private) for the lifetime of the object. It is started from a
/// directory of its own that holds an index.html and a .htpasswd, which it
/// must never serve nor obey.
class Frontend {
public:
    /// tls: listen with the wizard's certificate (made when missing).
    explicit Frontend(bool tls = false);
    int port() const;
    std::string url(const std::string& path) const;
    /// One raw request and its reply, over TLS when the server speaks it.
    std::string exchange(const std::string& request) const;
    /// curl with -k (the certificate is self-signed) and -i; out holds the reply.
    testsupport::RunResult curl(std::vector<std::string> args) const;
    /// The certificate file of a TLS server.
    const std::string& certificate() const { return pem; }
    int stop() { return process->stop(); }
    bool running() { return process->wait(0) < 0; }
    std::string err() const { return process->err(); }
    const std::string& startDirectory() const { return dir.path(); }

private:
    bool tls;
    std::string pem;
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::Background> process;
};

}  // namespace webtest

#endif
