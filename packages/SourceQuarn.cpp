#include "packages/SourceQuarn.h"

#include "common/Log.h"
#include "common/TextUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "messages/MessageFormat.h"
#include "packages/Package.h"
#include "packages/RecordTwins.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/SourceUrl.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <ostream>

namespace {

/// A read end that answers the end of the file once limit bytes were read
/// through it, and notes that more were on offer.
struct BoundedRead {
    std::FILE* from;
    std::uint64_t limit;
    std::uint64_t read = 0;
    bool exceeded = false;

    static ssize_t readSome(void* cookie, char* buffer, std::size_t size)
    {
        BoundedRead& self = *static_cast<BoundedRead*>(cookie);
        if (self.read == self.limit) {
            // One byte more tells a list of exactly the bound from a longer one.
            char probe;
            self.exceeded = std::fread(&probe, 1, 1, self.from) == 1;
            return 0;
        }
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, self.limit - self.read));
        const std::size_t got = std::fread(buffer, 1, wanted, self.from);
        self.read += got;
        return got == 0 && std::ferror(self.from) ? -1 : static_cast<ssize_t>(got);
    }
};

std::string sizeText(std::uint64_t bytes)
{
    const std::uint64_t mebibyte = 1024 * 1024;
    return bytes % mebibyte == 0 ? std::to_string(bytes / mebibyte) + " MiB" : std::to_string(bytes) + " bytes";
}

const BuildPackageSources& descriptionOf(const std::shared_ptr<SourceBuild>& build)
{
    // The source manager makes these sources only for loaded builds.
    if (!build || !build->getPackageSources()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    return *build->getPackageSources();
}

const PackageDirectory& recordOf(const BuildPackageSources& description, char type)
{
    switch (type) {
    case Package::TYPE_BUILD:
        return description.build_repo;
    case Package::TYPE_UPDATE:
        return description.updates_repo;
    case Package::TYPE_THIRDPARTY:
        return description.thirdparty_repo;
    case Package::TYPE_EXTRAS:
        return description.extras_repo;
    default:
        throw MORVANE_INTERNAL_ERROR();
    }
}

}  // namespace

std::string htos(unsigned int number)
{
    if (number > 15) {
        throw error(error::classInternal, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << " htos(): number too big (" << number << ")";
    }
    return std::string(1, "0123456789abcdef"[number]);
}

SourceQuarn::SourceQuarn(Repository& repository, const FileFetcher& fetcher,
                         const std::shared_ptr<SourceBuild>& build, char type)
    : Source(repository), fetcher(fetcher), build(build), type(type)
{
    const BuildPackageSources& description = descriptionOf(build);
    const PackageDirectory& record = recordOf(description, type);
    headersFile = record.headers_file;
    if (record.directory.empty()) {
        throw MORVANE_INTERNAL_ERROR();
    }
    // The package directories lie beside the build description. A
    // description fetched without a directory part (a single build
    // description given as the catalog) has them right below the source.
    const std::string::size_type slash = description.config.rfind('/');
    const std::string configDir = slash == std::string::npos ? std::string() : description.config.substr(0, slash);
    this->fetcher.setSubdirsOffset(configDir.empty() ? record.directory : configDir + "/" + record.directory);
    name = description.release_id;
    Log::Line(Log::info) << "Use package source " << redactUrlPassword(getLocation());
}

std::string SourceQuarn::getLocation() const
{
    return dirNameOf(fetcher.getMainSourceUrl()) + fetcher.getSubdirsOffset();
}

SourceQuarn::~SourceQuarn() = default;

void SourceQuarn::setGpgCheck(bool check, const std::string& publicKey)
{
    gpgCheck = check;
    gpgPublicKey = publicKey;
}

bool SourceQuarn::isRemote() const
{
    return true;
}

void SourceQuarn::printName(std::ostream& os) const
{
    os << "QuarnSource_" << type << "_" << name;
}

void SourceQuarn::doGetBrief() {}

void SourceQuarn::doGetFull()
{
    Log::Line(Log::info) << "Get full packages info from headers.";
    if (headersFile.empty()) {
        return;
    }
    const std::string localPath = fetcher.fetch(headersFile);
    try {
        // gunzip's exit status is checked when the command is closed, at the end of this scope.
        SystemCmd gunzip("gunzip  --stdout " + shellQuote(localPath), SystemCmd::read_mode, true);
        // A small file may expand without end: what it expands to is bounded
        // too, and a list past the bound fails as soon as it gets there.
        BoundedRead bounded{gunzip.file, maxHeadersBytes};
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> list(
            ::fopencookie(&bounded, "r", cookie_io_functions_t{&BoundedRead::readSome, nullptr, nullptr, nullptr}),
            &std::fclose);
        if (!list) {
            throw std::bad_alloc();
        }
        try {
            readHeaders(list.get(), localPath);
        } catch (const error&) {
            if (!bounded.exceeded) {
                throw;
            }
        }
        if (bounded.exceeded) {
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportMaybe)
                << "The headers list " << fetcher.addressOf(headersFile) << " expands to more than "
                << sizeText(maxHeadersBytes) << ", more than its reader accepts.";
        }
    } catch (...) {
        // A retry must not list the packages of this pass twice.
        removeOwnPackages();
        throw;
    }
}

std::uint64_t SourceQuarn::maxHeadersBytes = 512 * 1024 * 1024;

void SourceQuarn::readHeaders(std::FILE* file, const std::string& localPath)
{
    int lineCounter = 0;
    RecordTwins twins;
    try {
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
            if (std::isspace(c)) {
                continue;
            }
            std::ungetc(c, file);
            std::unique_ptr<Package> package = Package::createFromCache(file, lineCounter, twins);
            if (package) {
                package->setType(type);
                repository().addPackage(Repository::keepForever(std::move(package)), this);
            }
        }
        twins.log(localPath);
    } catch (const error& e) {
        std::string text = e.text();
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        Log::Line(Log::notice) << "Error: Unable to process " << localPath << ": " << text;
        throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
            << formatMessage("err_prodpkg_read");
    }
}

void SourceQuarn::downloadPackage(Package* package)
{
    if (!package || !dynamic_cast<RPMPackage*>(package)) {
        return;
    }
    if (package->getSize() == 0) {
        Log::Line(Log::debug) << "Warning: SourceQuarn::downloadPackage: getFileSize is 0 for " << package->getName()
                              << ", skip from downloading!";
        return;
    }
    Log::Line(Log::debug) << "Download";
    // A headers file that gives a SHA-256 digest has it checked whole.
    std::string expected = package->getSha256();
    if (expected.empty()) {
        const unsigned char* md5 = package->getMd5();
        for (int i = 0; i < 16; ++i) {
            expected += htos(md5[i] >> 4);
            expected += htos(md5[i] & 0x0f);
        }
    }
    // The headers list gives the size: a server that sends more is cut off there.
    FileFetcher::Request request{package->getFileName(), expected, std::string(),
                                  static_cast<std::uint64_t>(package->getSize()), true};
    package->setFileName(fetcher.fetch(request));
}

SourceDistQuarn::SourceDistQuarn(Repository& repository, const FileFetcher& fetcher,
                                 const std::shared_ptr<SourceBuild>& build)
    : SourceQuarn(repository, fetcher, build, Package::TYPE_BUILD)
{
}
