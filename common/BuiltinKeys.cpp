/*
 * Rewrites bracketed keys in place: a general scanner passes each name to a callback, and the
 * LOCALE expansion supplies one that answers from a locale computed once beforehand.
 */
#include "common/BuiltinKeys.h"

#include "common/TextUtils.h"
#include "messages/Messages.h"

void replaceBracketed(std::string& text,
                      const std::function<bool(const std::string& name, std::string& value)>& replace)
{
    std::string::size_type pos = 0;
    while (true) {
        const std::string::size_type open = text.find('[', pos);
        if (open == std::string::npos) {
            break;
        }
        const std::string::size_type close = text.find(']', open);
        if (close == std::string::npos) {
            break;
        }
        std::string value;
        if (replace(text.substr(open + 1, close - open - 1), value)) {
            text.replace(open, close - open + 1, value);
            // An empty value at offset 0 would otherwise wrap pos to npos and end the scan early.
            pos = value.empty() ? open : open + value.size() - 1;
        } else {
            // For "[a[LOCALE]" the name offered is "a[LOCALE"; once that is declined, the inner
            // key is passed over too.
            pos = close;
        }
    }
}

void expandBuiltinKeys(std::string& text)
{
    std::string locale = upToFirstDot(Messages::getLocale());
    // The size test comes first, so "ar" is never indexed at its third place.
    if (locale.size() > 3 && locale[2] == '_') {
        locale[2] = '-';
    }
    replaceBracketed(text, [&locale](const std::string& name, std::string& value) {
        if (name != "LOCALE") {
            return false;
        }
        value = locale;
        return true;
    });
}
