// The web wizard's self-signed certificate in the sandbox's /root: its file,
// its contents, its reuse and its failures.

#include "webui/WebCertificate.h"

#include "common/error.h"
#include "messages/MessageFormat.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using testsupport::sh;

namespace {

const std::string directory = "/root/.morvane";
const std::string pemPath = directory + "/morvane.pem";

std::string certificateText(const std::string& path)
{
    testsupport::RunResult r = testsupport::run({"openssl", "x509", "-noout", "-text", "-in", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

std::string serialOf(const std::string& path)
{
    return testsupport::run({"openssl", "x509", "-noout", "-serial", "-in", path}).out;
}

class WebCertificateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        sh("rm -rf " + directory);
    }
    void TearDown() override
    {
        sh("rm -rf " + directory);
    }
};

TEST_F(WebCertificateTest, FirstCallWritesAKeyAndA365DayCertificateReadableByRootOnly)
{
    mode_t saved = umask(022);
    std::string path = WebCertificate::makeWhenMissing();
    umask(saved);
    EXPECT_EQ(path, pemPath);
    struct stat st;
    ASSERT_EQ(stat(pemPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    std::string pem = testsupport::readFile(pemPath);
    EXPECT_EQ(pem.find("-----BEGIN PRIVATE KEY-----\n"), 0u) << pem;
    EXPECT_NE(pem.find("-----END PRIVATE KEY-----\n-----BEGIN CERTIFICATE-----\n"), std::string::npos);
    EXPECT_EQ(pem.substr(pem.size() - 26), "-----END CERTIFICATE-----\n");

    std::string text = certificateText(pemPath);
    for (const char* expected : {"Version: 3 (0x2)", "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)",
                                 "Signature Algorithm: sha256WithRSAEncryption"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    std::smatch subject;
    ASSERT_TRUE(std::regex_search(text, subject, std::regex("Subject: (.*)\n"))) << text;
    EXPECT_TRUE(std::regex_match(subject[1].str(), std::regex("C = ZZ, L = Unknown, O = Quarn Installer, CN = ([^,]+), "
                                                              "emailAddress = root@\\1")))
        << subject[1];
    std::smatch issuer;
    ASSERT_TRUE(std::regex_search(text, issuer, std::regex("Issuer: (.*)\n")));
    EXPECT_EQ(issuer[1], subject[1]);
    // Valid for exactly 31,536,000 seconds from now.
    testsupport::RunResult dates =
        sh("start=$(date -d \"$(openssl x509 -noout -startdate -in " + pemPath +
           " | cut -d= -f2)\" +%s); end=$(date -d \"$(openssl x509 -noout -enddate -in " + pemPath +
           " | cut -d= -f2)\" +%s); echo $((end - start)) $(( $(date +%s) - start ))");
    std::istringstream in(dates.out);
    long length = 0, age = -1;
    in >> length >> age;
    EXPECT_EQ(length, 31536000);
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 600);
    // The key belongs to the certificate.
    EXPECT_EQ(sh("openssl x509 -noout -pubkey -in " + pemPath + " | sha256sum").out,
              sh("openssl pkey -pubout -in " + pemPath + " | sha256sum").out);
}

TEST_F(WebCertificateTest, AnExistingFileIsUsedAsItIsAndANewOneHasAnotherSerial)
{
    WebCertificate::makeWhenMissing();
    std::string bytes = testsupport::readFile(pemPath);
    std::string serial = serialOf(pemPath);
    struct stat before;
    ASSERT_EQ(stat(pemPath.c_str(), &before), 0);
    sleep(1);
    EXPECT_EQ(WebCertificate::makeWhenMissing(), pemPath);
    struct stat after;
    ASSERT_EQ(stat(pemPath.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(testsupport::readFile(pemPath), bytes);

    // Whatever the file holds, it is used.
    testsupport::writeFile(pemPath, "not a certificate\n");
    EXPECT_EQ(WebCertificate::makeWhenMissing(), pemPath);
    EXPECT_EQ(testsupport::readFile(pemPath), "not a certificate\n");

    // Made again in the same second, the serial differs.
    std::set<std::string> serials{serial};
    for (int i = 0; i < 2; ++i) {
        unlink(pemPath.c_str());
        WebCertificate::makeWhenMissing();
        serials.insert(serialOf(pemPath));
    }
    EXPECT_EQ(serials.size(), 3u);
    for (const std::string& s : serials) {
        EXPECT_TRUE(std::regex_match(s, std::regex("serial=[0-9A-F]{2,16}\n"))) << s;
    }
}

TEST_F(WebCertificateTest, FailuresRaiseTheirErrorAndLeaveNoFile)
{
    // The disk fills while the file is written.
    testsupport::Mounted full = testsupport::Mounted::tmpfs(directory, "size=4k");
    ASSERT_TRUE(full.ok()) << full.failure();
    ASSERT_EQ(sh("head -c 4096 /dev/zero > " + directory + "/filler").exitCode, 0);
    error e = testsupport::caughtError([] { WebCertificate::makeWhenMissing(); });
    EXPECT_EQ(e.text(), formatMessage("err_filewrite2", {pemPath, "private key"}) + "\n");
    testsupport::expectAttributes(e, 4, 2, 1, 2);
    EXPECT_FALSE(testsupport::run({"test", "-e", pemPath}).exitCode == 0);
    // With room again, the next call makes it.
    sh("rm -f " + directory + "/filler");
    WebCertificate::makeWhenMissing();
    EXPECT_EQ(testsupport::run({"openssl", "x509", "-noout", "-in", pemPath}).exitCode, 0);
    EXPECT_TRUE(full.unmount()) << full.failure();

    // The directory cannot be made.
    sh("rm -rf " + directory);
    testsupport::Mounted readOnlyRoot = testsupport::Mounted::tmpfs("/root", "ro");
    ASSERT_TRUE(readOnlyRoot.ok()) << readOnlyRoot.failure();
    e = testsupport::caughtError([] { WebCertificate::makeWhenMissing(); });
    EXPECT_EQ(e.text(), formatMessage("err_mkdir", {directory, "Read-only file system"}) + "\n");
    testsupport::expectAttributes(e, 4, 1, 1, 2);
    EXPECT_TRUE(readOnlyRoot.unmount()) << readOnlyRoot.failure();

    // The directory's name is taken by a file.
    testsupport::writeFile(directory, "x");
    e = testsupport::caughtError([] { WebCertificate::makeWhenMissing(); });
    EXPECT_EQ(e.text(), formatMessage("err_file_create", {pemPath}) + "\n");
    EXPECT_EQ(testsupport::readFile(directory), "x");
    unlink(directory.c_str());
}

TEST_F(WebCertificateTest, TheTestDaemonServesTheCertificateOfTheFile)
{
    WebCertificate::makeWhenMissing();
    testsupport::TempDir dir;
    testsupport::Background server({HTTPD_TESTD, dir / "ports", "-ports", "0s", "-ssl_cert", pemPath});
    ASSERT_TRUE(testsupport::waitForFile(dir / "ports", 60)) << server.err();
    std::string port = testsupport::readFile(dir / "ports");
    port = port.substr(0, port.find_first_not_of("0123456789"));
    std::string served = sh("openssl s_client -connect 127.0.0.1:" + port +
                            " </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256")
                             .out;
    EXPECT_NE(served, "");
    EXPECT_EQ(served, sh("openssl x509 -noout -fingerprint -sha256 -in " + pemPath).out);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
