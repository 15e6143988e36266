#ifndef TESTS_CATALOG_CATALOGTESTSUPPORT_H
#define TESTS_CATALOG_CATALOGTESTSUPPORT_H

#include "support/LoopbackServer.h"

#include <string>

namespace catalogtest {

/// The shared loopback HTTP server serving the files of a directory, whose
/// request log reads "METHOD TARGET STATUS" per request.
class LoopbackServer : public testsupport::LoopbackServer {
public:
    explicit LoopbackServer(const std::string& root) : testsupport::LoopbackServer({"--root", root}) {}
    std::string requests() const { return requestTargets(); }
};

/// Writes content to a new file in a fresh directory that lives as long as the
/// process; answers its path.
std::string writeFixture(const std::string& name, const std::string& content);

/// The path of a file under tests/catalog/data.
std::string dataFile(const std::string& name);

}  // namespace catalogtest

#endif
