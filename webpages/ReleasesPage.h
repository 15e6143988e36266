#ifndef WEBPAGES_RELEASESPAGE_H
#define WEBPAGES_RELEASESPAGE_H

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/iup.html" (mode 0: products and the release to install or upgrade to)
/// and "/installation_types.html" (mode 1: the installation type of
/// products that are not installed yet): one row per catalog product with
/// its releases and, where the chosen release offers them, its installation
/// types.
void releasesPage(zuhttpd::HandlerArg* arg, int mode);
void iupPage(zuhttpd::HandlerArg* arg);
void installationTypesPage(zuhttpd::HandlerArg* arg);

/// The form of these pages as a product_selection or
/// installation_type_selection request; leaves the back end's answer.
void releasesPost(zuhttpd::HandlerArg* arg, std::string& answer);

}  // namespace webpages

#endif
