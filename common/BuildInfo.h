#ifndef COMMON_BUILDINFO_H
#define COMMON_BUILDINFO_H

/// Identity of this build of the installer. The self-upgrade compares the
/// version with the catalog's required version, so it must stay numeric.
namespace buildinfo {
constexpr const char* version = "3.20.18";
constexpr const char* buildDate = "2017-08-16 16:28";
constexpr const char* revision = "03ca0f11741a+";
}  // namespace buildinfo

#endif
