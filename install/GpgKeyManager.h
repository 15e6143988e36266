#ifndef INSTALL_GPGKEYMANAGER_H
#define INSTALL_GPGKEYMANAGER_H

#include <memory>
#include <string>

/// Imports the armoured public signing keys of the product repositories into
/// the system's package tool, so that it can check the product packages. One
/// manager serves one configuration pass. A failed import only logs a
/// warning: the package tool itself refuses what it cannot check.
class GpgKeyManager {
public:
    GpgKeyManager() = default;
    GpgKeyManager(const GpgKeyManager&) = delete;
    GpgKeyManager& operator=(const GpgKeyManager&) = delete;
    virtual ~GpgKeyManager();

    /// True when the import command succeeded.
    virtual bool importKey(const std::string& key) = 0;
};

/// Imports keys with apt-key (Debian and Ubuntu).
class AptGpgKeyManager : public GpgKeyManager {
public:
    bool importKey(const std::string& key) override;
};

/// Imports keys with rpm (the Red Hat family), after removing the installed
/// keys of the product's own signing identities, so that the key just given
/// replaces them.
class YumGpgKeyManager : public GpgKeyManager {
public:
    bool importKey(const std::string& key) override;
};

/// The key manager of the running system: apt on the Debian family, rpm on the
/// Red Hat family; any other system is an `error` of class 1.
std::unique_ptr<GpgKeyManager> createGpgKeyManager();

/// Erases every installed rpm public key whose summary is one of the product's
/// signing identities; keys of other vendors stay. Failures are only logged.
void removeInstalledQuarnKeys();

/// The rpm summaries of the product maker's signing keys.
extern const char* const productKeyIdentities[2];

/// A temporary file under /tmp holding a text and a newline, removed with the object.
class AutoremovedTempfile {
public:
    /// Raises an `error` (classSystem, repeatNoAdvice, stateStable,
    /// supportMaybe) when the file cannot be created.
    explicit AutoremovedTempfile(const std::string& text);
    AutoremovedTempfile(const AutoremovedTempfile&) = delete;
    AutoremovedTempfile& operator=(const AutoremovedTempfile&) = delete;
    virtual ~AutoremovedTempfile();

    const std::string& path() const { return filePath; }

private:
    std::string filePath;
};

#endif
