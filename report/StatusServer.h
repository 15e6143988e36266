#ifndef REPORT_STATUSSERVER_H
#define REPORT_STATUSSERVER_H

#include <csignal>
#include <memory>
#include <string>

class TiXmlElement;
struct ProgressRecord;

/// The status server: a detached process that answers, on TCP port 10108 of
/// every IPv4 address, one XML request per connection with the run's progress
/// from the shared progress record. Connections are served side by side, so a
/// slow or silent client never keeps another waiting. It holds
/// Lock::statusServerSlot for its whole life and ends once a client was told
/// that the run finished, on SIGTERM, or at the 22nd alarm (3 + 21 x 60
/// seconds after it started listening).

/// Set by SIGTERM, by the last alarm and by an answer that reports a finished run.
extern volatile std::sig_atomic_t statusServerStop;
/// SIGALRM deliveries so far.
extern volatile std::sig_atomic_t statusServerTicks;
/// The cgroup hierarchy the server process leaves; tests point it elsewhere.
extern std::string statusServerCgroupRoot;

/// Longest request read; a longer one is answered as not well-formed.
constexpr std::size_t maxStatusRequest = 65536;
/// Time a client has to send its whole request, from accept on; it has as
/// long again to take the answer.
constexpr int statusRequestTimeoutMs = 10000;
/// Connections served at once; when all are taken, a new one replaces the
/// connection that has been quiet longest.
constexpr std::size_t maxStatusClients = 64;

/// Stores cookie in the progress record (also when a server already runs),
/// then starts the server unless Lock::statusServerSlot shows one running.
/// Raises err_start_remote_monitor_server (classSystem, repeatNoAdvice,
/// stateStable, supportMaybe) when it cannot fork.
void startStatusServer(const std::string& cookie);

/// The server process's body; never returns.
[[noreturn]] void runStatusServer();

void statusServerOnTerm(int);
/// Re-arms the alarm for 60 seconds up to the 21st delivery; the 22nd stops the server.
void statusServerOnAlarm(int);

/// Reads the request of one connection until the client ends its sending side,
/// in pieces of at most 32 bytes. Stops after maxStatusRequest bytes; a read
/// error or the time-out is reported on standard error and what was read so
/// far is returned.
std::string readSocketRequest(int socket, int timeoutMs = statusRequestTimeoutMs);

/// The answer to one request: a fixed error element or the progress element.
/// With checkCookie, a cookie stored in the record must be quoted by the
/// request's root element. A finished run sets the stop flag.
std::string buildStatusResponse(const std::string& request, bool checkCookie);

/// Sends SIGTERM to the process holding Lock::statusServerSlot, if any; does not wait.
void stopStatusServer();

/// The "progress" element that describes record.
std::unique_ptr<TiXmlElement> buildProgressElement(const ProgressRecord& record);

#endif
