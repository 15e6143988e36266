/*
 * Checks how BuildManager reads a product catalog from XML files and how it answers queries
 * afterwards. The tests write small files into a CatalogDir, read them through a FileFetcher, from
 * the directory or from a loopback server, and compare the ids, fields and order that come out.
 * The string helpers nest into each other: builds go into releases, releases into product or
 * add-on files, and entries into the vendor list. Faults are compared as text through failure(),
 * or by searching a LogCapture, which has to exist before the catalog is loaded.
 */
#include "catalog/BuildManager.h"

#include "CatalogTestSupport.h"
#include "catalog/Addon.h"
#include "catalog/Build.h"
#include "catalog/Product.h"
#include "catalog/Release.h"
#include "common/NeedSelfUpgrade.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using testsupport::LogCapture;
using catalogtest::LoopbackServer;

namespace {

// Spliced into build tags as ready-made attributes. It has no space at either end, so callers
// write "<build " before it and " config=" after it.
const char* const debian12 = R"(os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64")";

/// A catalog in a directory of its own, read as a local installation source.
class CatalogDir {
public:
    // Creates the parent directories first, so names such as "quarn/product.inf3" work. Tests
    // write the same name again to change a file between two loads. The name goes into a shell
    // command inside single quotes and must not contain one.
    void write(const std::string& name, const std::string& content)
    {
        testsupport::sh("mkdir -p \"$(dirname '" + (dir / name) + "')\"");
        testsupport::writeFile(dir / name, content);
    }
    // With -f a file that does not exist is no error.
    void remove(const std::string& name) { testsupport::sh("rm -f '" + (dir / name) + "'"); }
    std::string path(const std::string& name) const { return dir / name; }

    // Builds a new catalog on each call, so a test can change the files and load again. The
    // fetcher ends with this function while the returned manager lives on, so the reading has to
    // be done in the constructor. What the constructor throws reaches the caller.
    std::unique_ptr<BuildManager> load(const std::string& name = "") const
    {
        FileFetcher fetcher(dir.path() + "/", target.path());
        return std::unique_ptr<BuildManager>(new BuildManager(&fetcher, name));
    }

    // Public because CatalogServedOnLoopback serves this same directory over HTTP.
    testsupport::TempDir dir;
    testsupport::TempDir target;
};

/// "c/r/s/n text" of the error the action throws.
std::string failure(const std::function<void()>& action)
{
    // An exception that is not an error passes through to the calling test. That is why the tests
    // for a required installer version use EXPECT_THROW and not this helper.
    try {
        action();
    } catch (const error& e) {
        // The numbers come first, so a test can check them alone: "1/1/1/3 " is eight characters,
        // which WalkAndQueries cuts off with substr(0, 8).
        return std::to_string(e.e_class) + "/" + std::to_string(e.repeat) + "/" + std::to_string(e.sysState) + "/" +
               std::to_string(e.support) + " " + e.text();
    }
    // A plain marker text, so that an action which does not throw shows up as a readable mismatch
    // with the expected message.
    return "no error";
}

// The line breaks count: the declaration, vendors, vendor and products take rows 1 to 4, so the
// first entry starts on row 5. VendorListFaults expects that row in a message.
std::string vendors(const std::string& entries)
{
    return "<?xml version=\"1.0\"?>\n<vendors>\n<vendor>\n<products>\n" + entries +
           "</products>\n</vendor>\n</vendors>\n";
}

// Adds the one key package that a product file must have, named after the id: "quarn" gives
// "quarn-core". The caller passes at least one release, because a file without any is refused.
std::string productFile(const std::string& id, const std::string& releases)
{
    return "<product id=\"" + id + "\">\n<keypackages><keypackage>" + id + "-core</keypackage></keypackages>\n" +
           releases + "</product>\n";
}

// Gives the release a single Debian 12 build. Without a build the release would be left out of the
// catalog, as happens to q3 in writeFullCatalog.
std::string release(const std::string& id, const std::string& version, const std::string& config)
{
    return "<release id=\"" + id + "\" name=\"" + id + "\" version=\"" + version +
           "\" upgrade_allowed_from=\"0.1\"><build " + debian12 + " config=\"" + config + "\"/></release>\n";
}

std::string addonFile(const std::string& releases)
{
    return "<addon>\n" + releases + "</addon>\n";
}

// Writes the compatibility range that an add-on release cannot do without, here quarn from 1.0 to
// 9.0. Builds are optional: an add-on without them is still listed and the lack is logged.
std::string addonRelease(const std::string& id, const std::string& version, const std::string& builds = "")
{
    return "<release id=\"" + id + "\" name=\"" + id + "\" version=\"" + version +
           "\"><compatibility_info><compatible product_id=\"quarn\" from_version=\"1.0\" to_version=\"9.0\"/>"
           "</compatibility_info>" +
           builds + "</release>\n";
}

// Keeps the catalog's order, so comparing the result checks the order as well as the content.
std::vector<std::string> releaseIds(const BuildManager& catalog)
{
    std::vector<std::string> ids;
    for (const auto& r : catalog.getReleases()) {
        ids.push_back(r->getId());
    }
    return ids;
}

// Marks add-ons that came from a lazy_addon entry, so that one comparison covers order, ids and
// the lazy flag.
std::vector<std::string> addonIds(const BuildManager& catalog)
{
    std::vector<std::string> ids;
    for (const auto& a : catalog.getAddons()) {
        ids.push_back(a->getId() + (a->isLazy() ? "(lazy)" : ""));
    }
    return ids;
}

/// A catalog of two products and two add-on files, with most of what a
/// product file can say.
void writeFullCatalog(CatalogDir& catalog)
{
    // An add-on entry comes before the products to show that entry order does not decide which
    // files are read first. The component refers to a file that is not written here, and
    // CatalogServedOnLoopback checks that it is not requested.
    catalog.write("products.inf3", vendors(R"(
  <addon id="mail" name="Mail" reference="addons/mail.inf3" hidden_to_install="yes"/>
  <product id="quarn" name="Quarn" reference="quarn/product.inf3">
    <incompatible_with prod_id="folimar"/>
    <incompatible_with prod_id="zuz"/>
  </product>
  <component id="x" reference="never-read.inf3"/>
  <lazy_addon id="dns" reference="dns.inf3"/>
  <product id="folimar" name="Folimar" reference="folimar.inf3" hidden_to_install="yes"/>
)"));
    // The root id "file-id" differs from the entry's id "quarn", and the product is found under
    // the entry's id. Of the releases, q1 and q2 are usable, q2 through the tag release_1. The
    // other two show what is passed over: q3 has no build, and "wrapped" sits inside a group and
    // is not a direct child of the product.
    catalog.write("quarn/product.inf3", std::string(R"(<?xml version="1.0"?>
<product id="file-id">
  <keypackages>
    <keypackage>quarn-core</keypackage><keypackage>quarn-base</keypackage>
    <upgrade_code>U1</upgrade_code>
  </keypackages>
  <keypackages><product_code>P1</product_code><upgrade_code>U2</upgrade_code></keypackages>
  <active_icon src="a.png"/><active_icon src="second.png"/><disabled_icon/>
  <product_site src="http://site.example/"/>
  <kb_article_upgrade_from_not_supported_versions src="http://kb.example/1"/>
  <release id="q1" name="Quarn 1" codename="One" version="1.0" upgrade_allowed_from="0.5" details_url="d"
           tags="Stable, Release" hide_tags="cli,inanycase" zqa_api_version="z" dispatcher_api_version="dd">
    <caution>Careful</caution>
    <build )") + debian12 + R"( config="deb12.inf3" patches="p.xml"/>
    <build os_name="Linux" os_vendor="CentOS" os_version="7" os_arch="x86_64" environment="kq" config="el7.inf3"
           deprecated="true"/>
    <compatibility_info>
      <best_with product_id="folimar"><version>2.0</version><version>3.0</version></best_with>
      <best_with product_id="folimar"><version>1</version></best_with>
      <best_with product_id="dns"/>
    </compatibility_info>
  </release>
  <release_1 id="q2" name="Quarn 2" version="2.0" upgrade_allowed_from="1.0">
    <caution><b>x</b>text</caution>
    <build )" + debian12 + R"( config="deb12-2.inf3"/>
  </release_1>
  <release id="q3" name="Quarn 3" version="3.0" upgrade_allowed_from="1.0"/>
  <group><release id="wrapped" name="w" version="4.0" upgrade_allowed_from="1.0"/></group>
</product>
)");
    // Lies in the catalog root, so the config of its build stays "f.inf3" with no directory in
    // front.
    catalog.write("folimar.inf3", productFile("folimar", release("f1", "2.5", "f.inf3")));
    // The newer release is written first, so the sorting by version becomes visible: mail1 with
    // 1.0 has to come out ahead of mail2 with 2.0.
    catalog.write("addons/mail.inf3",
                  addonFile(addonRelease("mail2", "2.0", std::string("<build ") + debian12 + " config=\"b.inf3\"/>") +
                            addonRelease("mail1", "1.0")));
    catalog.write("dns.inf3", addonFile(addonRelease("dns", "1.0")));
}

/// Records what a walk visits.
class Trace : public BuildManager::Visitor {
public:
    // Entering and leaving a release leave separate marks, so the text shows which builds were
    // visited between them.
    void visitRelease(std::shared_ptr<Release> r) override { text += "R:" + r->getId() + " "; }
    void leaveRelease(std::shared_ptr<Release> r) override { text += "L:" + r->getId() + " "; }
    void visitAddon(Addon& a) override { text += "A:" + a.getId() + " "; }
    void visitBuild(Build& b) override { text += "B:" + b.getConfig() + " "; }
    std::string text;
};

// Sets values equal to those in debian12, and does so before Opsys::get() so that the call runs
// with them. The overrides are a global that is not restored here, so they stay set after the
// calling test.
void detectDebian12()
{
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
    Opsys::get();
}

}  // namespace

TEST(BuildManager, ReadsVendorListProductAndAddonFiles)
{
    CatalogDir dir;
    writeFullCatalog(dir);
    // Created before the load because the messages about missing builds are written while the
    // files are read.
    LogCapture log;
    auto catalog = dir.load();

    // q3 is missing for want of builds and "wrapped" because of its group. The products follow
    // their entries in the vendor list, so f1 comes last.
    EXPECT_EQ(releaseIds(*catalog), (std::vector<std::string>{"q1", "q2", "f1"}));
    EXPECT_NE(log.text().find("In release q3 no builds\n"), std::string::npos);

    const Product& quarn = *catalog->findProduct("quarn");
    EXPECT_EQ(quarn.getName(), "Quarn");
    EXPECT_FALSE(quarn.isHiddenToInstall());
    // Each keypackages element gives one inner list. The second element holds only codes, so its
    // list is empty but still present, while upgrade codes from both elements run together into
    // one flat list.
    EXPECT_EQ(quarn.getKeypackages(), (Product::keypackages_t{{"quarn-core", "quarn-base"}, {}}));
    EXPECT_EQ(quarn.getUpgradeCodes(), (std::vector<std::string>{"U1", "U2"}));
    EXPECT_EQ(quarn.getProductCodes(), (std::vector<std::string>{"P1"}));
    // The first of two active_icon elements counts. A disabled_icon without src gives an empty
    // string and no error.
    EXPECT_EQ(quarn.getActiveIcon(), "a.png");
    EXPECT_EQ(quarn.getDisabledIcon(), "");
    EXPECT_EQ(quarn.getProductSite(), "http://site.example/");
    EXPECT_EQ(quarn.getKbArticleUpgradeFromNotSupportedVersions(), "http://kb.example/1");
    EXPECT_EQ(quarn.getIncompatibleProducts(), (std::vector<std::string>{"folimar", "zuz"}));
    EXPECT_TRUE(catalog->findProduct("folimar")->isHiddenToInstall());

    const Release& q1 = *catalog->findRelease("q1");
    // Compares addresses: the release refers to the very Product that findProduct returns, not to
    // an equal copy.
    EXPECT_EQ(q1.getProduct().get(), &quarn);
    EXPECT_EQ(q1.getCodename(), "One");
    EXPECT_EQ(q1.getVersion().toFullString(), "1.0");
    EXPECT_EQ(q1.getUpgradeAllowedFrom().toFullString(), "0.5");
    EXPECT_EQ(q1.getDetailsUrl(), "d");
    // The file says "Stable, Release", so neither the capitals nor the space after the comma
    // prevent a match.
    EXPECT_TRUE(q1.getTags().contains("stable") && q1.getTags().contains("release"));
    EXPECT_EQ(q1.getHideTags(), 1793u);
    EXPECT_EQ(q1.getZqaApiVersion(), "z");
    EXPECT_EQ(q1.getDispatcherApiVersion(), "dd");
    EXPECT_EQ(q1.getCautionText(), "Careful");
    // Each version gives a pair of its own, also when the same product appears in two best_with
    // elements. The dns element names no version and therefore adds no pair.
    EXPECT_EQ(q1.getBestWith(),
              (Release::best_with_t{{"folimar", "2.0"}, {"folimar", "3.0"}, {"folimar", "1"}}));
    ASSERT_EQ(q1.getBuilds().size(), 2u);
    const Build& deb = **q1.getBuilds().begin();
    const Build& el7 = **(q1.getBuilds().begin() + 1);
    // Paths in a product file are relative to that file. With quarn/product.inf3, "deb12.inf3"
    // becomes "quarn/deb12.inf3", and the patches file gets the same prefix.
    EXPECT_EQ(deb.getConfig(), "quarn/deb12.inf3");
    EXPECT_EQ(deb.getBaseLocation(), "quarn");
    EXPECT_EQ(deb.getPatches(), std::vector<std::string>{"quarn/p.xml"});
    EXPECT_EQ(deb.getParent().get(), &q1);
    EXPECT_FALSE(deb.isDeprecated());
    EXPECT_EQ(el7.getEnvironment(), "kq");
    EXPECT_TRUE(el7.isDeprecated());
    // Without a patches attribute the list is empty; it does not hold the bare directory name.
    EXPECT_TRUE(el7.getPatches().empty());

    const Release& q2 = *catalog->findRelease("q2");
    // The caution of q2 starts with a nested element, and the text that follows this element is
    // not picked up.
    EXPECT_EQ(q2.getCautionText(), "");
    EXPECT_EQ(q2.getHideTags(), 0u);
    EXPECT_EQ(q2.getTags().size(), 0u);

    // Add-ons in version order, equal versions in reading order.
    EXPECT_EQ(addonIds(*catalog), (std::vector<std::string>{"mail1", "dns(lazy)", "mail2"}));
    const Addon& mail2 = *catalog->getAddons().back();
    ASSERT_EQ(mail2.getBuilds().size(), 1u);
    EXPECT_EQ((*mail2.getBuilds().begin())->getConfig(), "addons/b.inf3");
    // A build of an add-on has no parent release, so code that follows getParent() has to expect
    // null here, unlike for the builds of q1.
    EXPECT_EQ((*mail2.getBuilds().begin())->getParent(), nullptr);
    // An add-on without builds is logged and kept, whereas a product release without builds is
    // logged and dropped.
    EXPECT_NE(log.text().find("In Addon mail1 no builds\n"), std::string::npos);
    EXPECT_NE(log.text().find("Addon add build for Linux Debian 12 x86_64 (addons/b.inf3)\n"), std::string::npos);
}

TEST(BuildManager, WalkAndQueries)
{
    // Fixes the system to Debian 12, so the result does not depend on the machine that runs the
    // test.
    detectDebian12();
    CatalogDir dir;
    writeFullCatalog(dir);
    LogCapture log;
    auto catalog = dir.load();

    Trace trace;
    catalog->accept(trace);
    // Releases come first, each with its builds between R and L, then the add-ons in version
    // order. The build b.inf3 of mail2 does not appear, because the walk does not go down into
    // add-ons.
    EXPECT_EQ(trace.text, "R:q1 B:quarn/deb12.inf3 B:quarn/el7.inf3 L:q1 R:q2 B:quarn/deb12-2.inf3 L:q2 "
                          "R:f1 B:f.inf3 L:f1 A:mail1 A:dns A:mail2 ");

    Repository repository;
    // One package of the first key package group is enough to find quarn installed; quarn-core is
    // absent. Version 1.0-4 matches release q1 with version 1.0, and the installed version is
    // reported without the "-4".
    repository.addPackage(Repository::keepForever(std::make_unique<Package>("quarn-base", "1.0-4")), nullptr);
    catalog->checkInstallation(repository);

    EXPECT_EQ(catalog->getCurrentReleaseId("quarn"), "q1");
    EXPECT_EQ(catalog->getCurrentReleaseVersion("quarn"), "1.0");
    EXPECT_EQ(catalog->getInstalledVersion("quarn"), "1.0");
    // A product that is not installed answers with empty strings and does not throw.
    EXPECT_EQ(catalog->getInstalledVersion("folimar"), "");
    EXPECT_EQ(catalog->getCurrentReleaseId("folimar"), "");
    EXPECT_EQ(catalog->getCurrentReleaseVersion("folimar"), "");
    EXPECT_EQ(catalog->getInstalledProductIds(), std::vector<std::string>{"quarn"});
    // q3 would be newer with version 3.0, but it was dropped during the load, so q2 with 2.0 is
    // the latest.
    EXPECT_EQ(catalog->getLatestReleaseId("quarn"), "q2");
    EXPECT_EQ(catalog->getLatestReleaseId("nothing"), "");
    EXPECT_EQ(catalog->findReleaseByVersion("quarn", "2.0")->getId(), "q2");
    // The version has to match exactly. Folimar has only 2.5, so asking for 2.0 gives null and not
    // the nearest release.
    EXPECT_EQ(catalog->findReleaseByVersion("folimar", "2.0"), nullptr);
    // An empty version is an error, while an unknown one gives null. Only the numbers are
    // compared, which leaves the wording of the message open.
    EXPECT_EQ(failure([&] { catalog->findReleaseByVersion("quarn", ""); }).substr(0, 8), "1/1/1/3 ");
    EXPECT_EQ(catalog->findRelease("nothing"), nullptr);
    EXPECT_EQ(catalog->findProduct("nothing"), nullptr);

    // Selection is set on the Release objects themselves, and the manager's queries reflect it
    // without any further call. Releases of different products can be selected at the same time.
    catalog->findRelease("q2")->setSelected(true);
    catalog->findRelease("f1")->setSelected(true);
    EXPECT_EQ(catalog->getSelectedReleaseIds(), (std::vector<std::string>{"q2", "f1"}));
    EXPECT_EQ(catalog->getSelectedReleaseId("quarn"), "q2");
    EXPECT_EQ(catalog->getSelectedReleaseVersion("quarn"), "2.0");
    EXPECT_TRUE(catalog->isProductSelected("folimar"));
    // Touches quarn only: q2 loses its selection and f1 keeps it.
    catalog->unselectProductReleases("quarn");
    EXPECT_EQ(catalog->getSelectedReleaseIds(), std::vector<std::string>{"f1"});
    EXPECT_EQ(catalog->getSelectedReleaseVersion("quarn"), "");
    catalog->unselectAllReleases();
    EXPECT_FALSE(catalog->isProductSelected("folimar"));

    // Dropping a release keeps the others in order; an unknown one changes nothing.
    std::weak_ptr<Release> q2 = catalog->findRelease("q2");
    catalog->removeRelease(q2);
    EXPECT_EQ(releaseIds(*catalog), (std::vector<std::string>{"q1", "f1"}));
    // Belongs to a product of this catalog but was not put into the release list, so there is
    // nothing to remove.
    auto stranger = std::make_shared<Release>(catalog->findProduct("quarn"), "s", "s", "", "1", "1");
    catalog->removeRelease(stranger);
    EXPECT_EQ(releaseIds(*catalog), (std::vector<std::string>{"q1", "f1"}));
    std::weak_ptr<Release> expired;
    // With releases in the list, an expired pointer throws as it does when a shared_ptr is built
    // from it. The comparison after it makes sure that the list survives the exception unchanged.
    EXPECT_THROW(catalog->removeRelease(expired), std::bad_weak_ptr);
    EXPECT_EQ(releaseIds(*catalog), (std::vector<std::string>{"q1", "f1"}));
}

TEST(BuildManager, EmptyCatalog)
{
    CatalogDir dir;
    // Covers both ways to write an empty element, and two vendors with nothing to offer.
    dir.write("products.inf3", "<vendors><vendor><products/></vendor><vendor><products></products></vendor></vendors>");
    auto catalog = dir.load();
    Trace trace;
    catalog->accept(trace);
    EXPECT_EQ(trace.text, "");
    EXPECT_TRUE(catalog->getAddons().empty());
    EXPECT_EQ(catalog->findRelease("x"), nullptr);
    EXPECT_EQ(catalog->getCurrentReleaseId("quarn"), "");
    EXPECT_EQ(catalog->getInstalledVersion("quarn"), "");
    EXPECT_TRUE(catalog->getInstalledProductIds().empty());
    EXPECT_TRUE(catalog->getSelectedReleaseIds().empty());
    EXPECT_FALSE(catalog->isProductSelected("quarn"));
    // In a catalog without releases an empty pointer does not throw, unlike in WalkAndQueries,
    // where there are releases to compare with.
    catalog->removeRelease(std::weak_ptr<Release>());

    // A list without vendors is accepted, but a vendor without a products element is refused, as
    // VendorListFaults shows.
    dir.write("products.inf3", "<vendors/>");
    EXPECT_TRUE(dir.load()->getReleases().empty());
}

TEST(BuildManager, CatalogFileNameFallbacks)
{
    CatalogDir dir;
    dir.write("versions.inf3", vendors("<product id='quarn' name='Quarn' reference='q.inf3'/>"));
    dir.write("q.inf3", productFile("quarn", release("v", "1.0", "c.inf3")));
    // Without products.inf3 the second name is read, and the first failure is not reported.
    EXPECT_EQ(releaseIds(*dir.load()), std::vector<std::string>{"v"});

    dir.write("products.inf3", vendors("<product id='quarn' name='Quarn' reference='p.inf3'/>"));
    dir.write("p.inf3", productFile("quarn", release("p", "1.0", "c.inf3")));
    // Both names exist now and lead to different product files, so "p" proves that products.inf3
    // is preferred.
    EXPECT_EQ(releaseIds(*dir.load()), std::vector<std::string>{"p"});
    // A name passed by the caller is used directly, even though products.inf3 exists.
    EXPECT_EQ(releaseIds(*dir.load("versions.inf3")), std::vector<std::string>{"v"});

    // There is no fallback from a given name: both default files are present at this point, yet
    // the message speaks of other.inf3 alone.
    const std::string given = failure([&] { dir.load("other.inf3"); });
    EXPECT_EQ(given, "1/1/1/2 Failed to read product information from the file " + dir.path("other.inf3") +
                         ": Can't process other.inf3: "
                     "The file " + dir.path("other.inf3") + " was not found.\n\n\n");

    dir.remove("products.inf3");
    dir.remove("versions.inf3");
    // When both default names fail, the headline names products.inf3 and the two causes follow in
    // the order in which the files were tried.
    EXPECT_EQ(failure([&] { dir.load(); }),
              "1/1/1/2 Failed to read product information from the file " + dir.path("products.inf3") +
                  ": Can't process products.inf3: "
              "The file " + dir.path("products.inf3") + " was not found.\n\n"
              "Can't process versions.inf3: The file " + dir.path("versions.inf3") + " was not found.\n\n\n");
}

TEST(BuildManager, CatalogServedOnLoopback)
{
    CatalogDir dir;
    writeFullCatalog(dir);
    LoopbackServer server(dir.dir.path());
    testsupport::TempDir target;
    LogCapture log;
    {
        FileFetcher fetcher(server.url(), target.path());
        BuildManager catalog(&fetcher, "");
        // The catalog has to be the same as the one read from the local directory.
        EXPECT_EQ(releaseIds(catalog), (std::vector<std::string>{"q1", "q2", "f1"}));
        EXPECT_EQ(addonIds(catalog), (std::vector<std::string>{"mail1", "dns(lazy)", "mail2"}));
    }
    // Product files are all read before the add-on files, whatever the entry order.
    const std::string requests = server.requests();
    // Compares positions in the request log. The mail entry stands first in the vendor list, yet
    // its file is requested after folimar.inf3.
    EXPECT_LT(requests.find("/folimar.inf3"), requests.find("/addons/mail.inf3")) << requests;
    // The second default name is not requested when the first one could be read.
    EXPECT_EQ(requests.find("versions.inf3"), std::string::npos) << requests;
    EXPECT_EQ(requests.find("never-read"), std::string::npos) << requests;

    // Moves the same vendor list to the second name, so the fallback has to find the same three
    // releases.
    dir.write("versions.inf3", testsupport::readFile(dir.path("products.inf3")));
    dir.remove("products.inf3");
    {
        FileFetcher fetcher(server.url(), target.path());
        BuildManager catalog(&fetcher, "");
        EXPECT_EQ(releaseIds(catalog).size(), 3u);
    }
    // The request log keeps growing, so cutting off the length seen earlier leaves the requests of
    // the second load.
    const std::string fallback = server.requests().substr(requests.size());
    // A position of 0 means that the log begins with this text: first the failed name, then the
    // one that works.
    EXPECT_EQ(fallback.find("GET /products.inf3 404\nGET /versions.inf3 200\n"), 0u) << fallback;

    dir.remove("versions.inf3");
    const std::string text = failure([&] {
        FileFetcher fetcher(server.url(), target.path());
        BuildManager catalog(&fetcher, "");
    });
    // Checks only how the message begins, since the text of a failed transfer is not fixed here.
    EXPECT_EQ(text.find("1/1/1/2 Failed to read product information from the file " + server.url() +
                        "products.inf3: Can't process products.inf3: "),
              0u)
        << text;
    const auto second = text.find("\nCan't process versions.inf3: ");
    EXPECT_NE(second, std::string::npos) << text;
    // Starting two characters further skips the line break and the "C" of the second cause, so the
    // search cannot find that cause again. Nothing found means that exactly two causes are listed.
    EXPECT_EQ(text.find("Can't process", second + 2), std::string::npos) << text;
}

TEST(BuildManager, VendorListEntries)
{
    CatalogDir dir;
    dir.write("a1.inf3", addonFile(addonRelease("a1", "1.0")));
    dir.write("a2.inf3", addonFile(addonRelease("a2", "1.0")));
    dir.write("p1.inf3", productFile("p1", release("r1", "1.0", "c.inf3")));
    dir.write("p2.inf3", productFile("p2", release("r2", "1.0", "c.inf3")));
    // Mixes the entry kinds to show that products and add-ons each keep their own order. Both
    // add-ons have version 1.0, so the reading order decides between them.
    dir.write("products.inf3", vendors("<addon reference='a1.inf3'/><product id='p1' reference='p1.inf3'/>"
                                       "<lazy_addon reference='a2.inf3'/><product id='p2' reference='p2.inf3'/>"));
    LogCapture log;
    auto catalog = dir.load();
    EXPECT_EQ(releaseIds(*catalog), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(addonIds(*catalog), (std::vector<std::string>{"a1", "a2(lazy)"}));
    // An entry without a name gives a product without one.
    EXPECT_EQ(catalog->findProduct("p1")->getName(), "");

    // An unrecognised boolean is logged, also on an add-on entry.
    dir.write("products.inf3", vendors("<addon reference='a1.inf3' hidden_to_install='maybe'/>"));
    // The catalog is thrown away; only the message logged during the load matters.
    dir.load();
    EXPECT_NE(log.text().find("Converting to boolean: 'maybe' has been converted to 'false'"), std::string::npos);
}

TEST(BuildManager, VendorListFaults)
{
    CatalogDir dir;
    dir.write("p.inf3", productFile("p", release("r", "1.0", "c.inf3")));
    const std::string path = dir.path("products.inf3");
    // Pairs of file content and the complete expected error. In the second case the product tag
    // takes 35 characters, so incompatible_with starts at row 5, column 36. A wrong root element
    // gets a different last number, 3, than text that cannot be parsed, 2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<vendors><vendor><product id='p' reference='p.inf3'/></vendor></vendors>",
         "1/1/1/2 Can't parse " + path + ": There is no child element 'products' in tag 'vendor'\n"},
        {vendors("<product id='p' reference='p.inf3'><incompatible_with/></product>"),
         "1/1/1/2 Can't parse " + path +
             ": There is no attribute 'prod_id' in element incompatible_with (row:5 col:36)\n"},
        {"<catalog/>", "1/1/1/3 Unsupported config file\n"},
        {"<vendors><vendor>", "1/1/1/2 Can't parse " + path + ": Error reading Element value.\n"},
    };
    for (const auto& c : cases) {
        dir.write("products.inf3", c.first);
        LogCapture quiet;
        EXPECT_EQ(failure([&] { dir.load(); }), c.second) << c.first;
    }
}

TEST(BuildManager, ProductFileFaults)
{
    CatalogDir dir;
    dir.write("products.inf3", vendors("<product id='p' name='P' reference='p.inf3'/>"));
    const std::string path = dir.path("p.inf3");
    // The line break at the end puts whatever follows on row 2, column 1, which the expected
    // positions rely on.
    const std::string keys = "<keypackages><keypackage>k</keypackage></keypackages>\n";
    const std::string build = std::string("<build ") + debian12 + " config='c'/>";
    struct Case {
        std::string content, text;
    };
    // The order of the checks shows where a case has several faults. Key packages are checked
    // before releases, and a filled group does not make up for an empty first one. Where both name
    // and version are missing, name is reported, and os_arch comes before config. For the release
    // at row 7, column 3: the product tag and the keys fill rows 1 and 2, four line breaks lead
    // from row 3 to row 7, and two spaces precede the tag.
    const std::vector<Case> cases = {
        {"<products id='p'/>", "Syntax error in file " + path + ":\nthe root element is incorrectly named."},
        {"<product id=''>" + keys + "</product>",
         "The 'id' attribute of the root element was not found in the file " + path},
        {"<product>" + keys + "</product>", "The 'id' attribute of the root element was not found in the file " + path},
        {"<!-- nothing -->", "An XML root element was not found in the file " + path},
        {"<product id='p'><keypackages/>" + keys + "</product>",
         "The list of product's key packages was not found in the file " + path},
        {"<product id='p'><release/></product>",
         "The list of product's key packages was not found in the file " + path},
        {"<product id='p'>" + keys + "<group><release id='r' name='n' version='1' upgrade_allowed_from='1'>" +
             build + "</release></group></product>",
         "There is no list of product release versions in the file " + path},
        {"<product id='p'>" + keys + "</product>", "There is no list of product release versions in the file " + path},
        {"<product id='p'>\n" + keys + "\n\n\n\n  <release name='n' version='1' upgrade_allowed_from='1'/>\n</product>",
         "The 'id' release version attribute was not found in file " + path + ", at  (row 7, col 3)"},
        {"<product id='p'>" + keys + "<release id='r' upgrade_allowed_from='1'/></product>",
         "The 'name' release version attribute was not found in file " + path + ", at  (row 2, col 1)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' upgrade_allowed_from='1'/></product>",
         "The 'version' release version attribute was not found in file " + path + ", at  (row 2, col 1)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='1'/></product>",
         "The 'upgrade_allowed_from' release version attribute was not found in file " + path +
             ", at  (row 2, col 1)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='1' upgrade_allowed_from='1'>\n"
             "    <build os_vendor='D' os_version='1' os_arch='a' config='c'/></release></product>",
         "The 'os_name' build attribute was not found in file " + path + ", at  (" + path + ": row 3, col 5)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='1' upgrade_allowed_from='1'>\n"
             "<build os_name='L' os_version='1' os_arch='a' config='c'/></release></product>",
         "The 'os_vendor' build attribute was not found in file " + path + ", at  (" + path + ": row 3, col 1)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='1' upgrade_allowed_from='1'>\n"
             "<build os_name='L' os_vendor='D' os_arch='a' config='c'/></release></product>",
         "The 'os_version' build attribute was not found in file " + path + ", at  (" + path + ": row 3, col 1)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='1' upgrade_allowed_from='1'>\n"
             "<build os_name='L' os_vendor='D' os_version='1'/></release></product>",
         "The 'os_arch' build attribute was not found in file " + path + " at  (" + path + ": row 3, col 1)"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='1' upgrade_allowed_from='1'>\n"
             "<build os_name='L' os_vendor='D' os_version='1' os_arch='a'/></release></product>",
         "The 'config' build attribute was not found in file " + path + ", at  (" + path + ": row 3, col 1)"},
    };
    for (const Case& c : cases) {
        dir.write("p.inf3", c.content);
        LogCapture quiet;
        // All cases share the same numbers and the final line break, so the table holds just the
        // text in between.
        EXPECT_EQ(failure([&] { dir.load(); }), "1/1/1/3 " + c.text + "\n") << c.content;
    }

    dir.write("p.inf3", "<product id='p'>" + keys + "<release");
    const std::string parse = failure([&] { dir.load(); });
    // Only the beginning is compared, because the rest comes from the XML parser.
    EXPECT_EQ(parse.find("1/1/1/3 Syntax error in file " + path + ":\n"), 0u) << parse;
}

TEST(BuildManager, ProductFileTextAndBestWithFaults)
{
    CatalogDir dir;
    dir.write("products.inf3", vendors("<product id='p' name='P' reference='p.inf3'/>"));
    const std::string keys = "<keypackages><keypackage>k</keypackage></keypackages>";
    // Left open on purpose: the cases that use it add their content and the closing tag. Inside
    // this test the name hides the helper release().
    const std::string release = std::string("<release id='r' name='n' version='1' upgrade_allowed_from='1'><build ") +
                                debian12 + " config='c'/>";
    struct Case {
        std::string content, text;
    };
    // In the first case the product tag takes 16 characters and keypackages 13, so the empty
    // keypackage starts at column 30. A best_with without product_id and one with an empty value
    // give the same error, with all four numbers 0. The last case fixes only the numbers for an
    // empty version.
    const std::vector<Case> cases = {
        // A missing text is an XML access failure, reported against the catalog file.
        {"<product id='p'><keypackages><keypackage/></keypackages>" + release + "</release></product>",
         "1/1/1/2 Can't parse " + dir.path("products.inf3") +
             ": Text node not found in element 'keypackage' (row:1 col:30)\n"},
        {"<product id='p'>" + keys + release +
             "<compatibility_info><best_with><version>1</version></best_with></compatibility_info></release></product>",
         "0/0/0/0 Empty prod_id in best_with\n"},
        {"<product id='p'>" + keys + release +
             "<compatibility_info><best_with product_id=''/></compatibility_info></release></product>",
         "0/0/0/0 Empty prod_id in best_with\n"},
        {"<product id='p'>" + keys + "<release id='r' name='n' version='' upgrade_allowed_from='1'/></product>",
         "1/1/1/3 "},
    };
    for (const Case& c : cases) {
        dir.write("p.inf3", c.content);
        LogCapture quiet;
        // Cuts the message to the length of the expected text, so a case may give just the
        // beginning.
        EXPECT_EQ(failure([&] { dir.load(); }).substr(0, c.text.size()), c.text) << c.content;
    }
}

TEST(BuildManager, LocationsJoinTheProductFileDirectory)
{
    // One product file lies two directories deep and one in the root: "x.inf3" becomes
    // "a/b/x.inf3" in the first case and stays "x.inf3" in the second.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{{"a/b/p.inf3", "a/b/"}, {"p.inf3", ""}}) {
        // A new directory for each case, so no file of the previous case is left over.
        CatalogDir dir;
        dir.write("products.inf3", vendors("<product id='p' reference='" + c.first + "'/>"));
        // The release is written out here because the helper release() cannot set patches.
        dir.write(c.first, productFile("p", std::string("<release id='r' name='n' version='1' upgrade_allowed_from='1'>"
                                                        "<build ") +
                                                debian12 + " config='x.inf3' patches='pt.xml'/></release>"));
        auto catalog = dir.load();
        const Build& build = **catalog->getReleases().front()->getBuilds().begin();
        EXPECT_EQ(build.getConfig(), c.second + "x.inf3");
        EXPECT_EQ(build.getPatches(), std::vector<std::string>{c.second + "pt.xml"});
    }
}

TEST(BuildManager, FaultyAddonFilesAreSkipped)
{
    CatalogDir dir;
    dir.write("p.inf3", productFile("quarn", release("r", "1.0", "c.inf3")));
    const std::string build = std::string("<build ") + debian12 + " config='b.inf3'/>";
    // The content of the add-on file, the add-ons that must remain, and a text the log must hold.
    // An empty logged text means that the log is not checked.
    struct Case {
        std::string content;
        std::vector<std::string> kept;
        std::string logged;
    };
    // Reading stops at the first fault, but what was read before it stays: "one" is kept while
    // "three", after the faulty "two", is lost. An add-on even stays when the fault lies in its
    // own build; that build starts at column 153 because the release tag and its compatibility
    // block take 152 characters. In the last case release_1 is passed over, although product files
    // accept that tag.
    const std::vector<Case> cases = {
        {"<product id='x'/>", {}, "Root element name not match"},
        {"<addon>", {}, "Error reading Element value."},
        {addonFile(addonRelease("one", "1.0") + "<release id='two' version='2.0'/>" + addonRelease("three", "3.0")),
         {"one"},
         "Absent compatibility_info in addon\n"},
        {addonFile("<release id='two' version='2.0'><compatibility_info/></release>"), {},
         "Absent compatibility info in addon two\n"},
        {addonFile("<release id='two' version='2.0'><compatibility_info><compatible product_id='quarn' "
                   "from_version='' to_version='2'/></compatibility_info></release>"),
         {},
         "Wrong addon's compat info: quarn  from  to 2\n"},
        {addonFile(addonRelease("one", "1.0") + addonRelease("empty", "")), {"one"}, "Error in parse "},
        {addonFile(addonRelease("one", "1.0", "<build os_name='L' os_version='1' os_arch='a' config='c'/>")),
         {"one"},
         "The 'os_vendor' build attribute was not found in file " + dir.path("addons/a.inf3") + ", at  (" +
             dir.path("addons/a.inf3") + ": row 2, col 153)"},
        {addonFile("<release_1 id='ignored' version='1.0'/>" + addonRelease("one", "1.0", build)), {"one"}, ""},
    };
    for (const Case& c : cases) {
        dir.write("addons/a.inf3", c.content);
        dir.write("products.inf3",
                  vendors("<product id='quarn' reference='p.inf3'/><addon reference='addons/a.inf3'/>"));
        LogCapture log;
        std::unique_ptr<BuildManager> catalog;
        // A faulty add-on file must not stop the load, unlike a faulty product file. ASSERT is
        // needed because the checks below dereference the catalog.
        ASSERT_NO_THROW(catalog = dir.load()) << c.content;
        EXPECT_EQ(addonIds(*catalog), c.kept) << c.content;
        EXPECT_EQ(releaseIds(*catalog), std::vector<std::string>{"r"});
        if (!c.logged.empty()) {
            EXPECT_NE(log.text().find("Error in parse " + dir.path("addons/a.inf3") + ": "), std::string::npos)
                << log.text();
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
    }

    // An add-on file that cannot be fetched stops the catalog.
    dir.write("products.inf3", vendors("<addon reference='missing.inf3'/>"));
    // The fetch error arrives as it is, with its own numbers and without the "Failed to read
    // product information" headline that a missing catalog file gets.
    EXPECT_EQ(failure([&] { dir.load(); }), "4/2/1/1 The file " + dir.path("missing.inf3") + " was not found.\n");
}

TEST(BuildManager, SingleProductFile)
{
    CatalogDir dir;
    // One element plays two parts here: its name and hidden_to_install are read as from a vendor
    // list entry, its key packages and releases as from a product file.
    dir.write("products.inf3", "<product id='quarn' name='Quarn' hidden_to_install='true'>"
                               "<keypackages><keypackage>k</keypackage></keypackages>" +
                                   release("r", "1.0", "c.inf3") + "</product>");
    auto catalog = dir.load();
    EXPECT_EQ(releaseIds(*catalog), std::vector<std::string>{"r"});
    const Product& product = *catalog->findProduct("quarn");
    EXPECT_EQ(product.getName(), "Quarn");
    EXPECT_TRUE(product.isHiddenToInstall());

    // A root without id gives an entry without id, which the product reading refuses.
    dir.write("products.inf3", "<product><keypackages><keypackage>k</keypackage></keypackages></product>");
    EXPECT_EQ(failure([&] { dir.load(); }),
              "1/1/1/3 The 'id' attribute of the root element was not found in the file " + dir.path("products.inf3") +
                  "\n");
}

TEST(BuildManager, SingleBuildDescription)
{
    CatalogDir dir;
    const std::string component = "<component name='c' description='C'><keypackages><keypackage name='k'/>"
                                  "</keypackages></component>";
    // The display name depends on the product id: "zuz" becomes "ZUZ", while an id without a name
    // of its own, such as "other", is used unchanged.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"folimar", "Folimar"}, {"zuz", "ZUZ"}, {"quarn", "Quarn"}, {"other", "other"}}) {
        // The root describes one build and holds its product and release, so a complete catalog
        // comes from this file alone. The release has no build element of its own; the root
        // supplies it.
        dir.write("sub/single.inf3",
                  std::string("<build_1 ") + debian12 + " environment='' os_release_name='bookworm' build_dir='base'"
                  " deprecated='true'><product id='" + c.first + "'><keypackages><keypackage>k1</keypackage>"
                  "<upgrade_code>U</upgrade_code></keypackages><keypackages><product_code>P</product_code>"
                  "</keypackages><release id='s1' name='Single' codename='S' version='5.0' upgrade_allowed_from='4.0'/>"
                  "</product>" + component + "</build_1>");
        LogCapture quiet;
        auto catalog = dir.load("sub/single.inf3");
        // ASSERT stops the test when the list is not as expected, since front() on an empty list
        // is undefined.
        ASSERT_EQ(releaseIds(*catalog), std::vector<std::string>{"s1"});
        const Release& r = *catalog->getReleases().front();
        EXPECT_EQ(r.getProduct()->getId(), c.first);
        EXPECT_EQ(r.getProduct()->getName(), c.second);
        EXPECT_EQ(r.getProduct()->getKeypackages(), (Product::keypackages_t{{"k1"}, {}}));
        EXPECT_EQ(r.getProduct()->getUpgradeCodes(), std::vector<std::string>{"U"});
        EXPECT_EQ(r.getProduct()->getProductCodes(), std::vector<std::string>{"P"});
        EXPECT_EQ(r.getName(), "Single");
        EXPECT_EQ(r.getCodename(), "S");
        EXPECT_EQ(r.getVersion().toFullString(), "5.0");
        EXPECT_EQ(r.getUpgradeAllowedFrom().toFullString(), "4.0");
        ASSERT_EQ(r.getBuilds().size(), 1u);
        const Build& b = **r.getBuilds().begin();
        // The config of the build is the description file itself, without its directory:
        // "sub/single.inf3" gives "single.inf3".
        EXPECT_EQ(b.getConfig(), "single.inf3");
        EXPECT_EQ(b.getOsReleaseName(), "bookworm");
        // Stays empty although the root has build_dir='base' and the file lies in a subdirectory.
        EXPECT_EQ(b.getBaseLocation(), "");
        EXPECT_TRUE(b.isDeprecated());
        EXPECT_TRUE(catalog->getAddons().empty());
    }
}

TEST(BuildManager, RequiredInstallerVersionStopsTheReading)
{
    CatalogDir dir;
    dir.write("p.inf3", productFile("p", release("r", "1.0", "c.inf3")));
    // The product entry and its file are complete, so the exception can only come from the version
    // element in front of the vendor. The test needs 9.9 to differ from the version that is
    // running.
    dir.write("products.inf3", "<vendors><exact_required_morvane version='9.9'/><vendor><products>"
                               "<product id='p' reference='p.inf3'/></products></vendor></vendors>");
    LogCapture quiet;
    EXPECT_THROW(dir.load(), SelfUpgrade::NeedSelfUpgrade);

    // In a product file, and in a build description read as the catalog.
    dir.write("products.inf3", vendors("<product id='p' reference='p.inf3'/>"));
    // This file has neither key packages nor releases, which would otherwise be an error. The
    // version requirement has to be noticed before those checks.
    dir.write("p.inf3", "<product id='p'><exact_required_morvane version='9.9'/></product>");
    EXPECT_THROW(dir.load(), SelfUpgrade::NeedSelfUpgrade);
    dir.write("single.inf3", std::string("<build ") + debian12 + " build_dir='b'><exact_required_morvane "
                             "version='9.9'/><component name='c' description='C'><keypackages><keypackage name='k'/>"
                             "</keypackages></component></build>");
    EXPECT_THROW(dir.load("single.inf3"), SelfUpgrade::NeedSelfUpgrade);
}
