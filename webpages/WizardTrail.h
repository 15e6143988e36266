#ifndef WEBPAGES_WIZARDTRAIL_H
#define WEBPAGES_WIZARDTRAIL_H

#include <string>

/// Where a page's Back button leads. Back opens the previous wizard page by
/// its address: the browser's own history would post a page's form again
/// when that page answered a post.
namespace webpages {

/// Notes that the wizard page at address was shown. Going to a page shown
/// before forgets the pages after it, so the trail always ends in the page
/// the administrator looks at.
void noteWizardPage(const std::string& address);

/// The address of the page shown before the one at address; fallback when
/// that page was not shown (the web server process started since) or was
/// the first.
std::string previousWizardPage(const std::string& address, const std::string& fallback);

}  // namespace webpages

#endif
