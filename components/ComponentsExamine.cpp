/*
 * Gathers the checking scripts declared by the builds and components that the selection changes,
 * runs them before or after an installation, and keeps a result for each one that does not pass.
 * Construction walks the component tree once and fills a pre and a post list, so a later change of
 * the selection is not seen. The public run calls share one path: it empties the matching result
 * list, then fetches, checks and runs the scripts in list order. An error raised while preparing
 * one script becomes its result, and the next script still runs. The report functions read a
 * finished result list.
 */
#include "components/ComponentsExamine.h"

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "packages/FileFetcher.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <streambuf>

namespace {

// kindAny stands in the scope table as a wildcard and is never the kind of a release or component.
// kindNone matches no scope, not even the "any" ones.
enum kind_t { kindAny = 0, kindInstall = 1, kindUpgrade = 2, kindUpdate = 3, kindNone = 4 };

/// A checking script may write without end; what a result and the log keep of it is bounded.
const std::size_t maxKeptOutput = 256 * 1024;

/// Keeps the first bytes written to it and counts the rest.
class BoundedText : public std::streambuf {
public:
    std::string text() const
    {
        if (dropped == 0) {
            return kept;
        }
        return kept + "\n[" + std::to_string(dropped) + " more bytes of output not kept]\n";
    }

protected:
    // No put area is ever set, so a single character written to the stream arrives here and takes
    // the same bounded path as a block.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // kept never grows past maxKeptOutput, so the subtraction cannot wrap. With 262140 bytes
        // kept, a write of 10 has room for 4: those are appended and 6 are added to dropped.
        const std::size_t room = maxKeptOutput - kept.size();
        const std::size_t take = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
        kept.append(s, take);
        dropped += static_cast<std::size_t>(n) - take;
        // Reports the whole block as written even when part of it was dropped. A smaller count
        // would put the stream into a failed state, and later output would no longer be counted.
        return n;
    }

private:
    std::string kept;
    std::size_t dropped = 0;
};

/// Whether the shell reads the path, in the double quotes of the command, as
/// exactly its own bytes: no expansion, no bytes that the quoting rewrites.
bool isLiteralInQuotes(const std::string& path)
{
    // An empty path passes, which lets runOne put a missing launcher through the same check as the
    // script.
    for (unsigned char c : path) {
        if (c == '$' || c == '`' || c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// Builds the error without throwing it. runOne throws it inside its own try block, so a refused
// path ends as a result of that examination.
error unsafePath(const std::string& path)
{
    return error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
           << "unsafe script path: " << path;
}

int kindOfRelease(int updateMode)
{
    switch (updateMode) {
    case Release::modeInstall:
        return kindInstall;
    // Update and upgrade releases share one kind, while the "update" scopes belong to releases
    // that are already up to date: "pre_upgrade" runs for modeUpdate, "pre_update" for
    // modeUp2date.
    case Release::modeUpdate:
    case Release::modeUpgrade:
        return kindUpgrade;
    case Release::modeUp2date:
        return kindUpdate;
    default:
        return kindNone;
    }
}

int kindOfComponent(int installMode)
{
    switch (installMode) {
    case ZuComponent::MODE_INSTALL:
        return kindInstall;
    case ZuComponent::MODE_UPGRADE:
        return kindUpgrade;
    case ZuComponent::MODE_UP2DATE:
        return kindUpdate;
    default:
        return kindNone;
    }
}

/// Whether an entry of scope runs for the kind, and in which list.
bool scopeMatches(const std::string& scope, int kind, bool& pre)
{
    static const struct {
        const char* scope;
        bool pre;
        int kind;
    } scopes[] = {{"pre_install", true, kindInstall},   {"pre_upgrade", true, kindUpgrade},
                  {"pre_update", true, kindUpdate},     {"pre_any", true, kindAny},
                  {"post_install", false, kindInstall}, {"post_upgrade", false, kindUpgrade},
                  {"post_update", false, kindUpdate},   {"post_any", false, kindAny}};
    if (kind == kindNone) {
        return false;
    }
    // pre is written on a match alone. For kindUpgrade, "post_any" matches through the wildcard
    // and sets pre to false, "pre_install" finds its row but fails on the kind, and an unknown
    // scope falls through to false.
    for (const auto& s : scopes) {
        if (scope == s.scope && (s.kind == kindAny || s.kind == kind)) {
            pre = s.pre;
            return true;
        }
    }
    return false;
}

/// Collects the examinations of what the selection changes, in the walk order of the tree.
class GetComponentForExamine : public ComponentManager::Visitor {
public:
    using list_t = std::vector<ComponentsExamine::Examination>;

    GetComponentForExamine(list_t& pre, list_t& post) : pre(pre), post(post) {}

    void visit(ZuComponent* component) override
    {
        const bool install = component->isMarkedForInstall();
        const std::shared_ptr<Build>& build = component->getBuild();
        // The build is noted after the mark test has passed. In the other order an unmarked
        // component would use up its build, and a marked one met later would no longer add the
        // build's examinations.
        if ((install || component->isMarkedForRemove()) && builds.insert(build.get()).second) {
            const std::shared_ptr<Release>& release = build->getParent();
            // Entries of a build are judged by the release's update mode, entries of a component
            // by that component's install mode, so the two may run under different kinds in one
            // visit.
            const int kind = kindOfRelease(release->getUpdateMode());
            for (const auto& entry : build->getExamine()) {
                addExamination(entry, kind, release->getName());
            }
        }
        // A component's own examinations are collected for an install alone; a removal contributes
        // just those of its build.
        if (install) {
            const int kind = kindOfComponent(component->getInstallMode());
            for (const auto& entry : component->examines) {
                addExamination(entry, kind, component->name);
            }
        }
    }

private:
    void addExamination(const BuildInfFile::examine_t& entry, int kind, const std::string& context)
    {
        bool isPre = false;
        if (!scopeMatches(entry.scope, kind, isPre)) {
            return;
        }
        list_t& list = isPre ? pre : post;
        // An entry equal in these five fields is kept once. The first one met stays, with its
        // directory and the context it was logged under.
        for (const auto& known : list) {
            if (known.scope == entry.scope && known.name == entry.name && known.script == entry.script &&
                known.launcher == entry.launcher && known.options == entry.options) {
                return;
            }
        }
        // The build loader keeps the description's directory in the entry's context field.
        const std::string& base = entry.context;
        list.push_back({entry.scope, entry.name, entry.script, entry.launcher, entry.options, base, context});
        Log::Line(Log::info) << "Examination added: " << entry.name << ", context=" << context << ", script=" << base
                             << entry.script << ", launcher=" << (entry.launcher.empty() ? "" : base + entry.launcher)
                             << ", options=" << entry.options;
    }

    list_t& pre;
    list_t& post;
    std::set<const Build*> builds;
};

/// A private directory under the target directory holding copies of a local
/// source's script and launcher; removed with everything in it.
class PrivateCopies {
public:
    explicit PrivateCopies(const std::string& targetDir)
    {
        std::string pattern = (targetDir.empty() ? std::string("/tmp/") : targetDir);
        appendIfMissing(pattern, '/');
        // A run from a local source downloads nothing, so nothing has made the
        // target directory yet; without it the check could not be copied and
        // would be skipped as merely unlaunchable.
        fileops::create_directory(pattern);
        pattern += "examine.XXXXXX";
        // mkdtemp writes the generated name over the X characters, so it needs a writable buffer
        // ending in a null byte; pattern keeps the template for the error message.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            throw error(error::classSystem, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << formatMessage("err_mkdir", {pattern, std::strerror(errno)});
        }
        dir = buffer.data();
    }
    ~PrivateCopies()
    {
        // An exception leaving a destructor would end the program, so a failed cleanup is logged
        // and the examination's outcome stands.
        try {
            fileops::remove_all(dir);
        } catch (const std::exception& e) {
            Log::Line(Log::warning) << "Warning: " << e.what();
        }
    }
    PrivateCopies(const PrivateCopies&) = delete;
    PrivateCopies& operator=(const PrivateCopies&) = delete;

    /// A copy of path in the directory, under its own file name (prefixed
    /// when an earlier copy took that name).
    std::string copy(const std::string& path)
    {
        std::string copied = dir + "/" + fileops::basename(path);
        // Serves the two copies runOne makes, script first. If script "a/check.sh" and launcher
        // "b/check.sh" share a file name, the launcher becomes "launcher-check.sh" and does not
        // overwrite the script.
        if (fileops::exists(copied)) {
            copied = dir + "/launcher-" + fileops::basename(path);
        }
        fileops::copy_file(path, copied);
        return copied;
    }

private:
    std::string dir;
};

}  // namespace

ExamineResultFormatter::~ExamineResultFormatter() = default;

std::string ExamineResultFormatter::operator()(const std::string& line) const
{
    return "  " + trimRight(line);
}

// The manager is needed during construction alone, whereas the fetcher is kept by reference and
// used by each run.
ComponentsExamine::ComponentsExamine(const ComponentManager& manager, FileFetcher& fetcher) : fetcher(fetcher)
{
    GetComponentForExamine collector(preExaminations, postExaminations);
    manager.accept(collector);
}

bool ComponentsExamine::doPreExamine()
{
    // An empty list counts as passed. Otherwise one result of any sort, a script that could not be
    // launched included, makes the answer false.
    if (!runList(preExaminations, preResults, "ComponentsExamine::doPreExamine", "examine_presetup")) {
        return true;
    }
    return preResults.empty();
}

bool ComponentsExamine::doPostExamine()
{
    if (!runList(postExaminations, postResults, "ComponentsExamine::doPostExamine", "examine_postsetup")) {
        return true;
    }
    return postResults.empty();
}

bool ComponentsExamine::doPreExamineAndCheckForCriticalIssues()
{
    // Runs the scripts again if doPreExamine already did, and replaces its results. Failures that
    // are not critical remain readable through getPreResults although the answer is true.
    if (!runList(preExaminations, preResults, "ComponentsExamine::doPreExamineAndCheckForCriticalIssues",
                 "examine_presetup")) {
        return true;
    }
    return !hasCriticalResult(preResults);
}

bool ComponentsExamine::runList(const std::vector<Examination>& examinations, results_t& results, const char* caller,
                                const char* stepId)
{
    // Leaves before the progress step is announced, so an empty list shows no step to the user.
    if (examinations.empty()) {
        Log::Line(Log::warning) << caller << ": no components for examination";
        return false;
    }
    const std::string text = Messages::getMessage("examine_perform");
    Progress().step(stepId, text);
    Log::Line(Log::notice) << text;
    run(examinations, results);
    return true;
}

void ComponentsExamine::run(const std::vector<Examination>& examinations, results_t& results)
{
    results.clear();
    for (const Examination& examination : examinations) {
        runOne(examination, results);
    }
}

void ComponentsExamine::runOne(const Examination& examination, results_t& results)
{
    const std::string remoteScript = examination.base + examination.script;
    const std::string remoteLauncher =
        examination.launcher.empty() ? std::string() : examination.base + examination.launcher;
    // Declared outside the try block so that the handler can tell whether the fetch got as far as
    // a local path.
    std::string script;
    try {
        // Both catalog paths are checked before either is fetched, so a refused launcher also
        // keeps its script from being requested.
        for (const std::string* remote : {&remoteScript, &remoteLauncher}) {
            if (fileops::hasParentComponent(*remote) || !isLiteralInQuotes(*remote)) {
                throw unsafePath(*remote);
            }
        }
        script = fetcher.fetch(remoteScript);
        std::string launcher = remoteLauncher.empty() ? std::string() : fetcher.fetch(remoteLauncher);

        // A local source hands out the files where they lie: they are run
        // from private copies, so nothing in the source tree changes mode.
        std::unique_ptr<PrivateCopies> copies;
        // A source address starting with "/" is a directory on this machine; anything else has
        // been fetched into files of the run's own.
        if (!fetcher.getMainSourceUrl().empty() && fetcher.getMainSourceUrl()[0] == '/') {
            // The copies live until the end of the try block, past the wait for the script, and
            // are removed on an error as well.
            copies.reset(new PrivateCopies(fetcher.getTargetDir()));
            script = copies->copy(script);
            if (!launcher.empty()) {
                launcher = copies->copy(launcher);
            }
        }
        // The local paths need their own check because they also contain the target directory,
        // which the first check never saw: a directory named "a$b" is refused here.
        for (const std::string* local : {&script, &launcher}) {
            if (!isLiteralInQuotes(*local)) {
                throw unsafePath(*local);
            }
        }

        std::string program = script;
        std::string arguments = examination.options;
        // With a launcher, the launcher is the program and the script its first argument. Launcher
        // /t/run, script /t/check and options -v give "/t/run" "/t/check" -v; without a launcher
        // the command is "/t/check" -v.
        if (!launcher.empty()) {
            program = launcher;
            arguments = quoteString(script) + " " + examination.options;
        }
        ::chmod(program.c_str(), 0700);
        // Gives the program the SELinux type of ordinary executables, so that a policy in force
        // lets it be run from the download directory. The outcome is not looked at.
        runCommand("chcon system_u:object_r:bin_t:s0 " + shellQuote(program), false, false);

        const std::string command = quoteString(program) + " " + arguments;
        // Standard and error output have separate limits, so a flood on one does not crowd out the
        // other.
        BoundedText outBuffer;
        BoundedText errBuffer;
        std::ostream out(&outBuffer);
        std::ostream err(&errBuffer);
        std::unique_ptr<ChildProcess> child = ChildProcess::create(command, nullptr, &out, &err);
        const int status = child->wait(false);
        // A script ended by a signal has no exit code; its raw status is not zero, so it still
        // counts as not passed.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : status;
        const std::string output = outBuffer.text();
        const std::string errorOutput = errBuffer.text();
        Log::Line(Log::info) << "Examination executed [" << command << "] with code " << code << "\n"
                             << " Output:"
                             << "\n"
                             << output << "\n"
                             << " Error:"
                             << "\n"
                             << errorOutput;
        // Exit code 0 leaves no result, 1 leaves an ordinary one and 2 a critical one.
        if (code != 0) {
            results.push_back({examination.name, output, errorOutput, code == 2});
        }
    } catch (const error& e) {
        // script is still empty when the error came before or during its fetch; the catalog file
        // name is shown then, otherwise the local path.
        const std::string shown = script.empty() ? fileops::basename(remoteScript) : script;
        // A script that could not be launched is never critical: it fails doPreExamine but does
        // not stop doPreExamineAndCheckForCriticalIssues.
        results.push_back({examination.name, std::string(),
                           formatMessage("err_examine_launch_failed", {shown}) + "\n" + e.text(), false});
    }
}

std::string formatExamineResults(const ExamineResultFormatter& formatter, const ComponentsExamine::results_t& results)
{
    std::string text;
    for (const auto& result : results) {
        text += result.name + "\n";
        std::istringstream lines(result.errorOutput);
        // A final newline adds no empty line: name "Disk" with error output "low\nfull\n" gives
        // three lines, "Disk" and the two formatted ones. Empty error output leaves the name
        // alone.
        for (std::string line; std::getline(lines, line);) {
            text += formatter(line) + "\n";
        }
    }
    return text;
}

bool hasCriticalResult(const ComponentsExamine::results_t& results)
{
    for (const auto& result : results) {
        if (result.critical) {
            return true;
        }
    }
    return false;
}
