#ifndef DRIVER_MIRRORMODE_H
#define DRIVER_MIRRORMODE_H

namespace driver {

/// Run mode 3 (deprecated): copies the builds that --mirror-os names, with
/// their packages, indexes and patch files, from the remote source into the
/// target directory, which can then serve as an installation source.
void runMirrorMode();

}  // namespace driver

#endif
