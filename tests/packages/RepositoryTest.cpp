/*
 * Checks the repository: reading cache text into records, looking them up by name, provide and
 * relation, and rebuilding the caches behind these lookups. The tests feed small texts through
 * addCache(), query, and compare the records as printed, so the order of results counts too. A
 * change of the list marks caches stale and the next query rebuilds them; the log markers counted
 * here show when that happens. Several tests therefore query once before the step under test, to
 * start from a fresh cache. Sources add brief records first and may replace them with full ones
 * later.
 */
#include "packages/Repository.h"

#include "packages/RepositoryFixture.h"
#include "common/Log.h"
#include "common/Termination.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/RecordStorage.h"
#include "packages/StringPool.h"
#include "support/TimeScale.h"
#include "packages/Version.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace repofixture;

using testsupport::LogCapture;

namespace {

// A "5:" line gives the digest of the "P:" path before it. The MD5 texts have 32 characters.
const char* md5A = "5:0123456789abcdef0123456789abcdef";
const char* md5B = "5:fedcba9876543210fedcba9876543210";
// The first 32 characters equal those of md5A and differ from md5B, so comparing only the leading
// bytes would wrongly tell it apart from md5B.
const char* sha256A = "5:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Turns provides into their owners in the order of the range; a record with two provides in it is
// named twice.
std::string owners(const Repository::ProvideRange& range)
{
    std::vector<Package*> list;
    for (const auto& provide : range) {
        list.push_back(provide->getOwner());
    }
    return names(list);
}

// The names filler0, filler1 and so on all differ, so each record adds an entry of its own and a
// large count forces the table to grow.
std::string fillers(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += record("filler" + std::to_string(i), "1.0");
    }
    return text;
}

}  // namespace

// Records of one name come out first, then the latest added, then the
// others: each new one goes right after the first of its run.
TEST(RepositoryNamesCache, RunOfEqualNamesKeepsTheFirstInFront)
{
    Repository repo;
    addCache(repo, record("foo", "1.0", "a") + record("foo", "1.0", "b") + record("foo", "1.0", "c"));
    // Traced: a is the head, b goes after a, then c goes right after a and before b.
    EXPECT_EQ(names(repo.findByName(internString("foo"))), "foo-1.0.a foo-1.0.c foo-1.0.b");
    // All three versions are equal, so the first of the run wins.
    EXPECT_STREQ(repo.getNewestPackage("foo")->getArch(), "a");
    EXPECT_TRUE(repo.findByName(internString("nothing")).empty());
}

// Growing the table moves each chain node to the head of its new chain, which
// reverses runs; a later rebuild into the grown table keeps the plain order.
TEST(RepositoryNamesCache, TieBreaksFollowTheTablesHistory)
{
    Repository repo;
    addCache(repo, record("foo", "1.0", "a") + record("foo", "1.0", "b") + record("foo", "1.0", "c") + fillers(200));
    // The run a c b comes out as b c a after the growth, and with it the winner among equal
    // versions changes from a to b.
    EXPECT_EQ(names(repo.findByName(internString("foo"))), "foo-1.0.b foo-1.0.c foo-1.0.a");
    EXPECT_STREQ(repo.getNewestPackage("foo")->getArch(), "b");
    // Samples fillers 0, 37, 74, 111, 148 and 185, to see that growing lost or doubled none of
    // them.
    for (int i = 0; i < 200; i += 37) {
        EXPECT_EQ(repo.findByName(internString("filler" + std::to_string(i))).size(), 1u);
    }

    // Any added record makes the names cache stale. The next lookup refills the table, which is
    // already large enough, so nothing is reversed and a comes first again.
    addCache(repo, record("bar", "1.0"));
    EXPECT_EQ(names(repo.findByName(internString("foo"))), "foo-1.0.a foo-1.0.c foo-1.0.b");
}

TEST(RepositoryProvides, CandidatesOfAVirtualNameInCacheOrder)
{
    Repository repo;
    addCache(repo, record("postfix", "1.0", "x86_64", {"P:mail-transport-agent", "P:postfix = 1.0"}) +
                       record("exim", "2.0", "x86_64", {"P:mail-transport-agent"}) +
                       record("sendmail", "3.0", "x86_64", {"P:mail-transport-agent = 5", "P:mta-doc"}));
    DependencyLogical wanted("mail-transport-agent >= 4", nullptr);
    // Candidates share the name; only matches() decides which satisfy.
    EXPECT_EQ(owners(repo.updateProvidesCache(wanted)), "postfix-1.0.x86_64 sendmail-3.0.x86_64 exim-2.0.x86_64");

    ASSERT_NE(repo.findProviders("mail-transport-agent"), nullptr);
    EXPECT_STREQ(repo.findProviders("mail-transport-agent")->getName(), "sendmail");
    // The argument serves as a bare name, not as a relation: with ">= 1" added nothing is found,
    // although sendmail provides version 5.
    EXPECT_EQ(repo.findProviders("mail-transport-agent >= 1"), nullptr);
    EXPECT_EQ(repo.findProviders("smtp-server"), nullptr);
    EXPECT_STREQ(repo.findProviders("postfix")->getName(), "postfix");
}

TEST(RepositoryProvides, FilePathsAreLookedUpByPath)
{
    Repository repo;
    // The "m:" and "5:" lines complete the path above them. With this mode the "5:" line holds a
    // plain word, not a hex digest, and is accepted.
    addCache(repo, record("bash", "5.2", "x86_64", {"P:/bin/sh", "m:41471", "5:bash"}) +
                       record("dash", "0.5", "x86_64", {"P:/bin/sh", "m:33261", md5A}) +
                       record("named", "1.0", "x86_64", {"P:/bin/sh"}));
    DependencyFile wanted("/bin/sh", 0, "", nullptr);
    // The last record's provide has no mode or digest: it is a name, not a file.
    EXPECT_EQ(owners(repo.updateProvidesCache(wanted)), "bash-5.2.x86_64 dash-0.5.x86_64");
}

TEST(RepositoryNewest, GreatestVersionWinsAndTheFirstAmongEquals)
{
    Repository repo;
    // Versions are compared by number: as plain text 2.0 would rank above 10.0.
    addCache(repo, record("foo", "1.0") + record("foo", "10.0", "a") + record("foo", "10.0", "b"),
             Package::TYPE_SYSTEM);
    addCache(repo, record("foo", "2.0") + record("foo", "11.0"), Package::TYPE_UPDATE);
    addCache(repo, record("bar", "3.0"), Package::TYPE_UPDATE);

    const char* foo = internString("foo");
    // Traced: 1.0 stays the head and each later record goes right behind it, so 11.0 comes before
    // 2.0, then the second 10.0 before the first.
    EXPECT_EQ(names(repo.findByName(foo)), "foo-1.0.x86_64 foo-11.0.x86_64 foo-2.0.x86_64 foo-10.0.b foo-10.0.a");
    EXPECT_EQ(names(std::vector<Package*>{repo.getNewestPackage("foo")}), "foo-11.0.x86_64");
    // Among the two installed 10.0 records the first in cache order wins.
    EXPECT_EQ(names(std::vector<Package*>{repo.getInstalledPackage(foo)}), "foo-10.0.b");
    // The only bar is an update, so there is no installed record to return; the lookup does not
    // fall back to other types.
    EXPECT_EQ(repo.getInstalledPackage(internString("bar")), nullptr);
    EXPECT_EQ(repo.getNewestPackage("baz"), nullptr);

    struct InstalledOnly : Package::Predicate {
        bool accept(const Package* p) const override { return p->getType() == Package::TYPE_SYSTEM; }
    };
    // With this predicate the general search has to agree with getInstalledPackage(), also in the
    // choice between equal versions.
    EXPECT_EQ(names(std::vector<Package*>{repo.findNewest("foo", InstalledOnly())}), "foo-10.0.b");

    // Name, version and architecture all have to match; the two calls below each change one of
    // them and get null.
    EXPECT_EQ(names(std::vector<Package*>{repo.findPackage(foo, Version("10.0"), "a")}), "foo-10.0.a");
    EXPECT_EQ(repo.findPackage(foo, Version("10.0"), "i386"), nullptr);
    EXPECT_EQ(repo.findPackage(foo, Version("10.1"), "a"), nullptr);
}

TEST(RepositoryNewest, DebianRecordsCompareTheDebianWay)
{
    Repository repo;
    // The "F:" line comes before the record it belongs to. Its .deb ending selects Debian
    // versions, by which 1.0~rc1 is older than 1.0.
    addCache(repo, "F:x_installed.deb\n" + record("tool", "1.0") + "F:x_installed.deb\n" + record("tool", "1.0~rc1"),
             Package::TYPE_SYSTEM);
    EXPECT_EQ(repo.getNewestPackage("tool")->version().toFullString(), "1.0");
}

TEST(RepositoryNewest, UnreadableDebianVersionIsToldOnStandardErrorOnceAndNotInTheReport)
{
    // The report buffer is shared by the process and may hold earlier text, so it is compared with
    // its own state from before.
    const std::string before = Log::buffer.str();
    testsupport::StderrCapture err;
    Repository repo;
    addCache(repo, "F:tool_1.deb\n" + record("tool", "1.0 beta") + "F:tool_2.deb\n" + record("tool", "2.0"),
             Package::TYPE_SYSTEM);
    // Six lookups compare the same two records, but the complaint about the blank in "1.0 beta"
    // may be printed only once.
    for (int i = 0; i < 3; ++i) {
        repo.getNewestPackage("tool");
        repo.getInstalledPackage(internString("tool"));
    }
    EXPECT_EQ(err.text(), "version b has bad syntax: version string has embedded spaces\n");
    EXPECT_EQ(Log::buffer.str(), before);
}

TEST(RepositoryRequires, LinksProvidersAndDropsSelfSatisfiedRequirements)
{
    Repository repo;
    addCache(repo, record("app", "1.0", "x86_64",
                          {"R:libfoo >= 1", "R:app-data", "R:/bin/sh", "R:missing", "R:libfoo", "P:app-data"}));
    addCache(repo, record("libfoo", "1.2", "x86_64", {"P:libfoo = 1.2"}) +
                       record("libfoo", "0.5", "i386", {"P:libfoo = 0.5"}) +
                       record("bash", "5.2", "x86_64", {"P:/bin/sh", "m:33261", md5A}),
             Package::TYPE_SYSTEM);
    Package* app = byText(repo, "app-1.0.x86_64");
    Package* libfoo = byText(repo, "libfoo-1.2.x86_64");
    Package* oldLibfoo = byText(repo, "libfoo-0.5.i386");
    Package* bash = byText(repo, "bash-5.2.x86_64");

    LogCapture log(3);
    repo.resolveRequires();

    std::vector<std::string> left;
    for (const auto& r : app->getRequires()) {
        left.push_back(r->name());
    }
    // The record provides app-data itself, so that requirement is removed and the later ones move
    // down: /bin/sh from 2 to 1, the second libfoo from 4 to 3.
    EXPECT_EQ(left, (std::vector<std::string>{"libfoo", "/bin/sh", "missing", "libfoo"}));
    EXPECT_EQ(app->getRequire(0)->getResolver(0)->getOwner(), libfoo);
    // Version 0.5 does not meet >= 1, so this requirement has one resolver and index 1 is empty.
    EXPECT_FALSE(app->getRequire(0)->getResolver(1));
    EXPECT_EQ(app->getRequire(1)->getResolver(0)->getOwner(), bash);
    // The requirement without a version accepts both records, and the older one is its second
    // resolver.
    EXPECT_EQ(app->getRequire(3)->getResolver(1)->getOwner(), oldLibfoo);
    EXPECT_TRUE(app->dependsOn(bash));

    // Two requirements of app lead to this record, yet app is listed once.
    EXPECT_EQ(names(repo.getRequirers(libfoo)), "app-1.0.x86_64");
    EXPECT_EQ(names(repo.getRequirers(oldLibfoo)), "app-1.0.x86_64");
    EXPECT_EQ(names(repo.getRequirers(bash)), "app-1.0.x86_64");
    // The requirement that app met by itself is gone, so app does not count as its own requirer.
    EXPECT_TRUE(repo.getRequirers(app).empty());

    ASSERT_TRUE(repo.getUnresolved(app));
    EXPECT_EQ(repo.getUnresolved(app)->name(), "missing");
    EXPECT_EQ(occurrences(log.text(), "Warning: unresolved requires 'missing' from app-1.0.x86_64"), 1u);
    // The queries above came after the explicit call and must have used its result without
    // resolving again.
    EXPECT_EQ(occurrences(log.text(), "Resolve requires dependencies in repository."), 1u);
}

// Another version of the same package never satisfies a requirement; the
// unresolved map keeps the last miss of records that are not installed.
TEST(RepositoryRequires, OtherRecordsOfTheSameNameDoNotCount)
{
    Repository repo;
    addCache(repo, record("bar", "1.0", "x86_64", {"R:bar-tools", "R:bar-lib"}) +
                       record("bar", "2.0", "x86_64", {"P:bar-tools", "P:bar-lib"}),
             Package::TYPE_SYSTEM);
    addCache(repo, record("bar", "3.0", "x86_64", {"R:bar-tools", "R:bar-lib"}), Package::TYPE_UPDATE);
    LogCapture log(1);
    repo.resolveRequires();
    // An installed record's miss is still logged, although the map below does not keep it.
    EXPECT_EQ(occurrences(log.text(), "Warning: unresolved requires 'bar-tools' from bar-1.0.x86_64"), 1u);
    EXPECT_EQ(occurrences(log.text(), "Warning: unresolved requires 'bar-lib' from bar-3.0.x86_64"), 1u);
    EXPECT_FALSE(repo.getUnresolved(byText(repo, "bar-1.0.x86_64")));
    ASSERT_TRUE(repo.getUnresolved(byText(repo, "bar-3.0.x86_64")));
    // Both requirements of bar-3.0 are unmet. The map holds one per record, so bar-lib, read
    // later, takes the place of bar-tools.
    EXPECT_EQ(repo.getUnresolved(byText(repo, "bar-3.0.x86_64"))->name(), "bar-lib");
}

TEST(RepositoryConflicts, DeclaredConflictsHitProvidesButNeverTheDeclarerItself)
{
    Repository repo;
    addCache(repo, record("newmail", "2.0", "x86_64", {"P:mta", "C:mta"}), Package::TYPE_UPDATE);
    addCache(repo, record("newmail", "1.0", "x86_64", {"P:mta"}) + record("exim", "4.0", "x86_64", {"P:mta = 4.0"}) +
                       record("postfix", "3.0", "x86_64", {"P:mta = 3.0"}),
             Package::TYPE_SYSTEM);
    addCache(repo, record("picky", "1.0", "x86_64", {"C:mta < 3.5"}));
    Package* newmail = byText(repo, "newmail-2.0.x86_64");
    Package* exim = byText(repo, "exim-4.0.x86_64");
    Package* postfix = byText(repo, "postfix-3.0.x86_64");
    Package* picky = byText(repo, "picky-1.0.x86_64");

    // The providers of mta stand in the order newmail-2.0, postfix, exim, newmail-1.0. Leaving out
    // the declarer gives this list; the older newmail stays, since only the record itself is
    // exempt.
    EXPECT_EQ(names(repo.getConflicted(newmail)), "postfix-3.0.x86_64 exim-4.0.x86_64 newmail-1.0.x86_64");
    EXPECT_FALSE(repo.conflicts(newmail, newmail));
    EXPECT_TRUE(repo.conflicts(newmail, byText(repo, "newmail-1.0.x86_64")));
    // The limit < 3.5 lets out exim with 4.0 and takes postfix with 3.0. Both newmail records
    // provide mta without a version, which meets any limit here.
    EXPECT_EQ(names(repo.getConflicted(picky)), "newmail-2.0.x86_64 postfix-3.0.x86_64 newmail-1.0.x86_64");
    // This is the reverse question: which records declare a conflict that hits this one. Both
    // declarers reach postfix, but only newmail reaches exim.
    EXPECT_EQ(names(repo.getConflicting(postfix)), "newmail-2.0.x86_64 picky-1.0.x86_64");
    EXPECT_EQ(names(repo.getConflicting(exim)), "newmail-2.0.x86_64");
    EXPECT_TRUE(repo.getConflicting(picky).empty());
    EXPECT_FALSE(repo.conflicts(exim, newmail));
}

TEST(RepositoryConflicts, FilesWithDifferentContentsConflictBothWays)
{
    Repository repo;
    // Each path has a mode and a digest line after it. Mode 16877 stands for the directories in
    // this text, and their bare "5:" line leaves the digest empty.
    addCache(repo,
             record("a", "1.0", "x86_64", {"P:/usr/share/x", "m:33188", md5A, "P:/usr/share/d", "m:16877", "5:"}) +
                 record("b", "1.0", "x86_64", {"P:/usr/share/x", "m:33188", md5B}) +
                 record("c", "1.0", "x86_64", {"P:/usr/share/x", "m:33188", md5A}) +
                 record("wide", "1.0", "x86_64", {"P:/usr/share/x", "m:33188", sha256A}) +
                 record("d", "1.0", "x86_64", {"P:/usr/share/d", "m:33188", md5A}) +
                 record("e", "1.0", "x86_64", {"P:/usr/share/d", "m:16877", "5:"}));
    auto conflicted = [&repo](const char* p) { return names(repo.getConflicted(byText(repo, p))); };
    auto conflicting = [&repo](const char* p) { return names(repo.getConflicting(byText(repo, p))); };

    EXPECT_EQ(conflicted("a-1.0.x86_64"), "b-1.0.x86_64");
    // The digest of b differs from the one shared by a and c, so b conflicts with both, while a
    // and c each list only b.
    EXPECT_EQ(conflicted("b-1.0.x86_64"), "a-1.0.x86_64 c-1.0.x86_64");
    EXPECT_EQ(conflicted("c-1.0.x86_64"), "b-1.0.x86_64");
    // An MD5 and a SHA-256 digest cannot tell different contents apart.
    EXPECT_EQ(conflicted("wide-1.0.x86_64"), "");
    // A directory is never the starting point of a file conflict, but a
    // regular file meets the directories at its path.
    EXPECT_EQ(conflicted("d-1.0.x86_64"), "a-1.0.x86_64 e-1.0.x86_64");
    // d is found here although getConflicted() of a does not name it: the conflict over the
    // directory starts from the regular file alone.
    EXPECT_EQ(conflicting("a-1.0.x86_64"), "b-1.0.x86_64 d-1.0.x86_64");
    EXPECT_EQ(conflicted("e-1.0.x86_64"), "");
}

TEST(RepositoryConflicts, RecordsOfOneNameConflictByFilesOnlyAcrossArchitecturesAndVersions)
{
    Repository repo;
    addCache(repo, record("m", "1.0", "x86_64", {"P:/usr/lib/m.so", "m:33188", md5A}) +
                       record("m", "1.0", "i386", {"P:/usr/lib/m.so", "m:33188", md5B}) +
                       record("m", "2.0", "i386", {"P:/usr/lib/m.so", "m:33188", md5B}) +
                       record("m", "1.5", "x86_64", {"P:/usr/lib/m.so", "m:33188", md5B}));
    LogCapture log(3);
    // Records of one name are compared by files only when version and architecture both differ.
    // That leaves out m-1.0.i386, with the same version, and m-1.5.x86_64, with the same
    // architecture.
    EXPECT_EQ(names(repo.getConflicted(byText(repo, "m-1.0.x86_64"))), "m-2.0.i386");
    EXPECT_EQ(names(repo.getConflicted(byText(repo, "m-2.0.i386"))), "m-1.0.x86_64");
    // m-1.5.x86_64 differs from this record in version and architecture, but its file has the same
    // digest, so there is no conflict.
    EXPECT_EQ(names(repo.getConflicted(byText(repo, "m-1.0.i386"))), "");
    EXPECT_EQ(names(repo.getConflicted(byText(repo, "m-1.5.x86_64"))), "");
    EXPECT_NE(log.text().find("Warning: packages conflict by files detected: package m-1.0.x86_64\n"
                              "  conflict with package m-2.0.i386\n"
                              "  both have file /usr/lib/m.so with different md5 sum."),
              std::string::npos);
}

TEST(RepositoryObsoletes, ObsoletesHitOtherNamesOnly)
{
    Repository repo;
    addCache(repo, record("new", "2.0", "x86_64", {"O:old < 2", "O:new"}) +
                       record("old", "1.0", "x86_64", {"P:old = 1.0"}) +
                       record("old", "3.0", "x86_64", {"P:old = 3.0"}) +
                       record("new", "1.0", "x86_64", {"P:new = 1.0"}));
    // old-3.0 is outside < 2. new-1.0 would match "O:new" but has the declarer's name, which
    // exempts it; conflicts above make no such exception for another version.
    EXPECT_EQ(names(repo.getObsoleted(byText(repo, "new-2.0.x86_64"))), "old-1.0.x86_64");
    EXPECT_EQ(names(repo.getObsoleters(byText(repo, "old-1.0.x86_64"))), "new-2.0.x86_64");
    EXPECT_TRUE(repo.getObsoleters(byText(repo, "old-3.0.x86_64")).empty());
    EXPECT_TRUE(repo.getObsoleters(byText(repo, "new-1.0.x86_64")).empty());
}

TEST(RepositoryRemovers, OneListedRemoverPerNameObsoletesEveryProvider)
{
    Repository repo;
    addCache(repo,
             record("bar", "1.0", "x86_64", {"P:bar = 1.0"}) + record("bar", "2.0", "x86_64", {"P:bar = 2.0"}) +
                 record("bard", "1.0", "x86_64", {"P:bar"}) + record("other", "1.0", "x86_64", {"P:other"}),
             Package::TYPE_SYSTEM);
    // This query builds the obsoletes cache before the log is captured, so a rebuild caused by the
    // remover would show up below.
    EXPECT_TRUE(repo.getObsoleted(byText(repo, "other-1.0.x86_64")).empty());

    LogCapture log(3);
    Package* remover = repo.addRemoverFor("bar");
    // A second request for the same name returns the listed remover and adds nothing, hence five
    // records and a single log line.
    EXPECT_EQ(repo.addRemoverFor("bar"), remover);
    EXPECT_EQ(repo.getPackages().size(), 5u);
    EXPECT_EQ(repo.getPackages().back(), remover);
    EXPECT_STREQ(remover->getName(), "dummy_obsoleter_bar");
    EXPECT_EQ(remover->getType(), Package::TYPE_DUMMY);
    EXPECT_EQ(remover->getFileName(), "dummy_remover_for_bar");
    EXPECT_EQ(remover->version().toFullString(), "0.0");
    // Recorded at once: the fresh obsoletes cache is not rebuilt for it.
    EXPECT_EQ(names(repo.getObsoleted(remover)), "bar-1.0.x86_64 bard-1.0.x86_64 bar-2.0.x86_64");
    EXPECT_EQ(names(repo.getObsoleters(byText(repo, "bard-1.0.x86_64"))), "dummy_obsoleter_bar-0.0");
    EXPECT_EQ(occurrences(log.text(), "(regen obsoletes cache) "), 0u);
    EXPECT_EQ(occurrences(log.text(), "addRemoverFor: add package for obsolete bar"), 1u);

    // Once the list is cut down to the installed records, a removal of the
    // same name gets a new, listed remover again.
    repo.keepSystemPackagesOnly();
    Package* again = repo.addRemoverFor("bar");
    // The old pointer is only compared here, not followed.
    EXPECT_NE(again, remover);
    EXPECT_EQ(repo.getPackages().back(), again);
    EXPECT_EQ(names(repo.getObsoleted(again)), "bar-1.0.x86_64 bard-1.0.x86_64 bar-2.0.x86_64");
}

TEST(RepositoryCaches, EachCacheRebuildsOnceAfterAChange)
{
    // The repository gets a plain pointer and the test keeps the ownership. Declared first, the
    // record is destroyed after the repository that lists it.
    std::unique_ptr<Package> extra = std::make_unique<Package>("c", "1.0");
    Repository repo;
    addCache(repo, record("a", "1.0", "x86_64", {"P:a = 1.0", "R:b", "C:c", "O:d"}) +
                       record("b", "1.0", "x86_64", {"P:b = 1.0"}));
    // One log text for each of the five caches: names, provides, requires, conflicts and
    // obsoletes.
    const char* markers[] = {" (update package names cache) ", "Regenerate packages provides cache.",
                             "Resolve requires dependencies in repository.", "(regen conflicts cache) ",
                             "(regen obsoletes cache) "};
    auto queryAll = [&repo] {
        Package* a = repo.getPackages().front();
        // Everything is asked twice, so a cache that is rebuilt without need shows a count of 2.
        for (int twice = 0; twice < 2; ++twice) {
            repo.findByName(internString("a"));
            repo.updateProvidesCache(*a->getProvide(0));
            repo.getRequirers(a);
            repo.getConflicted(a);
            repo.getObsoleted(a);
        }
    };
    for (int round = 0; round < 2; ++round) {
        LogCapture log(3);
        if (round == 1) {
            // One new record is enough to make all five caches stale for the second round.
            EXPECT_TRUE(repo.addPackage(extra.get(), nullptr));
        }
        queryAll();
        for (const char* marker : markers) {
            EXPECT_EQ(occurrences(log.text(), marker), 1u) << marker << " in round " << round;
        }
    }
    LogCapture log(3);
    // The record is already listed, so the call returns false and leaves the caches fresh; none of
    // the markers may appear.
    EXPECT_FALSE(repo.addPackage(extra.get(), nullptr));
    queryAll();
    for (const char* marker : markers) {
        EXPECT_EQ(occurrences(log.text(), marker), 0u) << marker;
    }
}

TEST(RepositoryList, PurgeRemovedKeepsTheCachesAsTheyWere)
{
    Repository repo;
    addCache(repo, record("a", "1.0") + record("b", "1.0") + record("a", "2.0"));
    // Fills the names cache while all three records are listed, which the stale answer below
    // depends on.
    repo.findByName(internString("a"));
    // Changing the type only marks the record; it leaves the list when purgeRemoved() runs.
    byText(repo, "a-1.0.x86_64")->setType(Package::TYPE_REMOVED);
    LogCapture log(3);
    repo.purgeRemoved();
    EXPECT_EQ(names(repo.getPackages()), "b-1.0.x86_64 a-2.0.x86_64");
    // Until the next rebuild the names cache still yields the purged record.
    EXPECT_EQ(names(repo.findByName(internString("a"))), "a-1.0.x86_64 a-2.0.x86_64");
    // An empty log at this level shows that neither the purge nor the lookup rebuilt anything.
    EXPECT_EQ(log.text(), "");
}

TEST(RepositoryList, KeepSystemPackagesOnlyKeepsInstalledRecordsInOrder)
{
    Repository repo;
    addCache(repo, record("s1", "1.0"), Package::TYPE_SYSTEM);
    addCache(repo, record("u1", "1.0"), Package::TYPE_UPDATE);
    addCache(repo, record("s2", "1.0"), Package::TYPE_SYSTEM);
    addCache(repo, record("b1", "1.0"), Package::TYPE_BUILD);
    repo.addRemoverFor("x");
    repo.keepSystemPackagesOnly();
    // The update, the build record and the remover are dropped, while installed records from two
    // separate reads keep their order.
    EXPECT_EQ(names(repo.getPackages()), "s1-1.0.x86_64 s2-1.0.x86_64");
    EXPECT_TRUE(repo.findByName(internString("u1")).empty());
}

TEST(RepositoryAddFromCache, RepeatedRecordsAreListedOnce)
{
    const std::string first = record("twin", "1.0", "x86_64", {"R:base >= 2", "P:twin = 1.0", "P:/usr/bin/twin", "m:33261", md5A});
    // Lines such as "L:2", "E:1" and "F:" stand before the "N:" of the record they belong to,
    // which gives 1.0-2, 1:1.0 and the Debian twin. Name, epoch, version, release, architecture
    // and kind of package all have to agree for a repeat.
    const struct {
        const char* name;
        std::string text;
        std::string listed;  // "" when the read fails
        std::string error;
    } cases[] = {
        {"the same record three times", first + "\n  \n" + first + first, "twin-1.0.x86_64", ""},
        {"other relations: the first record stands",
         first + record("twin", "1.0", "x86_64", {"R:other", "P:/usr/bin/other", "m:33261", md5B}), "twin-1.0.x86_64",
         ""},
        {"another architecture, release or epoch",
         first + record("twin", "1.0", "i686") + "L:2\n" + record("twin", "1.0") + "E:1\n" + record("twin", "1.0"),
         "twin-1.0.x86_64 twin-1.0.i686 twin-1.0-2.x86_64 twin-1:1.0.x86_64", ""},
        {"a Debian package of that name and version", first + "F:twin_1.0_amd64.deb\n" + record("twin", "1.0"),
         "twin-1.0.x86_64 twin-1.0.x86_64", ""},
        // A repeated record is checked as closely as the first.
        {"a bad relation", first + record("twin", "1.0", "x86_64", {"R:broken >= -1"}), "", "input line  13: R:broken >= -1"},
        {"a bad digest", first + record("twin", "1.0", "x86_64", {"P:/usr/bin/twin", "m:33261", "5:xyz"}), "",
         "MD5 string size is not 32- 3 xyz"},
        {"a bad number", first + "s:12k\n" + record("twin", "1.0"), "", "input line  "},
        {"a single tag after a relation", first + record("twin", "1.0", "x86_64", {"R:base", "L:2"}), "",
         "input line  14: L:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Repository repo;
        LogCapture log(1);
        try {
            addCache(repo, c.text, Package::TYPE_SYSTEM);
            EXPECT_EQ(c.listed, names(repo.getPackages()));
        } catch (const error& e) {
            // A case that expects a list has an entry in listed, so an error there fails at this
            // check.
            EXPECT_EQ(c.listed, "") << e.text();
            EXPECT_NE(e.text().find(c.error), std::string::npos) << e.text();
            // Searching for an empty text succeeds at once, so without this line a case with no
            // expected message could pass on an error.
            EXPECT_EQ(c.error.empty(), false);
            continue;
        }
        // This exact list means that a repeat was dropped. The first record has to stand with its
        // one requirement and two provides, and the log has to mention the repeat.
        if (c.listed == "twin-1.0.x86_64") {
            Package* kept = repo.getPackages()[0];
            EXPECT_EQ(kept->getRequires().size(), 1u);
            EXPECT_EQ(kept->getProvides().size(), 2u);
            EXPECT_NE(log.text().find("repeats "), std::string::npos) << log.text();
        }
    }
}

// A list of one record repeated costs time and memory for the first copy only.
TEST(RepositoryAddFromCache, AHundredThousandRepeatedRecordsTakeNoStorageOfTheirOwn)
{
    const std::string one = record("quarn-core", "12.6.1-1", "x86_64",
                                   {"R:/bin/sh", "R:quarn-base >= 12.6", "R:rpmlib(PayloadIsXz) <= 5.2-1",
                                    "P:quarn-core = 12.6.1-1", "P:/usr/local/quarn/bin/quarn", "m:33261", md5A,
                                    "C:quarn-old < 10", "O:quarn-legacy"});
    std::string text;
    text.reserve(one.size() * 100000);
    for (int i = 0; i < 100000; ++i) {
        text += one;
    }
    Repository repo;
    // The installed copy is read first, so the figures taken next cover the second read alone.
    addCache(repo, one, Package::TYPE_SYSTEM);
    const std::size_t storage = recordStorage::bytesTaken();
    // The clock also covers the three cache builds, because listed copies would cost the most
    // there: each would meet all the others.
    const auto began = std::chrono::steady_clock::now();
    addCache(repo, text, Package::TYPE_UPDATE);
    repo.resolveRequires();
    repo.updateConflictsCache();
    repo.updateObsoletesCache();
    // Repeats are dropped within a read. The installed record from the earlier read and the first
    // of the 100000 updates both stay.
    EXPECT_EQ(names(repo.getPackages()), "quarn-core-12.6.1-1.x86_64 quarn-core-12.6.1-1.x86_64");
    // The first copy of the second read is all that is kept.
    EXPECT_LT(recordStorage::bytesTaken() - storage, 4096u);
    // Well under a second in a release build; generous for the sanitizers on a loaded machine. Every copy listed,
    // the caches take more than ten minutes.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
              testsupport::scaledBelow(60.0, 600.0));
}

TEST(RepositoryAddFromCache, ReplaceModePutsFullRecordsInPlaceOfBriefOnes)
{
    Repository repo;
    // The full text names b before a, leaves out c and adds e and d, so that position, absence and
    // addition can be told apart.
    ScriptedSource system(repo, record("a", "1.0") + record("b", "1.0") + record("c", "1.0"),
                          record("b", "1.0", "x86_64", {"R:a", "P:b = 1.0"}) +
                              record("a", "1.0", "x86_64", {"P:a = 1.0", "P:/etc/a", "m:33188", md5A}) +
                              record("e", "1.0", "x86_64", {"R:b"}) + record("d", "1.0"));
    ScriptedSource other(repo, record("e", "1.0"));
    // The other source is read first, so its e stands at index 0, ahead of the records of system.
    other.getBrief();
    system.getBrief();
    // A copy of the list is needed, since getFull() changes the repository's own list and the old
    // pointers are compared afterwards.
    const std::vector<Package*> brief = repo.getPackages();
    Package* briefB = brief[2];
    ASSERT_EQ(names(brief), "e-1.0.x86_64 a-1.0.x86_64 b-1.0.x86_64 c-1.0.x86_64");

    system.getFull();
    const std::vector<Package*>& full = repo.getPackages();
    // a and b are replaced at their brief positions, whatever the order of the full text, and c
    // stays because nothing replaced it. The e of system is appended: the listed e belongs to the
    // other source, and this mode replaces within one source only.
    EXPECT_EQ(names(full), "e-1.0.x86_64 a-1.0.x86_64 b-1.0.x86_64 c-1.0.x86_64 e-1.0.x86_64 d-1.0.x86_64");
    EXPECT_EQ(full[0], brief[0]);
    EXPECT_NE(full[1], brief[1]);
    EXPECT_NE(full[2], briefB);
    EXPECT_EQ(full[3], brief[3]);
    EXPECT_EQ(full[1]->getProvides().size(), 2u);
    EXPECT_EQ(full[4]->getSource(), &system);
    // Whoever still holds a brief record sees the full relations.
    ASSERT_EQ(briefB->getRequires().size(), 1u);
    // The dependency is the same object in both records, not a copy of equal text.
    EXPECT_EQ(briefB->getRequire(0), full[2]->getRequire(0));
}

TEST(RepositoryAddFromCache, FailedReadLeavesNothingAndARetryListsEachRecordOnce)
{
    Repository repo;
    addCache(repo, record("kept", "1.0"));
    // Makes the names cache fresh, so that the rebuild counted below can only come from the failed
    // read.
    repo.findByName(internString("kept"));
    // The third record has no "V:" line and fails when its end is reached, after two good records
    // were already read.
    const std::string broken = record("good1", "1.0") + record("good2", "1.0") + "N:broken\nA:x86_64\nX:\n";
    try {
        addCache(repo, broken);
        FAIL() << "a record without version was accepted";
    } catch (const error& e) {
        EXPECT_NE(e.text().find(Messages::getMessage("err_cache_pkgvers")), std::string::npos) << e.text();
    }
    EXPECT_EQ(names(repo.getPackages()), "kept-1.0.x86_64");
    {
        LogCapture log(3);
        EXPECT_TRUE(repo.findByName(internString("good1")).empty());
        // Even a failed read marks the caches stale: the list is back as it was, but the next
        // lookup builds the cache again.
        EXPECT_EQ(occurrences(log.text(), " (update package names cache) "), 1u);
    }

    addCache(repo, record("good1", "1.0") + record("good2", "1.0") + record("broken", "1.0"));
    EXPECT_EQ(names(repo.getPackages()), "kept-1.0.x86_64 good1-1.0.x86_64 good2-1.0.x86_64 broken-1.0.x86_64");
    // One entry shows that the first attempt left no second good1 behind.
    EXPECT_EQ(repo.findByName(internString("good1")).size(), 1u);
}

// Replacements made before a failure stay (a retry finds and replaces them
// again); records appended by the failed read go.
TEST(RepositoryAddFromCache, FailedReplaceReadKeepsItsReplacementsOnly)
{
    Repository repo;
    ScriptedSource source(repo, record("a", "1.0") + record("b", "1.0"));
    source.getBrief();
    // One record replaces a brief one and one is new, so the failure that follows treats the two
    // differently.
    const std::string full = record("a", "1.0", "x86_64", {"R:b"}) + record("new", "1.0");
    EXPECT_THROW(addCache(repo, full + "N:broken\nX:\n", Package::TYPE_UPDATE,
                          Repository::dups_replace_same_source, &source),
                 error);
    EXPECT_EQ(names(repo.getPackages()), "a-1.0.x86_64 b-1.0.x86_64");
    // The single requirement proves that the full record of a is in place; new, appended by the
    // same read, is gone.
    EXPECT_EQ(repo.getPackages()[0]->getRequires().size(), 1u);
    addCache(repo, full, Package::TYPE_UPDATE, Repository::dups_replace_same_source, &source);
    EXPECT_EQ(names(repo.getPackages()), "a-1.0.x86_64 b-1.0.x86_64 new-1.0.x86_64");
}

TEST(RepositoryAddFromCache, InterruptEndsTheReadWithoutHalfAResult)
{
    Repository repo;
    addCache(repo, record("kept", "1.0"));
    LogCapture log(0);
    // The request is made before the read begins, so the read has to notice it by itself and
    // throw.
    requestTermination(2);
    try {
        addCache(repo, record("a", "1.0") + record("b", "1.0"));
        FAIL() << "the read went on after an interrupt";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 2);
    }
    // The request is state of the whole process; if it stayed set, reads in later tests would end
    // too.
    resetTermination();
    EXPECT_EQ(names(repo.getPackages()), "kept-1.0.x86_64");
}

TEST(RepositoryAddFromCache, EmptyFileAddsNothingButMarksCachesStale)
{
    Repository repo;
    addCache(repo, record("a", "1.0"));
    repo.findByName(internString("a"));
    LogCapture log(3);
    // Blank lines hold no record, so the list stays as it is, yet the read still counts as a
    // change to the caches.
    addCache(repo, "\n\n");
    repo.findByName(internString("a"));
    EXPECT_EQ(repo.getPackages().size(), 1u);
    EXPECT_EQ(occurrences(log.text(), " (update package names cache) "), 1u);
}

TEST(RepositoryCopy, SharesRecordsAndKeepsCacheOrderWhileListsStayApart)
{
    Repository repo;
    addCache(repo, record("foo", "1.0", "a", {"P:foo = 1.0"}) + record("foo", "1.0", "b", {"P:foo = 1.0"}) +
                       record("foo", "1.0", "c", {"P:foo = 1.0"}) + fillers(200));
    // Fills and grows the names cache before copying, so the copy has the reversed run b c a to
    // take over.
    repo.findByName(internString("foo"));

    LogCapture log(3);
    Repository copy(repo);
    EXPECT_EQ(names(copy.findByName(internString("foo"))), "foo-1.0.b foo-1.0.c foo-1.0.a");
    // An empty log shows that the copy took over the filled cache; a rebuild would have been
    // logged.
    EXPECT_EQ(log.text(), "");
    // The lists are equal pointer by pointer, so both repositories refer to the same records.
    EXPECT_EQ(copy.getPackages(), repo.getPackages());

    Package* remover = copy.addRemoverFor("foo");
    EXPECT_EQ(copy.getPackages().size(), repo.getPackages().size() + 1);
    // The provides cache was never grown, so its run keeps the plain order.
    EXPECT_EQ(names(copy.getObsoleted(remover)), "foo-1.0.a foo-1.0.c foo-1.0.b");
    // The remover was added to the copy alone, so the original has nothing recorded for it.
    EXPECT_TRUE(repo.getObsoleted(remover).empty());
}

TEST(RepositoryCopy, ACopyKeepsItsCachesWhenTheOriginalChangesAndRebuilds)
{
    Repository repo;
    addCache(repo, record("lib", "1.0", "x86_64", {"P:lib = 1.0"}) +
                       record("app", "1.0", "x86_64", {"R:lib", "C:old", "O:older", "P:app"}) +
                       record("old", "1.0", "x86_64", {"P:old"}) + record("older", "1.0", "x86_64", {"P:older"}));
    Package* lib = byText(repo, "lib-1.0.x86_64");
    Package* app = byText(repo, "app-1.0.x86_64");
    // These four queries fill the requires, conflicts, obsoletes and names caches, so the copy
    // starts with all of them fresh.
    repo.getRequirers(lib);
    repo.getConflicted(app);
    repo.getObsoleted(app);
    repo.findByName(internString("app"));
    Repository copy(repo);

    LogCapture log(3);
    // The new records touch three answers: lib-2.0 is a second provider of lib and a second record
    // of that name, and rival provides what app conflicts with.
    addCache(repo, record("lib", "2.0", "x86_64", {"P:lib = 2.0"}) + record("rival", "1.0", "x86_64", {"P:old"}));
    Package* lib2 = byText(repo, "lib-2.0.x86_64");
    EXPECT_EQ(names(repo.getRequirers(lib2)), "app-1.0.x86_64");
    EXPECT_EQ(names(repo.getConflicted(app)), "old-1.0.x86_64 rival-1.0.x86_64");
    EXPECT_EQ(repo.findByName(internString("lib")).size(), 2u);
    // The log up to here holds the original's rebuilds. It must not change while the copy is
    // questioned.
    const std::string rebuilt = log.text();

    // The copy answers from the caches it had, without a rebuild of its own.
    EXPECT_TRUE(copy.getRequirers(lib2).empty());
    EXPECT_EQ(names(copy.getConflicted(app)), "old-1.0.x86_64");
    EXPECT_EQ(names(copy.getObsoleted(app)), "older-1.0.x86_64");
    EXPECT_EQ(copy.findByName(internString("lib")).size(), 1u);
    EXPECT_EQ(log.text(), rebuilt);
    EXPECT_EQ(copy.getPackages().size(), 4u);
}

TEST(RepositoryDownload, FetchesRecordsOfRemoteSourcesOnly)
{
    Repository repo;
    ScriptedSource remote(repo, record("r1", "1.0") + record("r2", "1.0"));
    ScriptedSource local(repo, record("l1", "1.0"));
    remote.remote = true;
    // Runs the brief pass of both sources, which puts r1, r2 and l1 into the list.
    repo.getBriefInfo();
    std::vector<std::string> reported;
    // The hook is shared by all repositories and refers to a local vector, so it has to be cleared
    // before the test ends.
    Repository::setPackageDownloadedHook([&reported](const std::string& name) { reported.push_back(name); });

    repo.downloadPackages(repo.getPackages());
    Repository::setPackageDownloadedHook(nullptr);
    EXPECT_EQ(remote.downloaded, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(local.downloaded.empty());
    EXPECT_EQ(reported, (std::vector<std::string>{"r1", "r2"}));

    repo.downloadPackages({});
    // An empty list fetches nothing: the count stays at the two from the first call.
    EXPECT_EQ(remote.downloaded.size(), 2u);
}
