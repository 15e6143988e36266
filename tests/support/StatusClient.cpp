/*
 * Talks to the status server over loopback TCP: ask makes one connection per request through
 * connectToStatusServer and closes it itself, while a direct caller of connectToStatusServer
 * receives an open descriptor and must close it.
 */
#include "support/StatusClient.h"

#include "common/SystemPaths.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

int connectToStatusServer()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(paths::statusServerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

std::string ask(const std::string& request, bool waitForAnswer)
{
    int s = connectToStatusServer();
    if (s < 0) {
        return "";
    }
    (void)!::write(s, request.data(), request.size());
    std::string answer;
    if (!waitForAnswer) {
        ::close(s);
        return answer;
    }
    ::shutdown(s, SHUT_WR);
    char buffer[512];
    // An answer may arrive in pieces, so reading goes on until read gives 0, the server's close,
    // or fails.
    for (ssize_t got; (got = ::read(s, buffer, sizeof(buffer))) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(s);
    return answer;
}

}  // namespace testsupport
