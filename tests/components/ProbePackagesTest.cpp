// components_probe packages: the package lists of a selection made on the
// fixture catalog cat1, the components a plan touches beyond it, the add-on's
// sources following the selection, and a CentOS catalog against real RPM
// packages in the sandbox's rpm database.

#include "RpmFixture.h"
#include "support/RpmBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string packagesCatalog = std::string(MORVANE_TEST_DIR) + "/components/data/cat1";

// Fixes the catalog, release, installed cache and product; the log level is left to each test,
// since several of them check messages on standard error.
testsupport::RunResult packages(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {COMPONENTS_PROBE, "packages", "--catalog", packagesCatalog, "--release", "R1",
                                     "--installed", packagesCatalog + "/installed.cache", "--product", "quarn"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv);
}

// Returns a plain bool, so a failed EXPECT_TRUE shows nothing of the text. The callers stream the
// output for that reason.
bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ProbePackages, TheAppliedSelectionGivesItsPackagesOnce)
{
    // mail requires antivirus, so the applied selection holds both.
    const auto mail = packages({"--install", "mail", "--log-level", "2"});
    ASSERT_EQ(mail.exitCode, 0) << mail.out << mail.err;
    // The line break after the second package proves that the list holds these two and no repeats.
    EXPECT_TRUE(has(mail.out, "packages: quarn-mail-1.0-1.x86_64 quarn-av-1.0-1.x86_64\n"
                              "bootstrapper packages: -\n"))
        << mail.out;
    // The same list on standard error has a space after every name, also before the line break. An
    // empty list reads "(empty)" there but "-" on standard output.
    EXPECT_TRUE(has(mail.err, "Getting packages to installation list:\n"
                              "Following packages will be installed: quarn-mail-1.0-1.x86_64 quarn-av-1.0-1.x86_64 \n"
                              " ----------------\n"))
        << mail.err;
    EXPECT_TRUE(has(mail.err, "Following bootstrapper packages will be installed: (empty)\n ---------------- \n"))
        << mail.err;

    // With no request nothing is selected for installation; base, which is already installed, must
    // not put its packages on the list.
    const auto nothing = packages({"--log-level", "2"});
    ASSERT_EQ(nothing.exitCode, 0) << nothing.out << nothing.err;
    EXPECT_TRUE(has(nothing.out, "packages: -\n")) << nothing.out;
    EXPECT_TRUE(has(nothing.err, "Following packages will be installed: (empty)\n")) << nothing.err;
}

TEST(ProbePackages, APlanNamesTheComponentsItTouchesBeyondTheSelection)
{
    testsupport::TempDir t;
    // A bare name stands for a package to install and "remove" in front of it for a removal. Each
    // of the three entries leads to a different result: ftp is not selected, mail is, and base
    // loses its key package.
    testsupport::writeFile(t / "plan", "# ftp's package, mail's own, and the removal of base's key package\n"
                                       "quarn-ftp\nquarn-mail\nremove quarn-base\n");
    const auto r = packages({"--install", "mail", "--plan", t / "plan", "--log-level", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // mail is missing from the first line because it is already selected. Installs are printed by
    // bare name, removals with the product in front.
    EXPECT_TRUE(has(r.out, "need also install: ftp\nneed also remove: quarn/base\n")) << r.out;
    // Only quarn-ftp is quoted, so a planned package that belongs to a selected component gives no
    // warning.
    EXPECT_TRUE(has(r.err, "The following packages from not selected components will be installed because they are "
                           "required by other components' packages you selected for installation:  'quarn-ftp'\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "The following components should be removed due to packages dependencies: Base (base)\n"))
        << r.err;
}

TEST(ProbePackages, SelectingTheLazyAddOnsComponentActivatesItsBuildOnce)
{
    // --reprocess is given twice to get two passes over the sources in a single run; the second
    // must find nothing left to do.
    const auto r = packages({"--install", "addon1", "--reprocess", "--reprocess", "--log-level", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The count stays at 1 on both lines: the first pass configures the add-on's source and the
    // second reuses it.
    EXPECT_TRUE(has(r.out, "sources: R1 extra_1 (configured 1 times)\nsources: R1 extra_1 (configured 1 times)\n"
                           "packages: quarn-addon1-1.0-1.x86_64\n"))
        << r.out;
    const std::string activation = "DEBUG: activating repositories from build for Linux Debian 12 x86_64";
    EXPECT_TRUE(has(r.err, activation)) << r.err;
    // First and last occurrence coincide, so the message, found above, appears exactly once.
    EXPECT_EQ(r.err.find(activation), r.err.rfind(activation));
    const std::string reconfiguration = "Info: dynamic components selection was changed, reconfiguring sources.\n";
    EXPECT_EQ(r.err.find(reconfiguration), r.err.rfind(reconfiguration));
    // The second pass writes nothing beyond its constructor's line.
    const std::string second = r.err.substr(r.err.find(reconfiguration) + reconfiguration.size());
    // Takes what was logged between the reconfiguration message and the package list. It must be
    // this single line, so a repeated activation or reconfiguration would show up here.
    EXPECT_EQ(second.substr(0, second.find("\nGetting packages")),
              "DEBUG: Determining components that need to be obtained from addons repositories...");

    // The counterpart: without addon1 selected, a pass leaves R1 as the only source and configures
    // nothing.
    const auto unselected = packages({"--reprocess", "--log-level", "3"});
    ASSERT_EQ(unselected.exitCode, 0) << unselected.out << unselected.err;
    EXPECT_TRUE(has(unselected.out, "sources: R1 (configured 0 times)\n")) << unselected.out;
}

}  // namespace

TEST(ProbePackages, InstalledRpmPackagesDecideWhatTheBuildPackagesAdd)
{
    // The test changes and reads the system's rpm database, so it must not go on outside the
    // sandbox.
    ASSERT_TRUE(testsupport::insideSandbox());
    testsupport::TempDir t;
    // Lies inside the catalog because the build description below refers to it as build_dir
    // "rpms", next to its own file.
    const std::string rpms = t / "cat/quarn/R1/rpms";
    // Sets up one case per component: base is already at the offered 2.0, while tool and lib are
    // at 1.0 for i386. They are built under "old", outside the catalog, so the catalog does not
    // offer them.
    testsupport::rpm::installFresh({comptest::rpmPackage("base", "2.0", t / "old", "x86_64"),
                                    comptest::rpmPackage("tool", "1.0", t / "old", "i386"),
                                    comptest::rpmPackage("lib", "1.0", t / "old", "i386")});
    // Builds the XML of one component, using the name as its description too. Names are inserted
    // without escaping, so they must not contain XML special characters.
    auto component = [](const std::string& name, const std::vector<std::string>& files) {
        std::string packages;
        for (const std::string& file : files) {
            packages += comptest::packageElement(file);
        }
        return "<component name=\"" + name + "\" description=\"" + name + "\">" + packages + "</component>\n";
    };
    // tool moves from i386 to i686 and lib from i386 to x86_64; the checks at the end tell these
    // two changes of architecture apart.
    const std::string components =
        component("base", {comptest::rpmPackage("base", "2.0", rpms, "x86_64"),
                           comptest::rpmPackage("base-doc", "2.0", rpms, "x86_64")}) +
        component("tool", {comptest::rpmPackage("tool", "2.0", rpms, "i686")}) +
        component("lib", {comptest::rpmPackage("lib", "2.0", rpms, "x86_64")});
    // The catalog is a chain of three files: this one refers to quarn/product.inf3, whose build
    // entry refers to R1/centos-7-x86_64.inf3. The paths written here must match those references.
    testsupport::writeFile(t / "cat/products.inf3",
                           "<vendors><vendor><products><product id=\"quarn\" name=\"Quarn\" "
                           "reference=\"quarn/product.inf3\"/></products></vendor></vendors>\n");
    testsupport::writeFile(t / "cat/quarn/product.inf3",
                           "<product id=\"quarn\"><keypackages><keypackage>quarn-key</keypackage></keypackages>"
                           "<release id=\"R1\" name=\"Quarn 1\" version=\"1.0\" upgrade_allowed_from=\"0\">"
                           "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" "
                           "config=\"R1/centos-7-x86_64.inf3\"/></release></product>\n");
    testsupport::writeFile(
        t / "cat/quarn/R1/centos-7-x86_64.inf3",
        "<build os_name=\"Linux\" os_vendor=\"CentOS\" os_version=\"7\" os_arch=\"x86_64\" environment=\"\" "
        "build_dir=\"rpms\">\n<product id=\"quarn\"><keypackages><keypackage>quarn-key</keypackage></keypackages>"
        "<release id=\"R1\" name=\"Quarn 1\" version=\"1.0\" upgrade_allowed_from=\"0\"/></product>\n" +
            components + "</build>\n");

    // The values of --os repeat the os_* attributes of the build entry, so that the release is
    // found for this system.
    const auto r = testsupport::run({COMPONENTS_PROBE, "packages", "--catalog", t / "cat", "--release", "R1",
                                     "--system", "--os", "Linux,CentOS,7,x86_64,", "--product", "quarn",
                                     "--install", "base,tool,lib", "--log-level", "3"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // base-doc is listed although base itself is left out: packages are weighed one by one, not
    // per component.
    EXPECT_TRUE(has(r.out, "packages: base-doc-2.0-1.x86_64 tool-2.0-1.i686 lib-2.0-1.x86_64\n")) << r.out;
    // An equal version is enough to skip a package, here 2.0-1 against 2.0-1.
    EXPECT_TRUE(has(r.err, "  skip package 'base-2.0-1.x86_64' from component base - same or newer version of this "
                           "package is already installed (in system base-2.0-1.x86_64)\n"))
        << r.err;
    EXPECT_TRUE(has(r.err, "Warning: The package architecture will be changed during upgrade: Trying to upgrade "
                           "tool-1.0-1.i386 to tool-2.0-1.i686\n"))
        << r.err;
    // lib is upgraded from i386 to x86_64, as the package list shows, but without the architecture
    // warning that tool gets.
    EXPECT_FALSE(has(r.err, "Trying to upgrade lib")) << r.err;
}
