// The error report: its collected text and the sink that writes into it,
// and the report as the sender receives it, through the real sender program
// and its spool in the sandbox.

#include "report/ReportError.h"

#include "packages/Repository.h"
#include "report/FeedbackConsent.h"
#include "support/ErrorReportSpool.h"
#include "support/LogCapture.h"
#include "support/Mounted.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ReportErrorStream, LevelsDecideWhetherTheLogGetsThePieces)
{
    const std::string before = ReportError::collectedText();
    testsupport::LogCapture log(3, testsupport::LogCapture::withRawOutput);
    ReportError::reportStream(ReportError::reportOnly) << "report only" << std::endl;
    EXPECT_EQ(log.text(), "");
    const char* none = nullptr;
    ReportError::reportStream(Log::notice) << "Rpm failed" << none << std::string(" to install packages:") << std::endl;
    EXPECT_EQ(log.text(), "Rpm failed to install packages:\n");
    EXPECT_EQ(ReportError::collectedText(), before + "report only\nRpm failed to install packages:\n");
}

}  // namespace


namespace {

using namespace testsupport;

const std::string sender = "/usr/local/hvd/admin/bin/send-error-report";

/// A host that consents, with builds that allow reports, no recorded
/// product and an empty spool.
struct ConsentingHost {
    ConsentingHost()
    {
        sh("rm -rf /var/nordavine /usr/local/hvd");
        setFeedbackEnabled(true);
        feedbackAllowed(true);
    }
    ~ConsentingHost() { feedbackAllowed(false); }
};

}  // namespace

TEST(ReportErrorSend, BodyAndArgumentsReachTheSender)
{
    // The report, its sender and what they remember are the process's.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    ASSERT_TRUE(insideSandbox());
    ConsentingHost host;
    ReportError::setHeader("3.20.18", "2017-08-16 16:28", "abc123");
    ReportError::setArguments({"/usr/sbin/morvane", "--proxy-password", "***", "--debug"});
    ReportError::setSourceUrl("http://u:s3cret@127.0.0.1:8000/catalog/");
    ReportError::set_product_version("quarn", "12.6.0");
    ReportError::set_product_version("folimar", "1.0");
    Repository repository;
    const std::vector<Package*> plan;
    ReportError::listPackages(&plan, &repository);
    ReportError::reportStream(ReportError::reportOnly) << "Apt failed to install packages:" << std::endl << "Return code: 100" << std::endl
                                  << "Output:" << std::endl
                                  << "Err:1 http://u:s3cret@127.0.0.1:8000/p bookworm InRelease" << std::endl;

    LogCapture log(3);
    ReportError::send("boom\n");
    EXPECT_EQ(ReportError::collectedText(), "");
    const std::vector<SpooledReport> reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].arguments, "Arguments: install --version 12.6.0");
    EXPECT_EQ(reports[0].body,
              "boom\n\n"
              "Morvane 3.20.18 (built on 2017-08-16 16:28 revision abc123)\n"
              "Command line: /usr/sbin/morvane --proxy-password *** --debug \n"
              "Source URL:   http://u:***@127.0.0.1:8000/catalog/\n"
              "==== Packages ======================\n"
              "No additional packages are required for installation of the selected components.\n"
              "====================================\n\n"
              "Apt failed to install packages:\nReturn code: 100\nOutput:\n"
              "Err:1 http://u:***@127.0.0.1:8000/p bookworm InRelease\n");
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
    EXPECT_EQ(fileMode(sender), 0755);
    EXPECT_EQ(fileMode(errorReportSpool()), 0700);
    EXPECT_EQ(sh(std::string("stat -c %a ") + errorReportSpool() + "/*.txt").out, "600\n");
}

TEST(ReportErrorSend, VersionGoesWithTheRecordedProductOnly)
{
    // The report, its sender and what they remember are the process's.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    ASSERT_TRUE(insideSandbox());
    ConsentingHost host;
    struct Case {
        const char* recorded;  // nullptr: no file
        const char* productId;
        const char* arguments;
    };
    const std::vector<Case> cases = {
        {nullptr, "quarn", "Arguments: install --version 7.1"},
        {nullptr, "dlx", "Arguments: install"},
        {"dlx-sn\n", "dlx", "Arguments: install --version 7.1"},
        {"dlx-mn", "dlxmn", "Arguments: install --version 7.1"},
        {"dlx-mn", "dlx", "Arguments: install"},
        {"other", "quarn", "Arguments: install"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case starts from a process that recorded no version yet.
        sh("rm -rf /var/nordavine/feedback-product " + std::string(errorReportSpool()));
        ReportError::set_product_version("quarn", "");
        if (cases[i].recorded != nullptr) {
            writeFeedbackProduct(cases[i].recorded);
        }
        ReportError::set_product_version(cases[i].productId, "7.1");
        ReportError::reportStream(ReportError::reportOnly) << "failure " << std::to_string(i) << std::endl;
        ReportError::send("case");
        const std::vector<SpooledReport> reports = waitForReports(1);
        ASSERT_EQ(reports.size(), 1u) << i;
        EXPECT_EQ(reports[0].arguments, cases[i].arguments) << i;
    }
}

TEST(ReportErrorSend, NothingLeavesWithoutConsentOrText)
{
    // The report, its sender and what they remember are the process's.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    ASSERT_TRUE(insideSandbox());
    ConsentingHost host;
    // Nothing collected: nothing is started, and the sender is not written.
    ReportError::send("nothing");
    EXPECT_EQ(fileMode(sender), -1);

    setFeedbackEnabled(false);
    ReportError::reportStream(ReportError::reportOnly) << "first failure" << std::endl;
    ReportError::send("first");
    EXPECT_EQ(ReportError::collectedText(), "");

    feedbackAllowed(true);
    setFeedbackEnabled(true);
    ReportError::reportStream(ReportError::reportOnly) << "second failure" << std::endl;
    ReportError::send("second");
    const std::vector<SpooledReport> reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body.rfind("second\n", 0), 0u);
    EXPECT_EQ(reports[0].body.find("first"), std::string::npos);
    EXPECT_NE(reports[0].body.find("====================================\n\nsecond failure\n"), std::string::npos);
}

TEST(ReportErrorSend, LargeReportArrivesWhole)
{
    // The report, its sender and what they remember are the process's.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    ASSERT_TRUE(insideSandbox());
    ConsentingHost host;
    std::string large;
    for (int line = 0; large.size() < 6 * 1024 * 1024; ++line) {
        large += "Get:" + std::to_string(line) + " http://127.0.0.1/ p-package 1.0 [1024 B]\n";
    }
    ReportError::reportStream(ReportError::reportOnly) << large;
    ReportError::send("large");
    const std::vector<SpooledReport> reports = waitForReports(1);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_GE(reports[0].body.size(), large.size());
    EXPECT_EQ(reports[0].body.substr(reports[0].body.size() - large.size()), large);
}

TEST(ReportErrorSender, ReadOnlyDirectoryIsLoggedAndTriedAgain)
{
    // The report, its sender and what they remember are the process's.
    if (testsupport::rerunInNewProcess()) {
        return;
    }
    ASSERT_TRUE(insideSandbox());
    sh("rm -rf /usr/local/hvd && mkdir -p /usr/local/hvd/admin/bin");
    testsupport::Mounted readOnly = testsupport::Mounted::readOnly("/usr/local/hvd");
    ASSERT_TRUE(readOnly.ok()) << readOnly.failure();
    {
        LogCapture log(2);
        ReportError::prepare();
        EXPECT_EQ(log.text().rfind("Error occured while trying to install error report utility: cannot write " +
                                       sender + ": Read-only file system",
                                   0),
                  0u)
            << log.text();
    }
    EXPECT_EQ(sh("ls -A /usr/local/hvd/admin/bin").out, "");
    ASSERT_TRUE(readOnly.unmount()) << readOnly.failure();

    EXPECT_EQ(ReportError::installUtility(), sender);
    EXPECT_EQ(fileMode(sender), 0755);
    EXPECT_EQ(readFile(sender).rfind("#!/bin/sh\n", 0), 0u);
    // Written once per process.
    sh("rm " + sender);
    ReportError::prepare();
    EXPECT_EQ(fileMode(sender), -1);
}
