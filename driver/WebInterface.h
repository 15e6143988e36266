#ifndef DRIVER_WEBINTERFACE_H
#define DRIVER_WEBINTERFACE_H

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <string>

namespace driver {

/// The web wizard's web server process: a child of the installer that serves
/// the pages on port 8447 (over TLS unless the options say --without-ssl)
/// and asks the back end over its socket. Made when the web mode starts;
/// destroying the holder stops the process.
class WebInterface {
public:
    /// The web server's port.
    static const int port = 8447;

    /// Starts the process and waits until it says that it serves (else
    /// "Can't start build-in web-server"), then tells the administrator
    /// where to go and may open a browser. A stop signal ends the wait; the
    /// process then goes with this object.
    WebInterface();
    ~WebInterface();
    WebInterface(const WebInterface&) = delete;
    WebInterface& operator=(const WebInterface&) = delete;

    /// Stops the process (SIGTERM) and waits for it to end. Always true.
    bool stopWebServerProcess();
    pid_t pid() const { return child; }

    /// Whether the process still serves. One that has ended is reaped and
    /// its end logged; stopped on purpose, it counts as serving.
    bool serving();
    /// Starts the process again after it ended, without announcing it
    /// anew; the restarted server accepts no login secret. A start whose
    /// server ends before it serves counts as a restart and is tried again;
    /// more than maxRestarts restarts within a minute end the web wizard
    /// with "Can't start build-in web-server" and how often it ended.
    void restart();

    /// Restarts allowed within one minute.
    static const int maxRestarts = 3;

private:
    /// How a start went: the server serves, ended before it served, or a
    /// stop signal came first.
    enum class Start { ready, ended, stopped };
    Start startWebServerProcess();
    /// Waits for the server's word on readyFd (the read end of its pipe).
    Start awaitReady(int readyFd);
    void announceWebInterface();

    pid_t child = -1;
    /// Whether the process ended without being stopped.
    bool ended = false;
    /// When the restarts of the last minute happened.
    std::deque<std::chrono::steady_clock::time_point> restarts;
};

/// The address the administrator opens: "https://" with a certificate,
/// else "http://", the host's name, ":8447/".
std::string webInterfaceAddress(const std::string& certificate);

}  // namespace driver

#endif
