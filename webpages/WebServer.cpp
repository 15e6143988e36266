#include "webpages/WebServer.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "httpd/zuhttpd.h"
#include "webpages/BackendPages.h"
#include "webpages/ComponentsPage.h"
#include "webpages/ExaminePage.h"
#include "webpages/HttpAnswers.h"
#include "webpages/LogCancelPages.h"
#include "webpages/Login.h"
#include "webpages/ParamsPage.h"
#include "webpages/PreferencesPage.h"
#include "webpages/ProductIcons.h"
#include "webpages/ProgressPage.h"
#include "webpages/ReleasesPage.h"
#include "webpages/SummaryPage.h"
#include "webpages/Sessions.h"
#include "webpages/StaticResources.h"
#include "webui/WebSecret.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using zuhttpd::HandlerArg;

namespace webpages {

namespace {

/// A page whose handler is not part of this build yet answers as an unknown
/// address does.
void notServed(HandlerArg* arg)
{
    sendNotFound(arg);
}

struct PageAddress {
    const char* address;
    PageHandler handler;
};

/// The web wizard's page addresses, in the order they are registered.
const PageAddress pageAddresses[] = {
    {"/", guarded<rootPage>},
    {"/summary.html", guarded<summaryPage>},
    {"/preferences.html", guarded<preferencesPage>},
    {"/iup.html", guarded<iupPage>},
    {"/installation_types.html", guarded<installationTypesPage>},
    {"/select_components.html", guarded<selectComponentsPage>},
    {"/examine.html", guarded<examinePage>},
    {"/update_components.html", guarded<updateComponentsPage>},
    {"/add_components.html", guarded<addComponentsPage>},
    {"/cp.html", guarded<componentParamsPage>},
    {"/install_progress.html", guarded<progressPage>},
    {"/percentage.html", guarded<percentagePage>},
    {"/clear.html", guarded<clearPage>},
    {"/cancel.html", guarded<cancelPage>},
    {"/log.html", guarded<logPage>},
    {"/get_enabled_product_icon", guarded<enabledProductIconPage>},
    {"/get_disabled_product_icon", guarded<disabledProductIconPage>},
};

/// Pages read no user data, but the server hands every page the same pointer.
char pageUserData;

struct ProcessSignals {
    ProcessSignals()
    {
        // A browser that goes away in the middle of a reply must not end the
        // process; the write fails instead.
        ::signal(SIGPIPE, SIG_IGN);
        struct sigaction child;
        std::memset(&child, 0, sizeof child);
        child.sa_handler = reapChildren;
        child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        sigemptyset(&child.sa_mask);
        ::sigaction(SIGCHLD, &child, nullptr);
    }
};

/// Frees the server however the loop ends.
class ServerHolder {
public:
    explicit ServerHolder(zuhttpd::ServerContext* server) : server(server) {}
    ~ServerHolder() { zuhttpd::server_free(server); }
    ServerHolder(const ServerHolder&) = delete;
    ServerHolder& operator=(const ServerHolder&) = delete;
    zuhttpd::ServerContext* get() const { return server; }

private:
    zuhttpd::ServerContext* server;
};

}  // namespace

std::vector<std::string> serverArguments(int port, const std::string& certificate, const std::string& sslProtocols,
                                         const std::string& sslCiphers)
{
    std::vector<std::string> args = {"morvane", "-ports"};
    if (certificate.empty()) {
        args.push_back(std::to_string(port));
        return args;
    }
    args.push_back(std::to_string(port) + "s");
    args.push_back("-ssl_cert");
    args.push_back(certificate);
    if (!sslProtocols.empty()) {
        args.push_back("-ssl_protocols");
        args.push_back(sslProtocols);
    }
    if (!sslCiphers.empty()) {
        args.push_back("-ssl_ciphers");
        args.push_back(sslCiphers);
    }
    return args;
}

void reapChildren(int signalNumber)
{
    if (signalNumber != SIGCHLD) {
        return;
    }
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

std::string& webSecret()
{
    static std::string secret;
    return secret;
}

void loadWebSecret()
{
    std::string secret = takeWebSecret();
    if (!secret.empty()) {
        webSecret() = secret;
    }
}

void rootPage(HandlerArg* arg)
{
    if (sessionGate(arg)) {
        redirectToCurrentPage(arg);
    }
}

void runGuarded(HandlerArg* arg, PageHandler handler)
{
    // Whether this call passed the login gate is the handler's own business.
    forgetGatePass();
    // What a failing page wrote before it failed is replaced by the error page.
    std::size_t start = arg->reply.used;
    std::string shown;   // the error's text; only an `error` speaks to the user
    std::string logged;
    try {
        handler(arg);
        return;
    } catch (const error& e) {
        shown = e.text();
        logged = shown;
    } catch (const std::exception& e) {
        logged = e.what();
    } catch (...) {
    }
    const char* uri = zuhttpd::request_env(arg, "REQUEST_URI");
    Log::Line(Log::warning) << "The page " << (uri != nullptr ? uri : "?")
                            << " failed: " << (logged.empty() ? std::string("Unexpected exception") : logged);
    std::string html = "Unexpected exception";
    if (!shown.empty()) {
        html = htmlEscape(shown);
        for (std::size_t at = 0; (at = html.find('\n', at)) != std::string::npos;) {
            html.replace(at, 1, "<br/>");
            at += 5;
        }
    }
    arg->reply.used = start;
    arg->handler_state = nullptr;
    sendInternalErrorPage(arg, html);
}

void registerWebPages(zuhttpd::ServerContext* server, const std::vector<std::pair<const char*, PageHandler>>& extraPages)
{
    for (const PageAddress& page : pageAddresses) {
        zuhttpd::register_handler(server, page.address, page.handler, &pageUserData);
    }
    registerStaticResources(server);
    for (const auto& page : extraPages) {
        zuhttpd::register_handler(server, page.first, page.second, &pageUserData);
    }
    // Without this every other address would be looked up below the process's
    // working directory, and served without a login.
    zuhttpd::register_handler(server, "*", guarded<notServed>, nullptr);
}

int runWebServerWith(int port, const std::string& certificate, const std::string& sslProtocols,
                     const std::string& sslCiphers, const volatile char* stop,
                     const std::vector<std::pair<const char*, PageHandler>>& extraPages, int readyFd)
{
    static ProcessSignals signals;
    loadWebSecret();
    makeLoginVisitKey();
    std::vector<std::string> args = serverArguments(port, certificate, sslProtocols, sslCiphers);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    ServerHolder server(zuhttpd::server_init(static_cast<int>(args.size()), argv.data()));
    // The server's own routes (per-directory password files) look below the
    // working directory; the directory the installer was started from must
    // play no part in what the wizard serves.
    if (::chdir("/") != 0) {
        Log::Line(Log::warning) << "Cannot change the web server's directory to /: " << std::strerror(errno);
    }
    registerWebPages(server.get(), extraPages);
    zuhttpd::set_request_trust(server.get(), requestOfLoggedInSession);
    if (readyFd >= 0) {
        const char ready = 'r';
        while (::write(readyFd, &ready, 1) < 0 && errno == EINTR) {
        }
        ::close(readyFd);
    }
    while (stop == nullptr || *stop == 0) {
        zuhttpd::server_poll(server.get(), 1000);
    }
    return 0;
}

int runWebServer(int port, const std::string& certificate, const std::string& sslProtocols,
                 const std::string& sslCiphers, const volatile char* stop, int readyFd)
{
    return runWebServerWith(port, certificate, sslProtocols, sslCiphers, stop, {}, readyFd);
}

}  // namespace webpages
