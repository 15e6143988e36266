/*
 * Checks package records in memory: how they print, turn attribute text into fields, hold
 * relations, and which class the two factories build from a file name or an XML element. Records
 * are built directly or through a factory, changed by setters and read back through getters, often
 * by pointer, since pooled names and shared dependencies are compared by identity. Elements come
 * from a parsed document that has to live while the factory reads its root. The RPM configuration
 * state belongs to the process, so one of its tests counts from a starting value and the other
 * works in a child process.
 */
#include "packages/Package.h"

#include "common/error.h"
#include "messages/Messages.h"
#include "common/tinybind.h"
#include "packages/DebPackage.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/RPMPackage.h"
#include "packages/StringPool.h"
#include "packages/Version.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

using testsupport::LogCapture;

namespace {

using testsupport::printed;

// Parses one XML element from text; the document lives as long as the holder.
struct Xml {
    explicit Xml(const std::string& text) { document.Parse(text.c_str()); }
    // The pointer belongs to document and is null when the text holds no element; a parse failure
    // is not reported here.
    TiXmlElement* root() { return document.RootElement(); }
    TiXmlDocument document;
};

}  // namespace

TEST(Package, PrintsNameVersionAndArchitecture)
{
    Package p("foo", "1.0-2");
    EXPECT_EQ(printed(p), "foo-1.0-2");
    p.setArch("x86_64");
    EXPECT_EQ(printed(p), "foo-1.0-2.x86_64");
    // The epoch is part of the printed version and the architecture comes after a dot, so 3:1.0-2
    // on x86_64 prints as foo-3:1.0-2.x86_64.
    Package q("foo", "3:1.0-2");
    q.setArch("x86_64");
    EXPECT_EQ(printed(q), "foo-3:1.0-2.x86_64");
    // A null version text gives a record without a version: printing leaves out the dash and what
    // follows, while version() throws because it has no object to refer to.
    Package bare("bare", nullptr);
    EXPECT_EQ(printed(bare), "bare");
    EXPECT_THROW(bare.version(), error);
}

TEST(Package, DefaultFileNameIsFixedOnFirstUse)
{
    Package p("foo", "1.0-2");
    // The default name is built from name and version without the release, so 1.0-2 gives foo-1.0.
    EXPECT_EQ(p.getFileName(), "foo-1.0");
    // The architecture is set after the first getFileName() on purpose: the name already handed
    // out has to stay the same.
    p.setArch("x86_64");
    EXPECT_EQ(p.getFileName(), "foo-1.0");
    Package bare("bare", nullptr);
    // Without a version the name gets a placeholder text; getFileName() does not throw here as
    // version() does.
    EXPECT_EQ(bare.getFileName(), "bare-(no version)");
}

TEST(Package, FieldsStartEmptyAndSettersConvertText)
{
    Package p("foo", "1.0");
    EXPECT_EQ(p.getType(), Package::TYPE_NONE);
    EXPECT_STREQ(p.getArch(), "");
    // This compares addresses, not characters: getName() has to return the pooled string.
    EXPECT_EQ(p.getName(), internString("foo"));
    EXPECT_EQ(p.getSource(), nullptr);
    EXPECT_THROW(p.getElement(), error);
    // Empty text is stored as the pooled "noarch", which is why the pointer comparison with q
    // below holds.
    p.setArch("");
    EXPECT_EQ(p.getArch(), internString("noarch"));
    Package q("bar", "1.0");
    q.setArch("noarch");
    EXPECT_EQ(p.getArch(), q.getArch());
    p.setSize("1234");
    p.setBuildTimeText("1700000000");
    EXPECT_EQ(p.getSize(), 1234);
    EXPECT_EQ(p.getBuildTime(), 1700000000u);
    // The size has to be a whole number; 12.5 is refused, not cut to 12.
    EXPECT_THROW(p.setSize("12.5"), error);
    p.setMd5("D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(p.getMd5()[0], 0xd4);
    // A text of 32 characters fills only the sixteen digest bytes. The 64-character text below
    // fills them from its start, so byte 0 becomes 0xe3, and is also kept whole as the SHA-256
    // text.
    EXPECT_EQ(p.getSha256(), "");
    const std::string sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    p.setMd5(sha);
    EXPECT_EQ(p.getMd5()[0], 0xe3);
    EXPECT_EQ(p.getSha256(), sha);
    // Null clears the bytes left by the previous digest.
    p.setMd5(nullptr);
    EXPECT_EQ(p.getMd5()[0], 0);
    // Serial numbers follow the order of construction, and p was made before q.
    EXPECT_LT(p.getSerial(), q.getSerial());
    EXPECT_EQ(p.getProperty("missing"), "");
    p.setProperty("k", "v1");
    p.setProperty("k", "v2");
    EXPECT_EQ(p.getProperty("k"), "v2");
}

TEST(Package, RelationsIgnoreEmptyAndRpmlibTexts)
{
    Package p("foo", "1.0");
    p.addRequire("");
    p.addRequire(static_cast<const char*>(nullptr));
    // Requirements on rpmlib(...) name features of rpm itself, not packages, so they are dropped.
    // With the empty and the null text also ignored, five calls leave two entries: bar at 0 and
    // /bin/sh at 1.
    p.addRequire("rpmlib(CompressedFileNames) <= 3.0.4-1");
    p.addRequire("bar >= 2");
    p.addRequire("/bin/sh");
    p.addProvide("/usr/bin/foo");
    p.addProvide("foo-virtual = 1.0");
    p.addProvide("");
    p.addConflict("old");
    p.addObsolete("older < 1");
    ASSERT_EQ(p.getRequires().size(), 2u);
    // The form of the text picks the class: a path starting with a slash becomes a file
    // dependency, anything else here a logical one.
    EXPECT_NE(dynamic_cast<DependencyLogical*>(p.getRequire(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<DependencyFile*>(p.getRequire(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<DependencyFile*>(p.getProvide(0).get()), nullptr);
    EXPECT_NE(dynamic_cast<DependencyLogical*>(p.getProvide(1).get()), nullptr);
    // An index past the end gives null. The empty provide was not stored, so the list ends at
    // index 1.
    EXPECT_EQ(p.getProvide(2), nullptr);
    EXPECT_EQ(p.getConflict(1), nullptr);
    EXPECT_EQ(p.getObsolete(0)->getOwner(), &p);

    // Removing at an index that does not exist changes nothing.
    p.removeRequire(5);
    EXPECT_EQ(p.getRequires().size(), 2u);
    // Later entries move down after a removal: /bin/sh goes from index 1 to 0.
    p.removeRequire(0);
    ASSERT_EQ(p.getRequires().size(), 1u);
    EXPECT_EQ(p.getRequire(0)->name(), "/bin/sh");

    // The provide foo-virtual = 1.0 meets >= 0.5 but not > 1.0, as 1.0 is not greater than itself.
    EXPECT_TRUE(p.providesFor(DependencyLogical("foo-virtual >= 0.5", nullptr)));
    EXPECT_FALSE(p.providesFor(DependencyLogical("foo-virtual > 1.0", nullptr)));
    EXPECT_TRUE(p.providesFor(DependencyFile("/usr/bin/foo", 0, "", nullptr)));

    Package empty("empty", "1");
    // copyRelations() replaces all four lists and does not add to them, so copying from a record
    // without relations empties p.
    p.copyRelations(empty);
    EXPECT_TRUE(p.getRequires().empty() && p.getProvides().empty() && p.getConflicts().empty() &&
                p.getObsoletes().empty());
    Package q("q", "1");
    q.addProvide("x");
    p.copyRelations(q);
    EXPECT_EQ(p.getProvide(0), q.getProvide(0));  // shared, not copied
}

TEST(Package, SelfProvideIsMadeOnceFromTheFullVersion)
{
    Package p("foo", "2:1.0-3");
    auto self = p.selfProvide();
    // The two results have to be one object, not just equal ones; callers can then recognise the
    // self provide by its pointer, as the extension test below does.
    EXPECT_EQ(self, p.selfProvide());
    std::ostringstream os;
    os << *self;
    EXPECT_EQ(os.str(), "foo = 2:1.0-3");
}

TEST(Package, DependsOnFollowsRecordedResolvers)
{
    Package user("user", "1");
    Package lib("lib", "1");
    Package other("other", "1");
    user.addRequire("libfoo");
    lib.addProvide("libfoo");
    // Equal names are not enough: dependsOn() stays false until a provide of lib has been recorded
    // as a resolver of the requirement.
    EXPECT_FALSE(user.dependsOn(&lib));
    user.getRequire(0)->addResolver(lib.getProvide(0));
    EXPECT_TRUE(user.dependsOn(&lib));
    EXPECT_FALSE(user.dependsOn(&other));
}

TEST(Package, ProvidingWhatItConflictsWithDoesNotConflictWithItself)
{
    Package newer("mta", "2.0");
    newer.addProvide("smtp-daemon");
    newer.addConflict("smtp-daemon");
    Package older("mta", "1.0");
    older.addProvide("smtp-daemon");
    Package unrelated("editor", "1.0");
    EXPECT_TRUE(newer.getConflict(0)->matches(newer.getProvide(0)));  // the entries themselves do match
    EXPECT_FALSE(newer.conflictsWith(&newer));
    // The shared name does not exempt older; it is another record, and it provides smtp-daemon.
    EXPECT_TRUE(newer.conflictsWith(&older));
    EXPECT_FALSE(newer.conflictsWith(&unrelated));
    EXPECT_FALSE(older.conflictsWith(&newer));  // a conflict is declared by one side
}

TEST(Package, CreateFromFileChoosesTheClassByFileName)
{
    auto rpm = Package::createFromFile("foo", "1.0-1", "foo-1.0-1.x86_64.rpm");
    EXPECT_NE(dynamic_cast<RPMPackage*>(rpm.get()), nullptr);
    EXPECT_EQ(rpm->getFileName(), "foo-1.0-1.x86_64.rpm");
    // The class chosen from the file name also decides the kind of version, and with it the rules
    // of comparison.
    EXPECT_EQ(dynamic_cast<DebVersion*>(&rpm->version()), nullptr);

    // Only the ending of this file name matters: it carries no version, and epoch 1, version 2.0
    // and release 3 are all split from the second argument.
    auto deb = Package::createFromFile("foo", "1:2.0-3", "foo_installed.deb");
    ASSERT_NE(dynamic_cast<DebPackage*>(deb.get()), nullptr);
    ASSERT_NE(dynamic_cast<DebVersion*>(&deb->version()), nullptr);
    EXPECT_EQ(deb->version().epoch(), 1);
    EXPECT_EQ(deb->version().versionText(), "2.0");
    EXPECT_EQ(deb->version().releaseText(), "3");
    EXPECT_LT(deb->version(), Version("1:2.0-3+b1"));
    // In Debian ordering a tilde sorts before the end of the text, so 1.0~rc1 is below 1.0. The
    // temporary package lives until the comparison is done.
    EXPECT_LT(Package::createFromFile("x", "1.0~rc1", "x.deb")->version(), Version("1.0"));

    // The ending is matched by case, so .RPM is refused just like an unknown ending or an empty
    // name.
    for (const char* name : {"foo.RPM", "foo.tar.gz", ""}) {
        try {
            Package::createFromFile("foo", "1.0", name);
            FAIL() << name;
        } catch (const error& e) {
            EXPECT_EQ(e.text(), std::string("Unable to create package object from file ") + name + "\n");
            EXPECT_EQ(e.e_class + e.repeat + e.sysState + e.support, 0);
        }
    }
}

TEST(Package, CreateFromElementReadsAPackageElement)
{
    Xml xml(R"(<package name="foo" file="foo-1.0-2.noarch.rpm" version="1.0" release="2" arch="noarch"
                md5="d41d8cd98f00b204e9800998ecf8427e" buildtime="1700000000" size="42" classes="a,,b"/>)");
    auto p = Package::createFromElement(xml.root(), 'b');
    EXPECT_NE(dynamic_cast<RPMPackage*>(p.get()), nullptr);
    EXPECT_EQ(printed(*p), "foo-1.0-2.noarch");
    EXPECT_EQ(p->getType(), Package::TYPE_BUILD);
    EXPECT_EQ(p->getSize(), 42);
    EXPECT_EQ(p->getBuildTime(), 1700000000u);
    // The last of the sixteen bytes comes from the closing pair 7e, which shows that the whole
    // digest was read.
    EXPECT_EQ(p->getMd5()[15], 0x7e);
    // Splitting at commas keeps empty pieces: a,,b gives three classes, and the empty attribute
    // further down gives one empty class.
    EXPECT_EQ(p->classes(), (std::set<std::string>{"a", "", "b"}));

    // With an empty file name and type 'e' the element needs no md5, buildtime or size. The empty
    // release adds no dash to the version, and the empty architecture becomes noarch.
    Xml noRelease(R"(<package name="foo" file="" version="1.0" release="" arch="" classes=""/>)");
    auto e = Package::createFromElement(noRelease.root(), 'e');
    EXPECT_NE(dynamic_cast<ExtCatalogPackage*>(e.get()), nullptr);
    EXPECT_EQ(e->version().toFullString(), "1.0");
    EXPECT_STREQ(e->getArch(), "noarch");
    EXPECT_EQ(e->classes(), (std::set<std::string>{""}));
    // An empty file name makes a package only in the extension catalog.
    EXPECT_THROW(Package::createFromElement(noRelease.root(), 'u'), error);
}

TEST(Package, CreateFromElementNamesTheFirstMissingAttribute)
{
    // Attributes are checked in a fixed order and the first one missing is reported. The first
    // element also lacks md5, buildtime and size, yet only name is told.
    const struct {
        const char* xml;
        const char* missing;
    } cases[] = {
        {R"(<package file="f.rpm" version="1" release="1" arch="x"/>)", "name"},
        {R"(<package name="n" file="f.rpm" version="1" arch="x" md5="" buildtime="1" size="1"/>)", "release"},
        {R"(<package name="n" file="" version="1" release="1"/>)", "arch"},
        {R"(<package name="n" file="f.rpm" version="1" release="1" arch="x" md5="" size="1"/>)", "buildtime"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        Xml xml(c.xml);
        LogCapture log(1);
        try {
            Package::createFromElement(xml.root(), 'e');
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.e_class, 1);
            EXPECT_EQ(e.support, 3);
            EXPECT_NE(e.text().find(Messages::getMessage("err_bad_pkgtag")), std::string::npos) << e.text();
        }
        // The attribute's name goes to the log, while the exception carries the general message.
        // Comparing the whole text also shows that nothing else was logged.
        EXPECT_EQ(log.text(), std::string("No '") + c.missing + "' attribute for tag 'package'\n");
    }
}

TEST(Package, ExtensionElementsReadRelationsAndSelfProvide)
{
    // Each known child element adds one relation to its own list, and the unknown <other/> is
    // passed over. The parser turns &gt; into a plain sign before the relation is read.
    Xml plain(R"(<package name="ext" file="" version="1.2" release="3" arch="noarch">
                   <provides>ext-api = 2</provides><requires>base &gt;= 1</requires>
                   <conflicts>old-ext</conflicts><obsoletes>older-ext</obsoletes><other/></package>)");
    auto p = Package::createFromElement(plain.root(), 'e');
    EXPECT_EQ(p->getProvides().size(), 1u);
    EXPECT_EQ(p->getRequires().size(), 1u);
    EXPECT_EQ(p->getConflicts().size(), 1u);
    EXPECT_EQ(p->getObsoletes().size(), 1u);
    EXPECT_NE(p->getElement(), plain.root());  // a copy that outlives the document

    // An <actions> child makes the record provide itself: the self provide is appended after the
    // listed ones, here at index 1.
    Xml withActions(R"(<package name="ext" file="" version="1.2" release="3" arch="noarch">
                         <provides>ext-api = 2</provides><actions><x/></actions></package>)");
    auto q = Package::createFromElement(withActions.root(), 'e');
    ASSERT_EQ(q->getProvides().size(), 2u);
    EXPECT_EQ(q->getProvide(1), q->selfProvide());
    std::ostringstream os;
    os << *q->getProvide(1);
    EXPECT_EQ(os.str(), "ext = 1.2-3");

    // The comment splits the content into two text nodes. Reading it as one text is refused; the
    // halves are not joined into "ab".
    Xml twoTexts(R"(<package name="ext" file="" version="1" release="" arch="a"><requires>a<!--c-->b</requires></package>)");
    EXPECT_THROW(Package::createFromElement(twoTexts.root(), 'e'), tinybind::err);
}

TEST(ExtCatalogPackage, KeepsExtensionDataAsProperties)
{
    ExtCatalogPackage p("ext", "1.0");
    EXPECT_EQ(p.getDownloadUrl(), "");
    p.setCode("c1");
    p.setCode("c2");
    p.setDisplayName("Name");
    p.setDownloadUrl("https://example.invalid/ext.zip");
    EXPECT_EQ(p.getCode(), "c2");
    // The setters write into the general property map, so the code can also be read under its key,
    // and a second call overwrites the first.
    EXPECT_EQ(p.getProperty("EXT_CODE"), "c2");
    EXPECT_EQ(p.getProperty("EXT_DISPLAY_NAME"), "Name");
    EXPECT_EQ(p.getDownloadUrl(), "https://example.invalid/ext.zip");
    EXPECT_EQ(p.getType(), Package::TYPE_NONE);
}

TEST(RPMPackage, ReadsTheRpmConfigurationOncePerProcess)
{
    unsigned before = RPMPackage::configurationReads();
    RPMPackage a("a", "1");
    RPMPackage b("b", "1");
    Package::createFromFile("c", "1", "c.deb");
    // Another test may already have read the configuration, so only the growth is bounded: at most
    // one more read for two RPM records and a Debian one.
    EXPECT_LE(RPMPackage::configurationReads() - before, 1u);
    EXPECT_GE(RPMPackage::configurationReads(), 1u);
}

TEST(RPMPackage, AFailedConfigurationReadIsRetried)
{
    // Whether the configuration was read is the process's.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    // In a child process: the configuration state belongs to the process.
    EXPECT_EXIT(
        {
            setenv("RPM_CONFIGDIR", "/nonexistent-rpm-config", 1);
            int failures = 0;
            for (int k = 0; k < 2; ++k) {
                // Both attempts have to fail with the configuration error and both have to count
                // as a read. If the first failure were remembered as done, the counter would stay
                // at 1 and the child would exit with 1.
                try {
                    RPMPackage p("a", "1");
                } catch (const error& e) {
                    if (e.e_class == 4 && e.support == 2 &&
                        e.text().find(Messages::getMessage("err_rpm_read_config")) != std::string::npos) {
                        ++failures;
                    }
                }
            }
            std::exit(failures == 2 && RPMPackage::configurationReads() == 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
