#ifndef TESTS_HTTPD_PROBE_BIGBODY_H
#define TESTS_HTTPD_PROBE_BIGBODY_H

#include <string>

namespace httpdprobe {

/// The 163 KB body of the test daemon's /big page: printable bytes whose
/// pattern shows any byte lost, doubled or moved.
inline std::string bigBody()
{
    std::string body(166912, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('!' + (i * 7 + i / 1021) % 90);
    }
    return body;
}

}  // namespace httpdprobe

#endif
