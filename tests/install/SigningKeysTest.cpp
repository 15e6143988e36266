// Importing the product repositories' signing keys into apt and rpm, in the sandbox.

#include "common/Opsys.h"
#include "common/TextUtils.h"
#include "install/GpgKeyManager.h"
#include "support/AptRepository.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

/// What apt reads of its keyrings after an "apt-key add": each keyring's
/// name, mode and the user ids of its keys in order, one line each.
std::string aptKeyrings()
{
    return sh("for f in /etc/apt/trusted.gpg /etc/apt/trusted.gpg~ /etc/apt/trusted.gpg.d/*; do [ -e \"$f\" ] || continue; "
              "printf '%s %s ' \"$f\" \"$(stat -c %a \"$f\")\"; "
              "gpg --homedir /tmp/list-home --no-default-keyring --keyring \"$f\" --with-colons --list-keys 2>/dev/null "
              "| awk -F: '$1 == \"uid\" {print $10}' | sort | tr '\\n' ';'; echo; done")
        .out;
}

TEST(SigningKeys, TheBoxsAptKeyAddLeavesWhatAptKeyLeaves)
{
    // The box runs "apt-key add" with one gpg (tests/sandbox/apt-key-add);
    // apt-key itself is what NSBOX_REAL_APT_KEY selects. Both follow the
    // same steps from the same keyrings.
    ASSERT_TRUE(insideSandbox());
    ASSERT_EQ(sh("mkdir -m 700 /tmp/list-home /tmp/key-home && cd /tmp/key-home && "
                 "g() { gpg --homedir /tmp/key-home --batch --quiet --pinentry-mode loopback --passphrase '' \"$@\"; } && "
                 "g --quick-gen-key 'New <new@quarn.invalid>' ed25519 sign never && g --armor --export >new.asc && "
                 "g --quick-gen-key 'Held <held@quarn.invalid>' ed25519 sign never && "
                 "g --export held@quarn.invalid >held.gpg && "
                 "g --quick-add-uid held@quarn.invalid 'Held Again <again@quarn.invalid>' && "
                 "g --armor --export held@quarn.invalid >held-again.asc && echo 'not a key' >bad.asc")
                  .exitCode,
              0);
    const std::vector<std::string> steps = {
        "apt-key add /tmp/key-home/bad.asc",
        "apt-key add /tmp/key-home/missing.asc",
        "apt-key add /tmp/key-home/new.asc",
        "apt-key add /tmp/key-home/new.asc",
        // A key that a keyring of trusted.gpg.d holds is merged there.
        "cp /tmp/key-home/held.gpg /etc/apt/trusted.gpg.d/held.gpg && apt-key add /tmp/key-home/held-again.asc",
        "apt-key add /tmp/key-home/bad.asc",
    };
    std::string transcripts[2];
    for (int real = 0; real < 2; ++real) {
        sh("rm -f /etc/apt/trusted.gpg /etc/apt/trusted.gpg~ /etc/apt/trusted.gpg.d/*");
        const std::string env = real ? "NSBOX_REAL_APT_KEY=1 " : "";
        for (const std::string& step : steps) {
            const RunResult r = sh(env + "sh -c " + shellQuote(step) + " 2>&1");
            transcripts[real] += "$ " + step + "\n" + r.out + "exit " + std::to_string(r.exitCode) + "\n" +
                                 aptKeyrings();
        }
    }
    EXPECT_EQ(transcripts[0], transcripts[1]);
    EXPECT_NE(transcripts[1].find("/etc/apt/trusted.gpg 644 New <new@quarn.invalid>;\n"), std::string::npos)
        << transcripts[1];
    EXPECT_NE(transcripts[1].find("held.gpg 644 Held <held@quarn.invalid>;Held Again <again@quarn.invalid>;\n"),
              std::string::npos)
        << transcripts[1];
}

TEST(SigningKeys, OtherSystemsHaveNoKeyManager)
{
    // The detected system is fixed at its first use in a process, so the
    // check runs in a fresh copy of this test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unsupportedSystemExit(), ::testing::ExitedWithCode(0),
                "1113 GpgKeyManager is not implemented for current OS");
}
