#ifndef COMMON_PROGRESSSEGMENT_H
#define COMMON_PROGRESSSEGMENT_H

#include "common/Lock.h"

#include <cstdint>

/// Where a working run stands, as other processes (the status server, the
/// status query) read it from System V shared memory. Fixed layout in host
/// byte order; every text is NUL-terminated within its field.
///
///   offset  size  field
///        0     4  stage        current stage, 0 to 4
///        4     4  stage_n      always 4, the last stage
///        8    80  stage_id     init, prep, resolv, download, inst
///       88  4096  stage_title  the stage's catalog text
///     4184     4  step         current step from 1; 0 when a stage starts
///     4188     4  step_n       steps of the stage (grows with the steps made)
///     4192    80  step_id
///     4272  4096  step_title
///     8368     1  finished     1 once the run has ended
///     8369     1  failed       1 when it ended with an error
///     8370  8096  error_text   the description of that error
///    16466  4096  cookie       the status cookie requests must quote; empty for none
///    20562     2  padding      (record size 20564)
struct ProgressRecord {
    std::uint32_t stage;
    std::uint32_t stage_n;
    char stage_id[80];
    char stage_title[4096];
    std::uint32_t step;
    std::uint32_t step_n;
    char step_id[80];
    char step_title[4096];
    bool finished;
    bool failed;
    char error_text[8096];
    char cookie[4096];
    char padding[2];
};

/// One access to the progress record: holds Lock::progressSlot (waiting for
/// it) and attaches the shared segment for its lifetime. When the segment cannot be
/// had, it logs why and hands out the process's private record instead, which
/// no other process sees.
class ProgressSegment : public Lock {
public:
    /// Raises error (classSystem, repeatNoAdvice, stateStable, supportMaybe)
    /// when the segment exists but cannot be attached.
    ProgressSegment();
    ProgressSegment(const ProgressSegment&) = delete;
    ProgressSegment& operator=(const ProgressSegment&) = delete;
    /// Detaches (a failure is logged) and releases Lock::progressSlot.
    ~ProgressSegment() noexcept(false) override;

    /// The record to read or write while this guard lives.
    ProgressRecord& record() { return *current; }
    /// Whether the shared segment (not the private record) is in use.
    bool shared() const { return attached; }
    /// Asks the system to remove the segment once the last process has detached it.
    void markForRemoval();
    /// A record of a run that began but never marked its end, while no run
    /// holds the installer's lock, tells of a run that was killed or lost
    /// its machine: marks it finished and failed with abandonedRunText, so
    /// that every reader is told so until a new run begins. True when the
    /// record tells of such a run, marked now or before.
    bool settleAbandonedRun();
    /// The error text of a run that ended without marking its end.
    static const char* const abandonedRunText;

    /// Copies at most size - 1 bytes of text (up to a NUL in it) into a field and terminates it.
    static void copyBounded(char* field, std::size_t size, const char* text, std::size_t length);

private:
    int segmentId;
    bool attached;
    ProgressRecord* current;
};

#endif
