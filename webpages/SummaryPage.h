#ifndef WEBPAGES_SUMMARYPAGE_H
#define WEBPAGES_SUMMARYPAGE_H

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/summary.html", the wizard's start page: one row per catalog product
/// with its installed and offered versions, and the three operation tiles
/// enabled as the catalog allows. While the installer replaces itself the
/// page says so and reloads itself every 5 seconds. A POST is served as a
/// GET.
void summaryPage(zuhttpd::HandlerArg* arg);

}  // namespace webpages

#endif
