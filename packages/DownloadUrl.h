#ifndef PACKAGES_DOWNLOADURL_H
#define PACKAGES_DOWNLOADURL_H

#include <vector>
#include <string>

/// Fetches a small web resource (a product icon) straight into memory: one
/// attempt, no proxy settings, redirects not followed, and the body of an HTTP
/// error answer is content like any other. Only http, https and ftp are fetched; a
/// body above 1 MiB fails with err_no_space2, any other failure (a time-out
/// after timeoutSeconds included) with err_pkg_dwnld. An empty URL is an
/// internal error.
std::vector<unsigned char> downloadUrlToMemory(const std::string& url, long timeoutSeconds = 120);

#endif
