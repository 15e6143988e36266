#include "report/Reporter.h"

#include "common/OutputMode.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct OutputModeGuard {
    ~OutputModeGuard()
    {
        xmlOutput = false;
        statusPrefix.clear();
    }
};

std::string print(const Reporter& r)
{
    std::ostringstream os;
    r.put(os);
    return os.str();
}

}  // namespace

TEST(Reporter, TextFormByStatus)
{
    struct Case {
        int status;
        const char* message;
        const char* expected;
    } cases[] = {
        {0, "", "\n\n"},
        {0, "Done", "\nDone\n"},
        {1, "It broke.\n", "\nERROR: It broke.\n\n"},
        {2, "Another run holds the lock.", "\nBUSY: Another run holds the lock.\n"},
        // The console shows the characters of the catalog's references.
        {1, "Failed to lock the file &lt;file name&gt;, see &apos;help&apos;",
         "\nERROR: Failed to lock the file <file name>, see 'help'\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(print(Reporter(c.status, c.message)), c.expected) << c.message;
    }
}

TEST(Reporter, XmlDocumentOnOneLineWithAttributesInOrder)
{
    OutputModeGuard guard;
    xmlOutput = true;
    EXPECT_EQ(print(Reporter(0, "")), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"ok\" />\n");

    testing::internal::CaptureStderr();
    // The printer switches to single quotes around a value holding a double quote.
    std::string out = print(Reporter(1, std::string("a < b & \"c\""), "system"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: a < b & \"c\"\n");
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><morvane status=\"error\" "
              "error_message='a &lt; b &amp; &quot;c&quot;' error_class=\"system\" />\n");

    // The console line decodes the catalog's references; the document keeps the message as it is.
    testing::internal::CaptureStderr();
    out = print(Reporter(1, "see &apos;help&apos;"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: see 'help'\n");
    EXPECT_NE(out.find("error_message=\"see &amp;apos;help&amp;apos;\""), std::string::npos) << out;
}

TEST(Reporter, ClassWithoutMessageIsDroppedAndPrefixApplies)
{
    OutputModeGuard guard;
    xmlOutput = true;
    statusPrefix = "install_";
    std::string out = print(Reporter(2, std::string(), "user"));
    EXPECT_NE(out.find("<morvane status=\"install_busy\" />"), std::string::npos) << out;

    out = print(Reporter(0, std::string("m"), ""));
    EXPECT_NE(out.find("<morvane status=\"install_ok\" error_message=\"m\" />"), std::string::npos) << out;
}

TEST(Reporter, ChildIsCopiedIntoTheDocument)
{
    OutputModeGuard guard;
    xmlOutput = true;
    TiXmlElement data("data");
    data.SetAttribute("secret", "abc");
    std::ostringstream os;
    Reporter(0, "").putXml(os, &data);
    EXPECT_NE(os.str().find("<morvane status=\"ok\"><data secret=\"abc\" /></morvane>"), std::string::npos) << os.str();
}
