#ifndef RESOLVER_TRIALMEMO_H
#define RESOLVER_TRIALMEMO_H

#include "common/Log.h"
#include "resolver/PkgManager.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Dependency;
class Package;
class Reason;

/// The packages a spreading of a rejection rejected, in order, with their
/// reasons and where in the recording of the part that rejected them each one
/// was rejected. The resolvers that take the spreading again share it as part
/// of their black lists, each up to where the spreading stopped for it.
struct RejectedPackages {
    void add(Package* package, std::shared_ptr<Reason> reason, std::size_t item)
    {
        ordinal.emplace(package, packages.size());
        packages.emplace_back(package, std::move(reason));
        items.push_back(item);
    }
    /// Where the package stands among the first count rejected, or none.
    std::optional<std::size_t> indexOf(const Package* package, std::size_t count) const
    {
        const auto found = ordinal.find(package);
        if (found == ordinal.end() || found->second >= count) {
            return std::nullopt;
        }
        return found->second;
    }
    std::deque<std::pair<Package*, std::shared_ptr<Reason>>> packages;
    std::vector<std::size_t> items;
    std::unordered_map<const Package*, std::size_t> ordinal;
};

/// What the resolver remembers of one resolution's trials and black-listings.
///
/// A trial's outcome depends only on what it reads: the packages it starts
/// from, the state it starts in (the black list it inherits, the repository
/// records it sees) and, for a trial that rejects a package first, that
/// package and reason. A branch trial starts from its parent's list with one
/// candidate appended; it walks the candidate and what it adds, and reads the
/// parent's list only through questions about names (is a package of this
/// name listed, which ones), the removers listed, and as a whole only when an
/// attempt starts again from the beginning. The answers it got are remembered
/// with it, and a later trial of the same candidate in the same state whose
/// list answers them alike is the same step, however the rest of the list
/// differs. Each trial that runs gets a number and writes it in its first
/// line; one taken again writes a single line naming that number and its
/// outcome instead of its lines, so the log grows with the distinct trials,
/// not with the nesting of the alternatives that repeat them.
///
/// The spreading of a rejection through reverse dependencies is remembered
/// with the lines it wrote: done again in a state that answers alike, the
/// outcome is taken as it was. In a trial, a spreading that runs gets a
/// number as a trial does, and one taken again writes a single line naming
/// it; the main resolution writes the lines again as they were, so that its
/// own lines read the same whatever the memo holds.
class TrialMemo : public Log::Recorder {
public:
    /// What a trial may ask of the list its parent hands it, answered by the
    /// parent's index of the list.
    class ListView {
    public:
        virtual ~ListView() = default;
        /// Appends how many listed packages of the name lie below limit, then
        /// each one's position and record, in position order.
        virtual void named(const char* name, std::size_t limit, std::vector<std::uintptr_t>& out) const = 0;
        /// The same for the listed dummy packages (removers and requirers).
        virtual void dummies(std::size_t limit, std::vector<std::uintptr_t>& out) const = 0;
        /// The listed package at a position.
        virtual Package* at(std::size_t position) const = 0;
    };

    /// What the log received while a step ran: lines, the once-per-process
    /// reports the step asked for, and the steps remembered within it.
    struct Recording {
        // What only some kinds of item need.
        struct Extra {
            // A gate: the report set's key.
            std::string name;
            std::shared_ptr<Dependency> dependency;
            // A nested step, and the range of its items that was written.
            std::shared_ptr<const Recording> recording;
            std::size_t begin = 0;
            std::size_t end = 0;
        };
        struct Item {
            enum Kind : unsigned char { line, gate, nested } kind = line;
            // A gate: whether the report's line follows (it does when the key
            // was new and the line wanted).
            bool lineFollows = false;
            // A gate: the report set.
            signed char set = 0;
            int level = 0;
            int mode = 0;
            int depth = 0;
            // A line's text in texts.
            std::size_t offset = 0;
            std::size_t size = 0;
            std::unique_ptr<Extra> extra;
        };
        std::vector<Item> items;
        std::string texts;
        std::size_t bytes = 0;
    };

    /// The part of a step's state that is compared whole; the hash finds candidates.
    struct Key {
        Key() = default;
        explicit Key(std::vector<std::uintptr_t> keyWords);
        std::vector<std::uintptr_t> words;
        std::uint64_t hash = 0;
        bool operator==(const Key& other) const { return words == other.words; }
    };

    /// The questions a trial asked of the list it was handed, with their
    /// answers: the words of readName, readDummies and readWhole records.
    using Reads = std::vector<std::uintptr_t>;
    enum : std::uintptr_t { readName = 1, readDummies = 2, readWhole = 3 };

    /// A step under way from construction to finish(): a spreading's lines
    /// are recorded, a trial's questions about its list noted. An exception
    /// that leaves the scope first makes the enclosing steps unusable too.
    class Scope {
    public:
        /// A spreading, which reads no list of its own.
        explicit Scope(TrialMemo& memo);
        /// A trial whose list starts with the first prefix packages of its parent's.
        Scope(TrialMemo& memo, std::size_t prefix);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        /// The recording (empty for a trial), or null when the step cannot be
        /// taken again; a trial's questions go to reads, and whether it read
        /// its parent's list whole to whole.
        std::shared_ptr<const Recording> finish(Reads* reads = nullptr, bool* whole = nullptr);

    private:
        TrialMemo& memo;
        bool open = true;
    };

    /// A set that lets a line be written once per process: true when the key
    /// was new, which it then adds.
    using ReportSet = std::function<bool(const std::string& name, const std::shared_ptr<Dependency>& dependency)>;

    /// A trial: the number it ran under, whether it ended without a
    /// dependency error, the statistics of the packages it added to the list
    /// it was handed, and otherwise the error's text.
    struct TrialEntry {
        Key key;
        Reads reads;
        std::uint64_t number = 0;
        bool ok = false;
        PkgManager::Statistics added;
        std::string failure;
    };
    /// A rejection spread through reverse dependencies, as far as it went:
    /// its recordings one after the other, for each the number of the
    /// spreading that wrote it (0 for the main resolution's, which has none),
    /// the packages it rejected and how many of them. It reads the black list
    /// only by asking whether a package is on it: the packages it asked about
    /// that it had not rejected itself are in queried, sorted, those of them
    /// on the list in answered.
    /// Cut short where a package it rejected was requested, it holds the
    /// packages it still had to visit, that one first, to go on from there.
    struct CascadeEntry {
        Key key;
        std::vector<const Package*> queried;
        std::vector<const Package*> answered;
        std::vector<std::shared_ptr<const Recording>> segments;
        std::vector<std::uint64_t> numbers;
        std::vector<std::pair<std::shared_ptr<const RejectedPackages>, std::size_t>> rejected;
        std::vector<std::pair<Package*, std::shared_ptr<Reason>>> pending;
        bool cut = false;
    };

    explicit TrialMemo(std::vector<ReportSet> reportSets);
    ~TrialMemo() override;
    TrialMemo(const TrialMemo&) = delete;
    TrialMemo& operator=(const TrialMemo&) = delete;

    /// Forgets everything when the log's outputs changed since it was filled:
    /// what a step wrote depends on what they take.
    void checkLogSettings();

    std::unordered_map<std::uint64_t, std::vector<TrialEntry>> trials;
    std::unordered_map<std::uint64_t, std::vector<std::shared_ptr<const CascadeEntry>>> cascades;

    /// The remembered spreadings of the key, the last remembered first.
    std::vector<std::shared_ptr<const CascadeEntry>> cascadesOf(const Key& key) const;
    /// A remembered trial of the key whose questions the list answers alike, or null.
    const TrialEntry* findTrial(const Key& key, const ListView& list, std::size_t prefix) const;
    /// Remembers a trial that can be taken again.
    void store(TrialEntry entry);
    void store(std::shared_ptr<const CascadeEntry> entry);

    /// The number of the next trial or spreading that runs; numbers are
    /// unique in the process.
    static std::uint64_t numberStep();

    /// Writes the items from begin to end of a spreading's recording again
    /// at the current nesting depth, and notes them in the recording under way.
    void repeat(const std::shared_ptr<const Recording>& recording, std::size_t begin, std::size_t end);

    /// Asks a report set whether the key is new, noting the question, so
    /// that writing the recording again asks it again; true when new.
    bool reportOnce(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency, int lineLevel);

    /// How many items the recording under way holds.
    std::size_t itemsRecorded() const { return stack.empty() ? 0 : stack.back().recording->items.size(); }

    /// Whether a trial is under way.
    bool inTrial() const { return trialFrames > 0; }

    /// Notes, for every trial under way, what the list it was handed answers
    /// to a question about a name, about the removers, or that it was read
    /// whole; list is the list of the innermost resolver, which starts with
    /// each of those.
    void noteName(const char* name, const ListView& list);
    void noteDummies(const ListView& list);
    void noteWhole();
    /// Notes the questions of a remembered trial taken instead of running it.
    void noteReads(const Reads& reads);

    /// The list of a resolver is being written: a spreading under way
    /// cannot write it again, as its key does not tell the list.
    void listWritten(int level);

    // Log::Recorder
    void line(int level, int mode, int depth, const char* text, std::size_t size) override;
    void unrepeatable() override;

private:
    struct Frame {
        std::shared_ptr<Recording> recording;
        int baseDepth = 0;
        bool usable = true;
        bool trial = false;
        bool whole = false;
        bool dummies = false;
        std::size_t prefix = 0;
        std::unordered_set<const char*> names;
        Reads reads;
    };
    static bool answers(const Reads& reads, const ListView& list, std::size_t prefix, Reads& scratch);

    void push(Frame frame);
    Frame pop(bool finished);
    void noteAnswer(std::uintptr_t kind, const char* name, const Reads& answer, std::size_t from);
    /// Whether the trials under way know the answer about the name (the
    /// removers when null) already.
    bool known(const char* name) const;
    void write(const Recording& recording, std::size_t begin, std::size_t end, int baseDepth);
    void addNested(const std::shared_ptr<const Recording>& recording, std::size_t begin, std::size_t end, int depth);
    /// The recording that takes lines now: the innermost step's, unless a
    /// trial, which records none.
    Recording* recordingUnderWay();
    Recording::Extra& extraOf(Recording::Item& item);
    bool fits(std::size_t bytes);

    std::vector<Frame> stack;
    std::size_t trialFrames = 0;
    static std::uint64_t stepsNumbered;
    Log::Recorder* savedRecorder = nullptr;
    std::vector<ReportSet> reportSets;
    // The log's outputs when the memo was filled.
    std::array<long, 6> logSettings = {};
    std::size_t storedBytes = 0;
    Reads scratch;
    mutable Reads lookup;
    // Beyond this the memo takes nothing more: it only saves time.
    static constexpr std::size_t storeLimit = std::size_t(512) << 20;
};

#endif
