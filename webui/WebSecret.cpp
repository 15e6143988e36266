#include "webui/WebSecret.h"

#include "common/TextUtils.h"
#include "common/error.h"

#include <sys/random.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const secretVariable = "WEB_SECRET";

/// Whether this process took a secret out of its environment.
bool secretTaken = false;

void randomBytes(unsigned char* bytes, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t got = getrandom(bytes + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "getrandom: " << std::strerror(errno);
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string randomLetters(std::size_t count)
{
    // Bytes that would bias the letters are drawn again.
    std::string letters;
    while (letters.size() < count) {
        unsigned char bytes[32];
        randomBytes(bytes, sizeof bytes);
        for (std::size_t i = 0; i < sizeof bytes && letters.size() < count; ++i) {
            if (bytes[i] < 234) {
                letters += static_cast<char>('a' + bytes[i] % 26);
            }
        }
    }
    return letters;
}

std::string randomUuid()
{
    unsigned char bytes[16];
    randomBytes(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

bool constantTimeEquals(const std::string& given, const std::string& expected)
{
    // Every byte of the expected text is looked at whatever the given one holds.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

void makeWebSecret()
{
    // The secret is a login credential: it comes from the kernel's random source.
    setEnv(secretVariable, randomLetters(20));
}

std::string takeWebSecret()
{
    const std::string prefix = std::string(secretVariable) + "=";
    std::string secret;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        // The text itself is overwritten: an entry from the process's start
        // stays readable in its memory (and /proc) after the variable goes.
        char* value = *entry + prefix.size();
        if (secret.empty()) {
            secret = value;
        }
        volatile char* wipe = value;
        while (*wipe != '\0') {
            *wipe++ = '\0';
        }
    }
    ::unsetenv(secretVariable);
    if (!secret.empty()) {
        secretTaken = true;
    }
    return secret;
}

void renewTakenWebSecret()
{
    if (secretTaken) {
        makeWebSecret();
    }
}
