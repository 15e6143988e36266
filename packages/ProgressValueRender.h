#ifndef PACKAGES_PROGRESSVALUERENDER_H
#define PACKAGES_PROGRESSVALUERENDER_H

#include <memory>
#include <string>
#include <vector>

/// Something that draws a progress value; told to look again when one of the
/// values it watches changed.
class ProgressValueObserver {
public:
    virtual ~ProgressValueObserver() = default;
    /// Re-reads the values the observer holds.
    virtual void update() = 0;
};

/// An observable counter: a current count, a total (0 while no bound is
/// known), a text and the observers to tell when they change. Shared through
/// shared pointers between the code that counts and the renderers that draw;
/// a value never keeps its observers alive.
template <class T>
class ProgressValue {
public:
    T current = 0;
    T total = 0;
    std::string text;
    std::vector<std::weak_ptr<ProgressValueObserver>> observers;

    /// Raises an internal error unless lowest <= value and (bound == 0 or value <= bound).
    static void checkRange(T lowest, T value, T bound);

    /// current + 1 with the given text, range-checked against the total; notifies.
    void step(const std::string& newText);
    /// Sets both figures after the range check; notifies.
    void set(T newCurrent, T newTotal);
    /// Tells every live observer, in registration order, unless current, total
    /// and text repeat the last notification made by any value of the process.
    void notify();
    /// Registers the observer unless it is registered already.
    void addObserver(const std::shared_ptr<ProgressValueObserver>& observer);
};

extern template class ProgressValue<unsigned long>;

/// Draws the downloads of a file fetcher: which file of how many, the retry
/// of the attempt, the percentage of bytes and the completion lines.
class DownloadProgressRenderer : public ProgressValueObserver,
                                 public std::enable_shared_from_this<DownloadProgressRenderer> {
public:
    typedef ProgressValue<unsigned long> Value;

    /// The scope of one remote file: opening it steps the file counter,
    /// closing it (on every way out) prints the completion and drops the
    /// counters of the file's download.
    class FileScope {
    public:
        FileScope(const std::shared_ptr<DownloadProgressRenderer>& renderer, const std::string& name);
        ~FileScope();
        FileScope(const FileScope&) = delete;
        FileScope& operator=(const FileScope&) = delete;

        std::shared_ptr<DownloadProgressRenderer> renderer;
        /// Set when the file was found in place and nothing was transferred.
        bool completed = false;
    };

    /// What the last drawn line ended with.
    enum { kindNothing = 0, kindPercentage = 1, kindRetry = 2, kindFinal = 3 };

    /// Replaces the file counter; the renderer watches the new one.
    void attachTotal(const std::shared_ptr<Value>& files);
    /// Watches the counters of one download, replacing those of the previous one.
    void attach(const std::shared_ptr<Value>& bytes, const std::shared_ptr<Value>& attempts);
    void update() override;
    /// Draws the download line; a non-empty final text ends it.
    void update(const std::string& finalText);
    /// The completion lines of one file.
    void finish(bool completed);

    int lastKind = kindNothing;
    /// While set, nothing of the downloads reaches the console.
    bool quiet = false;
    std::shared_ptr<Value> files;
    std::shared_ptr<Value> attempts;
    std::shared_ptr<Value> bytes;

private:
    friend std::shared_ptr<DownloadProgressRenderer> makeDownloadProgressRenderer();
    DownloadProgressRenderer() = default;
};

std::shared_ptr<DownloadProgressRenderer> makeDownloadProgressRenderer();

/// Draws the progress of applying patches from one counter whose text is a
/// format with two places for the current and the total.
class PatchingProgressRenderer : public ProgressValueObserver,
                                 public std::enable_shared_from_this<PatchingProgressRenderer> {
public:
    typedef ProgressValue<unsigned long> Value;

    void attach(const std::shared_ptr<Value>& value);
    void update() override;
    /// Says that every patch was applied, once the last step is done: the
    /// counter reaches its total when the last item starts, which may still fail.
    void finish();

    std::shared_ptr<Value> value;

private:
    friend std::shared_ptr<PatchingProgressRenderer> makePatchingProgressRenderer();
    PatchingProgressRenderer() = default;
};

std::shared_ptr<PatchingProgressRenderer> makePatchingProgressRenderer();

#endif
