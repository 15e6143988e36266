#ifndef COMMON_PROGRESS_H
#define COMMON_PROGRESS_H

#include <string>

/// Publishes where the run stands in the shared progress record (see
/// ProgressSegment.h). Holds nothing: create one wherever progress is reported.
/// Progress never fails a run: stage, step, finish and fail log their own
/// failures (level 2) and return.
class Progress {
public:
    /// Starts stage 0 to 4 (init, prep, resolv, download, inst) with the
    /// announced number of steps; clears the step and the end marks.
    void stage(unsigned stage, int steps);
    /// Advances to the next step; the step count grows when more steps are made than announced.
    void step(const std::string& id, const std::string& title);
    /// Marks the run as ended successfully.
    void finish();
    /// Marks the run as ended with the error described by text.
    void fail(const std::string& text);
    /// Stores the cookie that status requests must quote. Raises what the access raises.
    void setProgressCookie(const std::string& cookie);
};

#endif
