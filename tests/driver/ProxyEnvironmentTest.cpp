// How the proxy settings reach the downloads and the environment of child
// processes, over a sequence of changes as the web wizard makes them. The
// program remembers what it exported, so the steps run in order in one process.
#include "driver/Run.h"

#include "packages/Downloader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The variable's value, or "-" when it is not set.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "-";
}

}  // namespace

TEST(ProxyEnvironment, CallersVariablesWinUntilTheProgramExportsItsOwnAndClearingUnsetsThem)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    struct Step {
        const char* what;
        const char* callerHttpProxy;  // set before the step; nullptr leaves the environment alone
        Downloader::Proxy proxy;
        const char* ftp;
        const char* http;
        const char* auth;
        const char* downloadHost;
        const char* downloadUser;
    };
    const Step steps[] = {
        {"the caller named a proxy", "caller:8000", {"p", 3128, "u", "pw"}, "-", "caller:8000", "-", "p", "u"},
        {"clearing leaves the caller's variable", nullptr, {"", 3128, "", ""}, "-", "caller:8000", "-", "", ""},
        {"the caller's proxy is gone", "", {"p", 3128, "u", "pw"}, "p:3128", "p:3128", "u:pw", "p", "u"},
        {"once exported, the program's values replace them", "caller:8000", {"q", 8080, "", ""}, "q:8080", "q:8080",
         "-", "q", ""},
        {"a user again", nullptr, {"q", 8080, "v", "s"}, "q:8080", "q:8080", "v:s", "q", "v"},
        {"clearing unsets all three", nullptr, {"", 3128, "", ""}, "-", "-", "-", "", ""},
        {"clearing twice changes nothing", "caller:9000", {"", 3128, "", ""}, "-", "caller:9000", "-", "", ""},
    };
    ::unsetenv("FTP_PROXY");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("HTTP_PROXY_AUTH");
    for (const Step& s : steps) {
        if (s.callerHttpProxy && *s.callerHttpProxy) {
            ::setenv("HTTP_PROXY", s.callerHttpProxy, 1);
        } else if (s.callerHttpProxy) {
            ::unsetenv("HTTP_PROXY");
        }
        driver::exportProxyEnvironment(s.proxy);
        EXPECT_EQ(env("FTP_PROXY"), s.ftp) << s.what;
        EXPECT_EQ(env("HTTP_PROXY"), s.http) << s.what;
        EXPECT_EQ(env("HTTP_PROXY_AUTH"), s.auth) << s.what;
        EXPECT_EQ(Downloader::proxy.host, s.downloadHost) << s.what;
        EXPECT_EQ(Downloader::proxy.user, s.downloadUser) << s.what;
    }
}
