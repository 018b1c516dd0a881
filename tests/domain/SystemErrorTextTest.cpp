/*
 * Checks that SystemErrorText returns the system message with its CRLF, reads the code last set
 * with SetLastErrorCode when given LastErrorCode or nothing, and returns "" for an unknown code.
 */
#include "domain/base/SystemErrorText.h"
#include "errors/LastError.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemErrorTextTest, MinusOneMeansTheLastError)
{
    platform::SetLastErrorCode(platform::err::ServiceNotActive);
    EXPECT_EQ(korvane::SystemErrorText(korvane::LastErrorCode), "The service has not been started.\r\n");
    EXPECT_EQ(korvane::SystemErrorText(), "The service has not been started.\r\n");
    EXPECT_EQ(korvane::SystemErrorText(5), "Access is denied.\r\n");
    EXPECT_EQ(korvane::SystemErrorText(424242), "");
}

} // namespace
