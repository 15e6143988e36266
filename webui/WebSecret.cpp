#include "webui/WebSecret.h"

#include "common/error.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

void makeWebSecret()
{
    // The secret is a login credential: it is drawn from the kernel's random
    // source, and bytes that would bias the letters are drawn again.
    std::string secret;
    while (secret.size() < 20) {
        unsigned char bytes[32];
        ssize_t got = getrandom(bytes, sizeof bytes, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw error(4, 1, 1, 2) << "getrandom: " << std::strerror(errno);
        }
        for (ssize_t i = 0; i < got && secret.size() < 20; ++i) {
            if (bytes[i] < 234) {
                secret += static_cast<char>('a' + bytes[i] % 26);
            }
        }
    }
    ::setenv("WEB_SECRET", secret.c_str(), 1);
}
