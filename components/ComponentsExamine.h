#ifndef COMPONENTS_COMPONENTSEXAMINE_H
#define COMPONENTS_COMPONENTSEXAMINE_H

#include <string>
#include <vector>

class ComponentManager;
class FileFetcher;

/// Turns one line of a checking script's error output into its line in a
/// report: two blanks and the line without its trailing white space.
class ExamineResultFormatter {
public:
    virtual ~ExamineResultFormatter();
    virtual std::string operator()(const std::string& line) const;
};

/// The checking scripts that build descriptions and components declare for
/// the current selection: collected when it is built, from the builds and
/// components about to change, and run before or after the installation on
/// request. Every script that does not pass leaves a result; exit code 2
/// marks a critical issue.
///
/// The scripts come from the catalog and run as root. A script or launcher
/// whose path leaves the catalog's directory, or whose local path the shell
/// could read as more than one literal word, is not run; a script of a local
/// source runs from a private copy, so the source tree is never changed.
class ComponentsExamine {
public:
    /// One collected examination: the fields of its entry, the directory of
    /// the description that declared it (ending with "/") and what it was
    /// collected for (a release's name or a component's), for the log.
    struct Examination {
        std::string scope;
        std::string name;
        std::string script;
        std::string launcher;
        std::string options;
        std::string base;
        std::string context;
    };

    /// An examination that did not pass.
    struct Result {
        std::string name;
        std::string output;
        /// The script's error output, or why it could not be launched.
        std::string errorOutput;
        bool critical;
    };
    using results_t = std::vector<Result>;

    /// Collects the examinations of the selection; runs nothing. The fetcher
    /// must outlive the object.
    ComponentsExamine(const ComponentManager& manager, FileFetcher& fetcher);

    /// Runs the pre examinations: true when none failed.
    bool doPreExamine();
    /// Runs the post examinations: true when none failed.
    bool doPostExamine();
    /// Runs the pre examinations: true when none found a critical issue.
    bool doPreExamineAndCheckForCriticalIssues();

    const results_t& getPreResults() const { return preResults; }
    const results_t& getPostResults() const { return postResults; }
    const std::vector<Examination>& getPreExaminations() const { return preExaminations; }
    const std::vector<Examination>& getPostExaminations() const { return postExaminations; }

private:
    /// Runs the list and replaces results; false when the list is empty
    /// (logged with the caller's name), true when it ran.
    bool runList(const std::vector<Examination>& examinations, results_t& results, const char* caller,
                 const char* stepId);
    void run(const std::vector<Examination>& examinations, results_t& results);
    void runOne(const Examination& examination, results_t& results);

    std::vector<Examination> preExaminations;
    std::vector<Examination> postExaminations;
    FileFetcher& fetcher;
    results_t preResults;
    results_t postResults;
};

/// The results for a report: each result's name and "\n", then each line of
/// its error output passed through formatter and followed by "\n". The
/// standard output is not shown.
std::string formatExamineResults(const ExamineResultFormatter& formatter, const ComponentsExamine::results_t& results);
/// True when some result is critical.
bool hasCriticalResult(const ComponentsExamine::results_t& results);

#endif
