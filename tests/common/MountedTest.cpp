// The mount guard of the tests: it takes away its own mount, once, and
// never what lay below it or was mounted over it.

#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using testsupport::Mounted;
using testsupport::sh;

namespace {

/// The id of the mount on top of path (0 when it cannot be told).
std::uint64_t topMountOf(const std::string& path)
{
    struct statx st {};
    return ::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &st) == 0 ? st.stx_mnt_id : 0;
}

}  // namespace

// The box's overlay of /root stands for whatever a test's mount lies on:
// it, and a file in it, are still there however the guard ends.
TEST(Mounted, TakesAwayOnlyItsOwnMountAndOnlyOnce)
{
    ASSERT_TRUE(testsupport::insideSandbox());
    const std::string root = "/root";
    testsupport::writeFile(root + "/mounted-probe", "kept\n");
    const std::uint64_t overlay = topMountOf(root);
    ASSERT_NE(overlay, 0u);
    const struct {
        const char* name;
        std::function<void()> use;
    } cases[] = {
        {"a mount that was never made",
         [&] {
             Mounted failed = Mounted::tmpfs(root, "no-such-option=1");
             EXPECT_FALSE(failed.ok());
             EXPECT_NE(failed.failure(), "");
             EXPECT_FALSE(failed.unmount());
         }},
        {"a mount unmounted by hand, then when the guard goes",
         [&] {
             Mounted small = Mounted::tmpfs(root, "size=16k");
             ASSERT_TRUE(small.ok()) << small.failure();
             EXPECT_NE(topMountOf(root), overlay);
             EXPECT_TRUE(small.unmount()) << small.failure();
             EXPECT_EQ(topMountOf(root), overlay);
             EXPECT_FALSE(small.unmount());
         }},
        {"a read-only mount of the directory itself",
         [&] {
             Mounted readOnly = Mounted::readOnly(root);
             ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
             EXPECT_NE(sh("touch " + root + "/mounted-write").exitCode, 0);
         }},
        {"a guard moved to another before both go",
         [&] {
             Mounted first = Mounted::tmpfs(root, "size=16k");
             ASSERT_TRUE(first.ok()) << first.failure();
             Mounted second(std::move(first));
             EXPECT_FALSE(first.unmount());
             EXPECT_NE(topMountOf(root), overlay);
         }},
        {"a mount covered by another one",
         [&] {
             Mounted own = Mounted::tmpfs(root, "size=16k");
             ASSERT_TRUE(own.ok()) << own.failure();
             const std::uint64_t ownId = topMountOf(root);
             Mounted cover = Mounted::tmpfs(root, "size=16k");
             ASSERT_TRUE(cover.ok()) << cover.failure();
             testsupport::writeFile(root + "/covering", "over\n");
             EXPECT_FALSE(own.unmount());
             EXPECT_EQ(testsupport::readFile(root + "/covering"), "over\n");
             EXPECT_TRUE(cover.unmount()) << cover.failure();
             EXPECT_EQ(topMountOf(root), ownId);
         }},
    };
    for (const auto& c : cases) {
        c.use();
        EXPECT_EQ(topMountOf(root), overlay) << c.name;
        EXPECT_EQ(testsupport::readFile(root + "/mounted-probe"), "kept\n") << c.name;
    }
    ::unlink((root + "/mounted-probe").c_str());
}
