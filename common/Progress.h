#ifndef COMMON_PROGRESS_H
#define COMMON_PROGRESS_H

#include <string>

class error;

/// Publishes where the run stands in the shared progress record (see
/// ProgressSegment.h). Holds nothing: create one wherever progress is reported.
/// Progress never fails a run: stage, step, finish and fail log their own
/// failures (level 2) and return.
class Progress {
public:
    /// A working run starts: the record of the run before it (stages, steps,
    /// end marks, error text) gives way to stage 0 (init) of this run, so
    /// that nobody takes the last run's end for this one's. The status
    /// cookie stays, for a status server that may still serve.
    void begin();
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

/// What the record says of a run that e ended: e's description, or the
/// cancel text ("Interrupted by user") when the run was interrupted, whatever
/// the step that noticed the interrupt made of it.
std::string progressFailureText(const error& e);

#endif
