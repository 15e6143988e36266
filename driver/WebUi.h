#ifndef DRIVER_WEBUI_H
#define DRIVER_WEBUI_H

#include <string>
#include <vector>

namespace driver {

/// The web wizard's back end (run mode 2): starts the web server process,
/// then answers one request of the socket per turn, re-deriving the wizard's
/// state between turns, until the command exit. A time-out of the socket
/// (WebUiTransport::timeout) leaves it when no installation is running, and
/// so does every failure it does not answer; the web server process is
/// stopped and the socket removed on every way out.
void web_ui();

/// A failure of the web wizard's stages, kept to answer the requests that
/// need the wizard's state: the pages reached when it happened and its text
/// (empty: none).
struct DeferredError {
    std::vector<std::string> pages;
    std::string text;
};

/// Replaces the record's pages and text.
void storeDeferredError(DeferredError& record, const std::vector<std::string>& pages, const std::string& text);
/// Raises the kept failure again as an internal error with its text; nothing
/// when none is kept.
void rethrowDeferredError(const DeferredError& record);

}  // namespace driver

#endif
