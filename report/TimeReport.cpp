/*
 * Times one installer action and appends its outcome to an XML history file. The clock starts with
 * the constructor; report() stops it, walks the catalog and then, when given one, the component
 * manager with two local visitors, and hands over to save(). The visitors fill the releases and
 * components vectors, which save() turns into an action element after sorting a copy of the
 * releases newest first. Whether the components vector is empty decides how the releases are
 * described. The existing document is loaded, extended in memory and written back as a whole.
 */
#include "report/TimeReport.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "packages/Version.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

std::string installLogDir()
{
    return "/var/log/quarn/install";
}

std::string timeReportPath()
{
    return installLogDir() + "/zu_action_time.xml";
}

TimeReport::TimeReport() : start(std::time(nullptr)) {}

// Appends to the two vectors without clearing them, so a second call on the same object would list
// everything again.
void TimeReport::report(BuildManager* catalog, const ComponentManager* componentManager, bool success)
{
    duration = static_cast<long>(std::time(nullptr) - start);
    status = success ? "success" : "failed";
    try {
        struct BuildReporter : BuildManager::Visitor {
            explicit BuildReporter(std::vector<ReleaseRecord>& releases) : releases(releases) {}
            void visitRelease(std::shared_ptr<Release> release) override
            {
                const std::string& product = release->getProduct()->getId();
                if (product != "quarn" && product != "dlx" && product != "dlxmn") {
                    return;
                }
                // A product can contribute two releases here, the installed one and the one
                // selected in its place. When components changed, describeReleases() accepts no
                // more than two in all.
                if (!release->isSelected() && !release->isCurrent()) {
                    return;
                }
                releases.push_back(
                    ReleaseRecord{release->getId(), release->getUpdateModeName(), release->getUpdateMode()});
            }
            void visitAddon(Addon&) override {}
            void visitBuild(Build&) override {}
            std::vector<ReleaseRecord>& releases;
        } buildReporter(releases);
        catalog->accept(buildReporter);

        if (componentManager != nullptr) {
            struct ComponentReporter : ComponentManager::Visitor {
                explicit ComponentReporter(std::vector<ComponentRecord>& components) : components(components) {}
                void visit(ZuComponent* component) override
                {
                    // The order of the tests matters: a removal mark wins over an install mark,
                    // and an install mark counts as an update only when the component is already
                    // installed. A component with neither mark is left out.
                    if (component->isMarkedForRemove()) {
                        components.push_back(ComponentRecord{component->getLabel(), "R", "", ""});
                    } else if (component->isMarkedForInstall() && component->isInstalled()) {
                        components.push_back(ComponentRecord{component->getLabel(), "U",
                                                             component->getInstalledVersion(),
                                                             component->getAvailableVersion()});
                    } else if (component->isMarkedForInstall()) {
                        components.push_back(ComponentRecord{component->getLabel(), "I", "", ""});
                    }
                }
                std::vector<ComponentRecord>& components;
            } componentReporter(components);
            componentManager->accept(componentReporter);
        }
        // Saving stays inside the try, so the exception describeReleases() throws for an
        // unexpected number of releases ends as a log line too.
        save();
    } catch (const std::exception& e) {
        Log::Line(Log::info) << std::string("Unable to save time statistics to file - ") + e.what();
    } catch (...) {
        Log::Line(Log::info) << "Unable to save time statistics to log file: unexpected error";
    }
}

namespace {

/// The release element of one action: which release the action went from
/// and to, and what kind of action it was.
void describeReleases(TiXmlElement& release, const std::vector<TimeReport::ReleaseRecord>& releases,
                      bool withComponents)
{
    // Without component changes only the newest release is named. With no release at all, at()
    // throws std::out_of_range, which report() logs, and nothing is written.
    if (!withComponents) {
        release.SetAttribute("version", releases.at(0).id);
        release.SetAttribute("mode", "mu_install");
        return;
    }
    // A lone release in mode modeInstall is the target of the action, so the old version is left
    // blank. In another mode it is given as version, and no new_version is written.
    if (releases.size() == 1) {
        if (releases[0].updateMode == Release::modeInstall) {
            release.SetAttribute("version", "");
            release.SetAttribute("new_version", releases[0].id);
        } else {
            release.SetAttribute("version", releases[0].id);
        }
    } else if (releases.size() == 2) {
        // The list is sorted newest first: for 7.1 and 7.0, version becomes 7.0 and new_version
        // 7.1.
        release.SetAttribute("version", releases[1].id);
        release.SetAttribute("new_version", releases[0].id);
    } else {
        throw std::runtime_error("unexpected releases quantity");
    }
    release.SetAttribute("mode", releases[0].modeName == "up2date" ? "update" : releases[0].modeName);
}

/// The records already in the file, or a fresh document. A file that does not
/// parse is kept beside as zu_action_time.xml.bad, so its history is not lost.
std::unique_ptr<TiXmlDocument> loadReports(const std::string& path)
{
    // Stays null when opening the file throws, which leads to the fresh document at the end.
    std::unique_ptr<TiXmlDocument> document;
    if (fileops::exists(path)) {
        try {
            document = std::make_unique<tinybind::Document>(path);
        } catch (const tinybind::parse_err& e) {
            const std::string kept = path + ".bad";
            if (std::rename(path.c_str(), kept.c_str()) == 0) {
                Log::Line(Log::info) << "The unreadable time statistics file " + path + " is kept as " + kept + ": " +
                                            e.message;
            }
        } catch (const tinybind::err&) {
            // Gone or not a file: a new one takes its place.
        }
    }
    if (document && document->FirstChildElement("reports") != nullptr) {
        return document;
    }
    document = std::make_unique<TiXmlDocument>();
    // LinkEndChild() hands each new node to the document, which deletes it.
    document->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    document->LinkEndChild(new TiXmlElement("reports"));
    return document;
}

}  // namespace

void TimeReport::save()
{
    const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
    TiXmlElement action("action");
    action.SetAttribute("version", "1.0.0");
    action.SetAttribute("timestamp", boost::posix_time::to_iso_string(now));
    action.SetAttribute("duration", std::to_string(duration));
    action.SetAttribute("status", status);

    // A copy is sorted, so getReleases() keeps the order of the visit. The comparison is reversed
    // to put the highest version first.
    std::vector<ReleaseRecord> sorted = releases;
    std::stable_sort(sorted.begin(), sorted.end(), [](const ReleaseRecord& a, const ReleaseRecord& b) {
        return Version(b.id) < Version(a.id);
    });
    TiXmlElement* release = new TiXmlElement("release");
    action.LinkEndChild(release);
    describeReleases(*release, sorted, !components.empty());

    TiXmlElement* list = new TiXmlElement("components");
    action.LinkEndChild(list);
    for (const ComponentRecord& record : components) {
        TiXmlElement* component = new TiXmlElement("component");
        component->SetAttribute("name", record.name);
        component->SetAttribute("mode", record.mode);
        if (record.mode == "U") {
            component->SetAttribute("from", record.from);
            component->SetAttribute("to", record.to);
        }
        list->LinkEndChild(component);
    }

    const std::string directory = installLogDir();
    // The directory is not created here; without it the record is dropped with a log line.
    if (!fileops::exists(directory) || !fileops::is_directory(directory)) {
        Log::Line(Log::info) << "Unable to save time statistics: missed directory " + directory;
        return;
    }
    const std::string path = timeReportPath();
    const std::unique_ptr<TiXmlDocument> document = loadReports(path);
    // InsertEndChild() adds a clone. The action lives on the stack, so it must not be linked into
    // the document itself.
    document->FirstChildElement("reports")->InsertEndChild(action);
    TiXmlPrinter printer;
    document->Accept(&printer);
    try {
        fileops::writeFileAtomically(path, printer.Str(), 0644);
    } catch (const error& e) {
        Log::Line(Log::info) << "Unable to save time statistics to file: " + e.text();
    }
}
