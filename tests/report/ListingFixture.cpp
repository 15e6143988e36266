/*
 * Builds the surroundings the listing tests share. ListingEnvironment sets the process globals and
 * must exist before a FixtureCatalog, which writes catalog files into a temporary directory, fills
 * a repository with installed packages and lets a BuildManager read and classify the releases. The
 * in-memory patch views answer from maps keyed by product id and version that a test fills
 * directly. statusDocument() wraps expected XML in the head and root element of the output.
 */
#include "ListingFixture.h"

#include "catalog/CatalogSettings.h"
#include "common/OutputMode.h"
#include "common/Opsys.h"
#include "report/ReportSettings.h"

#include <sys/stat.h>

#include <stdexcept>

namespace listingtest {

namespace {

// Must agree with the overrides in ListingEnvironment, or the sample builds would no longer be for
// the detected system.
const char* const kBuildCentos = "os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\"";

// Creates each directory above the file, from the top down, and not the last path component. For
// "/t/src/folimar/folimar.inf3" it makes /t, /t/src and /t/src/folimar; the search starts at 1 to
// skip the leading slash. Results are ignored because a prefix may exist already.
void makeParents(const std::string& path)
{
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

}  // namespace

// The english member is constructed before this body runs, so the locale is in place first.
ListingEnvironment::ListingEnvironment()
{
    // The detection result is kept for the whole process; the first call fixes it.
    opsysOverrides.name = "Linux";
    opsysOverrides.vendor = "CentOS";
    opsysOverrides.version = "7";
    opsysOverrides.arch = "x86_64";
    opsysOverrides.environment.clear();
    catalogSettings::tierFilter = {"stable"};
    catalogSettings::listAllReleases = false;
}

// Writes fixed values and does not restore saved ones, so a test that needs other settings has to
// set them after creating the environment. The system overrides stay, in line with the detection
// result being kept, and a test that turns on showOptions resets it itself.
ListingEnvironment::~ListingEnvironment()
{
    xmlOutput = false;
    statusPrefix.clear();
    reportSettings::command = 0;
    reportSettings::isProdIDSelected = nullptr;
    reportSettings::appliedPatches = nullptr;
    catalogSettings::tierFilter = {"stable", "release", "current"};
    catalogSettings::listAllReleases = false;
}

// The files have to be on disk and the repository filled before the manager is created and
// checkInstallation() compares the releases with the installed packages.
FixtureCatalog::FixtureCatalog(const std::map<std::string, std::string>& files,
                               const std::vector<std::pair<std::string, std::string>>& installed, bool classify)
{
    for (const auto& file : files) {
        const std::string path = source / file.first;
        makeParents(path);
        testsupport::writeFile(path, file.second);
    }
    repository = std::make_unique<Repository>();
    for (const auto& package : installed) {
        // The repository gets a raw pointer while packages keeps ownership. Growing the vector
        // moves the unique_ptrs and not the Package objects, so pointers handed out earlier stay
        // valid.
        packages.push_back(std::make_unique<Package>(package.first, package.second));
        packages.back()->setType('s');
        repository->addPackage(packages.back().get(), nullptr);
    }
    fetcher = std::make_unique<FileFetcher>(source.path() + "/", target.path());
    manager = std::make_unique<BuildManager>(fetcher.get(), "");
    if (classify) {
        manager->checkInstallation(*repository);
    }
}

// Takes things down against the order of use: the manager goes before the repository it was
// checked against and the fetcher it was given. The repository goes before the packages it points
// to, which are released with the remaining members.
FixtureCatalog::~FixtureCatalog()
{
    manager.reset();
    repository.reset();
}

// Throws besides recording the failure, because a reference has to be returned and there is none
// to give. The reference relies on the manager keeping the release, as the local shared_ptr ends
// here.
Release& FixtureCatalog::release(const std::string& id)
{
    std::shared_ptr<Release> found = manager->findRelease(id);
    if (!found) {
        ADD_FAILURE() << "no release " << id;
        throw std::runtime_error("no release " + id);
    }
    return *found;
}

std::map<std::string, std::string> sampleCatalogFiles()
{
    // A std::string so that it can be joined with + to the literals around it; neighbouring
    // literals are merged before that.
    const std::string centos = kBuildCentos;
    // Keys are paths below the source directory and must match the reference attributes in
    // products.inf3. The config files named by the builds have no entry, so a test that loads one
    // has to supply it.
    return {
        {"products.inf3",
         "<?xml version=\"1.0\"?>\n"
         "<vendors><vendor><products>\n"
         "  <product id=\"quarn\" name=\"Quarn\" reference=\"quarn.inf3\"/>\n"
         "  <product id=\"folimar\" name=\"Folimar\" reference=\"folimar/folimar.inf3\"/>\n"
         "</products></vendor></vendors>\n"},
        {"quarn.inf3",
         "<?xml version=\"1.0\"?>\n"
         "<product id=\"quarn\">\n"
         "  <keypackages><keypackage>quarn-core</keypackage></keypackages>\n"
         "  <release id=\"q16\" name=\"Quarn 16\" codename=\"Oak\" version=\"16.0\" upgrade_allowed_from=\"1.0\">\n"
         "    <build " + centos + " config=\"c7/q16.inf3\"/>\n"
         "  </release>\n"
         "  <release id=\"q17\" name=\"Quarn 17\" codename=\"Elm\" version=\"17.0\" upgrade_allowed_from=\"1.0\"\n"
         "           zqa_api_version=\"2.1\" tags=\"release\">\n"
         "    <build " + centos + " config=\"c7/q17.inf3\"/>\n"
         "  </release>\n"
         "  <release id=\"q18\" name=\"Quarn 18 &amp; Friends\" codename=\"Ash\" version=\"18.0\"\n"
         "           upgrade_allowed_from=\"17.0\" tags=\"testing\" dispatcher_api_version=\"3\">\n"
         "    <build " + centos + " config=\"c7/q18.inf3\"/>\n"
         "  </release>\n"
         "  <release id=\"q18h\" name=\"Quarn 18 preview\" codename=\"Yew\" version=\"18.1\"\n"
         "           upgrade_allowed_from=\"17.0\" hide_tags=\"query,filtered\">\n"
         "    <build " + centos + " config=\"c7/q18h.inf3\"/>\n"
         "  </release>\n"
         "  <release id=\"q19\" name=\"Quarn 19\" codename=\"Fir\" version=\"19.0\" upgrade_allowed_from=\"17.0\">\n"
         "    <build os_name=\"Linux\" os_vendor=\"Ubuntu\" os_version=\"22.04\" os_arch=\"x86_64\"\n"
         "           config=\"u22/q19.inf3\"/>\n"
         "  </release>\n"
         "</product>\n"},
        {"folimar/folimar.inf3",
         "<?xml version=\"1.0\"?>\n"
         "<product id=\"folimar\">\n"
         "  <keypackages><keypackage>folimar</keypackage></keypackages>\n"
         "  <release id=\"folimar-1.0-long-release-id\" name=\"Folimar 1.0\" codename=\"\" version=\"1.0\"\n"
         "           upgrade_allowed_from=\"0\">\n"
         "    <build " + centos + " config=\"centos7.inf3\"/>\n"
         "    <build os_name=\"Linux\" os_vendor=\"CloudLinuxServer\" os_version=\"7.9\" os_arch=\"x86_64\"\n"
         "           config=\"cl/cloudlinux79.inf3\"/>\n"
         "  </release>\n"
         "</product>\n"},
    };
}

// quarn-core is the key package of quarn and its version 17.0 fits release q17; no key package of
// folimar is listed, which leaves that product not installed.
std::vector<std::pair<std::string, std::string>> sampleInstalled()
{
    return {{"quarn-core", "17.0-3"}};
}

// An entry with an empty lastPatch counts as no patch, although installedAt() still answers from
// it. The two output arguments are left untouched when the result is false.
bool MemoryAppliedPatches::lastPatch(const std::string& productId, const std::string& version,
                                     std::string& patchVersion, boost::posix_time::ptime& appliedAt) const
{
    auto found = entries.find({productId, version});
    if (found == entries.end() || found->second.lastPatch.empty()) {
        return false;
    }
    patchVersion = found->second.lastPatch;
    appliedAt = found->second.patchTime;
    return true;
}

// An unknown product or version gives a default ptime, which is not_a_date_time in Boost and not
// an early date.
boost::posix_time::ptime MemoryAppliedPatches::installedAt(const std::string& productId,
                                                           const std::string& version) const
{
    auto found = entries.find({productId, version});
    return found == entries.end() ? boost::posix_time::ptime() : found->second.installedAt;
}

// Takes the last element without comparing versions, so a test must fill the list with the newest
// patch at the end. An empty list gives the same empty string as a missing entry.
std::string MemoryAvailablePatches::latestPatchVersion(const std::string& productId,
                                                       const std::string& version) const
{
    auto found = offered.find({productId, version});
    return found == offered.end() || found->second.empty() ? std::string() : found->second.back().version;
}

std::vector<AvailablePatchesView::Patch> MemoryAvailablePatches::offeredPatches(const std::string& productId,
                                                                                const std::string& version) const
{
    auto found = offered.find({productId, version});
    return found == offered.end() ? std::vector<Patch>() : found->second;
}

// An empty inner text gives a self-closed root element, not an opening and closing pair. Nothing
// is escaped here, so callers pass text that is already valid XML.
std::string statusDocument(const std::string& inner, const std::string& status)
{
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"" + status + "\"";
    return inner.empty() ? head + " />\n" : head + ">" + inner + "</morvane>\n";
}

}  // namespace listingtest
