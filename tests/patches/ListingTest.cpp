// The releases listing of the installer reads the applied patches from the
// real database: the catalog's product is recognised by the host's bash.

#include "common/Opsys.h"
#include "packages/Version.h"
#include "PatchTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::writeFile;

namespace {

// Stores a patch for a catalog product through MUInstalledDB, then runs the installer on that
// catalog and looks for the patch in its XML listing. The catalog is written for the host, with
// bash as the keypackage, so the product counts as installed without anything being set up.
class PatchListing : public patchtest::PatchTest {};

}  // namespace

TEST_F(PatchListing, TheReleasesListingShowsTheLastAppliedPatch)
{
    const testsupport::RunResult query = testsupport::sh("dpkg-query -W -f='${Version}' bash");
    if (query.exitCode != 0 || !Opsys::get().isDebianFamily()) {
        GTEST_SKIP() << "bash is not a dpkg package here";
    }
    // The same text serves as the release version in the catalog and as the product version in the
    // database, so the two have to agree exactly.
    const std::string installed = DebVersion(query.out).toString();
    const Opsys host = Opsys::get();
    testsupport::TempDir source;
    writeFile(source / "products.inf3", "<vendors><vendor><products><product id='shell' name='Shell' "
                                        "reference='shell.inf3'/></products></vendor></vendors>");
    // The build repeats the host's own system values, so the release is offered on whatever
    // Debian-family machine runs the test.
    writeFile(source / "shell.inf3",
              "<product id='shell'><keypackages><keypackage>bash</keypackage></keypackages>"
              "<release id='shell_now' name='Shell' codename='Now' version='" +
                  installed + "' upgrade_allowed_from='0.1'><build os_name='" + host->name + "' os_vendor='" +
                  host->vendor + "' os_version='" + host->version + "' os_arch='" + host->arch +
                  "' config='b.inf3'/></release></product>");

    MUInstalledDB& db = MUInstalledDB::instance();
    db.setInstalled(MUPatch("shell", installed, "7-2", "1415370000", false, false, ""));
    // The installer started below reads the file and not this process's memory, so the record has
    // to be on disk first.
    db.flush();
    const std::string stored = testsupport::readFile(patchtest::dbPath);
    const std::string::size_type at = stored.find("<patch version=\"7\" timestamp=\"1415370000\" installed-at=\"");
    ASSERT_NE(at, std::string::npos) << stored;

    const auto r = testsupport::runMorvane({"--show-releases", "--enable-xml-output", "--select-product-id", "shell",
                                            "--select-release-current", "--source", source.path() + "/"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The patch was stored as 7-2, and the listing shows it as 7, without the release.
    EXPECT_NE(r.out.find("<release id=\"shell_now\" codename=\"Now\" action=\"up2date\" installed_patch=\"7\" "
                         "last_update=\""),
              std::string::npos)
        << r.out;
}
