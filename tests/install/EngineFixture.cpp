/*
 * Writes a small product catalog as XML files into a temporary directory and loads it into a
 * component tree for the installation tests. The string helpers make the component and action
 * elements, which a caller places in a ProductSpec. Building a Tree writes the files, fixes the
 * operating system and fills the repository with installed packages; load() then reads it all back
 * through the real catalog and build loader, so it must run before find(). Marker actions and
 * markers() share one file at a fixed path, which each new Tree deletes.
 */
#include "install/EngineFixture.h"

#include "catalog/Release.h"
#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "components/ComponentFixture.h"
#include "install/Bootstrapper.h"
#include "packages/Package.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace enginetest {

namespace {

const char* const md5 = "0123456789abcdef0123456789abcdef";

std::string packageElement(const std::string& name)
{
    return "<package name=\"" + name + "\" file=\"" + name + "-1.0-1.x86_64.rpm\" version=\"1.0\" release=\"1\" " +
           "arch=\"x86_64\" md5=\"" + md5 + "\" buildtime=\"100\" size=\"1\"/>";
}

std::string bootstrapper(const std::string& actions)
{
    // Without actions the element is left out altogether, not written empty.
    return actions.empty() ? std::string() : "<bootstrapper>" + actions + "</bootstrapper>";
}

}  // namespace

std::string component(const std::string& productId, const std::string& name, const std::string& actions)
{
    // The key package's name joins both parts, so component "a" of product "p" gets "p-a", the
    // form the installed list of Tree expects.
    const std::string key = productId + "-" + name;
    return "<component name=\"" + name + "\" description=\"" + name + "\"><keypackages><keypackage name=\"" + key +
           "\"/></keypackages>" + packageElement(key) + bootstrapper(actions) + "</component>\n";
}

std::string action(const std::string& attributes)
{
    return "<action " + attributes + "/>";
}

// The command stands inside an XML attribute, hence the escaped redirection. Marker "m" with after
// "exit 3" runs as: echo m >> /tmp/engine-markers; exit 3. The text in after is inserted
// unescaped, so it must already be valid within a double-quoted attribute.
std::string markerAction(const std::string& attributes, const std::string& marker, const std::string& after)
{
    return action(attributes + " exec-cmd=\"echo " + marker + " &gt;&gt; " + markerFile() +
                  (after.empty() ? std::string() : "; " + after) + "\"");
}

const std::string& markerFile()
{
    static const std::string path = "/tmp/engine-markers";
    return path;
}

std::string markers()
{
    std::ifstream in(markerFile());
    std::string word, all;
    // Reading by words drops the line ends. If no action has run, the file is missing, the first
    // read fails and the result is empty.
    while (in >> word) {
        all += (all.empty() ? "" : " ") + word;
    }
    return all;
}

Tree::Tree(const std::vector<ProductSpec>& products, const std::vector<std::string>& installed,
           const TreeSystem& system)
{
    // The overrides must be in place before Opsys::get(), which is called here so that the system
    // is settled with them.
    opsysOverrides = OpsysOverrides{"Linux", system.vendor, system.version, "x86_64", ""};
    Opsys::get();
    // The config path uses the vendor in lower case, such as R1/debian-12-x86_64.inf3, while the
    // XML attributes keep its original spelling.
    std::string lowerVendor = system.vendor;
    toLowerInPlace(lowerVendor);
    const std::string config = "R1/" + lowerVendor + "-" + system.version + "-x86_64.inf3";
    const std::string osAttributes =
        "os_name=\"Linux\" os_vendor=\"" + system.vendor + "\" os_version=\"" + system.version + "\" os_arch=\"x86_64\"";
    Bootstrapper::connectHooks();
    // Markers left by an earlier tree would otherwise show up in this test's markers(). A file
    // that does not exist is no error here.
    std::remove(markerFile().c_str());
    std::string list;
    for (const ProductSpec& product : products) {
        list += "<product id=\"" + product.id + "\" name=\"" + product.id + "\" reference=\"" + product.id +
                "/product.inf3\"/>";
        testsupport::sh("mkdir -p " + dir / product.id + "/R1");
        // The product file names the build description by its config path. Both are written from
        // the same osAttributes and config, so the reference and the file it leads to agree.
        testsupport::writeFile(dir / product.id + "/product.inf3",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<product id=\"" + product.id +
                                   "\"><keypackages><keypackage>" + product.id +
                                   "-base</keypackage></keypackages><release id=\"R1\" name=\"" + product.id +
                                   " 1\" version=\"1.0\" upgrade_allowed_from=\"0\"><build " + osAttributes +
                                   " config=\"" + config + "\"/></release></product>\n");
        testsupport::writeFile(
            dir / product.id + "/" + config,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<build " + osAttributes +
                " environment=\"\" build_dir=\"dist\" " + product.buildAttributes +
                ">\n<product id=\"" +
                product.id + "\"><keypackages><keypackage>" + product.id +
                "-base</keypackage></keypackages><release id=\"R1\" name=\"" + product.id +
                " 1\" version=\"1.0\" upgrade_allowed_from=\"0\"/></product>\n" + product.components +
                bootstrapper(product.buildActions) + product.buildElements + "\n</build>\n");
    }
    // Written after the loop, which has gathered one entry for each product.
    testsupport::writeFile(dir / "products.inf3", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vendors><vendor>"
                                                  "<products>" + list + "</products></vendor></vendors>\n");
    for (const std::string& name : installed) {
        auto package = std::make_unique<Package>(name, "1.0-1");
        package->setArch("x86_64");
        package->setType(Package::TYPE_SYSTEM);
        repository.addPackage(Repository::keepForever(std::move(package)), nullptr);
    }
}

// The order matters: the installed packages are checked against the catalog first, the releases
// are selected before the loader visits them, and the tree is prepared last, once the loader has
// committed its components.
void Tree::load()
{
    fetcher = std::make_unique<FileFetcher>(dir.path() + "/", downloads.path());
    catalog = std::make_unique<BuildManager>(fetcher.get(), std::string());
    catalog->checkInstallation(repository);
    sources = std::make_unique<SourceManager>(repository);
    for (const auto& release : catalog->getReleases()) {
        release->setSelected(true);
    }
    {
        // The block ends the loader's life before the tree is prepared.
        BuildLoader loader(repository, manager, *fetcher, *sources, nullptr, nullptr, guards);
        catalog->accept(loader);
        loader.commit();
    }
    repository.getBriefInfo();
    manager.prepare(repository, nullptr, nullptr);
}

ZuComponent& Tree::find(const std::string& productId, const std::string& name)
{
    ZuComponent* found = comptest::findComponent(manager, productId, name);
    if (found == nullptr) {
        // ADD_FAILURE only records the failure and goes on, so the exception is needed to leave a
        // function that must return a reference.
        ADD_FAILURE() << "no component " << productId << "/" << name;
        throw std::runtime_error("no such component");
    }
    return *found;
}

}  // namespace enginetest
