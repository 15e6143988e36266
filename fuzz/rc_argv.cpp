// The settings a run reads from its user: up to the first NUL, the lines of an
// rc file or component options file (one syntax, read by parseRcLine, then
// the value parsers the keys use); after it, NUL-separated command-line
// arguments built into Options by both grammars.
#include "FuzzSupport.h"

#include "common/error.h"
#include "driver/ArgumentMask.h"
#include "driver/Options.h"
#include "driver/RcFile.h"

#include <boost/program_options/errors.hpp>

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string::size_type nul = text.find('\0');

    std::istringstream lines(text.substr(0, nul));
    try {
        std::string name;
        std::string value;
        while (parseRcLine(lines, name, value, nullptr)) {
            try {
                parseBool(name, value);
            } catch (const error&) {
            }
            try {
                parseRetryCount(value,
                                error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                                    << "bad count");
            } catch (const error&) {
            }
        }
    } catch (const error&) {
    }

    if (nul == std::string::npos) {
        return 0;
    }
    std::vector<std::string> words = {"morvane"};
    std::string::size_type start = nul + 1;
    while (start <= text.size() && words.size() < 64) {
        const std::string::size_type end = std::min(text.find('\0', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    maskedArguments(static_cast<int>(words.size()), argv.data());
    try {
        Options options(static_cast<int>(words.size()), argv.data());
    } catch (const error&) {
    } catch (const boost::program_options::error&) {
    }
    return 0;
}
