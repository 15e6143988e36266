// Validation and normalisation of the typed parameters: one table of offered
// values per kind, with what is stored and the reason left in the error text.

#include "params/ParamTypes.h"

#include "components/ComponentFixture.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Factory = std::function<std::shared_ptr<Param>(ZuComponent*)>;

// One offer made to a newly built parameter. For a refused row, stored is empty because that
// parameter has never held a value, not because a refusal clears it.
struct Row {
    std::string kind;
    // Builds a new parameter per row, so no value or error text carries over from the row before.
    Factory make;
    std::string input;
    bool accepted;
    std::string stored;  ///< the value after an accepted offer
    // Empty is an expectation too: the kinds other than password and path are refused here without
    // leaving a reason.
    std::string reason;  ///< the error text after the offer
};

// These texts are compared in full, so any change of wording in the parameter types has to be
// repeated here.
const std::string notFull = "The specified path is not full. Please specify a full path.";
const std::string notDirectory = "The specified path is not a directory.";
const std::string badPathCharacters =
    "The specified path contains unsupported characters. Only Latin alphabet characters are supported.";
const std::string notExists = "The specified path does not exist.";
const std::string badPasswordSymbols = "The specified password contains unsupported symbols.";
const std::string passwordFailed = "The specified password could not be validated for an unknown reason.";

// Gives differently constructed kinds one signature. The arguments are captured by value, so the
// factory stays usable after the call returns. They follow the owner and the id "p" in the
// constructor call, and limits are passed as strings, where an empty string leaves that limit
// unset.
template <class T, class... Args>
Factory kind(Args... args)
{
    return [=](ZuComponent* owner) { return std::make_shared<T>(owner, "p", args...); };
}

// ParamEnum gets its choices through setChoices after construction, so it cannot be built by
// kind(). The values are copied into the lambda, which may therefore outlive the caller's list.
Factory enumOf(const std::vector<std::string>& values)
{
    return [=](ZuComponent* owner) {
        auto param = std::make_shared<ParamEnum>(owner, "p");
        ParamEnum::choices_t choices;
        for (const auto& value : values) {
            // The value comes first and the label second, so "a" is paired with "a label". The
            // rows offer the value, not the label.
            choices.emplace_back(value, value + " label");
        }
        param->setChoices(choices);
        return param;
    };
}

// Builds the whole table anew on each call. The existingFile argument must name a regular file
// that exists, because one row relies on it being refused as something other than a directory.
std::vector<Row> rows(const std::string& existingFile)
{
    const Factory integer = kind<ParamInteger>(std::string(), std::string("10"));
    // Range from 1 to 2: 1.5 is stored, while 0.5 and 2.5 are refused. The unbounded factory below
    // shows that text such as "3 apples" gets through once there is no range to fail.
    const Factory bounded = kind<ParamFloat>(std::string("1"), std::string("2"));
    const Factory unbounded = kind<ParamFloat>(std::string(), std::string());
    const Factory boolean = kind<ParamBool>();
    // Length 3 to 5 and lower case letters. "ab" has 2 characters and "abcdef" has 6, so both fail
    // on length, while "Abc" has a permitted length and fails on the pattern alone.
    const Factory string = kind<ParamString>(std::string("3"), std::string("5"), std::string("^[a-z]+$"));
    // A minimum length that is not a number makes the parameter refuse the offer instead of
    // raising an error. The unclosed group in the next factory is handled the same way.
    const Factory badMin = kind<ParamString>(std::string("x"), std::string(), std::string());
    const Factory badRegex = kind<ParamString>(std::string(), std::string(), std::string("(unclosed"));
    // Length 8 to 10, then the pattern. "Secret123" has 9 characters, so the symbols are what is
    // wrong with it. The row of four two-byte letters shows that length is counted in bytes:
    // counted as 4 characters, it would be reported as too short.
    const Factory password = kind<ParamPassword>(std::string("8"), std::string("10"), std::string("^[a-z]+$"),
                                                 std::string("admin"));
    // Has the same unusable minimum as badMin, but a password reports the failure in its error
    // text where a string leaves it empty.
    const Factory badPassword = kind<ParamPassword>(std::string("x"), std::string(), std::string(), std::string());
    // The flag tells whether the path must exist. "/srv/new" is stored with false and refused with
    // true, which requires that no such directory exists on the test machine. An existing file is
    // refused even with false.
    const Factory path = kind<ParamPath>(false);
    const Factory mustExist = kind<ParamPath>(true);
    const Factory host = kind<ParamHostname>();
    const Factory domain = kind<ParamDomain>();
    const Factory url = kind<ParamUrl>();
    const Factory email = kind<ParamEmail>();
    // Matching is case-sensitive: "a" is a choice and "A" is not. With no choices at all, even the
    // empty value is refused.
    const Factory choice = enumOf({"a", "b"});
    // The longest label a domain name may have. With ".bc" appended it is accepted, and one more
    // letter, making 64, gets it refused.
    const std::string label63(63, 'a');
    return {
        {"integer", integer, "", true, "", ""},
        {"integer", integer, "+", true, "+", ""},
        {"integer", integer, "1-2", true, "1-2", ""},
        {"integer", integer, "007", true, "007", ""},
        {"integer", integer, "11", true, "11", ""},  // the bounds are not enforced
        {"integer", integer, "12a", false, "", ""},
        {"integer", integer, "1.5", false, "", ""},
        {"integer", integer, "12345678901234567890", false, "", ""},
        {"integer", integer, "12\n", false, "", ""},
        {"float", bounded, "1.5", true, "1.5", ""},
        {"float", bounded, "2.5", false, "", ""},
        {"float", bounded, "0.5", false, "", ""},
        {"float", bounded, "abc", false, "", ""},
        {"float", bounded, "x1", false, "", ""},  // read as 0, below the minimum
        {"float", unbounded, "x1", true, "x1", ""},
        {"float", unbounded, "3 apples", true, "3 apples", ""},
        {"float", unbounded, "1e40", true, "1e40", ""},
        {"float", unbounded, "3\x7f", false, "", ""},
        {"boolean", boolean, "YES", true, "true", ""},
        {"boolean", boolean, "Y", true, "true", ""},
        {"boolean", boolean, "True", true, "true", ""},
        {"boolean", boolean, "No", true, "false", ""},
        {"boolean", boolean, "n", true, "false", ""},
        {"boolean", boolean, "0", false, "", ""},
        {"boolean", boolean, "1", false, "", ""},
        {"boolean", boolean, "", false, "", ""},
        {"enum", choice, "a", true, "a", ""},
        {"enum", choice, "A", false, "", ""},
        {"enum", choice, "c", false, "", ""},
        {"enum", enumOf({}), "", false, "", ""},
        {"string", string, "abc", true, "abc", ""},
        {"string", string, "ab", false, "", ""},
        {"string", string, "abcdef", false, "", ""},
        {"string", string, "Abc", false, "", ""},
        {"string", string, "abc\nxyz", false, "", ""},
        {"string", badMin, "anything", false, "", ""},
        {"string", badRegex, "anything", false, "", ""},
        {"password", password, "short", false, "",
         "The specified password is too short. The password should be at least 8 characters long."},
        {"password", password, "muchtoolongtext", false, "",
         "The specified password is too long. The password should be no longer than 10 characters."},
        {"password", password, "Secret123", false, "", badPasswordSymbols},
        {"password", password, "secretpw\n", false, "", badPasswordSymbols},
        {"password", password, "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc", false, "", badPasswordSymbols},  // 8 bytes
        {"password", password, "secretpw", true, "secretpw", ""},
        {"password", badPassword, "secretpw", false, "", passwordFailed},
        {"path", path, "var/www", false, "", notFull},
        {"path", path, existingFile, false, "", notDirectory},
        {"path", path, "/tmp/", true, "/tmp", ""},
        {"path", path, "/srv/my site (old)", true, "/srv/my site (old)", ""},
        {"path", path, "/srv/a\\b", true, "/srv/a\\b", ""},
        {"path", path, "/srv/\xc3\xbc", false, "", badPathCharacters},
        {"path", path, "/opt/a\nb", false, "", badPathCharacters},
        {"path", path, "/opt/a\tb", true, "/opt/a\tb", ""},
        {"path", path, "/", false, "", badPathCharacters},
        {"path", path, "/opt/x//", true, "/opt/x", ""},
        {"path", mustExist, "/srv/new", false, "", notExists},
        {"path", path, "/srv/new", true, "/srv/new", ""},
        {"host-name", host, "192.168.1.10", true, "192.168.1.10", ""},
        {"host-name", host, "a.b", true, "a.b", ""},
        {"host-name", host, "ab.cd.ef", true, "ab.cd.ef", ""},
        {"host-name", host, "localhost", false, "", ""},
        {"host-name", host, "localhost.rev", false, "", ""},
        {"host-name", host, "10.1.168.192.in-addr.arpa", false, "", ""},
        {"host-name", host, std::string(252, 'a') + ".com", false, "", ""},
        {"host-name", host, "a.b\nevil", false, "", ""},
        {"domain-name", domain, "192.168.1.10", true, "192.168.1.10", ""},
        {"domain-name", domain, label63 + ".bc", true, label63 + ".bc", ""},
        {"domain-name", domain, label63 + "a.bc", false, "", ""},
        {"domain-name", domain, "-a.bc", false, "", ""},
        {"domain-name", domain, "a-.bc", false, "", ""},
        {"url", url, "http://host/", true, "http://host/", ""},
        {"url", url, "ftp://h/p", true, "ftp://h/p", ""},
        {"url", url, "http://host", false, "", ""},
        {"email", email, "a@b", true, "a@b", ""},
        {"email", email, "a@b@c", false, "", ""},
        {"email", email, "@b", false, "", ""},
        {"email", email, "a@", false, "", ""},
        {"email", email, "a@b\nc@d", false, "", ""},
    };
}

TEST(ParamTypes, EachKindAcceptsNormalisesAndExplainsAsSpecified)
{
    testsupport::TempDir dir;
    // Must be written before rows() is used, since the check for a directory looks at the real
    // file system. The TempDir object has to live until the loop ends.
    testsupport::writeFile(dir / "file", "x");
    const auto build = comptest::makeBuild();
    // The parameters receive a raw pointer to the component, so it is declared outside the loop
    // and outlives each of them.
    const auto owner = comptest::makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    for (const Row& row : rows(dir / "file")) {
        // All rows share the same expectations, so a failure can be traced to its row only through
        // the kind and input given here.
        SCOPED_TRACE(row.kind + " offered \"" + row.input + "\"");
        const auto param = row.make(owner.get());
        EXPECT_EQ(param->getType(), row.kind);
        EXPECT_EQ(param->setValue(row.input), row.accepted);
        EXPECT_EQ(param->isValid(), row.accepted);
        // Equals the verdict only because the parameter is new. After an earlier accepted value
        // the two differ, as RefusedValueKeepsTheFormerOne shows.
        EXPECT_EQ(param->isValueSetFlag(), row.accepted);
        // The raw offer is kept beside the normalised value: "/tmp/" stays the last input while
        // "/tmp" is stored, and "YES" stays while "true" is stored.
        EXPECT_EQ(param->getLastInput(), row.input);
        EXPECT_EQ(param->getValue(), row.stored);
        EXPECT_EQ(param->getErrorText(), row.reason);
    }
}

// Offers values of one mebibyte to show that validation returns a verdict at that size. A matcher
// that recurses once per character could exhaust the stack here.
TEST(ParamTypes, LongValuesAreJudgedWithoutFailing)
{
    const auto build = comptest::makeBuild();
    const auto owner = comptest::makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    const std::string big(1024 * 1024, 'a');
    // Only the string and the path accept the letters, as neither has a length limit here. The
    // other kinds refuse them for their form, for instance an e-mail address without "@".
    const std::vector<std::pair<Factory, bool>> cases = {
        {kind<ParamString>(std::string(), std::string(), std::string("^[a-z]+$")), true},
        {kind<ParamPath>(false), true},
        {kind<ParamEmail>(), false},
        {kind<ParamUrl>(), false},
        {kind<ParamHostname>(), false},
        {kind<ParamFloat>(std::string(), std::string()), false},
        {kind<ParamInteger>(std::string(), std::string()), false},
    };
    for (const auto& c : cases) {
        const auto param = c.first(owner.get());
        SCOPED_TRACE(param->getType());
        // A path needs its leading slash, or it would be refused as not full before its length
        // mattered.
        const std::string value = param->getType() == "path" ? "/" + big : big;
        EXPECT_EQ(param->setValue(value), c.second);
        // The bytes FF and FE do not occur in valid UTF-8. Added at the very end, they turn even
        // the two accepted values into refusals, so the match has to cover the whole input.
        EXPECT_EQ(param->setValue(value + "\xff\xfe"), false);
    }
}

// A refusal changes the validity, the last input and the error text, but leaves the stored value
// in place. Callers must therefore check isValid() and not conclude from a present value that the
// last offer was accepted.
TEST(ParamTypes, RefusedValueKeepsTheFormerOne)
{
    const auto build = comptest::makeBuild();
    const auto owner = comptest::makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    ParamPath path(owner.get(), "docroot", false);
    // An assertion that stops the test, because the checks below need a stored value to fall back
    // on.
    ASSERT_TRUE(path.setValue("/srv/www/"));
    EXPECT_FALSE(path.setValue("relative"));
    EXPECT_EQ(path.getValue(), "/srv/www");
    EXPECT_TRUE(path.isValueSet());
    EXPECT_FALSE(path.isValid());
    EXPECT_EQ(path.getLastInput(), "relative");
    // The third text is the parameter's own error message. getFullErrorMessage() puts it first and
    // joins the reason of the last refusal with " - ".
    path.setTexts("Document root", "", "Bad document root");
    EXPECT_EQ(path.getFullErrorMessage(), "Bad document root - " + notFull);
    EXPECT_TRUE(path.setValue("/srv"));
    EXPECT_TRUE(path.isValid());
    // The accepted offer has cleared the reason, so the message is left without the " - " part.
    EXPECT_EQ(path.getFullErrorMessage(), "Bad document root");
}

TEST(ParamTypes, PathRefusedByItsPatternIsLogged)
{
    const auto build = comptest::makeBuild();
    const auto owner = comptest::makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    ParamPath path(owner.get(), "docroot", false);
    // Created before the offer so that it catches the line, and with level 3 because the expected
    // line is a DEBUG one.
    testsupport::LogCapture log(3);
    EXPECT_FALSE(path.setValue("/srv/a*b"));
    // The "*" is outside the bracket expression, so the match fails. Four backslashes in this
    // literal stand for two in the logged expression. The log line names the expression first and
    // the offered path second.
    EXPECT_NE(log.text().find("DEBUG: The regular expression ^/[[:alnum:]_[:blank:]()\\\\/-]+$ did not match the "
                              "pattern /srv/a*b\n"),
              std::string::npos)
        << log.text();
}

TEST(ParamTypes, BooleanStoresOnlyItsSixWords)
{
    const auto build = comptest::makeBuild();
    const auto owner = comptest::makeComponent(build, "mail", ZuComponent::MODE_INSTALL);
    ParamBool flag(owner.get(), "ssl");
    // Calls storeValue directly, since setValue would refuse "maybe" by returning false and the
    // value would not reach the conversion that raises the error.
    const error e = testsupport::caughtError([&] { flag.storeValue("maybe"); });
    testsupport::expectAttributes(e, 3, 1, 1, 3);
    EXPECT_NE(e.text().find("ParamBool"), std::string::npos) << e.text();
    EXPECT_NE(e.text().find("41"), std::string::npos) << e.text();
}

}  // namespace
