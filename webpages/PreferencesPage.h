#ifndef WEBPAGES_PREFERENCESPAGE_H
#define WEBPAGES_PREFERENCESPAGE_H

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/preferences.html": shows the installer's settings (the source of the
/// products, the directory for downloads, the proxy and the language) and,
/// on a post, changes them: the language first when another one was
/// chosen, then the rest. A refused post shows the values again with the
/// back end's notes. The proxy password is never shown; left empty for the
/// same proxy user, the stored one is kept.
void preferencesPage(zuhttpd::HandlerArg* arg);

/// The form handler of the page: reads the fields, switches the language
/// when it changed and leaves the back end's answer to the new settings.
void preferencesPost(zuhttpd::HandlerArg* arg, std::string& answer);

}  // namespace webpages

#endif
