// Parameter values in and out of a run: offered from the options, kept in
// the component options file of a private home directory, and exported to a
// build's parameters file for the installation.

#include "params/ParamManager.h"

#include "ParamsFixture.h"
#include "catalog/Build.h"
#include "common/ComponentOptionsFile.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/ComponentFixture.h"
#include "components/ComponentSettings.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

using comptest::makeBuild;
using comptest::makeComponent;
using paramtest::find;
using paramtest::load;
using testsupport::LogCapture;
using testsupport::TempDir;
using testsupport::readFile;
using testsupport::sh;
using testsupport::writeFile;
using CS = ComponentsChangeset;

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Uses lstat, so a symbolic link is reported itself and not its target. The mask drops the file
// type and keeps the permission bits. A missing file gives 0, which fails a comparison with 0600
// or 0700.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Lets a test tell a replaced file from one rewritten in place, as the latter keeps its inode.
// Gives 0 if the file cannot be examined.
ino_t inodeOf(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

/// Every test keeps the component options file in a home of its own.
class ParamValues : public ::testing::Test {
protected:
    // Remembers the current home before the body replaces it, so the destructor can put it back.
    ParamValues() : previousHome(get_home_dir())
    {
        set_home_dir(home.path());
        // The options are global state shared by the tests in this process, so they are emptied
        // both before and after each one.
        componentSettings::componentOptions.clear();
    }
    // Runs before the members are destroyed, so the former home is set again while the temporary
    // directory still exists. Members of a derived fixture are gone by then, so a manager held
    // there has already saved into the temporary home.
    ~ParamValues() override
    {
        set_home_dir(previousHome);
        componentSettings::componentOptions.clear();
    }

    std::string optionsFile() const { return home / ".morvane/options.ini"; }

    /// The component options file as the options read it at the next start.
    Sections readBack() const
    {
        Sections sections;
        std::ifstream in(optionsFile().c_str());
        // Uses the reader of the program itself, so quoting and escaping are undone by the same
        // rules as in a real start. If a name occurs twice in a section, the later value wins.
        readComponentOptionsSections(in, [&sections](const std::string& p, const std::string& n, const std::string& v,
                                                     int) { sections[p][n] = v; });
        return sections;
    }

    /// A component to install, of its own build of product.
    std::unique_ptr<ZuComponent> component(const std::string& product, const std::string& name)
    {
        // The install mode and request make the parameters writable. Compare the up-to-date
        // component in the options test, whose parameter is skipped as read-only.
        return makeComponent(makeBuild(product), name, ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    }

    // Declared before previousHome, so it is created first and removed last.
    TempDir home;
    std::string previousHome;
};

TEST_F(ParamValues, SavedSectionsFollowTheByteOrderOfProductsAndReadBackUnchanged)
{
    // Fixes the umask so the modes checked below do not depend on the caller's environment. With
    // 022 alone a file would typically end up as 0644, so 0600 has to come from the saving code.
    const mode_t umaskBefore = ::umask(022);
    auto p2 = component("p2", "web");
    auto p1 = component("p1", "mail");
    auto blanks = component(" my prod ", "db");
    {
        // The file is written when the manager is destroyed at the end of this block. The
        // components are declared outside it because the manager's parameters still refer to them
        // at that moment.
        ParamManager manager;
        load(manager, p2.get(), R"(<settings><setting id="title" type="string"/></settings>)");
        // The parameter "unset" is given no value and must be missing from the file, rather than
        // appear there as an empty entry.
        load(manager, p1.get(), R"(<settings><setting id="port" type="integer"/>
                                   <setting id="ssl" type="boolean"/><setting id="unset" type="string"/></settings>)");
        load(manager, blanks.get(), R"(<settings><setting id="x" type="string"/></settings>)");
        // A quote has to be escaped in the file, while the byte E9, which is not valid UTF-8 by
        // itself, has to pass through unchanged.
        ASSERT_TRUE(find(manager, "title")->setValue("a\"b\xE9"));
        ASSERT_TRUE(find(manager, "port")->setValue("8080"));
        ASSERT_TRUE(find(manager, "ssl")->setValue("yes"));
        ASSERT_TRUE(find(manager, "x")->setValue("back\\slash"));
    }
    // Sections are ordered by product name and not by loading: the blank (0x20) that opens " my
    // prod " sorts before "p". Each section ends with three empty lines. "yes" appears in its
    // normalised form "true".
    EXPECT_EQ(readFile(optionsFile()), "[ my prod ]\nx=\"back\\\\slash\"\n\n\n\n"
                                       "[p1]\nport=\"8080\"\nssl=\"true\"\n\n\n\n"
                                       "[p2]\ntitle=\"a\\\"b\\xe9\"\n\n\n\n");
    EXPECT_EQ(modeOf(optionsFile()), 0600u);
    EXPECT_EQ(modeOf(home / ".morvane"), 0700u);
    // Checks that saving left the process umask as it was, and restores the caller's value in the
    // same call.
    EXPECT_EQ(::umask(umaskBefore), 022u);

    const Sections expected = {{" my prod ", {{"x", "back\\slash"}}},
                               {"p1", {{"port", "8080"}, {"ssl", "true"}}},
                               {"p2", {{"title", "a\"b\xE9"}}}};
    EXPECT_EQ(readBack(), expected);
}

TEST_F(ParamValues, SavingMergesWithTheOldFileAndReplacesItByRename)
{
    sh("mkdir -p " + (home / ".morvane"));
    // The sections are deliberately out of order. On saving they become A, B, p0, because upper
    // case letters have lower byte values than lower case ones.
    writeFile(optionsFile(), "[p0]\nkeep=\"0\"\n\n\n\n"
                             "[B]\nold=\"1\"\nport=\"1\"\nadmin_pw=\"clear\"\nkey=\"k\"\n\n\n\n"
                             "[A]\na=\"x\"\n");
    // Must be taken before the manager saves. The old file still exists while its replacement is
    // written, so the two cannot share an inode.
    const ino_t before = inodeOf(optionsFile());
    auto b = component("B", "mail");
    {
        ParamManager manager;
        // Both ways of marking a secret are covered: the password type, and a plain string with
        // the secure behaviour. Neither new value may reach the file, and the old clear-text
        // entries must disappear as well.
        load(manager, b.get(), R"(<settings><setting id="port" type="integer"/>
            <setting id="admin_pw" type="password"/>
            <setting id="key" type="string" behaviour="secure"/></settings>)");
        ASSERT_TRUE(find(manager, "port")->setValue("8080"));
        ASSERT_TRUE(find(manager, "admin_pw")->setValue("s3cret-pw"));
        ASSERT_TRUE(find(manager, "key")->setValue("k2"));
    }
    // This run's values first, then the old entries it did not write; the
    // old entries of its secrets are gone, the other sections kept whole.
    EXPECT_EQ(readFile(optionsFile()), "[A]\na=\"x\"\n\n\n\n"
                                       "[B]\nport=\"8080\"\nold=\"1\"\n\n\n\n"
                                       "[p0]\nkeep=\"0\"\n\n\n\n");
    EXPECT_NE(inodeOf(optionsFile()), before);
}

TEST_F(ParamValues, LinesTheOldFileCannotUseAreDroppedAndTheRestIsKept)
{
    sh("mkdir -p " + (home / ".morvane"));
    // "broken line" has no equals sign and "[cut" has no closing bracket. The bad header still
    // ends section p2, so "lost" is dropped with it instead of being added to p2. The kept values
    // come back quoted.
    writeFile(optionsFile(), "[p0]\nkeep=1\nbroken line\n[p2]\nother=2\n[cut\nlost=3\n");
    auto p1 = component("p1", "mail");
    // Placed before the manager's block so that it also catches what is logged while the manager
    // is destroyed.
    LogCapture log(1);
    {
        ParamManager manager;
        load(manager, p1.get(), R"(<settings><setting id="port" type="integer"/></settings>)");
        ASSERT_TRUE(find(manager, "port")->setValue("1"));
    }
    // The options warned about those lines when they read the file.
    EXPECT_EQ(log.text().find("Warning"), std::string::npos) << log.text();
    EXPECT_EQ(readFile(optionsFile()),
              "[p0]\nkeep=\"1\"\n\n\n\n[p1]\nport=\"1\"\n\n\n\n[p2]\nother=\"2\"\n\n\n\n");
}

TEST_F(ParamValues, IdsTheReaderCannotReadBackAreNotSaved)
{
    auto p1 = component("p1", "mail");
    LogCapture log(1);
    {
        ParamManager manager;
        // One id contains a hyphen and the other starts with a digit. Both work as parameters
        // during the run and are left out only when the values are saved.
        load(manager, p1.get(), R"(<settings><setting id="max-conn" type="integer"/>
                                   <setting id="9lives" type="integer"/></settings>)");
        ASSERT_TRUE(find(manager, "max-conn")->setValue("5"));
        ASSERT_TRUE(find(manager, "9lives")->setValue("9"));
    }
    EXPECT_NE(log.text().find("Warning: parameter 'max-conn' of product p1 is not saved: its id cannot be read back "
                              "from options.ini"),
              std::string::npos);
    EXPECT_NE(log.text().find("Warning: parameter '9lives' of product p1"), std::string::npos);
    // With no entry left to save, product p1 does not get a section header either.
    EXPECT_EQ(readFile(optionsFile()), "");
    EXPECT_TRUE(readBack().empty());
}

TEST_F(ParamValues, AHomeWhoseDirectoryIsAFileKeepsNothingAndRaisesNothing)
{
    // A regular file takes the name of the options directory, so the directory can neither be
    // created nor used.
    writeFile(home / ".morvane", "not a directory");
    auto p1 = component("p1", "mail");
    LogCapture log(0);
    {
        ParamManager manager;
        load(manager, p1.get(), R"(<settings><setting id="port" type="integer"/></settings>)");
        find(manager, "port")->setValue("1");
    }
    // Saving runs in the manager's destructor, where an escaping exception would normally end the
    // program, so the failure may show only as this single line.
    EXPECT_EQ(log.text(), "ERROR: path " + (home / ".morvane") + " exists, but it is not directory\n");
    EXPECT_EQ(readFile(home / ".morvane"), "not a directory");
}

TEST_F(ParamValues, OptionValuesReachTheParametersAndRefusalsAreCollected)
{
    auto p1 = component("p1", "mail");
    // Belongs to the same product p1 but is left as installed, so the option "root" finds its
    // parameter and still must not change it.
    auto installed = makeComponent(makeBuild("p1"), "base", ZuComponent::MODE_UP2DATE, CS::REQ_LEAVE);
    ParamManager manager;
    load(manager, p1.get(), R"(<settings>
        <setting id="port" type="integer"><error-message>Not a port</error-message></setting>
        <setting id="count" type="integer"/>
        <setting id="pw" type="password" min-length="8"/>
        <setting id="ssl" type="boolean"><setting id="cert" type="string"/></setting>
        <setting id="note" type="static-text"/></settings>)");
    load(manager, installed.get(), R"(<settings><setting id="root" type="string"/></settings>)");
    // "abc" and "x" are not integers and "tiny7" has 5 characters where 8 are required. The
    // section "other" matches no loaded product, so its valid port must not replace the refused
    // one.
    componentSettings::componentOptions = {
        {"p1", {{"port", "abc"}, {"count", "x"}, {"pw", "tiny7"}, {"ssl", "yes"}, {"cert", "c.pem"}, {"root", "/x"}, {"note", "n"}}},
        {"other", {{"port", "1"}}}};

    LogCapture log(3);
    // Refusals do not stop the loading. They are gathered and raised as one error after the
    // remaining options were applied, which is why "ssl" and "cert" hold their values below.
    const error e = testsupport::caughtError([&manager] { manager.loadFromOptions(); });
    testsupport::expectAttributes(e, 2, 1, 1, 1);
    // Taken from the parameter itself, so this test does not depend on the wording of the password
    // reasons.
    const std::string pwMessage = find(manager, "pw")->getFullErrorMessage();
    // Without an error message in the definition and a reason of its kind,
    // the refusal ends at the value.
    EXPECT_EQ(e.text(), "Unable to apply the setting 'port' because of incorrect value ('abc') : Not a port\n"
                        "Unable to apply the setting 'count' because of incorrect value ('x')\n"
                        "Unable to apply the setting 'pw' because of incorrect value ('***') : " +
                            pwMessage + "\n\n");
    // Accepted values are stored, the branch's sub-parameter included.
    EXPECT_EQ(find(manager, "ssl")->getValue(), "true");
    EXPECT_EQ(find(manager, "cert")->getValue(), "c.pem");
    EXPECT_FALSE(find(manager, "root")->isValueSetFlag());
    EXPECT_FALSE(find(manager, "note")->isValueSetFlag());

    const std::string text = log.text();
    EXPECT_NE(text.find("DEBUG: ParamLoader: skip of set read-only option: [p1][root]=/x\n"), std::string::npos);
    EXPECT_NE(text.find("DEBUG: ParamLoader: set component from option: [p1][pw]=***\n"), std::string::npos);
    EXPECT_NE(text.find("DEBUG: ParamLoader: set component from option: [p1][port]=abc\n"), std::string::npos);
    // The password must stay out of the log even at level 3 and even though it was refused.
    EXPECT_EQ(text.find("tiny7"), std::string::npos) << text;
}

TEST_F(ParamValues, AParameterWithoutProductIsAnInternalErrorWhenLoading)
{
    // An empty product name goes unnoticed while the definition is loaded. It matters only when
    // the options are looked up by product.
    auto orphan = component("", "mail");
    ParamManager manager;
    load(manager, orphan.get(), R"(<settings><setting id="port" type="integer"/></settings>)");
    const error e = testsupport::caughtError([&manager] { manager.loadFromOptions(); });
    // The expected text includes a line number, so the expectation has to follow if the reported
    // number changes.
    EXPECT_NE(e.text().find("ParamManager, line 447."), std::string::npos) << e.text();
}

/// Exports of a build whose parameters file is given per test.
class ParamExport : public ParamValues {
protected:
    // The base constructor has already set the private home, so whatever this manager saves later
    // stays inside it.
    ParamExport()
    {
        load(manager, mail.get(), R"(<settings>
            <setting id="admin_pw" type="password" behaviour="secure"/>
            <setting id="db_pw" type="password"/>
            <setting id="port" type="integer"/></settings>)");
        find(manager, "admin_pw")->setValue("s3cret!x");
        find(manager, "db_pw")->setValue("other-pw");
        find(manager, "port")->setValue("25");
    }

    // The order of these members matters. They are destroyed in reverse, so the manager goes
    // first, while the component and build its parameters belong to still exist.
    std::shared_ptr<Build> build = makeBuild("quarn");
    std::unique_ptr<ZuComponent> mail = makeComponent(build, "mail", ZuComponent::MODE_INSTALL, CS::REQ_INSTALL);
    // Held by pointer so that a test can destroy the manager early with reset() and look at what
    // its destructor did. The reference below is invalid after that.
    std::unique_ptr<ParamManager> managerHolder{new ParamManager};
    ParamManager& manager = *managerHolder;
};

TEST_F(ParamExport, SecretsAreExportedPrivatelyNeverKeptAndGoneWithTheManager)
{
    const std::string path = home / "params.txt";
    build->setParametersFile(path);
    {
        // Captures at level 3 so that the DEBUG line about each exported value is checked for
        // masking too.
        LogCapture log(3);
        manager.exportParams();
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
        EXPECT_NE(log.text().find("DEBUG: export to file param admin_pw=***"), std::string::npos);
    }
    // The installation needs the real values, so the secrets are in clear text here. That is why
    // the file must have mode 0600 and be removed afterwards.
    EXPECT_EQ(readFile(path), "admin_pw=\"s3cret!x\"\ndb_pw=\"other-pw\"\nport=\"25\"\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(manager.getExportFiles(), std::vector<std::string>{path});

    // Destroying the manager does two things: it removes the exported file and saves the options.
    // Of the three values only the port is saved, as the other two are secrets.
    managerHolder.reset();
    EXPECT_FALSE(fileops::exists(path));
    EXPECT_EQ(readFile(optionsFile()), "[quarn]\nport=\"25\"\n\n\n\n");
}

TEST_F(ParamExport, RefusedPathsAreLoggedAndNeitherWrittenNorRemoved)
{
    // Sets up a directory, and a link to a regular file whose content would reveal whether the
    // export followed the link.
    sh("mkdir " + (home / "dir") + " && echo target > " + (home / "target") + " && ln -s " + (home / "target") +
       " " + (home / "link"));
    struct Case {
        std::string path;
        std::string line;
    };
    // The path with ".." is refused for its form, although it would lead to a place inside the
    // home. An empty path counts as no export wanted and gives a warning instead of an error.
    const Case cases[] = {
        {home / "dir", "ERROR: can't rewrite non-regular file " + (home / "dir")},
        {home / "link", "ERROR: can't rewrite non-regular file " + (home / "link")},
        {"relative/params", "ERROR: unsafe parameters file path relative/params"},
        {home / "dir/../escape", "ERROR: unsafe parameters file path " + (home / "dir/../escape")},
        {home / "missing/params", "ERROR: Unable to create the file " + (home / "missing/params")},
        {"", "Warning: the build of product quarn defines no parameters file; its parameter values are not exported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        build->setParametersFile(c.path);
        // A new capture per case, so the comparison proves that the refusal logs exactly this one
        // line.
        LogCapture log(1);
        manager.exportParams();
        EXPECT_EQ(log.text(), c.line + "\n");
        EXPECT_TRUE(manager.getExportFiles().empty());
    }
    // The destructor removes what was recorded as exported. Nothing was recorded, so the
    // directory, the link and its target must all survive.
    managerHolder.reset();
    EXPECT_TRUE(fileops::is_directory(home / "dir"));
    EXPECT_EQ(readFile(home / "target"), "target\n");
    EXPECT_EQ(readFile(home / "link"), "target\n");
    EXPECT_FALSE(fileops::exists(home / "escape"));
}

TEST_F(ParamExport, AFileReplacedAfterTheExportIsLeftAlone)
{
    const std::string path = home / "params.txt";
    // Unlike a directory or a link, an existing regular file may be replaced, with a warning.
    writeFile(path, "stale\n");
    build->setParametersFile(path);
    {
        LogCapture log(1);
        manager.exportParams();
        EXPECT_EQ(log.text(), "Warning: replacing existing parameters file " + path + "\n");
    }
    // The rename puts a different file under the exported name. Writing into the existing file
    // would keep its inode and would not test the check for a replacement.
    sh("echo foreign > " + path + ".new && mv " + path + ".new " + path);
    LogCapture log(1);
    // The removal is attempted here, so the capture above has to exist already. The warning
    // replaces the deletion, and the foreign content stays.
    managerHolder.reset();
    EXPECT_NE(log.text().find("Warning: parameters file " + path + " was replaced by another file, not removed"),
              std::string::npos);
    EXPECT_EQ(readFile(path), "foreign\n");
}

}  // namespace
