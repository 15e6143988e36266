#ifndef DRIVER_LEFTTEMPORARIES_H
#define DRIVER_LEFTTEMPORARIES_H

namespace driver {

/// Removes what runs of the installer that were killed between writing a
/// file and renaming it into place left beside the files it keeps: the
/// temporaries of the repository lists and logins, the yum files, the
/// component options file, the patch database and its summary, the time
/// report, the error-report sender and consent files and the self-upgrade
/// checksums. Only names that this program's own temporary templates make,
/// only in those directories, and only by a run that holds the installer's
/// lock: no live run is writing them then. (The copies beside patched files
/// go with the patch step, which knows their directories.) Never throws.
void removeLeftTemporaries();

}  // namespace driver

#endif
