#ifndef TESTS_INSTALL_RPMFIXTURE_H
#define TESTS_INSTALL_RPMFIXTURE_H

#include <string>
#include <vector>

/// The rpm road in the sandbox: recipes of small test packages for the
/// shared rpm builder, and an rpm first in PATH that records the arguments
/// of every call and runs the real rpm.
namespace rpmtest {

/// One package of a test recipe: it owns /opt/qtest/<name>; further tags
/// ("Requires: qa") and scriptlets ("%pre -n NAME" sections) as given.
struct Recipe {
    std::string name;
    std::string tags = std::string();
    std::string scripts = std::string();
};

/// A recipe of the packages at version-1, noarch unless told otherwise
/// (then the build's target decides).
std::string specOf(const std::vector<Recipe>& packages, bool noarch = true, const std::string& version = "1.0");

/// Puts the recording rpm in place with an empty record. Only inside the
/// sandbox: elsewhere it throws without touching anything.
void installRecorder();
/// The directory to put first in PATH.
std::string recorderBin();
/// The calls recorded so far, each one's arguments followed by "|".
/// clearCalls forgets them.
std::vector<std::string> rpmCalls();
void clearCalls();
/// The recorded calls that install or erase packages (rpm -U and rpm -e).
std::vector<std::string> rpmChanges();

/// Makes the box's rpm database anew with the package that stands for the
/// system (recorded as the owner of the shell that scriptlets need) and the
/// given files.
void freshDatabase(const std::vector<std::string>& packageFiles = {});

/// The box's installed packages but the system's stand-in,
/// "name-version.arch" sorted, one a line.
std::string installed();

}  // namespace rpmtest

#endif
