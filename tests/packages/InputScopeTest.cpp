#include "packages/InputScope.h"

#include "common/error.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/Package.h"
#include "packages/RecordStorage.h"
#include "packages/StringPool.h"
#include "packages/Version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// One record read from cache lines, or null when the reader refuses them.
std::unique_ptr<Package> readRecord(std::string lines)
{
    std::FILE* file = ::fmemopen(lines.data(), lines.size(), "r");
    int lineCounter = 0;
    std::unique_ptr<Package> record;
    try {
        record = Package::createFromCache(file, lineCounter);
    } catch (const error&) {
    }
    std::fclose(file);
    return record;
}

}  // namespace

// A fuzz target reads millions of inputs in one process: each one's records,
// names, versions and file entries are given back after it, with what the
// records hold elsewhere, and what was there before stays where it was. A
// record the cache reader failed on is not left behind for the next input.
TEST(InputScope, GivesBackWhatOneInputTookAndKeepsWhatWasThere)
{
    const char* kept = internString("scope-kept-name");
    const Version& keptVersion = Version::pooled("7.0-kept");
    const DebVersion& keptDebian = DebVersion::pooled("1:7.0-kept");
    {
        const InputScope first;  // what a scope makes once, before it
    }
    const std::size_t names = internedCount();
    const std::size_t bytes = recordStorage::bytesTaken();
    std::weak_ptr<Dependency> heldByARecord;
    const DependencyFile::md5rep_t* firstDigest = nullptr;
    for (int input = 0; input < 50; ++input) {
        SCOPED_TRACE(input);
        const std::string n = std::to_string(input);
        {
            const InputScope scope;
            if (input % 2 == 0) {
                ASSERT_TRUE(readRecord("N:partial-" + n + "\nV:1\nR:needed-" + n + "\n") == nullptr);
            } else {
                // The first record lies where the record the reader failed on
                // lay in the input before, which the reader forgot.
                Package* first = new Package("first-" + n, "1");
                first->addObsolete(("obsoleted-" + n).c_str());
                const std::weak_ptr<Dependency> held = first->getObsolete(0);
                ASSERT_TRUE(readRecord("N:whole-" + n + "\nV:1\nL:1\nA:x86_64\nR:needed-" + n + "\nX:\n") != nullptr);
                ASSERT_FALSE(held.expired());
            }
            Package* record = new Package("scoped-" + n, "2.0");
            record->addObsolete(("obsoleted-" + n).c_str());
            heldByARecord = record->getObsolete(0);
            std::unique_ptr<Package>(new Package("dropped-" + n, "1.0"));
            if (input > 0) {
                // What the input before pooled is pooled afresh.
                const std::string before = std::to_string(input - 1);
                ASSERT_EQ(Version::pooled(before + ".0-1").toFullString(), before + ".0-1");
                ASSERT_EQ(DebVersion::pooled(before + ":1.0").toFullString(), before + ":1.0");
            }
            Version::pooled(n + ".0-1");
            DebVersion::pooled(n + ":1.0");
            const Version direct("direct-" + n);
            internString(std::string(70000, static_cast<char>('a' + input % 26)) + n);
            // Each input's file entries lie where the first one's did, zero-filled again.
            auto* digest = new DependencyFile::md5rep_t;
            ASSERT_EQ(std::vector<unsigned char>(digest->bytes, digest->bytes + 16), std::vector<unsigned char>(16, 0));
            std::fill(digest->bytes, digest->bytes + 16, 0xff);
            ASSERT_EQ(digest, firstDigest ? firstDigest : (firstDigest = digest));
            DependencyFile::makeLasting("/usr/share/scoped/" + n, 0100644, "0123456789abcdef0123456789abcdef",
                                        record);
            ASSERT_EQ(internString("scope-kept-name"), kept);
        }
        EXPECT_TRUE(heldByARecord.expired());
        ASSERT_EQ(internedCount(), names);
        ASSERT_EQ(recordStorage::bytesTaken(), bytes);
    }
    EXPECT_EQ(internString("scope-kept-name"), kept);
    EXPECT_EQ(&Version::pooled("7.0-kept"), &keptVersion);
    EXPECT_EQ(&DebVersion::pooled("1:7.0-kept"), &keptDebian);
}
