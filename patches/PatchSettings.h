#ifndef PATCHES_PATCHSETTINGS_H
#define PATCHES_PATCHSETTINGS_H

/// Settings of the run that the patch manager consults. The settings object
/// lives above the patches, so the run modes hand the values in here once the
/// command line is read.
namespace patchSettings {

/// --reinstall-patch (--repatch): patches recorded as applied, and older
/// ones, may be applied again.
extern bool reinstallPatch;
/// --skip-patch: no patch is applied after an installation.
extern bool skipPatch;

}  // namespace patchSettings

#endif
