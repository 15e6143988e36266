// The extension catalog feed as a download would hand it over.
#include "FuzzSupport.h"

#include "catalog/ExtCatalogFeed.h"
#include "common/error.h"

#include <memory>

namespace {

// Answers each download with the same bytes, whatever the two arguments are, so the feed code
// reads the fuzzer's input without a network.
class GivenFeed : public ExtCatalog::IFeedDownloader {
public:
    explicit GivenFeed(std::string text) : text(std::move(text)) {}
    std::string download(const std::string&, const std::string&) override { return text; }

private:
    std::string text;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    // Only error counts as a normal refusal of a bad feed; any other exception escapes and ends
    // the run as a crash.
    try {
        // The explicit size keeps NUL bytes inside the text, and the input has no terminator to
        // stop at.
        ExtCatalog::Feed(std::make_shared<GivenFeed>(std::string(reinterpret_cast<const char*>(data), size)))
            .load("unix", "1");
    } catch (const error&) {
    }
    return 0;
}
