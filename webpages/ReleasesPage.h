#ifndef WEBPAGES_RELEASESPAGE_H
#define WEBPAGES_RELEASESPAGE_H

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// Which of the release pages is shown.
enum ReleasesPageMode {
    /// "/iup.html": products and the release to install or upgrade to.
    releasesToInstall = 0,
    /// "/installation_types.html": the installation type of products that
    /// are not installed yet.
    installationTypes = 1
};

/// A release page: one row per catalog product with its releases and, where
/// the chosen release offers them, its installation types.
void releasesPage(zuhttpd::HandlerArg* arg, ReleasesPageMode mode);
void iupPage(zuhttpd::HandlerArg* arg);
void installationTypesPage(zuhttpd::HandlerArg* arg);

/// The form of these pages as a product_selection or
/// installation_type_selection request; leaves the back end's answer.
void releasesPost(zuhttpd::HandlerArg* arg, std::string& answer);

}  // namespace webpages

#endif
