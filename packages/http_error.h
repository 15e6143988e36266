#ifndef PACKAGES_HTTP_ERROR_H
#define PACKAGES_HTTP_ERROR_H

#include "common/error.h"

#include <string>

/// A failed download: the error, plus the URL asked for and the HTTP
/// response code last read (0 when none was read).
class http_error : public error {
public:
    http_error(int e_class, int repeat, int sysState, int support, const std::string& url, long code)
        : error(e_class, repeat, sysState, support), url(url), code(code)
    {
    }

    std::string url;
    long code;
};

#endif
