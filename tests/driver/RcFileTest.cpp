// The rc file and the component options file: the shared line syntax, the
// value parsers, where the files are looked for and what they set. Every
// test runs in its own sandbox, so /root is private to it.
#include "driver/RcFile.h"

#include "common/Opsys.h"
#include "common/error.h"
#include "driver/Options.h"
#include "messages/MessageFormat.h"
#include "messages/Messages.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::LogCapture;
using testsupport::sh;
using testsupport::writeFile;

namespace {

typedef std::vector<std::string> Texts;

std::string rcError(const char* key, const std::string& line)
{
    return formatMessage(key, {line}) + "\n";
}

TEST(ParseRcLine, PairsAndTheirValues)
{
    const struct {
        std::string line;
        std::string name;
        std::string value;
    } cases[] = {
        {"KEY=value", "KEY", "value"},
        {"  \tKEY_2  =   value   # comment", "KEY_2", "value"},
        {"K=\"quoted # kept\"", "K", "quoted # kept"},
        {"K=two   words  ", "K", "two   words"},
        {"K=\"a\\\"b\\\\c\"", "K", "a\"b\\c"},
        {"K=\"joined\"word", "K", "joinedword"},
        {"K=un\"quoted\"", "K", "un\"quoted\""},
        {"K=back\\slash", "K", "back\\slash"},
        {"K=\"\"", "K", ""},
        {"K=value\r", "K", "value"},
        {"K=a#b", "K", "a"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.line);
        std::string name, value;
        ASSERT_TRUE(parseRcLine(in, name, value)) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}

TEST(ParseRcLine, SkipsBlankAndCommentLinesAndStopsAtTheEnd)
{
    std::istringstream in("\n   \n# comment\n  # indented\nA=1\n\nB=2");
    std::string name, value;
    ASSERT_TRUE(parseRcLine(in, name, value));
    EXPECT_EQ(name + "=" + value, "A=1");
    ASSERT_TRUE(parseRcLine(in, name, value));
    EXPECT_EQ(name + "=" + value, "B=2");
    EXPECT_FALSE(parseRcLine(in, name, value));
    EXPECT_EQ(name, "");
    EXPECT_EQ(value, "");

    std::istringstream comments("# only\n\n");
    EXPECT_FALSE(parseRcLine(comments, name, value));
}

TEST(ParseRcLine, Errors)
{
    const struct {
        std::string line;
        std::string text;
        int e_class;
        int support;
    } cases[] = {
        {"1KEY=x", Messages::getMessage("err_rc_param") + "\n", 2, 2},
        {"[section]", Messages::getMessage("err_rc_param") + "\n", 2, 2},
        {"KEY", rcError("err_rc_line", "KEY"), 2, 2},
        {"KEY # c", rcError("err_rc_line", "KEY # c"), 2, 2},
        {"KEY value", rcError("err_rc_eqsign", "KEY value"), 2, 2},
        {"KEY=", rcError("err_rc_value", "KEY="), 2, 2},
        {"KEY =  # c", rcError("err_rc_value", "KEY =  # c"), 2, 2},
        {"KEY=\"open", Messages::getMessage("err_noquote_closed") + "\n", 0, 0},
        {"KEY=\"ends in escape\\", Messages::getMessage("err_noquote_closed") + "\n", 0, 0},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.line);
        std::string name, value;
        try {
            parseRcLine(in, name, value);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const error& e) {
            EXPECT_EQ(e.text(), c.text) << c.line;
            EXPECT_EQ(e.e_class, c.e_class) << c.line;
            EXPECT_EQ(e.repeat, 1) << c.line;
            EXPECT_EQ(e.sysState, 1) << c.line;
            EXPECT_EQ(e.support, c.support) << c.line;
        }
    }
}

TEST(ParseRcLine, SecretsAreNotEchoedInErrors)
{
    auto secret = [](const std::string& name) { return name == "PW"; };
    for (const char* line : {"PW s3cret", "PW # s3cret"}) {
        std::istringstream in(line);
        std::string name, value;
        try {
            parseRcLine(in, name, value, secret);
            ADD_FAILURE() << line;
        } catch (const error& e) {
            EXPECT_EQ(e.text().find("s3cret"), std::string::npos) << e.text();
            EXPECT_NE(e.text().find("PW ***"), std::string::npos) << e.text();
        }
    }
    std::istringstream other("OTHER visible");
    std::string name, value;
    try {
        parseRcLine(other, name, value, secret);
    } catch (const error& e) {
        EXPECT_EQ(e.text(), rcError("err_rc_eqsign", "OTHER visible"));
    }
}

TEST(ValueParsers, BoolAndRetryCount)
{
    EXPECT_TRUE(parseBool("K", "yes"));
    EXPECT_TRUE(parseBool("K", "YES"));
    EXPECT_FALSE(parseBool("K", "no"));
    EXPECT_FALSE(parseBool("K", "NO"));
    for (const char* bad : {"Yes", "true", "1", "", " yes"}) {
        try {
            parseBool("DEBUG", bad);
            ADD_FAILURE() << bad;
        } catch (const error& e) {
            EXPECT_EQ(e.text(), formatMessage("err_bool_val", {bad, "DEBUG"}) + "\n");
        }
    }

    error prepared(error::classUser, error::repeatNoAdvice, error::stateStable, error::supportMaybe);
    prepared << "prepared";
    EXPECT_EQ(parseRetryCount("+5", prepared), 5);
    EXPECT_EQ(parseRetryCount("2147483647", prepared), 2147483647);
    for (const char* bad : {"0", "-3", "4a", " 1", "\"1\"", "", "+", "2147483648"}) {
        try {
            parseRetryCount(bad, prepared);
            ADD_FAILURE() << bad;
        } catch (const error& e) {
            EXPECT_EQ(e.text(), "prepared\n") << bad;
            EXPECT_EQ(e.e_class, 2);
        }
    }
}

/// Options built from an rc file and options.ini written by the test.
class RcFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testsupport::insideSandbox());
        xmlOutput = false;
        noClear = false;
        opsysOverrides = OpsysOverrides();
        for (const char* name : {"WEB_SECRET", "XDG_CONFIG_HOME", "QUARN_INSTALLER_DEBUG"}) {
            ::unsetenv(name);
        }
        sh("rm -rf /root/.morvanerc /root/.config /root/.morvane");
    }

    static std::unique_ptr<Options> build()
    {
        static char prog[] = "morvane";
        static char* argv[] = {prog, nullptr};
        return std::unique_ptr<Options>(new Options(1, argv));
    }

    static std::string failure()
    {
        try {
            build();
        } catch (const error& e) {
            return e.text();
        }
        return "";
    }

    static void rc(const std::string& content) { writeFile("/root/.morvanerc", content); }
    static void ini(const std::string& content)
    {
        sh("mkdir -p /root/.morvane");
        writeFile("/root/.morvane/options.ini", content);
    }
};

TEST_F(RcFileTest, Candidates)
{
    EXPECT_EQ(rcFileCandidates(), (Texts{"/root/.config/.morvanerc", "/root/.morvanerc"}));
    ::setenv("XDG_CONFIG_HOME", "/etc/cfg", 1);
    EXPECT_EQ(rcFileCandidates()[0], "/etc/cfg/.morvanerc");
    ::setenv("XDG_CONFIG_HOME", "rel", 1);
    EXPECT_EQ(rcFileCandidates()[0], "/root/rel/.morvanerc");

    EXPECT_EQ(findRcFile(), "");
    rc("A=1\n");
    EXPECT_EQ(findRcFile(), "/root/.morvanerc");
    sh("mkdir -p /root/rel && echo B=2 > /root/rel/.morvanerc");
    EXPECT_EQ(findRcFile(), "/root/rel/.morvanerc");
    // A directory of that name is no rc file.
    sh("rm /root/rel/.morvanerc && mkdir /root/rel/.morvanerc");
    EXPECT_EQ(findRcFile(), "/root/.morvanerc");
}

TEST_F(RcFileTest, FilesOthersCanChangeAreIgnored)
{
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    writeFile(dir / ".morvanerc", "DEBUG=yes\n");
    EXPECT_TRUE(build()->debug);

    for (const std::string& weaken : {"chmod 777 " + dir.path(), "chmod 755 " + dir.path() + " && chown 65534 " +
                                                                     dir / ".morvanerc",
                                      "chown 0 " + dir / ".morvanerc" + " && chmod 666 " + dir / ".morvanerc"}) {
        ASSERT_EQ(sh(weaken).exitCode, 0) << weaken;
        LogCapture log(0);
        EXPECT_FALSE(build()->debug) << weaken;
        EXPECT_NE(log.text().find("WARNING: Ignoring the configuration file " + dir / ".morvanerc" +
                                  ": it must be owned by root and not writable by group or others."),
                  std::string::npos)
            << log.text();
    }
    // The search goes on with the next candidate.
    rc("DEBUG=yes\n");
    EXPECT_TRUE(build()->debug);
}

TEST_F(RcFileTest, KeysSetTheirOptions)
{
    rc("SOURCE=http://mirror/dist\nUSE_QUARN_UPDATES=no\nTARGET=/t\nPROXY_HOST=p\nPROXY_PORT=81abc\n"
       "PROXY_USER=u\nPROXY_PASSWORD=\"s3 cret\"\nREMOVE_PACKAGES_TREE=yes\nSKIP_EXAMINE=YES\nNOTIFY_EMAIL=a@b\n"
       "CLEAR_SCREEN=no\nTRUNCATE_LOG=yes\nSEPARATE_LOGS=yes\nSTRICT=yes\nDEBUG=yes\nOVERRIDE_OS_NAME=n\n"
       "OVERRIDE_OS_VENDOR=CentOS\nOVERRIDE_OS_VERSION=7.4\nOVERRIDE_OS_ARCH=i686\nOVERRIDE_ENVIRONMENT=kq\n"
       "RELEASE_TIERS_FILTER=testing,beta\nSHOW_HIDDEN_COMPONENTS=yes\nDOWNLOAD_RETRY_COUNT=+7\n"
       "SKIP_GPG_CHECK=yes\nEXT_CATALOG_URL=http://ext/\nSSL_PROTOCOLS=TLSv1.2\nSSL_CIPHERS=HIGH\n");
    auto o = build();
    EXPECT_EQ(o->source.url, "http://mirror/dist/");
    EXPECT_FALSE(o->useUpdates);
    EXPECT_EQ(o->target, "/t");
    EXPECT_EQ(o->proxy.host, "p");
    EXPECT_EQ(o->proxy.port, 81);
    EXPECT_EQ(o->proxy.user, "u");
    EXPECT_EQ(o->proxy.password, "s3 cret");
    EXPECT_TRUE(o->forceRemovePackagesTree && o->skipComponentsCheck && o->truncateLog && o->separateLogs &&
                o->strict && o->debug && o->showHiddenComponents && o->skipGpgCheck);
    EXPECT_EQ(o->notifyEmail, "a@b");
    EXPECT_TRUE(noClear);
    EXPECT_EQ(opsysOverrides.name, "n");
    EXPECT_EQ(opsysOverrides.vendor, "CentOS");
    EXPECT_EQ(opsysOverrides.version, "7.4");
    EXPECT_EQ(opsysOverrides.arch, "i686");
    EXPECT_EQ(opsysOverrides.environment, "kq");
    EXPECT_EQ(o->tierFilter, (Texts{"testing", "beta"}));
    EXPECT_EQ(o->tries, 7);
    EXPECT_EQ(o->extCatalogUrl, "http://ext/");
    EXPECT_EQ(o->sslProtocols, "TLSv1.2");
    EXPECT_EQ(o->sslCiphers, "HIGH");

    rc("PROXY_PORT=none\nRELEASE_TIERS_FILTER=\"\"\nCLEAR_SCREEN=yes\n");
    o = build();
    EXPECT_EQ(o->proxy.port, 0);
    EXPECT_TRUE(o->tierFilter.empty());
    EXPECT_FALSE(noClear);

    for (const char* key : {"SHOW_ALL_RELEASES", "SHOW_ALL_VERSIONS", "DISABLE_RELEASE_TIERS_FILTER"}) {
        rc(std::string(key) + "=yes\n");
        EXPECT_TRUE(build()->tierFilter.empty()) << key;
        rc(std::string(key) + "=no\n");
        EXPECT_EQ(build()->tierFilter.size(), 3u) << key;
    }
}

TEST_F(RcFileTest, CommandLineOverridesTheRcFile)
{
    rc("TARGET=/from-rc\nDOWNLOAD_RETRY_COUNT=9\n");
    static char prog[] = "morvane";
    static char target[] = "--target=/from-cli";
    static char* argv[] = {prog, target, nullptr};
    Options o(2, argv);
    EXPECT_EQ(o.target, "/from-cli");
    EXPECT_EQ(o.tries, 9);
}

TEST_F(RcFileTest, UnknownAndDeprecatedKeysOnlyWarn)
{
    rc("FOO=bar\nSOURCE_TYPE=x\nHOLD_PACKAGES=yes\ndebug=yes\nTARGET=/after\n");
    LogCapture log(0);
    auto o = build();
    EXPECT_EQ(o->target, "/after");
    EXPECT_FALSE(o->debug);
    const std::string text = log.text();
    // Only the names: a misspelt key may hold a secret.
    EXPECT_NE(text.find(Messages::getMessage("err_rc_param") + "'FOO'\n"), std::string::npos) << text;
    EXPECT_NE(text.find(Messages::getMessage("err_rc_param") + "'debug'\n"), std::string::npos) << text;
    EXPECT_NE(text.find(Messages::getMessage("err_rc_ignored") + "'SOURCE_TYPE'\n"), std::string::npos) << text;
    EXPECT_NE(text.find(Messages::getMessage("err_rc_ignored") + "'HOLD_PACKAGES'\n"), std::string::npos);
}

TEST_F(RcFileTest, ErrorsAreWrappedAsConfigurationSyntaxErrorsNamingTheFileAndLine)
{
    const std::string syntax = Messages::getMessage("err_rc_syntax") + "\n/root/.morvanerc, line ";
    const struct {
        std::string content;
        std::string text;
    } cases[] = {
        {"DEBUG=Yes\n", "1:\n" + formatMessage("err_bool_val", {"Yes", "DEBUG"}) + "\n"},
        {"# proxy\n\nDOWNLOAD_RETRY_COUNT=0\n",
         "3:\n" + formatMessage("err_retry_arg", {"DOWNLOAD_RETRY_COUNT"}) + "\n"},
        // A name the installer does not know may be a misspelt secret's.
        {"TARGET=/ok\nBROKEN LINE\n", "2:\n" + rcError("err_rc_eqsign", "BROKEN ***")},
        {"TARGET /ok\n", "1:\n" + rcError("err_rc_eqsign", "TARGET /ok")},
        {"TARGET=/ok\nPROXY_HOST=\n", "2:\n" + rcError("err_rc_value", "PROXY_HOST=")},
    };
    for (const auto& c : cases) {
        rc(c.content);
        EXPECT_EQ(failure(), syntax + c.text) << c.content;
    }
    rc("K=\"open\n");
    try {
        build();
        FAIL();
    } catch (const error& e) {
        // The line's own error leaves class and support to the wrapper.
        EXPECT_EQ(e.e_class, 2);
        EXPECT_EQ(e.support, 2);
    }
}

TEST_F(RcFileTest, ProxyPasswordIsMaskedInTheLog)
{
    rc("PROXY_PASSWORD=s3cret\nPROXY_USER=visible\n");
    LogCapture log(2);
    build();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Option from rc file:: 'PROXY_PASSWORD' = '***'"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Option from rc file:: 'PROXY_USER' = 'visible'"), std::string::npos);

    rc("PROXY_PASSWORD s3cret\n");
    EXPECT_EQ(failure().find("s3cret"), std::string::npos);
}

TEST_F(RcFileTest, MisspeltKeysAndSourceCredentialsStayHidden)
{
    rc("PROXY_PASSWD=s3cret\nSOURCE=http://u:s3cret@mirror.example/\nPROXY_PASWORD \"s3cret\"\n");
    LogCapture log(3);
    EXPECT_EQ(failure().find("s3cret"), std::string::npos);
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Option from rc file:: 'PROXY_PASSWD' = '***'"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Option from rc file:: 'SOURCE' = 'http://u:***@mirror.example/'"), std::string::npos);
}

TEST_F(RcFileTest, ComponentOptionsFile)
{
    ini("\n  [quarn] trailing text\nname=first\n  name = \"second value\"\n\n[other prod]\nx=1\n# the end\n");
    LogCapture log(2);
    std::unique_ptr<Options> o = build();
    EXPECT_EQ(o->componentOptions["quarn"]["name"], "second value");
    EXPECT_EQ(o->componentOptions["other prod"]["x"], "1");
    EXPECT_EQ(o->componentOptions.size(), 2u);
    EXPECT_NE(log.text().find("read options.ini: prod_id=quarn"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("read options.ini: 'name' = '***'"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("second value"), std::string::npos) << log.text();

    ini("[quarn]\na=1\n# comment\nb=2\n# comment\n[other]\nc=3\n");
    o = build();
    EXPECT_EQ(o->componentOptions["quarn"]["b"], "2");
    EXPECT_EQ(o->componentOptions["other"]["c"], "3");
    EXPECT_EQ(o->storedComponentOptions["other"]["c"], 7);
    ini("");
    EXPECT_TRUE(build()->componentOptions.empty());
}

TEST_F(RcFileTest, ComponentOptionsLinesThatCannotBeUsedAreWarnedAboutAndIgnored)
{
    const std::string warning = "Warning: line ";
    const std::string drops =
        " of /root/.morvane/options.ini is ignored, and the next save of the settings drops it:\n";
    const struct {
        std::string content;
        std::string warned;  ///< after "Warning: line "; empty: no warning
        std::map<std::string, std::map<std::string, std::string>> read;
    } cases[] = {
        {"a=b\n[quarn]\nport=1\n", "1" + drops + "a [product] section header must precede any name=value line\n",
         {{"quarn", {{"port", "1"}}}}},
        // Nothing after a name is shown: it may be a password.
        {"[quarn]\nadmin_password s3cret\nkept=1\n", "2" + drops + rcError("err_rc_eqsign", "admin_password ***"),
         {{"quarn", {{"kept", "1"}}}}},
        {"[quarn]\nport\n", "2" + drops + rcError("err_rc_line", "port"), {}},
        {"[quarn]\n\n  =s3cret\nport=2\n", "3" + drops + rcError("err_rc_line", "***"), {{"quarn", {{"port", "2"}}}}},
        {"[quarn]\nv=\"s3cret\n", "2" + drops + Messages::getMessage("err_noquote_closed") + "\n", {}},
        // Whose entries follow a header without "]" cannot be known: they go with it.
        {"[quarn\nname=value\n[other]\nx=1\n",
         "1" + drops + "the section header has no closing ']'; the entries up to the next header are ignored with it\n",
         {{"other", {{"x", "1"}}}}},
        {"# comment\n[quarn]\na=1\n", "", {{"quarn", {{"a", "1"}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        ini(c.content);
        LogCapture log(0);
        std::unique_ptr<Options> o;
        ASSERT_NO_THROW(o = build());
        EXPECT_EQ(o->componentOptions, c.read);
        const std::string text = log.text();
        if (c.warned.empty()) {
            EXPECT_EQ(text.find(warning), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(warning + c.warned), std::string::npos) << text;
            EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    }
}

TEST_F(RcFileTest, OverriddenVendorReachesTheDetection)
{
    // The running system is detected once per process.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    rc("OVERRIDE_OS_VENDOR=CentOS\n");
    build();
    EXPECT_EQ(Opsys::get()->vendor, "CentOS");
}

}  // namespace
