#ifndef WEBPAGES_EXAMINEPAGE_H
#define WEBPAGES_EXAMINEPAGE_H

#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/examine.html": the issues the examinations before the installation
/// found, and a confirmation box the administrator must tick to go on
/// regardless of them. Posted without the tick, the page shows the issues
/// again with the confirmation marked as an error.
void examinePage(zuhttpd::HandlerArg* arg);

/// The page's form as a set_pre_examine request; leaves the back end's
/// answer. Only a POST is sent.
void examinePost(zuhttpd::HandlerArg* arg, std::string& answer);

}  // namespace webpages

#endif
