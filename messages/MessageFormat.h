#ifndef MESSAGES_MESSAGEFORMAT_H
#define MESSAGES_MESSAGEFORMAT_H

#include <initializer_list>
#include <string>
#include <vector>

/// The catalog text of key with its placeholders ("%s", "%1%" ...) filled by
/// the values in order. Never throws over the placeholders: surplus values are
/// dropped, missing ones leave their placeholder empty, and a text the
/// formatter cannot parse (a stray "%" in a translation) comes back unchanged,
/// so that a message can never hide the failure it reports.
std::string formatMessage(const char* key, std::initializer_list<std::string> values = {});
std::string formatMessage(const char* key, const std::vector<std::string>& values);

/// The same for a text at hand (one a caller passes on, or a catalog text
/// that was fetched earlier).
std::string formatText(const std::string& text, std::initializer_list<std::string> values = {});
std::string formatText(const std::string& text, const std::vector<std::string>& values);

#endif
