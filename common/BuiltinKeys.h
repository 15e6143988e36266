#ifndef COMMON_BUILTINKEYS_H
#define COMMON_BUILTINKEYS_H

#include <functional>
#include <string>

/// Replaces the built-in keys written between "[" and "]" in text; the only
/// one is LOCALE, the catalog's locale name up to its first "." with a "_"
/// in third place made "-" ("en_US.UTF-8" gives "en-US", "ar" stays "ar").
/// Every other bracketed text stays as it is.
void expandBuiltinKeys(std::string& text);

/// Offers each bracketed name of text, left to right, to replace; when it
/// gives a value, the reference with its brackets becomes that value and the
/// search goes on at the value's last character (where the reference stood
/// when the value is empty); otherwise after the reference's "]". A "["
/// without a later "]" ends the search.
void replaceBracketed(std::string& text,
                      const std::function<bool(const std::string& name, std::string& value)>& replace);

#endif
