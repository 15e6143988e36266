#ifndef WEBPAGES_PROGRESSPAGE_H
#define WEBPAGES_PROGRESSPAGE_H

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// "/install_progress.html": one row per product of the running installation
/// with its status note and gauge, and the installation's output so far. Its
/// script polls the progress feed every second, fills the gauges, appends
/// the new output and shows the OK button once nothing waits or runs any
/// more. The output is cut by its oldest lines when the page would not fit
/// the reply otherwise.
void progressPage(zuhttpd::HandlerArg* arg);

/// "/percentage.html", the progress feed: the changes since the last poll as
/// a JSON array: an array of the products' statuses and percentages and,
/// when there is new output, an array with one object holding it. "[]"
/// when the back end cannot tell.
void percentagePage(zuhttpd::HandlerArg* arg);

}  // namespace webpages

#endif
