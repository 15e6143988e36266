#ifndef WEBPAGES_STATICRESOURCES_H
#define WEBPAGES_STATICRESOURCES_H

#include <cstddef>

namespace zuhttpd {
struct ServerContext;
}

namespace webpages {

/// A file compiled into the program and served from a fixed address.
struct StaticFile {
    enum Kind { gif, png, css, javaScript };
    const char* address;
    Kind kind;
    const unsigned char* bytes;
    std::size_t size;
};

/// Every static file: the images (the gauge pieces under /images/gauge/
/// included), the style sheet and the two scripts.
extern const StaticFile staticFiles[];
extern const std::size_t staticFileCount;

/// The file served at address; null when there is none.
const StaticFile* findStaticFile(const char* address);

/// Registers a handler for each static file that answers it with its type
/// and length, whatever the method; no login is needed.
void registerStaticResources(zuhttpd::ServerContext* server);

}  // namespace webpages

#endif
