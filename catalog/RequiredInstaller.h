#ifndef CATALOG_REQUIREDINSTALLER_H
#define CATALOG_REQUIREDINSTALLER_H

#include "common/NeedSelfUpgrade.h"

#include <string>

class Opsys;
class TiXmlElement;

namespace SelfUpgrade {

/// The installer build that the catalog requires, as the last catalog file
/// naming a non-empty version left it. Empty at start and never cleared; the
/// self-upgrade reads it to fetch and check that build.
struct RequiredInstaller {
    /// The exact installer version wanted (digits separated by dots).
    static std::string version;
    /// The directory beside the catalog that holds installer builds.
    static std::string binary_directory;
    /// The file name of the build in that directory.
    static std::string binary_name;
    /// The MD5 of that file as hexadecimal text; may be empty.
    static std::string md5;
};

/// "nordavine_installer_<vendor>_<version>_<arch>" for the system: the i486
/// to i686 family is named i386; on Linux the version is cut to the major (Red
/// Hat family), major ".0" (Debian) or major.minor (other Debian family
/// vendors); other systems keep their version as detected.
std::string installerBinaryName(const Opsys& system);
/// The name for the detected system.
std::string installerBinaryName();

/// True for a version text the self-upgrade may put into file names and
/// commands: decimal numbers separated by single dots.
bool isSafeInstallerVersion(const std::string& version);

/// Applied to the root element of every catalog file and build description as
/// it is read. When root has an "exact_required_morvane" child with a
/// non-empty "version", records it with the child's "binary_directory",
/// "binary_name" and "md5" in RequiredInstaller; when that version differs
/// from this program's, throws NeedSelfUpgrade, or only logs a warning when
/// the self-upgrade is disabled. A version that is not made of dot-separated
/// numbers is refused with an `error`. Every `error` leaves with the
/// err_self_upgrade_failed line on top; NeedSelfUpgrade and tinybind::err
/// pass unchanged.
void check_required_ZU_version(const TiXmlElement& root);

}  // namespace SelfUpgrade

#endif
