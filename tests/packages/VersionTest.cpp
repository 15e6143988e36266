#include "packages/Version.h"

#include "common/error.h"
#include "messages/Messages.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using testsupport::LogCapture;

namespace {

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

struct ParseCase {
    const char* text;
    bool hasEpoch;
    long long epoch;
    const char* version;
    const char* release;
    const char* shortForm;
    const char* fullForm;
};

}  // namespace

TEST(Version, ParsesEpochVersionAndRelease)
{
    const ParseCase cases[] = {
        {"1.0", false, 0, "1.0", "", "1.0", "1.0"},
        {"1.0-2", false, 0, "1.0", "2", "1.0", "1.0-2"},
        {"3:1.0-2", true, 3, "1.0", "2", "3:1.0", "3:1.0-2"},
        {"0:1.0", true, 0, "1.0", "", "0:1.0", "0:1.0"},
        {"1:2:3", true, 1, "2:3", "", "1:2:3", "1:2:3"},
        {"1.0-2-3", false, 0, "1.0", "2-3", "1.0", "1.0-2-3"},
        {"1.0-", false, 0, "1.0", "", "1.0", "1.0"},
        {"5:", true, 5, "", "", "5:no_versioning_data", "5:no_versioning_data"},
        {"abc:1", true, 0, "1", "", "0:1", "0:1"},
        {"+7:1", true, 7, "1", "", "7:1", "7:1"},
        // An epoch beyond 64 bits is no epoch: the colon stays in the version text.
        {"99999999999999999999:1-2", false, 0, "99999999999999999999:1", "2", "99999999999999999999:1",
         "99999999999999999999:1-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Version v(c.text);
        EXPECT_EQ(v.hasEpoch(), c.hasEpoch);
        EXPECT_EQ(v.epoch(), c.epoch);
        EXPECT_EQ(v.versionText(), c.version);
        EXPECT_EQ(v.releaseText(), c.release);
        EXPECT_EQ(v.toString(), c.shortForm);
        EXPECT_EQ(v.toFullString(), c.fullForm);
        std::ostringstream os;
        os << v;
        EXPECT_EQ(os.str(), c.fullForm);
        Version copy(v);
        EXPECT_EQ(copy.toFullString(), c.fullForm);
    }
}

TEST(Version, EmptyTextOrLeadingHyphenFails)
{
    for (const char* text : {"", "-1", "-"}) {
        SCOPED_TRACE(text);
        try {
            Version v(text);
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.e_class, 1);
            EXPECT_EQ(e.repeat, 1);
            EXPECT_EQ(e.sysState, 1);
            EXPECT_EQ(e.support, 3);
            EXPECT_NE(e.text().find(Messages::getMessage("err_empty_version")), std::string::npos) << e.text();
        }
        EXPECT_THROW(DebVersion{text}, error);
    }
}

TEST(Version, ComparesInTheRpmManner)
{
    // a, b, expected sign of a compared with b
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0", "0:1.0", -1},  // a missing epoch is older than any epoch
        {"2:0.1", "1:9.9", 1},
        {"1.0", "1.0-1", -1},  // an empty release is older than any release
        {"1.0-1", "1.0-1", 0},
        {"1.01", "1.1", 0},
        {"1.0", "1_0", 0},
        {"1.0", "1..0", 0},
        {"1.10", "1.9", 1},
        {"1.0a", "1.0", 1},
        {"1.a", "1.1", -1},  // numeric beats alphabetic
        {"1.0.1", "1.0", 1},
        {"1.0~rc1", "1.0", 1},  // '~' is a plain separator here
        {"1.0^1", "1.0.1", 0},
        {"1.0.", "1.0", 1},  // the text with characters left wins
        {"9223372036854775807:1", "1:1", 1},
        {"1.0-2", "1.0-10", -1},
        {"abc", "abd", -1},
        {"10", "9", 1},
        {"0010", "10", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        Version a(c.a);
        Version b(c.b);
        EXPECT_EQ(sign(a.compare(b)), c.expected);
        EXPECT_EQ(sign(b.compare(a)), -c.expected);
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a > b, c.expected > 0);
    }
}

TEST(Version, TrailingSeparatorsMakeTheOrderOneSided)
{
    // A text with only separators left loses, whichever side it is on.
    EXPECT_LT(Version("1.0.").compare(Version("1.0_")), 0);
    EXPECT_LT(Version("1.0_").compare(Version("1.0.")), 0);
    EXPECT_LT(Version("1.a").compare(Version("1.")), 0);
    EXPECT_LT(Version("1.").compare(Version("1.a")), 0);
}

TEST(Version, SegmentResultsAreNotNormalised)
{
    Version v("1");
    EXPECT_EQ(v.compareSegments("1.b", "1.a"), 'b' - 'a');
    EXPECT_EQ(v.compareSegments("1.5", "1.3"), 2);
    EXPECT_EQ(v.compareSegments("12", "3"), 1);  // more digits is newer, whatever the digits
    EXPECT_EQ(v.compareSegments("", "1"), -1);
    EXPECT_EQ(v.compareSegments("1", ""), 1);
    EXPECT_EQ(v.compareSegments("", ""), 0);
}

TEST(DebVersion, ComparesInTheDebianManner)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0~rc1", "1.0", -1},  // '~' sorts before everything, the end included
        {"1.0", "1.0+b1", -1},
        {"1.0a", "1.0+", -1},  // letters sort before other characters
        {"1.0-1", "1.0", 1},
        {"1:0.1", "2.0", 1},
        {"2.0", "0:2.0", 0},  // unlike Version, an absent epoch is epoch 0
        {"1.0.10", "1.0.9", 1},
        {"1.0-2", "1.0-10", -1},
        {"1.001", "1.1", 0},
        {"1.0~~", "1.0~", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        DebVersion a(c.a);
        DebVersion b(c.b);
        EXPECT_EQ(sign(a.compare(b)), c.expected);
        EXPECT_EQ(sign(b.compare(a)), -c.expected);
    }
    EXPECT_EQ(DebVersion("1.0.9").compare(DebVersion("1.0.1")), 8);
}

TEST(DebVersion, RereadsTheWholeTextSoHyphensMoveToTheRevision)
{
    // Stored as version "2.3" and release "4-5", compared as upstream "2.3-4" and revision "5".
    DebVersion v("1:2.3-4-5");
    EXPECT_EQ(v.versionText(), "2.3");
    EXPECT_EQ(v.releaseText(), "4-5");
    EXPECT_EQ(v.compare(DebVersion("1:2.3-4-6")), -1);
    // Upstream "2.3-4" against "2.3": '-' sorts after the end of the text.
    EXPECT_GT(v.compare(DebVersion("1:2.3-5")), 0);
}

TEST(DebVersion, UnreadableVersionsCompareAsMinus255AndAreToldOnStandardErrorOnce)
{
    LogCapture log(3);
    testsupport::StderrCapture err;
    DebVersion unknown("<unknown>");
    EXPECT_EQ(unknown.compare(unknown), -255);
    EXPECT_FALSE(unknown == unknown);
    EXPECT_TRUE(unknown < unknown);
    EXPECT_EQ(unknown.compare(DebVersion("1.0")), -255);
    EXPECT_EQ(DebVersion("1.0").compare(unknown), -255);
    EXPECT_EQ(DebVersion::compareTexts("a:1.0", "1.0"), -255);
    EXPECT_EQ(DebVersion("1.0 beta").compare(DebVersion("1.0")), -255);
    EXPECT_EQ(DebVersion::compareTexts("1.0", "1:"), -255);
    EXPECT_EQ(DebVersion::compareTexts("1.0", ""), -255);
    EXPECT_EQ(DebVersion("2.0 beta").compare(DebVersion("1.0")), -255);
    // Each distinct line once, as dpkg words it; nothing reaches the run's log.
    EXPECT_EQ(err.text(),
              "version a is noninformative\n"
              "version b is noninformative\n"
              "version a has bad syntax: epoch in version is not number\n"
              "version a has bad syntax: version string has embedded spaces\n"
              "version b has bad syntax: nothing after colon in version number\n"
              "version b has bad syntax: version string is empty\n");
    EXPECT_EQ(log.text(), "");
    // "1:" as a version object is epoch 1 with an empty version text, which
    // prints as "1:no_versioning_data" and so reads as an informative version.
    EXPECT_LT(DebVersion("1.0").compare(DebVersion("1:")), 0);
}

TEST(Version, OrderIsNotAntisymmetricForTextsEndingInDifferentSeparators)
{
    // Each is older than the other: a segment that is only separators loses.
    // Versions are therefore compared pair by pair and never key a sort or an
    // ordered container.
    EXPECT_LT(Version("1.").compare(Version("1_")), 0);
    EXPECT_LT(Version("1_").compare(Version("1.")), 0);
}

TEST(Version, PooledVersionsAreParsedOnceAndShared)
{
    const Version& a = Version::pooled("2:1.0-3");
    EXPECT_EQ(&Version::pooled(std::string("2:1.0-3")), &a);
    EXPECT_EQ(a.toFullString(), "2:1.0-3");
    EXPECT_NE(static_cast<const Version*>(&DebVersion::pooled("2:1.0-3")), &a);
    EXPECT_EQ(typeid(DebVersion::pooled("2:1.0-3")), typeid(DebVersion));
    EXPECT_THROW(Version::pooled("-1"), error);
}

TEST(DebVersion, TrailingBlanksStayPartOfTheText)
{
    // A Version never carries blanks of its own, so the Debian parser is asked directly.
    EXPECT_GT(DebVersion::compareTexts("1.0 ", "1.0"), 0);
    EXPECT_EQ(DebVersion::compareTexts("  1.0", "1.0"), 0);
}

TEST(DebVersion, LeftOperandDecidesTheManner)
{
    DebVersion deb("1.0~rc1");
    Version rpm("1.0");
    EXPECT_LT(deb.compare(rpm), 0);  // the plain version's full text, read the Debian way
    EXPECT_LT(deb, rpm);
    // Part by part in the RPM manner, which succeeds; there '~' is a separator
    // and "1.0~rc1" is the newer version.
    EXPECT_LT(rpm.compare(deb), 0);
}

TEST(DebVersion, PartwiseComparisonsAreInternalErrors)
{
    DebVersion d("1.0");
    Version v("1.0");
    const std::function<void()> calls[] = {
        [&] { d.compareEpoch(v); },
        [&] { d.compareVersion(v); },
        [&] { d.compareRelease(v); },
        [&] { d.compareSegments("1", "2"); },
    };
    for (const auto& call : calls) {
        try {
            call();
            FAIL() << "no error";
        } catch (const error& e) {
            EXPECT_EQ(e.e_class, 3);
            EXPECT_EQ(e.support, 3);
            EXPECT_NE(e.text().find(Messages::getMessage("err_no_debpartver")), std::string::npos);
        }
    }
}
