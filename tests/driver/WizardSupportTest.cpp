// The console wizard's cautions and its set of products whose components may
// be chosen freely, over a catalog of four products installed to different
// degrees.
#include "driver/InteractiveMode.h"

#include "catalog/Release.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "console/Dialog.h"
#include "console/DlgAdvSettings.h"
#include "console/DlgComponents.h"
#include "console/DlgInstTypes.h"
#include "console/DlgMaker.h"
#include "console/DlgOptions.h"
#include "console/DlgPackages.h"
#include "console/DlgReleases.h"
#include "packages/FileFetcher.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

/// A factory whose message pages only record their text.
class RecordingMaker : public DlgMaker {
public:
    // Keeps a reference to the maker's list, not a list of its own, so a text outlives the message
    // that recorded it; the maker must in turn outlive its messages.
    class Message : public DlgMessage {
    public:
        Message(const std::string& text, std::vector<std::string>& shown) : DlgMessage(text), shown(shown) {}
        // Answers DLG_DONE at once without reading the console, so a run over several messages
        // goes through unattended.
        int run() override
        {
            shown.push_back(text);
            return DLG_DONE;
        }
        std::vector<std::string>& shown;
    };

    std::unique_ptr<DlgMessage> createMessage(const std::string& text) override
    {
        return std::make_unique<Message>(text, shown);
    }
    // The remaining pages are null: this maker serves code that shows messages, and a caller
    // asking for another page would have nothing to run.
    std::unique_ptr<DlgHello> createHello() override { return nullptr; }
    std::unique_ptr<DlgAdvSettings> createAdvSettings(const std::string&, const std::string&,
                                                      const Downloader::Proxy&) override
    {
        return nullptr;
    }
    std::unique_ptr<DlgReleases> createReleases(BuildManager*, Repository*) override { return nullptr; }
    std::unique_ptr<DlgInstTypes> createInstTypes(void*, ComponentManager*) override { return nullptr; }
    std::unique_ptr<DlgComponents> createComponents(ComponentManager*, BuildManager*) override { return nullptr; }
    std::unique_ptr<DlgOptions> createOptions(ParamManager*, Repository*) override { return nullptr; }
    std::unique_ptr<DlgPackages> createPackages(const std::vector<const Package*>&, Repository*) override
    {
        return nullptr;
    }
    std::unique_ptr<DlgYesNo> createYesNo(const std::string&) override { return nullptr; }
    std::unique_ptr<DlgYesNo> createYesNoStrict(const std::string&) override { return nullptr; }
    std::unique_ptr<DlgPrompt> createPrompt(const std::string&, const std::string&) override { return nullptr; }

    std::vector<std::string> shown;
};

/// Products p1 to p4, each with one release carrying a caution. Installed:
/// nothing of p1 (installation), 1.0 of p2 under release 1.1 (update), 1.0 of
/// p3 under release 2.0 (upgrade), 1.0 of p4 under release 1.0 (up to date).
class FourProducts : public ::testing::Test {
protected:
    // Order matters: the platform and the catalog files are in place before the BuildManager is
    // made, and the repository holds its packages before checkInstallation looks at it.
    void SetUp() override
    {
        // These values equal the os_ attributes of the build element written for each release
        // below, so the builds belong to the pretended machine.
        opsysOverrides = OpsysOverrides{"Linux", "Debian", "12", "x86_64", ""};
        const char* versions[] = {"1.0", "1.1", "2.0", "1.0"};
        std::string vendors = "<vendors><vendor><products>";
        for (int i = 0; i < 4; ++i) {
            const std::string id = "p" + std::to_string(i + 1);
            vendors += "<product id=\"" + id + "\" name=\"" + id + "\" reference=\"" + id + ".inf3\"/>";
            writeFile(dir / (id + ".inf3"),
                      "<product id=\"" + id + "\"><keypackages><keypackage>" + id +
                          "-key</keypackage></keypackages><release id=\"" + id + "r\" name=\"" + id + "\" version=\"" +
                          versions[i] + "\" upgrade_allowed_from=\"0\"><caution>Mind " + id +
                          "</caution><build os_name=\"Linux\" os_vendor=\"Debian\" os_version=\"12\" "
                          "os_arch=\"x86_64\" config=\"b.inf3\"/></release></product>");
            // p1 gets no key package, which leaves it not installed; the others get theirs at
            // 1.0-1 whatever the version of their release.
            if (i > 0) {
                repository.addPackage(Repository::keepForever(std::make_unique<Package>(id + "-key", "1.0-1")),
                                      nullptr);
            }
        }
        writeFile(dir / "products.inf3", vendors + "</products></vendor></vendors>");
        fetcher = std::make_unique<FileFetcher>(dir.path() + "/", dir / "target");
        // The catalog gets a bare pointer to the fetcher, so the fetcher must live at least as
        // long.
        catalog = std::make_unique<BuildManager>(fetcher.get(), "");
        catalog->checkInstallation(repository);
    }

    // Sets the flag of each release either way, so a second call replaces the earlier selection.
    // The first two letters of a release id are its product: p3r belongs to p3.
    void select(const std::set<std::string>& products)
    {
        for (const auto& release : catalog->getReleases()) {
            release->setSelected(products.count(release->getId().substr(0, 2)) != 0);
        }
    }

    // Members are destroyed in reverse order: the catalog goes before the fetcher it points to,
    // and the directory goes last.
    TempDir dir;
    Repository repository;
    std::unique_ptr<FileFetcher> fetcher;
    std::unique_ptr<BuildManager> catalog;
};

}  // namespace

TEST_F(FourProducts, OnlyNewAndCurrentReleasesLeaveTheirComponentsFree)
{
    // Checks the fixture first: the digit in the id is also the expected update mode, from 1 for
    // p1 (installation) to 4 for p4 (up to date).
    for (const std::string id : {"p1", "p2", "p3", "p4"}) {
        ASSERT_EQ(catalog->findRelease(id + "r")->getUpdateMode(), id[1] - '0') << id;
    }
    const struct {
        std::set<std::string> selected;
        // Modes 1 and 4 stay free, 2 and 3 do not, so selecting just p2 and p3 gives an empty set.
        std::set<std::string> free;
    } cases[] = {
        {{"p1", "p2", "p3", "p4"}, {"p1", "p4"}},
        {{"p2", "p3"}, {}},
        {{"p4"}, {"p4"}},
    };
    for (const auto& c : cases) {
        select(c.selected);
        EXPECT_EQ(driver::selectedNonUpdateProducts(catalog.get()), c.free);
    }
    // A null catalog is reported as an error whose text starts with 3, not as an empty set.
    const std::string nullCatalog = testsupport::errorOf([] { driver::selectedNonUpdateProducts(nullptr); });
    EXPECT_EQ(nullCatalog.substr(0, 1), "3") << nullCatalog;
    EXPECT_NE(nullCatalog.find("NULL pointer"), std::string::npos) << nullCatalog;
}

TEST_F(FourProducts, EverySelectedReleasesCautionIsShownInCatalogOrder)
{
    // p2 has a caution but is not selected, and p4 is selected but up to date, so neither may
    // appear in the result.
    select({"p3", "p1", "p4"});
    RecordingMaker maker;
    driver::interactive::CautionCollector cautions(maker);
    catalog->accept(cautions);
    // p4's release is the installed one: it has nothing to warn about.
    EXPECT_EQ(maker.shown, (std::vector<std::string>{"Mind p1", "Mind p3"}));
}
