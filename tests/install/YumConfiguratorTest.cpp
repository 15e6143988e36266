// The yum configurator in the sandbox: the repository files and the
// installation script it writes, key import into the box's rpm database,
// commit and rollback, refused input, write failures and the check.

#include "common/Log.h"
#include "common/error.h"
#include "install/InstallSettings.h"
#include "install/YumConfigurator.h"
#include "install/YumFixture.h"
#include "install/YumInstallScript.h"
#include "packages/SourceQuarn.h"
#include "support/AptRepository.h"
#include "support/LogCapture.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

using namespace testsupport;
using yumtest::yumProduct;

namespace {

using yumtest::repoDir;
using yumtest::temporaryFile;
// The file opens with an empty line, since the text begins with a line break. The tests compare
// whole files, so this text must match the written one byte for byte.
const std::string header =
    "\n## This is a temporary yum configuration file added by Quarn Installer.\n"
    "## It specifies sources of products' packages for yum.\n";

// CDATA lets the key go into the product XML as it is, line breaks included.
std::string keyElement(const std::string& key)
{
    return "<gpg_public_key><![CDATA[" + key + "]]></gpg_public_key>";
}

/// The golden file of the test data with the tree's directory put in.
std::string golden(const std::string& name, const std::string& treeDir)
{
    std::string text = readFile(std::string(MORVANE_TEST_DIR) + "/install/data/yum/" + name);
    // The search starts from the beginning after each replacement, so the loop ends only while
    // treeDir does not itself contain the placeholder. 5 is the length of "@DIR@".
    for (std::string::size_type at; (at = text.find("@DIR@")) != std::string::npos;) {
        text.replace(at, 5, treeDir);
    }
    return text;
}

// Names come one per line, with dot files but without "." and "..". The expected lists rely on
// byte order, in which "P.repo" sorts before "morvane-sources.repo".
std::string repoFiles()
{
    return sh("ls -A " + repoDir).out;
}

class YumConfiguration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so outside the sandbox no
        // test gets to the real /etc/yum.repos.d or the rpm database.
        ASSERT_TRUE(insideSandbox());
        yumtest::installStandIns();
        // The setting is global to the process. It is reset here and in TearDown, so that a test
        // that sets it and then fails does not change the next one.
        installSettings::skipGpgCheck = false;
    }
    void TearDown() override { installSettings::skipGpgCheck = false; }

    /// Loads the tree of the products and makes its configurator.
    void load(const std::vector<enginetest::ProductSpec>& products)
    {
        tree = std::make_unique<enginetest::Tree>(products, std::vector<std::string>(), yumtest::centos7());
        tree->load();
        // The configurator gets plain pointers into the tree, so it can be used only as long as
        // the tree it was made from.
        configurator = std::make_unique<YumConfigurator>("", tree->sources.get(), &tree->repository);
    }

    // Members are destroyed in reverse order of declaration: with the tree declared first, the
    // configurator goes before the sources and the repository it points to.
    std::unique_ptr<enginetest::Tree> tree;
    std::unique_ptr<YumConfigurator> configurator;
};

TEST_F(YumConfiguration, OneSourceGivesTheTemporaryFileTheScriptAndTheKey)
{
    // The rpm database starts empty, so the key query at the end can list only what this
    // configuration imported.
    sh("rm -rf \"$(rpm --eval %_dbpath)\" && rpm --initdb");
    apt::SigningKey key("Quarn Release Team <release@quarn.invalid>");
    load({yumProduct("P", "gpgcheck=\"yes\"", keyElement(key.publicKey()))});
    configurator->configureSystem();

    // The id and the name are made of the release and the directory: R1 and dist give "R1-dist"
    // and "R1 dist". The repository is written with enabled=0, so yum uses it only when a command
    // names it, and gpgcheck="yes" becomes gpgcheck=1 because a key is present.
    EXPECT_EQ(readFile(temporaryFile), header + "[R1-dist]\nname=R1 dist\nbaseurl=file://" + tree->dir.path() +
                                           "/P/R1/dist/\nenabled=0\ngpgcheck=1\n\n");
    EXPECT_EQ(repoFiles(), "morvane-sources.repo\n");
    EXPECT_EQ(configurator->temporaryRepoIds(), std::set<std::string>{"R1-dist"});

    const std::string script = readFile(YumConfigurator::scriptPath);
    EXPECT_EQ(script, yumInstallScript());
    EXPECT_EQ(script.substr(0, script.find('\n')), "#!/usr/bin/python -Estt");
    struct stat st;
    ASSERT_EQ(::stat(YumConfigurator::scriptPath, &st), 0);
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits, so 0700 means the owner alone may read, write or run the script.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_EQ(sh("rpm -qa 'gpg-pubkey*' --queryformat '%{Summary}\\n'").out,
              "Quarn Release Team <release@quarn.invalid> public key\n");
}

TEST_F(YumConfiguration, SourcesOfEveryKindGoToTheirFiles)
{
    apt::SigningKey key("Quarn Release Team <release@quarn.invalid>");
    // P: its own directory, updates, a persistent thirdparty directory and
    // extras with a yum id and name of their own; Q: its own directory,
    // whose default id P already took, and a persistent thirdparty directory.
    const std::string sections = "<updates updates_dir=\"up\"/><thirdparty thirdparty_dir=\"tp\" "
                                 "persistent_repo=\"true\"/><extras extras_dir=\"ex\" yum_repo_id=\"p-extras\" "
                                 "yum_repo_name=\"P extras\"/>";
    // Both products use the release R1, so each of them would by default call its own directory
    // "R1-dist".
    load({yumProduct("P", "gpgcheck=\"yes\"", sections + keyElement(key.publicKey())),
          yumProduct("Q", "", "<thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\"/>")});
    configurator->configureSystem();

    EXPECT_EQ(readFile(temporaryFile), golden("morvane-sources.repo", tree->dir.path()));
    EXPECT_EQ(readFile(repoDir + "P.repo"), golden("P.repo", tree->dir.path()));
    EXPECT_EQ(readFile(repoDir + "Q.repo"), golden("Q.repo", tree->dir.path()));
    // Neither P.repo nor Q.repo existed before, so no .zu_back copy may appear beside them.
    EXPECT_EQ(repoFiles(), "P.repo\nQ.repo\nmorvane-sources.repo\n");
    // Only two ids are temporary. The thirdparty directories are persistent and stay out of the
    // set, and neither the updates directory nor Q's own directory adds an id.
    EXPECT_EQ(configurator->temporaryRepoIds(), (std::set<std::string>{"R1-dist", "p-extras"}));
}

TEST_F(YumConfiguration, GpgcheckIsOffEverywhereWithoutKeysOrWhenSkipped)
{
    struct Case {
        const char* what;
        bool skip;
        bool withKey;
        bool warned;
    };
    // Both cases ask for gpgcheck="yes" and must still get 0. With the check skipped this happens
    // silently although a key exists; without a key it is the configurator that turns the check
    // off, and it has to warn.
    for (const Case& c : {Case{"skipped", true, true, false}, Case{"no key", false, false, true}}) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole loop, so each case clears the keys and the repository
        // files of the one before.
        sh("rm -rf \"$(rpm --eval %_dbpath)\" && rpm --initdb && rm -f " + repoDir + "*");
        installSettings::skipGpgCheck = c.skip;
        std::unique_ptr<apt::SigningKey> key;
        if (c.withKey) {
            key = std::make_unique<apt::SigningKey>("Quarn Release Team <release@quarn.invalid>");
        }
        load({yumProduct("P", "gpgcheck=\"yes\"",
                         "<thirdparty thirdparty_dir=\"tp\" persistent_repo=\"true\"/>" +
                             (key ? keyElement(key->publicKey()) : std::string()))});
        LogCapture log(3);
        configurator->configureSystem();
        // The temporary and the persistent file are searched as one text, so a single gpgcheck=1
        // in either fails the case.
        const std::string files = readFile(temporaryFile) + readFile(repoDir + "P.repo");
        EXPECT_NE(files.find("gpgcheck=0"), std::string::npos) << files;
        EXPECT_EQ(files.find("gpgcheck=1"), std::string::npos) << files;
        // Comparing with c.warned checks both directions: the warning must be there without a key
        // and must be absent when the check was skipped.
        EXPECT_EQ(log.text().find("Warning: gpg public key was not found in any of product sources so gpgcheck "
                                  "will be disabled for all product repositories") != std::string::npos,
                  c.warned)
            << log.text();
        // In the skipped case the product does carry a key, and it must not be imported either.
        EXPECT_EQ(sh("rpm -qa 'gpg-pubkey*'").out, "");
    }
}

TEST_F(YumConfiguration, RollbackRestoresAndCommitKeepsThePersistentFiles)
{
    const auto persistentProduct = yumProduct("P", "persistent_repo=\"true\"");
    const std::string backup = repoDir + "P.repo.zu_back";

    // A file that existed: rollback puts it back, a second finish leaves it.
    writeFile(repoDir + "P.repo", "[old]\nname=old\n");
    load({persistentProduct});
    configurator->configureSystem();
    EXPECT_NE(readFile(repoDir + "P.repo").find("enabled=1\n"), std::string::npos);
    // The administrator's content moves to the .zu_back file before the new P.repo is written; it
    // is what rollback restores from.
    EXPECT_EQ(readFile(backup), "[old]\nname=old\n");
    configurator->rollback();
    EXPECT_EQ(readFile(repoDir + "P.repo"), "[old]\nname=old\n");
    // The rollback has already used the backup. Were finish to undo P.repo again, it would find no
    // backup and could take the restored file for one the run had created.
    configurator->finish();
    EXPECT_EQ(readFile(repoDir + "P.repo"), "[old]\nname=old\n");
    // Rollback and finish deal with the persistent files only. The temporary file stays until
    // removeTemporaryFiles, which the end of this test calls.
    EXPECT_EQ(repoFiles(), "P.repo\nmorvane-sources.repo\n");

    // A new file: rollback removes it.
    sh("rm -f " + repoDir + "*");
    load({persistentProduct});
    configurator->configureSystem();
    // Without setCommitChanges, finish undoes the changes just as rollback does.
    configurator->finish();
    EXPECT_EQ(repoFiles(), "morvane-sources.repo\n");

    // Commit drops the backup and keeps the new file, also over a second finish.
    writeFile(repoDir + "P.repo", "[old]\n");
    load({persistentProduct});
    configurator->configureSystem();
    // The content is taken before the commit, so the later comparison shows that two finishes left
    // the file as it was written.
    const std::string written = readFile(repoDir + "P.repo");
    configurator->setCommitChanges();
    configurator->finish();
    configurator->finish();
    EXPECT_EQ(readFile(repoDir + "P.repo"), written);
    EXPECT_EQ(repoFiles(), "P.repo\nmorvane-sources.repo\n");
    configurator->removeTemporaryFiles();
    EXPECT_EQ(repoFiles(), "P.repo\n");
}

// The three files cover the cases a rollback over two passes must tell apart: P.repo is new in the
// first pass, Q.repo existed and is replaced in the second, and S.repo is new in the second.
TEST_F(YumConfiguration, RollbackAlsoUndoesFilesALaterPassWroteFirst)
{
    writeFile(repoDir + "Q.repo", "[old-q]\n");
    load({yumProduct("P", "persistent_repo=\"true\""), yumProduct("Q", "persistent_repo=\"true\""),
          yumProduct("S", "persistent_repo=\"true\"")});
    // The first pass sees P only; Q and S join before the second.
    std::vector<std::shared_ptr<SourceBuild>> later;
    // The builds are collected first and dropped in a loop of their own, since dropping sources
    // changes the list being walked here. The shared pointers in "later" also keep the builds
    // alive until they are added again.
    for (const std::shared_ptr<Source>& source : tree->sources->getSources()) {
        const auto* quarn = dynamic_cast<const SourceQuarn*>(source.get());
        if (quarn != nullptr && quarn->getLocation().find("/P/") == std::string::npos) {
            later.push_back(quarn->getBuild().lock());
        }
    }
    for (const auto& build : later) {
        tree->sources->dropSources(build);
    }
    configurator->configureSystem();
    // Q.repo is still the old file here: its product was not among the sources, so it was neither
    // replaced nor backed up.
    EXPECT_EQ(repoFiles(), "P.repo\nQ.repo\nmorvane-sources.repo\n");
    for (const auto& build : later) {
        tree->sources->addBuildSources(*tree->fetcher, build);
    }
    configurator->configureSources();
    // P.repo gets no backup although it existed before this pass, because the run wrote it itself.
    // With a backup, rollback would bring it back instead of removing it.
    EXPECT_EQ(repoFiles(), "P.repo\nQ.repo\nQ.repo.zu_back\nS.repo\nmorvane-sources.repo\n");

    configurator->rollback();
    EXPECT_EQ(repoFiles(), "Q.repo\nmorvane-sources.repo\n");
    EXPECT_EQ(readFile(repoDir + "Q.repo"), "[old-q]\n");
}

TEST_F(YumConfiguration, BadValuesAreRefusedBeforeAnyFileIsWritten)
{
    struct Case {
        const char* what;
        enginetest::ProductSpec product;
        std::string expected;
    };
    // "&#10;" is the XML reference for a line break and reaches the attribute's value as a real
    // one. Written as it is, "tp\ngpgcheck=0" would add a setting line of its own to the
    // repository file; the message shows the break as \x0A.
    const Case cases[] = {
        {"product id with a slash", yumProduct("a/b", "persistent_repo=\"true\""),
         "1113 Invalid product id for a yum repository file: 'a/b'\n"},
        {"line break in a location", yumProduct("P", "", "<thirdparty thirdparty_dir=\"tp&#10;gpgcheck=0\"/>"),
         "1113 Invalid character in a repository value: file://@DIR@/P/R1/tp\\x0Agpgcheck=0/\n"},
        {"line break in a name", yumProduct("P", "yum_repo_name=\"P&#10;enabled=1\""),
         "1113 Invalid character in a repository value: P\\x0Aenabled=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script's directory goes too, so that the check for a missing script at the end
        // speaks of this case alone.
        sh("rm -rf " + repoDir + "* /usr/local/hvd");
        load({c.product});
        std::string expected = c.expected;
        if (expected.find("@DIR@") != std::string::npos) {
            // The tree's directory is known only after load, so the placeholder is filled in here
            // and not in the table.
            expected.replace(expected.find("@DIR@"), 5, tree->dir.path());
        }
        EXPECT_EQ(errorOf([&] { configurator->configureSystem(); }), expected);
        EXPECT_EQ(repoFiles(), "");
        EXPECT_NE(sh(std::string("test -e ") + YumConfigurator::scriptPath).exitCode, 0);
    }
}

TEST_F(YumConfiguration, UnwritableFilesFailTheConfigurationAndLeaveTheOldOnes)
{
    load({yumProduct("P", "")});
    // A read-only mount makes the write fail for root as well, whom permission bits would not
    // stop.
    testsupport::Mounted readOnlyRepos = testsupport::Mounted::readOnly(repoDir);
    ASSERT_TRUE(readOnlyRepos.ok()) << readOnlyRepos.failure();
    EXPECT_EQ(errorOf([&] { configurator->configureSystem(); }),
              "4112 Can't write /etc/yum.repos.d/morvane-sources.repo: Read-only file system\n");
    EXPECT_EQ(repoFiles(), "");
    // The mount has to go before the next part, where the repository files must be written and
    // only the script must fail.
    EXPECT_TRUE(readOnlyRepos.unmount()) << readOnlyRepos.failure();

    // An older script that cannot be replaced is never left to be run.
    sh("mkdir -p /usr/local/hvd/bin && printf '#!/bin/sh\\necho stale\\n' > /usr/local/hvd/bin/yum_install");
    testsupport::Mounted readOnlyScripts = testsupport::Mounted::readOnly("/usr/local/hvd/bin");
    ASSERT_TRUE(readOnlyScripts.ok()) << readOnlyScripts.failure();
    load({yumProduct("P", "")});
    EXPECT_EQ(errorOf([&] { configurator->configureSystem(); }),
              "4112 Can't write /usr/local/hvd/bin/yum_install: Read-only file system\n");
    // The failed write must not have emptied or cut the old script.
    EXPECT_EQ(readFile(YumConfigurator::scriptPath), "#!/bin/sh\necho stale\n");
    EXPECT_TRUE(readOnlyScripts.unmount()) << readOnlyScripts.failure();
    // The repository files written before are still the run's to remove.
    configurator->removeTemporaryFiles();
    configurator->finish();
    EXPECT_EQ(repoFiles(), "");
}

TEST_F(YumConfiguration, CheckAnswersHowTheScriptEnded)
{
    struct Case {
        const char* exit;
        const char* errorOutput;
        std::string answer;
    };
    const Case cases[] = {
        {"0", "", ""},
        {"0", "a warning of yum\n", "a warning of yum\n"},
        {"2", "ignored\n", "There are no enabled Yum repositories. Installation is not possible."},
        {"1", "Traceback\n",
         "Failed to check system configuration - Yum utility finished with errors. Installation may fail.\n"
         "Traceback\n"},
        {"kill", "",
         "Failed to check system configuration - Yum utility was terminated by signal 9.\n"},
    };
    load({yumProduct("P", "")});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.exit) + " " + c.errorOutput);
        yumtest::setState("check-exit", c.exit);
        yumtest::setState("check-stderr", c.errorOutput);
        // A configurator keeps its answer, so each case needs a new one; the tree can be shared.
        YumConfigurator fresh("", tree->sources.get(), &tree->repository);
        fresh.configureSystem();
        EXPECT_EQ(fresh.checkConfiguration(), c.answer);
        yumtest::setState("check-exit", "1");
        EXPECT_EQ(fresh.checkConfiguration(), c.answer);
    }
    const auto calls = yumtest::calls("python-argv");
    ASSERT_FALSE(calls.empty());
    // The check runs the script with the log file alone, without the -s of the list query. The
    // interpreter's flags and the script path come first in the recorded list.
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"-Estt", YumConfigurator::scriptPath, "-l", Log::fileName()}));
}

TEST_F(YumConfiguration, YumMustBeInstalled)
{
    LogCapture log(2);
    // This check needs neither sources nor a repository, so null pointers will do.
    YumConfigurator present("", nullptr, nullptr);
    EXPECT_EQ(errorOf([&] { present.checkYumPresent(); }), "no error");
    EXPECT_NE(log.text().find("Notice: seems yum is ready to use."), std::string::npos);

    sh("rm /usr/bin/yum");
    const error missing = caughtError([&] { present.checkYumPresent(); });
    EXPECT_EQ(missing.text(), "The Yum utility is not installed in your system.\n");
    expectAttributes(missing, 4, 1, 1, 2);
}

}  // namespace
