#ifndef WEBUI_WEBUITRANSPORT_H
#define WEBUI_WEBUITRANSPORT_H

#include <cstddef>
#include <functional>
#include <string>

class TiXmlDocument;

/// The transport between the web server process (the front end) and the web
/// wizard's back end: one Unix stream socket at a fixed path, one connection
/// per request, and in each direction one frame, the decimal byte length of
/// the payload, one separator byte ("\n") and the payload (one XML document).
///
/// Facades carry no data: every facade of a process shares one
/// implementation, made by the first facade with its mode and deleted with
/// the last facade. Only one thread of a process uses the transport.
class WebUiTransport {
public:
    /// No request arrived for the inactivity limit; the web wizard ends.
    class timeout {};

    enum side_t { frontEnd = 0, backEnd = 1 };

    /// The back end's wait for a request, in seconds, restarted with every
    /// wait. Defined in a source file of its own so that a test build of the
    /// program can link a short copy.
    static const int waitTimeoutSeconds;
    /// The largest frame either side accepts; a peer that sends more is cut off.
    static const std::size_t maxFrameBytes;

    /// Makes the shared implementation with this mode when none exists; in
    /// back-end mode that creates the listening socket (throws `error` class
    /// 4 when it cannot).
    explicit WebUiTransport(int mode);
    ~WebUiTransport();
    WebUiTransport(const WebUiTransport&) = delete;
    WebUiTransport& operator=(const WebUiTransport&) = delete;

    /// Back end: closes a client that got no answer, then waits until one
    /// whole request frame has arrived (true). Throws timeout when nothing
    /// happened for the limit, the cancellation error when an interrupt was
    /// requested meanwhile.
    bool waitCommand();
    bool waitCommand(int timeoutSeconds);
    /// As above, and about once a second while it waits (the first time at
    /// once, and at once after a signal) asks keepWaiting whether to go on:
    /// when it answers false the wait ends without a request (false). Its
    /// calls do not count as activity for the limit. An interrupt raises
    /// nothing here: keepWaiting decides what it means.
    bool waitCommand(int timeoutSeconds, const std::function<bool()>& keepWaiting);
    /// Back end: the payload of the request that waitCommand received.
    std::string getCommand();
    /// Back end: sends the document in compact form as the answer and closes
    /// the client. Failures of the client are only logged.
    void sendAnswer(TiXmlDocument& document);
    /// Front end: one connection to the back end, one request, its answer.
    std::string request(const std::string& text);

    /// In a child forked from the back end: closes the inherited sockets
    /// without removing the socket file, which stays the parent's, and
    /// forgets the parent's implementation, so that the child's own facades
    /// make a fresh one.
    static void forgetAfterFork();

    class tcp;
};

/// The frame of a payload: its decimal length, "\n" and the payload.
std::string makeFrame(const std::string& payload);
/// Whether buffer holds exactly one whole frame: a decimal number at its start
/// (after white space), one byte whatever it is, then exactly that many bytes.
bool isCompleteFrame(const std::string& buffer);
/// The bytes after the number and the byte that follows it; the internal
/// error when buffer does not start with a number.
std::string framePayload(const std::string& buffer);

#endif
