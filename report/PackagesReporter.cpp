/*
 * Shows what a package plan would install, upgrade and remove. put() turns the plan into entries
 * of package and action, adds the installed packages that the plan obsoletes, and sorts them by
 * action and name. The constructor's xml flag then picks a numbered text list or an XML document
 * with counts and byte sums per container. The plan and its packages are only pointed to, so they
 * must outlive the report.
 */
#include "report/PackagesReporter.h"

#include "common/Log.h"
#include "common/Utf8.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace {

// The numbers do three jobs: they set the sort order, index the marks array in put() and appear in
// the debug log. Renumbering them changes all three.
enum Action { actionInstall = 0, actionUpgrade = 1, actionRemove = 2 };

struct Entry {
    const Package* package;
    int code;
};

class EntryList {
public:
    void add(const Package* package, int code)
    {
        // A package that a remover and an obsoletes entry both take away is
        // still one removal.
        if (code == actionRemove && !removed.insert(package).second) {
            return;
        }
        std::ostringstream line;
        line << "create pkgentry " << *package << ' ' << code;
        Log::Line(Log::debug) << line.str();
        entries.push_back(Entry{package, code});
    }

    std::vector<Entry> sorted()
    {
        // Installs come first, then upgrades, then removals, each by name in byte order, so "Zlib"
        // precedes "apache". Being stable, the sort keeps entries with equal action and name in
        // the order they were added.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.code != b.code) {
                return a.code < b.code;
            }
            return std::strcmp(a.package->getName(), b.package->getName()) < 0;
        });
        return entries;
    }

private:
    std::vector<Entry> entries;
    std::set<const Package*> removed;
};

/// The text as a document may hold it: each byte where it stops being valid
/// UTF-8, and each control character XML cannot carry, becomes U+FFFD. A
/// package name or version read from a foreign header can hold anything.
std::string documentText(std::string text)
{
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            text.replace(i, 1, "\xEF\xBF\xBD");
            // The replacement is three bytes long. With the control character at index 1, it fills
            // 1 to 3; adding 2 here and 1 in the loop header moves on to index 4, the next
            // original byte.
            i += 2;
        }
    }
    // Each round swaps one offending byte for a valid sequence, so the number of bad bytes shrinks
    // and the loop ends.
    for (std::size_t at = invalidUtf8At(text); at != std::string::npos; at = invalidUtf8At(text)) {
        text.replace(at, 1, "\xEF\xBF\xBD");
    }
    return text;
}

/// Counts and bytes are 32-bit numbers in the document; a sum past the
/// largest one is shown as that one rather than as a negative size.
int documentNumber(std::int64_t value)
{
    // For example, 3000000000 is written as 2147483647, and -5 as 0.
    return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(value, 0),
                                                   std::numeric_limits<std::int32_t>::max()));
}

/// The counts of one container element.
struct Counts {
    int install = 0;
    int upgrade = 0;
    int remove = 0;
    // Summed in 64 bits, so that a total past the 32-bit range reaches documentNumber() intact and
    // is capped there.
    std::int64_t bytes = 0;
};

const char* actionName(int code)
{
    switch (code) {
    case actionInstall: return "install";
    case actionUpgrade: return "upgrade";
    default: return "remove";
    }
}

TiXmlElement* packageElement(const Entry& entry)
{
    // The new element belongs to nobody until the caller links it into a container. Texts go
    // through documentText() because they may come from foreign headers.
    const Package& p = *entry.package;
    TiXmlElement* element = new TiXmlElement("package");
    element->SetAttribute("action", actionName(entry.code));
    element->SetAttribute("name", documentText(p.getName()));
    element->SetAttribute("version", documentText(p.version().toString()));
    element->SetAttribute("release", documentText(std::string(p.version().releaseText())));
    element->SetAttribute("arch", documentText(p.getArch()));
    element->SetAttribute("size", documentNumber(p.getSize()));
    return element;
}

void count(Counts& counts, const Entry& entry)
{
    // Not for removals, which would count as installations here; put() counts those itself, and
    // their sizes stay out of the byte sum.
    if (entry.code == actionUpgrade) {
        ++counts.upgrade;
    } else {
        ++counts.install;
    }
    counts.bytes += entry.package->getSize();
}

}  // namespace

PackagesReporter::PackagesReporter(const std::vector<Package*>* plan, Repository* repository, bool xml)
    : Reporter(Reporter::ok, std::string(), ""), plan(plan), repository(repository), xml(xml)
{
}

PackagesReporter::~PackagesReporter() = default;

std::ostream& PackagesReporter::put(std::ostream& os) const
{
    const std::vector<Package*>& packages = *checked_pointer<const std::vector<Package*>>(plan);
    Repository& repo = *repository;
    EntryList list;

    // Installations and upgrades in plan order; a remover stands for the
    // installed package it takes away.
    for (const Package* p : packages) {
        // A remover is a dummy package with an obsoletes entry. Only its first entry is looked up,
        // and nothing is listed when no package of that name is installed. A dummy without
        // obsoletes falls through to the install or upgrade test below.
        if (p->getType() == Package::TYPE_DUMMY && !p->getObsoletes().empty()) {
            const char* name = internString(p->getObsoletes()[0]->name());
            if (const Package* installed = repo.getInstalledPackage(name)) {
                list.add(installed, actionRemove);
            }
            continue;
        }
        list.add(p, repo.getInstalledPackage(p->getName()) != nullptr ? actionUpgrade : actionInstall);
    }
    // Installed packages that a planned package of another name obsoletes.
    std::set<const char*> plannedNames;
    // The set compares addresses, not characters, so the lookup below finds a name only if equal
    // names share one pooled string.
    for (const Package* p : packages) {
        plannedNames.insert(p->getName());
    }
    for (const Package* p : packages) {
        for (const Package* q : repo.getObsoleted(p)) {
            // An installed package whose name is also planned is skipped, since the loop above has
            // already listed that name as an upgrade.
            if (q->getType() == Package::TYPE_SYSTEM && plannedNames.count(q->getName()) == 0) {
                list.add(q, actionRemove);
            }
        }
    }
    const std::vector<Entry> entries = list.sorted();

    if (!xml) {
        int counter = 0;
        for (const Entry& entry : entries) {
            // Skipped before the counter moves, so the numbering has no gaps, and a plan with
            // nothing but such dummies gets the message below.
            if (entry.code == actionInstall && entry.package->getType() == Package::TYPE_DUMMY) {
                continue;
            }
            char number[16];
            std::snprintf(number, sizeof number, "%3d", ++counter);
            static const char* const marks[] = {". [I] ", ". [U] ", ". [R] "};
            os << number << marks[entry.code] << *entry.package << '\n';
        }
        if (counter == 0) {
            os << Messages::getMessage("packages_no_reqpackages") << '\n';
        }
        return os;
    }

    TiXmlElement root("packages");
    TiXmlElement* system = new TiXmlElement("system_packages");
    TiXmlElement* kernel = new TiXmlElement("kernel_packages");
    TiXmlElement* build = new TiXmlElement("build_packages");
    Counts systemCounts, buildCounts;
    for (const Entry& entry : entries) {
        const Package::type_t type = entry.package->getType();
        // An installed package that is in the plan itself is left out of the document, though the
        // text list shows it.
        if (type == Package::TYPE_SYSTEM && entry.code != actionRemove) {
            continue;
        }
        // Removals go under system_packages whatever the package's type, which is why
        // build_packages can state a fixed remove_num of 0. Types other than build and update,
        // such as dummies, appear in no container.
        if (entry.code == actionRemove) {
            system->LinkEndChild(packageElement(entry));
            ++systemCounts.remove;
        } else if (type == Package::TYPE_BUILD) {
            build->LinkEndChild(packageElement(entry));
            count(buildCounts, entry);
        } else if (type == Package::TYPE_UPDATE) {
            system->LinkEndChild(packageElement(entry));
            count(systemCounts, entry);
        }
    }
    system->SetAttribute("install_num", systemCounts.install);
    system->SetAttribute("upgrade_num", systemCounts.upgrade);
    system->SetAttribute("remove_num", systemCounts.remove);
    system->SetAttribute("bytes", documentNumber(systemCounts.bytes));
    // Nothing is ever linked into the kernel container, so its numbers are constant; the element
    // is still written, empty.
    kernel->SetAttribute("install_num", 0);
    kernel->SetAttribute("bytes", 0);
    build->SetAttribute("install_num", buildCounts.install);
    build->SetAttribute("upgrade_num", buildCounts.upgrade);
    build->SetAttribute("remove_num", 0);
    build->SetAttribute("bytes", documentNumber(buildCounts.bytes));
    // The link order is the order in the document. From here the root owns the three containers
    // and deletes them on return.
    root.LinkEndChild(system);
    root.LinkEndChild(kernel);
    root.LinkEndChild(build);
    return putXml(os, &root);
}
