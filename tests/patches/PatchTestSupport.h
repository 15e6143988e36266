#ifndef TESTS_PATCHES_PATCHTESTSUPPORT_H
#define TESTS_PATCHES_PATCHTESTSUPPORT_H

#include "packages/FileFetcher.h"
#include "packages/ProgressValueRender.h"
#include "patches/MUInstalledDB.h"
#include "patches/MUPatch.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace patchtest {

constexpr const char* dbPath = "/root/.morvane/microupdates.xml";
constexpr const char* summaryPath = "/var/nordavine/installed-patches";

/// Every test starts from a system without a database, a summary or a
/// restorecon, and from a database object that reads its file again.
class PatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        testsupport::sh("rm -rf /root/.morvane /var/nordavine "
                        "/sbin/restorecon /usr/sbin/restorecon");
        MUInstalledDB::discardInstance();
        patchedFiles.clear();
    }
    void TearDown() override
    {
        MUInstalledDB::discardInstance();
        patchedFiles.clear();
    }
};

inline std::shared_ptr<ProgressValue<unsigned long>> newProgress()
{
    return std::make_shared<ProgressValue<unsigned long>>();
}

/// Adds what file items need: a local source for their content, the
/// fetcher over it, a directory for targets and the two progress counters.
class PatchFileTest : public PatchTest {
protected:
    testsupport::TempDir source;
    testsupport::TempDir cache;
    testsupport::TempDir app;
    FileFetcher fetcher{source.path() + "/", cache.path()};
    std::shared_ptr<ProgressValue<unsigned long>> progress = newProgress();
    std::shared_ptr<ProgressValue<unsigned long>> downloads = newProgress();
};

/// Installs a restorecon at path that appends its arguments and then its
/// standard input, followed by a line "--", to /tmp/restorecon.log.
inline void installRestoreconStandIn(const std::string& path = "/sbin/restorecon")
{
    testsupport::writeFile(path, "#!/bin/sh\necho \"args:$*\" >> /tmp/restorecon.log\n"
                                 "cat >> /tmp/restorecon.log\necho -- >> /tmp/restorecon.log\n");
    testsupport::sh("chmod 755 " + path);
}

}  // namespace patchtest

#endif
