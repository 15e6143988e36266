#ifndef PATCHES_MUENTITYFILE_H
#define PATCHES_MUENTITYFILE_H

#include "patches/MUPatch.h"

#include <sys/types.h>

#include <memory>
#include <string>

class FileFetcher;

/// A patch item that puts one new file in place: it replaces an existing
/// target, or with create-new creates one in an existing directory. Check
/// decides whether there is anything to do and works out mode, owner and
/// group; prepare downloads the content and verifies its MD5; apply writes a
/// copy beside the target and renames it over the target, so that no reader
/// ever sees the target half-written. The file it replaces stays, under a
/// name of its own beside the target, until the patch commits or reverts.
class MUEntityFile : public MUEntity {
public:
    /// fetcher: the patch manager's, not owned. source: the content's location
    /// as the fetcher takes it. downloadProgress: the counter of files to
    /// download; never null.
    MUEntityFile(FileFetcher* fetcher, const std::string& source, const std::string& target, const std::string& md5,
                 bool createNew, const std::shared_ptr<Progress>& progress,
                 const std::shared_ptr<Progress>& downloadProgress);

    /// The owner and group to give the new file (empty: keep) and the mode
    /// bits it must have and must not have.
    void setPermissions(const std::string& userName, const std::string& groupName, mode_t bitsToSet,
                        mode_t bitsToClear);

    void check() override;
    void prepare() override;
    void apply() override;
    /// Puts the replaced file back, or removes the file created.
    void revert() override;
    /// Drops the replaced file.
    void commit() override;
    /// Unless the replaced file could not be kept.
    bool revertible() const override;

    /// Works out mode, uid and gid of the new file from the target's status
    /// and the permission settings. Throws for a user or group the system
    /// does not know.
    void parseUnixPermissions();
    /// Puts the content of localPath at the target in one rename.
    void replaceFileAtomically(const std::string& localPath);

    const std::string& getTarget() const { return target; }

    /// Removes from directory the second names of replaced files and the
    /// copies not yet renamed over their targets that a run killed while it
    /// applied a patch left behind; what the targets hold stays. Failures
    /// are only logged.
    static void removeLeftOriginals(const std::string& directory);
    const std::string& getLocalPath() const { return localPath; }
    mode_t getMode() const { return mode; }
    uid_t getUid() const { return uid; }
    gid_t getGid() const { return gid; }

private:
    /// "file <source address> for <target>", for the errors of check and prepare.
    std::string named() const;
    /// The check itself, without the line that names the file.
    void checkTarget();
    /// Keeps what the target is now (a file, a link...) under a new name
    /// beside it, or notes that there is none. Answers why it could not be
    /// kept; empty when it was, or when there is none.
    std::string keepOriginal();
    /// Removes the kept original; failures are only logged.
    void dropOriginal();

    FileFetcher* fetcher;
    std::string source;
    std::string localPath;
    std::string target;
    std::string md5;
    bool createNew;
    std::shared_ptr<Progress> downloadProgress;
    std::string userName;
    std::string groupName;
    mode_t bitsToSet;
    mode_t bitsToClear;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    /// The replaced target, linked under another name in its directory;
    /// empty when apply replaced nothing.
    std::string original;
    /// apply created the target: there was none.
    bool created = false;
};

#endif
