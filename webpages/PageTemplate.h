#ifndef WEBPAGES_PAGETEMPLATE_H
#define WEBPAGES_PAGETEMPLATE_H

#include <cstddef>
#include <map>
#include <string>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// The values a page handler fills in for one rendering of a template.
typedef std::map<std::string, std::string> PageVariables;

/// The installer's version as the pages show it; the templates append it to
/// the style sheet's address so that a new release is not served stale CSS.
extern const char* const zuVersion;

/// The maker's site and terms addresses the pages' footers link to, fixed
/// when the program is built ("#" unless the build sets them).
extern const char* const makerSiteAddress;
extern const char* const makerTermsAddress;

/// Sets the page variable zu_version.
void setVersionVariable(PageVariables& variables);

/// Renders a template into the reply space after what is already there and
/// answers the number of bytes written (also added to the reply's count);
/// what does not fit the reply space is dropped. Tags, which begin at "{" and
/// end at the next "}", with a name of 1 to 128 bytes without white space:
///   {key}    the catalog text of key, as it is
///   {@name}  the variable's value, as it is: nothing is escaped
///   {#name}  shows what follows up to {/name} when the variable is true
///   {^name}  ... when it is false ("", "0", "false", "no", or unknown)
///   {/name}  closes the innermost open section
///   {! ... !} a comment, dropped
/// Whatever does not form a tag is copied as text. Looking up an unknown
/// variable adds it, empty. Never fails; oddities go to the debug log.
/// The reply is not marked done.
std::size_t send_html_chunk(zuhttpd::HandlerArg* arg, const char* text, std::size_t length, PageVariables& variables);

}  // namespace webpages

#endif
