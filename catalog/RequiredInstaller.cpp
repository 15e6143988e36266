/*
 * Reads from the catalog which installer version it demands and compares that with the running
 * one. check_required_ZU_version stores the demanded version, directory, file name and MD5 in the
 * static fields of RequiredInstaller, then throws NeedSelfUpgrade on a difference unless
 * self-upgrade is disabled. A file name the catalog leaves out is built by installerBinaryName
 * from the detected system.
 */
#include "catalog/RequiredInstaller.h"

#include "catalog/CatalogSettings.h"
#include "common/BuildInfo.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Version.h"

#include <tinyxml.h>

#include <cctype>
#include <vector>

namespace SelfUpgrade {

// These start empty and are filled together by check_required_ZU_version; a catalog without a
// demanded version leaves them as they were.
std::string RequiredInstaller::version;
std::string RequiredInstaller::binary_directory;
std::string RequiredInstaller::binary_name;
std::string RequiredInstaller::md5;

namespace {

std::string attributeOf(const TiXmlElement& element, const char* name)
{
    const char* value = element.Attribute(name);
    // Attribute returns null for a missing attribute, from which a std::string must not be built;
    // missing and empty therefore look alike to the caller.
    return value ? value : "";
}

}  // namespace

std::string installerBinaryName()
{
    return installerBinaryName(Opsys::get());
}

std::string installerBinaryName(const Opsys& os)
{
    std::string arch = os->arch;
    // The 32-bit x86 variants share one name; other architectures pass through unchanged.
    if (arch == "i486" || arch == "i586" || arch == "i686") {
        arch = "i386";
    }
    std::string version = os->version;
    if (os->name == "Linux" && (os.isDebianFamily() || os.isRedHatFamily())) {
        std::vector<std::string> parts = splitAt(version, '.');
        if (os.isRedHatFamily()) {
            // Red Hat family names carry the major number only: "7.9" becomes "7".
            parts.resize(1);
        } else if (os->vendor == "Debian") {
            parts.resize(1);
            // Debian names carry the major number and a fixed zero: "12.4" and "12" both become
            // "12.0".
            parts.push_back("0");
        } else {
            // Other Debian family systems keep two parts, padded with "0": "22.04.3" becomes
            // "22.04" and "22" becomes "22.0".
            parts.resize(2, "0");
        }
        version = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) {
            version += "." + parts[i];
        }
    }
    return "nordavine_installer_" + os->vendor + "_" + version + "_" + arch;
}

bool isSafeInstallerVersion(const std::string& version)
{
    // True while the last character read was a digit, so a dot is accepted only right after one:
    // "1.18.2" passes, ".1" and "1..2" fail.
    bool digitBefore = false;
    for (const char c : version) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    // Also refuses the empty text and a trailing dot, as in "1.".
    return digitBefore;
}

void check_required_ZU_version(const TiXmlElement& root)
{
    Log::Line(Log::debug) << "DEBUG: SelfUpgrade::check_required_ZU_version entry";
    try {
        const TiXmlElement* required = root.FirstChildElement("exact_required_morvane");
        if (!required) {
            return;
        }
        const std::string version = attributeOf(*required, "version");
        if (version.empty()) {
            return;
        }
        // The version becomes part of a cache file name and of the command
        // that asks the downloaded build for its version.
        if (!isSafeInstallerVersion(version)) {
            throw error(error::classRepository, error::repeatNoAdvice, error::stateStable, error::supportNeeded)
                << "The catalog requires an invalid installer version: " << version;
        }
        // Stored before the comparison, so the fields are already set when NeedSelfUpgrade is
        // thrown.
        RequiredInstaller::version = version;
        RequiredInstaller::binary_directory = attributeOf(*required, "binary_directory");
        if (RequiredInstaller::binary_directory.empty()) {
            RequiredInstaller::binary_directory = "Nordavine_Installer";
        }
        RequiredInstaller::binary_name = attributeOf(*required, "binary_name");
        if (RequiredInstaller::binary_name.empty()) {
            RequiredInstaller::binary_name = installerBinaryName();
        }
        // Has no default: it stays empty when the catalog gives no MD5.
        RequiredInstaller::md5 = attributeOf(*required, "md5");

        const Version own(buildinfo::version);
        const Version wanted(version);
        Log::Line(Log::debug) << "Current morvane version '" << own.toFullString() << "', required = '"
                              << wanted.toFullString() << "'";
        // Any difference counts, so a catalog that demands an older version also asks for the
        // change.
        if (!(own == wanted)) {
            if (!catalogSettings::disableSelfUpgrade) {
                throw NeedSelfUpgrade();
            }
            Log::Line(Log::warning) << "Current morvane version '" << own.toFullString() << "', required = '"
                                    << wanted.toFullString() << "', but won't upgrade self due --disable-self-upgrade";
        }
    } catch (error& e) {
        e.wrap(error::unset, error::unset, error::unset, error::unset)
            << Messages::getMessage("err_self_upgrade_failed");
        // Rethrows the same object, so the text added through the reference goes along with it.
        throw;
    }
    Log::Line(Log::debug) << "DEBUG: SelfUpgrade::check_required_ZU_version out";
}

}  // namespace SelfUpgrade
