#ifndef WEBPAGES_WEBSERVER_H
#define WEBPAGES_WEBSERVER_H

#include <string>
#include <vector>

namespace zuhttpd {
struct HandlerArg;
struct ServerContext;
}

namespace webpages {

/// The web wizard's web server process: serves the wizard's pages and static
/// files on port (over TLS with the certificate file when certificate is not
/// empty) until the byte at stop becomes non-zero; with a null stop it
/// serves until the process is ended. Answers 0. An exception that leaves
/// the loop is passed on after the server is freed; a page that fails
/// answers the internal-error page and the server goes on. Unless readyFd
/// is -1, one byte is written to it and it is closed once the server
/// listens and its pages are registered: whoever started the process learns
/// from the server itself that it serves.
int runWebServer(int port, const std::string& certificate, const std::string& sslProtocols,
                 const std::string& sslCiphers, const volatile char* stop, int readyFd = -1);

/// The server's option list for runWebServer's arguments, the program name
/// first: a plain listener on port, or a TLS listener ("8447s") with the
/// certificate and only those of the protocols and ciphers that are set.
std::vector<std::string> serverArguments(int port, const std::string& certificate, const std::string& sslProtocols,
                                         const std::string& sslCiphers);

/// The SIGCHLD handler: reaps every ended child.
void reapChildren(int signalNumber);

/// Takes a non-empty WEB_SECRET out of the environment as the one-time login
/// secret; without one the secret held already stays (a web server process
/// inherits the one its parent took).
void loadWebSecret();
/// The one-time login secret; empty when there is none.
std::string& webSecret();

/// The handler of "/": behind the login gate, 303 to the wizard's current page.
void rootPage(zuhttpd::HandlerArg* arg);

/// A page handler as the server calls it.
typedef void (*PageHandler)(zuhttpd::HandlerArg* arg);

/// Registers every page address, then the static files, then a catch-all
/// that answers 404 for any other address, so nothing is ever served from
/// the file system. extraPages (address and handler pairs, each wrapped in
/// guarded) come before the catch-all; the test daemon adds its pages there.
void registerWebPages(zuhttpd::ServerContext* server,
                      const std::vector<std::pair<const char*, PageHandler>>& extraPages = {});

/// Runs handler; an exception leaving it becomes the internal-error page
/// (with the error's text, or "Unexpected exception") and a log line.
void runGuarded(zuhttpd::HandlerArg* arg, PageHandler handler);

/// handler wrapped by runGuarded, as a plain function the server can call.
template <PageHandler handler>
void guarded(zuhttpd::HandlerArg* arg)
{
    runGuarded(arg, handler);
}

/// Runs the process's server loop with extra pages registered; what
/// runWebServer does, for the test daemon.
int runWebServerWith(int port, const std::string& certificate, const std::string& sslProtocols,
                     const std::string& sslCiphers, const volatile char* stop,
                     const std::vector<std::pair<const char*, PageHandler>>& extraPages, int readyFd = -1);

}  // namespace webpages

#endif
