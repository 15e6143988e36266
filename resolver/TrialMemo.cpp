#include "resolver/TrialMemo.h"

#include <utility>

TrialMemo::Key::Key(std::vector<std::uintptr_t> keyWords) : words(std::move(keyWords)), hash(14695981039346656037ull)
{
    // FNV-1a, one step per word.
    for (std::uintptr_t word : words) {
        hash = (hash ^ static_cast<std::uint64_t>(word)) * 1099511628211ull;
        hash ^= hash >> 29;
    }
}

TrialMemo::Scope::Scope(TrialMemo& owner) : memo(owner)
{
    memo.push();
}

TrialMemo::Scope::~Scope()
{
    if (open) {
        memo.pop(false);
    }
}

std::shared_ptr<const TrialMemo::Recording> TrialMemo::Scope::finish()
{
    open = false;
    return memo.pop(true);
}

TrialMemo::TrialMemo(std::vector<ReportSet> sets) : reportSets(std::move(sets)) {}

TrialMemo::~TrialMemo()
{
    while (!stack.empty()) {
        pop(false);
    }
}

void TrialMemo::checkLogSettings()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    const std::vector<long> now = {Log::consoleLevel,
                                   Log::fileLevel,
                                   Log::bufferLevel,
                                   Log::capture ? Log::captureLevel : -1000,
                                   Log::stream ? 1 : 0,
                                   static_cast<long>(reinterpret_cast<std::uintptr_t>(Log::console))};
    if (now != logSettings) {
        logSettings = now;
        trials.clear();
        cascades.clear();
        storedBytes = 0;
    }
}

void TrialMemo::push()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (stack.empty()) {
        savedRecorder = Log::recorder;
        Log::recorder = this;
    }
    Frame frame;
    frame.recording = std::make_shared<Recording>();
    frame.baseDepth = Log::depth;
    stack.push_back(std::move(frame));
}

std::shared_ptr<const TrialMemo::Recording> TrialMemo::pop(bool finished)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    Frame frame = std::move(stack.back());
    stack.pop_back();
    if (stack.empty()) {
        Log::recorder = savedRecorder;
        savedRecorder = nullptr;
    }
    const bool usable = finished && frame.usable;
    if (!stack.empty()) {
        Frame& outer = stack.back();
        if (!usable) {
            outer.usable = false;
        } else {
            Recording::Item item;
            item.kind = Recording::Item::nested;
            item.depth = frame.baseDepth - outer.baseDepth;
            item.recording = frame.recording;
            outer.recording->bytes += frame.recording->bytes;
            outer.recording->items.push_back(std::move(item));
        }
    }
    return usable ? frame.recording : nullptr;
}

void TrialMemo::line(int level, int mode, int depth, const char* text, std::size_t size)
{
    Frame& frame = stack.back();
    Recording::Item item;
    item.level = level;
    item.mode = mode;
    item.depth = depth - frame.baseDepth;
    item.text.assign(text, size);
    frame.recording->bytes += size + sizeof item;
    frame.recording->items.push_back(std::move(item));
}

void TrialMemo::unrepeatable()
{
    for (Frame& frame : stack) {
        frame.usable = false;
    }
}

bool TrialMemo::reportOnce(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency,
                           int lineLevel)
{
    const bool fresh = reportSets[static_cast<std::size_t>(set)](name, dependency);
    if (!stack.empty()) {
        Frame& frame = stack.back();
        Recording::Item item;
        item.kind = Recording::Item::gate;
        item.set = set;
        item.name = name;
        item.dependency = dependency;
        {
            std::lock_guard<std::recursive_mutex> guard(Log::mutex);
            item.lineFollows = fresh && Log::wants(lineLevel);
        }
        frame.recording->bytes += name.size() + sizeof item;
        frame.recording->items.push_back(std::move(item));
    }
    return fresh;
}

void TrialMemo::repeat(const std::shared_ptr<const Recording>& recording)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // The lines go out again without reaching the recordings under way,
    // which take the whole as one item instead.
    Log::Recorder* installed = Log::recorder;
    Log::recorder = nullptr;
    try {
        write(*recording, Log::depth);
    } catch (...) {
        Log::recorder = installed;
        throw;
    }
    Log::recorder = installed;
    if (!stack.empty()) {
        Frame& frame = stack.back();
        Recording::Item item;
        item.kind = Recording::Item::nested;
        item.depth = Log::depth - frame.baseDepth;
        item.recording = recording;
        frame.recording->bytes += sizeof item;
        frame.recording->items.push_back(std::move(item));
    }
}

void TrialMemo::write(const Recording& recording, int baseDepth)
{
    bool skipNext = false;
    for (const Recording::Item& item : recording.items) {
        switch (item.kind) {
        case Recording::Item::line:
            if (!skipNext) {
                Log::repeat(item.level, item.mode, baseDepth + item.depth, item.text);
            }
            skipNext = false;
            break;
        case Recording::Item::gate: {
            const bool fresh = reportSets[static_cast<std::size_t>(item.set)](item.name, item.dependency);
            skipNext = item.lineFollows && !fresh;
            break;
        }
        case Recording::Item::nested:
            write(*item.recording, baseDepth + item.depth);
            skipNext = false;
            break;
        }
    }
}
