#include "report/ReportError.h"

#include "common/Log.h"

#include <sstream>

namespace {

std::ostringstream& collected()
{
    static std::ostringstream text;
    return text;
}

}  // namespace

void ReportError::Stream::put(const std::string& text)
{
    if (level >= 0) {
        Log::Line(level, Log::raw).writeRaw(text.data(), static_cast<int>(text.size()));
    }
    if (!text.empty()) {
        collected() << text;
    }
}

ReportError::Stream& ReportError::Stream::operator<<(const std::string& text)
{
    put(text);
    return *this;
}

ReportError::Stream& ReportError::Stream::operator<<(const char* text)
{
    put(text != nullptr ? std::string(text) : std::string());
    return *this;
}

ReportError::Stream& ReportError::Stream::operator<<(std::ostream& (*manipulator)(std::ostream&))
{
    std::ostringstream os;
    manipulator(os);
    put(os.str());
    return *this;
}

std::string ReportError::collectedText()
{
    return collected().str();
}
