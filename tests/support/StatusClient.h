#ifndef TESTS_SUPPORT_STATUSCLIENT_H
#define TESTS_SUPPORT_STATUSCLIENT_H

#include <string>

namespace testsupport {

/// A socket connected to the status server on loopback; -1 when nothing listens.
int connectToStatusServer();

/// Sends request to the status server on loopback, half-closes and reads the
/// answer; "" when nothing listens. Without waitForAnswer the client closes
/// at once instead.
std::string ask(const std::string& request, bool waitForAnswer = true);

/// How long a status server that nothing stops serves: its first alarm
/// comes after 3 s, then 21 more a minute apart. A wait for a server to stop
/// stays below it.
constexpr double statusServerLifeSeconds = 3 + 21 * 60;

}  // namespace testsupport

#endif
