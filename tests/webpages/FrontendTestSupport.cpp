#include "webpages/FrontendTestSupport.h"

#include "common/SystemPaths.h"
#include "webui/WebCertificate.h"

#include <stdexcept>

namespace webtest {

Frontend::Frontend(bool tls) : tls(tls)
{
    testsupport::writeFile(dir / "index.html", "<html>start directory</html>\n");
    // A password file that would put every page behind a login if the server
    // looked for one in the directory it was started from.
    testsupport::writeFile(dir / ".htpasswd", "someone:morvane:0123456789abcdef0123456789abcdef\n");
    std::vector<std::string> argv = {"/bin/bash", "-c", "cd \"$0\" && exec \"$@\"", dir.path(), FRONTEND_TESTD,
                                     std::to_string(port())};
    if (tls) {
        pem = WebCertificate::makeWhenMissing();
        argv.push_back(pem);
    }
    // The pages' texts are compared in English.
    process.reset(new testsupport::Background(argv, {"LC_ALL=en_US.UTF-8", "LANG=en_US.UTF-8"}));
    if (!testsupport::waitForListener(port(), 60)) {
        throw std::runtime_error("frontend-testd did not start: " + process->err());
    }
}

int Frontend::port() const
{
    return paths::webServerPort;
}

std::string Frontend::url(const std::string& path) const
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

std::string Frontend::exchange(const std::string& request) const
{
    if (!tls) {
        return testsupport::exchange("127.0.0.1", port(), request);
    }
    // s_client prints its own lines before the reply; -quiet keeps them to stderr.
    testsupport::RunResult r = testsupport::run(
        {"timeout", "60", "openssl", "s_client", "-quiet", "-ign_eof", "-connect", "127.0.0.1:" + std::to_string(port())},
        {}, request);
    return r.out;
}

testsupport::RunResult Frontend::curl(std::vector<std::string> args) const
{
    args.insert(args.begin(), {"-k", "-i"});
    return testsupport::curl(args);
}

}  // namespace webtest
