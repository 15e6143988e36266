// The login-session table on its own: what a Cookie header finds, the
// expiry, the purge of a full table and the handed-over id.

#include "webpages/Sessions.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

namespace {

using namespace webpages;

// The session table lives outside the fixture, since resetSessions() and create_session() take no
// table argument, so it is reset on both sides of each test to keep one test's sessions out of the
// next.
class Sessions : public ::testing::Test {
protected:
    // The hand-over test sets this variable and TearDown leaves it set, so it is cleared here
    // before the table is reset.
    void SetUp() override
    {
        ::unsetenv("ZU_WEB_UI_SESSION_ID");
        resetSessions();
    }
    void TearDown() override { resetSessions(); }

    /// A new session, logged in.
    std::string loggedIn()
    {
        SessionRecord* record = nullptr;
        // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
        EXPECT_EQ(create_session(record), SESSION_VALID);
        activate_session(record);
        return sessionId(record);
    }
    // Drops the record and keeps the code; tests that need the record call checkSession()
    // themselves.
    int check(const std::string& header)
    {
        SessionRecord* record = nullptr;
        return checkSession(header.c_str(), record);
    }
};

TEST_F(Sessions, CookieHeadersFindTheirSession)
{
    const std::string id = loggedIn();
    EXPECT_TRUE(std::regex_match(id, std::regex("[a-z]{24}"))) << id;
    const std::string unknown = "sessionID=" + std::string(24, 'q');
    // Both length limits are probed from each side: a value of 5000 characters is still looked up
    // and 5001 is malformed, while a cookie name passes at 5001 and fails at 5002. A trailing
    // semicolon or a part without "=" spoils the header even when the id before it is right.
    struct Case {
        std::string header;
        int code;
    } cases[] = {
        {"sessionID=" + id, SESSION_VALID},
        {"lang=de; sessionID=" + id, SESSION_VALID},
        {"\t lang=de;sessionID=" + id, SESSION_VALID},
        {"sessionID=" + id + ";", SESSION_MALFORMED},
        {"sessionID=" + id + "; flag", SESSION_MALFORMED},
        {"lang=de", SESSION_MALFORMED},
        {"sessionID", SESSION_MALFORMED},
        {unknown, SESSION_UNKNOWN},
        {"sessionID=" + std::string(5000, 'v'), SESSION_UNKNOWN},
        {"sessionID=" + std::string(5001, 'v'), SESSION_MALFORMED},
        {std::string(5001, 'n') + "=1; " + unknown, SESSION_UNKNOWN},
        {std::string(5002, 'n') + "=1; " + unknown, SESSION_MALFORMED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check(c.header), c.code) << c.header.substr(0, 60);
    }
    // No header at all opens a new session that is not logged in.
    SessionRecord* record = nullptr;
    EXPECT_EQ(checkSession(nullptr, record), SESSION_NEW);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->active);
    EXPECT_EQ(currentSession(), record);
    // The id is known but not logged in, which gives SESSION_NEW and not SESSION_UNKNOWN.
    EXPECT_EQ(check("sessionID=" + sessionId(record)), SESSION_NEW);
}

TEST_F(Sessions, AnExpiredSessionNeedsANewLoginUnderItsId)
{
    const std::string id = loggedIn();
    SessionRecord* record = nullptr;
    ASSERT_EQ(checkSession(("sessionID=" + id).c_str(), record), SESSION_VALID);
    const time_t before = record->expiry.tv_sec;
    // Two seconds of slack cover the clock moving on between the check and this line.
    EXPECT_GE(before, ::time(nullptr) + sessionLifetimeSeconds - 2);
    // The record is the table's own entry, so backdating it by a second expires the session
    // without a wait.
    record->expiry.tv_sec = ::time(nullptr) - 1;
    EXPECT_EQ(check("sessionID=" + id), SESSION_NEW);
    EXPECT_FALSE(record->active);
    EXPECT_EQ(sessionId(currentSession()), id);
}

TEST_F(Sessions, ASessionInUseEndsWithItsLifetime)
{
    const std::string id = loggedIn();
    SessionRecord* record = nullptr;
    ASSERT_EQ(checkSession(("sessionID=" + id).c_str(), record), SESSION_VALID);
    // Used a minute ago, but logged in just under and just over the lifetime ago.
    record->loggedInAt = ::time(nullptr) - sessionMaxLifetimeSeconds + 60;
    EXPECT_EQ(check("sessionID=" + id), SESSION_VALID);
    // The expiry is left alone, so the login time by itself must end the session.
    record->loggedInAt = ::time(nullptr) - sessionMaxLifetimeSeconds - 1;
    EXPECT_EQ(check("sessionID=" + id), SESSION_NEW);
    EXPECT_FALSE(record->active);
    // A new login starts the lifetime again.
    activate_session(record);
    EXPECT_EQ(check("sessionID=" + id), SESSION_VALID);
}

TEST_F(Sessions, OneActiveSessionAndANewLoginMovesItToAFreshId)
{
    const std::string first = loggedIn();
    const std::string second = loggedIn();
    // The second login ended the first session's login but kept its entry, hence SESSION_NEW.
    EXPECT_EQ(check("sessionID=" + first), SESSION_NEW);
    SessionRecord* record = nullptr;
    ASSERT_EQ(checkSession(("sessionID=" + second).c_str(), record), SESSION_VALID);
    // Copied before the renewal, so that the old token can still be compared with the new one.
    const std::string token = record->csrf_token;
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << token;
    SessionRecord* moved = renewSessionId(record);
    EXPECT_NE(sessionId(moved), second);
    EXPECT_NE(moved->csrf_token, token);
    EXPECT_TRUE(moved->active);
    EXPECT_EQ(check("sessionID=" + second), SESSION_UNKNOWN);
    EXPECT_EQ(check("sessionID=" + sessionId(moved)), SESSION_VALID);
}

TEST_F(Sessions, AFullTableNeverPushesOutTheLoggedInSession)
{
    // The logged-in session is the oldest of all.
    const std::string admin = loggedIn();
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        SessionRecord* record = nullptr;
        ASSERT_EQ(checkSession(nullptr, record), SESSION_NEW);
        ids.insert(sessionId(record));
        // Checked in each round, so that a table that outgrows its limit for a while is noticed
        // too.
        ASSERT_LE(sessionCount(), maxSessions);
    }
    EXPECT_EQ(sessionCount(), maxSessions);
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(check("sessionID=" + admin), SESSION_VALID);
}

TEST_F(Sessions, TheHandedOverIdIsAdoptedOnce)
{
    const std::string handedOver(24, 'h');
    ::setenv("ZU_WEB_UI_SESSION_ID", handedOver.c_str(), 1);
    // A waiting hand-over matches its own id only; another id of the same length stays unknown.
    EXPECT_EQ(check("sessionID=" + std::string(24, 'x')), SESSION_UNKNOWN);
    SessionRecord* record = nullptr;
    ASSERT_EQ(checkSession(("sessionID=" + handedOver).c_str(), record), SESSION_ADOPTED);
    EXPECT_TRUE(record->active);
    EXPECT_EQ(check("sessionID=" + handedOver), SESSION_VALID);
    // Another login, then enough new sessions to purge the handed-over one.
    loggedIn();
    for (std::size_t i = 0; i < 2 * maxSessions; ++i) {
        check("");
    }
    // The variable is still set, yet the id is not adopted a second time. The extra login was
    // needed because a logged-in session is never purged.
    EXPECT_EQ(check("sessionID=" + handedOver), SESSION_UNKNOWN);
}

}  // namespace
