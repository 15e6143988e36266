#ifndef INSTALL_RPMTRANSACTION_H
#define INSTALL_RPMTRANSACTION_H

#include <string>

class Package;
struct rpmts_s;
struct rpmps_s;

/// One transaction of the RPM library over the system's RPM database: the
/// packages added to it are installed as upgrades and the packages removed
/// from it erased, together, in the order the library works out.
///
/// It runs in the child process the installer forks for a group of packages
/// (Installer::runRpmTransaction). A child forked from a program with other
/// threads may take no lock another thread could hold at the fork, so the
/// transaction writes only to the standard streams and takes its catalog
/// texts from its Texts, which the parent fetched before the fork.
class RpmTransaction {
public:
    /// The catalog texts of the transaction's errors.
    struct Texts {
        std::string readConfig, openDatabase, openPackage, readPackage, addPackage, check, run;
        static Texts fromCatalog();
    };

    /// Reads the RPM configuration and opens the database for writing.
    explicit RpmTransaction(const Texts& texts);
    RpmTransaction(const RpmTransaction&) = delete;
    RpmTransaction& operator=(const RpmTransaction&) = delete;
    /// Closes what close() has not.
    ~RpmTransaction();

    /// Adds the package file (Package::getFileName) to install as an
    /// upgrade. A package whose signature cannot be checked for want of its
    /// key, or whose key is not trusted, is accepted with a warning line on
    /// standard error. A dummy remover is refused: removals go through remove().
    void add(Package& package);
    /// Adds the erasure of every installed package whose label matches name;
    /// a failure is written to standard error and the rest goes on.
    void remove(const std::string& name);
    /// Checks the dependencies and orders the transaction; the library's
    /// problems go to standard error.
    void check();
    /// Runs the transaction, the library's progress labels on standard output.
    void run();
    /// Frees the problem set and the transaction set; later calls do nothing.
    void close();

private:
    void keepProblems();

    Texts texts;
    rpmts_s* ts;
    rpmps_s* problems;
};

#endif
