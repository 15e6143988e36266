#ifndef CATALOG_CATALOGTEXT_H
#define CATALOG_CATALOGTEXT_H

#include <initializer_list>
#include <string>

/// The message catalog's text of key with its "%s" placeholders filled by the
/// values in order. A translation whose placeholders do not fit the values
/// must not turn a catalog failure into a formatting crash: surplus values are
/// dropped and missing ones leave their placeholder empty.
std::string catalogText(const char* key, std::initializer_list<std::string> values = {});

#endif
