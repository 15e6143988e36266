#ifndef WEBUI_SECRETREDACTION_H
#define WEBUI_SECRETREDACTION_H

#include <string>

class TiXmlNode;

/// The web wizard's debug lines print every request and answer. The log file
/// is readable by more people than the administrator, so these forms write
/// "***" in place of every secret the documents carry: each `password`
/// attribute, each `session_id` attribute, the `value` and `default` of
/// `setting` elements of type "password", and every `value` of a `setting`
/// in a request (the parameter values the administrator entered), and the
/// password of every address's user part ("http://user:***@host/").

/// The node printed compactly (no indentation, no line breaks), with the secrets hidden.
std::string printForLog(const TiXmlNode& node);

/// A request or answer text as printForLog prints its document; a text that
/// does not parse keeps only its bytes outside every quoted attribute value
/// of a secret's name.
std::string redactForLog(const std::string& text);

#endif
