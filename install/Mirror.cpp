#include "install/Mirror.h"

#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/BuildInfFile.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Termination.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "install/DebianAPTConfigurator.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

namespace {

/// The checksum a package file is fetched with: its MD5 as 32 lower-case
/// hexadecimal digits, or the SHA-256 digest when the description gave one
/// (whose first half is all the MD5 field holds then).
std::string checksumOf(const Package& package)
{
    if (!package.getSha256().empty()) {
        return package.getSha256();
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    const unsigned char* md5 = package.getMd5();
    for (int i = 0; i < 16; ++i) {
        text += hex[md5[i] >> 4];
        text += hex[md5[i] & 0x0f];
    }
    return text;
}

/// Fetches one file into the copy. A document (a build or patch
/// description) is read whole here, and bounded so.
enum class Read { asFile, asDocument };
std::string fetchInto(FileFetcher& fetcher, const std::string& path, const std::string& checksum = std::string(),
                      Read read = Read::asFile)
{
    return read == Read::asDocument ? fetcher.fetchDocument(path) : fetcher.fetch(path, checksum);
}

/// Fetches files into the copy, several downloads at once.
void fetchAllInto(FileFetcher& fetcher, const std::vector<FileFetcher::Request>& requests)
{
    fetcher.fetchAll(requests);
}

/// One package file that an apt index names, below its repository.
struct PoolFile {
    std::string path;
    std::string checksum;
    /// The size the index lists; 0 when it lists none.
    std::uint64_t size = 0;
};

/// The files that the apt index (a gzip-compressed Packages file) names, with
/// their SHA-256 digests, or MD5 checksums where an entry has no SHA-256.
/// The index comes from the server: lines and entries are bounded, and an
/// entry of a file named before is dropped with one warning for the index,
/// the first kept: an index that repeats one entry a million times would
/// otherwise cost a request and a checksum per copy.
std::vector<PoolFile> poolFilesOf(const std::string& index, const std::string& shownName)
{
    static const std::size_t maxLine = 1024 * 1024;
    static const std::size_t maxFiles = 1000000;
    std::vector<PoolFile> files;
    std::unordered_set<std::string> named;
    std::size_t repeats = 0;
    PoolFile entry;
    std::string md5;
    auto endEntry = [&]() {
        if (!entry.path.empty()) {
            if (named.insert(entry.path).second) {
                files.push_back({entry.path, entry.checksum.empty() ? md5 : entry.checksum, entry.size});
            } else {
                ++repeats;
            }
        }
        entry = PoolFile();
        md5.clear();
    };
    // Read here rather than through a gunzip child: a command costs the
    // runner's pause after it, a tenth of a second per mirrored repository.
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> gzip(::gzopen(index.c_str(), "rb"), &::gzclose);
    if (!gzip) {
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Can't open the apt index " << index << ": " << std::strerror(errno);
    }
    std::string line;
    long number = 0;
    for (bool more = true; more;) {
        line.clear();
        int c;
        while ((c = gzgetc(gzip.get())) != -1 && c != '\n') {
            if (line.size() == maxLine) {
                throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                    << "Line " << number + 1 << " of the apt index " << index << " is longer than 1 MiB.";
            }
            line += static_cast<char>(c);
        }
        more = c != -1;
        if (!more) {
            int code = Z_OK;
            const char* text = ::gzerror(gzip.get(), &code);
            if (code != Z_OK && code != Z_STREAM_END) {
                throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
                    << "The apt index " << index << " is no valid gzip file: " << text;
            }
            if (::gzdirect(gzip.get()) != 0) {
                throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
                    << "The apt index " << index << " is not compressed with gzip.";
            }
        }
        ++number;
        const std::string::size_type colon = line.find(':');
        const std::string field = colon == std::string::npos ? trim(line) : line.substr(0, colon);
        const std::string value = colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
        if (field.empty()) {
            endEntry();
        } else if (field == "Filename") {
            entry.path = value;
        } else if (field == "SHA256") {
            entry.checksum = value;
        } else if (field == "MD5sum") {
            md5 = value;
        } else if (field == "Size") {
            // A size that is no plain number counts as none listed.
            entry.size = !value.empty() && value.size() <= 19 &&
                                 value.find_first_not_of("0123456789") == std::string::npos
                             ? std::stoull(value)
                             : 0;
        }
        if (files.size() > maxFiles) {
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "The apt index " << index << " names more than " << maxFiles << " files.";
        }
    }
    endEntry();
    if (repeats > 0) {
        Log::Line(Log::warning) << "Warning: the apt index " << shownName << " repeats " << repeats
                                << " entries of a file it names earlier; the first of each is kept";
    }
    return files;
}

/// Fetches the package files, several downloads at once; a package read
/// without a file has size 0 and nothing to copy.
void fetchPackages(FileFetcher& fetcher, const std::vector<Package*>& packages)
{
    std::vector<FileFetcher::Request> requests;
    for (Package* package : packages) {
        if (package->getSize() != 0) {
            requests.push_back({package->getFileName(), checksumOf(*package), std::string(),
                                static_cast<std::uint64_t>(package->getSize()), true});
        }
    }
    fetchAllInto(fetcher, requests);
}

void fetchHeaders(FileFetcher& fetcher, const std::string& headersFile)
{
    if (!headersFile.empty()) {
        fetchInto(fetcher, headersFile);
    }
}

/// The text after the last "/".
std::string fileNameOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Mirror::Mirror(const FileFetcher& fetcher, const requests_t& requests) : fetcher(fetcher), requests(requests) {}

Mirror::~Mirror() = default;

void Mirror::visitRelease(std::shared_ptr<Release> release)
{
    currentRelease = release;
}

void Mirror::visitBuild(Build& build)
{
    if (!currentRelease) {
        return;
    }
    const std::string file = fileNameOf(build.getConfig());
    const auto request = std::find(requests.begin(), requests.end(), std::make_pair(currentRelease->getId(), file));
    if (request == requests.end()) {
        return;
    }
    requests.erase(request);
    if (buildsToMirror.empty() || buildsToMirror.back().first != currentRelease) {
        buildsToMirror.emplace_back(currentRelease, std::vector<Build*>());
    }
    buildsToMirror.back().second.push_back(&build);
}

void Mirror::leaveRelease(std::shared_ptr<Release> release)
{
    bool missing = false;
    for (const auto& request : requests) {
        if (request.first == release->getId()) {
            Log::Line(Log::notice) << "Unable to find build " << request.second << " in release " << release->getId();
            missing = true;
        }
    }
    if (missing) {
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_build_notfound");
    }
}

void Mirror::visitAddon(Addon& addon)
{
    Log::Line(Log::debug) << "DEBUG: mirror: visit addon " << addon;
    if (!requests.empty()) {
        std::set<std::string> ids;
        for (const auto& request : requests) {
            ids.insert(request.first);
        }
        std::string line = "Unable to find release with ID(s)";
        for (const std::string& id : ids) {
            line += " '" + id + "'";
        }
        Log::Line(Log::notice) << line;
        throw error(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
            << Messages::getMessage("err_rel_notfound");
    }
    for (const auto& entry : buildsToMirror) {
        if (entry.second.empty() || !addon.applicableTo(*entry.first)) {
            continue;
        }
        Log::Line(Log::debug) << "DEBUG: do mirror for " << addon;
        for (const Build* build : entry.second) {
            const Opsys os(build->getOsName(), build->getOsVendor(), build->getOsVersion(), build->getOsArch(),
                           build->getEnvironment());
            Log::Line(Log::debug) << "DEBUG: iterate " << *build << " (opsys " << *os << ")";
            const std::shared_ptr<Build> best = addon.getBuilds().getBestBuild(os);
            if (!best) {
                Log::Line(Log::debug) << "DEBUG: no build for " << *os << " in " << addon;
                continue;
            }
            Log::Line(Log::debug) << "DEBUG: build " << *best << " added to 'addons_to_mirror'";
            if (std::find(addons_to_mirror.begin(), addons_to_mirror.end(), best) == addons_to_mirror.end()) {
                addons_to_mirror.push_back(best);
            }
        }
    }
}

void Mirror::run()
{
    std::vector<Build*> builds;
    auto collect = [&builds](Build* build) {
        if (std::find(builds.begin(), builds.end(), build) == builds.end()) {
            builds.push_back(build);
        }
    };
    for (const auto& entry : buildsToMirror) {
        for (Build* build : entry.second) {
            collect(build);
        }
    }
    for (const auto& build : addons_to_mirror) {
        collect(build.get());
    }
    for (Build* build : builds) {
        std::unique_ptr<BuildItem> item = loadBuildDescription(fetcher, build->getConfig());
        item->ofCatalog = true;
        item->productDir = build->getBaseLocation();
        for (const std::string& patches : build->getPatches()) {
            mirrorPatches(patches);
        }
        mirrorBuild(*item);
    }
}

std::unique_ptr<Mirror::BuildItem> Mirror::loadBuildDescription(const FileFetcher& from, const std::string& path)
{
    std::unique_ptr<BuildItem> item(new BuildItem{from, nullptr, fileops::dirname(path), false, std::string()});
    const std::string local = fetchInto(item->fetcher, path, std::string(), Read::asDocument);
    item->description = std::make_shared<BuildInfFile>(local, path);
    Log::Line(Log::notice) << "Updating the mirror for " << path;
    return item;
}

void Mirror::mirrorBuild(BuildItem& item)
{
    const BuildInfFile& description = *item.description;
    const Package* first = nullptr;
    if (!description.components.empty() && !description.components.front()->packages.empty()) {
        first = description.components.front()->packages.front();
    }
    // The apt repositories lie where the apt configurator finds them, not
    // below the description's directory.
    if (dynamic_cast<const DebPackage*>(first) != nullptr) {
        mirrorAptIndex(item);
    }
    item.fetcher.setSubdirsOffset(item.directory);
    mirrorPackages(item);
    mirrorUpdates(item);
    if (!description.thirdparty_repo.directory.empty()) {
        mirrorThirdparty(item);
    }
    if (dynamic_cast<const RPMPackage*>(first) != nullptr) {
        mirrorRepodata(item);
    }
}

void Mirror::mirrorPackages(BuildItem& item)
{
    const BuildInfFile& description = *item.description;
    FileFetcher packages(item.fetcher);
    packages.setSubdirsOffset(description.build_repo.directory);
    for (const auto& component : description.components) {
        if (component->name == BuildInfFile::includeComponentName) {
            // Relative to the including description's directory.
            std::unique_ptr<BuildItem> included = loadBuildDescription(item.fetcher, component->description);
            mirrorBuild(*included);
            continue;
        }
        fetchPackages(packages, component->packages);
        fetchPackages(packages, component->bootstrapper.packages);
    }
    fetchHeaders(packages, description.build_repo.headers_file);
    fetchPackages(packages, description.bootstrapper_packages);
}

void Mirror::mirrorPart(const BuildItem& item, const PackageDirectory& part, const std::vector<Package*>& packages)
{
    FileFetcher fetcher(item.fetcher);
    fetcher.setSubdirsOffset(part.directory);
    fetchPackages(fetcher, packages);
    fetchHeaders(fetcher, part.headers_file);
}

void Mirror::mirrorUpdates(const BuildItem& item)
{
    mirrorPart(item, item.description->updates_repo, item.description->update_packages);
}

void Mirror::mirrorThirdparty(const BuildItem& item)
{
    mirrorPart(item, item.description->thirdparty_repo, item.description->thirdparty_packages);
}

bool Mirror::aptRepositoryPath(const BuildItem& item, const std::string& aptSource, const std::string& url,
                               std::string& path) const
{
    if (!item.ofCatalog) {
        // An included description's repository lies below the including one's directory.
        path = url;
        return true;
    }
    const std::string repository =
        DebianAPTConfigurator::sourceLineBase(fetcher.getMainSourceUrl(), aptSource, item.productDir) + url;
    const std::string& root = fetcher.getPrimarySource();
    if (repository.compare(0, root.size(), root) != 0 && repository + "/" != root) {
        return false;
    }
    path = repository.size() > root.size() ? repository.substr(root.size()) : std::string();
    path.erase(0, path.find_first_not_of('/'));
    return true;
}

void Mirror::mirrorAptIndex(BuildItem& item)
{
    const BuildInfFile& description = *item.description;
    if (description.apt_source.empty()) {
        std::string vendor = description.os_vendor;
        toLowerInPlace(vendor);
        fetchInto(item.fetcher, vendor + "/" + description.apt_repository + "/Packages.gz");
        return;
    }
    // The repositories of both the run's list and the persistent one, each
    // with its signed Release files, so that apt can use the copy as it
    // uses the source: (the repository, its index) pairs.
    std::vector<std::pair<std::string, std::string>> indexes;
    std::vector<std::string> releaseFiles;
    for (const std::string* aptSource : {&description.apt_source, &description.persistent_apt_source}) {
        if (aptSource->empty()) {
            continue;
        }
        std::vector<std::string> values;
        try {
            values = parseSpaceSeparatedValues(*aptSource);
        } catch (const error&) {
            values.clear();  // broken quoting is as wrong as a wrong count
        }
        std::string repository;
        if (values.size() != 3 || !aptRepositoryPath(item, *aptSource, values[0], repository)) {
            Log::Line(Log::notice) << Messages::getMessage("err_apt_reference");
            continue;
        }
        const std::string dists = (repository.empty() ? "" : repository + "/") + "dists/" + values[1] + "/";
        const std::string arch = description.os_arch == "x86_64" ? "binary-amd64" : "binary-i386";
        for (const char* file : {"InRelease", "Release", "Release.gpg"}) {
            if (std::find(releaseFiles.begin(), releaseFiles.end(), dists + file) == releaseFiles.end()) {
                releaseFiles.push_back(dists + file);
            }
        }
        // The run's and the persistent list often name one repository: it is copied once.
        const std::pair<std::string, std::string> index(repository, dists + values[2] + "/" + arch + "/Packages.gz");
        if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) {
            indexes.push_back(index);
        }
    }
    for (const std::string& path : releaseFiles) {
        // A repository signs either InRelease or Release with Release.gpg,
        // and an unsigned one has neither signature: each may be missing.
        try {
            fetchInto(item.fetcher, path);
        } catch (const error& e) {
            checkTermination();
            if (wasTerminated()) {
                throw;
            }
            Log::Line(Log::warning) << "Warning: " << path << " not mirrored: " << trimRight(e.text());
        }
    }
    // apt takes any package an index names, those no component names too:
    // each one is copied where the index says, below its repository.
    for (const auto& [repository, path] : indexes) {
        const std::string local = fetchInto(item.fetcher, path);
        std::vector<PoolFile> files;
        try {
            files = poolFilesOf(local, path);
        } catch (error& e) {
            checkTermination();
            e.wrap(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "Can't read the apt index " << path;
            throw;
        }
        std::vector<FileFetcher::Request> requests;
        for (const PoolFile& file : files) {
            requests.push_back({(repository.empty() ? "" : repository + "/") + file.path, file.checksum, std::string(),
                                file.size, file.size != 0});
        }
        fetchAllInto(item.fetcher, requests);
    }
}

void Mirror::mirrorRepodata(const BuildItem& item)
{
    const BuildInfFile& description = *item.description;
    std::vector<std::string> directories{description.build_repo.directory, description.updates_repo.directory};
    if (!description.thirdparty_repo.directory.empty()) {
        directories.push_back(description.thirdparty_repo.directory);
    }
    try {
        for (const std::string& directory : directories) {
            if (directory.empty()) {
                continue;  // a build without updates has no updates metadata
            }
            FileFetcher repodata(item.fetcher);
            repodata.setSubdirsOffset(directory);
            repodata.setSubdirsOffset("repodata");
            for (const char* file : {"repomd.xml", "primary.xml.gz", "other.xml.gz", "filelists.xml.gz"}) {
                fetchInto(repodata, file);
            }
        }
    } catch (error& e) {
        // Mirrors of old servers often lack the metadata; an interrupt,
        // though, ends the run as it would anywhere else.
        checkTermination();
        if (wasTerminated()) {
            throw;
        }
        Log::Line(Log::warning) << "Warning: repomd not mirrored: " << e.text();
    }
}

void Mirror::mirrorPatches(const std::string& path)
{
    const std::string local = fetchInto(fetcher, path, std::string(), Read::asDocument);
    tinybind::Document document(local);
    const tinybind::Element root = tinybind::root(document, "patches");
    FileFetcher files(fetcher);
    files.setSubdirsOffset(fileops::dirname(path));
    for (auto product = tinybind::findChild(root, "product"); product; product.next()) {
        for (auto patch = tinybind::findChild(*product, "patch"); patch; patch.next()) {
            TiXmlElement* package = patch->FirstChildElement("package");
            if (package == nullptr) {
                throw MORVANE_INTERNAL_ERROR();
            }
            for (auto file = tinybind::findChild(tinybind::Element(package), "file"); file; file.next()) {
                fetchInto(files, tinybind::attribute(*file, "name"));
            }
        }
    }
}
