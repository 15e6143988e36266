#ifndef TESTS_RESOLVER_RESOLUTIONFIXTURE_H
#define TESTS_RESOLVER_RESOLUTIONFIXTURE_H

#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/RepositoryFixture.h"
#include "resolver/PkgManager.h"

#include <memory>
#include <string>
#include <vector>

namespace resolutionfixture {

/// A record that provides its own name, as package headers do.
inline std::string rec(const std::string& name, const std::string& version, std::vector<std::string> lines = {},
                       const std::string& arch = "x86_64")
{
    lines.push_back("P:" + name + " = " + version);
    return repofixture::record(name, version, arch, lines);
}

/// A resolver for x86_64 over repo, its requirements resolved, whose start list is the given packages.
struct Resolution {
    Resolution(Repository& repo, const std::vector<Package*>& start, bool allowRemovals = false) : list(start)
    {
        PkgManager::Options options;
        options.allowRemovals = allowRemovals;
        repo.resolveRequires();
        resolver = std::make_unique<PkgManager>(&repo, &list, options);
        resolver->os_arch = "x86_64";
    }
    /// A start list given by the packages' printed forms.
    struct Printed {
        std::vector<std::string> forms;
    };
    Resolution(Repository& repo, const Printed& start, bool allowRemovals = false)
        : Resolution(repo, records(repo, start.forms), allowRemovals)
    {
    }
    static std::vector<Package*> records(Repository& repo, const std::vector<std::string>& printedForms)
    {
        std::vector<Package*> result;
        for (const std::string& p : printedForms) {
            result.push_back(repofixture::byText(repo, p));
        }
        return result;
    }
    std::vector<Package*> list;
    std::unique_ptr<PkgManager> resolver;
};

}  // namespace resolutionfixture

#endif
