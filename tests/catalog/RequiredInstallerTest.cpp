/*
 * Checks how the installer version required by a catalog leads to a self-upgrade, a warning or a
 * refusal, and how the installer's file name follows from the operating system. A test parses a
 * small XML text into a Root, hands its root element to check_required_ZU_version and then
 * compares what was recorded, thrown or logged. The recorded fields are static and carry over from
 * test to test, so a test that compares them first puts known values there. The expectations are
 * written for a running version of 3.20.18.
 */
#include "catalog/RequiredInstaller.h"

#include "CatalogTestSupport.h"
#include "catalog/CatalogSettings.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "support/LogCapture.h"

#include <tinyxml.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using testsupport::LogCapture;
using SelfUpgrade::RequiredInstaller;

namespace {

/// The root element of a small document, kept alive for the test.
struct Root {
    explicit Root(const std::string& xml)
    {
        document.Parse(xml.c_str());
        element = document.RootElement();
    }
    // Owns the nodes that element points into, so a copied Root would still point into the first
    // one's tree.
    TiXmlDocument document;
    TiXmlElement* element;
};

// Four different marker values let a later comparison show which fields were overwritten: an
// untouched record reads v|d|n|m.
void resetRecord()
{
    RequiredInstaller::version = "v";
    RequiredInstaller::binary_directory = "d";
    RequiredInstaller::binary_name = "n";
    RequiredInstaller::md5 = "m";
}

std::string record()
{
    return RequiredInstaller::version + "|" + RequiredInstaller::binary_directory + "|" +
           RequiredInstaller::binary_name + "|" + RequiredInstaller::md5;
}

}  // namespace

TEST(RequiredInstaller, BinaryNameOfTheSystem)
{
    struct Case {
        OpsysOverrides system;
        std::string name;
    };
    // On Linux, Debian keeps the major number and gets a minor of 0 (12.11 gives 12.0), Ubuntu
    // keeps 14.04 but 16 becomes 16.0, and CentOS and CloudLinux keep the major number alone, with
    // i586 and i686 written as i386. The last row has the vendor CentOS on FreeBSD and keeps 6.9
    // and amd64, so the vendor alone does not decide.
    const std::vector<Case> cases = {
        {{"Linux", "Debian", "12.11", "x86_64", ""}, "nordavine_installer_Debian_12.0_x86_64"},
        {{"Linux", "Debian", "7", "x86_64", ""}, "nordavine_installer_Debian_7.0_x86_64"},
        {{"Linux", "Ubuntu", "14.04", "x86_64", ""}, "nordavine_installer_Ubuntu_14.04_x86_64"},
        {{"Linux", "Ubuntu", "16", "x86_64", ""}, "nordavine_installer_Ubuntu_16.0_x86_64"},
        {{"Linux", "CentOS", "6.9", "i686", ""}, "nordavine_installer_CentOS_6_i386"},
        {{"Linux", "CloudLinux", "7.4", "i586", ""}, "nordavine_installer_CloudLinux_7_i386"},
        {{"Linux", "Gentoo", "2.7", "x86_64", ""}, "nordavine_installer_Gentoo_2.7_x86_64"},
        {{"FreeBSD", "CentOS", "6.9", "amd64", ""}, "nordavine_installer_CentOS_6.9_amd64"},
    };
    for (const Case& c : cases) {
        const OpsysOverrides& o = c.system;
        EXPECT_EQ(SelfUpgrade::installerBinaryName(Opsys(o.name, o.vendor, o.version, o.arch, o.environment)), c.name);
    }
}

TEST(RequiredInstaller, NoVersionChangesNothing)
{
    resetRecord();
    LogCapture log;
    for (const char* xml : {"<vendors/>", "<vendors><exact_required_morvane binary_name='x' md5='y'/></vendors>",
                            "<product><exact_required_morvane version='' md5='y'/></product>"}) {
        Root root(xml);
        EXPECT_NO_THROW(SelfUpgrade::check_required_ZU_version(*root.element)) << xml;
        EXPECT_EQ(record(), "v|d|n|m") << xml;
    }
}

TEST(RequiredInstaller, OwnVersionIsRecordedWithDefaults)
{
    opsysOverrides = OpsysOverrides{"Linux", "Debian", "12.11", "x86_64", ""};
    Opsys::get();
    resetRecord();
    LogCapture log;
    Root root("<vendors><exact_required_morvane version='3.20.18'/></vendors>");
    EXPECT_NO_THROW(SelfUpgrade::check_required_ZU_version(*root.element));
    // The version matches, yet the record is still filled: the directory and the name get
    // defaults, and the missing md5 replaces the marker m with nothing.
    EXPECT_EQ(record(), "3.20.18|Nordavine_Installer|nordavine_installer_Debian_12.0_x86_64|");
    EXPECT_NE(log.text().find("DEBUG: SelfUpgrade::check_required_ZU_version entry\n"
                              "Current morvane version '3.20.18', required = '3.20.18'\n"
                              "DEBUG: SelfUpgrade::check_required_ZU_version out\n"),
              std::string::npos)
        << log.text();
}

TEST(RequiredInstaller, AnyOtherVersionAsksForTheSelfUpgrade)
{
    for (const char* version : {"3.20.19", "3.20.17"}) {
        resetRecord();
        LogCapture quiet;
        Root root(std::string("<product id='p'><exact_required_morvane version='") + version +
                  "' binary_directory='B' binary_name='N' md5='abc'/></product>");
        EXPECT_THROW(SelfUpgrade::check_required_ZU_version(*root.element), SelfUpgrade::NeedSelfUpgrade);
        // The fields are set before the exception leaves, so the code that catches it can read
        // them. 3.20.17 throws as well: a lower requirement counts as a mismatch, not as already
        // met.
        EXPECT_EQ(record(), std::string(version) + "|B|N|abc");
    }
}

TEST(RequiredInstaller, DisabledSelfUpgradeOnlyWarns)
{
    // A process-wide switch, put back at the end of the test; the expectations in between are
    // non-fatal, so that line is reached even when one fails.
    catalogSettings::disableSelfUpgrade = true;
    LogCapture log;
    Root root("<vendors><exact_required_morvane version='3.20.19' binary_name='N'/></vendors>");
    EXPECT_NO_THROW(SelfUpgrade::check_required_ZU_version(*root.element));
    EXPECT_NE(log.text().find("Current morvane version '3.20.18', required = '3.20.19', but won't upgrade self due "
                              "--disable-self-upgrade\n"),
              std::string::npos)
        << log.text();
    catalogSettings::disableSelfUpgrade = false;
}

TEST(RequiredInstaller, VersionThatIsNotNumbersIsRefused)
{
    // Groups of digits joined by single dots are accepted; these break that with a foreign
    // character, an empty group or a trailing blank.
    for (const char* version : {"1;touch /tmp/x", "../../x", "1..2", "1.", ".1", "3.20.19 ", "3.20-1", "1:3.20"}) {
        resetRecord();
        LogCapture quiet;
        Root root(std::string("<vendors><exact_required_morvane version='") + version + "'/></vendors>");
        try {
            SelfUpgrade::check_required_ZU_version(*root.element);
            ADD_FAILURE() << version << " was accepted";
        } catch (const error& e) {
            EXPECT_EQ(e.text(), std::string("Unable to obtain the required version of Quarn Installer: \n"
                                            "The catalog requires an invalid installer version: ") +
                                    version + "\n");
            EXPECT_EQ(e.e_class, 1);
            EXPECT_EQ(e.support, 3);
        }
        // The version is rejected before a field is written.
        EXPECT_EQ(record(), "v|d|n|m") << version;
    }
    EXPECT_TRUE(SelfUpgrade::isSafeInstallerVersion("3"));
    EXPECT_TRUE(SelfUpgrade::isSafeInstallerVersion("10.0.02"));
}
