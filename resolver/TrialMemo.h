#ifndef RESOLVER_TRIALMEMO_H
#define RESOLVER_TRIALMEMO_H

#include "common/Log.h"
#include "resolver/PkgManager.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Dependency;
class Package;
class Reason;

/// What the resolver remembers of one resolution's trials and black-listings.
///
/// A trial's outcome, and what it writes to the log, depend only on the list
/// it starts from and the state it starts in: the black list it inherits, the
/// repository records it sees and, for a trial that rejects a package first,
/// that package and reason. The same holds for the spreading of a rejection
/// through reverse dependencies. Done once, such a step is remembered with the
/// lines it wrote; done again in the same state, the lines are written again
/// as they were and the outcome is taken as it was, so the log reads line for
/// line as if the step had run.
class TrialMemo : public Log::Recorder {
public:
    /// What the log received while a step ran: lines, the once-per-process
    /// reports the step asked for, and the steps remembered within it.
    struct Recording {
        struct Item {
            enum Kind { line, gate, nested } kind = line;
            int level = 0;
            int mode = 0;
            int depth = 0;
            std::string text;
            // A gate: the report set and its key, and whether the report's
            // line follows (it does when the key was new and the line wanted).
            int set = 0;
            std::string name;
            std::shared_ptr<Dependency> dependency;
            bool lineFollows = false;
            std::shared_ptr<const Recording> recording;
        };
        std::vector<Item> items;
        std::size_t bytes = 0;
    };

    /// The state a step starts in, compared whole; the hash finds candidates.
    struct Key {
        Key() = default;
        explicit Key(std::vector<std::uintptr_t> keyWords);
        std::vector<std::uintptr_t> words;
        std::uint64_t hash = 0;
        bool operator==(const Key& other) const { return words == other.words; }
    };

    /// A recording of the lines written from construction to finish(); an
    /// exception that leaves the scope first makes the enclosing recordings
    /// unusable too.
    class Scope {
    public:
        explicit Scope(TrialMemo& memo);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        /// The recording, or null when a line could not be recorded.
        std::shared_ptr<const Recording> finish();

    private:
        TrialMemo& memo;
        bool open = true;
    };

    /// A set that lets a line be written once per process: true when the key
    /// was new, which it then adds.
    using ReportSet = std::function<bool(const std::string& name, const std::shared_ptr<Dependency>& dependency)>;

    /// A trial: whether it ended without a dependency error, its statistics
    /// and otherwise the error's text.
    struct TrialEntry {
        Key key;
        bool ok = false;
        PkgManager::Statistics statistics;
        std::string failure;
        std::shared_ptr<const Recording> recording;
    };
    /// A rejection spread through reverse dependencies: the packages it
    /// rejected, in order, with their reasons.
    struct CascadeEntry {
        Key key;
        std::vector<std::pair<Package*, std::shared_ptr<Reason>>> added;
        std::shared_ptr<const Recording> recording;
    };

    explicit TrialMemo(std::vector<ReportSet> reportSets);
    ~TrialMemo() override;
    TrialMemo(const TrialMemo&) = delete;
    TrialMemo& operator=(const TrialMemo&) = delete;

    /// Forgets everything when the log's outputs changed since it was filled:
    /// what a step wrote depends on what they take.
    void checkLogSettings();

    std::unordered_map<std::uint64_t, std::vector<TrialEntry>> trials;
    std::unordered_map<std::uint64_t, std::vector<CascadeEntry>> cascades;

    /// A remembered step of the key, or null.
    template <class Value>
    static const Value* find(const Key& key, const std::unordered_map<std::uint64_t, std::vector<Value>>& table)
    {
        const auto found = table.find(key.hash);
        if (found != table.end()) {
            for (const Value& value : found->second) {
                if (value.key == key) {
                    return &value;
                }
            }
        }
        return nullptr;
    }
    template <class Value>
    void store(std::unordered_map<std::uint64_t, std::vector<Value>>& table, Value value)
    {
        if (!value.recording || storedBytes + value.recording->bytes > storeLimit) {
            return;
        }
        storedBytes += value.recording->bytes + value.key.words.size() * sizeof(std::uintptr_t);
        table[value.key.hash].push_back(std::move(value));
    }

    /// Writes a recording again at the current nesting depth, and notes it
    /// in the recording under way.
    void repeat(const std::shared_ptr<const Recording>& recording);

    /// Asks a report set whether the key is new, noting the question, so
    /// that writing the recording again asks it again; true when new.
    bool reportOnce(int set, const std::string& name, const std::shared_ptr<Dependency>& dependency, int lineLevel);

    /// Whether lines are being recorded.
    bool recording() const { return !stack.empty(); }

    // Log::Recorder
    void line(int level, int mode, int depth, const char* text, std::size_t size) override;
    void unrepeatable() override;

private:
    struct Frame {
        std::shared_ptr<Recording> recording;
        int baseDepth = 0;
        bool usable = true;
    };

    void push();
    std::shared_ptr<const Recording> pop(bool finished);
    void write(const Recording& recording, int baseDepth);

    std::vector<Frame> stack;
    Log::Recorder* savedRecorder = nullptr;
    std::vector<ReportSet> reportSets;
    // The log's outputs when the memo was filled.
    std::vector<long> logSettings;
    std::size_t storedBytes = 0;
    // Beyond this the memo takes nothing more: it only saves time.
    static constexpr std::size_t storeLimit = std::size_t(512) << 20;
};

#endif
