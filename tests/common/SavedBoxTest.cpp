// A saved state of the sandbox is valid for every box that starts from the
// same package database, whichever box made it: the path the layers are
// handed over in names the box's own process and must not change the key.
#include "support/SavedBox.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::SavedBox;
using testsupport::TempDir;

/// Layers of a box whose base package database is status, with the time given.
std::string layersWith(const TempDir& dir, const std::string& name, const std::string& status, long seconds)
{
    const std::string layers = dir / name;
    testsupport::sh("mkdir -p " + layers + "/base/var/lib/dpkg");
    const std::string file = layers + "/base/var/lib/dpkg/status";
    testsupport::writeFile(file, status);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    return layers;
}

std::string keyIn(const SavedBox& box, const std::string& layers)
{
    ::setenv("NSBOX_LAYERS", layers.c_str(), 1);
    return box.key();
}

}  // namespace

TEST(SavedBoxKey, IsTheSameInEveryBoxOfTheSameBaseAndChangesWithTheBase)
{
    const char* own = std::getenv("NSBOX_LAYERS");
    const std::string kept = own != nullptr ? own : "";
    const TempDir dir;
    const SavedBox box("probe", {MORVANE_BINARY});
    const std::string first = keyIn(box, layersWith(dir, "box-1", "Package: a\n", 1000));
    const std::string second = keyIn(box, layersWith(dir, "box-2", "Package: a\n", 1000));
    const std::string changed = keyIn(box, layersWith(dir, "box-3", "Package: a\n", 2000));
    if (own != nullptr) {
        ::setenv("NSBOX_LAYERS", kept.c_str(), 1);
    } else {
        ::unsetenv("NSBOX_LAYERS");
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, changed);
}
