// The database of applied patches, ~/.morvane/microupdates.xml, as a run
// reads it, asks it and writes it back (to a scratch file). It writes the
// user's home and the summary under /var: run inside tests/sandbox/nsbox.
// The document also goes through the XML depth oracle.
#include "FuzzSupport.h"

#include "common/error.h"
#include "common/fileops.h"
#include "common/tinybind.h"
#include "patches/MUInstalledDB.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::checkXmlDepth(text);
    const std::string path = installedPatchesDbPath();
    static const bool made = [&] {
        fileops::create_directory(fileops::dirname(path));
        return true;
    }();
    (void)made;
    fuzzsupport::put(path, text);
    MUInstalledDB::discardInstance();
    try {
        MUInstalledDB& db = MUInstalledDB::instance();
        for (const MUInstalledDB::ProductEntry& entry : db.entries()) {
            db.lastPatch(entry.id, entry.version);
            db.installedAt(entry.id, entry.version);
        }
        db.ensureProduct("quarn", "12.0");
        db.save_db_to_file(fuzzsupport::scratch() + "/microupdates.xml");
    } catch (const error&) {
    } catch (const tinybind::err&) {
    }
    MUInstalledDB::discardInstance();
    return 0;
}
