/*
 * Answers a status query from the progress record, as text or XML. An abandoned run is settled
 * first, then the record is read once and printed. A finished record also stops the status server.
 */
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
    // The verdict stays in the record: the status server this query stops,
    // and every later query, tell the same.
    if (lockFree) {
        segment.settleAbandonedRun();
    }
    // Copied after settling, so the copy holds the verdict and the whole report shows one state.
    const ProgressRecord record = segment.record();
    if (record.finished) {
        stopStatusServer();
    }
    if (xmlOutput) {
        std::unique_ptr<TiXmlElement> progress = buildProgressElement(record);
        return putXml(os, progress.get());
    }
    // A field that fills its array has no terminating zero, so its size bounds the read.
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
    // Stage 0 prints neither line; stage 2 of 5 gives "Overall progress: 2/5: - " and the title.
    if (record.stage != 0) {
        os << "Overall progress: " << record.stage << "/" << record.stage_n << ": - "
           << text(record.stage_title, sizeof(record.stage_title)) << "\n";
        os << "Current step: " << record.step << "/" << record.step_n << ": - "
           << text(record.step_title, sizeof(record.step_title)) << "\n";
    }
    os.flush();
    return os;
}
