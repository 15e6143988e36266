// What dpkg-query prints for the installed-system source of a Debian host:
// filtered to the records of installed packages and read record by record,
// repeated records dropped, as the brief read hands them to the repository;
// the same bytes as the records of packages not at rest (unfinished,
// reinstall-required, held, deselected), as the step's snapshot of dpkg's
// listing, as apt-get check's output, as control records' dependencies
// and as apt-cache madison's versions. Its own check: every state found
// has words in the table.
#include "FuzzSupport.h"

#include "common/error.h"
#include "packages/HostPackageStates.h"
#include "packages/InputScope.h"
#include "packages/Package.h"
#include "packages/RecordTwins.h"
#include "packages/SourceSysStd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const InputScope scope;
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& entry : SourceSysDeb::findUnfinished(input)) {
            if (entry.first.empty() || hostpackages::rowOf(entry.second.state).wordKey[0] == '\0') {
                std::abort();
            }
        }
    } catch (const error&) {
    }
    // The same bytes as the step's snapshot: its listing and apt's check.
    for (const hostpackages::HostPackage& package : hostpackages::Snapshot::parse(input, input).notAtRest()) {
        if (package.name.empty() || package.state == hostpackages::State::atRest ||
            hostpackages::rowOf(package.state).wordKey[0] == '\0') {
            std::abort();
        }
    }
    for (const auto& package : hostpackages::parseDependencies(input)) {
        for (const std::string& name : package.second) {
            if (package.first.empty() || name.empty() || name.find_first_of(" ,|(") != std::string::npos) {
                std::abort();
            }
        }
    }
    for (const auto& package : hostpackages::parseAvailableVersions(input)) {
        for (const std::string& version : package.second) {
            if (package.first.empty() || version.empty() || version.find('|') != std::string::npos) {
                std::abort();
            }
        }
    }
    for (const std::string& name : hostpackages::parseBrokenDependencies(input)) {
        if (name.empty() || name.find(' ') != std::string::npos) {
            std::abort();
        }
    }
    std::string records = SourceSysDeb::filterInstalled(input) + "\n";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(::fmemopen(&records[0], records.size(), "r"),
                                                         &std::fclose);
    if (!stream) {
        return 0;
    }
    RecordTwins twins;
    int lineCounter = 0;
    try {
        for (int c; (c = std::fgetc(stream.get())) != EOF;) {
            if (std::isspace(c)) {
                continue;
            }
            std::ungetc(c, stream.get());
            Package::createFromCache(stream.get(), lineCounter, twins);
        }
    } catch (const error&) {
    }
    return 0;
}
