/*
 * Keeps the record of which patches were applied to which product versions, as a list of products
 * that each hold their patches. The single instance loads it from an XML file when first asked
 * for; queries and changes then work on memory alone. Changes set a flag, and only flush writes
 * them out, so discarding the instance before a flush loses them. Saving also writes a one-line
 * summary, and replaces the XML file by renaming a finished copy over it.
 */
#include "patches/MUInstalledDB.h"

#include "common/FileDescriptor.h"
#include "common/Log.h"
#include "common/SystemPaths.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "patches/MUPatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>

using boost::posix_time::ptime;

namespace {

// Owned here: created by instance() and deleted by discardInstance(), after which references and
// pointers obtained from it are no longer valid.
MUInstalledDB* theInstance = nullptr;

// Local time in whole seconds, so it survives being written as ISO text and read back.
ptime now()
{
    return boost::posix_time::second_clock::local_time();
}

/// Any text that is not an ISO basic date-time reads as not-a-date-time.
ptime parseTime(const std::string& text)
{
    try {
        return boost::posix_time::from_iso_string(text);
    } catch (...) {
        return ptime();
    }
}

// The counterpart of parseTime. A time that is not a date-time is written as a word, which
// parseTime reads back as not-a-date-time, so an unknown time stays unknown over a save and a
// load.
std::string timeText(const ptime& time)
{
    return boost::posix_time::to_iso_string(time);
}

/// The document exactly as TinyXML's file printer writes it.
std::string printDocument(const TiXmlDocument& document)
{
    char* data = nullptr;
    std::size_t size = 0;
    FILE* stream = ::open_memstream(&data, &size);
    if (stream == nullptr) {
        throw std::bad_alloc();
    }
    document.Print(stream, 0);
    // The error flag must be read before the stream is closed. The buffer and its size are settled
    // only by closing, so the text is copied after that, and the buffer is then freed here because
    // open_memstream leaves it to the caller.
    const bool good = std::ferror(stream) == 0;
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    if (!good) {
        throw std::bad_alloc();
    }
    return text;
}

/// Writes the whole text into the existing file at path and syncs it, so
/// that a full disk is noticed before the file replaces the database.
bool writeWhole(const std::string& path, const std::string& text)
{
    // Without O_CREAT the file must already exist; save_db_to_file has made it with mkstemp.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd.get(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write may take only part of the text, and the loop goes on from there. Zero bytes
        // count as failure, since repeating such a write might never end.
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return ::fsync(fd.get()) == 0;
}

}  // namespace

MUInstalledDB& MUInstalledDB::instance()
{
    if (theInstance == nullptr) {
        // A constructor that throws stores nothing, so the next call reads the file again.
        theInstance = new MUInstalledDB();
    }
    return *theInstance;
}

void MUInstalledDB::discardInstance()
{
    delete theInstance;
    theInstance = nullptr;
}

MUInstalledDB::MUInstalledDB() : changed(false)
{
    const std::string path = installedPatchesDbPath();
    if (fileops::exists(path)) {
        load(path);
    }
}

void MUInstalledDB::load(const std::string& path)
{
    tinybind::Document document(path);
    const tinybind::Element root = tinybind::root(document, "patches");
    for (auto product = tinybind::findChild(root, "product"); product; product.next()) {
        const ptime installed = parseTime(tinybind::attribute(*product, "installed-at"));
        const std::string version = tinybind::attribute(*product, "version");
        const std::string id = tinybind::attribute(*product, "id");
        // Elements with the same id and version share one entry: the first one's time is kept and
        // the patches of all are collected in it. Loading leaves the changed flag alone, so merely
        // reading the file causes no write.
        ProductEntry& entry = prod(id, version, installed);
        for (auto patch = tinybind::findChild(*product, "patch"); patch; patch.next()) {
            const ptime patchInstalled = parseTime(tinybind::attribute(*patch, "installed-at"));
            // The release part is kept in an attribute of its own, so that
            // "version" reads as it always did while comparisons see the
            // whole version.
            std::string versionText = tinybind::attribute(*patch, "version");
            const std::string release = tinybind::attribute(*patch, "release");
            if (!release.empty()) {
                // Version 3 with release 1 becomes "3-1"; save_db_to_file splits the two again.
                versionText += "-" + release;
            }
            const Version patchVersion(versionText);
            entry.patches.emplace_back(patchVersion, tinybind::attribute(*patch, "timestamp"), patchInstalled);
        }
    }
}

// Finds the entry of a product version or appends one. The time counts only for a new entry, an
// existing one keeps its own. The changed flag is left to the caller. The list does not move its
// elements, so the returned reference outlives later additions.
MUInstalledDB::ProductEntry& MUInstalledDB::prod(const std::string& id, const std::string& version, ptime installed)
{
    for (ProductEntry& entry : products) {
        if (entry.id == id && entry.version == version) {
            return entry;
        }
    }
    Log::Line(Log::debug) << "MUInstalledDB::prod new entry";
    // Negative infinity is how setInstalled asks for the current time. A not-a-date-time from an
    // unreadable attribute is a different value and is stored as it is.
    if (installed.is_neg_infinity()) {
        installed = now();
    }
    products.push_back(ProductEntry{id, version, installed, {}});
    return products.back();
}

const MUInstalledDB::ProductEntry* MUInstalledDB::find(const std::string& id, const std::string& version) const
{
    for (const ProductEntry& entry : products) {
        if (entry.id == id && entry.version == version) {
            return &entry;
        }
    }
    return nullptr;
}

void MUInstalledDB::ensureProduct(const std::string& id, const std::string& version)
{
    // Looked up first so that the flag is set, and the file written again, only if the product was
    // really missing.
    if (find(id, version) == nullptr) {
        prod(id, version, now());
        changed = true;
    }
}

void MUInstalledDB::setInstalled(const MUPatch& patch)
{
    Log::Line(Log::debug) << "MUInstalledDB::setInstalled: append " << patch.getProductId() << "-"
                          << patch.getProductVersion() << "~patch" << patch.getVersion().toFullString();
    ProductEntry& entry = prod(patch.getProductId(), patch.getProductVersion(), ptime(boost::posix_time::neg_infin));
    entry.patches.emplace_back(patch.getVersion(), patch.getTimestamp(), now());
    // Each product keeps only the patch added last, which need not be the highest: with 1 and 2
    // recorded, applying 3 leaves just 3. From then on isInstalled denies patch 2, while
    // isInstalledOrSuperseded still confirms it. The loop covers all products, so longer lists
    // that came from the file are shortened too.
    for (ProductEntry& each : products) {
        if (each.patches.size() > 1) {
            // Must be a copy, because clearing the list destroys the element that back() refers
            // to.
            const PatchEntry last = each.patches.back();
            each.patches.clear();
            each.patches.push_back(last);
        }
    }
    changed = true;
}

void MUInstalledDB::restore(const std::list<ProductEntry>& held)
{
    // Copied before the swap, so a copy that fails leaves the record as it was. The old entries
    // die with the local list, and pointers into them with it.
    std::list<ProductEntry> copy(held);
    products.swap(copy);
    // The file may have been written since the snapshot.
    changed = true;
}

const MUInstalledDB::PatchEntry* MUInstalledDB::lastPatch(const std::string& id, const std::string& version) const
{
    const ProductEntry* entry = find(id, version);
    if (entry == nullptr || entry->patches.empty()) {
        return nullptr;
    }
    return &entry->patches.back();
}

// Answers false and leaves both outputs untouched if no patch is recorded for this product
// version. The version text is the same one that is saved as the "version" attribute.
bool MUInstalledDB::lastPatch(const std::string& productId, const std::string& version, std::string& patchVersion,
                              ptime& appliedAt) const
{
    const PatchEntry* patch = lastPatch(productId, version);
    if (patch == nullptr) {
        return false;
    }
    patchVersion = patch->version.toString();
    appliedAt = patch->installedAt;
    return true;
}

// Gives not-a-date-time for an unknown product version, and also for a known one whose stored time
// could not be read.
ptime MUInstalledDB::installedAt(const std::string& id, const std::string& version) const
{
    const ProductEntry* entry = find(id, version);
    return entry == nullptr ? ptime() : entry->installedAt;
}

bool MUInstalledDB::anyRecorded(const std::weak_ptr<MUPatch>& weakPatch, bool orLater) const
{
    // Holding the patch keeps it alive during the comparison. One that is already gone counts as
    // not recorded.
    const std::shared_ptr<MUPatch> patch = weakPatch.lock();
    const ProductEntry* entry = patch ? find(patch->getProductId(), patch->getProductVersion()) : nullptr;
    if (entry == nullptr) {
        return false;
    }
    for (const PatchEntry& recorded : entry->patches) {
        const int order = recorded.version.compare(patch->getVersion());
        // With patch 3 recorded, asking for patch 2 compares as greater: true with orLater, false
        // without. Asking for patch 4 is false either way.
        if (order == 0 || (orLater && order > 0)) {
            return true;
        }
    }
    return false;
}

bool MUInstalledDB::isInstalled(const std::weak_ptr<MUPatch>& patch) const
{
    return anyRecorded(patch, false);
}

bool MUInstalledDB::isInstalledOrSuperseded(const std::weak_ptr<MUPatch>& patch) const
{
    return anyRecorded(patch, true);
}

void MUInstalledDB::flush()
{
    Log::Line(Log::debug) << "MUInstalledDB::flush entry";
    if (changed) {
        save_db_to_file(installedPatchesDbPath());
        // Cleared only once saving has returned. If it throws, the flag stays set and the next
        // flush tries again.
        changed = false;
    }
}

void MUInstalledDB::save_db_to_file(const std::string& path)
{
    Log::Line(Log::debug) << "MUInstalledDB::save_db_to_file entry";
    if (products.empty()) {
        return;
    }
    const std::string directory = fileops::dirname(path);
    if (fileops::exists(directory) && !fileops::is_directory(directory)) {
        Log::Line(Log::notice) << "ERROR: path " << directory << " exists, but it is not directory";
        return;
    }
    fileops::create_directory(directory);

    // Versions an upgrade replaced are left out of the file: only the highest
    // version of every product is written.
    std::map<std::string, std::string> highest;
    // A first pass is needed because a higher version may stand later in the list. If a product is
    // recorded as versions 1 and 2, only 2 and its patches reach the file; version 1 stays in
    // memory until the file is next loaded.
    for (const ProductEntry& entry : products) {
        auto known = highest.find(entry.id);
        if (known == highest.end()) {
            highest.emplace(entry.id, entry.version);
        } else if (Version(entry.version) > Version(known->second)) {
            known->second = entry.version;
        }
    }

    TiXmlDocument document;
    TiXmlElement* root = new TiXmlElement("patches");
    std::string summary;
    for (const ProductEntry& entry : products) {
        // The loop above has entered every id, so this lookup adds nothing.
        if (highest[entry.id] != entry.version) {
            continue;
        }
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", entry.id);
        product->SetAttribute("version", entry.version);
        product->SetAttribute("installed-at", timeText(entry.installedAt));
        for (const PatchEntry& patch : entry.patches) {
            TiXmlElement* element = new TiXmlElement("patch");
            element->SetAttribute("version", patch.version.toString());
            element->SetAttribute("timestamp", patch.timestamp);
            element->SetAttribute("installed-at", timeText(patch.installedAt));
            if (!patch.version.releaseText().empty()) {
                element->SetAttribute("release", std::string(patch.version.releaseText()));
            }
            product->LinkEndChild(element);
            if (!summary.empty()) {
                summary += " ";
            }
            // Patch 3 of product "abc" 1.0 appears as "abc-1.0-3". A product without patches gets
            // its element in the XML but no word in the summary.
            summary += entry.id + "-" + entry.version + "-" + patch.version.toString();
        }
        root->LinkEndChild(product);
    }
    // The document takes over everything linked into it and frees it at the end, which is why the
    // nodes are made with new. The declaration is linked first since it must open the file.
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    document.LinkEndChild(root);

    saveInstalledPatchesSummary(summary);

    // Placed in the database's own directory, so that the rename stays within one file system and
    // readers see either the old file or the whole new one.
    std::string temporary = directory + "/mudbXXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        // Taken before logging, which may itself change errno.
        const std::string reason = std::strerror(errno);
        Log::Line(Log::debug) << "DEBUG: mkstemp with template '" << temporary << "' failed.";
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Can't generate unique file name with mkstemp: " << reason;
    }
    temporary = name.data();
    if (::close(fd) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Can't close descriptor of tmp file: " << std::strerror(errno);
    }
    // Written and synced in full before it replaces the database: a full disk
    // must fail here, not leave a cut-off database behind the rename.
    if (!writeWhole(temporary, printDocument(document))) {
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Can't store installed patches DB to XML file " << temporary;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        throw error(error::classSystem, error::repeatLater, error::stateUnsure, error::supportMaybe)
            << "Can't overwrite " << path << ": " << std::strerror(errno);
    }
}

// Both loading and flushing take the path from here, so they always mean the same file for one
// home directory.
std::string installedPatchesDbPath()
{
    return get_home_dir() + "/" + ".morvane/microupdates.xml";
}

// Failures are logged and go no further, so a summary that cannot be written does not keep
// save_db_to_file from writing the database.
void saveInstalledPatchesSummary(const std::string& line)
{
    try {
        fileops::create_directory(fileops::dirname(paths::installedPatchesSummary));
        // Written beside and renamed into place: a run killed meanwhile
        // leaves the summary it had, not an empty one. It keeps the mode it
        // had, which an administrator may have changed; a new one is 0644.
        struct stat st;
        // The mask drops the file type bits of st_mode: 0100644 becomes 0644.
        const mode_t mode = ::stat(paths::installedPatchesSummary, &st) == 0 ? st.st_mode & 07777 : 0644;
        fileops::writeFileAtomically(paths::installedPatchesSummary, line, mode);
    } catch (const error& e) {
        Log::Line(Log::info) << "Unable to save installed patches summary: " << e.text();
    } catch (const std::exception& e) {
        Log::Line(Log::info) << "Unable to save installed patches summary: " << e.what();
    }
}
