/*
 * Counts progress and turns it into console and log lines. A counter changes through step or set,
 * which check the range and then notify; notify calls update on the observers still alive, and a
 * renderer re-reads its counters and draws a line. Values refer to renderers weakly while
 * renderers share ownership of values, so the two form no cycle. The record of the last
 * notification belongs to the whole process, and only that record is locked.
 */
#include "packages/ProgressValueRender.h"

#include "common/Log.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"

#include <mutex>

namespace {

/// The last notification of the process, shared by every value: a
/// notification that repeats it draws nothing. Downloads of the web mode may
/// run on two threads at once, so the record is locked.
template <class T>
struct LastNotification {
    std::mutex mutex;
    bool valid = false;
    T current = 0;
    T total = 0;
    std::string text;
};

// A static inside a function template gives one record per counter type, built on first use.
template <class T>
LastNotification<T>& lastNotification()
{
    static LastNotification<T> last;
    return last;
}

std::string number(unsigned long value)
{
    return std::to_string(value);
}

/// An ordinary line with nothing on it, which ends a redrawn console line.
void emptyLine(Log::level_t level)
{
    Log::Line line(level);
}

}  // namespace

template <class T>
void ProgressValue<T>::checkRange(T lowest, T value, T bound)
{
    if (value < lowest || (bound != 0 && value > bound)) {
        throw internalError("ProgressValueRender", 101);
    }
}

template <class T>
void ProgressValue<T>::step(const std::string& newText)
{
    // Checked before any change, so a failing step leaves the counter as it was: at 3 of 3 the
    // check sees 4 > 3 and throws.
    checkRange(0, current + 1, total);
    ++current;
    text = newText;
    notify();
}

template <class T>
void ProgressValue<T>::set(T newCurrent, T newTotal)
{
    // The new count is checked against the new total, so both figures can move together; the text
    // stays.
    checkRange(0, newCurrent, newTotal);
    current = newCurrent;
    total = newTotal;
    notify();
}

template <class T>
void ProgressValue<T>::notify()
{
    LastNotification<T>& last = lastNotification<T>();
    {
        // The lock ends with this block: observers draw outside it and may notify again without
        // blocking on the mutex.
        std::lock_guard<std::mutex> guard(last.mutex);
        if (last.valid && last.current == current && last.total == total && last.text == text) {
            return;
        }
    }
    // Observers may change the value list while they draw; walk a copy.
    const std::vector<std::weak_ptr<ProgressValueObserver>> snapshot = observers;
    for (const std::weak_ptr<ProgressValueObserver>& weak : snapshot) {
        if (std::shared_ptr<ProgressValueObserver> observer = weak.lock()) {
            observer->update();
        }
    }
    // Recorded only after the drawing, so when an observer throws, the same figures are not taken
    // for a repeat next time.
    std::lock_guard<std::mutex> guard(last.mutex);
    last.valid = true;
    last.current = current;
    last.total = total;
    last.text = text;
}

template <class T>
void ProgressValue<T>::addObserver(const std::shared_ptr<ProgressValueObserver>& observer)
{
    for (const std::weak_ptr<ProgressValueObserver>& weak : observers) {
        // Neither side ordering before the other means the same owner; this needs no lock on the
        // weak pointer.
        if (!weak.owner_before(observer) && !observer.owner_before(weak)) {
            return;
        }
    }
    observers.push_back(observer);
}

// The member definitions live in this source, so this line supplies the code that the header's
// extern declaration refers to.
template class ProgressValue<unsigned long>;

std::shared_ptr<DownloadProgressRenderer> makeDownloadProgressRenderer()
{
    // The constructor is private to the class and this friend, so make_shared could not call it.
    std::shared_ptr<DownloadProgressRenderer> renderer(new DownloadProgressRenderer());
    renderer->files = std::make_shared<DownloadProgressRenderer::Value>();
    renderer->files->addObserver(renderer);
    return renderer;
}

void DownloadProgressRenderer::attachTotal(const std::shared_ptr<Value>& value)
{
    files = value;
    if (files) {
        files->addObserver(shared_from_this());
    }
    update(std::string());
}

void DownloadProgressRenderer::attach(const std::shared_ptr<Value>& byteCounter,
                                      const std::shared_ptr<Value>& attemptCounter)
{
    bytes = byteCounter;
    attempts = attemptCounter;
    attempts->addObserver(shared_from_this());
    bytes->addObserver(shared_from_this());
    update(std::string());
}

void DownloadProgressRenderer::update()
{
    update(std::string());
}

// The ending is chosen by priority: the final text, then the text of the attempt, then the
// percentage of bytes.
void DownloadProgressRenderer::update(const std::string& finalText)
{
    if (!files) {
        throw internalError("ProgressValueRender", 61);
    }
    std::string line = Messages::getMessage("download_file");
    if (files->total != 0) {
        line += formatMessage("download_total_progress", {number(files->current), number(files->total)});
    }
    line += files->text;
    if (attempts && attempts->current != 0) {
        line += formatMessage("download_retry_progress", {number(attempts->current), number(attempts->total)});
    }
    line += ": ";

    const int before = lastKind;
    if (!finalText.empty()) {
        line += finalText;
        lastKind = kindFinal;
    } else if (attempts && !attempts->text.empty()) {
        line += attempts->text;
        lastKind = kindRetry;
    } else if (!bytes) {
        // No download is attached yet, so nothing is drawn and lastKind keeps its value.
        return;
    } else {
        unsigned long percentage = 0;
        if (bytes->current != 0 && bytes->total != 0) {
            // The fraction is cut off: 999 of 1000 bytes gives 99. An unknown total skips the
            // division and shows 0%.
            percentage = static_cast<unsigned long>(100.0 * static_cast<double>(bytes->current) /
                                                    static_cast<double>(bytes->total));
        }
        if (percentage == 100) {
            line += "100% " + Messages::getMessage("download_done");
            lastKind = kindFinal;
        } else {
            line += number(percentage) + "%";
            lastKind = kindPercentage;
        }
    }

    if (!quiet) {
        Log::Line(Log::notice, Log::transient) << line;
    }
    if (lastKind != before) {
        // The log keeps one line per change of kind, not one per percentage.
        Log::Line((Log::consoleRedrawable() || quiet) ? Log::warning : Log::notice) << line;
    }
}

void DownloadProgressRenderer::finish(bool completed)
{
    if (completed) {
        update(Messages::getMessage("download_completed"));
    }
    if (quiet) {
        // Reset so that the next file's first line counts as a change of kind and reaches the log.
        lastKind = kindNothing;
        return;
    }
    if (!files || files->total == 0) {
        if (Log::consoleRedrawable()) {
            emptyLine(Log::notice);
        }
    } else if (lastKind == kindFinal && files->current == files->total) {
        // Reached only when the last file ended with a final line, for example file 3 of 3.
        Log::Line(Log::notice, Log::progress) << Messages::getMessage("download_all_done");
        emptyLine(Log::notice);
    }
    lastKind = kindNothing;
}

DownloadProgressRenderer::FileScope::FileScope(const std::shared_ptr<DownloadProgressRenderer>& owner,
                                               const std::string& name)
    : renderer(owner)
{
    // A throw here means the destructor never runs, which is why it can use renderer without a
    // null check.
    if (!renderer || !renderer->files) {
        throw internalError("ProgressValueRender", 14);
    }
    renderer->files->step(name);
}

DownloadProgressRenderer::FileScope::~FileScope()
{
    try {
        // Destructors are noexcept by default, so an exception leaving this one would terminate
        // the process.
        renderer->finish(completed);
    } catch (...) {
        // Drawing never ends a download, least of all while an error unwinds.
    }
    // Dropped after finish has drawn. With both gone, the next file's step draws nothing until
    // attach brings new counters.
    renderer->bytes.reset();
    renderer->attempts.reset();
}

std::shared_ptr<PatchingProgressRenderer> makePatchingProgressRenderer()
{
    return std::shared_ptr<PatchingProgressRenderer>(new PatchingProgressRenderer());
}

void PatchingProgressRenderer::attach(const std::shared_ptr<Value>& newValue)
{
    value = newValue;
    value->addObserver(shared_from_this());
    update();
}

void PatchingProgressRenderer::update()
{
    if (!value || value->text.empty()) {
        return;
    }
    Log::Line(Log::notice, Log::progress) << formatText(value->text, {number(value->current), number(value->total)});
}

void PatchingProgressRenderer::finish()
{
    // A total of zero means nothing was counted, so 0 of 0 does not report success.
    if (value && value->total != 0 && value->current == value->total) {
        Log::Line(Log::notice, Log::progress) << Messages::getMessage("mu_all_done");
        emptyLine(Log::notice);
    }
}
