// The error report's collected text and the sink that writes into it.

#include "report/ReportError.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportErrorStream, LevelsDecideWhetherTheLogGetsThePieces)
{
    const std::string before = ReportError::collectedText();
    testsupport::LogCapture log(3, testsupport::LogCapture::withRawOutput);
    ReportError::reportStream(-1) << "report only" << std::endl;
    EXPECT_EQ(log.text(), "");
    const char* none = nullptr;
    ReportError::reportStream(0) << "Rpm failed" << none << std::string(" to install packages:") << std::endl;
    EXPECT_EQ(log.text(), "Rpm failed to install packages:\n");
    EXPECT_EQ(ReportError::collectedText(), before + "report only\nRpm failed to install packages:\n");
}

}  // namespace
