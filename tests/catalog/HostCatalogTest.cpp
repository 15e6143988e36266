// Classification against the packages really installed on the host, read by
// the installed-system source: the catalog's product is recognised by bash.

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "CatalogTestSupport.h"
#include "common/Opsys.h"
#include "packages/FileFetcher.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "packages/SourceSysStd.h"
#include "packages/Version.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testsupport::LogCapture;

TEST(HostCatalog, ProductRecognisedByInstalledBash)
{
    const testsupport::RunResult query = testsupport::sh("dpkg-query -W -f='${Version}' bash");
    if (query.exitCode != 0 || !Opsys::get().isDebianFamily()) {
        GTEST_SKIP() << "bash is not a dpkg package here";
    }
    // The installed version as the catalog sees it: epoch and upstream
    // version, without the Debian revision.
    const std::string installed = DebVersion(query.out).toString();
    const Opsys host = Opsys::get();
    const std::string build = "<build os_name='" + host->name + "' os_vendor='" + host->vendor + "' os_version='" +
                              host->version + "' os_arch='" + host->arch + "' config='b.inf3'/>";
    auto release = [&](const std::string& id, const std::string& version, const std::string& allowedFrom) {
        return "<release id='" + id + "' name='" + id + "' version='" + version + "' upgrade_allowed_from='" +
               allowedFrom + "'>" + build + "</release>\n";
    };
    testsupport::TempDir source, target;
    testsupport::writeFile(source / "products.inf3",
                           "<vendors><vendor><products><product id='shell' name='Shell' reference='shell.inf3'/>"
                           "</products></vendor></vendors>");
    testsupport::writeFile(source / "shell.inf3", "<product id='shell'><keypackages><keypackage>bash</keypackage>"
                                                  "</keypackages>\n" +
                                                      release("same", installed, "1.0") +
                                                      release("older", "0.1", "0.1") +
                                                      release("minor", installed + ".1", "1.0") +
                                                      release("major", "9999.0", "1.0") +
                                                      release("far", "9999.1", "9999.0") + "</product>");
    FileFetcher fetcher(source.path() + "/", target.path());
    LogCapture log;
    BuildManager catalog(&fetcher, "");

    Repository repository;
    const std::unique_ptr<Source> system = createSystemSource(repository, host);
    repository.getBriefInfo();
    catalog.checkInstallation(repository);

    EXPECT_EQ(catalog.getInstalledVersion("shell"), installed);
    EXPECT_EQ(catalog.getCurrentReleaseId("shell"), "same");
    const auto same = catalog.findRelease("same");
    EXPECT_TRUE(same->isApplicable());
    EXPECT_EQ(same->getModeName(), "up2date");
    EXPECT_FALSE(catalog.findRelease("older")->isApplicable());
    EXPECT_NE(log.text().find("Release older too old: " + installed + " is installed.\n"), std::string::npos);
    EXPECT_EQ(catalog.findRelease("minor")->getModeName(), "update");
    EXPECT_EQ(catalog.findRelease("major")->getModeName(), "upgrade");
    EXPECT_FALSE(catalog.findRelease("far")->isApplicable());
    EXPECT_NE(log.text().find("Release far not fit because too new: upgrade are allowed only begins from 9999.0 "
                              "version\n"),
              std::string::npos);
}
