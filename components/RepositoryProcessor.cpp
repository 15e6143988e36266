/*
 * Turns the outcome of a component walk into package source changes. Each visit folds one
 * component into a flag for its build, and the closing step compares those flags with the sources
 * the manager holds at that moment. That step has to come after the last visit, because a flag may
 * still turn true until then. The configurator runs last, so it sees the finished set of sources.
 */
#include "components/RepositoryProcessor.h"

#include "catalog/Build.h"
#include "common/Log.h"
#include "components/PackageConfigurator.h"
#include "components/ZuComponent.h"
#include "packages/FileFetcher.h"
#include "packages/SourceManager.h"
#include "packages/SourceQuarn.h"

#include <set>

// Both pointers are dereferenced, so a key must not be null; two builds with equal serials would
// share one map entry.
bool RepositoryProcessor::ByCreation::operator()(const std::shared_ptr<Build>& a,
                                                 const std::shared_ptr<Build>& b) const
{
    return a->getSerial() < b->getSerial();
}

RepositoryProcessor::RepositoryProcessor(const FileFetcher* fetcher, SourceManager* sources,
                                         PackageConfigurator* configurator)
    : fetcher(fetcher), sources(sources), configurator(configurator)
{
    Log::Line(Log::debug) << "DEBUG: Determining components that need to be obtained from addons repositories...";
}

void RepositoryProcessor::visit(ZuComponent* component)
{
    // emplace leaves an existing entry alone, so a flag can turn true but not back: components
    // answering yes, then no, for one build leave it true.
    bool& needed = builds.emplace(component->getBuild(), false).first->second;
    if (component->willBeInstalled()) {
        needed = true;
    }
}

void RepositoryProcessor::finish()
{
    // A build's sources are present exactly when its own package directory is.
    std::set<const SourceBuild*> active;
    for (const auto& source : sources->getSources()) {
        if (const auto* own = dynamic_cast<const SourceDistQuarn*>(source.get())) {
            // The raw address is used only for comparison; an expired build gives null here.
            active.insert(own->getBuild().lock().get());
        }
    }
    bool changed = false;
    for (const auto& [build, needed] : builds) {
        const bool present = active.count(build.get()) != 0;
        if (needed && !present) {
            Log::Line(Log::debug) << "DEBUG: activating repositories from " << *build << ".";
            sources->addBuildSources(*fetcher, build);
            changed = true;
        } else if (!needed && present) {
            Log::Line(Log::debug) << "DEBUG: deactivating repositories from " << *build << ".";
            sources->dropSources(build);
            changed = true;
        }
    }
    if (changed && configurator != nullptr) {
        Log::Line(Log::info) << "Info: dynamic components selection was changed, reconfiguring sources.";
        configurator->configureSources();
    }
}
