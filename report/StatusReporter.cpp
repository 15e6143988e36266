#include "report/StatusReporter.h"

#include "common/OutputMode.h"
#include "common/ProgressSegment.h"
#include "report/StatusServer.h"

#include <tinyxml.h>

#include <cstring>
#include <ostream>
#include <string>

StatusReporter::~StatusReporter() = default;

std::ostream& StatusReporter::put(std::ostream& os) const
{
    ProgressSegment segment;
    ProgressRecord record = segment.record();
    // Asked again under the record's lock: a run that takes the installer's
    // lock from now on writes its own record only after this read.
    if (lockFree && !record.finished && record.stage_id[0] != '\0' && Lock::test(Lock::runSlot) == 0) {
        const std::string text = "the last run ended without finishing.";
        record.finished = true;
        record.failed = true;
        ProgressSegment::copyBounded(record.error_text, sizeof record.error_text, text.data(), text.size());
    }
    if (record.finished) {
        stopStatusServer();
    }
    if (xmlOutput) {
        std::unique_ptr<TiXmlElement> progress = buildProgressElement(record);
        return putXml(os, progress.get());
    }
    auto text = [](const char* field, std::size_t size) { return std::string(field, ::strnlen(field, size)); };
    Reporter::put(os);
    os << "\n";
    if (record.finished) {
        if (record.failed) {
            os << "Morvane failed: " << text(record.error_text, sizeof(record.error_text)) << "\n";
        } else {
            os << "Morvane finished. \n";
        }
        os << "\n";
    }
    if (record.stage != 0) {
        os << "Overall progress: " << record.stage << "/" << record.stage_n << ": - "
           << text(record.stage_title, sizeof(record.stage_title)) << "\n";
        os << "Current step: " << record.step << "/" << record.step_n << ": - "
           << text(record.step_title, sizeof(record.step_title)) << "\n";
    }
    os.flush();
    return os;
}
