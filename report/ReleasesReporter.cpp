/*
 * Lists the catalog's releases as a table or as XML, and for releases that are current adds what
 * the patch views know about them. put() settles the empty catalog first, then chooses the form by
 * xmlOutput; both forms walk the releases in catalog order and pass over those that isListed()
 * rejects. The update mode changes the answer for an empty catalog and the content of the XML, but
 * not the rows of the table. An upgrade command ends in an exception.
 */
#include "report/ReleasesReporter.h"

#include "catalog/BuildManager.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/OutputMode.h"
#include "messages/Messages.h"
#include "packages/Version.h"
#include "report/ListingErrors.h"
#include "report/PatchViews.h"
#include "report/ReportSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

namespace {

using boost::posix_time::ptime;

/// The command word whose listings end in the upgrade error.
const int commandUpgrade = 3;

/// The later of two times; not-a-date-time and the infinities are no times.
ptime laterRealTime(const ptime& a, const ptime& b)
{
    // Special values are sorted out before the comparison, because an infinity would otherwise win
    // or lose against a real time. With 10:00 and not-a-date-time the answer is 10:00; with two
    // special values it is not-a-date-time.
    if (a.is_special()) {
        return b.is_special() ? ptime() : b;
    }
    if (b.is_special()) {
        return a;
    }
    return a < b ? b : a;
}

// Each node is handed over by LinkEndChild, so the parent's destruction frees the child and its
// text.
void appendTextChild(TiXmlElement& parent, const char* name, const std::string& text)
{
    TiXmlElement* child = new TiXmlElement(name);
    parent.LinkEndChild(child);
    child->LinkEndChild(new TiXmlText(text));
}

void appendOfferedPatches(TiXmlElement& release, const std::vector<AvailablePatchesView::Patch>& patches)
{
    TiXmlElement* list = new TiXmlElement("patches");
    // Linked before the loop, so a release without offers still carries an empty "patches"
    // element. That differs from a listing without a patch manager, which has no such element.
    release.LinkEndChild(list);
    for (const AvailablePatchesView::Patch& patch : patches) {
        TiXmlElement* item = new TiXmlElement("patch");
        list->LinkEndChild(item);
        item->SetAttribute("version", patch.version);
        // Optional facts are left out rather than written empty or as "false"; a reader must take
        // a missing attribute as unknown or not set.
        if (!patch.timestamp.empty()) {
            item->SetAttribute("timestamp", patch.timestamp);
        }
        if (!patch.type.empty()) {
            item->SetAttribute("type", patch.type);
        }
        if (patch.security) {
            item->SetAttribute("security", "true");
        }
        if (patch.forced) {
            item->SetAttribute("forced", "true");
        }
    }
}

}  // namespace

ReleasesReporter::ReleasesReporter(const BuildManager* catalog, const AvailablePatchesView* patchManager, int mode)
    : Reporter(Reporter::ok, std::string(), ""), catalog(catalog), patchManager(patchManager), mode(mode)
{
}

ReleasesReporter::~ReleasesReporter() = default;

// While no selector function is set, every product is listed; the test also keeps an unset one
// from being called.
bool ReleasesReporter::isListed(const std::string& productId) const
{
    return !reportSettings::isProdIDSelected || reportSettings::isProdIDSelected(productId);
}

// Must follow the empty-catalog branch of put(): having no releases is a good answer when updates
// were asked for and a failure otherwise.
bool ReleasesReporter::reportsFailure() const
{
    return catalog->getReleases().empty() && mode != modeUpdates;
}

std::ostream& ReleasesReporter::put(std::ostream& os) const
{
    if (catalog->getReleases().empty()) {
        if (mode == modeUpdates) {
            return Reporter(Reporter::ok, Messages::getMessage("releases_reporter_no_updates"), "").put(os);
        }
        return Reporter(Reporter::failed, Messages::getMessage("releases_reporter_list_empty"), "").put(os);
    }
    if (xmlOutput) {
        if (reportSettings::command == commandUpgrade) {
            throw upgradeListingError("err_cmd_upgrade_no_release");
        }
        // The tree stays owned here while putXml works with the plain pointer, so it is freed even
        // when writing throws.
        std::unique_ptr<TiXmlElement> releases(makeXml());
        return putXml(os, releases.get());
    }
    putTable(os);
    if (reportSettings::command == commandUpgrade) {
        throw upgradeListingError("err_cmd_upgrade_no_release");
    }
    return os;
}

void ReleasesReporter::putTable(std::ostream& os) const
{
    // Lines are formatted apart so that the caller's stream keeps its flags.
    std::ostringstream header;
    // Widths are minimums: an id longer than 12 characters is printed whole and pushes the rest of
    // its row to the right.
    header << std::left << std::setw(12) << "--- prod_id" << ' ' << std::setw(20) << "release_id" << ' '
           << std::setw(40) << "(description)" << " (tiers) ---\n";
    os << header.str();
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        if (!isListed(release->getProduct()->getId())) {
            continue;
        }
        std::ostringstream row;
        row << std::left << std::setw(12) << release->getProduct()->getId() << ' ' << std::setw(20)
            << release->getId() << ' ' << std::setw(40) << "(" + release->getName() + ")";
        // The state label appears just for releases that are shown under hideQuery; other rows end
        // after the description.
        if (release->isShownIn(Release::hideQuery)) {
            row << " (" << release->getStateLabel() << ")";
        }
        row << '\n';
        os << row.str();
    }
    os.flush();
}

TiXmlElement* ReleasesReporter::makeXml() const
{
    // Holds the half-built tree, since the catalog and the patch views may throw in the middle of
    // the loop; everything linked so far is then freed.
    std::unique_ptr<TiXmlElement> releases(new TiXmlElement("releases"));
    for (const std::shared_ptr<Release>& release : catalog->getReleases()) {
        const std::string& productId = release->getProduct()->getId();
        if (!isListed(productId)) {
            continue;
        }
        // The mode name is used for applicable releases alone, so "none" tells a program that
        // there is nothing to do with this one.
        const std::string action = release->isApplicable() ? release->getModeName() : "none";
        // This can drop every release and leave an empty "releases" element, which is still
        // written as a normal result.
        if (mode == modeUpdates && action == "up2date") {
            continue;
        }
        TiXmlElement* item = new TiXmlElement("release");
        releases->LinkEndChild(item);
        item->SetAttribute("id", release->getId());
        item->SetAttribute("codename", release->getCodename());
        item->SetAttribute("action", action);
        if (mode == modeUpdates) {
            const int level = release->getUpdateLevel();
            // Any other level leaves the attribute out.
            if (level == 1) {
                item->SetAttribute("update_grade", "minor");
            } else if (level == 2) {
                item->SetAttribute("update_grade", "major");
            }
        }
        const bool current = release->isCurrent();
        const std::string versionText = release->getVersion().toString();
        // Patch data is looked up by product id and version text, and just for current releases;
        // for others neither view is asked.
        if (current) {
            if (reportSettings::appliedPatches) {
                const AppliedPatchesView& applied = reportSettings::appliedPatches();
                std::string patchVersion;
                ptime patchTime;
                if (applied.lastPatch(productId, versionText, patchVersion, patchTime)) {
                    item->SetAttribute("installed_patch", patchVersion);
                } else {
                    // Makes sure that a time left behind by a failed lookup cannot enter the
                    // comparison below.
                    patchTime = ptime();
                }
                // An installation recorded after the last patch counts as the later update:
                // patched at 10:00 and installed at 12:00 gives 12:00. If neither time is known,
                // the attribute is left out.
                const ptime lastUpdate = laterRealTime(patchTime, applied.installedAt(productId, versionText));
                if (!lastUpdate.is_special()) {
                    item->SetAttribute("last_update", boost::posix_time::to_simple_string(lastUpdate));
                }
            }
            if (patchManager) {
                const std::string available = patchManager->latestPatchVersion(productId, versionText);
                if (!available.empty()) {
                    item->SetAttribute("available_patch", available);
                }
                appendOfferedPatches(*item, patchManager->offeredPatches(productId, versionText));
            }
        }
        appendTextChild(*item, "description", release->getName());
        appendTextChild(*item, "version", versionText);
        if (!release->getZqaApiVersion().empty()) {
            appendTextChild(*item, "zqa_api_version", release->getZqaApiVersion());
        }
        if (!release->getDispatcherApiVersion().empty()) {
            appendTextChild(*item, "dispatcher_api_version", release->getDispatcherApiVersion());
        }
    }
    // Gives up ownership; the caller must delete the tree, as put() does through its own
    // unique_ptr.
    return releases.release();
}
