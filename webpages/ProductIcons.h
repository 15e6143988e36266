#ifndef WEBPAGES_PRODUCTICONS_H
#define WEBPAGES_PRODUCTICONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace zuhttpd {
struct HandlerArg;
}

namespace webpages {

/// The product icons the pages show as background images. The catalog's
/// icon comes through the back end as base64 text; whenever that fails the
/// built-in default icon of the form is answered, so an icon request always
/// gets an image. No login is needed.
void productIconPage(zuhttpd::HandlerArg* arg, bool enabled);
void enabledProductIconPage(zuhttpd::HandlerArg* arg);
void disabledProductIconPage(zuhttpd::HandlerArg* arg);

/// Answers the built-in icon of the enabled or the disabled form.
void sendDefaultProductIcon(zuhttpd::HandlerArg* arg, bool enabled);

/// Appends the bytes of base64 text: characters outside the alphabet are
/// skipped, the first "=" ends the data and a final single character gives
/// nothing.
void decodeBase64(const char* begin, const char* end, std::vector<unsigned char>& out);

/// The icon address of a product in the enabled or disabled form, its id
/// percent-encoded.
std::string productIconAddress(const std::string& productId, bool enabled);

}  // namespace webpages

#endif
