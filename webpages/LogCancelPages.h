#ifndef WEBPAGES_LOGCANCELPAGES_H
#define WEBPAGES_LOGCANCELPAGES_H

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/log.html": behind the login, the installation's log as the download
/// "nordavine-installation-log.txt" (at most 1,000,000 bytes of it); a
/// failure to get it shows as plain text.
void logPage(zuhttpd::HandlerArg* arg);

/// "/cancel.html": asks the back end to stop the running installation and
/// sends the browser to the summary, or to the current page when there was
/// nothing to stop or the stop was refused.
void cancelPage(zuhttpd::HandlerArg* arg);

/// "/clear.html": drops the wizard's choices and sends the browser to the
/// summary; while an installation runs, to the current page instead.
void clearPage(zuhttpd::HandlerArg* arg);

/// Whether a client address as the server names it (REMOTE_ADDR) is this
/// host's loopback: 127.0.0.0/8, ::1 or an IPv4-mapped 127.0.0.0/8.
bool isLoopbackAddress(const std::string& address);

}  // namespace webpages

#endif
