#include "common/checked_pointer.h"
#include "common/error.h"

#include <gtest/gtest.h>

TEST(Error, FreshErrorHasOneEmptyLine)
{
    error e;
    EXPECT_EQ(e.lines.size(), 1u);
    EXPECT_EQ(e.text(), "\n");
}
