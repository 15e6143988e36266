// Importing the product repositories' signing keys into apt and rpm, in the sandbox.

#include "common/Opsys.h"
#include "install/GpgKeyManager.h"
#include "support/AptRepository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace testsupport;

namespace {

std::string keyFilesLeft()
{
    return sh("ls /tmp | grep '^gpg.public.key.' || true").out;
}

std::string hostKeyrings()
{
    return sh("cat /etc/apt/trusted.gpg /etc/apt/trusted.gpg.d/* 2>/dev/null | md5sum").out;
}

/// Asks for a key manager on a system of neither family and exits with the
/// error written to standard error.
[[noreturn]] void unsupportedSystemExit()
{
    opsysOverrides = OpsysOverrides{"Linux", "Gentoo", "2.15", "x86_64", ""};
    std::fprintf(stderr, "%s\n", errorOf([] { createGpgKeyManager(); }).c_str());
    std::exit(0);
}

}  // namespace

TEST(SigningKeys, AptKeyLandsInAptsKeyringAndTheKeyFileGoes)
{
    ASSERT_TRUE(insideSandbox());
    apt::SigningKey key("Quarn Test Repository <repository@quarn.invalid>");
    AptGpgKeyManager().importKey(key.publicKey());
    EXPECT_NE(sh("apt-key list 2>/dev/null").out.find("Quarn Test Repository <repository@quarn.invalid>"),
              std::string::npos);
    EXPECT_EQ(keyFilesLeft(), "");
}

TEST(SigningKeys, RejectedKeyIsNamedAndTheRunGoesOn)
{
    ASSERT_TRUE(insideSandbox());
    const std::string before = hostKeyrings();
    LogCapture log(1);
    EXPECT_EQ(errorOf([] { AptGpgKeyManager().importKey("not a key"); }), "no error");
    EXPECT_NE(log.text().find("Warning: signing key import failed (rc = "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("/usr/bin/apt-key add /tmp/gpg.public.key."), std::string::npos);
    EXPECT_EQ(keyFilesLeft(), "");
    EXPECT_EQ(hostKeyrings(), before);
}

TEST(SigningKeys, RpmKeepsOnlyTheLastProductKeyAndForeignKeys)
{
    ASSERT_TRUE(insideSandbox());
    sh("rm -rf \"$(rpm --eval %_dbpath)\" && rpm --initdb");
    apt::SigningKey first("Quarn Packaging Team <packaging@quarn.invalid>");
    apt::SigningKey second("Quarn Release Team <release@quarn.invalid>");
    apt::SigningKey foreign("Other Vendor <keys@other.invalid>");
    writeFile("/tmp/foreign.asc", foreign.publicKey());
    ASSERT_EQ(sh("rpm --import /tmp/foreign.asc").exitCode, 0);

    YumGpgKeyManager keys;
    keys.importKey(first.publicKey());
    keys.importKey(second.publicKey());

    const std::string installed =
        sh("rpm -qa 'gpg-pubkey*' --queryformat '%{Summary}\\n' | sort").out;
    EXPECT_EQ(installed, "Other Vendor <keys@other.invalid> public key\n"
                         "Quarn Release Team <release@quarn.invalid> public key\n");
    EXPECT_EQ(keyFilesLeft(), "");
}

TEST(SigningKeys, OtherSystemsHaveNoKeyManager)
{
    // The detected system is fixed at its first use in a process, so the
    // check runs in a fresh copy of this test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unsupportedSystemExit(), ::testing::ExitedWithCode(0),
                "1113 GpgKeyManager is not implemented for current OS");
}
