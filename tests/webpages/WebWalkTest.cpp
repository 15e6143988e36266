// A browser loads a page of the web server with its style sheet, scripts and
// images: nothing fails to load and no script fails.

#include "webpages/FrontendTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(WebWalk, ChromiumLoadsTheStaticFilesWithoutErrors)
{
    webtest::Frontend server(true);
    testsupport::RunResult r = webtest::webWalk(
        {server.url("/test-walk.html"), "Prototype.Version", "1.7.3",
         "typeof doOnOff + typeof doRevOnOff", "functionfunction",
         "document.getElementById('box').click(); getComputedStyle($('shown')).display", "block",
         "document.images.length", "8",
         "Array.from(document.styleSheets).length", "1"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "walk: ok\n") << r.err;
}

}  // namespace
