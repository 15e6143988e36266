#include "webpages/WizardTrail.h"

#include <algorithm>
#include <vector>

namespace webpages {

namespace {

/// One trail for the process, as the back end keeps one wizard for every
/// browser; the server serves one request at a time, so it needs no lock.
std::vector<std::string>& trail()
{
    static std::vector<std::string> pages;
    return pages;
}

}  // namespace

void noteWizardPage(const std::string& address)
{
    std::vector<std::string>& pages = trail();
    const auto shown = std::find(pages.begin(), pages.end(), address);
    if (shown != pages.end()) {
        pages.erase(shown + 1, pages.end());
    } else {
        pages.push_back(address);
    }
}

std::string previousWizardPage(const std::string& address, const std::string& fallback)
{
    const std::vector<std::string>& pages = trail();
    const auto shown = std::find(pages.begin(), pages.end(), address);
    if (shown == pages.end() || shown == pages.begin()) {
        return fallback;
    }
    return *(shown - 1);
}

}  // namespace webpages
