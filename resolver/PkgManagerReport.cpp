// The dependency report of a failed resolution: why each package was rejected.

#include "resolver/PkgManager.h"

#include "common/Log.h"
#include "messages/MessageFormat.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/Package.h"
#include "packages/Version.h"
#include "resolver/FunctionTracer.h"
#include "resolver/PkgManagerInternal.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using pkgManagerInternal::text;

// The explanation of why requested packages were black-listed, and the
// report made of it for the user.

void PkgManager::explainProblem(Package* package, std::vector<const Package*>& explained)
{
    FunctionTracer tracer([&] { return "explainProblem for " + text(*package); });
    const std::shared_ptr<Reason>* found = blackReason(package);
    if (!found) {
        Log::Line(Log::warning) << "There is no explanation for the \"" << package->getName() << "\" package.";
        return;
    }
    // Entered before the recursion below, which shares this one list: two packages whose
    // rejections lead to each other are thus explained once and the recursion ends. A package
    // without a recorded reason has returned above and is not entered.
    explained.push_back(package);
    Log::Line(Log::warning) << "Searching problems for the \"" << package->getName() << "\" package.";
    const Reason* reason = found->get();
    if (auto* unresolved = dynamic_cast<const ReasonUnresolved*>(reason)) {
        const std::string dependency = dependencyText(unresolved->dependency);
        const std::string line = formatMessage("err_dep_from_pkg_unresolved", {text(*package), dependency});
        Log::Line(Log::warning) << "    " << line;
        reportLines.push_back(line);
        // Index 0 asks whether there is a candidate at all. Without one the chain of causes ends
        // here, and a second entry says so.
        if (!resolverOf(*unresolved->dependency, 0)) {
            const std::string none = formatMessage("err_deps_install_build", {dependency, text(*package)});
            Log::Line(Log::warning) << none;
            reportLines.push_back(none + "\n");
            return;
        }
        // Candidates are numbered from 0 and the first null ends them. Their owners are explained
        // depth first, so the entries on a cause follow the entry of the package it broke.
        for (unsigned i = 0;; ++i) {
            std::shared_ptr<Dependency> resolver = resolverOf(*unresolved->dependency, i);
            if (!resolver) {
                break;
            }
            Package* owner = resolver->getOwner();
            Log::Line(Log::warning) << "    The \"" << *owner << "\" package resolves \"" << dependency << "\".";
            if (std::find(explained.begin(), explained.end(), owner) == explained.end()) {
                explainProblem(owner, explained);
            }
        }
    } else if (auto* clash = dynamic_cast<const ReasonClash*>(reason)) {
        explainReason(clash->first, clash->second);
    } else if (auto* report = dynamic_cast<const ReasonReport*>(reason)) {
        reportLines.insert(reportLines.end(), report->lines.begin(), report->lines.end());
    } else {
        Log::Line(Log::warning) << "Unknown reason type encountered.";
    }
}

// Collects the lines of one clash in a single string, which done() adds to reportLines as one
// entry. The causes are tried in a fixed order, downgrade, shared file, declared conflict, and the
// paths out each call done() exactly once.
void PkgManager::explainReason(Package* first, Package* second)
{
    std::string explanation;
    auto addLine = [&explanation](const std::string& line) { explanation += line + "\n"; };
    auto done = [this, &explanation] {
        Log::Line(Log::warning) << explanation;
        reportLines.push_back(explanation);
    };
    // The order of the arguments matters: foo 1.0 as first and foo 2.0 as second is a downgrade,
    // while the swapped pair or equal versions go on to the clash text.
    if (first->getName() == second->getName() && first->version() < second->version()) {
        addLine(formatMessage("err_pkg_downgrade", {first->getName(), first->version().toFullString(),
                                                    second->version().toFullString()}));
        done();
        return;
    }
    addLine(formatMessage("err_pkg_clash", {text(*first), text(*second)}));
    // The cast relies on isFile() being tested first. Directories are left out, so a directory
    // both packages own does not count as a file conflict.
    auto isPlainFile = [](const std::shared_ptr<Dependency>& d) {
        return d->isFile() && !static_cast<const DependencyFile*>(d.get())->isDirectory();
    };
    for (const auto& mine : first->getProvides()) {
        if (!isPlainFile(mine)) {
            continue;
        }
        for (const auto& theirs : second->getProvides()) {
            if (isPlainFile(theirs) && mine->sameName(theirs.get())) {
                addLine(formatMessage("err_pkg_fileconfl", {mine->name()}));
                done();
                return;
            }
        }
    }
    bool dependencyConflict = false;
    // A conflict may be declared by either side, so both directions are tried, those of first
    // before those of second. One declared conflict is enough for the report.
    for (auto [x, y] : {std::pair<Package*, Package*>(first, second), std::pair<Package*, Package*>(second, first)}) {
        for (const auto& conflict : x->getConflicts()) {
            if (y->providesFor(*conflict)) {
                addLine(formatMessage("err_pkg_depconfl", {text(*x), dependencyText(conflict)}));
                dependencyConflict = true;
                break;
            }
        }
        if (dependencyConflict) {
            break;
        }
    }
    if (!dependencyConflict) {
        addLine(".");
        done();
        return;
    }
    // The list's index is brought up to date before isListed is asked about the requirers.
    syncIndex();
    for (auto [x, y] : {std::pair<Package*, Package*>(first, second), std::pair<Package*, Package*>(second, first)}) {
        bool headed = false;
        const Repository::packages_t requirers = repository->getRequirers(x);
        for (Package* requirer : requirers) {
            if (!isListed(requirer)) {
                continue;
            }
            for (const auto& require : repository->requiresOf(requirer)) {
                // A requirement that both packages fulfil does not explain why x was wanted, so it
                // is passed over. The heading for x waits for the first requirement that does.
                if (x->providesFor(*require) && !y->providesFor(*require)) {
                    if (!headed) {
                        addLine(formatMessage("pkg_select_reason", {text(*x)}));
                        headed = true;
                    }
                    addLine(formatMessage("pkg_select_depend", {dependencyText(require), text(*requirer)}));
                }
            }
        }
    }
    done();
}

// The log gets the whole report, the returned text its first three entries. With five entries the
// log shows 1) to 5), the text 1) to 3) and a line naming the log file; a single entry carries no
// number.
std::string PkgManager::dependencyReport() const
{
    std::string report = "\n\n" + formatMessage("deps_report_head") + "\n";
    Log::Line(Log::warning) << "\n\n" << formatMessage("deps_report_head");
    const bool numbered = reportLines.size() > 1;
    std::size_t k = 0;
    for (const std::string& entry : reportLines) {
        ++k;
        if (numbered) {
            Log::Line(Log::warning) << k << ")" << entry;
        } else {
            Log::Line(Log::warning) << entry;
        }
        if (k <= 3) {
            report += (numbered ? std::to_string(k) + ") " : std::string()) + entry + "\n";
        }
    }
    if (reportLines.size() > 3) {
        report += formatMessage("deps_long_report", {Log::fileName()}) + "\n";
    }
    return report;
}
