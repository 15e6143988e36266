#ifndef TESTS_CATALOG_CATALOGTESTSUPPORT_H
#define TESTS_CATALOG_CATALOGTESTSUPPORT_H

#include <sys/types.h>

#include <string>

namespace catalogtest {

/// A loopback HTTP server (tests/catalog/httpd.py) serving the files of a
/// directory on a free port; it logs every request target. Stopped on
/// destruction.
class LoopbackServer {
public:
    explicit LoopbackServer(const std::string& root);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    /// "http://127.0.0.1:<port>/"
    std::string url() const;
    /// The request log: one "METHOD TARGET STATUS" line per request.
    std::string requests() const;

private:
    pid_t pid = -1;
    int port = 0;
    std::string logPath;
};

/// Writes content to a new file in a fresh directory that lives as long as the
/// process; answers its path.
std::string writeFixture(const std::string& name, const std::string& content);

/// The path of a file under tests/catalog/data.
std::string dataFile(const std::string& name);

}  // namespace catalogtest

#endif
