#ifndef WEBUI_WEBSECRET_H
#define WEBUI_WEBSECRET_H

#include <cstddef>
#include <string>

/// Makes the web wizard's one-time login secret, 20 lower-case letters, and
/// puts it into the environment variable WEB_SECRET (overwriting).
void makeWebSecret();

/// count lower-case letters from the kernel's random source, each letter
/// equally likely. Throws `error` when the source fails.
std::string randomLetters(std::size_t count);
/// A random version 4 UUID in its 36-character lower-case form.
std::string randomUuid();
/// Whether two texts are equal, in a time that depends only on their
/// lengths, so that a guess at a credential learns nothing from the timing.
bool constantTimeEquals(const std::string& given, const std::string& expected);

#endif
