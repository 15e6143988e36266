#include "packages/Dependency.h"

#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/Package.h"
#include "packages/StringPool.h"
#include "packages/Version.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using testsupport::LogCapture;

namespace {

using testsupport::printed;

bool matches(const std::string& asking, const std::string& provide)
{
    DependencyLogical a(asking, nullptr);
    DependencyLogical p(provide, nullptr);
    bool forward = a.matches(&p);
    // The rule is the overlap of two ranges, so it must not depend on the side.
    EXPECT_EQ(forward, p.matches(&a)) << asking << " / " << provide;
    return forward;
}

}  // namespace

TEST(DependencyLogical, ParsesNameRelationAndVersion)
{
    const struct {
        const char* text;
        const char* name;
        int relation;
        const char* version;  // full text, or null for none
        const char* printed;
    } cases[] = {
        {"foo", "foo", 0, nullptr, "foo"},
        {"foo = 1.0", "foo", 1, "1.0", "foo = 1.0"},
        {"foo<2", "foo<2", 0, nullptr, "foo<2"},
        {"a>= 1", "a", 4, "1", "a >= 1"},
        {"foo >= 1.0 ", "foo >= 1.0 ", 0, nullptr, "foo >= 1.0 "},
        {"foo == 1", "foo", 1, "1", "foo = 1"},
        {"foo => 1", "foo", 1, "1", "foo = 1"},
        {"foo =< 1", "foo", 1, "1", "foo = 1"},
        {"foo < 1", "foo", 2, "1", "foo < 1"},
        {"foo <= 1", "foo", 3, "1", "foo <= 1"},
        {"foo > 1", "foo", 5, "1", "foo > 1"},
        {"perl >= 5.8-1", "perl", 4, "5.8-1", "perl >= 5.8-1"},
        {"perl(Foo::Bar)   >=   3:1.2-3", "perl(Foo::Bar)", 4, "3:1.2-3", "perl(Foo::Bar) >= 3:1.2-3"},
        {"foo bar", "foo bar", 0, nullptr, "foo bar"},
        {" = 1", " ", 1, "1", "  = 1"},  // the first character always belongs to the name
        // A Debian versioned provide keeps dpkg's parenthesis in its operator and version.
        {"foo (= 1.0)", "foo", 1, "1.0)", "foo = 1.0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DependencyLogical d(c.text, nullptr);
        EXPECT_EQ(d.pooledName(), internString(c.name));
        EXPECT_EQ(d.name(), c.name);
        EXPECT_EQ(d.getRelation(), c.relation);
        if (c.version) {
            ASSERT_NE(d.getVersion(), nullptr);
            EXPECT_EQ(d.getVersion()->toFullString(), c.version);
        } else {
            EXPECT_EQ(d.getVersion(), nullptr);
        }
        EXPECT_EQ(printed(d), c.printed);
    }
}

TEST(DependencyLogical, BadTextsFail)
{
    try {
        DependencyLogical d("foo > ", nullptr);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_NE(e.text().find(Messages::getMessage("err_empty_version")), std::string::npos);
    }
    LogCapture log(0);
    Package owner("owner", "1.0-1");
    try {
        DependencyLogical d("", &owner);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 3);
        EXPECT_NE(e.text().find("DependencyLogical"), std::string::npos) << e.text();
    }
    std::ostringstream address;
    address << static_cast<const void*>(&owner);
    EXPECT_EQ(log.text(), "Error: empty data for dependency of package " + address.str() + " owner-1.0-1\n");
}

TEST(DependencyLogical, MatchesWhenVersionRangesOverlap)
{
    const struct {
        const char* asking;
        const char* provide;
        bool expected;
    } cases[] = {
        {"foo", "foo = 3.0", true},
        {"foo >= 2.0", "foo", true},
        {"foo >= 2.0", "bar = 3.0", false},
        {"foo >= 2.0", "foo = 3.0", true},
        {"foo >= 2.0", "foo = 1.0", false},
        {"foo = 1.0", "foo = 1.0-5", true},  // a missing release counts as equal
        {"foo = 1.0-4", "foo = 1.0-5", false},
        {"foo >= 1:1.0", "foo = 2.0", false},  // a non-zero epoch on one side only wins
        {"foo >= 0:1.0", "foo = 2.0", true},   // an epoch of 0 on one side only is ignored
        {"foo = 0:1.0", "foo = 1.0", true},
        {"foo = 2:1.0", "foo = 1:5.0", false},
        {"foo > 1:1.0", "foo = 1:5.0", true},
        {"foo < 1.0", "foo < 0.5", true},
        {"foo <= 1.0", "foo >= 1.0", true},
        {"foo < 1.0", "foo >= 1.0", false},
        {"foo > 1.0", "foo <= 1.0", false},
        {"foo > 1.0", "foo >= 1.0", true},
        {"foo < 1.0", "foo <= 1.0", true},
        {"foo < 1.0", "foo = 1.0", false},
        {"foo <= 1.0", "foo = 1.0", true},
        {"foo > 1.0", "foo > 5.0", true},
        {"foo < 1.0", "foo > 5.0", false},
        {"foo < 9.0", "foo > 5.0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.asking, c.provide), c.expected) << c.asking << " / " << c.provide;
    }
}

TEST(DependencyLogical, NameEqualityHashAndClone)
{
    Package owner("owner", "1.0");
    auto a = owner.makeDependency("foo >= 1.0-1");
    auto b = owner.makeDependency("foo >= 1.0-1");
    auto c = owner.makeDependency("foo >= 1.0-2");
    auto d = owner.makeDependency("foo");
    auto e = owner.makeDependency("foo");
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(a->equals(c));
    EXPECT_FALSE(a->equals(d));
    EXPECT_TRUE(d->equals(e));
    EXPECT_TRUE(a->sameName(d));
    EXPECT_EQ(a->hash(), d->hash());
    EXPECT_FALSE(a->sameName(owner.makeDependency("bar")));
    EXPECT_FALSE(a->sameName(owner.makeDependency("/foo")));

    auto copy = a->clone();
    EXPECT_TRUE(copy->equals(a));
    EXPECT_EQ(copy->getOwner(), &owner);
    EXPECT_NE(static_cast<const DependencyLogical&>(*copy).getVersion(),
              static_cast<const DependencyLogical&>(*a).getVersion());
}

TEST(Dependency, ResolversAndOwner)
{
    DependencyLogical free("foo", nullptr);
    EXPECT_EQ(free.getOwner(), Dependency::dummyMasterPackage());
    EXPECT_STREQ(free.getOwner()->getName(), "dummy_masterpackage_for_dependency");
    EXPECT_EQ(free.getOwner()->getType(), Package::TYPE_DUMMY);
    EXPECT_EQ(free.getOwner()->version().toFullString(), "1.2.3");

    Package provider("provider", "2.0");
    auto p = provider.makeDependency("foo = 2.0");
    free.addResolver(p);
    EXPECT_EQ(free.getResolver(0), p);
    EXPECT_EQ(free.getResolver(1), nullptr);
    p.reset();
    EXPECT_EQ(free.getResolver(0), nullptr);  // the provide is gone

    EXPECT_TRUE(Dependency::isIgnored("rpmlib(PayloadIsXz) <= 5.2-1"));
    EXPECT_FALSE(Dependency::isIgnored("rpmlibfoo"));
    EXPECT_FALSE(Dependency::isIgnored("rpmlib"));
}

TEST(Dependency, IsResolvedByProvidesThenSelfProvide)
{
    Package pkg("pkg", "2.0-1");
    pkg.addProvide("virtual = 3");
    EXPECT_TRUE(DependencyLogical("virtual >= 2", nullptr).isResolvedBy(&pkg));
    EXPECT_FALSE(DependencyLogical("virtual > 3", nullptr).isResolvedBy(&pkg));
    EXPECT_TRUE(DependencyLogical("pkg >= 2.0", nullptr).isResolvedBy(&pkg));
    EXPECT_FALSE(DependencyLogical("pkg > 2.0-1", nullptr).isResolvedBy(&pkg));
}

TEST(DependencyFile, SplitsPathsAndMatchesByPathOnly)
{
    const struct {
        const char* path;
        const char* dir;
        const char* base;
    } cases[] = {
        {"/usr/bin/perl", "/usr/bin/", "perl"},
        {"perl", "", "perl"},
        {"/", "/", ""},
        {"/usr/lib/", "/usr/lib/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DependencyFile f(c.path, 0, "", nullptr);
        EXPECT_EQ(f.getDir(), internString(c.dir));
        EXPECT_EQ(f.getBase(), internString(c.base));
        EXPECT_EQ(f.name(), c.path);
        EXPECT_EQ(printed(f), c.path);
    }
    DependencyFile require("/bin/sh", 0, "", nullptr);
    DependencyFile regular("/bin/sh", 0100755, "d41d8cd98f00b204e9800998ecf8427e", nullptr);
    DependencyFile symlink("/bin/sh", 0120777, "dash", nullptr);
    DependencyFile other("/bin/sh2", 0100755, "", nullptr);
    DependencyLogical named("/bin/sh", nullptr);
    EXPECT_TRUE(require.matches(&regular));
    EXPECT_TRUE(require.matches(&symlink));
    EXPECT_FALSE(require.matches(&other));
    EXPECT_FALSE(require.matches(&named));  // a named entry that looks like a path is another kind
    EXPECT_TRUE(require.sameName(&symlink));
    EXPECT_EQ(require.hash(), symlink.hash());
    EXPECT_NE(require.hash(), other.hash());
}

TEST(DependencyFile, KeepsDigestForRegularFilesAndLinkOtherwise)
{
    DependencyFile regular("/usr/bin/foo", 0100644, "D41D8CD98F00B204E9800998ECF8427E", nullptr);
    EXPECT_TRUE(regular.isRegular());
    EXPECT_FALSE(regular.isDirectory());
    EXPECT_EQ(regular.md5Text(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_STREQ(regular.getLink(), "");
    EXPECT_FALSE(regular.hasWideDigest());

    const std::string sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    DependencyFile wide("/usr/bin/foo", 0100644, sha, nullptr);
    EXPECT_EQ(wide.md5Text(), sha.substr(0, 32));
    EXPECT_TRUE(wide.hasWideDigest());

    DependencyFile link("/usr/lib/libx.so", 0120777, "../lib/x.so", nullptr);
    EXPECT_FALSE(link.isRegular());
    EXPECT_EQ(link.getMd5(), nullptr);
    EXPECT_STREQ(link.getLink(), "../lib/x.so");
    EXPECT_EQ(link.md5Text(), "../lib/x.so");

    DependencyFile directory("/usr/lib", 040755, "", nullptr);
    EXPECT_TRUE(directory.isDirectory());
    EXPECT_EQ(directory.md5Text(), "");

    DependencyFile noMode("/usr/bin/x", 0, "", nullptr);
    EXPECT_TRUE(noMode.isRegular());

    EXPECT_THROW(DependencyFile("/usr/bin/foo", 0100644, "xyz", nullptr), error);
}

TEST(DependencyFile, CloneIsAMarkedBareEntry)
{
    Package owner("owner", "1");
    DependencyFile regular("/usr/bin/foo", 0100644, "d41d8cd98f00b204e9800998ecf8427e", &owner);
    auto copy = regular.clone();
    auto& f = static_cast<DependencyFile&>(*copy);
    EXPECT_EQ(f.getMode(), 12345);
    EXPECT_EQ(f.getMd5(), nullptr);
    EXPECT_STREQ(f.getLink(), "");
    EXPECT_EQ(f.getOwner(), &owner);
    EXPECT_TRUE(f.equals(std::shared_ptr<Dependency>(new DependencyFile("/usr/bin/foo", 0, "", nullptr))));
    EXPECT_EQ(f.getResolver(0), nullptr);
}
