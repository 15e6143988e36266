/*
 * Writes a run's position into the shared progress record, with one short locked access per call.
 * Each Progress method builds a ProgressSegment, which holds the progress lock until it goes out
 * of scope. begin() wipes the last run's data, stage() resets the step fields, step() counts on
 * from there, and finish() or fail() sets the end marks. Catalog texts are fetched before the lock
 * is taken.
 */
#include "common/Progress.h"

#include "common/Log.h"
#include "common/ProgressSegment.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/Messages.h"

#include <cstddef>
#include <cstring>

namespace {

struct StageName {
    const char* id;
    const char* titleKey;
};

const StageName stages[] = {{"init", "progress_stage_init"},
                            {"prep", "progress_stage_prep"},
                            {"resolv", "progress_stage_resolv"},
                            {"download", "progress_stage_download"},
                            {"inst", "install_start"}};

// Also the last index of stages and the value published as stage_n, so it must change together
// with the table.
constexpr unsigned lastStage = 4;

// The field size comes from the array type: an 80-byte stage_id keeps at most 79 characters and
// the closing NUL.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text)
{
    ProgressSegment::copyBounded(field, N, text.data(), text.size());
}

}  // namespace

void Progress::begin()
{
    try {
        const std::string title = Messages::getMessage(stages[0].titleKey);
        ProgressSegment segment;
        ProgressRecord& record = segment.record();
        // Everything before the cookie belongs to the run.
        std::memset(&record, 0, offsetof(ProgressRecord, cookie));
        record.stage_n = lastStage;
        // settleAbandonedRun() leaves an unfinished record alone while stage_id is empty, so this
        // text is what marks a run as begun.
        copyText(record.stage_id, stages[0].id);
        copyText(record.stage_title, title);
    } catch (...) {
        Log::Line(Log::info) << "Progress::begin() was interrupted by exception";
    }
}

void Progress::stage(unsigned stage, int steps)
{
    try {
        std::string title;
        std::string logged;
        if (stage <= lastStage) {
            title = Messages::getMessage(stages[stage].titleKey);
        }
        unsigned stageCount;
        unsigned stepCount;
        {
            ProgressSegment segment;
            ProgressRecord& record = segment.record();
            record.stage = stage;
            record.stage_n = lastStage;
            record.finished = false;
            record.failed = false;
            record.step = 0;
            record.step_n = static_cast<std::uint32_t>(steps);
            record.step_id[0] = '\0';
            record.step_title[0] = '\0';
            // A number above 4 is still stored, but the id and title already in the record stay.
            if (stage <= lastStage) {
                copyText(record.stage_id, stages[stage].id);
                copyText(record.stage_title, title);
            }
            stageCount = record.stage_n;
            stepCount = record.step_n;
            // Copied out while the lock is held; the bound keeps the read inside the field even if
            // it holds no NUL.
            logged.assign(record.stage_title, ::strnlen(record.stage_title, sizeof record.stage_title));
        }
        Log::Line(Log::debug) << "Progress::stage: --- " << stage << "/" << stageCount << " (" << stepCount
                              << " steps) " << logged;
    } catch (...) {
        Log::Line(Log::info) << "Progress::stage() was interrupted by exception";
    }
}

void Progress::step(const std::string& id, const std::string& title)
{
    try {
        unsigned stepNumber;
        unsigned stepCount;
        {
            ProgressSegment segment;
            ProgressRecord& record = segment.record();
            record.step += 1;
            // With 2 steps announced, the third call makes step 3 and raises step_n from 2 to 3,
            // so the log shows 3/3.
            if (record.step_n < record.step) {
                record.step_n = record.step;
            }
            copyText(record.step_id, id);
            copyText(record.step_title, title);
            stepNumber = record.step;
            stepCount = record.step_n;
        }
        Log::Line(Log::debug) << "Progress::step: " << stepNumber << "/" << stepCount << " " << title;
    } catch (...) {
        Log::Line(Log::info) << "Progress::step() was interrupted by exception";
    }
}

void Progress::finish()
{
    try {
        ProgressSegment segment;
        segment.record().finished = true;
        // error_text keeps its content here, so readers must look at failed before using it.
        segment.record().failed = false;
    } catch (...) {
        Log::Line(Log::info) << "Progress::finish() was interrupted by exception";
    }
}

void Progress::fail(const std::string& text)
{
    try {
        ProgressSegment segment;
        ProgressRecord& record = segment.record();
        record.finished = true;
        record.failed = true;
        copyText(record.error_text, text);
    } catch (...) {
        Log::Line(Log::info) << "Progress::fail() was interrupted by exception";
    }
}

void Progress::setProgressCookie(const std::string& cookie)
{
    ProgressSegment segment;
    copyText(segment.record().cookie, cookie);
}

std::string progressFailureText(const error& e)
{
    // The interrupt is tested first, so e's own description is dropped whenever wasTerminated()
    // holds.
    return wasTerminated() ? Messages::getMessage("user_canceled") : describeError(e);
}
