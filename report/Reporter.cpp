#include "report/Reporter.h"

#include "common/ConsoleLayout.h"
#include "common/ConsoleText.h"
#include "common/OutputMode.h"
#include "common/TextUtils.h"

#include <tinyxml.h>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>

Reporter::Reporter(int status, const char* message) : reportStatus(status), reportMessage(message ? message : "") {}

Reporter::Reporter(int status, const std::string& message, const char* errorClass)
    : reportStatus(status), reportMessage(message), reportClass(errorClass ? errorClass : "")
{
}

Reporter::~Reporter() = default;

std::ostream& Reporter::put(std::ostream& os) const
{
    // The console shows catalog texts as plain text; the XML document keeps
    // the message as it is.
    const std::string shown = consoleText(reportMessage);
    if (xmlOutput) {
        if (reportStatus == failed) {
            std::cerr << "ERROR: " << shown << std::endl;
        }
        return putXml(os, nullptr);
    }
    // On a terminal the report is laid out to its width, as the wizard's
    // pages are: the terminal itself would break a long line, such as the
    // command line of a run that holds the lock, inside an address.
    // Standard error stays as it is: another thread may be writing to it.
    std::ostringstream unused;
    std::unique_ptr<ConsoleLayout> layout;
    if (&os == &std::cout && ::isatty(STDOUT_FILENO) && !ConsoleLayout::inForce()) {
        const int width = terminalColumns();
        if (width > 0) {
            layout.reset(new ConsoleLayout(std::cout, unused, static_cast<std::size_t>(width)));
        }
    }
    switch (reportStatus) {
    case failed: os << "\nERROR: " << shown; break;
    case busy: os << "\nBUSY: " << shown; break;
    default: os << "\n" << shown; break;
    }
    os << std::endl;
    return os;
}

std::ostream& Reporter::putXml(std::ostream& os, const TiXmlNode* child) const
{
    static const char* const words[] = {"ok", "error", "busy"};
    const char* word = reportStatus >= 0 && reportStatus <= 2 ? words[reportStatus] : "error";

    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = new TiXmlElement("morvane");
    root->SetAttribute("status", statusPrefix + word);
    if (!reportMessage.empty()) {
        root->SetAttribute("error_message", reportMessage);
        if (!reportClass.empty()) {
            root->SetAttribute("error_class", reportClass);
        }
    }
    if (child) {
        root->InsertEndChild(*child);
    }
    doc.LinkEndChild(root);
    os << doc << std::endl;
    return os;
}
