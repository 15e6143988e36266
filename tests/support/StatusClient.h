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

}  // namespace testsupport

#endif
