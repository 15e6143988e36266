#ifndef PATCHES_MUPATCH_H
#define PATCHES_MUPATCH_H

#include "packages/Version.h"

#include <memory>
#include <string>
#include <vector>

template <class T>
class ProgressValue;

/// One step of a patch: a file to put in place or a command to run. The
/// patch calls check, prepare and apply in three passes over all its items;
/// an item reports through its status and through `error` exceptions.
class MUEntity {
public:
    enum Status { NEW = 0, CHECKED = 1, PREPARED = 2, SKIPPED = 3, FAILED = 4, APPLIED = 5 };
    typedef ProgressValue<unsigned long> Progress;

    /// progress: the patch manager's patching counter, shared by every item; never null.
    explicit MUEntity(const std::shared_ptr<Progress>& progress);
    MUEntity(const MUEntity&) = delete;
    MUEntity& operator=(const MUEntity&) = delete;
    virtual ~MUEntity();

    virtual void check() = 0;
    virtual void prepare() = 0;
    virtual void apply() = 0;
    /// Puts back what apply changed, when it can: the patch is applied whole
    /// or not at all. Never throws; what cannot be put back is logged.
    virtual void revert() {}
    /// The patch is in place: drops what revert would have needed.
    virtual void commit() {}
    /// revert would undo all that apply did.
    virtual bool revertible() const { return true; }

    Status status;
    std::shared_ptr<Progress> progress;
};

/// An item that runs one shell command. It always acts; it counts as failed
/// when the command wrote anything to its standard error, whatever its exit
/// status, so that a command that only warns is told apart in the summary.
/// What a command did cannot be put back.
class MUEntityCmd : public MUEntity {
public:
    MUEntityCmd(const std::string& command, const std::shared_ptr<Progress>& progress);

    void check() override;
    void prepare() override;
    void apply() override;
    /// Only before the command ran.
    bool revertible() const override;

    const std::string& getCommand() const { return command; }

private:
    std::string command;
};

/// A patch (micro-update) of one product version: its items in the order of
/// the description. When an item fails, the files that the items before it
/// replaced or created are put back, so that the product is never left with
/// half a patch; commands already run stay run.
class MUPatch {
public:
    /// Throws the version's error for an empty version text.
    MUPatch(const std::string& productId, const std::string& productVersion, const std::string& version,
            const std::string& timestamp, bool security, bool forced, const std::string& type);

    void addEntity(const std::shared_ptr<MUEntity>& entity) { items.push_back(entity); }

    /// Checks every item; the first error stops the pass and gains the patch's line.
    void check();
    /// Prepares every item (file items download here); as check.
    void prepare();
    /// Applies the items in order, restores the security contexts of the
    /// replaced files, logs the summary and records the patch as applied. An
    /// error of an item puts back the items before it and stops the patch
    /// unrecorded.
    void apply();
    /// As apply, but keeps what putBack needs until commit: a run that
    /// applies recorded patches again puts them all back when a later one fails.
    void applyUncommitted();
    /// Drops what putBack would have needed.
    void commit();
    /// Puts back the files of a patch applied by applyUncommitted, the last
    /// first. Never throws; what cannot be put back is logged.
    void putBack();
    /// putBack would undo the whole patch: it ran no command, and every file
    /// it replaced was kept.
    bool canBePutBack() const;
    void finalize();

    /// "<product id>-<product version>~patch<full version>".
    std::string label() const;

    const std::string& getProductId() const { return productId; }
    const std::string& getProductVersion() const { return productVersion; }
    const Version& getVersion() const { return version; }
    const std::string& getTimestamp() const { return timestamp; }
    bool isSecurity() const { return security; }
    bool isForced() const { return forced; }
    const std::string& getType() const { return type; }
    const std::vector<std::shared_ptr<MUEntity>>& getItems() const { return items; }

    /// The last line of the error of a patch that is not in place: the next
    /// run applies it again.
    std::string notAppliedLine() const;

private:
    /// Calls the pass on every item; an error of one stops the pass and gains a line naming it and the patch.
    void runPass(void (MUEntity::*pass)(), const char* what);
    /// Reverts the first count items, the last first.
    void revertItems(std::size_t count);

    std::string productId;
    std::string productVersion;
    Version version;
    std::string timestamp;
    bool security;
    bool forced;
    std::string type;
    std::vector<std::shared_ptr<MUEntity>> items;
};

/// The files replaced by file items since the last restoreSelinuxContexts,
/// in the order of replacement.
extern std::vector<std::string> patchedFiles;

/// Has restorecon reset the SELinux contexts of patchedFiles (when the
/// program exists) and empties the list in every case.
void restoreSelinuxContexts();

#endif
