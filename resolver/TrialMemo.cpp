/*
 * Keeps the results of trials and spreadings so that they can be used again instead of run again.
 * A Scope opens a frame on a stack; while a frame is open the memo is the log's recorder. The
 * innermost frame, unless it is a trial, records the lines, while trial frames gather what was
 * asked of the list they were handed. Closed frames yield recordings and reads, which store()
 * files under a key's hash. A later lookup compares the full key and, for trials, puts the stored
 * questions to the present list; repeat() writes recorded lines again.
 */
#include "resolver/TrialMemo.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

TrialMemo::Key::Key(std::vector<std::uintptr_t> keyWords) : words(std::move(keyWords)), hash(14695981039346656037ull)
{
    // FNV-1a, one step per word.
    for (std::uintptr_t word : words) {
        hash = (hash ^ static_cast<std::uint64_t>(word)) * 1099511628211ull;
        // The multiplication carries differences only towards the high bits; this fold brings them
        // back down, so that the low bits depend on whole words.
        hash ^= hash >> 29;
    }
}

TrialMemo::Scope::Scope(TrialMemo& owner) : memo(owner)
{
    memo.push(Frame());
}

TrialMemo::Scope::Scope(TrialMemo& owner, std::size_t prefix) : memo(owner)
{
    Frame frame;
    frame.trial = true;
    frame.prefix = prefix;
    memo.push(std::move(frame));
}

TrialMemo::Scope::~Scope()
{
    // A scope left without finish(), as by an exception, still takes its frame off, and as
    // unfinished, so nothing around it is taken for complete.
    if (open) {
        memo.pop(false);
    }
}

std::shared_ptr<const TrialMemo::Recording> TrialMemo::Scope::finish(Reads* reads, bool* whole)
{
    // Cleared first, so that the destructor does not pop a second frame. A null result means that
    // the recording must not be reused. When whole comes back true the reads are not a full
    // account, and the caller has to write down the list itself, as rememberedTrial() does.
    open = false;
    Frame frame = memo.pop(true);
    if (reads) {
        *reads = std::move(frame.reads);
    }
    if (whole) {
        *whole = frame.whole;
    }
    return frame.usable ? std::move(frame.recording) : nullptr;
}

std::uint64_t TrialMemo::stepsNumbered = 0;

// A set is known by its position here, and recorded gates keep that number, so the order must
// match the numbers passed to reportOnce().
TrialMemo::TrialMemo(std::vector<ReportSet> sets) : reportSets(std::move(sets)) {}

std::uint64_t TrialMemo::numberStep()
{
    // The counter is shared by all memos, so a number names one step across them; the first is 1.
    return ++stepsNumbered;
}

TrialMemo::~TrialMemo()
{
    while (!stack.empty()) {
        pop(false);
    }
}

void TrialMemo::checkLogSettings()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    const std::array<long, 6> now = {Log::consoleLevel,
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

void TrialMemo::push(Frame frame)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (stack.empty()) {
        // Only the outermost frame swaps the recorder, and pop() puts the old one back when the
        // last frame goes.
        savedRecorder = Log::recorder;
        Log::recorder = this;
    }
    frame.recording = std::make_shared<Recording>();
    // Depths are recorded relative to this one, so that the lines can be written again at another
    // nesting.
    frame.baseDepth = Log::depth;
    trialFrames += frame.trial ? 1 : 0;
    stack.push_back(std::move(frame));
}

TrialMemo::Frame TrialMemo::pop(bool finished)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    Frame frame = std::move(stack.back());
    stack.pop_back();
    trialFrames -= frame.trial ? 1 : 0;
    if (stack.empty()) {
        Log::recorder = savedRecorder;
        savedRecorder = nullptr;
    }
    frame.usable = finished && frame.usable;
    if (!stack.empty()) {
        Frame& outer = stack.back();
        // An unusable frame spoils the one around it, which in turn spoils the next when it is
        // popped. A usable frame directly inside a trial leaves nothing behind, as trials keep no
        // lines.
        if (!frame.usable || (frame.trial && !outer.trial)) {
            // A spreading that ran a trial could not write its lines again.
            outer.usable = false;
        } else if (!outer.trial) {
            // The outer recording keeps the inner one alive, so it also bears its size. For the
            // depth: an outer frame opened at 2 and an inner one at 5 give a nested item of depth
            // 3.
            outer.recording->bytes += frame.recording->bytes;
            addNested(frame.recording, 0, frame.recording->items.size(), frame.baseDepth - outer.baseDepth);
        }
    }
    return frame;
}

TrialMemo::Recording* TrialMemo::recordingUnderWay()
{
    // Only the innermost frame counts: inside a trial there is nothing to record into, even if a
    // spreading is open further out.
    return stack.empty() || stack.back().trial ? nullptr : stack.back().recording.get();
}

TrialMemo::Recording::Extra& TrialMemo::extraOf(Recording::Item& item)
{
    item.extra = std::make_unique<Recording::Extra>();
    return *item.extra;
}

void TrialMemo::addNested(const std::shared_ptr<const Recording>& recording, std::size_t begin, std::size_t end,
                          int depth)
{
    Recording* under = recordingUnderWay();
    if (!under || begin >= end) {
        return;
    }
    Recording::Item item;
    item.kind = Recording::Item::nested;
    item.depth = depth;
    Recording::Extra& extra = extraOf(item);
    // The recording is shared, not copied; the item refers to its items from begin up to but not
    // including end.
    extra.recording = recording;
    extra.begin = begin;
    extra.end = end;
    under->bytes += sizeof item + sizeof extra;
    under->items.push_back(std::move(item));
}

void TrialMemo::line(int level, int mode, int depth, const char* text, std::size_t size)
{
    // The stack cannot be empty here while the log calls this as its recorder, since the recorder
    // is installed only as long as a frame is open.
    Frame& frame = stack.back();
    if (frame.trial) {
        // A trial is never written again: one taken again writes one line.
        return;
    }
    Recording& recording = *frame.recording;
    Recording::Item item;
    item.level = level;
    item.mode = mode;
    item.depth = depth - frame.baseDepth;
    // Taken before the append, this is where the text begins. An offset stays valid when the
    // string grows and moves; a pointer would not.
    item.offset = recording.texts.size();
    item.size = size;
    recording.texts.append(text, size);
    recording.bytes += size + sizeof item;
    recording.items.push_back(std::move(item));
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
    // The set is asked even when nothing is recorded. The gate item is recorded whether or not the
    // name was new, so that writing the recording again asks the set again; lineFollows tells
    // whether the next recorded line hangs on the answer.
    const bool fresh = reportSets[static_cast<std::size_t>(set)](name, dependency);
    if (Recording* under = recordingUnderWay()) {
        Recording::Item item;
        item.kind = Recording::Item::gate;
        item.set = static_cast<signed char>(set);
        Recording::Extra& extra = extraOf(item);
        extra.name = name;
        extra.dependency = dependency;
        {
            std::lock_guard<std::recursive_mutex> guard(Log::mutex);
            item.lineFollows = fresh && Log::wants(lineLevel);
        }
        under->bytes += name.size() + sizeof item + sizeof extra;
        under->items.push_back(std::move(item));
    }
    return fresh;
}

void TrialMemo::listWritten(int level)
{
    if (recordingUnderWay()) {
        std::lock_guard<std::recursive_mutex> guard(Log::mutex);
        if (Log::wants(level)) {
            unrepeatable();
        }
    }
}

void TrialMemo::noteAnswer(std::uintptr_t kind, const char* name, const Reads& answer, std::size_t from)
{
    // answer[from] is a count of position and record pairs, in position order.
    const std::size_t count = answer[from];
    for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
        if (!frame->trial) {
            continue;
        }
        // A question an inner trial asked first was noted by the outer ones
        // too, so the first trial that knows it ends the walk.
        if (frame->whole) {
            break;
        }
        // The insert both tests and marks the name, so each trial notes a question once, with its
        // first answer.
        if (kind == readName ? !frame->names.insert(name).second : frame->dummies) {
            break;
        }
        frame->dummies = frame->dummies || kind == readDummies;
        Reads& reads = frame->reads;
        reads.push_back(kind);
        if (kind == readName) {
            // The address is stored, not the characters, so the name must outlive the entries that
            // hold it.
            reads.push_back(reinterpret_cast<std::uintptr_t>(name));
        }
        const std::size_t countAt = reads.size();
        reads.push_back(0);
        std::size_t below = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uintptr_t position = answer[from + 1 + 2 * k];
            // Positions from the prefix on are packages the trial added itself, not part of what
            // it was handed. With prefix 5, an answer at positions 2, 4 and 7 is noted as count 2
            // with the pairs for 2 and 4. The count is filled in last.
            if (position < frame->prefix) {
                reads.push_back(position);
                reads.push_back(answer[from + 2 + 2 * k]);
                ++below;
            }
        }
        reads[countAt] = below;
    }
}

void TrialMemo::noteName(const char* name, const ListView& list)
{
    if (trialFrames == 0 || known(name)) {
        return;
    }
    scratch.clear();
    // The full list is asked without a limit, because each open trial cuts the answer at its own
    // prefix.
    list.named(name, std::numeric_limits<std::size_t>::max(), scratch);
    noteAnswer(readName, name, scratch, 0);
}

bool TrialMemo::known(const char* name) const
{
    // The innermost trial knows what the outer ones know.
    for (auto frame = stack.rbegin(); frame != stack.rend(); ++frame) {
        if (frame->trial) {
            return frame->whole || (name ? frame->names.count(name) != 0 : frame->dummies);
        }
    }
    return true;
}

void TrialMemo::noteDummies(const ListView& list)
{
    if (trialFrames == 0 || known(nullptr)) {
        return;
    }
    scratch.clear();
    list.dummies(std::numeric_limits<std::size_t>::max(), scratch);
    noteAnswer(readDummies, nullptr, scratch, 0);
}

void TrialMemo::noteWhole()
{
    for (Frame& frame : stack) {
        if (frame.trial) {
            // The whole list covers any single answer, so those gathered so far are dropped and
            // later ones are not added.
            frame.whole = true;
            frame.reads.clear();
            frame.names.clear();
        }
    }
}

// Taking a remembered trial again must leave the same reads on the trials around it as running it
// would, or they would be reused for lists that do not fit.
void TrialMemo::noteReads(const Reads& reads)
{
    if (trialFrames == 0) {
        return;
    }
    for (std::size_t i = 0; i < reads.size();) {
        const std::uintptr_t kind = reads[i];
        if (kind == readWhole) {
            noteWhole();
            return;
        }
        const char* name = kind == readName ? reinterpret_cast<const char*>(reads[i + 1]) : nullptr;
        const std::size_t from = i + (kind == readName ? 2 : 1);
        noteAnswer(kind, name, reads, from);
        // Steps over the count and its pairs: a name entry at 0 with two pairs has its count at 2,
        // and the next entry starts at 7.
        i = from + 1 + 2 * reads[from];
    }
}

bool TrialMemo::answers(const Reads& reads, const ListView& list, std::size_t prefix, Reads& scratch)
{
    for (std::size_t i = 0; i < reads.size();) {
        const std::uintptr_t kind = reads[i];
        if (kind == readWhole) {
            const std::size_t count = reads[i + 1];
            for (std::size_t k = 0; k < count; ++k) {
                if (reinterpret_cast<std::uintptr_t>(list.at(k)) != reads[i + 2 + k]) {
                    return false;
                }
            }
            i += 2 + count;
            continue;
        }
        const std::size_t from = i + (kind == readName ? 2 : 1);
        scratch.clear();
        if (kind == readName) {
            list.named(reinterpret_cast<const char*>(reads[i + 1]), prefix, scratch);
        } else {
            list.dummies(prefix, scratch);
        }
        // The count is compared along with the pairs, so a package gained or lost shows as well as
        // one replaced; two pairs make 5 words.
        const std::size_t words = 1 + 2 * reads[from];
        if (scratch.size() != words || !std::equal(scratch.begin(), scratch.end(), reads.begin() + from)) {
            return false;
        }
        i = from + words;
    }
    return true;
}

bool TrialMemo::fits(std::size_t bytes)
{
    // Nothing is evicted to make room: an entry that does not fit is dropped, which costs only the
    // chance to reuse it.
    if (storedBytes + bytes > storeLimit) {
        return false;
    }
    storedBytes += bytes;
    return true;
}

void TrialMemo::store(TrialEntry entry)
{
    if (fits(sizeof entry + entry.failure.size() +
             (entry.key.words.size() + entry.reads.size()) * sizeof(std::uintptr_t))) {
        trials[entry.key.hash].push_back(std::move(entry));
    }
}

void TrialMemo::store(std::shared_ptr<const CascadeEntry> entry)
{
    std::size_t bytes = (entry->key.words.size() + entry->queried.size() + entry->answered.size() +
                         3 * entry->pending.size()) *
                        sizeof(std::uintptr_t);
    // The recordings and rejections it shares with the spreading it goes on from count once.
    if (!entry->segments.empty()) {
        // Relies on rejected being non-empty whenever segments is, since back() on an empty
        // container is undefined.
        bytes += entry->segments.back()->bytes + 8 * sizeof(std::uintptr_t) * entry->rejected.back().second;
    }
    if (fits(bytes)) {
        cascades[entry->key.hash].push_back(std::move(entry));
    }
}

std::vector<std::shared_ptr<const TrialMemo::CascadeEntry>> TrialMemo::cascadesOf(const Key& key) const
{
    std::vector<std::shared_ptr<const CascadeEntry>> same;
    const auto found = cascades.find(key.hash);
    if (found != cascades.end()) {
        // Newest first. The full key is compared because different keys can share a hash, and the
        // shared pointers keep the entries alive if the store is cleared.
        for (auto entry = found->second.rbegin(); entry != found->second.rend(); ++entry) {
            if ((*entry)->key == key) {
                same.push_back(*entry);
            }
        }
    }
    return same;
}

const TrialMemo::TrialEntry* TrialMemo::findTrial(const Key& key, const ListView& list, std::size_t prefix) const
{
    const auto found = trials.find(key.hash);
    if (found == trials.end()) {
        return nullptr;
    }
    for (const TrialEntry& entry : found->second) {
        // One key can have several entries, whose trials got different answers from their lists;
        // the first whose answers still hold is taken. The pointer leads into the store and dies
        // when checkLogSettings() clears it.
        if (entry.key == key && answers(entry.reads, list, prefix, lookup)) {
            return &entry;
        }
    }
    return nullptr;
}

void TrialMemo::repeat(const std::shared_ptr<const Recording>& recording, std::size_t begin, std::size_t end)
{
    if (begin >= end) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    {
        // The lines go out again without reaching the recordings under way,
        // which take the whole as one item instead.
        struct Detached {
            Log::Recorder* installed = Log::recorder;
            Detached() { Log::recorder = nullptr; }
            ~Detached() { Log::recorder = installed; }
        } detached;
        // The present depth is the base, so the lines are indented for where they are repeated,
        // not for where they were recorded.
        write(*recording, begin, end, Log::depth);
    }
    if (!stack.empty()) {
        addNested(recording, begin, end, Log::depth - stack.back().baseDepth);
    }
}

void TrialMemo::write(const Recording& recording, std::size_t begin, std::size_t end, int baseDepth)
{
    bool skipNext = false;
    for (std::size_t k = begin; k < end; ++k) {
        const Recording::Item& item = recording.items[k];
        switch (item.kind) {
        case Recording::Item::line:
            if (!skipNext) {
                Log::repeat(item.level, item.mode, baseDepth + item.depth, recording.texts.data() + item.offset,
                            item.size);
            }
            skipNext = false;
            break;
        case Recording::Item::gate: {
            const bool fresh = reportSets[static_cast<std::size_t>(item.set)](item.extra->name, item.extra->dependency);
            // A line is dropped only if it was recorded behind this gate and its name has been
            // reported since. Without lineFollows the next line belongs to something else and must
            // stay.
            skipNext = item.lineFollows && !fresh;
            break;
        }
        case Recording::Item::nested: {
            const Recording::Extra& extra = *item.extra;
            // Depths add up: base 4, a nested item at 3 and a line at 1 within it give 8.
            write(*extra.recording, extra.begin, extra.end, baseDepth + item.depth);
            skipNext = false;
            break;
        }
        }
    }
}
