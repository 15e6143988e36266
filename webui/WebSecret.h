#ifndef WEBUI_WEBSECRET_H
#define WEBUI_WEBSECRET_H

#include <cstddef>
#include <string>

/// Makes the web wizard's one-time login secret, 20 lower-case letters, and
/// puts it into the environment variable WEB_SECRET (overwriting).
void makeWebSecret();

/// Takes the secret out of the environment: answers the value of WEB_SECRET
/// ("" when it is unset) and removes the variable, its text wiped where the
/// process keeps it, so that no command this process starts inherits it and
/// a build that replaces the process cannot take it for unused.
std::string takeWebSecret();
/// For the build that is about to replace this process: when the process
/// took a secret, WEB_SECRET gets a fresh one that nobody was told. The new
/// build still knows that the service mode started it, and no secret anyone
/// knows logs in again.
void renewTakenWebSecret();

/// count lower-case letters from the kernel's random source, each letter
/// equally likely. Throws `error` when the source fails.
std::string randomLetters(std::size_t count);
/// A random version 4 UUID in its 36-character lower-case form.
std::string randomUuid();
/// Whether two texts are equal, in a time that depends only on their
/// lengths, so that a guess at a credential learns nothing from the timing.
bool constantTimeEquals(const std::string& given, const std::string& expected);

#endif
