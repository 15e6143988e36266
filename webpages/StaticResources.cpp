/*
 * Serves the files compiled into the program. Registration binds each entry of the staticFiles
 * table to its address and passes the entry as user data; the shared handler reads it back and
 * picks the sender by the entry's kind. The table entries must therefore outlive the server.
 */
#include "webpages/StaticResources.h"

#include "httpd/zuhttpd.h"
#include "webpages/HttpAnswers.h"
#include "webpages/WebServer.h"

#include <cstring>

namespace webpages {

namespace {

void serveStaticFile(zuhttpd::HandlerArg* arg)
{
    const StaticFile* file = static_cast<const StaticFile*>(arg->user_ptr);
    const char* bytes = reinterpret_cast<const char*>(file->bytes);
    switch (file->kind) {
    // Compiled in: the bytes last as long as the server.
    case StaticFile::gif: sendGif(arg, bytes, file->size, true); break;
    case StaticFile::png: sendPng(arg, bytes, file->size, true); break;
    case StaticFile::css: sendCss(arg, bytes, file->size, true); break;
    case StaticFile::javaScript: sendJavaScript(arg, bytes, file->size, true); break;
    }
}

}  // namespace

// Scans the table in order with an exact, case-sensitive comparison, so the first of two equal
// addresses would win; address must not be null.
const StaticFile* findStaticFile(const char* address)
{
    for (std::size_t i = 0; i < staticFileCount; ++i) {
        if (std::strcmp(staticFiles[i].address, address) == 0) {
            return &staticFiles[i];
        }
    }
    return nullptr;
}

void registerStaticResources(zuhttpd::ServerContext* server)
{
    for (std::size_t i = 0; i < staticFileCount; ++i) {
        // The handler learns its file from the user data.
        zuhttpd::register_handler(server, staticFiles[i].address, guarded<serveStaticFile>,
                                  const_cast<StaticFile*>(&staticFiles[i]));
    }
}

}  // namespace webpages
