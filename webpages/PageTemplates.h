#ifndef WEBPAGES_PAGETEMPLATES_H
#define WEBPAGES_PAGETEMPLATES_H

#include "webpages/PageTemplate.h"

#include <cstddef>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// The wizard's page templates, compiled in from webpages/templates.
extern const char summaryTemplate[];
extern const std::size_t summaryTemplateSize;
extern const char releasesTemplate[];
extern const std::size_t releasesTemplateSize;
extern const char componentsTemplate[];
extern const std::size_t componentsTemplateSize;
extern const char examineTemplate[];
extern const std::size_t examineTemplateSize;
extern const char paramsTemplate[];
extern const std::size_t paramsTemplateSize;
extern const char progressTemplate[];
extern const std::size_t progressTemplateSize;

/// Sets what the frame of every wizard page shows: zu_version and the
/// maker's addresses (maker_site, maker_terms).
void setFrameVariables(PageVariables& variables);

/// The 200 text/html header, the template rendered with variables, and the
/// reply marked done.
void sendPage(zuhttpd::HandlerArg* arg, const char* text, std::size_t length, PageVariables& variables);

}  // namespace webpages

#endif
