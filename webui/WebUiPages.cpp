// The list of web wizard pages reached, in order, whose last one is the current page.

#include "webui/WebUiPages.h"

#include "common/Log.h"

#include <algorithm>

namespace {

/// " 'a' 'b'": the list as the debug lines show it.
std::string quoted(const std::vector<std::string>& pages)
{
    std::string text;
    for (const std::string& page : pages) {
        text += " '" + page + "'";
    }
    return text;
}

}  // namespace

void WebUiPages::reset()
{
    Log::Line(Log::debug) << "web_ui: pages: reset";
    pages.assign(1, "summary");
}

void WebUiPages::setCurrent(const std::string& page)
{
    const std::string before = quoted(pages);
    Log::Line(Log::debug) << "web_ui: pages: set current: " << page << "(" << before << ")";
    if (contains(page)) {
        Log::Line(Log::debug) << "web_ui: pages: set current: " << page << " skipped (" << before << ")";
        return;
    }
    pages.push_back(page);
}

std::string WebUiPages::current() const
{
    return pages.empty() ? std::string() : pages.back();
}

bool WebUiPages::contains(const std::string& page) const
{
    return std::find(pages.begin(), pages.end(), page) != pages.end();
}
