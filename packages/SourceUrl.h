#ifndef PACKAGES_SOURCEURL_H
#define PACKAGES_SOURCEURL_H

#include "common/TextUtils.h"  // redactUrlPassword, used wherever a source is shown

#include <string>

/// The installation source as the administrator gave it, normalized into
/// either a local path (absolute when it exists, ending in "/" when it is a
/// directory) or a network URL that ends in "/" unless it names a ".inf3"
/// catalog file. Normalization never fails; it logs the text before and after.
class SourceUrl {
public:
    SourceUrl() = default;
    explicit SourceUrl(const std::string& text);
    /// Stores a new text, normalized like the constructor does.
    SourceUrl& operator=(const std::string& text);

    operator const std::string&() const { return url; }
    const std::string& str() const { return url; }

    /// The normalized location.
    std::string url;

private:
    void normalize(const std::string& text);
};

/// True when the text is not empty and begins with "/": for a normalized
/// location, the test for a local source.
bool isAbsolutePath(const std::string& text);
/// The text up to and including its last "/"; "/" for a text without one.
std::string dirNameOf(const std::string& text);
/// The text after its last "/"; the whole text without one; "" after a final "/".
std::string baseNameOf(const std::string& text);

#endif
