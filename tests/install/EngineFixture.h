#ifndef TESTS_INSTALL_ENGINEFIXTURE_H
#define TESTS_INSTALL_ENGINEFIXTURE_H

#include "catalog/BuildManager.h"
#include "components/BuildLoader.h"
#include "components/ComponentManager.h"
#include "components/ZuComponent.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/SourceManager.h"
#include "support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace enginetest {

/// One product of a test catalog: release R1 for Debian 12 on x86_64, whose
/// build description holds the components and the build's bootstrapper
/// section. Component C of product P has the key package "P-C" 1.0-1.
struct ProductSpec {
    std::string id;
    /// Component elements, made with component().
    std::string components;
    /// The content of the build's bootstrapper element; none when empty.
    std::string buildActions;
    /// Further attributes of the build description's root element
    /// ("apt_source=\"...\" os_release_name=\"...\"").
    std::string buildAttributes = std::string();
    /// Further child elements of the build description (gpg_public_key ...).
    std::string buildElements = std::string();
};

/// A component element with the content of its bootstrapper element (none when empty).
std::string component(const std::string& productId, const std::string& name, const std::string& actions = "");

/// An action element with the given attributes.
std::string action(const std::string& attributes);

/// An action that appends its marker word to the marker file, then exits
/// with status (the command's own words after the marker, such as "exit 3").
std::string markerAction(const std::string& attributes, const std::string& marker, const std::string& after = "");

/// The file the marker actions write, one word per line.
const std::string& markerFile();
/// The marker words written so far, joined by blanks.
std::string markers();

/// The system a test tree's builds are for, which the tree makes the
/// running one (the first tree of a process decides).
struct TreeSystem {
    std::string vendor = "Debian";
    std::string version = "12";
};

/// A catalog of the products written into a directory of the sandbox and
/// loaded into a component tree as a run does: the repository holds the
/// installed key packages given, the release R1 of every product is
/// selected, the build loader reads the builds (with the real reader of
/// bootstrap actions) and the tree is prepared, so every component has its
/// installed state.
class Tree {
public:
    /// installed: "P-C" names of key packages installed at 1.0-1.
    explicit Tree(const std::vector<ProductSpec>& products, const std::vector<std::string>& installed = {},
                  const TreeSystem& system = TreeSystem());

    /// Writes and loads; an error of the loading passes to the caller.
    void load();

    ZuComponent& find(const std::string& productId, const std::string& name);

    testsupport::TempDir dir;
    testsupport::TempDir downloads;
    Repository repository;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> catalog;
    std::unique_ptr<SourceManager> sources;
    ComponentManager manager;
    BuildLoader::guards_t guards;
};

}  // namespace enginetest

#endif
