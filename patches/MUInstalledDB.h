#ifndef PATCHES_MUINSTALLEDDB_H
#define PATCHES_MUINSTALLEDDB_H

#include "packages/Version.h"
#include "report/PatchViews.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <list>
#include <memory>
#include <string>
#include <vector>

class MUPatch;

/// Which patch was applied to every installed product version, and when the
/// product version was first seen. One object per process, kept in
/// ~/.morvane/microupdates.xml (the home directory of the effective user) and
/// mirrored after every save into the one-line summary
/// /var/nordavine/installed-patches, which nothing here reads back.
///
/// The database has no lock: it is used from one thread at a time.
class MUInstalledDB : public AppliedPatchesView {
public:
    struct PatchEntry {
        PatchEntry(const Version& version, const std::string& timestamp, boost::posix_time::ptime installedAt)
            : version(version), timestamp(timestamp), installedAt(installedAt)
        {
        }
        Version version;
        /// The patch description's timestamp, stored and written back unchanged.
        std::string timestamp;
        boost::posix_time::ptime installedAt;
    };

    struct ProductEntry {
        std::string id;
        std::string version;
        boost::posix_time::ptime installedAt;
        /// Oldest first; after any setInstalled at most one.
        std::vector<PatchEntry> patches;
    };

    /// The process-wide object, loaded from its file on the first call. A
    /// file that cannot be read throws its error (tinybind::err or `error`)
    /// to the caller, and the next call reads the file again.
    static MUInstalledDB& instance();
    /// Drops the process-wide object, so that the next instance() reads the
    /// file again. For tests, which start over within one process.
    static void discardInstance();

    /// The entry with exactly this id and version, appended (without patches)
    /// when there is none; a negative-infinity installedAt stands for now.
    /// Leaves `changed` alone.
    ProductEntry& prod(const std::string& id, const std::string& version, boost::posix_time::ptime installedAt);
    /// Adds an entry installed now when the product version has none.
    void ensureProduct(const std::string& id, const std::string& version);
    /// Records the patch as applied now; every entry keeps only its last patch.
    void setInstalled(const MUPatch& patch);
    /// What the database holds now, for restore.
    std::list<ProductEntry> snapshot() const { return products; }
    /// Holds again what snapshot gave, for patches that were put back; the
    /// next flush writes it.
    void restore(const std::list<ProductEntry>& held);
    /// The last patch of the product version; null when there is none.
    const PatchEntry* lastPatch(const std::string& id, const std::string& version) const;
    /// When the product version was recorded; not-a-date-time when it was not.
    boost::posix_time::ptime installedAt(const std::string& id, const std::string& version) const override;
    /// Some recorded patch of the patch's product version has its version.
    bool isInstalled(const std::weak_ptr<MUPatch>& patch) const;
    /// Some recorded patch of the patch's product version has its version or a later one.
    bool isInstalledOrSuperseded(const std::weak_ptr<MUPatch>& patch) const;
    /// Saves the database when it holds something the file does not. A
    /// failed save throws and leaves the database marked as changed.
    void flush();
    /// Writes the database file at path and the summary file.
    void save_db_to_file(const std::string& path);

    bool lastPatch(const std::string& productId, const std::string& version, std::string& patchVersion,
                   boost::posix_time::ptime& appliedAt) const override;

    const std::list<ProductEntry>& entries() const { return products; }
    bool isChanged() const { return changed; }

private:
    MUInstalledDB();
    void load(const std::string& path);
    const ProductEntry* find(const std::string& id, const std::string& version) const;
    /// Some recorded patch of the patch's product version has its version (or, with orLater, a later one).
    bool anyRecorded(const std::weak_ptr<MUPatch>& patch, bool orLater) const;

    /// In the order of first insertion; a list, so entries handed out stay put.
    std::list<ProductEntry> products;
    bool changed;
};

/// The home directory of the effective user followed by "/.morvane/microupdates.xml".
std::string installedPatchesDbPath();
/// Writes line as the whole summary file, creating its directory when needed.
/// A file that cannot be opened is not reported.
void saveInstalledPatchesSummary(const std::string& line);

#endif
