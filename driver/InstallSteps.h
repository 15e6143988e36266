#ifndef DRIVER_INSTALLSTEPS_H
#define DRIVER_INSTALLSTEPS_H

class Repository;
class Source;

namespace driver {

/// Creates the reader of installed packages for this system (dpkg on Debian
/// and Ubuntu, rpm elsewhere, none on "Apple") on the repository and makes it
/// the process-wide one. With warn, an existing reader is kept and a warning
/// logged; without, it is replaced.
void createSystemPackagesSource(Repository& repository, bool warn);

/// The process-wide reader of installed packages, or null.
Source* systemPackagesSource();

/// Destroys the process-wide reader; its repository must still exist.
void dropSystemPackagesSource();

}  // namespace driver

#endif
